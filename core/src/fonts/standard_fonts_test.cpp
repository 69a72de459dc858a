/*
 * Checks the standard-font helpers against fixed cases, and checks the Windows-1252 mapping in
 * both directions against Python's cp1252 codec. The two codec tests run /usr/bin/python3 through
 * run_command and parse its space-separated numbers from a stream. They stop at once if Python
 * exits nonzero or prints too few values. Each expectation prints the failing name, character or
 * byte.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "ostrivel/fonts.hpp"
#include "ostrivel/syntax.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using testing::run_command;

TEST(StandardFonts, ClassifiesStandardNamesAliasesAndSubsetPrefixes) {
    using SF = StandardFont;
    // The nullopt cases pin down the exact matching: case ("helvetica"), a trailing space, style
    // names absent from the alias table such as "Times-Oblique" or "Arial,Oblique", and the subset
    // strip that removes only up to the first '+'.
    struct Case {
        const char* name;
        std::optional<SF> font;
    } cases[] = {
        {"Helvetica", SF::Helvetica},         {"Arial", SF::Helvetica},
        {"ArialMT", SF::Helvetica},           {"ABCDEF+Arial", SF::Helvetica},
        {"Arial-BoldMT", SF::HelveticaBold},  {"Helvetica-Italic", SF::HelveticaOblique},
        {"TimesNewRomanPSMT", SF::TimesRoman}, {"TimesNewRomanPS-BoldMT", SF::TimesBold},
        {"CourierNewPSMT", SF::Courier},      {"+Courier", SF::Courier},
        {"Symbol", SF::Symbol},               {"ZapfDingbats", SF::ZapfDingbats},
        // The aliases readers know: with a style after a comma, or as other systems name them.
        {"Arial-Bold", SF::HelveticaBold},    {"Arial-ItalicMT", SF::HelveticaOblique},
        {"Arial,Bold", SF::HelveticaBold},    {"Helvetica-BoldItalic", SF::HelveticaBoldOblique},
        {"TimesNewRoman,BoldItalic", SF::TimesBoldItalic}, {"CourierNew,Italic", SF::CourierOblique},
        {"Symbol,Bold", SF::Symbol},          {"SymbolMT", SF::Symbol},
        // Names readers take for other fonts.
        {"X+Y+Helvetica", std::nullopt},      {"Times-Oblique", std::nullopt},
        {"Times", std::nullopt},              {"ArialNarrow", std::nullopt},
        {"Arial-Black", std::nullopt},        {"Symbol-Bold", std::nullopt},
        {"ZapfDingbats,Bold", std::nullopt},  {"Arial,Oblique", std::nullopt},
        {"helvetica", std::nullopt},          {"", std::nullopt},
        {"Helvetica ", std::nullopt},         {"ABC+", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_standard_font(c.name), c.font) << c.name;

    // Every PostScript name classifies as its own font, in the fixed numeric order.
    for (int i = 0; i < 14; ++i) {
        // Relies on the enum values 0..13 being the 14 fonts; the two spot checks below pin down
        // the names at indexes 7 and 11.
        auto font = StandardFont(i);
        EXPECT_EQ(classify_standard_font(standard_font_name(font)), font) << i;
    }
    EXPECT_EQ(standard_font_name(StandardFont(7)), "Times-BoldItalic");
    EXPECT_EQ(standard_font_name(StandardFont(11)), "Courier-BoldOblique");
}

TEST(StandardFonts, FontDictionaryCarriesWinAnsiExceptForSymbolicFonts) {
    Dictionary courier = standard_font_dictionary(StandardFont::Courier);
    // Full equality also proves that no other keys are present and that a non-symbolic font
    // declares WinAnsiEncoding.
    EXPECT_EQ(courier, (Dictionary{{"Type", PdfObject::name("Font")},
                                   {"Subtype", PdfObject::name("Type1")},
                                   {"BaseFont", PdfObject::name("Courier")},
                                   {"Encoding", PdfObject::name("WinAnsiEncoding")}}));
    for (auto font : {StandardFont::Symbol, StandardFont::ZapfDingbats}) {
        Dictionary d = standard_font_dictionary(font);
        // Only Type, Subtype and BaseFont, with no Encoding.
        EXPECT_EQ(d.size(), 3u);
        EXPECT_FALSE(d.contains("Encoding"));
        EXPECT_TRUE(d.get("BaseFont")->is_name(standard_font_name(font)));
    }
}

TEST(StandardFonts, SimplifiedWidths) {
    struct Case {
        char32_t c;
        double helvetica, times;
    } cases[] = {
        {U' ', 278, 250},  {U'@', 1015, 500}, {U'0', 556, 500},  {U'I', 278, 333},
        {U'J', 500, 389},  {U'M', 833, 889},  {U'm', 833, 778},  {U'\\', 333, 500},
        {U'_', 333, 500},  {U'`', 278, 500},  {U'"', 333, 500},  {U'%', 889, 500},
        {U'&', 667, 500},  {U'*', 389, 500},  {U'W', 944, 944},  {U'w', 722, 722},
        {U'A', 667, 722},  {U'E', 667, 611},  {U'a', 556, 444},  {U'f', 278, 333},
        {U'j', 333, 444},  {U'|', 278, 278},  {0xC4, 667, 722},  {0xD6, 722, 722},
        {0xDC, 722, 722},  {0xDF, 556, 500},  {0xE4, 556, 444},  {0xF6, 556, 500},
        {0xFC, 556, 500},  {0x20AC, 556, 500}, {0x1F600, 556, 500}, {0, 556, 500},
    };
    // 0x20AC and 0x1F600 lie past the 256-slot tables, and 0, 0xDF, 0xF6 and 0xFC are in no group,
    // so all of them take the fallbacks 556 and 500.
    for (const auto& c : cases) {
        EXPECT_EQ(helvetica_char_width(c.c), c.helvetica) << uint32_t(c.c);
        EXPECT_EQ(times_char_width(c.c), c.times) << uint32_t(c.c);
    }
}

TEST(StandardFonts, MetricsWidths) {
    // Symbol's 'a' has no width because the Symbol metrics are keyed by Unicode character, with
    // alpha at U+03B1 rather than at the letter 'a'.
    struct Case {
        StandardFont font;
        char32_t c;
        std::optional<double> width;
    } cases[] = {
        {StandardFont::Helvetica, U'c', 500},        {StandardFont::Helvetica, U't', 278},
        {StandardFont::HelveticaOblique, U't', 278}, {StandardFont::HelveticaBold, U'b', 611},
        {StandardFont::TimesRoman, U'a', 444},       {StandardFont::TimesBoldItalic, U'W', 889},
        {StandardFont::Courier, U'\u00E9', 600},      {StandardFont::Helvetica, U'\u20AC', 556},
        {StandardFont::Helvetica, U'\u4E00', std::nullopt}, {StandardFont::Symbol, U'a', std::nullopt},
        // Symbol and ZapfDingbats glyphs by the characters their encodings give them.
        {StandardFont::Symbol, U'\u03B1', 631},      {StandardFont::Symbol, U'\u2265', 549},
        {StandardFont::ZapfDingbats, U'\u2713', 755}, {StandardFont::ZapfDingbats, U'\u25A0', 761},
    };
    for (const auto& c : cases) EXPECT_EQ(standard_font_char_width(c.font, c.c), c.width) << uint32_t(c.c);
}

TEST(StandardFonts, WinAnsiEdgeCases) {
    // Tab, DEL and the C1 code points U+0080, U+009F and U+0081 have no cp1252 byte, so each
    // becomes '?', which gives five in a row.
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"A\u20ACB", "\x41\x80\x42"},
        {"a\nb", "a?b"},
        {"\u00A0", "\xA0"},
        {"\u03A9", "?"},
        {"", ""},
        {"\t\x7F\u0080\u009F\u0081", "?????"},
        {"\u2026\u2122\u0178\u00FF", "\x85\x99\x9F\xFF"},
        {"\U0001F600x", "?x"},
        {"\xE2\x82", "?"},          // a cut sequence is one character
        {"\xC0\x80z", "??z"},       // bytes that can never start a sequence count one each
    };
    for (const auto& c : cases) EXPECT_EQ(encode_win_ansi(c.text), c.bytes) << c.text;
}

// Python's cp1252 codec as the reference for every character up to U+2FFF; the system differs
// from it only in turning control characters and DEL into '?'.
TEST(StandardFonts, WinAnsiAgreesWithCp1252Codec) {
    auto result = run_command(
        "/usr/bin/python3 -c \"import sys\n"
        "for c in range(0x3000):\n"
        "    b = chr(c).encode('cp1252', 'replace') if not 0xD800 <= c <= 0xDFFF else b'?'\n"
        "    sys.stdout.write('%d ' % b[0])\"");
    ASSERT_EQ(result.status, 0);
    std::istringstream in(result.out);
    std::string text;
    std::string expected;
    for (char32_t c = 0; c < 0x3000; ++c) {
        int byte = -1;
        ASSERT_TRUE(in >> byte);
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        // Python's codec passes controls and DEL through unchanged, while encode_win_ansi turns
        // them into '?', so the expected byte is replaced.
        if (c < 0x20 || c == 0x7F) byte = '?';
        std::string utf8;
        // Hand-built UTF-8 of at most three bytes, since every c is below U+3000; for example,
        // U+20AC gives E2 82 AC.
        if (c < 0x80) utf8 = char(c);
        else if (c < 0x800) utf8 = {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
        else utf8 = {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        text += utf8;
        expected += char(byte);
    }
    // All 12,288 characters are encoded in one call. Each yields one byte, so a dropped or extra
    // byte shifts everything after it and fails the comparison.
    EXPECT_EQ(encode_win_ansi(text), expected);
}

// Every byte read back through Python's cp1252 codec; the five undefined bytes keep their value.
TEST(StandardFonts, WinAnsiCharAgreesWithCp1252Codec) {
    // Bytes the codec cannot decode, the five undefined ones, are written as their own value,
    // which is what win_ansi_char returns for them.
    auto result = run_command(
        "/usr/bin/python3 -c \"import sys\n"
        "for b in range(256):\n"
        "    try: c = ord(bytes([b]).decode('cp1252'))\n"
        "    except UnicodeDecodeError: c = b\n"
        "    sys.stdout.write('%d ' % c)\"");
    ASSERT_EQ(result.status, 0);
    std::istringstream in(result.out);
    for (int b = 0; b < 256; ++b) {
        uint32_t expected = 0;
        ASSERT_TRUE(in >> expected);
        EXPECT_EQ(uint32_t(win_ansi_char(uint8_t(b))), expected) << b;
    }
    // Every defined character goes back to its byte.
    for (int b = 0x20; b < 256; ++b) {
        // Skips DEL and the five undefined bytes, which encode to '?' instead of themselves; the
        // loop starts at 0x20 to leave out the controls for the same reason.
        if (b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;
        std::string utf8;
        // The character is turned back into UTF-8 because encode_win_ansi decodes UTF-8 text.
        append_utf8(utf8, win_ansi_char(uint8_t(b)));
        EXPECT_EQ(encode_win_ansi(utf8), std::string(1, char(b))) << b;
    }
}

}  // namespace
}  // namespace ostrivel
