#!/usr/bin/env python3
"""Writes the benchmark book: a text-heavy PDF of many pages, like a typeset novel.

    make_book.py OUT.pdf [--pages 1760] [--copies 1]

Each page holds about 34 justified lines in Times (kerned TJ arrays, as TeX writes them), a bold
running head, a page number and a rule, in one Flate-compressed content stream; the fonts are
shared by all pages. With --copies N the book is repeated N times with different words, so the
copies share no content (the ten-fold book of the load and write benchmarks). The output is the
same for the same arguments.
"""
import argparse
import random
import zlib

WORDS = (
    "the of and to in a is that for it as was with be by on not he this are or his from at which "
    "but have an they you were her she there been one all we their has would when if so no will "
    "river mountain valley stone water light under between through against during without "
    "geology surface layer sediment erosion basin ridge summit glacier north south eastern "
    "western ancient formation structure pressure temperature measure distance station "
    "Müller Größe Straße café naïve"
).split()


def page_content(rng, number, title):
    out = ["BT", "/F2 10 Tf", "1 0 0 1 72 760 Tm", "(%s) Tj" % title, "ET"]
    out.append("0.4 w 72 752 m 540 752 l S")
    out.append("BT /F1 10.5 Tf 12.5 TL 1 0 0 1 72 730 Tm")
    for _ in range(34):
        words = [rng.choice(WORDS) for _ in range(rng.randint(11, 15))]
        parts = []
        for i, w in enumerate(words):
            enc = w.encode("cp1252").replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")
            parts.append("(" + enc.decode("latin-1") + ")")
            if i + 1 < len(words):
                parts.append("-%d" % rng.randint(240, 330))
        out.append("[" + "".join(parts) + "] TJ T*")
    out.append("ET")
    out.append("BT /F3 9 Tf 1 0 0 1 300 40 Tm (%d) Tj ET" % number)
    return "\n".join(out).encode("latin-1")


def write_book(path, pages, copies):
    objects = {}  # number -> bytes
    fonts = {3: "Times-Roman", 4: "Times-Bold", 5: "Courier"}
    for num, base in fonts.items():
        objects[num] = ("<< /Type /Font /Subtype /Type1 /BaseFont /%s /Encoding /WinAnsiEncoding >>" % base).encode()
    objects[6] = b"<< /Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R >> >>"
    next_num = 7
    kids = []
    for copy in range(copies):
        rng = random.Random(1760 + copy)
        for p in range(pages):
            data = zlib.compress(page_content(rng, p + 1, "Chapter %d" % (p // 20 + 1)), 9)
            content_num, page_num = next_num, next_num + 1
            next_num += 2
            objects[content_num] = b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream"
            objects[page_num] = (
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 6 0 R /Contents %d 0 R >>"
                % content_num
            ).encode()
            kids.append(page_num)
    objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objects[2] = ("<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % k for k in kids), len(kids))).encode()

    out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objects[num] + b"\nendobj\n"
    xref = len(out)
    size = max(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += b"%010d 00000 n \n" % offsets[num]
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    with open(path, "wb") as f:
        f.write(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--pages", type=int, default=1760)
    parser.add_argument("--copies", type=int, default=1)
    args = parser.parse_args()
    write_book(args.out, args.pages, args.copies)


if __name__ == "__main__":
    main()
