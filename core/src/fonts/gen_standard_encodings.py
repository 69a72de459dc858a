#!/usr/bin/python3
"""Writes standard_encodings.hpp: the text of every code of the standard fonts' own encodings
(StandardEncoding for the Latin fonts, the Symbol font's and the ZapfDingbats font's) and of
MacExpertEncoding, and the characters of the ZapfDingbats glyph names (a1 ... a191).

StandardEncoding's glyph names come from fontTools (Debian's python3-fonttools); those of the
Symbol and ZapfDingbats fonts, by code, from the metrics files groff ships for its PostScript
device (Debian's groff-base, made from Adobe's AFM files); MacExpertEncoding's from the encoding
resource Ghostscript ships (gs_mex_e.ps of Debian's libgs10-common). Glyph names become
characters through the Adobe Glyph List of fontTools; the ZapfDingbats names, which it does not
list, through the dingbats encoding Tcl ships (Debian's libtcl8.6), which gives each code of the
font its character.

Run from this folder:  /usr/bin/python3 gen_standard_encodings.py > standard_encodings.hpp
"""

import glob
import re

from fontTools import agl
from fontTools.encodings.StandardEncoding import StandardEncoding

DEVPS = sorted(glob.glob("/usr/share/groff/*/font/devps"))[-1]
TCL_DINGBATS = sorted(glob.glob("/usr/share/tcltk/tcl8*/encoding/dingbats.enc"))[-1]
GS_MAC_EXPERT = sorted(glob.glob("/usr/share/ghostscript/*/Resource/Init/gs_mex_e.ps"))[-1]

# Extracted text should be searchable as typed: ligatures give their letters (as the glyph list
# of the extractor has them).
LIGATURES = {"fi": "fi", "fl": "fl", "ff": "ff", "ffi": "ffi", "ffl": "ffl"}

# The euro sign was added to the Symbol font at 0xA0 after its encoding was fixed: readers of PDF
# files know no character there.
SYMBOL_LEFT_OUT = {0xA0}


def groff_glyphs(name):
    """The glyph lines of a groff PostScript font file's charset, as (width, code, glyph name); the
    lines that name another for the same glyph are left out."""
    lines = open("%s/%s" % (DEVPS, name), encoding="latin-1").read().split("\n")
    start = lines.index("charset") + 1
    for line in lines[start:]:
        fields = line.split("\t")
        if len(fields) < 5 or fields[1] == '"':
            continue
        yield int(fields[1].split(",")[0]), int(fields[3]), fields[4]


def groff_codes(name):
    """Code -> glyph name of a groff PostScript font file, for the glyphs its encoding holds."""
    codes = {}
    for _, code, glyph in groff_glyphs(name):
        if 0 <= code <= 255:
            codes.setdefault(code, glyph)
    return codes


def tcl_encoding(path):
    """The 256 characters of a single-byte Tcl encoding file."""
    lines = open(path, encoding="ascii").read().split("\n")
    start = lines.index("00") + 1
    digits = "".join(lines[start:start + 16])
    return [int(digits[4 * k:4 * k + 4], 16) for k in range(256)]


def postscript_encoding(path, name):
    """The 256 glyph names of an encoding vector a PostScript resource file defines as
    `/name /glyph ... /glyph 256 packedarray`."""
    source = re.sub(r"%[^\n]*", "", open(path, encoding="latin-1").read())
    body = source[source.index("/" + name) + len(name) + 1:source.index("packedarray")]
    names = re.findall(r"/([^\s/\[\]{}()<>%]+)", body)
    assert len(names) == 256 and body.split()[-1] == "256"
    return names


def is_control(c):
    return c < 0x20 or 0x7F <= c <= 0x9F


def standard():
    table = [""] * 256
    for code, name in enumerate(StandardEncoding):
        if name != ".notdef":
            table[code] = LIGATURES.get(name, agl.toUnicode(name))
    return table


def mac_expert():
    # The expert fonts' small capitals, old-style figures and most superior letters have no
    # characters of their own: the glyph list gives them private-use ones, as readers show them.
    table = [""] * 256
    for code, name in enumerate(postscript_encoding(GS_MAC_EXPERT, "MacExpertEncoding")):
        if name != ".notdef":
            table[code] = LIGATURES.get(name, agl.toUnicode(name))
    return table


def symbol():
    table = [""] * 256
    for code, name in groff_codes("S").items():
        if code not in SYMBOL_LEFT_OUT:
            table[code] = agl.toUnicode(name)
    return table


def dingbats():
    characters = tcl_encoding(TCL_DINGBATS)
    table = [""] * 256
    names = {}
    for code, name in groff_codes("ZD").items():
        c = characters[code]
        if c == 0 or is_control(c):
            continue  # the ornaments at 0x80..0x8D, which no character stands for
        table[code] = chr(c)
        if name != "space":
            names[name] = chr(c)
    return table, names


def c_literal(text):
    if text.isascii() and text.isprintable():
        return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'
    # Every byte escaped, so that no escape can swallow a following hex digit.
    return '"' + "".join("\\x%02X" % b for b in text.encode("utf-8")) + '"'


def print_table(name, comment, table):
    assert all(len(t) <= 3 and not any(is_control(ord(c)) for c in t) for t in table)
    print("// " + comment)
    print("inline constexpr std::string_view %s[256] = {" % name)
    for row in range(0, 256, 8):
        print("   " + "".join(" %s," % c_literal(t) for t in table[row:row + 8]) + "  // 0x%02X" % row)
    print("};")
    print()


def main():
    dingbats_table, dingbats_names = dingbats()
    assert len(dingbats_names) == 187
    print("// Generated by gen_standard_encodings.py; do not edit.")
    print("#pragma once")
    print()
    print("#include <string_view>")
    print()
    print("namespace ostrivel::standard_encodings {")
    print()
    print_table("kStandard", "StandardEncoding, the own encoding of the Latin standard fonts: the text (UTF-8) of "
                "each code,\n// empty where it has none.", standard())
    print_table("kSymbol", "The Symbol font's own encoding, likewise.", symbol())
    print_table("kZapfDingbats", "The ZapfDingbats font's own encoding, likewise.", dingbats_table)
    print_table("kMacExpert", "MacExpertEncoding, likewise.", mac_expert())
    print("struct GlyphText {")
    print("    std::string_view name;")
    print("    std::string_view text;  // UTF-8")
    print("};")
    print()
    print("// The characters of the ZapfDingbats font's glyph names, sorted by name bytes.")
    print("inline constexpr GlyphText kZapfDingbatsNames[] = {")
    for name, text in sorted(dingbats_names.items(), key=lambda e: e[0].encode("ascii")):
        print("    {%s, %s}," % ('"' + name + '"', c_literal(text)))
    print("};")
    print()
    print("}  // namespace ostrivel::standard_encodings")


if __name__ == "__main__":
    main()
