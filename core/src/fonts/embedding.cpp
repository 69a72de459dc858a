// Embedding a caller's TrueType font as a Type0 font with Identity-H glyph codes.
#include <algorithm>

#include "ostrivel/document.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/fonts.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel {

namespace {

// Indexed by a four-bit value, so each nibble of a glyph id or UTF-16 unit becomes one uppercase
// hex digit in the CMap text.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Font units to 1/1000 em, truncated toward zero. Every input is a 16-bit value, so the product
// stays well inside 32 bits.
int32_t scale(int32_t value, uint16_t units_per_em) {
    // A zero units-per-em is read as 1, so it never divides by zero. For 1139 at 2048 units per em
    // this gives 1139000 / 2048 = 556.2, which becomes 556. For -434 it gives -211.9, which
    // becomes -211.
    return value * 1000 / int32_t(units_per_em == 0 ? 1 : units_per_em);
}

// Writes only the low 16 bits, most significant nibble first, so 0xFA becomes "00FA". Bits above
// 16 are dropped.
void append_hex4(std::string& out, uint32_t unit) {
    for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(unit >> shift) & 15];
}

PdfObject name(std::string_view text) { return PdfObject::name(text); }

// Compresses the data and sets Filter and Length, which replace any such keys the caller passed.
// Length is the compressed size, and other keys such as Length1 are kept.
PdfObject flate_stream(Dictionary dict, ByteView data) {
    Bytes compressed = flate_encode(data);
    dict.set("Filter", name("FlateDecode"));
    dict.set("Length", int64_t(compressed.size()));
    return PdfStream{std::move(dict), SharedBytes(std::move(compressed))};
}

// Builds the W array as the pairs `glyph [width]`, one pair per map entry, in the map's iteration
// order. A glyph past the advance table gets 1000, the same as DW. For example, glyph 1 with
// advance 1139 at 2048 units per em gives `1 [556]`.
Array widths_array(const TrueTypeFont& font, const GlyphUnicodeMap& map) {
    Array w;
    w.reserve(2 * map.size());
    for (const auto& entry : map) {
        uint16_t glyph = entry.first;
        int64_t width = glyph < font.advance_widths.size()
                            ? scale(font.advance_widths[glyph], font.units_per_em)
                            : 1000;
        w.emplace_back(int64_t(glyph));
        w.emplace_back(Array{PdfObject(width)});
    }
    return w;
}

}  // namespace

// Each code point becomes two bytes, with the high byte first. A character missing from the cmap
// yields glyph 0, which is written out but never added to the map. When two characters share a
// glyph, insert_or_assign keeps the later one, so "Cé" with both on glyph 2 maps 2 to é.
GlyphEncoding encode_glyph_ids(const TrueTypeFont& font, std::string_view text) {
    GlyphEncoding result;
    std::u32string chars = utf8_to_u32(text);
    result.bytes.reserve(2 * chars.size());
    for (char32_t c : chars) {
        auto it = font.cmap.find(uint32_t(c));
        uint16_t glyph = it == font.cmap.end() ? 0 : it->second;
        result.bytes.push_back(uint8_t(glyph >> 8));
        result.bytes.push_back(uint8_t(glyph & 0xFF));
        if (glyph != 0) result.map.insert_or_assign(glyph, c);
    }
    return result;
}

// The header and trailer are fixed. An empty map produces no bfchar block at all, so the output is
// just the header and trailer.
std::string build_to_unicode_cmap(const GlyphUnicodeMap& map) {
    std::string out =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Ostrivel-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    constexpr size_t kBlock = 100;  // readers accept at most 100 entries per bfchar block
    auto it = map.begin();
    size_t left = map.size();
    // The iterator runs on across blocks, and the block counts sum to map.size(). For example, 251
    // entries give blocks of 100, 100 and 51.
    while (left > 0) {
        size_t count = std::min(left, kBlock);
        out += std::to_string(count) + " beginbfchar\n";
        for (size_t i = 0; i < count; ++i, ++it) {
            out += '<';
            append_hex4(out, it->first);
            out += "> <";
            char32_t c = it->second;
            // Characters beyond the BMP are written as a UTF-16 surrogate pair. For U+1F600, the
            // subtraction leaves 0xF600, which gives D83D then DE00.
            if (c >= 0x10000) {
                c -= 0x10000;
                append_hex4(out, 0xD800 + (c >> 10));
                append_hex4(out, 0xDC00 + (c & 0x3FF));
            } else {
                append_hex4(out, c);
            }
            out += ">\n";
        }
        out += "endbfchar\n";
        left -= count;
    }
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return out;
}

// Adds five objects in this order: the font file stream, the descriptor, the CIDFont, the
// ToUnicode stream and the Type0 font. Each later object refers to ids returned for earlier ones,
// which fixes the order. The Type0 font's id is returned.
ObjectId embed_truetype_font(const TrueTypeFont& font, Document& document, const GlyphUnicodeMap& map) {
    auto add = [&](PdfObject object) { return ObjectId{add_object(document, std::move(object)), 0}; };
    const uint16_t upem = font.units_per_em;

    Dictionary file_dict;
    // Length1 holds the uncompressed size of the font program. Length, set by flate_stream, holds
    // the compressed size.
    file_dict.set("Length1", int64_t(font.data.size()));
    ObjectId file = add(flate_stream(std::move(file_dict), font.data));

    Array bbox;
    for (int16_t v : font.bbox) bbox.emplace_back(int64_t(scale(v, upem)));
    // The ascent is reused as CapHeight.
    int64_t ascent = scale(font.ascender, upem);
    ObjectId descriptor = add(Dictionary{
        {"Type", name("FontDescriptor")},
        {"FontName", name(font.postscript_name)},
        {"Flags", 32},
        {"FontBBox", std::move(bbox)},
        {"ItalicAngle", 0},
        {"Ascent", ascent},
        {"Descent", int64_t(scale(font.descender, upem))},
        {"CapHeight", ascent},
        {"StemV", 80},
        {"FontFile2", file},
    });

    Dictionary cid_font{
        {"Type", name("Font")},
        {"Subtype", name("CIDFontType2")},
        {"BaseFont", name(font.postscript_name)},
        {"CIDSystemInfo", Dictionary{{"Registry", PdfObject::string("Adobe")},
                                     {"Ordering", PdfObject::string("Identity")},
                                     {"Supplement", 0}}},
        {"FontDescriptor", descriptor},
        {"DW", 1000},
        {"CIDToGIDMap", name("Identity")},
    };
    // With an empty map, W is left out and DW 1000 covers every glyph.
    if (!map.empty()) cid_font.set("W", widths_array(font, map));
    ObjectId descendant = add(std::move(cid_font));

    ObjectId to_unicode = add(flate_stream({}, as_bytes(build_to_unicode_cmap(map))));

    return add(Dictionary{
        {"Type", name("Font")},
        {"Subtype", name("Type0")},
        {"BaseFont", name(font.postscript_name)},
        {"Encoding", name("Identity-H")},
        {"DescendantFonts", Array{PdfObject(descendant)}},
        {"ToUnicode", to_unicode},
    });
}

}  // namespace ostrivel
