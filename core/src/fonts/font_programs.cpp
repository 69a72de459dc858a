// Embedded font programs read for text: the glyph names and character maps of a TrueType
// program, and the built-in encoding of a Type 1 program.
#include <algorithm>

#include "fonts/sfnt_internal.hpp"
#include "fonts/standard_glyph_names.hpp"
#include "ostrivel/fonts.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel {

namespace {

using sfnt::fits;
using sfnt::u16;
using sfnt::u32;

// The first table with this tag, or an empty view.
ByteView table(ByteView font, std::string_view tag) {
    if (font.size() < 12) return {};
    const size_t count = u16(font, 4);
    for (size_t i = 0; i < count && fits(12 + 16 * i, 16, font.size()); ++i) {
        const sfnt::TableRecord record = sfnt::table_record(font, i);
        if (record.tag != tag) continue;
        if (!fits(record.offset, record.length, font.size())) return {};
        return font.subspan(record.offset, record.length);
    }
    return {};
}

// The glyph of one code in a character-map subtable of format 0, 4, 6 or 12 (0: none).
uint16_t subtable_glyph(ByteView cmap, size_t at, uint32_t code) {
    if (!fits(at, 2, cmap.size())) return 0;
    switch (u16(cmap, at)) {
    case 0:
        return code < 256 && fits(at + 6, 256, cmap.size()) ? cmap[at + 6 + code] : 0;
    case 4: return sfnt::Format4(cmap, at).lookup(code);
    case 6: {
        if (!fits(at, 10, cmap.size())) return 0;
        const uint32_t first = u16(cmap, at + 6), count = u16(cmap, at + 8);
        if (code < first || code - first >= count || !fits(at + 10, 2 * size_t(count), cmap.size())) return 0;
        return u16(cmap, at + 10 + 2 * (code - first));
    }
    case 12: {
        if (!fits(at, 16, cmap.size())) return 0;
        const uint32_t groups = u32(cmap, at + 12);
        size_t lo = 0, hi = std::min<size_t>(groups, (cmap.size() - at - 16) / 12);
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            const size_t rec = at + 16 + 12 * mid;
            if (u32(cmap, rec + 4) < code)
                lo = mid + 1;
            else if (u32(cmap, rec) > code)
                hi = mid;
            else
                return uint16_t(u32(cmap, rec + 8) + (code - u32(cmap, rec)));
        }
        return 0;
    }
    default: return 0;
    }
}

// Glyph names of a post table of format 1 or 2, by glyph id.
std::vector<std::string> post_names(ByteView post, size_t glyph_count) {
    std::vector<std::string> names;
    if (post.size() < 32) return names;
    const uint32_t version = u32(post, 0);
    if (version == 0x00010000) {
        const size_t n = std::min<size_t>(glyph_count, 258);
        for (size_t i = 0; i < n; ++i) names.emplace_back(standard_glyph_names::kMacintosh[i]);
        return names;
    }
    if (version != 0x00020000 || post.size() < 34) return names;
    const size_t count = std::min<size_t>(u16(post, 32), glyph_count);
    if (!fits(34, 2 * count, post.size())) return names;
    // The Pascal strings after the index array, in order.
    std::vector<std::string_view> strings;
    for (size_t at = 34 + 2 * size_t(u16(post, 32)); at < post.size();) {
        const size_t length = post[at];
        if (!fits(at + 1, length, post.size())) break;
        strings.push_back(as_chars(post.subspan(at + 1, length)));
        at += 1 + length;
    }
    names.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint16_t index = u16(post, 34 + 2 * i);
        if (index < 258)
            names[i] = standard_glyph_names::kMacintosh[index];
        else if (size_t(index - 258) < strings.size())
            names[i] = strings[index - 258];
    }
    return names;
}

}  // namespace

TrueTypeGlyphText read_truetype_glyph_text(ByteView font) {
    TrueTypeGlyphText result;
    const ByteView maxp = table(font, "maxp");
    size_t glyph_count = maxp.size() >= 6 ? u16(maxp, 4) : 0;
    // Every glyph has an offset in loca and a side bearing in hmtx (two bytes or more each): a
    // count the font cannot back is cut to what it can, so that a small file cannot ask for
    // large tables.
    glyph_count = std::min(glyph_count, std::max(table(font, "loca").size(), table(font, "hmtx").size()) / 2);
    result.glyph_count = uint16_t(glyph_count);
    result.names = post_names(table(font, "post"), glyph_count);

    const ByteView cmap = table(font, "cmap");
    std::optional<size_t> unicode, symbol, mac_roman;
    sfnt::for_each_cmap_record(cmap, [&](uint16_t platform, uint16_t encoding, uint32_t offset) {
        if (!fits(offset, 2, cmap.size())) return true;
        if (platform == 3 && encoding == 0 && !symbol) symbol = offset;
        else if (platform == 1 && encoding == 0 && !mac_roman) mac_roman = offset;
        else if (sfnt::is_unicode_cmap(platform, encoding) && !unicode) unicode = offset;
        return true;
    });
    // Codes of a simple font: one byte, which symbolic fonts place in the private area from
    // U+F000 (or U+F100, U+F200) in their (3,0) map.
    for (uint32_t code = 0; code < 256; ++code) {
        uint16_t glyph = 0;
        if (symbol) {
            for (uint32_t base : {0u, 0xF000u, 0xF100u, 0xF200u})
                if ((glyph = subtable_glyph(cmap, *symbol, base + code)) != 0) break;
        }
        if (!glyph && mac_roman) glyph = subtable_glyph(cmap, *mac_roman, code);
        result.byte_glyphs[code] = glyph;
    }
    result.has_byte_map = symbol || mac_roman;
    // The first character the Unicode map gives each glyph. The walk is bounded by the glyph
    // count and the map's size, so that a few bytes of map cannot claim a million codes.
    if (unicode && glyph_count > 0) {
        result.characters.assign(glyph_count, 0);
        size_t missing = glyph_count;
        auto first_character = [&](uint32_t code, uint16_t glyph) {
            if (glyph < glyph_count && result.characters[glyph] == 0) {
                result.characters[glyph] = char32_t(code);
                if (--missing == 0) return false;
            }
            return true;
        };
        const uint64_t budget = 4096 + 16 * uint64_t(font.size());
        if (sfnt::for_each_cmap_mapping(cmap, *unicode, budget, sfnt::Format4Rule::lookup, first_character))
            result.bounded = missing > 0;
    }
    return result;
}

std::optional<uint16_t> truetype_unicode_glyph(ByteView font, char32_t c) {
    const ByteView cmap = table(font, "cmap");
    uint16_t glyph = 0;
    sfnt::for_each_cmap_record(cmap, [&](uint16_t platform, uint16_t encoding, uint32_t offset) {
        if (sfnt::is_unicode_cmap(platform, encoding)) glyph = subtable_glyph(cmap, offset, c);
        return glyph == 0;
    });
    if (glyph == 0) return std::nullopt;
    return glyph;
}

std::map<uint8_t, std::string> read_type1_encoding(ByteView program) {
    std::map<uint8_t, std::string> encoding;
    // The encoding stands in the clear text before eexec, as "dup <code> /<name> put" entries
    // (or "StandardEncoding def", which names no glyph of its own).
    std::string_view text = as_chars(program);
    text = text.substr(0, text.find("eexec"));
    const size_t start = text.find("/Encoding");
    if (start == std::string_view::npos) return encoding;
    text = text.substr(start);
    for (size_t at = text.find("dup"); at != std::string_view::npos; at = text.find("dup", at + 3)) {
        size_t p = at + 3;
        auto skip_space = [&] {
            while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n')) ++p;
        };
        skip_space();
        uint32_t code = 0;
        size_t digits = 0;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9' && digits < 4) {
            code = code * 10 + uint32_t(text[p++] - '0');
            ++digits;
        }
        if (digits == 0 || code > 255) continue;
        skip_space();
        if (p >= text.size() || text[p] != '/') continue;
        const size_t name_start = ++p;
        while (p < text.size() && std::string_view(" \t\r\n/[]{}()<>%").find(text[p]) == std::string_view::npos) ++p;
        encoding[uint8_t(code)] = std::string(text.substr(name_start, p - name_start));
    }
    return encoding;
}

}  // namespace ostrivel

namespace ostrivel {

namespace {

// A CFF INDEX at `at`: its elements' spans within the data; `end` gets the offset after it.
// Empty on damage.
std::vector<ByteView> cff_index(ByteView data, size_t at, size_t& end) {
    std::vector<ByteView> items;
    end = data.size();
    if (!fits(at, 2, data.size())) return items;
    const size_t count = u16(data, at);
    if (count == 0) {
        end = at + 2;
        return items;
    }
    if (!fits(at, 3, data.size())) return items;
    const size_t size = data[at + 2];
    if (size < 1 || size > 4 || !fits(at + 3, (count + 1) * size, data.size())) return items;
    auto offset = [&](size_t i) {
        size_t value = 0;
        for (size_t k = 0; k < size; ++k) value = value << 8 | data[at + 3 + i * size + k];
        return value;
    };
    const size_t base = at + 3 + (count + 1) * size - 1;  // offsets count from 1
    for (size_t i = 0; i < count; ++i) {
        const size_t from = offset(i), to = offset(i + 1);
        if (from < 1 || to < from || !fits(base + from, to - from, data.size())) return {};
        items.push_back(data.subspan(base + from, to - from));
    }
    end = base + offset(count);
    return items;
}

// The integer operands of the Top DICT entries that matter here (charset 15, Encoding 16,
// CharStrings 17) and whether the font is CID-keyed (12 30).
struct CffTop {
    int64_t charset = 0, encoding = 0, char_strings = -1;
    bool cid = false;
};

CffTop read_cff_top(ByteView dict) {
    CffTop top;
    std::vector<int64_t> operands;
    for (size_t p = 0; p < dict.size();) {
        const uint8_t b = dict[p];
        if (b <= 21) {
            uint16_t op = b;
            ++p;
            if (b == 12 && p < dict.size()) op = uint16_t(1200 + dict[p++]);
            const int64_t last = operands.empty() ? 0 : operands.back();
            if (op == 15) top.charset = last;
            else if (op == 16) top.encoding = last;
            else if (op == 17) top.char_strings = last;
            else if (op == 1230) top.cid = true;
            operands.clear();
        } else if (b == 28 && p + 2 < dict.size()) {
            operands.push_back(int16_t(u16(dict, p + 1)));
            p += 3;
        } else if (b == 29 && p + 4 < dict.size()) {
            operands.push_back(int32_t(u32(dict, p + 1)));
            p += 5;
        } else if (b == 30) {  // a real: nibbles up to the end marker 0xF; its value is not needed
            ++p;
            while (p < dict.size() && (dict[p] & 0x0F) != 0x0F && (dict[p] >> 4) != 0x0F) ++p;
            ++p;
            operands.push_back(0);
        } else if (b >= 32 && b <= 246) {
            operands.push_back(int64_t(b) - 139);
            ++p;
        } else if (b >= 247 && b <= 250 && p + 1 < dict.size()) {
            operands.push_back((int64_t(b) - 247) * 256 + dict[p + 1] + 108);
            p += 2;
        } else if (b >= 251 && b <= 254 && p + 1 < dict.size()) {
            operands.push_back(-(int64_t(b) - 251) * 256 - dict[p + 1] - 108);
            p += 2;
        } else {
            break;
        }
        if (operands.size() > 48) break;
    }
    return top;
}

}  // namespace

std::map<uint8_t, std::string> read_cff_encoding(ByteView data) {
    std::map<uint8_t, std::string> encoding;
    if (data.size() < 4) return encoding;
    size_t at = data[2], end = 0;
    cff_index(data, at, end);  // names
    const std::vector<ByteView> tops = cff_index(data, end, end);
    if (tops.empty()) return encoding;
    const std::vector<ByteView> strings = cff_index(data, end, end);
    const CffTop top = read_cff_top(tops[0]);
    // The standard encodings name no glyph of the font's own; CID-keyed fonts have none.
    if (top.cid || top.encoding <= 1 || top.char_strings < 0 || size_t(top.encoding) >= data.size()) return encoding;
    size_t glyphs_end = 0;
    const size_t glyph_count = cff_index(data, size_t(top.char_strings), glyphs_end).size();
    if (glyph_count == 0) return encoding;

    // Glyph id -> string id, by the charset (the predefined ISOAdobe one gives glyph i string i).
    std::vector<uint16_t> sids(glyph_count, 0);
    if (top.charset == 0) {
        for (size_t g = 0; g < glyph_count && g <= 228; ++g) sids[g] = uint16_t(g);
    } else if (top.charset > 2 && size_t(top.charset) < data.size()) {
        size_t p = size_t(top.charset);
        const uint8_t format = data[p++];
        for (size_t g = 1; g < glyph_count;) {
            if (format == 0) {
                if (!fits(p, 2, data.size())) break;
                sids[g++] = u16(data, p);
                p += 2;
            } else if (format == 1 || format == 2) {
                const size_t record = format == 1 ? 3 : 4;
                if (!fits(p, record, data.size())) break;
                const uint16_t first = u16(data, p);
                const size_t left = format == 1 ? data[p + 2] : u16(data, p + 2);
                for (size_t k = 0; k <= left && g < glyph_count; ++k) sids[g++] = uint16_t(first + k);
                p += record;
            } else {
                break;
            }
        }
    }
    auto name_of = [&](uint16_t sid) -> std::string_view {
        if (sid < 391) return standard_glyph_names::kCff[sid];
        return size_t(sid - 391) < strings.size() ? as_chars(strings[sid - 391]) : std::string_view();
    };
    auto assign = [&](uint32_t code, uint16_t sid) {
        const std::string_view name = name_of(sid);
        if (code < 256 && !name.empty() && name != ".notdef") encoding[uint8_t(code)] = std::string(name);
    };

    size_t p = size_t(top.encoding);
    const uint8_t format = data[p++];
    if ((format & 0x7F) == 0) {
        const size_t codes = p < data.size() ? data[p++] : 0;
        for (size_t g = 1; g <= codes && p < data.size() && g < glyph_count; ++g) assign(data[p++], sids[g]);
    } else if ((format & 0x7F) == 1) {
        const size_t ranges = p < data.size() ? data[p++] : 0;
        size_t g = 1;
        for (size_t r = 0; r < ranges && fits(p, 2, data.size()); ++r, p += 2)
            for (size_t k = 0; k <= data[p + 1] && g < glyph_count; ++k) assign(data[p] + k, sids[g++]);
    } else {
        return encoding;
    }
    if (format & 0x80) {  // supplements: further codes of glyphs named by string id
        const size_t count = p < data.size() ? data[p++] : 0;
        for (size_t s = 0; s < count && fits(p, 3, data.size()); ++s, p += 3) assign(data[p], u16(data, p + 1));
    }
    return encoding;
}

}  // namespace ostrivel
