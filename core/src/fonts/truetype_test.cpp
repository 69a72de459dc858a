/*
 * Tests the TrueType reader on small fonts assembled byte by byte and, where the system has them,
 * on real fonts. Writer appends big-endian values, and the table builders place each field at the
 * offset the parser reads. make_font puts a directory of offsets and lengths in front of the
 * tables. basic_tables gives one valid font, and with swaps or drops one table so each case
 * changes one thing. Real fonts are compared field by field with a fontTools dump, then cut and
 * scrambled to check that failures stay validation errors; oversized maps check that cmap walks
 * are bounded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "ostrivel/fonts.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using testing::read_file;
using testing::run_command;
using testing::to_bytes;

// ---------------------------------------------------------------------------------------------
// Small font files assembled from tables.

struct Writer {
    Bytes out;
    // Each call appends big-endian and returns the writer so calls chain. u16 keeps only the low
    // 16 bits, so 0x12345 writes 23 45.
    Writer& u16(uint32_t v) {
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
        return *this;
    }
    Writer& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    Writer& bytes(const Bytes& b) {
        out.insert(out.end(), b.begin(), b.end());
        return *this;
    }
    // resize value-initializes, so the new bytes are zero and fill fields the parser does not
    // read.
    Writer& zeros(size_t n) {
        out.resize(out.size() + n);
        return *this;
    }
};

using Tables = std::vector<std::pair<std::string, Bytes>>;

// Records keep the order given, each with a zero checksum, and tables follow the directory back to
// back: with two tables the first starts at 12 + 32 = 44. Tags must be four bytes or the records
// shift.
Bytes make_font(const Tables& tables) {
    Writer w;
    // Version, numTables, then three zero fields make up the 12-byte header.
    w.u32(0x00010000).u16(uint32_t(tables.size())).u16(0).u16(0).u16(0);
    size_t offset = 12 + 16 * tables.size();
    for (const auto& [tag, bytes] : tables) {
        w.bytes(to_bytes(tag)).u32(0).u32(uint32_t(offset)).u32(uint32_t(bytes.size()));
        offset += bytes.size();
    }
    for (const auto& t : tables) w.bytes(t.second);
    return w.out;
}

// unitsPerEm lands at offset 18 and the bounding box at 36 to 43. size can cut the table, so 53
// bytes fails the 54-byte check.
Bytes head_table(uint16_t units_per_em, std::array<int16_t, 4> bbox = {-10, -20, 1000, 900},
                 size_t size = 54) {
    Writer w;
    w.zeros(18).u16(units_per_em).zeros(16);
    for (int16_t v : bbox) w.u16(uint16_t(v));
    w.out.resize(size);
    return w.out;
}

// Ascender at 4, descender at 6 and numberOfHMetrics at 34; a size under 36 cuts off the metric
// count.
Bytes hhea_table(int16_t ascender, int16_t descender, uint16_t h_metrics, size_t size = 36) {
    Writer w;
    w.zeros(4).u16(uint16_t(ascender)).u16(uint16_t(descender)).zeros(26).u16(h_metrics);
    w.out.resize(size);
    return w.out;
}

// The glyph count sits at 4, so a size of 4 drops it and the parser uses the hhea metric count.
Bytes maxp_table(uint16_t glyphs, size_t size = 6) {
    Writer w;
    w.u32(0x00005000).u16(glyphs);
    w.out.resize(size);
    return w.out;
}

// Each advance is followed by a zero left side bearing, 4 bytes per glyph.
Bytes hmtx_table(const std::vector<uint16_t>& advances) {
    Writer w;
    for (uint16_t a : advances) w.u16(a).u16(0);
    return w.out;
}

struct Segment {
    uint16_t start, end, delta, range_offset;
};

// A format-4 subtable; `glyph_ids` follows the idRangeOffset array.
Bytes format4(const std::vector<Segment>& segments, const std::vector<uint16_t>& glyph_ids = {}) {
    // The declared length covers the 14-byte header, the four arrays, the 2-byte pad after the end
    // codes and the glyph array. Two segments give 16 + 4 × 4 = 32 bytes. The 6 zero bytes leave
    // searchRange, entrySelector and rangeShift at zero.
    uint16_t seg_x2 = uint16_t(2 * segments.size());
    Writer w;
    w.u16(4).u16(uint32_t(16 + 4 * seg_x2 + 2 * glyph_ids.size())).u16(0).u16(seg_x2).zeros(6);
    for (auto& s : segments) w.u16(s.end);
    w.u16(0);
    for (auto& s : segments) w.u16(s.start);
    for (auto& s : segments) w.u16(s.delta);
    for (auto& s : segments) w.u16(s.range_offset);
    for (uint16_t g : glyph_ids) w.u16(g);
    return w.out;
}

struct Group {
    uint32_t start, end, glyph;
};

// declared lets numGroups claim more groups than are written. The header is 16 bytes, then 12 per
// group.
Bytes format12(const std::vector<Group>& groups, std::optional<uint32_t> declared = std::nullopt) {
    Writer w;
    w.u16(12).u16(0).u32(uint32_t(16 + 12 * groups.size())).u32(0);
    w.u32(declared ? *declared : uint32_t(groups.size()));
    for (auto& g : groups) w.u32(g.start).u32(g.end).u32(g.glyph);
    return w.out;
}

struct Subtable {
    uint16_t platform;
    Bytes bytes;
    uint16_t encoding = 1;
};

// Records of platform, encoding and 32-bit offset come first and subtables follow in order, so the
// first subtable starts at 4 + 8n.
Bytes cmap_table(const std::vector<Subtable>& subtables) {
    Writer w;
    w.u16(0).u16(uint32_t(subtables.size()));
    size_t offset = 4 + 8 * subtables.size();
    for (auto& s : subtables) {
        w.u16(s.platform).u16(s.encoding).u32(uint32_t(offset));
        offset += s.bytes.size();
    }
    for (auto& s : subtables) w.bytes(s.bytes);
    return w.out;
}

struct NameRecord {
    uint16_t platform, name_id;
    Bytes text;
};

// String storage starts right after the records at 6 + 12n, and each record's offset is relative
// to it; encoding and language stay zero.
Bytes name_table(const std::vector<NameRecord>& records) {
    Writer w;
    w.u16(0).u16(uint32_t(records.size())).u16(uint32_t(6 + 12 * records.size()));
    size_t offset = 0;
    for (auto& r : records) {
        w.u16(r.platform).u16(0).u16(0).u16(r.name_id).u16(uint32_t(r.text.size())).u16(uint32_t(offset));
        offset += r.text.size();
    }
    for (auto& r : records) w.bytes(r.text);
    return w.out;
}

// Each UTF-16 code unit is written big-endian, so a surrogate pair becomes two units.
Bytes utf16be(std::u16string_view s) {
    Writer w;
    for (char16_t c : s) w.u16(c);
    return w.out;
}

// A well-formed font of four glyphs mapping A and B; tests replace single tables.
Tables basic_tables() {
    // Tables are listed in tag order, so cmap's record comes first in the directory, right after
    // the 12-byte header.
    return {
        {"cmap", cmap_table({{3, format4({{65, 66, uint16_t(-64), 0}, {0xFFFF, 0xFFFF, 1, 0}})}})},
        {"head", head_table(2048)},
        {"hhea", hhea_table(1854, -434, 4)},
        {"hmtx", hmtx_table({1000, 1366, 1366, 1139})},
        {"maxp", maxp_table(4)},
        {"name", name_table({{3, 6, utf16be(u"Test Font")}})},
    };
}

// Every table with that tag is removed first. An empty optional, written {}, drops the table;
// otherwise the new one goes last.
Tables with(Tables tables, const std::string& tag, std::optional<Bytes> bytes) {
    std::erase_if(tables, [&](auto& t) { return t.first == tag; });
    if (bytes) tables.emplace_back(tag, std::move(*bytes));
    return tables;
}

// A failed parse records its detail and returns an empty font so the test goes on.
TrueTypeFont parse_ok(const Bytes& data) {
    auto font = parse_truetype(data);
    EXPECT_TRUE(font.ok()) << (font.ok() ? "" : font.error().detail);
    return font.ok() ? std::move(font).value() : TrueTypeFont{};
}

// ---------------------------------------------------------------------------------------------

TEST(TrueType, ReadsMetricsMapAndNameOfAWellFormedFont) {
    Bytes data = make_font(basic_tables());
    TrueTypeFont font = parse_ok(data);
    EXPECT_EQ(font.units_per_em, 2048);
    EXPECT_EQ(font.bbox, (std::array<int16_t, 4>{-10, -20, 1000, 900}));
    EXPECT_EQ(font.ascender, 1854);
    EXPECT_EQ(font.descender, -434);
    EXPECT_EQ(font.num_glyphs, 4);
    EXPECT_EQ(font.advance_widths, (std::vector<uint16_t>{1000, 1366, 1366, 1139}));
    EXPECT_EQ(font.cmap, (TrueTypeCmap{{65, 1}, {66, 2}}));
    EXPECT_EQ(font.postscript_name, "Test-Font");
    // Matching the input shows the whole file is kept, not just the tables read.
    EXPECT_EQ(font.data, data);
}

TEST(TrueType, FailuresAreValidationErrorsInTheirOrder) {
    // With no tables, make_font gives exactly the 12-byte header with numTables 0.
    Bytes twelve = make_font({});
    Bytes one_table = twelve;
    // Byte 5 is the low byte of numTables, so one table needs 28 bytes where only 12 exist.
    one_table[5] = 1;
    Bytes cmap_past_end = make_font(basic_tables());
    cmap_past_end[12 + 8] = 0x7F;  // the first record is cmap: its offset now points far away

    struct Case {
        const char* what;
        Bytes data;
        std::string message;
    } cases[] = {
        {"11 bytes", Bytes(11, 0), "TTF data too short"},
        {"directory cut", one_table, "Truncated TTF table directory"},
        {"no tables", twelve, "Missing required TTF table 'head'"},
        {"head 53", make_font(with(basic_tables(), "head", head_table(2048, {}, 53))),
         "Truncated TTF head table"},
        {"hhea 35", make_font(with(basic_tables(), "hhea", hhea_table(0, 0, 4, 35))),
         "Truncated TTF hhea table"},
        {"no hhea, no cmap", make_font(with(with(basic_tables(), "hhea", {}), "cmap", {})),
         "Missing required TTF table 'hhea'"},
        {"no maxp", make_font(with(basic_tables(), "maxp", {})), "Missing required TTF table 'maxp'"},
        {"no hmtx", make_font(with(basic_tables(), "hmtx", {})), "Missing required TTF table 'hmtx'"},
        {"no cmap", make_font(with(basic_tables(), "cmap", {})), "Missing required TTF table 'cmap'"},
        {"cmap past end", cmap_past_end, "Truncated TTF cmap table"},
    };
    // Removing both hhea and cmap reports hhea, because the parser fetches it first.
    for (const auto& c : cases) {
        auto font = parse_truetype(c.data);
        ASSERT_FALSE(font.ok()) << c.what;
        EXPECT_EQ(font.error().kind, ErrorKind::Validation) << c.what;
        EXPECT_EQ(font.error().detail, c.message) << c.what;
    }
    // An empty directory over empty data reports any tag as missing, and format_error adds the
    // standard's prefix.
    auto missing = find_truetype_table({}, {}, "glyf");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(format_error(missing.error()),
              "ISO 32000-2 validation error: Missing required TTF table 'glyf'");
}

TEST(TrueType, AdvanceWidthsFollowTheLongMetricsRules) {
    struct Case {
        const char* what;
        uint16_t units_per_em, h_metrics;
        Bytes maxp;
        std::vector<uint16_t> hmtx, expected;
    } cases[] = {
        {"short metrics repeat the last", 1000, 2, maxp_table(4), {500, 600}, {500, 600, 600, 600}},
        {"no long metrics", 1000, 0, maxp_table(3), {500}, {1000, 1000, 1000}},
        {"units per em 0 reads as 1", 0, 0, maxp_table(2), {}, {1, 1}},
        {"maxp of 4 bytes", 1000, 3, maxp_table(9, 4), {10, 20, 30}, {10, 20, 30}},
        {"hmtx shorter than declared", 1000, 4, maxp_table(4), {10, 20}, {10, 20, 20, 20}},
        {"no glyphs", 1000, 2, maxp_table(0), {10, 20}, {}},
    };
    // Each case replaces head, hhea, maxp and hmtx in the basic font. With a 4-byte maxp the 3
    // long metrics also set the glyph count, and with maxp 0 no widths are read at all.
    for (const auto& c : cases) {
        Tables t = with(basic_tables(), "head", head_table(c.units_per_em));
        t = with(t, "hhea", hhea_table(0, 0, c.h_metrics));
        t = with(with(t, "maxp", c.maxp), "hmtx", hmtx_table(c.hmtx));
        TrueTypeFont font = parse_ok(make_font(t));
        EXPECT_EQ(font.units_per_em, std::max<uint16_t>(c.units_per_em, 1)) << c.what;
        EXPECT_EQ(font.num_glyphs, c.expected.size()) << c.what;
        EXPECT_EQ(font.advance_widths, c.expected) << c.what;
    }
}

TEST(TrueType, DirectoryKeepsTheLastRecordOfATag) {
    Tables t = basic_tables();
    // The appended second head record wins, so units per em reads 1000 rather than 2048.
    t.emplace_back("head", head_table(1000));
    EXPECT_EQ(parse_ok(make_font(t)).units_per_em, 1000);

    // Any record reaching past the file, a table this parser reads or not, means a cut file.
    t.emplace_back("\x01pst", Bytes(8, 0));
    Bytes data = make_font(t);
    // Offset 12 within the last record is the high byte of its length, so that table now claims
    // about 2.1 billion bytes.
    data[12 + 16 * (t.size() - 1) + 12] = 0x7F;
    auto cut = parse_truetype(data);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().detail, "Truncated TTF ?pst table");
}

// A real font cut in half: its glyph outlines would be lost, so the font is refused.
TEST(TrueType, AFontCutInHalfIsTruncated) {
    const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no system fonts";
    Bytes font = to_bytes(read_file(path));
    ASSERT_TRUE(parse_truetype(font).ok());
    // The error names the first record, in directory order, that reaches past the cut; for this
    // file that is glyf.
    auto half = parse_truetype(ByteView(font).first(font.size() / 2));
    ASSERT_FALSE(half.ok());
    EXPECT_EQ(format_error(half.error()), "ISO 32000-2 validation error: Truncated TTF glyf table");
}

TEST(TrueType, CmapSubtableSelection) {
    Bytes f4 = format4({{65, 65, uint16_t(-60), 0}, {0xFFFF, 0xFFFF, 1, 0}});        // A -> 5
    Bytes f4b = format4({{66, 66, uint16_t(-60), 0}, {0xFFFF, 0xFFFF, 1, 0}});       // B -> 6
    Bytes f12 = format12({{0x1F600, 0x1F601, 7}});
    Bytes f12b = format12({{0x41, 0x41, 9}});
    // A format 0 subtable: format, length 262, language and 256 zero glyph bytes.
    Bytes f0 = Writer().u16(0).u16(262).u16(0).zeros(256).out;
    struct Case {
        const char* what;
        std::vector<Subtable> subtables;
        TrueTypeCmap expected;
    } cases[] = {
        {"format 12 wins over format 4", {{3, f4}, {0, f12}}, {{0x1F600, 7}, {0x1F601, 8}}},
        {"the last format 12 wins", {{0, f12}, {3, f12b}}, {{0x41, 9}}},
        {"the first format 4 wins", {{3, f4}, {0, f4b}}, {{65, 5}}},
        {"platform 1 does not count", {{1, f4}, {3, f4b}}, {{66, 6}}},
        {"format 0 alone gives nothing", {{1, f0}}, {}},
        {"format 0 on Windows is ignored", {{3, f0}, {3, f4}}, {{65, 5}}},
        {"no groups: format 4 not consulted", {{3, f4}, {3, format12({})}}, {}},
        {"a cut format-12 header falls back", {{3, f4}, {3, Bytes{0, 12, 0, 0, 0, 0}}}, {{65, 5}}},
    };
    // A 6-byte format-12 header fails the 16-byte check, so format 4 is used. An empty format 12
    // still wins, giving nothing.
    for (const auto& c : cases) EXPECT_EQ(parse_cmap_table(cmap_table(c.subtables)), c.expected) << c.what;

    // A record whose subtable offset lies past the table is skipped.
    Bytes table = cmap_table({{3, f12}, {3, f4}});
    table[4 + 7] = 0xF0;  // first record's offset
    EXPECT_EQ(parse_cmap_table(table), (TrueTypeCmap{{65, 5}}));
    // A table too short for its header yields an empty map.
    EXPECT_TRUE(parse_cmap_table(Bytes{0, 0, 0}).empty());
}

TEST(TrueType, Format4Segments) {
    // Glyph ids for the idRangeOffset segment: codes 0x30.. read 11, 0 (unmapped), 13.
    std::vector<uint16_t> ids = {11, 0, 13};
    struct Case {
        const char* what;
        Bytes subtable;
        TrueTypeCmap expected;
    } cases[] = {
        {"delta onto glyph 0 leaves the code unmapped",
         format4({{0x20, 0x22, uint16_t(-0x21), 0}, {0xFFFF, 0xFFFF, 1, 0}}), {{0x20, 0xFFFF}, {0x22, 1}}},
        {"the 0xFFFF segment ends the walk",
         format4({{0xFFFF, 0xFFFF, 5, 0}, {0x41, 0x41, 1, 0}}), {}},
        {"start above end is skipped",
         format4({{0x50, 0x40, 1, 0}, {0x41, 0x41, 1, 0}, {0xFFFF, 0xFFFF, 1, 0}}), {{0x41, 0x42}}},
        {"later segments overwrite",
         format4({{0x41, 0x42, 1, 0}, {0x42, 0x42, 5, 0}, {0xFFFF, 0xFFFF, 1, 0}}),
         {{0x41, 0x42}, {0x42, 0x47}}},
        {"a later glyph 0 does not erase",
         format4({{0x41, 0x41, 1, 0}, {0x41, 0x41, uint16_t(-0x41), 0}, {0xFFFF, 0xFFFF, 1, 0}}),
         {{0x41, 0x42}}},
        // Segment 0's idRangeOffset entry sits 4 bytes before the glyph array (two segments).
        {"glyph array with delta, a zero entry and codes past the table",
         format4({{0x30, 0x34, 100, 4}, {0xFFFF, 0xFFFF, 1, 0}}, ids), {{0x30, 111}, {0x32, 113}}},
        {"delta wraps around", format4({{0x10, 0x10, 0xFFFF, 0}, {0xFFFF, 0xFFFF, 1, 0}}), {{0x10, 0xF}}},
    };
    // In the first case 0x20 - 0x21 wraps to 0xFFFF, 0x21 lands on 0 and is left out, and 0x22
    // gives 1. In the glyph-array case 0x30 reads 11 plus delta 100 for 111, 0x31 reads 0 and
    // stays unmapped, 0x32 gives 113, and 0x33 and 0x34 fall past the table. In the wrap case 0x10
    // + 0xFFFF modulo 65536 is 0xF.
    for (const auto& c : cases) EXPECT_EQ(parse_cmap_table(cmap_table({{3, c.subtable}})), c.expected) << c.what;

    // An odd segCountX2 is made even; arrays reaching past the table give nothing.
    Bytes odd = format4({{0x41, 0x41, 1, 0}, {0xFFFF, 0xFFFF, 1, 0}});
    odd[7] = 5;  // segCountX2 4 becomes 5, read as 4 again
    EXPECT_EQ(parse_cmap_table(cmap_table({{3, odd}})), (TrueTypeCmap{{0x41, 0x42}}));
    // One segment and no 0xFFFF terminator, then one byte cut, so the last idRangeOffset reaches
    // past the table.
    Bytes cut = cmap_table({{3, format4({{0x41, 0x41, 1, 0}})}});
    cut.pop_back();
    EXPECT_TRUE(parse_cmap_table(cut).empty());
    // No segments means segCountX2 0 and no mappings.
    Bytes none = format4({});
    EXPECT_TRUE(parse_cmap_table(cmap_table({{3, none}})).empty());
}

TEST(TrueType, Format12Groups) {
    struct Case {
        const char* what;
        Bytes subtable;
        TrueTypeCmap expected;
    } cases[] = {
        {"glyph 0 is stored", format12({{0x20, 0x21, 0}}), {{0x20, 0}, {0x21, 1}}},
        {"end below start is skipped", format12({{0x50, 0x40, 1}, {0x41, 0x41, 3}}), {{0x41, 3}}},
        {"glyph ids stop at 65535", format12({{0x100, 0x1FF, 65533}}),
         {{0x100, 65533}, {0x101, 65534}, {0x102, 65535}}},
        {"glyph id beyond 16 bits", format12({{0x41, 0x42, 70000}}), {}},
        {"codes above U+10FFFF are ignored", format12({{0x10FFFE, 0x110005, 1}, {0x110000, 0x110001, 1}}),
         {{0x10FFFE, 1}, {0x10FFFF, 2}}},
        {"later groups overwrite", format12({{0x41, 0x42, 1}, {0x42, 0x42, 9}}), {{0x41, 1}, {0x42, 9}}},
        {"reading stops at a cut group", format12({{0x41, 0x41, 1}}, 5), {{0x41, 1}}},
    };
    // Unlike format 4, glyph 0 is stored. A group starting at glyph 65533 stops after 65535, so it
    // maps three codes, and one starting above 65535 maps nothing. Declaring 5 groups over one
    // present reads just that one.
    for (const auto& c : cases) EXPECT_EQ(parse_cmap_table(cmap_table({{0, c.subtable}})), c.expected) << c.what;

    // One group maps at most 65,536 codes.
    auto wide = parse_cmap_table(cmap_table({{3, format12({{0x10000, 0x3FFFF, 0}})}}));
    ASSERT_EQ(wide.size(), 65536u);
    EXPECT_EQ(wide.rbegin()->first, 0x1FFFFu);
    EXPECT_EQ(wide.rbegin()->second, 65535);
}

TEST(TrueType, PostScriptNameFromTheNameTable) {
    struct Case {
        const char* what;
        Bytes table;
        std::optional<std::string> name;
    } cases[] = {
        {"Windows record", name_table({{3, 6, utf16be(u"My Font")}}), "My-Font"},
        {"platform 0 does not count", name_table({{0, 6, utf16be(u"Uni")}}), std::nullopt},
        {"other name ids do not count", name_table({{3, 4, utf16be(u"Full")}}), std::nullopt},
        {"Mac record as UTF-8", name_table({{1, 6, to_bytes("Caf\xC3\xA9 \xFF")}}),
         "Caf\xC3\xA9-\xEF\xBF\xBD"},
        {"empty text is passed over",
         name_table({{3, 6, {}}, {0, 6, utf16be(u"x")}, {1, 6, to_bytes("Second")}}), "Second"},
        {"surrogates and an odd byte",
         name_table({{3, 6, Writer().u16(0xD83D).u16(0xDE00).u16(0xD800).u16('A').bytes({'B'}).out}}),
         "\xF0\x9F\x98\x80\xEF\xBF\xBD" "A"},
        {"no records", name_table({}), std::nullopt},
        {"too short", Bytes{0, 0, 0, 1, 0}, std::nullopt},
    };
    // The Mac case turns byte 0xFF into U+FFFD and the space into a hyphen. In the UTF-16 case
    // D83D DE00 form U+1F600, the lone D800 becomes U+FFFD and the trailing odd byte B is dropped.
    // The empty-text case skips an empty Windows string and a platform 0 record before taking
    // Second.
    for (const auto& c : cases) EXPECT_EQ(read_postscript_name(c.table), c.name) << c.what;

    // A string reaching past the table is skipped; the next record is used.
    Bytes table = name_table({{3, 6, utf16be(u"Bad")}, {3, 6, utf16be(u"Good")}});
    // Record 0 starts at 6 and its length at 14, so byte 15 set to 0xF0 asks for 240 bytes, more
    // than the 44-byte table holds.
    table[6 + 8 + 1] = 0xF0;  // first record's length
    EXPECT_EQ(read_postscript_name(table), "Good");
    // A count beyond the records present stops at the table's end.
    table[3] = 0x50;
    EXPECT_EQ(read_postscript_name(table), "Good");

    // Without a name table, or with only a platform 0 record, the font takes the fixed name.
    EXPECT_EQ(parse_ok(make_font(with(basic_tables(), "name", {}))).postscript_name, "OstrivelEmbeddedTTF");
    EXPECT_EQ(parse_ok(make_font(with(basic_tables(), "name", name_table({{0, 6, utf16be(u"X")}}))))
                  .postscript_name,
              "OstrivelEmbeddedTTF");
}

// ---------------------------------------------------------------------------------------------
// Real fonts against fontTools.

const char* kFontDump = R"PY(
import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
print('upem', f['head'].unitsPerEm)
print('bbox', f['head'].xMin, f['head'].yMin, f['head'].xMax, f['head'].yMax)
print('asc', f['hhea'].ascent, 'desc', f['hhea'].descent)
print('glyphs', f['maxp'].numGlyphs)
order = f.getGlyphOrder()
print('adv', ' '.join(str(f['hmtx'][g][0]) for g in order))
chosen = None
for t in f['cmap'].tables:
    if t.platformID in (0, 3) and t.format == 12:
        chosen = t
if chosen is None:
    chosen = next((t for t in f['cmap'].tables if t.platformID in (0, 3) and t.format == 4), None)
cmap = chosen.cmap if chosen else {}
print('cmap', ' '.join('%d:%d' % (c, f.getGlyphID(g)) for c, g in sorted(cmap.items())))
name = next((r.toUnicode() for r in f['name'].names
             if r.nameID == 6 and r.platformID in (1, 3) and r.toUnicode()), None)
print('name', name.replace(' ', '-') if name else 'OstrivelEmbeddedTTF')
)PY";

// Values parsed from the fontTools dump, in the same units as TrueTypeFont, for field-by-field
// comparison.
struct Oracle {
    int upem = 0, asc = 0, desc = 0, glyphs = 0;
    std::array<int, 4> bbox{};
    std::vector<uint16_t> advances;
    TrueTypeCmap cmap;
    std::string name;
};

// The script applies the parser's rules: the last format 12 on platform 0 or 3, else the first
// format 4; then the first non-empty name ID 6 on platform 1 or 3, with spaces as hyphens. It is
// written to the temporary directory and run with the font path, printing one line per key.
Oracle font_tools_dump(const std::string& path, const testing::TempDir& dir) {
    testing::write_file(dir.file("dump.py"), kFontDump);
    auto result = run_command("/usr/bin/python3 " + dir.file("dump.py") + " " + path);
    EXPECT_EQ(result.status, 0);
    Oracle o;
    std::istringstream in(result.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key, word;
        fields >> key;
        // Each line begins with its key. The asc line reads asc N desc M, so word takes the desc
        // label before the descender is read.
        if (key == "upem") fields >> o.upem;
        else if (key == "bbox") fields >> o.bbox[0] >> o.bbox[1] >> o.bbox[2] >> o.bbox[3];
        else if (key == "asc") fields >> o.asc >> word >> o.desc;
        else if (key == "glyphs") fields >> o.glyphs;
        else if (key == "name") fields >> o.name;
        else if (key == "adv")
            for (unsigned a; fields >> a;) o.advances.push_back(uint16_t(a));
        else if (key == "cmap")
            while (fields >> word) {
                // cmap entries are decimal code:glyph pairs.
                size_t colon = word.find(':');
                o.cmap[uint32_t(std::stoul(word.substr(0, colon)))] = uint16_t(std::stoul(word.substr(colon + 1)));
            }
    }
    return o;
}

TEST(TrueType, RealFontsAgreeWithFontTools) {
    const char* fonts[] = {
        "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",  // format 4 only
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",                   // format 12 beside 4
        "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",          // 4 long metrics
        "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",         // CJK, 256 units per em
    };
    // Returns early when fontTools cannot be imported. Absent font files are passed over one by
    // one, and the test skips only if none was found.
    if (!testing::have_python_modules_or_skip("fontTools.ttLib")) return;
    testing::TempDir dir;
    int checked = 0;
    for (const char* path : fonts) {
        if (!std::filesystem::exists(path)) continue;
        SCOPED_TRACE(path);
        ++checked;
        Oracle o = font_tools_dump(path, dir);
        Bytes data = to_bytes(read_file(path));
        TrueTypeFont font = parse_ok(data);
        EXPECT_EQ(font.units_per_em, o.upem);
        EXPECT_EQ(font.bbox, (std::array<int16_t, 4>{int16_t(o.bbox[0]), int16_t(o.bbox[1]),
                                                      int16_t(o.bbox[2]), int16_t(o.bbox[3])}));
        EXPECT_EQ(font.ascender, o.asc);
        EXPECT_EQ(font.descender, o.desc);
        EXPECT_EQ(font.num_glyphs, o.glyphs);
        EXPECT_EQ(font.advance_widths, o.advances);
        // Requiring over 2000 codes keeps a pair of empty maps from passing.
        EXPECT_GT(o.cmap.size(), 2000u);
        EXPECT_EQ(font.cmap, o.cmap);
        EXPECT_EQ(font.postscript_name, o.name);
        EXPECT_EQ(font.data, data);
    }
    if (checked == 0) GTEST_SKIP() << "no system fonts";
}

// ---------------------------------------------------------------------------------------------
// Damaged and hostile fonts.

// Every parse of a cut or scrambled real font either fails cleanly or succeeds; the sanitizers
// catch any read outside the buffer, which is sized exactly to the damaged data.
TEST(TrueType, TruncatedAndCorruptedFontsNeverReadOutOfBounds) {
    const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no system fonts";
    Bytes font = to_bytes(read_file(path));
    // numTables comes from bytes 4 and 5, so directory_end is where table data can first begin.
    auto directory_end = 12 + 16 * size_t((font[4] << 8) | font[5]);

    std::vector<size_t> lengths;
    // Every length through the directory and 64 bytes past it is tried, then every 997th length to
    // the end.
    for (size_t n = 0; n < directory_end + 64; ++n) lengths.push_back(n);
    for (size_t n = directory_end + 64; n < font.size(); n += 997) lengths.push_back(n);
    for (size_t n : lengths) {
        Bytes cut(font.begin(), font.begin() + ptrdiff_t(n));
        auto parsed = parse_truetype(cut);
        // A cut may still parse; only the error kind is checked when it does not.
        if (!parsed.ok()) {
            EXPECT_EQ(parsed.error().kind, ErrorKind::Validation);
        }
    }

    // Scramble bytes of the directory and of the tables parsed here, where offsets and counts live.
    std::vector<std::pair<size_t, size_t>> regions = {{0, directory_end}};
    TrueTypeDirectory directory;
    // Only cmap, name, head, hhea and maxp are scrambled, each within its first 2048 bytes. Empty
    // tables are left out so that size below is never zero.
    for (size_t i = 0; i < (directory_end - 12) / 16; ++i) {
        size_t at = 12 + 16 * i;
        std::string tag(font.begin() + ptrdiff_t(at), font.begin() + ptrdiff_t(at + 4));
        auto be32 = [&](size_t p) {
            return uint32_t(font[p]) << 24 | uint32_t(font[p + 1]) << 16 | uint32_t(font[p + 2]) << 8 | font[p + 3];
        };
        bool parsed_here = tag == "cmap" || tag == "name" || tag == "head" || tag == "hhea" || tag == "maxp";
        if (parsed_here && be32(at + 12) > 0)
            regions.emplace_back(be32(at + 8), std::min<size_t>(be32(at + 12), 2048));
    }
    uint64_t state = 0x9E3779B97F4A7C15;  // a fixed sequence: the same damage on every run
    // A xorshift step with shifts 13, 7 and 17.
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int round = 0; round < 400; ++round) {
        // Each round starts again from the intact font and changes 8 bytes, each in a randomly
        // chosen region.
        Bytes damaged = font;
        for (int k = 0; k < 8; ++k) {
            auto [start, size] = regions[next() % regions.size()];
            damaged[start + next() % size] = uint8_t(next());
        }
        auto parsed = parse_truetype(damaged);
        if (!parsed.ok()) {
            EXPECT_EQ(parsed.error().kind, ErrorKind::Validation);
        }
    }
}

// About 1 MB of format-12 groups, each asking for the same 65,536 codes: without a bound the
// parse would make some 5.7 billion insertions.
TEST(TrueType, Format12BombIsBounded) {
    std::vector<Group> groups(87000, Group{0, 0xFFFF, 0});
    // The plane case below sets kMaxCmapCodes equal to 17 × 65,536 = 1,114,112 codes, so the walk
    // ends after the 17th group, before index 20. The bound counts codes walked, not codes kept,
    // since the map holds only 65,536.
    groups[20] = {0x20000, 0x20000, 3};  // past the bound: never read
    auto cmap = parse_cmap_table(cmap_table({{3, format12(groups)}}));
    EXPECT_EQ(cmap.size(), 65536u);
    EXPECT_FALSE(cmap.contains(0x20000));

    // Distinct groups covering all of Unicode are read in full: the bound is the code space.
    std::vector<Group> planes;
    for (uint32_t p = 0; p <= 0x10; ++p) planes.push_back({p << 16, (p << 16) | 0xFFFF, 0});
    EXPECT_EQ(parse_cmap_table(cmap_table({{3, format12(planes)}})).size(), kMaxCmapCodes);
}

// 32,767 segments each covering almost every 16-bit code: over two billion steps unbounded.
TEST(TrueType, Format4BombIsBounded) {
    // Each segment maps 0 to 0xFFFE with delta 1, 65,535 codes each, so the bound ends the walk
    // after about 17 segments.
    std::vector<Segment> segments(32766, Segment{0, 0xFFFE, 1, 0});
    segments.push_back({0xFFFF, 0xFFFF, 1, 0});
    auto cmap = parse_cmap_table(cmap_table({{3, format4(segments)}}));
    EXPECT_EQ(cmap.size(), 0xFFFFu);  // codes 0 to 0xFFFE
    EXPECT_EQ(cmap.at(0x41), 0x42);
}

TEST(FontPrograms, TrueTypeGlyphNamesAndMaps) {
    // Three glyphs: post names (a standard one and two of its own), a (1,0) byte map and a
    // Unicode map.
    Writer post;
    // A format 2.0 post table: 28 zero bytes finish the 32-byte header, then numGlyphs 3, name
    // indices 0, 258 and 259, and names each prefixed by its length. Index 0 picks the standard
    // .notdef; 258 and up pick the table's own names in order.
    post.u32(0x00020000).zeros(28).u16(3).u16(0).u16(258).u16(259).bytes(to_bytes("\2Ab\4f_f_"));
    Writer byte_map;
    // A format 0 subtable has 6 header bytes and then one glyph byte per code, so x and y sit at 6
    // plus their code.
    byte_map.u16(0).u16(262).u16(0).zeros(256);
    byte_map.out[6 + 'x'] = 1;
    byte_map.out[6 + 'y'] = 2;
    const Bytes unicode = format4({{0x41, 0x42, uint16_t(1 - 0x41), 0}, {0xFFFF, 0xFFFF, 1, 0}});
    // The byte map sits on platform 1 with encoding 0, the Unicode map on platform 3.
    const Bytes cmap = cmap_table({{1, byte_map.out, 0}, {3, unicode}});
    // There is no head or hhea table here, both of which parse_truetype requires.
    const Bytes program = make_font({{"cmap", cmap}, {"hmtx", Bytes(12)}, {"maxp", maxp_table(3)}, {"post", post.out}});
    const TrueTypeGlyphText text = read_truetype_glyph_text(program);
    EXPECT_EQ(text.glyph_count, 3u);
    EXPECT_EQ(text.names, (std::vector<std::string>{".notdef", "Ab", "f_f_"}));
    EXPECT_TRUE(text.has_byte_map);
    EXPECT_EQ(text.byte_glyphs['x'], 1u);
    EXPECT_EQ(text.byte_glyphs['y'], 2u);
    // Glyph 0 has no character; glyphs 1 and 2 take A and B from the Unicode map.
    EXPECT_EQ(text.characters, (std::vector<char32_t>{0, U'A', U'B'}));
    EXPECT_EQ(truetype_unicode_glyph(program, U'B'), std::optional<uint16_t>(2));
}

// A few bytes of maxp claim 65,535 glyphs and one format-12 group a million codes: the tables
// read are sized by what the program backs, and the walk of the map by its size.
TEST(FontPrograms, SmallProgramClaimingMuchIsBounded) {
    // Encoding 10 on platform 3, with one group claiming every code from 0 to 0x10FFFF.
    const Bytes cmap = cmap_table({{3, format12({{0, 0x10FFFF, 0}}), 10}});
    const Bytes program = make_font({{"cmap", cmap}, {"hmtx", Bytes(64)}, {"maxp", maxp_table(0xFFFF)}});
    const TrueTypeGlyphText text = read_truetype_glyph_text(program);
    // The count follows the 64-byte hmtx, not maxp's claim of 65,535.
    EXPECT_EQ(text.glyph_count, 32u);
    EXPECT_LE(text.characters.size(), 32u);
}

TEST(FontPrograms, Type1BuiltInEncoding) {
    const std::string program = "%!PS-AdobeFont-1.0: CMR10\n/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} "
                                "for\ndup 12 /fi put\ndup 65 /A put\ndup 300 /B put\ndup 123 /endash put\nreadonly def\n"
                                "currentfile eexec\ndup 66 /C put";
    // Only entries before currentfile eexec count. Code 300 does not fit a byte and is dropped, 66
    // /C after eexec is not read, and the .notdef fill adds no entries.
    EXPECT_EQ(read_type1_encoding(as_bytes(program)),
              (std::map<uint8_t, std::string>{{12, "fi"}, {65, "A"}, {123, "endash"}}));
    // An encoding named StandardEncoding, rather than built as an array, gives an empty map.
    EXPECT_TRUE(read_type1_encoding(as_bytes(std::string("/Encoding StandardEncoding def"))).empty());
}

}  // namespace
}  // namespace ostrivel
