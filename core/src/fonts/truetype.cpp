/*
 * Turns the bytes of a TrueType font into a TrueTypeFont: metrics, one advance per glyph, a
 * code-to-glyph map, a PostScript name and a copy of the whole file. parse_truetype checks the
 * header and has read_directory index the table records by tag. It then fetches head, hhea, maxp,
 * hmtx and cmap through find_truetype_table in that order, so an error names the first absent
 * table in that order. parse_cmap_table and read_postscript_name report no errors: bad data gives
 * an empty map or no name.
 */
#include <algorithm>
#include <iterator>

#include "fonts/sfnt_internal.hpp"
#include "ostrivel/fonts.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel {

namespace {

using sfnt::fits;
using sfnt::s16;
using sfnt::u16;
using sfnt::u32;

// A record reaching past the data means the file was cut short: the tables it names (glyf among
// them, which a reader needs to draw anything) are incomplete, and the font is refused rather
// than embedded as a file that shows no text.
Result<TrueTypeDirectory> read_directory(ByteView data, uint16_t num_tables) {
    TrueTypeDirectory directory;
    for (size_t i = 0; i < num_tables; ++i) {
        const sfnt::TableRecord entry = sfnt::table_record(data, i);
        std::string tag(entry.tag);
        TrueTypeTableRecord record{entry.offset, entry.length};
        if (!fits(record.offset, record.length, data.size())) {
            for (char& c : tag)
                if (c < 0x20 || c > 0x7E) c = '?';
            return PdfError::validation("Truncated TTF " + tag + " table");
        }
        // A later record with the same tag replaces the earlier one.
        directory.insert_or_assign(std::move(tag), record);
    }
    return directory;
}

}  // namespace

Result<ByteView> find_truetype_table(const TrueTypeDirectory& directory, ByteView data,
                                     std::string_view tag) {
    auto it = directory.find(tag);
    // An absent tag and a record that does not fit the data passed in both read as missing.
    if (it == directory.end() || !fits(it->second.offset, it->second.length, data.size()))
        return PdfError::validation("Missing required TTF table '" + std::string(tag) + "'");
    return data.subspan(it->second.offset, it->second.length);
}

Result<TrueTypeFont> parse_truetype(ByteView data) {
    if (data.size() < 12) return PdfError::validation("TTF data too short");
    uint16_t num_tables = u16(data, 4);
    // Each table record takes 16 bytes after the 12-byte header, so 2 tables need 44 bytes.
    if (data.size() < 12 + 16 * size_t(num_tables))
        return PdfError::validation("Truncated TTF table directory");
    TrueTypeDirectory directory = OSTRIVEL_TRY(read_directory(data, num_tables));

    TrueTypeFont font;
    ByteView head = OSTRIVEL_TRY(find_truetype_table(directory, data, "head"));
    if (head.size() < 54) return PdfError::validation("Truncated TTF head table");
    // A zero unitsPerEm reads as 1, which also becomes the default advance below.
    font.units_per_em = std::max<uint16_t>(u16(head, 18), 1);
    for (size_t i = 0; i < 4; ++i) font.bbox[i] = s16(head, 36 + 2 * i);

    ByteView hhea = OSTRIVEL_TRY(find_truetype_table(directory, data, "hhea"));
    if (hhea.size() < 36) return PdfError::validation("Truncated TTF hhea table");
    font.ascender = s16(hhea, 4);
    font.descender = s16(hhea, 6);
    uint16_t h_metrics = u16(hhea, 34);

    ByteView maxp = OSTRIVEL_TRY(find_truetype_table(directory, data, "maxp"));
    // A maxp of fewer than 6 bytes lacks the glyph count, so the hhea count of long metrics is
    // used instead.
    font.num_glyphs = maxp.size() >= 6 ? u16(maxp, 4) : h_metrics;

    ByteView hmtx = OSTRIVEL_TRY(find_truetype_table(directory, data, "hmtx"));
    font.advance_widths.reserve(font.num_glyphs);
    // With no long metrics every glyph gets unitsPerEm. An hmtx too short for entry i also keeps
    // the previous advance, so 4 declared metrics over {10, 20} give 10, 20, 20, 20.
    uint16_t advance = font.units_per_em;
    for (size_t i = 0; i < font.num_glyphs; ++i) {
        // Glyphs past the long metrics repeat the last advance read.
        if (i < h_metrics && hmtx.size() >= 4 * i + 2) advance = u16(hmtx, 4 * i);
        font.advance_widths.push_back(advance);
    }

    ByteView cmap = OSTRIVEL_TRY(find_truetype_table(directory, data, "cmap"));
    font.cmap = parse_cmap_table(cmap);

    std::optional<std::string> name;
    // A missing name table, or one with no usable record, gives the fixed name below.
    if (auto table = find_truetype_table(directory, data, "name"); table.ok())
        name = read_postscript_name(*table);
    font.postscript_name = name ? std::move(*name) : "OstrivelEmbeddedTTF";

    font.data.assign(data.begin(), data.end());
    return font;
}

TrueTypeCmap parse_cmap_table(ByteView cmap) {
    TrueTypeCmap out;
    std::optional<size_t> format12, format4;
    sfnt::for_each_cmap_record(cmap, [&](uint16_t platform, uint16_t, uint32_t offset) {
        // Records on platforms other than 0 and 3, or with no room for the 2-byte format, are
        // passed over. Returning true visits every record.
        if (!fits(offset, 2, cmap.size()) || (platform != 0 && platform != 3)) return true;
        uint16_t format = u16(cmap, offset);
        // Each format 12 found replaces the previous one, while only the first format 4 is kept.
        if (format == 12) format12 = offset;
        else if (format == 4 && !format4) format4 = offset;
        return true;
    });
    std::optional<size_t> chosen;
    // Format 12 is chosen once its 16-byte header fits, even with no groups, which then gives an
    // empty map. Format 4 is used only otherwise.
    if (format12 && fits(*format12, 16, cmap.size())) chosen = format12;
    else if (format4 && fits(*format4, 14, cmap.size())) chosen = format4;
    if (!chosen) return out;
    // Inserting just before the hint left by the previous code keeps ascending codes cheap.
    // insert_or_assign lets a later mapping of a code overwrite an earlier one.
    auto hint = out.end();
    auto add = [&](uint32_t code, uint16_t glyph) {
        hint = std::next(out.insert_or_assign(hint, code, glyph));
        return true;
    };
    sfnt::for_each_cmap_mapping(cmap, *chosen, kMaxCmapCodes, sfnt::Format4Rule::walk, add);
    return out;
}

std::optional<std::string> read_postscript_name(ByteView name) {
    if (name.size() < 6) return std::nullopt;
    uint16_t count = u16(name, 2), string_offset = u16(name, 4);
    // The loop ends at the first record that would run past the table, whatever the count claims.
    for (size_t k = 0; k < count && fits(6 + 12 * k, 12, name.size()); ++k) {
        size_t rec = 6 + 12 * k;
        uint16_t platform = u16(name, rec), name_id = u16(name, rec + 6);
        uint16_t length = u16(name, rec + 8), offset = u16(name, rec + 10);
        size_t at = size_t(string_offset) + offset;
        if (name_id != 6 || !fits(at, length, name.size())) continue;
        ByteView bytes = name.subspan(at, length);
        std::string text;
        // Platform 1 text is read as UTF-8 with bad bytes replaced, and platform 3 text as UTF-16
        // big-endian. Other platforms and empty results move on to the next record.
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
