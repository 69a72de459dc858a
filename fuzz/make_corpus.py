#!/usr/bin/python3
"""Builds the fuzzers' working corpora from the committed seeds and the shared sample files.

usage: make_corpus.py OUT_DIR SAMPLE_DIR

OUT_DIR/<target>/ receives the seeds of fuzz/corpus/<target>/ and, from every sample PDF:
whole files (also rewritten by qpdf without compression and with object streams) for the
loader, each object's text for the object parser, page contents for the content parser, stored
stream data with its dictionary for the filter chain and with a selector byte for the single
decoders, ToUnicode CMaps, embedded TrueType fonts, embedded files for the attachment readers
(and, by their signatures, for the RTF, compound file, container and markup readers), embedded
font programs and encoding CMaps for the font program readers, JPEG and JPEG 2000 images and ICC
profiles for the image metadata readers, whole files, content streams and object streams (with
their /N and /First as a first line) for the raw scan, the encrypted files for the security
handler, the files with a form for the form operations, and the Arlington model files found
beside the samples for the model reader. Nothing generated here is committed."""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

import pikepdf

MAX_SEED = 256 * 1024

def put(out, target, data):
    if not data or len(data) > MAX_SEED:
        return
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)

def stream_head(obj):
    """The stream's /Filter and /DecodeParms as PDF text (only what the filter chain reads)."""
    parts = []
    for key in ("/Filter", "/DecodeParms"):
        if key in obj:
            parts.append(key + " " + obj[key].unparse().decode("latin-1"))
    return ("<< " + " ".join(parts) + " >>").encode("latin-1")

def attachment(out, data):
    """An embedded file: for the attachment readers together, and for the reader of its kind."""
    put(out, "attachments", data)
    head = data[:1024].lstrip(b"\xef\xbb\xbf \t\r\n")
    if head.startswith(b"{\\rtf"):
        put(out, "rtf", data)
    elif data.startswith(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"):
        put(out, "compound", data)
        put(out, "archives", data)
    elif data.startswith((b"PK\x03\x04", b"\x1f\x8b", b"\x89PNG")) or b"MIME-Version:" in data[:4096]:
        put(out, "archives", data)
    elif b"<" in data or b"&" in data:
        put(out, "markup", data)

SELECTORS = {"/FlateDecode": 0, "/LZWDecode": 9, "/ASCIIHexDecode": 2, "/ASCII85Decode": 3,
             "/RunLengthDecode": 4, "/DCTDecode": 5}

def from_pdf(out, path):
    with open(path, "rb") as f:
        whole = f.read()
    put(out, "load", whole)
    put(out, "file_syntax", whole)
    if b"/Encrypt" in whole:
        put(out, "decrypt", whole)
    if b"/AcroForm" in whole:
        put(out, "forms", whole)
    with tempfile.TemporaryDirectory() as tmp:
        for i, args in enumerate((["--qdf", "--object-streams=disable"], ["--object-streams=generate"])):
            target = os.path.join(tmp, "%d.pdf" % i)
            subprocess.run(["qpdf", *args, path, target], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if os.path.exists(target):
                with open(target, "rb") as f:
                    put(out, "load", f.read())
    try:
        pdf = pikepdf.open(path)
    except Exception:
        return
    for obj in pdf.objects:
        try:
            if isinstance(obj, pikepdf.Stream):
                raw = obj.read_raw_bytes()
                put(out, "filter_chain", stream_head(obj) + b"\nstream\n" + raw)
                filters = obj.get("/Filter")
                first = filters[0] if isinstance(filters, pikepdf.Array) and len(filters) else filters
                if first is not None and str(first) in SELECTORS:
                    put(out, "decoders", bytes([SELECTORS[str(first)]]) + raw)
                # The image data as stored is the JPEG or JPEG 2000 file where that is its one filter.
                only = (filters[0] if isinstance(filters, pikepdf.Array) and len(filters) == 1 else filters)
                if obj.get("/Subtype") == "/Image" and str(only) in ("/DCTDecode", "/JPXDecode"):
                    put(out, "image_metadata", raw)
                try:
                    data = obj.read_bytes()
                    if obj.get("/Type") == "/EmbeddedFile":
                        attachment(out, data)
                    if obj.get("/Type") == "/ObjStm":
                        put(out, "file_syntax", b"%d %d\n" % (int(obj.N), int(obj.First)) + data)
                    if data[36:40] == b"acsp":
                        put(out, "image_metadata", data)
                except Exception:
                    pass
                if obj.get("/Subtype") == "/Image" or obj.get("/Type") == "/XObject":
                    continue
                try:
                    put(out, "object", obj.stream_dict.unparse())
                except Exception:
                    pass
            else:
                put(out, "object", obj.unparse())
        except Exception:
            pass
    for page in pdf.pages:
        try:
            content = (page.obj.Contents.read_bytes() if "/Contents" in page.obj and
                       isinstance(page.obj.Contents, pikepdf.Stream) else b"")
            put(out, "content", content)
            put(out, "file_syntax", content)
            for _, font in (page.obj.Resources.get("/Font") or {}).items():
                if "/ToUnicode" in font and isinstance(font.ToUnicode, pikepdf.Stream):
                    put(out, "cmap", font.ToUnicode.read_bytes())
                if isinstance(font.get("/Encoding"), pikepdf.Stream):
                    put(out, "font_programs", font.Encoding.read_bytes())
                descendants = font.get("/DescendantFonts")
                if isinstance(descendants, pikepdf.Array) and len(descendants):
                    font = descendants[0]
                desc = font.get("/FontDescriptor")
                if desc is not None and "/FontFile2" in desc:
                    put(out, "truetype", desc.FontFile2.read_bytes())
                for key in ("/FontFile", "/FontFile2", "/FontFile3"):
                    if desc is not None and key in desc:
                        put(out, "font_programs", desc[key].read_bytes())
        except Exception:
            pass

def main():
    out = sys.argv[1]
    samples = sys.argv[2]
    here = os.path.dirname(os.path.abspath(__file__))
    seeds = os.path.join(here, "corpus")
    for target in os.listdir(seeds):
        for name in os.listdir(os.path.join(seeds, target)):
            with open(os.path.join(seeds, target, name), "rb") as f:
                put(out, target, f.read())
    for font in ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                 "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"):
        if os.path.exists(font):
            with open(font, "rb") as f:
                put(out, "truetype", f.read())
    # The published Arlington model files, beside the sample files in the shared folder.
    models = os.path.join(samples, "..", "..", "arlington", "tsv")
    if os.path.isdir(models):
        for name in sorted(os.listdir(models)):
            with open(os.path.join(models, name), "rb") as f:
                put(out, "arlington", f.read())
    for root, _, files in os.walk(samples):
        for name in sorted(files):
            if name.endswith(".pdf"):
                from_pdf(out, os.path.join(root, name))

if __name__ == "__main__":
    main()
