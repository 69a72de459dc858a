"""A real host: Python's ctypes drives the shared library over every sample file."""
import ctypes
import json
import os
import subprocess
import sys
import tempfile


class ByteBuffer(ctypes.Structure):
    _fields_ = [("data", ctypes.POINTER(ctypes.c_uint8)), ("len", ctypes.c_size_t)]


def main(library, corpus, cli=None):
    lib = ctypes.CDLL(library)
    lib.ostrivel_version.restype = ctypes.c_char_p
    lib.ostrivel_last_error.restype = ctypes.c_char_p
    lib.ostrivel_open.restype = ctypes.c_void_p
    lib.ostrivel_open.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p]
    lib.ostrivel_doc_free.argtypes = [ctypes.c_void_p]
    lib.ostrivel_page_count.argtypes = [ctypes.c_void_p]
    lib.ostrivel_save.restype = ByteBuffer
    lib.ostrivel_save.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.ostrivel_free_buffer.argtypes = [ctypes.POINTER(ctypes.c_uint8), ctypes.c_size_t]
    for name in ("ostrivel_extract_text_json", "ostrivel_extract_tables_json"):
        getattr(lib, name).restype = ByteBuffer
        getattr(lib, name).argtypes = [ctypes.c_void_p]
    lib.ostrivel_form_list_json.restype = ByteBuffer
    lib.ostrivel_form_list_json.argtypes = [ctypes.c_void_p]
    lib.ostrivel_form_fill_json.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    lib.ostrivel_form_flatten.argtypes = [ctypes.c_void_p]

    failures = []
    assert lib.ostrivel_version() == b"1.0.0"
    assert lib.ostrivel_open(b"", 0, None) is None
    assert lib.ostrivel_last_error() == b"Empty or NULL PDF input buffer"

    listing = os.path.join(corpus, "files.json")
    if not os.path.exists(listing):
        print("no shared corpus: only the basic checks ran")
        return 0
    passwords = {"libreoffice-writer-password.pdf": b"openpassword"}
    have_qpdf = subprocess.run(["sh", "-c", "command -v qpdf"], capture_output=True).returncode == 0
    if not have_qpdf:
        print("skipped: qpdf missing")
    with tempfile.TemporaryDirectory() as tmp:
        for entry in json.load(open(listing))["data"]:
            path = os.path.join(corpus, entry["path"])
            if not os.path.exists(path):
                continue
            data = open(path, "rb").read()
            doc = lib.ostrivel_open(data, len(data), passwords.get(os.path.basename(path)))
            if not doc:
                failures.append(f"{path}: open failed: {lib.ostrivel_last_error()}")
                continue
            pages = lib.ostrivel_page_count(doc)
            # The page tree root of this file is missing; its pages hang from nothing.
            expected = 0 if path.endswith("unreadablemetadata.pdf") else entry["pages"]
            if pages != expected:
                failures.append(f"{path}: {pages} pages, expected {expected}")
            for mode in (0, 1):
                buf = lib.ostrivel_save(doc, mode)
                if not buf.data:
                    failures.append(f"{path}: save {mode} failed: {lib.ostrivel_last_error()}")
                    continue
                out = bytes(ctypes.string_at(buf.data, buf.len))
                lib.ostrivel_free_buffer(buf.data, buf.len)
                if have_qpdf:
                    target = os.path.join(tmp, f"out{mode}.pdf")
                    open(target, "wb").write(out)
                    source_ok = subprocess.run(["qpdf", "--check", path] +
                                               (["--password=openpassword"] if path in passwords else []),
                                               capture_output=True).returncode == 0
                    check = subprocess.run(["qpdf", "--check", target], capture_output=True)
                    if source_ok and check.returncode != 0:
                        failures.append(f"{path}: qpdf --check of layout {mode}: {check.stdout[-300:]}")
            extraction_failure = check_extraction(lib, doc, path, cli, os.path.basename(path) in passwords)
            if extraction_failure:
                failures.append(f"{path}: {extraction_failure}")
            forms_failure = check_forms(lib, doc, entry, tmp if have_qpdf else None)
            if forms_failure:
                failures.append(f"{path}: {forms_failure}")
            lib.ostrivel_doc_free(doc)
    for f in failures:
        print(f)
    # 77: skipped, nothing failed but qpdf could not check the files.
    return 1 if failures else 0 if have_qpdf else 77


def json_result(lib, function, doc):
    buf = function(doc)
    if not buf.data:
        return None, lib.ostrivel_last_error()
    text = ctypes.string_at(buf.data, buf.len)
    lib.ostrivel_free_buffer(buf.data, buf.len)
    return json.loads(text), None


def check_extraction(lib, doc, path, cli, needs_password):
    """The page text and tables are JSON; the page texts are those the command line prints."""
    pages, error = json_result(lib, lib.ostrivel_extract_text_json, doc)
    if error:
        return f"text failed: {error}"
    if [p["page"] for p in pages] != list(range(len(pages))):
        return "pages not numbered 0, 1, 2, ..."
    tables, error = json_result(lib, lib.ostrivel_extract_tables_json, doc)
    if error:
        return f"tables failed: {error}"
    if any(sorted(t) != ["cells", "col_count", "confidence", "mode", "page_index", "row_count"] for t in tables):
        return "table keys"
    # The command line opens with the empty password only.
    if cli and not needs_password:
        run = subprocess.run([cli, "extract-text", path], capture_output=True)
        expected = "".join(f"--- Page {p['page'] + 1} ---\n{p['text']}\n" for p in pages)
        if run.returncode != 0 or run.stdout.decode("utf-8") != expected:
            return "extract-text prints other texts than ostrivel_extract_text_json"
    return None


def check_forms(lib, doc, entry, tmp):
    """Lists the fields, fills every text field, flattens, and has qpdf check the result."""
    buf = lib.ostrivel_form_list_json(doc)
    if not buf.data:
        return f"form list failed: {lib.ostrivel_last_error()}"
    fields = json.loads(ctypes.string_at(buf.data, buf.len))
    lib.ostrivel_free_buffer(buf.data, buf.len)
    widgets = entry["annotations"].get("Widget", 0)
    if bool(fields) != bool(widgets):
        return f"{len(fields)} fields listed, {widgets} widgets in the file"
    names = {f["name"]: "filled" for f in fields if f["kind"] == "Text" and '"' not in f["name"]}
    values = "{" + ",".join(f'"{n}":"{v}"' for n, v in names.items()) + "}"
    if lib.ostrivel_form_fill_json(doc, values.encode()) < len(names):
        return f"form fill failed: {lib.ostrivel_last_error()}"
    drawn = lib.ostrivel_form_flatten(doc)
    if drawn < 0 or (widgets and drawn == 0):
        return f"flatten drew {drawn}: {lib.ostrivel_last_error()}"
    buf = lib.ostrivel_save(doc, 0)
    if not buf.data:
        return f"save after flattening failed: {lib.ostrivel_last_error()}"
    out = bytes(ctypes.string_at(buf.data, buf.len))
    lib.ostrivel_free_buffer(buf.data, buf.len)
    if tmp and fields:
        target = os.path.join(tmp, "flat.pdf")
        open(target, "wb").write(out)
        check = subprocess.run(["qpdf", "--check", target], capture_output=True)
        if check.returncode != 0:
            return f"qpdf --check after flattening: {check.stdout[-300:]}"
    return None


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
