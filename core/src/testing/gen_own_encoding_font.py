#!/usr/bin/python3
"""Prints, as hex, the CFF program that testing::own_encoding_page embeds: glyphs named
W e x f o r d i a n (boxes 500 units wide) whose own encoding gives them the codes 65 to 74
("ABCDEFGHIJ"). Run with a Python that has fontTools."""
import io

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen

LETTERS = "Wexfordian"
names = [".notdef"] + list(LETTERS)
builder = FontBuilder(1000, isTTF=False)
builder.setupGlyphOrder(names)
builder.setupCharacterMap({ord(c): c for c in LETTERS})
charstrings = {}
for name in names:
    pen = T2CharStringPen(500, None)
    pen.moveTo((50, 0))
    pen.lineTo((450, 0))
    pen.lineTo((450, 700))
    pen.lineTo((50, 700))
    pen.closePath()
    charstrings[name] = pen.getCharString()
builder.setupCFF("Wexford", {"FullName": "Wexford"}, charstrings, {})
builder.setupHorizontalMetrics({n: (500, 50) for n in names})
builder.setupHorizontalHeader(ascent=800, descent=-200)
builder.setupOS2()
builder.setupPost()
builder.setupNameTable({"familyName": "Wexford", "styleName": "Regular"})
cff = builder.font["CFF "].cff
encoding = [".notdef"] * 256
for i, c in enumerate(LETTERS):
    encoding[ord("A") + i] = c
cff.topDictIndex[0].Encoding = encoding
out = io.BytesIO()
cff.compile(out, builder.font)
print(out.getvalue().hex())
