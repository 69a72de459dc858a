/*
 * Tests glyph-name conversion in two ways. The first is a table of names with their expected UTF-8
 * text or nullopt, covering suffixes, both hex forms, ligatures, single bytes and table lookups.
 * The second checks every built-in table entry against the fontTools glyph list by running
 * python3. It also pins the table at 80 entries and checks that it stays sorted, which the
 * lookup's binary search depends on.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "extract/cmap/glyph_list.hpp"
#include "ostrivel/extract.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

TEST(GlyphNames, Rules) {
    struct Case {
        const char* name;
        std::optional<std::string> text;
    } cases[] = {
        // Suffixes
        {".notdef", std::nullopt}, {"", std::nullopt}, {".", std::nullopt},
        {"a.sc", "a"}, {"uni0041.alt", "A"}, {"space.001.x", " "},
        // uni form
        {"uni0041", "A"}, {"uni00410042", "AB"}, {"uni00e9", "\xC3\xA9"},
        {"uniD83DDE00", "\xF0\x9F\x98\x80"}, {"uniD800", "\xEF\xBF\xBD"},
        {"uniDE00D83D", "\xEF\xBF\xBD\xEF\xBF\xBD"}, {"uniD83D0041", "\xEF\xBF\xBD" "A"},
        {"uni004", std::nullopt}, {"uni00411", std::nullopt}, {"uni", std::nullopt},
        {"uni004G", std::nullopt}, {"uni+041", std::nullopt}, {"UNI0041", std::nullopt},
        // u form
        {"u0041", "A"}, {"u1F600", "\xF0\x9F\x98\x80"}, {"u10FFFF", "\xF4\x8F\xBF\xBF"},
        {"uD800", std::nullopt}, {"u110000", std::nullopt}, {"U0041", std::nullopt},
        {"u041", std::nullopt}, {"u0000041", std::nullopt}, {"u00e9", "\xC3\xA9"},
        // Ligatures
        {"f_i", "fi"}, {"f_f_i", "ffi"}, {"uni0066_uni0069", "fi"}, {"f_i.liga", "fi"},
        {"T_h_uni00E9", "Th\xC3\xA9"}, {"f__i", std::nullopt}, {"a_", std::nullopt},
        {"_", std::nullopt}, {"f_g123", std::nullopt},
        // One byte
        {"A", "A"}, {"z", "z"}, {"7", "7"}, {"-", "-"}, {"\xC3\xA9", std::nullopt},
        {"\xE9", std::nullopt},
        // Known names and their exceptions
        {"space", " "}, {"nbspace", " "}, {"minus", "-"}, {"hyphen", "-"},
        {"Euro", "\xE2\x82\xAC"}, {"euro", std::nullopt}, {"fi", "fi"}, {"ffl", "ffl"},
        {"quotesinglbase", "\xE2\x80\x9A"}, {"germandbls", "\xC3\x9F"},
        {"Aacute", std::nullopt}, {"alpha", std::nullopt}, {"g123", std::nullopt},
        {"cid12", std::nullopt}, {"Space", std::nullopt},
    };
    // Streaming the name makes a failing case show which input it was.
    for (const auto& c : cases) EXPECT_EQ(glyph_name_to_unicode(c.name), c.text) << c.name;
}

// The built-in names give what fontTools' copy of the Adobe Glyph List gives, except for the
// ligatures, minus and nbspace, which give searchable text instead.
TEST(GlyphNames, KnownNamesAgreeWithTheGlyphList) {
    const auto& entries = glyph_list::kEntries;
    // Adding or removing a table entry means updating this count and the one checked after the
    // loop.
    ASSERT_EQ(std::size(entries), 80u);
    std::string names;
    // The names reach the script as space-separated command-line arguments.
    for (const auto& e : entries) names += std::string(e.name) + " ";
    // Returns without failing when fontTools.agl cannot be imported.
    if (!testing::have_python_modules_or_skip("fontTools.agl")) return;
    auto result = testing::run_command(
        "/usr/bin/python3 -c \"import sys\nfrom fontTools import agl\n"
        "for n in sys.argv[1:]: print(n, ' '.join('%X' % u for u in agl.LEGACY_AGL2UV[n]))\" " + names);
    ASSERT_EQ(result.status, 0);

    const std::map<std::string, std::string> exceptions = {
        {"fi", "fi"}, {"fl", "fl"}, {"ff", "ff"}, {"ffi", "ffi"}, {"ffl", "ffl"},
        {"minus", "-"}, {"nbspace", " "},
    };
    std::istringstream in(result.out);
    std::string name, code;
    size_t count = 0;
    // Reads whitespace-separated pairs of a name and one hex code point from the script's output.
    while (in >> name >> code) {
        ++count;
        std::string expected;
        // Ligature names, minus and nbspace expect the text in this map instead of the list's code
        // point.
        if (auto it = exceptions.find(name); it != exceptions.end()) {
            expected = it->second;
        } else {
            // Encodes the code point as UTF-8 by hand. For example, Euro's 20AC gives 0xE0|0x2,
            // 0x80|0x02 and 0x80|0x2C, which is E2 82 AC.
            char32_t c = char32_t(std::stoul(code, nullptr, 16));
            // Every listed name is a single character of the Basic Multilingual Plane.
            if (c < 0x80) expected = char(c);
            else if (c < 0x800) expected = {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
            else expected = {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        }
        EXPECT_EQ(glyph_name_to_unicode(name), expected) << name;
    }
    // Confirms the script printed a line for every entry, so a dropped name cannot pass unnoticed.
    EXPECT_EQ(count, 80u);
    // Sorted for binary search.
    for (size_t i = 1; i < std::size(entries); ++i) EXPECT_LT(entries[i - 1].name, entries[i].name);
}

}  // namespace
}  // namespace ostrivel
