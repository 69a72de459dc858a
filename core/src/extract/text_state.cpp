// The text state machine: the text operators read once for text extraction and content
// rewriting, and the placement of a shown string's glyphs from it.
#include <algorithm>
#include <cmath>

#include "extract/cmap/font_internal.hpp"
#include "extract/interpreter_internal.hpp"

namespace ostrivel {

namespace {

using extract_detail::max_of;
using extract_detail::min_of;

double number(const PdfObject& o, double fallback = 0) { return o.as_number().value_or(fallback); }

void move_line(TextMachine& m, double tx, double ty) {
    // [1 0 0 1 tx ty] x Tlm
    m.tlm.e += tx * m.tlm.a + ty * m.tlm.c;
    m.tlm.f += tx * m.tlm.b + ty * m.tlm.d;
    m.tm = m.tlm;
}

}  // namespace

bool apply_text_operator(TextMachine& m, ContentOp op, std::span<const PdfObject> o) {
    TextState& s = m.state;
    const size_t count = o.size();
    switch (op) {
    case ContentOp::cm:
        if (count >= 6) s.ctm = multiply_matrix(read_matrix_array(o), s.ctm);
        return true;
    case ContentOp::BT:
        m.tm = m.tlm = AffineMatrix{};
        return true;
    case ContentOp::Tf:
        if (count >= 2) {
            if (auto* name = o[0].as_name()) s.font_name = name->bytes;
            if (auto size = o[1].as_number()) s.font_size = *size;
        }
        return true;
    case ContentOp::Tc:
        if (count >= 1) s.char_spacing = number(o[0]);
        return true;
    case ContentOp::Tw:
        if (count >= 1) s.word_spacing = number(o[0]);
        return true;
    case ContentOp::Tz:
        if (count >= 1) s.horizontal_scaling = number(o[0], 100) / 100;
        return true;
    case ContentOp::TL:
        if (count >= 1) s.leading = number(o[0]);
        return true;
    case ContentOp::Ts:
        if (count >= 1) s.rise = number(o[0]);
        return true;
    case ContentOp::Td:
        if (count >= 2) move_line(m, number(o[0]), number(o[1]));
        return true;
    case ContentOp::TD:
        if (count >= 2) {
            s.leading = -number(o[1]);
            move_line(m, number(o[0]), number(o[1]));
        }
        return true;
    case ContentOp::Tm:
        if (count >= 6) m.tm = m.tlm = read_matrix_array(o);
        return true;
    case ContentOp::TStar:
    case ContentOp::Quote:
        move_line(m, 0, -s.leading);
        return true;
    case ContentOp::DoubleQuote:
        if (count >= 3) {
            s.word_spacing = number(o[0]);
            s.char_spacing = number(o[1]);
            move_line(m, 0, -s.leading);
        }
        return true;
    default: return false;
    }
}

void advance_text(TextMachine& m, double tx) {
    if (m.vertical) {
        m.tm.e += tx * m.tm.c;
        m.tm.f += tx * m.tm.d;
        return;
    }
    m.tm.e += tx * m.tm.a;
    m.tm.f += tx * m.tm.b;
}

void apply_tj_adjustment(TextMachine& m, double n) {
    advance_text(m, n / -1000 * m.state.font_size * (m.vertical ? 1 : m.state.horizontal_scaling));
}

LoadedFont::LoadedFont() = default;
LoadedFont::~LoadedFont() = default;

std::unique_ptr<LoadedFont> load_font(const Document& document, const PdfObject& font) {
    auto loaded = std::make_unique<LoadedFont>();
    loaded->font = load_extraction_font(document, font);
    loaded->metrics = font_metrics_class(loaded->font);
    loaded->codes = simple_code_table(loaded->font, loaded->metrics);
    return loaded;
}

void decode_without_font(ByteView bytes, std::vector<DecodedGlyph>& out) {
    out.clear();
    out.reserve(bytes.size());
    std::string own;
    for (size_t p = 0; p < bytes.size(); ++p) {
        const uint8_t b = bytes[p];
        DecodedGlyph& glyph = out.emplace_back();
        glyph.text = base_text(SimpleEncoding::WinAnsi, b, own);
        glyph.width = b == 0x20 ? 278.0 : 556.0;
        glyph.code = b;
        glyph.offset = uint32_t(p);
    }
}

void decode_for_placing(const LoadedFont* font, ByteView bytes, std::vector<DecodedGlyph>& out) {
    if (font)
        decode_shown_string_into(font->font, font->metrics, bytes, out, UINT64_MAX, font->codes.get(), false);
    else
        decode_without_font(bytes, out);
}

namespace {

// The direction text advances in, (bx, by) of length `along`, and its quarter turn: exactly
// between two turns takes the horizontal one, and a degenerate baseline (zero or NaN) counts as 0.
void set_baseline(TextOrientation& o, double bx, double by, double along) {
    const double ax = std::fabs(bx), ay = std::fabs(by);
    if (!(ax >= ay))
        o.rotation = ay > ax ? (by > 0 ? 90 : 270) : 0;
    else
        o.rotation = bx < 0 ? 180 : 0;
    o.along = along;
    if (along > 0 && std::isfinite(along)) {
        o.dx = bx / along;
        o.dy = by / along;
    }
}

}  // namespace

TextOrientation text_orientation(const TextMachine& m) {
    const AffineMatrix r = multiply_matrix(m.tm, m.state.ctm);
    TextOrientation o;
    // Glyphs are drawn by [size x Tz 0 0 size 0 rise] x Tm x CTM: a negative size turns them by
    // half a turn (the baseline runs backward and up is down), a negative Tz mirrors them. Text of
    // size 0 keeps the direction of Tm x CTM.
    const double h = m.state.horizontal_scaling, forward = m.state.font_size * h < 0 ? -1 : 1;
    if (m.vertical) {
        // Down the column: a negative size turns it by half a turn, Tz does not.
        const double down = m.state.font_size < 0 ? 1 : -1;
        const double bx = down * r.c, by = down * r.d;
        o.mirrored = -down * (r.a * r.d - r.b * r.c) < 0;
        o.scale = std::sqrt(r.c * r.c + r.d * r.d);
        set_baseline(o, bx, by, o.scale);
        return o;
    }
    const double bx = forward * r.a, by = forward * r.b;
    o.mirrored = h * (r.a * r.d - r.b * r.c) < 0;
    o.scale = std::sqrt(r.c * r.c + r.d * r.d);
    set_baseline(o, bx, by, std::sqrt(r.a * r.a + r.b * r.b));
    return o;
}

double glyph_advance(const DecodedGlyph& glyph, const TextState& state, bool vertical) {
    const double spacing = glyph.length == 1 && glyph.code == 32 ? state.word_spacing : 0.0;
    if (vertical) return (glyph.vertical_advance / 1000) * state.font_size + state.char_spacing + spacing;
    return ((glyph.width / 1000) * state.font_size + state.char_spacing + spacing) * state.horizontal_scaling;
}

namespace {

// place_glyphs in vertical writing.
void place_vertical_glyphs(std::span<const DecodedGlyph> decoded, TextMachine& m, std::vector<GlyphBox>& boxes) {
    const TextState& state = m.state;
    AffineMatrix& tm = m.tm;
    const double size = state.font_size, across = size * state.horizontal_scaling;
    const double least = 0.05 * std::fabs(size);
    AffineMatrix r = multiply_matrix(tm, state.ctm);
    const double page_unit = std::sqrt(r.c * r.c + r.d * r.d);  // page units per text space unit down the column
    const double raise_x = r.c * state.rise, raise_y = r.d * state.rise;
    for (const DecodedGlyph& glyph : decoded) {
        const double advance = glyph_advance(glyph, state, true);
        // The glyph's own origin stands across from its vertical origin (the current point); its
        // box runs over its width from there, and down the column from the vertical origin by an
        // em, or by its vertical advance where that is less (at least a twentieth of the size):
        // the spacing that follows it, and any advance past an em, are gaps.
        const double x0 = -glyph.vertical_x / 1000 * across;
        const double x1 = x0 + std::max(glyph.width / 1000 * std::fabs(across), least) * (across < 0 ? -1 : 1);
        const double down =
            std::max(std::min(std::fabs(glyph.vertical_advance), 1000.0) / 1000 * std::fabs(size), least);
        const double y0 = state.rise, y1 = y0 - down * (size < 0 ? -1 : 1);
        const double px = r.a * x0 + r.c * y0 + r.e, py = r.b * x0 + r.d * y0 + r.f;
        const double qx = r.a * x1 + r.c * y1 + r.e, qy = r.b * x1 + r.d * y1 + r.f;
        boxes.push_back(GlyphBox{min_of(px, qx), min_of(py, qy), max_of(px, qx), max_of(py, qy), advance,
                                 r.e + raise_x, r.f + raise_y, down * page_unit});
        tm.e += advance * tm.c;
        tm.f += advance * tm.d;
        r.e += advance * r.c;
        r.f += advance * r.d;
    }
}

}  // namespace

void place_glyphs(std::span<const DecodedGlyph> decoded, TextMachine& m, std::vector<GlyphBox>& boxes, double em) {
    boxes.clear();
    boxes.reserve(decoded.size());
    if (m.vertical) return place_vertical_glyphs(decoded, m, boxes);
    const TextState& state = m.state;
    AffineMatrix& tm = m.tm;
    // The box's corners in text space: the glyph space corners (0, -0.2) and (width, 0.9), in
    // ems, under [size x Tz 0 0 size 0 rise], so that a negative size or scaling turns the box
    // with the glyph.
    const double size = state.font_size, along = size * state.horizontal_scaling;
    const double forward = along < 0 ? -1 : 1, least = 0.05 * std::fabs(size) * em;
    const double bottom = state.rise - 0.2 * size * em, top = state.rise + 0.9 * size * em;
    // Tm x CTM changes only by translation along the string: its linear part is worked out once,
    // and each glyph's origin moves by the advance along the mapped baseline.
    AffineMatrix r = multiply_matrix(tm, state.ctm);
    const double page_unit = std::sqrt(r.a * r.a + r.b * r.b);  // page units per text space unit along the baseline
    const double raise_x = r.c * state.rise, raise_y = r.d * state.rise;
    for (const DecodedGlyph& glyph : decoded) {
        const double advance = glyph_advance(glyph, state);
        // The box covers the glyph's own width: character and word spacing move the next glyph
        // but are no part of this one, so a gap they make shows between the boxes. A glyph without
        // width is still a twentieth of the size wide.
        const double w = forward * std::max(glyph.width / 1000 * std::fabs(along), least);
        const double px = r.c * bottom + r.e, py = r.d * bottom + r.f;
        const double qx = r.a * w + r.c * top + r.e, qy = r.b * w + r.d * top + r.f;
        boxes.push_back(GlyphBox{min_of(px, qx), min_of(py, qy), max_of(px, qx), max_of(py, qy), advance,
                                 r.e + raise_x, r.f + raise_y,
                                 std::fabs(w) * page_unit});
        tm.e += advance * tm.a;
        tm.f += advance * tm.b;
        r.e += advance * r.a;
        r.f += advance * r.b;
    }
}

}  // namespace ostrivel
