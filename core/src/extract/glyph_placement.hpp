// Where the glyphs of a shown string land: the one computation of glyph advances and boxes that
// text extraction and content rewriting share. A shown string is decoded first
// (decode_shown_string), then placed from the text matrix and the text state in force.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "extract/cmap/font_internal.hpp"
#include "ostrivel/extract.hpp"
#include "ostrivel/fonts.hpp"

namespace ostrivel::extract_detail {

// A page font ready for decoding shown strings.
struct LoadedFont {
    ExtractionFont font;
    std::optional<StandardFont> metrics;  // classify_standard_font(font.base_font)
    std::unique_ptr<SimpleCodeTable> codes;  // a simple font's codes, decoded once
};

// The font of a /Font resource entry (usually a reference), read with load_extraction_font.
std::unique_ptr<LoadedFont> load_font(const Document& document, const PdfObject& font);

// How text of one shown string lies in page space: the rendering matrix Tm x CTM changes only
// by translation along the string, so this holds for all its glyphs.
struct TextOrientation {
    // The baseline direction to the nearest quarter turn (0, 90, 180, 270, counter-clockwise),
    // and whether the glyphs are mirrored (their up direction is the baseline turned clockwise).
    uint16_t rotation = 0;
    bool mirrored = false;
    // Page units per unit of text space across the baseline (the glyph height scale) and along it.
    double scale = 1;
    double along = 1;
};

// One placed glyph: its box in page space (min/max of the two mapped corners) and the advance
// the text matrix moves by after it, in text space units.
struct GlyphBox {
    double x0, y0, x1, y1;
    double advance;
};

TextOrientation text_orientation(const AffineMatrix& tm, const AffineMatrix& ctm);

// The advance of one decoded glyph: ((width / 1000) x size + Tc + Tw) x Tz, where word spacing
// applies to the one-byte code 32 only, as a viewer applies it (not to another code that maps to
// a space, nor to a two-byte code of that value).
double glyph_advance(const DecodedGlyph& glyph, const TextState& state);

// The glyphs of a string shown in a font the resources do not define: one per byte, read as
// Windows-1252, 556 thousandths of an em wide (278 for a space).
void decode_without_font(ByteView bytes, std::vector<DecodedGlyph>& out);

// Places the decoded glyphs of one string from `tm` (advanced past the string), appending one
// box per glyph to `boxes` (cleared first). A glyph's box runs from 0.2 of the size below the
// baseline (raised by Ts) to 0.9 above, and over its own width (at least a twentieth of the size):
// the character and word spacing that follow it are gaps.
void place_glyphs(std::span<const DecodedGlyph> decoded, const TextState& state, AffineMatrix& tm,
                  std::vector<GlyphBox>& boxes);

// A number of a TJ array: moves `tm` by -n / 1000 of the size, times Tz.
void apply_tj_adjustment(double n, const TextState& state, AffineMatrix& tm);

}  // namespace ostrivel::extract_detail
