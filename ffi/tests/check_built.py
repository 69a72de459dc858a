"""Other PDF tools read the documents that the installed host built (installed_host.c).

    check_built.py OUTDIR
"""
import json
import os
import shutil
import subprocess
import sys

USER, OWNER = "user-\u00fc", "owner-\u20ac"
failures = []


def run(*command, refused=False):
    """Runs a tool; one that fails is a failure of the check, unless it is to refuse the file."""
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0 and not refused:
        failures.append(f"{' '.join(command)} exited with {result.returncode}: {result.stderr[-300:]}")
    return result.returncode, result.stdout + result.stderr


def expect(condition, what):
    if not condition:
        failures.append(what)


def main(outdir):
    tools = ["qpdf", "pdftotext", "pdffonts", "pdfimages", "pdfdetach"]
    missing = [tool for tool in tools if not shutil.which(tool)]
    if missing:
        print(f"skipped: {', '.join(missing)} missing")
        return 0
    if not os.path.exists(os.path.join(outdir, "everything.pdf")):
        print("skipped: the host built no documents (no font)")
        return 0
    path = lambda name: os.path.join(outdir, name)

    for name in ("everything.pdf", "everything-classic.pdf", "invoice.pdf"):
        status, out = run("qpdf", "--check", path(name))
        expect(status == 0, f"qpdf --check {name}: {out[-400:]}")
    for name in ("protected.pdf", "protected-classic.pdf"):
        for password in (USER, OWNER):
            status, out = run("qpdf", "--check", f"--password={password}", path(name))
            expect(status == 0, f"qpdf --check {name} with {password!r}: {out[-400:]}")
        status, out = run("qpdf", "--check", "--password=wrong", path(name), refused=True)
        expect(status != 0 and "invalid password" in out, f"{name} opened with a wrong password: {out[-200:]}")
        status, out = run("pdftotext", "-upw", USER, path(name), "-")
        expect("Standard text in Helvetica" in out, f"pdftotext {name} with the user password: {out[:200]}")
        # Nothing is packed into object streams, whose strings readers would not decipher.
        status, out = run("qpdf", f"--password={USER}", "--show-xref", path(name))
        expect(status == 0 and "; stream = " not in out, f"{name} packs objects: {out[:300]}")

    for name in ("everything.pdf", "everything-classic.pdf"):
        status, text = run("pdftotext", path(name), "-")
        for line in ("Standard text in Helvetica", "Bold Times line", "Courier on page two",
                     "\u041f\u0440\u0438\u0432\u0435\u0442 \u03ba\u03cc\u03c3\u03bc\u03b5"):
            expect(line in text, f"pdftotext {name}: {line!r} missing in {text!r}")
        status, fonts = run("pdffonts", path(name))
        for font in ("Helvetica ", "Times-Bold ", "Courier ", "DejaVuSans "):
            expect(font in fonts, f"pdffonts {name}: {font} missing")
        expect(any(line.startswith("DejaVuSans ") and " yes " in line for line in fonts.splitlines()),
               f"pdffonts {name}: DejaVuSans not embedded")
        status, images = run("pdfimages", "-list", path(name))
        rows = [line.split() for line in images.splitlines()[2:]]
        expect([(r[0], r[2], r[3], r[4], r[8]) for r in rows] ==
               [("1", "image", "16", "8", "jpeg"), ("2", "image", "3", "2", "image"), ("2", "smask", "3", "2", "image")],
               f"pdfimages {name}: {images}")
        status, files = run("pdfdetach", "-list", path(name))
        expect(files.splitlines() == ["1 embedded files", "1: data.csv"], f"pdfdetach {name}: {files}")
        status, out = run("qpdf", "--json", "--json-key=acroform", path(name))
        fields = json.loads(out)["acroform"]["fields"] if status == 0 else []
        found = sorted((f["fullname"], f["fieldtype"], f["value"]) for f in fields)
        expect(found == [("name", "/Tx", "u:Zo\u00eb"), ("subscribe", "/Btn", "/Yes")], f"acroform {name}: {found}")
        status, out = run("qpdf", "--json", "--json-key=outlines", path(name))
        titles = [item["title"] for item in json.loads(out)["outlines"]] if status == 0 else []
        expect(titles == ["First page", "Zweite Seite \u2014 \u00e4"], f"outlines {name}: {titles}")

    status, fonts = run("pdffonts", path("invoice.pdf"))
    expect("LiberationSans" in fonts and " yes " in fonts, f"invoice fonts: {fonts}")
    status, files = run("pdfdetach", "-list", path("invoice.pdf"))
    expect(files.splitlines() == ["1 embedded files", "1: factur-x.xml"], f"invoice attachments: {files}")
    status, text = run("pdftotext", path("invoice.pdf"), "-")
    expect("Invoice 2026-001" in text, f"invoice text: {text!r}")

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
