#include <algorithm>
#include <iterator>

#include "ostrivel/fonts.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel {

namespace {

// Big-endian reads; the caller has checked that the bytes lie within the view.
uint16_t u16(ByteView b, size_t at) { return uint16_t((b[at] << 8) | b[at + 1]); }
int16_t s16(ByteView b, size_t at) { return int16_t(u16(b, at)); }
uint32_t u32(ByteView b, size_t at) { return (uint32_t(u16(b, at)) << 16) | u16(b, at + 2); }

// Whether `length` bytes from `offset` lie within a view of `size` bytes, without overflow.
bool fits(uint64_t offset, uint64_t length, size_t size) {
    return offset <= size && length <= size - offset;
}

// A record reaching past the data means the file was cut short: the tables it names (glyf among
// them, which a reader needs to draw anything) are incomplete, and the font is refused rather
// than embedded as a file that shows no text.
Result<TrueTypeDirectory> read_directory(ByteView data, uint16_t num_tables) {
    TrueTypeDirectory directory;
    for (size_t i = 0; i < num_tables; ++i) {
        size_t at = 12 + 16 * i;
        std::string tag(as_chars(data.subspan(at, 4)));
        TrueTypeTableRecord record{u32(data, at + 8), u32(data, at + 12)};
        if (!fits(record.offset, record.length, data.size())) {
            for (char& c : tag)
                if (c < 0x20 || c > 0x7E) c = '?';
            return PdfError::validation("Truncated TTF " + tag + " table");
        }
        directory.insert_or_assign(std::move(tag), record);
    }
    return directory;
}

void read_format12(ByteView cmap, size_t at, TrueTypeCmap& out) {
    uint32_t groups = u32(cmap, at + 12);
    uint64_t budget = kMaxCmapCodes;
    for (uint32_t g = 0; g < groups && budget > 0; ++g) {
        size_t rec = at + 16 + size_t(12) * g;
        if (!fits(rec, 12, cmap.size())) break;
        uint64_t start = u32(cmap, rec), end = u32(cmap, rec + 4), glyph = u32(cmap, rec + 8);
        if (end < start || start > 0x10FFFF || glyph > 0xFFFF) continue;
        // One group maps at most 65,536 codes, none above U+10FFFF, and only to 16-bit glyph ids.
        uint64_t last = std::min({end, start + 0xFFFF, uint64_t(0x10FFFF), start + (0xFFFF - glyph)});
        last = std::min(last, start + budget - 1);
        budget -= last - start + 1;
        auto hint = out.end();
        for (uint64_t code = start; code <= last; ++code)
            hint = std::next(out.insert_or_assign(hint, uint32_t(code), uint16_t(glyph + (code - start))));
    }
}

void read_format4(ByteView cmap, size_t at, TrueTypeCmap& out) {
    size_t seg_x2 = u16(cmap, at + 6) & ~size_t(1);
    size_t segments = seg_x2 / 2;
    if (segments == 0 || !fits(at, 16 + 4 * seg_x2, cmap.size())) return;
    size_t ends = at + 14, starts = at + 16 + seg_x2, deltas = starts + seg_x2,
           range_offsets = deltas + seg_x2;
    uint64_t budget = kMaxCmapCodes;
    for (size_t i = 0; i < segments && budget > 0; ++i) {
        uint32_t start = u16(cmap, starts + 2 * i), end = u16(cmap, ends + 2 * i);
        if (start == 0xFFFF) break;
        if (start > end) continue;
        uint16_t delta = u16(cmap, deltas + 2 * i);
        size_t entry = range_offsets + 2 * i;
        uint16_t range_offset = u16(cmap, entry);
        uint32_t last = end;
        if (range_offset != 0) {
            // Glyph indices are read from start_pos onwards; codes whose index would lie past the
            // table map to nothing, so the walk need not visit them.
            size_t start_pos = entry + range_offset;
            if (!fits(start_pos, 2, cmap.size())) continue;
            last = uint32_t(std::min<uint64_t>(last, start + (cmap.size() - start_pos - 2) / 2));
        }
        last = uint32_t(std::min<uint64_t>(last, start + budget - 1));
        budget -= last - start + 1;
        auto hint = out.end();
        for (uint32_t code = start; code <= last; ++code) {
            uint16_t glyph;
            if (range_offset == 0) {
                glyph = uint16_t(code + delta);
            } else {
                uint16_t value = u16(cmap, entry + range_offset + 2 * size_t(code - start));
                if (value == 0) continue;
                glyph = uint16_t(value + delta);
            }
            if (glyph != 0) hint = std::next(out.insert_or_assign(hint, code, glyph));
        }
    }
}

}  // namespace

Result<ByteView> find_truetype_table(const TrueTypeDirectory& directory, ByteView data,
                                     std::string_view tag) {
    auto it = directory.find(tag);
    if (it == directory.end() || !fits(it->second.offset, it->second.length, data.size()))
        return PdfError::validation("Missing required TTF table '" + std::string(tag) + "'");
    return data.subspan(it->second.offset, it->second.length);
}

Result<TrueTypeFont> parse_truetype(ByteView data) {
    if (data.size() < 12) return PdfError::validation("TTF data too short");
    uint16_t num_tables = u16(data, 4);
    if (data.size() < 12 + 16 * size_t(num_tables))
        return PdfError::validation("Truncated TTF table directory");
    TrueTypeDirectory directory = OSTRIVEL_TRY(read_directory(data, num_tables));

    TrueTypeFont font;
    ByteView head = OSTRIVEL_TRY(find_truetype_table(directory, data, "head"));
    if (head.size() < 54) return PdfError::validation("Truncated TTF head table");
    font.units_per_em = std::max<uint16_t>(u16(head, 18), 1);
    for (size_t i = 0; i < 4; ++i) font.bbox[i] = s16(head, 36 + 2 * i);

    ByteView hhea = OSTRIVEL_TRY(find_truetype_table(directory, data, "hhea"));
    if (hhea.size() < 36) return PdfError::validation("Truncated TTF hhea table");
    font.ascender = s16(hhea, 4);
    font.descender = s16(hhea, 6);
    uint16_t h_metrics = u16(hhea, 34);

    ByteView maxp = OSTRIVEL_TRY(find_truetype_table(directory, data, "maxp"));
    font.num_glyphs = maxp.size() >= 6 ? u16(maxp, 4) : h_metrics;

    ByteView hmtx = OSTRIVEL_TRY(find_truetype_table(directory, data, "hmtx"));
    font.advance_widths.reserve(font.num_glyphs);
    uint16_t advance = font.units_per_em;
    for (size_t i = 0; i < font.num_glyphs; ++i) {
        // Glyphs past the long metrics repeat the last advance read.
        if (i < h_metrics && hmtx.size() >= 4 * i + 2) advance = u16(hmtx, 4 * i);
        font.advance_widths.push_back(advance);
    }

    ByteView cmap = OSTRIVEL_TRY(find_truetype_table(directory, data, "cmap"));
    font.cmap = parse_cmap_table(cmap);

    std::optional<std::string> name;
    if (auto table = find_truetype_table(directory, data, "name"); table.ok())
        name = read_postscript_name(*table);
    font.postscript_name = name ? std::move(*name) : "OstrivelEmbeddedTTF";

    font.data.assign(data.begin(), data.end());
    return font;
}

TrueTypeCmap parse_cmap_table(ByteView cmap) {
    TrueTypeCmap out;
    if (cmap.size() < 4) return out;
    std::optional<size_t> format12, format4;
    uint16_t records = u16(cmap, 2);
    for (size_t j = 0; j < records; ++j) {
        size_t rec = 4 + 8 * j;
        if (!fits(rec, 8, cmap.size())) break;
        uint16_t platform = u16(cmap, rec);
        uint32_t offset = u32(cmap, rec + 4);
        if (!fits(offset, 2, cmap.size()) || (platform != 0 && platform != 3)) continue;
        uint16_t format = u16(cmap, offset);
        if (format == 12) format12 = offset;
        else if (format == 4 && !format4) format4 = offset;
    }
    if (format12 && fits(*format12, 16, cmap.size()))
        read_format12(cmap, *format12, out);
    else if (format4 && fits(*format4, 14, cmap.size()))
        read_format4(cmap, *format4, out);
    return out;
}

std::optional<std::string> read_postscript_name(ByteView name) {
    if (name.size() < 6) return std::nullopt;
    uint16_t count = u16(name, 2), string_offset = u16(name, 4);
    for (size_t k = 0; k < count && fits(6 + 12 * k, 12, name.size()); ++k) {
        size_t rec = 6 + 12 * k;
        uint16_t platform = u16(name, rec), name_id = u16(name, rec + 6);
        uint16_t length = u16(name, rec + 8), offset = u16(name, rec + 10);
        size_t at = size_t(string_offset) + offset;
        if (name_id != 6 || !fits(at, length, name.size())) continue;
        ByteView bytes = name.subspan(at, length);
        std::string text;
        if (platform == 1) text = lossy_utf8(as_chars(bytes));
        else if (platform == 3) text = decode_utf16be(as_chars(bytes));
        else continue;
        if (text.empty()) continue;
        for (char& c : text)
            if (c == ' ') c = '-';
        return text;
    }
    return std::nullopt;
}

}  // namespace ostrivel
