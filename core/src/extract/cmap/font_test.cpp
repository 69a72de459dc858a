#include <gtest/gtest.h>

#include "ostrivel/extract.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/fonts.hpp"
#include "testing/testing.hpp"
#include "writer/builtin_font_data.hpp"

namespace ostrivel {
namespace {

// A document whose object 3 is the given font and whose later objects are `extra`.
Document document_with(const std::string& font, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                                        font};
    objects.insert(objects.end(), extra.begin(), extra.end());
    std::string file = testing::make_pdf(objects);
    auto document = open_document(as_bytes(file));
    EXPECT_TRUE(document.ok());
    return std::move(*document);
}

ExtractionFont load(const std::string& font, const std::vector<std::string>& extra = {}) {
    Document document = document_with(font, extra);
    return load_extraction_font(document, PdfObject(ObjectId{3, 0}));
}

std::string stream(const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

struct Glyph {
    std::string text;
    double width;
    friend bool operator==(const Glyph&, const Glyph&) = default;
};
std::ostream& operator<<(std::ostream& out, const Glyph& g) { return out << "(" << g.text << ", " << g.width << ")"; }

std::vector<Glyph> decode(const ExtractionFont& font, const std::string& bytes) {
    std::vector<Glyph> out;
    for (auto& g : decode_shown_string(font, as_bytes(bytes))) out.push_back({g.text, g.width});
    return out;
}

TEST(ExtractionFont, DefaultsWhenTheFontCannotBeRead) {
    for (const std::string& font : {std::string("42"), std::string("<< /BaseFont 7 >>")}) {
        ExtractionFont f = load(font);
        EXPECT_EQ(f.encoding, "WinAnsiEncoding");
        EXPECT_EQ(f.base_font, "Helvetica");
        EXPECT_EQ(f.default_width, 556);
        EXPECT_FALSE(f.to_unicode);
        EXPECT_TRUE(f.widths.empty());
        EXPECT_EQ(decode(f, "\x80 "), (std::vector<Glyph>{{"\xE2\x82\xAC", 556}, {" ", 278}}));
    }
    Document document = document_with("<< >>");
    ExtractionFont missing = load_extraction_font(document, PdfObject(ObjectId{99, 0}));
    EXPECT_EQ(missing.base_font, "Helvetica");
    EXPECT_FALSE(missing.two_byte);
}

TEST(ExtractionFont, Differences) {
    struct Case {
        std::string array;
        std::map<uint8_t, std::string> expected;
    } cases[] = {
        {"[65 /B /C]", {{65, "B"}, {66, "C"}}},
        {"[300 /A]", {{0, "A"}}},
        {"[-1 /A]", {{0, "A"}}},
        {"[255 /a /b]", {{255, "a"}}},
        // A name that means nothing reads as the code's own (Latin-1) character, as readers read it.
        {"[32 /g123 /space]", {{32, " "}, {33, " "}}},
        {"[96 /foo 170 /zzz]", {{96, "`"}, {170, "\xC2\xAA"}}},
        // Names that number their characters, in decimal or (where a name shows a hexadecimal
        // letter) in hexadecimal, read as those characters in an array whose codes start low; past
        // that start they are names that mean nothing.
        {"[1 /g81 /g117 /Cd101]", {{1, "Q"}, {2, "u"}, {3, "e"}}},
        {"[3 /G51 /G6e]", {{3, "Q"}, {4, "n"}}},
        {"[1 /51 /6e]", {{1, "Q"}, {2, "n"}}},
        {"[40 /g81 /g117]", {{40, "("}, {41, ")"}}},
        {"[40 /f_i 1.5 /uni0041]", {{40, "fi"}, {41, "A"}}},
        {"[65 /A 65 /B]", {{65, "B"}}},
    };
    for (const auto& c : cases) {
        ExtractionFont f = load("<< /Encoding << /BaseEncoding /MacRomanEncoding /Differences " + c.array + " >> >>");
        EXPECT_EQ(f.differences, c.expected) << c.array;
        EXPECT_EQ(f.encoding, "MacRomanEncoding");
    }
    // Indirect /Differences is followed.
    EXPECT_EQ(load("<< /Encoding << /Differences 4 0 R >> >>", {"[66 /Euro]"}).differences,
              (std::map<uint8_t, std::string>{{66, "\xE2\x82\xAC"}}));
}

TEST(ExtractionFont, Widths) {
    EXPECT_EQ(load("<< /FirstChar 32 /Widths [250 (x) 300.5] >>").widths,
              (std::map<uint32_t, double>{{32, 250}, {34, 300.5}}));
    EXPECT_TRUE(load("<< /FirstChar 1.0 /Widths [250] >>").widths.empty());
    EXPECT_EQ(load("<< /FirstChar 4294967295 /Widths [1 2] >>").widths,
              (std::map<uint32_t, double>{{4294967295u, 2}}));

    auto cid = [](const std::string& w) {
        return load("<< /Subtype /Type0 /DescendantFonts [4 0 R] >>", {"<< /DW 1000 /W " + w + " >>"});
    };
    using Range = ExtractionFont::WidthRange;
    ExtractionFont f = cid("[1 [500 600] 10 20 700]");
    EXPECT_EQ(f.default_width, 1000);
    EXPECT_EQ(f.widths, (std::map<uint32_t, double>{{1, 500}, {2, 600}}));
    EXPECT_EQ(f.width_ranges, (std::vector<Range>{{10, 20, 700}}));

    // A range gives its width to every CID it names, however many.
    ExtractionFont wide = cid("[0 100000 500]");
    EXPECT_EQ(wide.width_ranges, (std::vector<Range>{{0, 100000, 500}}));
    for (uint32_t c : {0u, 4096u, 4097u, 14581u, 100000u}) EXPECT_EQ(glyph_width(wide, c, "x"), 500) << c;
    EXPECT_EQ(glyph_width(wide, 100001, "x"), 1000);

    ExtractionFont mixed = cid("[5 [1 /x 3] 9 10 2 30 20 5 7 8 /w 1 1 (z) 20]");
    EXPECT_EQ(mixed.widths, (std::map<uint32_t, double>{{5, 1}, {7, 3}}));
    EXPECT_EQ(mixed.width_ranges, (std::vector<Range>{{9, 10, 2}}));

    // Where /W names a CID twice, its later entry wins: a range over a list's widths and over
    // part of a range before it, a list over a range.
    ExtractionFont later = cid("[0 [1 2 3] 2 100 500 50 60 700 55 [900] 4294967290 4294967295 9]");
    EXPECT_EQ(later.widths, (std::map<uint32_t, double>{{0, 1}, {1, 2}, {55, 900}}));
    EXPECT_EQ(later.width_ranges, (std::vector<Range>{{2, 49, 500},
                                                      {50, 60, 700},
                                                      {61, 100, 500},
                                                      {4294967290u, 4294967295u, 9}}));
    for (auto [code, width] : std::vector<std::pair<uint32_t, double>>{
             {1, 2}, {2, 500}, {49, 500}, {50, 700}, {55, 900}, {60, 700}, {61, 500}, {101, 1000}, {4294967295u, 9}})
        EXPECT_EQ(glyph_width(later, code, "x"), width) << code;
    // /W replaces /Widths for the same codes.
    ExtractionFont both = load("<< /FirstChar 1 /Widths [10 20] /DescendantFonts [4 0 R] >>", {"<< /W [2 [30]] >>"});
    EXPECT_EQ(both.widths, (std::map<uint32_t, double>{{1, 10}, {2, 30}}));
}

// Any width number, /FirstChar and /DW, and a list of /W, may stand behind a reference.
TEST(ExtractionFont, IndirectWidthValues) {
    EXPECT_EQ(load("<< /FirstChar 4 0 R /Widths [250 5 0 R 300] >>", {"32", "275.5"}).widths,
              (std::map<uint32_t, double>{{32, 250}, {33, 275.5}, {34, 300}}));
    ExtractionFont cid = load("<< /Subtype /Type0 /DescendantFonts [4 0 R] >>",
                              {"<< /DW 5 0 R /W [0 [506 6 0 R 306] 7 0 R 8 0 R 10 11 6 0 R] >>", "800", "19",
                               "3", "[100 200]"});
    EXPECT_EQ(cid.default_width, 800);
    EXPECT_EQ(cid.widths, (std::map<uint32_t, double>{{0, 506}, {1, 19}, {2, 306}, {3, 100}, {4, 200}}));
    EXPECT_EQ(cid.width_ranges, (std::vector<ExtractionFont::WidthRange>{{10, 11, 19}}));
}

// A few numbers of /W can name billions of CIDs: ranges are kept as ranges, so a small array
// never fills memory, and reading them costs one step each.
TEST(ExtractionFont, WidthRangesCostTheirEntriesOnly) {
    std::string w = "[";
    for (int64_t i = 0; i < 2000; ++i) w += std::to_string(i * 2000000) + " " + std::to_string(i * 2000000 + 1999999) + " 500 ";
    w += "]";
    ExtractionFont f = load("<< /DescendantFonts [4 0 R] >>", {"<< /W " + w + " >>"});
    EXPECT_EQ(f.width_ranges.size(), 2000u);
    EXPECT_TRUE(f.widths.empty());
    EXPECT_FALSE(f.widths_bounded);
    EXPECT_EQ(glyph_width(f, 3999999999u, "x"), 500);
}

// A long list given again and again through a reference costs its widths each time: past the
// bound on width entries the rest is not read, and the font says so (its text is unread).
TEST(ExtractionFont, WidthEntriesPastTheBoundAreNoted) {
    std::string list = "[", lists = "[";
    for (int i = 0; i < 20000; ++i) list += "500 ";
    for (int i = 0; i < 20000; ++i) lists += std::to_string(i * 20000) + " 5 0 R ";
    ExtractionFont shared = load("<< /DescendantFonts [4 0 R] >>", {"<< /W " + lists + "] >>", list + "]"});
    EXPECT_TRUE(shared.widths_bounded);
    EXPECT_LE(shared.widths.size(), kMaxWidthEntries);
    // Within the bound nothing is noted.
    std::string few = "[";
    for (uint64_t i = 0; i < kMaxWidthEntries / 20000; ++i) few += std::to_string(i * 20000) + " 5 0 R ";
    ExtractionFont within = load("<< /DescendantFonts [4 0 R] >>", {"<< /W " + few + "] >>", list + "]"});
    EXPECT_FALSE(within.widths_bounded);
    EXPECT_EQ(within.widths.size(), kMaxWidthEntries / 20000 * 20000);
}

// A Type 0 font is written vertically where its encoding CMap's writing mode is 1: Identity-V, a
// predefined CMap named V or ...-V, an embedded CMap whose dictionary or program sets /WMode 1 (or
// that uses Identity-V and sets none). Its glyphs' vertical metrics are read from /DW2 and /W2, a
// later entry of /W2 winning over an earlier one; a glyph without an entry hangs from its middle.
TEST(ExtractionFont, WritingModeAndVerticalMetrics) {
    auto font = [](const std::string& encoding, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> objects = {"<< /DW2 [880 -1200] /W2 [1 [-500 250 880 -600 300 880] 10 20 -800 400 880 "
                                            "15 [-900 100 880] 19 30 -700 0 0] >>"};
        objects.insert(objects.end(), extra.begin(), extra.end());
        return load("<< /Subtype /Type0 /Encoding " + encoding + " /DescendantFonts [4 0 R] >>", objects);
    };
    const std::string range = "1 begincodespacerange <0000> <FFFF> endcodespacerange";
    struct Case {
        std::string encoding;
        std::vector<std::string> extra;
        bool vertical;
    } cases[] = {
        {"/Identity-V", {}, true},
        {"/Identity-H", {}, false},
        {"/UniJIS-UCS2-V", {}, true},
        {"/V", {}, true},
        {"/H", {}, false},
        {"5 0 R", {stream("/Type /CMap /WMode 1", range)}, true},
        {"5 0 R", {stream("/Type /CMap", range + " /WMode 1 def")}, true},
        {"5 0 R", {stream("/Type /CMap", range + " /WMode 0 def")}, false},
        {"5 0 R", {stream("/Type /CMap /UseCMap /Identity-V", range)}, true},
        {"5 0 R", {stream("/Type /CMap /UseCMap /Identity-V /WMode 0", range)}, false},
        {"5 0 R", {stream("/Type /CMap /UseCMap 6 0 R", range), stream("/Type /CMap /WMode 1", range)}, true},
    };
    for (const Case& c : cases) {
        const ExtractionFont f = font(c.encoding, c.extra);
        EXPECT_EQ(f.vertical, c.vertical) << c.encoding << (c.extra.empty() ? "" : c.extra[0]);
        EXPECT_EQ(f.vertical_metrics.empty(), !c.vertical) << c.encoding;
    }
    EXPECT_FALSE(load("<< /Subtype /TrueType /Encoding /Identity-V >>").vertical);

    const ExtractionFont f = font("/Identity-V");
    using Metric = ExtractionFont::VerticalMetric;
    EXPECT_EQ(f.vertical_advance, -1200);
    EXPECT_EQ(f.vertical_metrics, (std::vector<Metric>{{1, 1, -500, 250}, {2, 2, -600, 300}, {10, 14, -800, 400},
                                                        {15, 15, -900, 100}, {16, 18, -800, 400}, {19, 30, -700, 0}}));
    std::vector<std::pair<double, double>> metrics;
    for (const DecodedGlyph& g : decode_shown_string(f, as_bytes(std::string("\x00\x01\x00\x05\x00\x0F\x00\x13", 8))))
        metrics.emplace_back(g.vertical_advance, g.vertical_x);
    EXPECT_EQ(metrics, (std::vector<std::pair<double, double>>{{-500, 250}, {-1200, 500}, {-900, 100}, {-700, 0}}));
}

// /W2 lists given again and again through a reference stop at kMaxVerticalMetrics entries; text
// shown in such a font is left unread.
TEST(ExtractionFont, VerticalMetricsBombIsBounded) {
    std::string list = "[";
    for (int i = 0; i < 3000; ++i) list += "-1000 500 880 ";
    auto lists = [](const std::string& reference) {
        std::string all = "[";
        for (int i = 0; i < 100; ++i) all += std::to_string(i * 3000) + " " + reference + " ";
        return all + "]";
    };
    const std::vector<std::string> objects = {"<< /W2 " + lists("5 0 R") + " >>", list + "]"};
    ExtractionFont bounded = load("<< /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [4 0 R] >>", objects);
    EXPECT_TRUE(bounded.vertical_bounded);
    EXPECT_EQ(bounded.vertical_metrics.size(), kMaxVerticalMetrics);

    const std::string file = testing::make_single_page_pdf(
        "BT /F1 10 Tf 100 700 Td <00410042> Tj ET", "<< /Font << /F1 5 0 R >> >>",
        {"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-V /DescendantFonts [6 0 R] >>",
         "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /W2 " + lists("7 0 R") + " >>", list + "]"});
    auto document = open_document(as_bytes(file));
    ASSERT_TRUE(document.ok());
    auto page = extract_page_text(*document, 0);
    ASSERT_TRUE(page.ok());
    EXPECT_NE(page->unread.find("vertical metrics bound"), std::string::npos) << page->unread;
}

TEST(ExtractionFont, StandardFontMetrics) {
    struct Case {
        std::string base_font;
        std::string text;
        double width;
    } cases[] = {
        // The faces' own metrics, as a viewer draws them (the bold faces too).
        {"Helvetica-Bold", "A", 722},        {"Helvetica", "@", 1015}, {"Courier", "i", 600},
        {"ABCDEF+Arial", "W", 944},          {"Times-Roman", "M", 889}, {"Times-BoldItalic", "m", 778},
        {"MyFont", " ", 278},                {"MyFont", "A", 556},      {"Symbol", "a", 600},
        {"Times-Roman", "\xC3\xA4", 444},
        // A code that shows no character has no glyph in a standard font; a ligature is measured
        // as its own glyph, and a Symbol or ZapfDingbats glyph as the character it shows.
        {"Helvetica", "", 0}, {"MyFont", "", 0}, {"Helvetica", "fi", 500}, {"Times-Roman", "fl", 556},
        {"Symbol", "\xCE\xB1", 631}, {"Symbol", "\xE2\x88\x92", 549}, {"ZapfDingbats", "\xE2\x9C\x94", 846},
    };
    for (const auto& c : cases) {
        ExtractionFont f;
        f.base_font = c.base_font;
        EXPECT_DOUBLE_EQ(glyph_width(f, 0, c.text), c.width) << c.base_font << " " << c.text;
    }
    ExtractionFont f;
    f.base_font = "MyFont";
    f.default_width = 1000;
    f.widths[66] = 123;
    EXPECT_EQ(glyph_width(f, 65, "A"), 1000);
    EXPECT_EQ(glyph_width(f, 66, "B"), 123);
}

TEST(ExtractionFont, SimpleEncodings) {
    struct Case {
        std::string font;
        std::string bytes;
        std::vector<std::string> texts;
    } cases[] = {
        {"<< /Encoding /MacRomanEncoding >>", "\x8A\xDB\xF0", {"\xC3\xA4", "\xE2\x82\xAC", "\xEF\xA3\xBF"}},
        // A name that gives a simple font no encoding leaves it its own (WinAnsi here).
        {"<< /Encoding /PDFDocEncoding >>", "\x9F\x80\xA0", {"\xC5\xB8", "\xE2\x82\xAC", "\xC2\xA0"}},
        // The codes WinAnsi leaves undefined show the bullet; control codes show nothing.
        {"<< /Encoding /WinAnsiEncoding >>", "\x80\x81\x9F\x01", {"\xE2\x82\xAC", "\xE2\x80\xA2", "\xC5\xB8", ""}},
        {"<< /Encoding /StandardEncoding >>", "\x60\x93\xAE", {"\xE2\x80\x98", "", "fi"}},
        {"<< /Encoding << /Differences [65 /fi] >> >>", "AB", {"fi", "B"}},
        // Identity-H codes of a Type 0 font are two bytes; an odd last byte is a code of its own.
        {"<< /Subtype /Type0 /Encoding /Identity-H >>", std::string("\x00\x41\x42", 3), {"A", "B"}},
        {"<< /DescendantFonts [] /Encoding /Identity-V >>", std::string("\x00\x41\xD8\x00", 4),
         {"A", "\xEF\xBF\xBD"}},
        // Any other font shows one byte per code, whatever its encoding names.
        {"<< /Subtype /TrueType /Encoding /Identity-H >>", std::string("\x00\x41", 2), {"", "A"}},
        {"<< /Encoding /UniJIS-UCS2-H >>", std::string("\x00\x41", 2), {"", "A"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> texts;
        for (auto& g : decode(load(c.font), c.bytes)) texts.push_back(g.text);
        EXPECT_EQ(texts, c.texts) << c.font;
    }
}

TEST(ExtractionFont, TwoByteAndToUnicode) {
    // Identity-H without a map reads codes as Unicode, measured by /W.
    ExtractionFont identity =
        load("<< /Subtype /Type0 /BaseFont /Foo /Encoding /Identity-H /DescendantFonts [4 0 R] >>",
             {"<< /W [65 [700]] >>"});
    EXPECT_TRUE(identity.two_byte);
    EXPECT_EQ(decode(identity, std::string("\x00\x41", 2)), (std::vector<Glyph>{{"A", 700}}));
    // A code without a /W entry and no /DW is an em wide.
    EXPECT_EQ(decode(identity, std::string("\x00\x42", 2)), (std::vector<Glyph>{{"B", 1000}}));

    // With a (compressed) ToUnicode map the map decides, and widths come from the codes: /W,
    // else /DW, never the metrics of the standard font the name recalls.
    std::string cmap = "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                       "2 beginbfchar <0003> <0048> <0004> <00660069> endbfchar";
    Bytes packed = flate_encode(as_bytes(cmap));
    ExtractionFont mapped = load(
        "<< /Subtype /Type0 /BaseFont /ABCDEF+Arial /Encoding /Identity-H /ToUnicode 5 0 R /DescendantFonts [4 0 R] >>",
        {"<< /DW 500 /W [3 [600]] >>",
         stream("/Filter /FlateDecode", std::string(packed.begin(), packed.end()))});
    ASSERT_TRUE(mapped.to_unicode);
    EXPECT_EQ(decode(mapped, std::string("\x00\x03\x00\x04\x00\x05", 6)),
              (std::vector<Glyph>{{"H", 600}, {"fi", 500}, {"", 500}}));

    // A simple font that names a two-byte CMap and whose map declares two-byte codes reads one
    // byte per code, through the map's one-byte entries (or two-byte ones of the same value).
    ExtractionFont simple = load(
        "<< /Subtype /TrueType /BaseFont /Arial /Encoding /Identity-H /ToUnicode 4 0 R >>",
        {stream("", "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                    "2 beginbfchar <01> <004A> <0002> <006F> endbfchar")});
    EXPECT_FALSE(simple.composite);
    EXPECT_FALSE(simple.two_byte);
    EXPECT_EQ(decode(simple, "\x01\x02\x01"), (std::vector<Glyph>{{"J", 500}, {"o", 556}, {"J", 500}}));

    // A map that cannot be decoded is no map.
    ExtractionFont broken = load("<< /ToUnicode 4 0 R >>", {stream("/Filter /NoSuchFilter", "xx")});
    EXPECT_FALSE(broken.to_unicode);
}

// An embedded encoding CMap takes each code to its CID, through the CMap it uses: /W is by CID.
TEST(ExtractionFont, EmbeddedCmapCodesToCids) {
    const std::string base = "1 begincodespacerange <00> <FF> endcodespacerange\n"
                             "1 begincidrange <20> <7E> 1 endcidrange";
    const std::string own = "1 begincidchar <41> 500 endcidchar 1 begincidrange <61> <63> 600 endcidrange";
    ExtractionFont f = load("<< /Subtype /Type0 /Encoding 5 0 R /DescendantFonts [4 0 R] >>",
                            {"<< /DW 1000 /W [1 [250] 35 [720] 69 [444] 500 [900] 600 [601 602 603]] >>",
                             stream("/Type /CMap /UseCMap 6 0 R", own), stream("/Type /CMap", base)});
    EXPECT_EQ(f.code_space, (std::vector<CodespaceRange>{{1, 0, 0xFF}}));
    // The CMap's own entries win over those of the CMap it uses, which keeps the codes around them.
    EXPECT_EQ(f.cids, (std::vector<CidRange>{
                          {1, 0x20, 0x40, 1}, {1, 0x41, 0x41, 500}, {1, 0x42, 0x60, 35}, {1, 0x61, 0x63, 600},
                          {1, 0x64, 0x7E, 69}}));
    // A code no entry holds selects CID 0, which has no width here; read as a one-byte code of a
    // simple font, a control code shows nothing.
    EXPECT_EQ(decode(f, "A Bad\x05"), (std::vector<Glyph>{{"A", 900}, {" ", 250}, {"B", 720}, {"a", 601}, {"d", 444},
                                                         {"", 1000}}));

    // Identity used by an embedded CMap: two-byte codes are their CIDs, but where it says otherwise.
    ExtractionFont identity = load("<< /Subtype /Type0 /Encoding 5 0 R /DescendantFonts [4 0 R] >>",
                                   {"<< /W [66 [500] 7 [300]] >>",
                                    stream("/Type /CMap /UseCMap /Identity-H", "1 begincidchar <0041> 7 endcidchar")});
    EXPECT_EQ(decode(identity, std::string("\x00\x41\x00\x42", 4)), (std::vector<Glyph>{{"A", 300}, {"B", 500}}));
}

// Without ToUnicode, the text of a code is the character of the glyph its CID selects in the
// embedded program (the built-in Liberation Sans subset, whose Unicode map names its glyphs).
// Neither peer reads such a font.
TEST(ExtractionFont, ProgramTextByCidThroughAnEmbeddedCmap) {
    const std::string program(reinterpret_cast<const char*>(builtin_font::kData), sizeof builtin_font::kData);
    auto parsed = parse_truetype(as_bytes(program));
    ASSERT_TRUE(parsed.ok());
    // Codes 1, 2, 3... select the glyphs of S, u, b as CIDs.
    const std::string letters = "Sub";
    std::string entries;
    for (size_t k = 0; k < letters.size(); ++k)
        entries += "<0" + std::to_string(k + 1) + "> " + std::to_string(parsed->cmap.at(uint32_t(letters[k]))) + " ";
    ExtractionFont f = load(
        "<< /Subtype /Type0 /Encoding 4 0 R /DescendantFonts [5 0 R] >>",
        {stream("/Type /CMap", "1 begincodespacerange <00> <FF> endcodespacerange\n3 begincidchar " + entries +
                                   "endcidchar"),
         "<< /Subtype /CIDFontType2 /FontDescriptor 6 0 R /CIDToGIDMap /Identity /DW 500 >>",
         "<< /Type /FontDescriptor /FontFile2 7 0 R >>", stream("", program)});
    std::vector<std::string> texts;
    for (auto& g : decode(f, "\x01\x02\x03\x02")) texts.push_back(g.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"S", "u", "b", "u"}));
}

// A Type 0 font whose encoding is a predefined Unicode CMap reads its codes as characters in
// that form, measured by their values; a ToUnicode entry still wins.
TEST(ExtractionFont, PredefinedUnicodeCmaps) {
    struct Case {
        const char* encoding;
        std::string bytes;
        std::vector<Glyph> glyphs;
    } cases[] = {
        {"UniJIS-UCS2-H", std::string("\x00\x41\x65\xE5\xD8\x3D", 6),
         {{"A", 500}, {"\xE6\x97\xA5", 1000}, {"\xEF\xBF\xBD", 1000}}},
        {"UniJIS-UCS2-HW-V", std::string("\x00\x41\x42", 3), {{"A", 500}, {"B", 500}}},
        {"UniGB-UTF16-H", std::string("\x00\x41\xD8\x3D\xDE\x00\xDC\x00\x00\x42", 10),
         {{"A", 500}, {"\xF0\x9F\x98\x80", 1000}, {"\xEF\xBF\xBD", 1000}, {"B", 500}}},
        {"UniKS-UTF8-V", "A\xC3\xB6\xE6\x97\xA5\xF0\x9F\x98\x80\x80\xC3",
         {{"A", 500}, {"\xC3\xB6", 700}, {"\xE6\x97\xA5", 1000}, {"\xF0\x9F\x98\x80", 1000}, {"\xEF\xBF\xBD", 1000},
          {"\xEF\xBF\xBD", 1000}}},
        {"UniJIS2004-UTF32-H", std::string("\x00\x00\x00\x41\x00\x01\xF6\x00\x00\x11\x00\x00", 12),
         {{"A", 500}, {"\xF0\x9F\x98\x80", 1000}, {"\xEF\xBF\xBD", 1000}}},
    };
    for (const Case& c : cases) {
        ExtractionFont f = load(std::string("<< /Subtype /Type0 /Encoding /") + c.encoding +
                                    " /DescendantFonts [4 0 R] >>",
                                {"<< /W [32 126 500 246 [700]] >>"});
        EXPECT_NE(f.unicode_codes, UnicodeCodes::None) << c.encoding;
        EXPECT_EQ(decode(f, c.bytes), c.glyphs) << c.encoding;
    }
    ExtractionFont mapped =
        load("<< /Subtype /Type0 /Encoding /UniGB-UTF16-H /ToUnicode 4 0 R /DescendantFonts [5 0 R] >>",
             {stream("", "1 beginbfchar <D83DDE00> <0058> endbfchar"), "<< >>"});
    EXPECT_EQ(decode(mapped, std::string("\xD8\x3D\xDE\x00\x00\x41", 6)),
              (std::vector<Glyph>{{"X", 1000}, {"A", 1000}}));
    // Other predefined CMaps stay as they were: no Unicode form.
    for (const char* name : {"90ms-RKSJ-H", "UniJIS-UCS2", "GBK-EUC-H", "Identity-H"})
        EXPECT_EQ(load(std::string("<< /Subtype /Type0 /Encoding /") + name + " >>").unicode_codes, UnicodeCodes::None)
            << name;
}

// Later ranges win wherever they overlap earlier ones, splitting them as needed.
TEST(ExtractionFont, OverlappingCidRanges) {
    struct Case {
        const char* name;
        std::string entries;
        std::vector<CidRange> expected;
    } cases[] = {
        {"inside", "<10> <20> 100 <14> <15> 7", {{1, 0x10, 0x13, 100}, {1, 0x14, 0x15, 7}, {1, 0x16, 0x20, 106}}},
        {"over the start", "<10> <20> 100 <08> <12> 7", {{1, 0x08, 0x12, 7}, {1, 0x13, 0x20, 103}}},
        {"over the end", "<10> <20> 100 <1E> <30> 7", {{1, 0x10, 0x1D, 100}, {1, 0x1E, 0x30, 7}}},
        {"over several", "<10> <1F> 100 <20> <2F> 200 <30> <3F> 300 <18> <37> 7",
         {{1, 0x10, 0x17, 100}, {1, 0x18, 0x37, 7}, {1, 0x38, 0x3F, 308}}},
        {"the same codes", "<10> <20> 100 <10> <20> 7", {{1, 0x10, 0x20, 7}}},
        {"other byte lengths apart", "<0010> <0020> 100 <10> <20> 7", {{1, 0x10, 0x20, 7}, {2, 0x10, 0x20, 100}}},
    };
    for (const Case& c : cases) {
        ExtractionFont f = load("<< /Subtype /Type0 /Encoding 4 0 R >>",
                                {stream("/Type /CMap", "4 begincidrange " + c.entries + " endcidrange")});
        EXPECT_EQ(f.cids, c.expected) << c.name;
    }
}

// A chain of CMaps that loops, or runs deep, is read once and only so far; entries past the
// bound are dropped. None of it costs more than its bytes.
TEST(ExtractionFont, EncodingCmapChainsAreBounded) {
    // 5 uses 6, which uses 5 again.
    ExtractionFont loop = load("<< /Subtype /Type0 /Encoding 4 0 R >>",
                               {stream("/UseCMap 5 0 R", "1 begincidchar <01> 1 endcidchar"),
                                stream("/UseCMap 4 0 R", "1 begincidchar <02> 2 endcidchar")});
    EXPECT_EQ(loop.cids, (std::vector<CidRange>{{1, 1, 1, 1}, {1, 2, 2, 2}}));

    // A chain of 12: the font's CMap and the kMaxUseCmapDepth - 1 nearest it count.
    std::vector<std::string> chain;
    for (int k = 0; k < 12; ++k)
        chain.push_back(stream(k < 11 ? "/UseCMap " + std::to_string(k + 5) + " 0 R" : "",
                               "1 begincidchar <" + std::string(1, "0123456789AB"[k]) + "0> " + std::to_string(k) +
                                   " endcidchar"));
    ExtractionFont deep = load("<< /Subtype /Type0 /Encoding 4 0 R >>", chain);
    ASSERT_EQ(deep.cids.size(), kMaxUseCmapDepth);
    EXPECT_EQ(deep.cids.back().cid, kMaxUseCmapDepth - 1);

    // Ranges by the hundred thousand, in a CMap that uses itself.
    std::string ranges;
    for (uint32_t k = 0; k < kMaxCidRanges + 1000; ++k) {
        char entry[40];
        std::snprintf(entry, sizeof entry, "<%06X> <%06X> %u\n", k * 4, k * 4 + 5, k);
        ranges += entry;
    }
    ExtractionFont many = load("<< /Subtype /Type0 /Encoding 4 0 R >>",
                               {stream("/UseCMap 4 0 R", "begincidrange\n" + ranges + "endcidrange")});
    EXPECT_EQ(many.cids.size(), kMaxCidRanges);
}

TEST(ExtractionFont, Type3FontThroughDifferences) {
    ExtractionFont f = load(
        "<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 1000 1000] "
        "/CharProcs << /square 4 0 R >> /Encoding << /Type /Encoding /Differences [1 /H /i /square] >> "
        "/FirstChar 1 /LastChar 3 /Widths [700 300 1000] /Resources << >> >>",
        {stream("", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f")});
    // A glyph name that names no character reads as its code, a control code too, as pdftotext
    // prints it.
    EXPECT_EQ(decode(f, "\x01\x02\x03"), (std::vector<Glyph>{{"H", 700}, {"i", 300}, {"\x03", 1000}}));
}

}  // namespace
}  // namespace ostrivel
