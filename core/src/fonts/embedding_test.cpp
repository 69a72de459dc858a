/*
 * Tests for glyph-id encoding, ToUnicode CMap text and TrueType embedding, all run against a
 * hand-made font record. The expected outputs are worked out from that record's numbers. The
 * embedding tests expect the five added objects to take ids 3 to 7 in a new document whose object
 * table then holds seven entries.
 */
#include <gtest/gtest.h>

#include "ostrivel/document.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/fonts.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using testing::to_bytes;

// A font record as parse_truetype would give it; embedding reads nothing else.
TrueTypeFont sample_font() {
    TrueTypeFont font;
    font.postscript_name = "Sample-Regular";
    font.units_per_em = 2048;
    // Scaled by 1000 / 2048 with truncation, the bbox becomes -543, -211, 1000 and 905.
    font.bbox = {-1114, -434, 2048, 1854};
    font.ascender = 1854;
    font.descender = -434;
    font.advance_widths = {1536, 1139, 1366, 1139, 569, 2048};
    font.num_glyphs = 6;
    // 'C' and U+00E9 share glyph 2. Glyphs 36 and 37 lie past the six-entry advance table.
    font.cmap = {{'A', 36}, {'B', 37}, {'C', 2}, {0xE9, 2}, {0x1F600, 5}, {'x', 1}};
    font.data = to_bytes("not really a font, but embedded whole all the same");
    return font;
}

// Two uppercase digits per byte, so each encoded character reads as four digits.
std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) out += {digits[b >> 4], digits[b & 15]};
    return out;
}

// Decompression is capped at 1 << 24 bytes. On failure the test is marked failed and an empty
// string is returned, so the following comparisons fail instead of dereferencing an error.
std::string inflate(const PdfObject& stream) {
    auto data = flate_decode(stream.as_stream()->data.view(), 1 << 24);
    EXPECT_TRUE(data.ok());
    return data.ok() ? testing::to_string(*data) : "";
}

TEST(GlyphIds, TwoBytesPerCharacterAndTheLastCharacterOfAGlyphWins) {
    struct Case {
        const char* text;
        const char* bytes;
        GlyphUnicodeMap map;
    };
    // In "A?B", '?' still emits 0000 but stays out of the map. The invalid "\xFF" likewise emits
    // 0000, because U+FFFD has no cmap entry.
    const Case cases[] = {
        {"AB", "00240025", {{36, U'A'}, {37, U'B'}}},
        {"A?B", "002400000025", {{36, U'A'}, {37, U'B'}}},      // '?' has no entry
        {"C\xC3\xA9", "00020002", {{2, U'\u00E9'}}},           // C and é share glyph 2
        {"\xC3\xA9" "C", "00020002", {{2, U'C'}}},
        {"\xF0\x9F\x98\x80", "0005", {{5, U'\U0001F600'}}},     // one character, four bytes of UTF-8
        {"", "", {}},
        {"\xFF", "0000", {}},                                   // invalid UTF-8 reads as U+FFFD
    };
    TrueTypeFont font = sample_font();
    for (const auto& c : cases) {
        GlyphEncoding e = encode_glyph_ids(font, c.text);
        EXPECT_EQ(hex(e.bytes), c.bytes) << c.text;
        EXPECT_EQ(e.map, c.map) << c.text;
    }
}

TEST(ToUnicodeCMap, BlocksOfAtMostOneHundredEntries) {
    GlyphUnicodeMap map;
    // Reassigning glyph 5 keeps 250 entries, so the blocks hold 100, 100 and 50. Glyph 250 is
    // 0xFA, which maps to 0x4E00 + 0xFA = 0x4EFA.
    for (uint16_t g = 1; g <= 250; ++g) map[g] = char32_t(0x4E00 + g);
    map[5] = U'\U0001F600';
    std::string cmap = build_to_unicode_cmap(map);

    const std::string header =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Ostrivel-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\n"
        "endcodespacerange\n";
    const std::string trailer = "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    // Pins the header's length, so an edit to the header in either place shows up here.
    ASSERT_EQ(header.size(), 232u);
    EXPECT_EQ(cmap.substr(0, header.size()), header);
    EXPECT_EQ(cmap.substr(cmap.size() - trailer.size()), trailer);

    std::vector<std::string> counts;
    // Captures the text from the start of each line up to "beginbfchar", trailing space included.
    for (size_t at = cmap.find("beginbfchar"); at != std::string::npos; at = cmap.find("beginbfchar", at + 1))
        counts.push_back(cmap.substr(cmap.rfind('\n', at) + 1, at - cmap.rfind('\n', at) - 1));
    EXPECT_EQ(counts, (std::vector<std::string>{"100 ", "100 ", "50 "}));
    EXPECT_NE(cmap.find("\n<0005> <D83DDE00>\n"), std::string::npos);
    EXPECT_NE(cmap.find("\n<00FA> <4EFA>\n"), std::string::npos);
    EXPECT_EQ(build_to_unicode_cmap({}), header + trailer);
}

TEST(EmbedTrueType, FiveObjectsInOrderWithScaledMetrics) {
    Document doc = new_document();
    TrueTypeFont font = sample_font();
    // Glyph 9 has no advance, so its W entry must be 1000.
    GlyphUnicodeMap map{{1, U'x'}, {3, U'y'}, {9, U'z'}};  // glyph 9 lies past the advance table
    ObjectId type0 = embed_truetype_font(font, doc, map);
    ASSERT_EQ(type0, (ObjectId{7, 0}));
    ASSERT_EQ(doc.object_table.size(), 7u);
    // Looks up objects at generation 0, the only generation embedding uses.
    auto obj = [&](uint32_t n) -> const PdfObject& { return doc.object_table.at({n, 0}); };

    const PdfObject& file = obj(3);
    ASSERT_TRUE(file.as_stream());
    EXPECT_EQ(inflate(file), testing::to_string(font.data));
    EXPECT_EQ(*dict_get(file, "Length1"), PdfObject(int64_t(font.data.size())));
    // Length must match the compressed bytes actually stored, not the font's size.
    EXPECT_EQ(*dict_get(file, "Length"), PdfObject(int64_t(file.as_stream()->data.size())));
    EXPECT_TRUE(dict_get(file, "Filter")->is_name("FlateDecode"));

    const Dictionary expected_descriptor{
        {"Type", PdfObject::name("FontDescriptor")},
        {"FontName", PdfObject::name("Sample-Regular")},
        {"Flags", 32},
        {"FontBBox", Array{int64_t(-543), int64_t(-211), int64_t(1000), int64_t(905)}},
        {"ItalicAngle", 0},
        {"Ascent", 905},
        {"Descent", -211},
        {"CapHeight", 905},
        {"StemV", 80},
        {"FontFile2", ObjectId{3, 0}},
    };
    EXPECT_EQ(obj(4), PdfObject(expected_descriptor));

    const PdfObject& cid = obj(5);
    EXPECT_TRUE(dict_get(cid, "Subtype")->is_name("CIDFontType2"));
    EXPECT_TRUE(dict_get(cid, "CIDToGIDMap")->is_name("Identity"));
    EXPECT_EQ(*dict_get(cid, "FontDescriptor"), PdfObject(ObjectId{4, 0}));
    EXPECT_EQ(*dict_get(cid, "DW"), PdfObject(1000));
    EXPECT_EQ(*dict_get(cid, "CIDSystemInfo"),
              PdfObject(Dictionary{{"Registry", PdfObject::string("Adobe")},
                                   {"Ordering", PdfObject::string("Identity")},
                                   {"Supplement", 0}}));
    // 1139 * 1000 / 2048 = 556.2 and 1139 again for glyph 3; glyph 9 has no advance: 1000.
    EXPECT_EQ(*dict_get(cid, "W"), PdfObject(Array{int64_t(1), Array{int64_t(556)}, int64_t(3),
                                                   Array{int64_t(556)}, int64_t(9), Array{int64_t(1000)}}));

    EXPECT_EQ(inflate(obj(6)), build_to_unicode_cmap(map));
    EXPECT_EQ(obj(7), PdfObject(Dictionary{
                          {"Type", PdfObject::name("Font")},
                          {"Subtype", PdfObject::name("Type0")},
                          {"BaseFont", PdfObject::name("Sample-Regular")},
                          {"Encoding", PdfObject::name("Identity-H")},
                          {"DescendantFonts", Array{ObjectId{5, 0}}},
                          {"ToUnicode", ObjectId{6, 0}},
                      }));
}

TEST(EmbedTrueType, AnUnusedFontHasNoWidthsAndAnEmptyMap) {
    Document doc = new_document();
    embed_truetype_font(sample_font(), doc, {});
    // Object 5 is the CIDFont and object 6 is the ToUnicode stream. Searching for "bfchar" catches
    // both beginbfchar and endbfchar.
    EXPECT_EQ(dict_get(doc.object_table.at({5, 0}), "W"), nullptr);
    EXPECT_EQ(inflate(doc.object_table.at({6, 0})).find("bfchar"), std::string::npos);
}

}  // namespace
}  // namespace ostrivel
