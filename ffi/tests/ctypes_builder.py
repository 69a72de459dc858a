"""A real host builds documents through Python's ctypes; pikepdf reads what was built.

    ctypes_builder.py LIBRARY DATA_DIR
"""
import ctypes
import io
import math
import os
import shutil
import subprocess
import sys
import tempfile
import zlib

try:
    import pikepdf
except ImportError:
    print("skipped: pikepdf missing")
    sys.exit(77)

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


class ByteBuffer(ctypes.Structure):
    _fields_ = [("data", ctypes.POINTER(ctypes.c_uint8)), ("len", ctypes.c_size_t)]


H, I, D, S, B, N = ctypes.c_void_p, ctypes.c_int, ctypes.c_double, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t
SIGNATURES = {
    "new": (H, []),
    "free": (None, [H]),
    "set_metadata": (I, [H, S, S, S]),
    "add_page": (I, [H, D, D]),
    "fill_rect": (I, [H, I, D, D, D, D, D, D, D]),
    "stroke_line": (I, [H, I, D, D, D, D, D, D, D, D]),
    "draw_text": (I, [H, I, S, S, D, D, D, D, D, D]),
    "add_outline": (I, [H, I, S]),
    "attach_file": (I, [H, S, S, S, B, N]),
    "add_text_field": (I, [H, I, S, S, D, D, D, D, D]),
    "add_checkbox": (I, [H, I, S, I, D, D, D, D]),
    "draw_jpeg": (I, [H, I, B, N, D, D, D, D]),
    "draw_png": (I, [H, I, B, N, D, D, D, D]),
    "attach_zugferd_xml": (I, [H, B, N, S]),
    "embed_ttf": (I, [H, B, N]),
    "draw_unicode_text": (I, [H, I, I, S, D, D, D, D, D, D]),
    "set_encrypt_r6": (I, [H, S, S]),
    "build": (ByteBuffer, [H, I]),
}


class Library:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.ostrivel_last_error.restype = ctypes.c_char_p
        self.lib.ostrivel_free_buffer.argtypes = [ctypes.POINTER(ctypes.c_uint8), ctypes.c_size_t]
        self.has_fields = hasattr(self.lib, "ostrivel_builder_add_text_field")
        for name, (restype, argtypes) in SIGNATURES.items():
            if not hasattr(self.lib, "ostrivel_builder_" + name):
                continue
            function = getattr(self.lib, "ostrivel_builder_" + name)
            function.restype = restype
            function.argtypes = argtypes
            setattr(self, name, function)

    def error(self):
        return self.lib.ostrivel_last_error()

    def build_bytes(self, builder, object_streams=1):
        buf = self.build(builder, object_streams)
        if not buf.data:
            return None
        out = bytes(ctypes.string_at(buf.data, buf.len))
        self.lib.ostrivel_free_buffer(buf.data, buf.len)
        return out


failures = []
missing = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def content(page):
    """The page's decoded content as text."""
    return page.Contents.read_bytes().decode("latin-1")


def reachable(pdf):
    """Object numbers reachable from the trailer."""
    seen, stack = set(), [pdf.trailer]
    while stack:
        obj = stack.pop()
        if isinstance(obj, (pikepdf.Dictionary, pikepdf.Stream, pikepdf.Array)):
            if obj.is_indirect:
                if obj.objgen in seen:
                    continue
                seen.add(obj.objgen)
            if isinstance(obj, pikepdf.Array):
                stack.extend(obj)
            else:
                d = obj.stream_dict if isinstance(obj, pikepdf.Stream) else obj
                stack.extend(d[key] for key in d.keys())
    return seen


def every_object_reachable(pdf, label):
    objects = {o.objgen for o in pdf.objects if o is not None and o.objgen != (0, 0)
               and o.get("/Type") not in ("/XRef", "/ObjStm")}
    orphans = objects - reachable(pdf)
    expect(not orphans, f"{label}: unreferenced objects {sorted(orphans)}")


def error_table(lib, data):
    """Every message of an argument check or a build, in one table."""
    png = open(os.path.join(data, "pixels.png"), "rb").read()
    b = lib.new()
    lib.add_page(b, 100, 100)
    junk = b"not an image"
    nan, inf = math.nan, math.inf
    bad = b"caf\xe9"
    cases = [
        (lambda: lib.set_metadata(None, b"t", b"a", b"p"), "NULL builder handle"),
        (lambda: lib.add_page(None, 10, 10), "NULL builder handle"),
        (lambda: lib.set_encrypt_r6(None, b"u", b"o"), "NULL builder handle"),
        (lambda: lib.fill_rect(None, 0, 0, 0, 1, 1, 0, 0, 0), "Invalid builder or page_index"),
        (lambda: lib.fill_rect(b, -1, 0, 0, 1, 1, 0, 0, 0), "Invalid builder or page_index"),
        (lambda: lib.fill_rect(b, 1, 0, 0, 1, 1, 0, 0, 0), "page_index out of bounds"),
        (lambda: lib.stroke_line(b, -1, 0, 0, 1, 1, 1, 0, 0, 0), "Invalid builder or page_index"),
        (lambda: lib.stroke_line(b, 1, 0, 0, 1, 1, 1, 0, 0, 0), "page_index out of bounds"),
        (lambda: lib.draw_text(None, 0, b"Courier", b"x", 9, 0, 0, 0, 0, 0), "Invalid builder or page_index"),
        (lambda: lib.draw_text(b, 1, b"Courier", b"x", 9, 0, 0, 0, 0, 0), "page_index out of bounds"),
        (lambda: lib.add_outline(b, -1, b"t"), "Invalid builder or page_index"),
        (lambda: lib.attach_file(b, b"a", b"text/plain", b"Data", None, 3), "Invalid builder or attachment buffer"),
        (lambda: lib.draw_jpeg(b, 0, junk, 0, 0, 0, 1, 1), "Invalid builder, page_index, or JPEG buffer"),
        (lambda: lib.draw_jpeg(b, 1, junk, 3, 0, 0, 1, 1), "page_index out of bounds"),
        (lambda: lib.draw_png(b, -1, png, len(png), 0, 0, 1, 1), "Invalid builder, page_index, or PNG buffer"),
        (lambda: lib.draw_png(b, 3, png, len(png), 0, 0, 1, 1), "page_index out of bounds"),
        (lambda: lib.attach_zugferd_xml(b, None, 3, b"BASIC"), "Invalid builder or XML buffer"),
        (lambda: lib.embed_ttf(b, junk, 0), "Invalid builder or TTF buffer"),
        (lambda: lib.embed_ttf(b, junk, 3), "ISO 32000-2 validation error: TTF data too short"),
        (lambda: lib.draw_unicode_text(b, 0, -1, b"x", 9, 0, 0, 0, 0, 0), "Invalid builder, page_index, or ttf_font_id"),
        (lambda: lib.draw_unicode_text(b, 0, 0, b"x", 9, 0, 0, 0, 0, 0), "page_index or ttf_font_id out of bounds"),
        (lambda: lib.add_page(b, nan, 100), "Page width and height must be finite numbers"),
        (lambda: lib.fill_rect(b, 0, 0, 0, inf, 1, 0, 0, 0), "Rectangle and colour must be finite numbers"),
        (lambda: lib.stroke_line(b, 0, 0, 0, 1, 1, 1, 0, nan, 0), "Line coordinates, width and colour must be finite numbers"),
        (lambda: lib.draw_text(b, 0, b"Courier", b"x", 9, -inf, 0, 0, 0, 0), "Text size, position and colour must be finite numbers"),
        (lambda: lib.draw_png(b, 0, png, len(png), 0, 0, nan, 1), "Image position and size must be finite numbers"),
        (lambda: lib.set_metadata(b, bad, b"a", None), "title is not valid UTF-8"),
        (lambda: lib.draw_text(b, 0, b"Courier", bad, 9, 0, 0, 0, 0, 0), "text is not valid UTF-8"),
        (lambda: lib.add_outline(b, 0, bad), "outline title is not valid UTF-8"),
        (lambda: lib.attach_file(b, bad, b"text/plain", b"Data", junk, 3), "file name is not valid UTF-8"),
        (lambda: lib.attach_zugferd_xml(b, junk, 3, bad), "conformance level is not valid UTF-8"),
        (lambda: lib.set_encrypt_r6(b, b"u", bad), "owner password is not valid UTF-8"),
        (lambda: lib.build(None, 0).len or -1, "NULL builder handle"),
    ]
    if lib.has_fields:
        cases += [
            (lambda: lib.add_text_field(b, -1, b"n", b"v", 0, 0, 10, 10, 0), "Invalid builder or page_index"),
            (lambda: lib.add_checkbox(None, 0, b"n", 1, 0, 0, 10, 10), "Invalid builder or page_index"),
            (lambda: lib.add_text_field(b, 0, bad, b"v", 0, 0, 10, 10, 0), "field name is not valid UTF-8"),
            (lambda: lib.add_text_field(b, 0, b"n", bad, 0, 0, 10, 10, 0), "field value is not valid UTF-8"),
            (lambda: lib.add_text_field(b, 0, b"n", b"v", 0, nan, 10, 10, 0),
             "Field rectangle and font size must be finite numbers"),
            (lambda: lib.add_checkbox(b, 0, b"n", 1, 0, 0, inf, 10), "Field rectangle must be finite numbers"),
        ]
    for number, (call, message) in enumerate(cases):
        result = call()
        expect(result == -1, f"error case {number}: returned {result}")
        expect(lib.error() == message.encode(), f"error case {number}: {lib.error()!r} != {message!r}")
    expect(lib.build_bytes(b) is not None and lib.error() is None, "a failed call changed the builder")
    lib.free(b)

    # Errors that only the build reports.
    build_cases = [
        (lambda h: lib.draw_png(h, 0, junk, len(junk), 0, 0, 1, 1), "ISO 32000-2 validation error: Invalid PNG signature"),
        (lambda h: lib.draw_jpeg(h, 0, junk, len(junk), 0, 0, 1, 1), "ISO 32000-2 validation error: Invalid JPEG SOF header"),
        (lambda h: (lib.attach_zugferd_xml(h, junk, len(junk), None), lib.set_encrypt_r6(h, b"u", b"o")),
         "Encryption error: PDF/A-3 output cannot be encrypted: remove the password or the invoice"),
        # The built-in font that PDF/A embeds has no symbols to stand in for these.
        (lambda h: (lib.attach_zugferd_xml(h, junk, len(junk), None),
                    lib.draw_text(h, 0, b"ZapfDingbats", b"4", 12, 5, 6, 0, 0, 0)),
         "ISO 32000-2 validation error: PDF/A-3 output cannot show text in the standard font ZapfDingbats at page "
         "index 0: it has no embedded replacement; use an embedded TrueType font"),
    ]
    if lib.has_fields:
        build_cases.append((lambda h: lib.add_text_field(h, 5, b"n", b"v", 0, 0, 10, 10, 0),
                            "AcroForm error: Page index 5 out of bounds"))
    for number, (record, message) in enumerate(build_cases):
        h = lib.new()
        lib.add_page(h, 0, 0)
        record(h)
        for attempt in range(2):  # requests cannot be removed: every build fails alike
            expect(lib.build_bytes(h) is None and lib.error() == message.encode(),
                   f"build case {number}: {lib.error()!r} != {message!r}")
        lib.free(h)


def drawing_and_defaults(lib):
    b = lib.new()
    expect(lib.add_page(b, 0, 500) == 0, "first page index")
    expect(lib.add_page(b, 200, 100) == 1, "second page index")
    lib.fill_rect(b, 0, 10, 20, 30, 40, 1, 0.5, 0)
    lib.stroke_line(b, 0, 1, 2, 3, 4, 0, 0, 0, 1)
    lib.draw_text(b, 0, b"Courier-Bold", b"(a)", 0.5, 5, 6, 0, 0, 0)
    lib.draw_text(b, 0, b"Arial", b"x", 10, 5, 6, 0, 0, 0)
    lib.draw_text(b, 0, None, b"y", 10, 5, 6, 0, 0, 0)
    lib.draw_text(b, 0, b"NoSuchFont", b"z", 10, 5, 6, 0, 0, 0)
    lib.add_outline(b, 1, "Zweite Seite \u2014 \u00e4".encode())
    lib.add_outline(b, 5, b"dropped")
    lib.attach_file(b, b"empty.bin", b"application/octet-stream", b"Data", None, 0)
    lib.set_metadata(b, None, None, b"")  # producer unchanged, nothing set
    lib.add_text_field(b, 1, "Stra\u00dfe".encode(), b"Hauptweg 1", 200, 70, 100, 50, -3)
    lib.add_checkbox(b, 1, b"agree", 2, 10, 10, 22, 22)
    lib.add_checkbox(b, 1, b"decline", 0, 30, 10, 42, 22)
    pdf = pikepdf.open(io.BytesIO(lib.build_bytes(b, 0)))
    expect([float(v) for v in pdf.pages[0].MediaBox] == [0, 0, 595.28, 841.89], "A4 instead of width 0")
    expect([float(v) for v in pdf.pages[1].MediaBox] == [0, 0, 200, 100], "second page size")
    expected = ("1.0000 0.5000 0.0000 rg\n10.00 20.00 30.00 40.00 re f\n"
                "0.0000 0.0000 1.0000 RG\n0.1000 w\n1.00 2.00 m 3.00 4.00 l S\n"
                "0.0000 0.0000 0.0000 rg\nBT /F1 1.00 Tf 1 0 0 1 5.00 6.00 Tm (\\(a\\)) Tj ET\n"
                "0.0000 0.0000 0.0000 rg\nBT /F2 10.00 Tf 1 0 0 1 5.00 6.00 Tm (x) Tj ET\n"
                "0.0000 0.0000 0.0000 rg\nBT /F2 10.00 Tf 1 0 0 1 5.00 6.00 Tm (y) Tj ET\n"
                "0.0000 0.0000 0.0000 rg\nBT /F2 10.00 Tf 1 0 0 1 5.00 6.00 Tm (z) Tj ET\n")
    expect(content(pdf.pages[0]) == expected, f"page content {content(pdf.pages[0])!r}")
    fonts = pdf.pages[0].Resources.Font
    expect(str(fonts.F1.BaseFont) == "/Courier-Bold" and str(fonts.F2.BaseFont) == "/Helvetica", "standard fonts")
    expect("/Info" not in pdf.trailer and "/Metadata" not in pdf.Root, "producer alone adds no metadata")
    outline = pdf.open_outline().root
    expect([str(item.title) for item in outline] == ["Zweite Seite \u2014 \u00e4"], "outline items")
    files = pdf.attachments
    expect(list(files) == ["empty.bin"] and files["empty.bin"].get_file().read_bytes() == b"", "empty attachment")
    fields = {str(f.T): f for f in pdf.Root.AcroForm.Fields}
    street = fields["Stra\u00dfe"]
    expect(str(street.FT) == "/Tx" and str(street.V) == "Hauptweg 1" and bytes(street.DA) == b"/Helv 11.0 Tf 0 g",
           "text field: value and default font size")
    expect([float(v) for v in street.Rect] == [200, 70, 100, 50], "text field rectangle as given")
    expect(str(fields["agree"].V) == "/Yes" and str(fields["agree"].AS) == "/Yes", "non-zero flag checks the box")
    expect(str(fields["decline"].V) == "/Off", "zero flag leaves it off")
    expect([f.objgen for f in pdf.pages[1].Annots] == [f.objgen for f in pdf.Root.AcroForm.Fields], "widgets on page")
    every_object_reachable(pdf, "drawing")

    # A title brings /Info and XMP with the default producer; an invoice keeps both, alike.
    lib.set_metadata(b, "Gr\u00fc\u00dfe".encode(), b"", None)
    pdf = pikepdf.open(io.BytesIO(lib.build_bytes(b)))
    expect(str(pdf.docinfo.Title) == "Gr\u00fc\u00dfe" and str(pdf.docinfo.Producer) == "Ostrivel 1.0.0", "info")
    expect("/Metadata" in pdf.Root, "XMP with a title")
    lib.attach_zugferd_xml(b, b"<first/>", 8, b"BASIC")
    lib.attach_zugferd_xml(b, b"<second/>", 9, None)
    raw = lib.build_bytes(b)
    pdf = pikepdf.open(io.BytesIO(raw))
    meta = pdf.open_metadata()
    expect(str(pdf.docinfo.Title) == meta["dc:title"] == "Gr\u00fc\u00dfe", "invoice: title in /Info and XMP")
    expect(str(pdf.docinfo.Producer) == meta["pdf:Producer"] == "Ostrivel 1.0.0", "invoice: producer alike")
    expect(meta.pdfa_status == "3B", f"invoice: PDF/A {meta.pdfa_status}")
    expect(pdf.pdf_version == "1.7", "invoice: version 1.7")
    invoice = pdf.attachments["factur-x.xml"].get_file().read_bytes()
    expect(invoice == b"<second/>", f"second invoice replaces the first: {invoice!r}")
    expect(b"EN 16931" in bytes(pdf.Root.Metadata.read_bytes()), "default conformance level")
    every_object_reachable(pdf, "invoice")
    # Every font is embedded, the form fields' (their /DR and appearances) included.
    helv = pdf.Root.AcroForm.DR.Font.Helv
    expect(helv.Subtype == "/TrueType" and "/FontFile2" in helv.FontDescriptor, "invoice: the form's /Helv embedded")
    if shutil.which("pdffonts"):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "invoice.pdf")
            open(path, "wb").write(raw)
            run = subprocess.run(["pdffonts", path], capture_output=True, text=True)
            expect(run.returncode == 0, f"pdffonts failed: {run.stderr}")
            rows = run.stdout.splitlines()[2:]
            expect(len(rows) == 3 and all(row.split()[-5] == "yes" for row in rows), f"invoice fonts: {rows}")
    else:
        missing.append("pdffonts")
    lib.free(b)

    # No pages: an empty page tree; layouts by flag.
    e = lib.new()
    classic, streams = lib.build_bytes(e, 0), lib.build_bytes(e, 7)
    pdf = pikepdf.open(io.BytesIO(classic))
    expect(len(pdf.pages) == 0 and int(pdf.Root.Pages.Count) == 0 and len(pdf.Root.Pages.Kids) == 0, "empty tree")
    expect(b"\nxref\n" in classic and b"/ObjStm" not in classic, "flag 0: classic layout")
    expect(b"/ObjStm" in streams and b"/XRef" in streams, "non-zero flag: object streams")
    lib.free(e)


def fonts_and_images(lib, data):
    if not os.path.exists(FONT):
        print("no DejaVu font: font checks skipped")
        return
    from fontTools.ttLib import TTFont
    font_bytes = open(FONT, "rb").read()
    # A font whose "A" is drawn with the glyph of "B": two runs give that glyph two characters.
    shared = TTFont(io.BytesIO(font_bytes))
    for table in shared["cmap"].tables:
        if 0x42 in table.cmap:
            table.cmap[0x41] = table.cmap[0x42]
    out = io.BytesIO()
    shared.save(out)
    shared_bytes = out.getvalue()
    png = open(os.path.join(data, "pixels.png"), "rb").read()
    jpeg = open(os.path.join(data, "gradient.jpg"), "rb").read()

    b = lib.new()
    lib.add_page(b, 300, 300)
    lib.add_page(b, 300, 300)
    expect(lib.embed_ttf(b, font_bytes, len(font_bytes)) == 0, "first font id")
    expect(lib.embed_ttf(b, shared_bytes, len(shared_bytes)) == 1, "second font id")
    lib.draw_png(b, 1, png, len(png), 10, 10, 30, 20)
    lib.draw_text(b, 1, b"Helvetica", b"first", 10, 1, 1, 0, 0, 0)
    lib.draw_unicode_text(b, 1, 1, b"B", 12, 20, 30, 0, 0, 1)
    lib.draw_jpeg(b, 0, jpeg, len(jpeg), 0, 0, 16, 8)
    lib.draw_png(b, 1, png, len(png), 50, 50, 3, 2)
    lib.draw_unicode_text(b, 1, 1, b"A", 0.2, 40, 30, 0, 0, 1)
    pdf = pikepdf.open(io.BytesIO(lib.build_bytes(b)))
    page = pdf.pages[1]
    expect(content(page) == (
        "0.0000 0.0000 0.0000 rg\nBT /F1 10.00 Tf 1 0 0 1 1.00 1.00 Tm (first) Tj ET\n"
        "0.0000 0.0000 1.0000 rg\nBT /FT2 12.00 Tf 1 0 0 1 20.00 30.00 Tm <0025> Tj ET\n"
        "0.0000 0.0000 1.0000 rg\nBT /FT2 1.00 Tf 1 0 0 1 40.00 30.00 Tm <0025> Tj ET\n"
        "q 30.00 0 0 20.00 10.00 10.00 cm /Im1 Do Q\nq 3.00 0 0 2.00 50.00 50.00 cm /Im3 Do Q\n"),
        f"runs after drawing, images last: {content(page)!r}")
    expect(sorted(page.Resources.XObject.keys()) == ["/Im1", "/Im3"], "image names count every image")
    expect(list(pdf.pages[0].Resources.XObject.keys()) == ["/Im2"], "second image on the first page")
    type0 = page.Resources.Font.FT2
    cmap = type0.ToUnicode.read_bytes()
    expect(b"<0025> <0041>" in cmap, f"the later run's character wins: {cmap!r}")
    # Font 0 is drawn by no run: it is left out instead of being written unreferenced.
    type0_fonts = [o for o in pdf.objects if isinstance(o, pikepdf.Dictionary) and o.get("/Subtype") == "/Type0"]
    expect(len(type0_fonts) == 1, f"{len(type0_fonts)} Type0 fonts")
    every_object_reachable(pdf, "fonts and images")
    lib.free(b)


def passwords(lib):
    b = lib.new()
    lib.add_page(b, 100, 100)
    lib.draw_text(b, 0, None, b"secret words", 10, 10, 10, 0, 0, 0)
    lib.set_metadata(b, b"Secret title", None, None)
    lib.set_encrypt_r6(b, "\u00fcser".encode(), b"owner")
    raw = lib.build_bytes(b, 1)
    expect(b"/ObjStm" not in raw, "nothing packed into object streams with passwords")
    expect(b"Secret title" not in raw and b"secret words" not in raw, "plaintext in the encrypted file")
    for password in ("\u00fcser", "owner"):
        pdf = pikepdf.open(io.BytesIO(raw), password=password)
        expect(str(pdf.docinfo.Title) == "Secret title", f"title with password {password!r}")
        expect("secret words" in content(pdf.pages[0]), f"content with password {password!r}")
    try:
        pikepdf.open(io.BytesIO(raw), password="wrong")
        expect(False, "a wrong password opened the file")
    except pikepdf.PasswordError:
        pass
    lib.free(b)


def main(library, data):
    lib = Library(library)
    error_table(lib, data)
    drawing_and_defaults(lib)
    fonts_and_images(lib, data)
    passwords(lib)
    for failure in failures:
        print(failure)
    for tool in missing:
        print(f"skipped: {tool} missing")
    # 77: skipped, nothing failed but a tool could not check the files.
    return 1 if failures else 77 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
