/*
 * Checks the exact content-stream text that the page operators append and the resource names they
 * register. Each case draws on a fresh 100 by 100 BuilderPage and compares the whole content, so a
 * stray space or a missing newline fails. Number formatting is tested through the operators: four
 * decimals for colours and widths, two for coordinates, ties to even, and non-finite values
 * written as zeros. The name tests cover how standard fonts, TrueType fonts and images share names
 * or avoid each other's names, and check that content names are escaped as the serializer escapes
 * them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

// Page content is raw bytes; this turns it into a string so it can be compared.
std::string content(const BuilderPage& page) { return testing::to_string(page.content); }

// A minimal font for op_draw_glyphs: 'A' and 'B' map to glyphs 36 and 37 (0x24 and 0x25) and one
// more code point maps to 0x1234. Widths cover every glyph below 0x1300, which includes all three
// ids.
TrueTypeFont glyph_font() {
    TrueTypeFont font;
    font.cmap = {{'A', 36}, {'B', 37}, {0x4E2D, 0x1234}};
    font.advance_widths.assign(0x1300, 1000);
    return font;
}

// At four decimals, 0.03125 is an exact tie and goes to the even 0.0312, while 0.09375 goes to
// 0.0938. -0.00001 rounds to zero but keeps its sign as -0.0000. In the glyph case, '?' is absent
// from cmap and comes out as glyph 0000.
TEST(PageContent, OperatorTemplatesAndFixedDecimals) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const TrueTypeFont font = glyph_font();
    struct Case {
        std::function<void(BuilderPage&)> draw;
        const char* expected;
    };
    const Case cases[] = {
        {[](BuilderPage& p) { op_fill_color(p, 0.5, 1, 0); }, "0.5000 1.0000 0.0000 rg\n"},
        {[](BuilderPage& p) { op_stroke_color(p, 0.03125, 0.09375, -0.00001); }, "0.0312 0.0938 -0.0000 RG\n"},
        {[](BuilderPage& p) { op_line_width(p, 0.1); }, "0.1000 w\n"},
        {[](BuilderPage& p) { op_line(p, 2.125, 2.375, -1.5, 1); }, "2.12 2.38 m -1.50 1.00 l S\n"},
        {[](BuilderPage& p) { op_fill_rect(p, 10, 20.005, 595.28, 841.89); }, "10.00 20.00 595.28 841.89 re f\n"},
        {[](BuilderPage& p) { op_draw_image(p, "Im1", {9, 0}, 1, 2, 30, 40); }, "q 30.00 0 0 40.00 1.00 2.00 cm /Im1 Do Q\n"},
        {[&](BuilderPage& p) { op_draw_glyphs(p, "FT1", {7, 0}, font, 12, 10, 20, "AB?\xE4\xB8\xAD"); },
         "BT /FT1 12.00 Tf 1 0 0 1 10.00 20.00 Tm <0024002500001234> Tj ET\n"},
        {[&](BuilderPage& p) { op_draw_glyphs(p, "FT1", {7, 0}, font, 12, 10, 20, ""); },
         "BT /FT1 12.00 Tf 1 0 0 1 10.00 20.00 Tm <> Tj ET\n"},
        // A caller's non-finite numbers have no PDF form; they are written as zero.
        {[&](BuilderPage& p) { op_fill_color(p, nan, inf, -inf); }, "0.0000 0.0000 0.0000 rg\n"},
        {[&](BuilderPage& p) { op_line(p, nan, inf, -inf, 1); }, "0.00 0.00 m 0.00 1.00 l S\n"},
        {[&](BuilderPage& p) { op_draw_text(p, StandardFont::Helvetica, "x", nan, inf, 1); },
         "BT /F1 0.00 Tf 1 0 0 1 0.00 1.00 Tm (x) Tj ET\n"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh page, so the first standard font is always F1 and no earlier
        // content comes before the expected text.
        BuilderPage page{.width = 100, .height = 100};
        c.draw(page);
        EXPECT_EQ(content(page), c.expected);
    }
}

// Standard-font text goes through encode_win_ansi into a literal string. Parentheses and
// backslashes are escaped, bytes above 127 become octal escapes, and characters outside the
// encoding, the newline included, each become '?'. The expected text writes ?\? so that the C++
// source holds no trigraph.
TEST(PageContent, StandardTextIsWinAnsiInALiteralString) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"a(b)\\c", "BT /F1 12.00 Tf 1 0 0 1 10.00 20.00 Tm (a\\(b\\)\\\\c) Tj ET\n"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "BT /F1 12.00 Tf 1 0 0 1 10.00 20.00 Tm (caf\\351 \\200) Tj ET\n"},
        {"\xCE\xB1\n\xF0\x9F\x98\x80", "BT /F1 12.00 Tf 1 0 0 1 10.00 20.00 Tm (?\?\?) Tj ET\n"},
        {"", "BT /F1 12.00 Tf 1 0 0 1 10.00 20.00 Tm () Tj ET\n"},
    };
    for (const auto& c : cases) {
        BuilderPage page{.width = 100, .height = 100};
        op_draw_text(page, StandardFont::Helvetica, c.text, 12, 10, 20);
        EXPECT_EQ(content(page), c.expected);
    }
}

// font_resource_name numbers a new font from the combined size of both font maps plus one.
TEST(PageContent, ResourceNamesCountBothFontMaps) {
    BuilderPage page{.width = 100, .height = 100};
    op_draw_text(page, StandardFont::Helvetica, "a", 12, 0, 0);
    // Drawing the same font again finds it by value and reuses F1, so no second entry appears.
    op_draw_text(page, StandardFont::Helvetica, "b", 12, 0, 0);
    EXPECT_EQ(page.standard_fonts, (std::map<std::string, StandardFont>{{"F1", StandardFont::Helvetica}}));
    EXPECT_EQ(content(page),
              "BT /F1 12.00 Tf 1 0 0 1 0.00 0.00 Tm (a) Tj ET\nBT /F1 12.00 Tf 1 0 0 1 0.00 0.00 Tm (b) Tj ET\n");

    BuilderPage with_type0{.width = 100, .height = 100};
    op_draw_glyphs(with_type0, "FT1", {5, 0}, glyph_font(), 10, 0, 0, "A");
    // One type0 font already registered makes the count start at 2, so the first standard font is
    // F2, not F1.
    EXPECT_EQ(font_resource_name(with_type0, StandardFont::Courier), "F2");

    op_draw_glyphs(page, "FT1", {5, 0}, glyph_font(), 10, 0, 0, "A");
    op_draw_glyphs(page, "FT2", {6, 0}, glyph_font(), 10, 0, 0, "A");
    // The page now holds F1 plus FT1 and FT2, so the next number is 3 + 1 = 4.
    EXPECT_EQ(font_resource_name(page, StandardFont::TimesRoman), "F4");
    EXPECT_EQ(font_resource_name(page, StandardFont::Helvetica), "F1");
    EXPECT_EQ(page.type0_fonts, (std::map<std::string, ObjectId>{{"FT1", {5, 0}}, {"FT2", {6, 0}}}));

    // Names sort as text: F10 lies between F1 and F2.
    BuilderPage many{.width = 100, .height = 100};
    // Ten fonts get F1 to F10, and the map's keys then come back in string order.
    for (int i = 0; i < 10; ++i) font_resource_name(many, StandardFont(i));
    std::vector<std::string> names;
    for (const auto& entry : many.standard_fonts) names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"F1", "F10", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9"}));
}

// One resource name stands for one resource: a name already taken by another resource gets a
// number, while drawing the same resource again reuses its name.
TEST(PageContent, EveryResourceNameNamesOneResource) {
    BuilderPage images{.width = 100, .height = 100};
    op_draw_image(images, "Im1", {8, 0}, 0, 0, 10, 10);
    // The same image under the same name is reused, and nothing new is registered.
    op_draw_image(images, "Im1", {8, 0}, 1, 1, 10, 10);
    // A different image that wants Im1 gets numbered from registered + 1 = 2, since one xobject
    // exists, giving Im1_2.
    op_draw_image(images, "Im1", {9, 0}, 5, 5, 10, 10);
    EXPECT_EQ(images.xobjects, (std::map<std::string, ObjectId>{{"Im1", {8, 0}}, {"Im1_2", {9, 0}}}));
    EXPECT_EQ(content(images), "q 10.00 0 0 10.00 0.00 0.00 cm /Im1 Do Q\nq 10.00 0 0 10.00 1.00 1.00 cm /Im1 Do Q\n"
                               "q 10.00 0 0 10.00 5.00 5.00 cm /Im1_2 Do Q\n");

    // A TrueType font drawn under "F2" before the first standard font: the standard font skips F2.
    BuilderPage glyphs_first{.width = 100, .height = 100};
    // Nothing holds F2 yet, so the TrueType font gets the name it asked for.
    op_draw_glyphs(glyphs_first, "F2", {5, 0}, glyph_font(), 10, 0, 0, "A");
    // The count starts at 0 + 1 + 1 = 2; the type0 map holds F2, so the standard font moves on to
    // F3.
    op_draw_text(glyphs_first, StandardFont::Helvetica, "b", 10, 0, 0);
    EXPECT_EQ(glyphs_first.standard_fonts, (std::map<std::string, StandardFont>{{"F3", StandardFont::Helvetica}}));
    EXPECT_EQ(glyphs_first.type0_fonts, (std::map<std::string, ObjectId>{{"F2", {5, 0}}}));

    // The other order: the standard fonts keep F1 and F2; the TrueType font, and a second
    // TrueType font wanting the same name, are drawn under new names.
    BuilderPage text_first{.width = 100, .height = 100};
    op_draw_text(text_first, StandardFont::Helvetica, "a", 10, 0, 0);
    op_draw_text(text_first, StandardFont::TimesRoman, "b", 10, 0, 0);
    // Times now holds F2, and registered counts both maps as 2 + 0 = 2, so the candidates start at
    // F2_3.
    op_draw_glyphs(text_first, "F2", {5, 0}, glyph_font(), 10, 0, 0, "A");
    // The same font object under the same wanted name: the scan over names starting with "F2_"
    // finds F2_3 holding {5, 0} and reuses it.
    op_draw_glyphs(text_first, "F2", {5, 0}, glyph_font(), 10, 0, 0, "B");
    // A different font that wants F2: registered is now 3, so the numbering starts at F2_4.
    op_draw_glyphs(text_first, "F2", {6, 0}, glyph_font(), 10, 0, 0, "A");
    EXPECT_EQ(text_first.type0_fonts, (std::map<std::string, ObjectId>{{"F2_3", {5, 0}}, {"F2_4", {6, 0}}}));
    EXPECT_EQ(content(text_first).substr(content(text_first).find("BT /F2_3")),
              "BT /F2_3 10.00 Tf 1 0 0 1 0.00 0.00 Tm <0024> Tj ET\n"
              "BT /F2_3 10.00 Tf 1 0 0 1 0.00 0.00 Tm <0025> Tj ET\n"
              "BT /F2_4 10.00 Tf 1 0 0 1 0.00 0.00 Tm <0024> Tj ET\n");
}

// Names in content are escaped as the serializer escapes them in the resource dictionary.
TEST(PageContent, NamesAreEscapedLikeTheSerializer) {
    // Holds a space, delimiters, '#' and bytes above 127, each of which write_name writes as '#'
    // and two hex digits.
    const std::string name = "Im 1/(x)#\xC3\xA9";
    Bytes expected_name;
    write_name(name, expected_name);
    EXPECT_EQ(testing::to_string(expected_name), "/Im#201#2F#28x#29#23#C3#A9");

    BuilderPage page{.width = 100, .height = 100};
    op_draw_image(page, name, {9, 0}, 1, 2, 30, 40);
    // The image and the font register in separate maps, and font names are checked only against
    // the font maps, so both keep the same name unchanged.
    op_draw_glyphs(page, name, {7, 0}, glyph_font(), 12, 10, 20, "A");
    EXPECT_EQ(content(page), "q 30.00 0 0 40.00 1.00 2.00 cm /Im#201#2F#28x#29#23#C3#A9 Do Q\n"
                             "BT /Im#201#2F#28x#29#23#C3#A9 12.00 Tf 1 0 0 1 10.00 20.00 Tm <0024> Tj ET\n");
}

TEST(PageContent, OperatorsChainInCallOrder) {
    BuilderPage page{.width = 100, .height = 100};
    // Each operator returns the page it was given, so calls nest; the innermost runs first and its
    // line comes first.
    op_line(op_line_width(op_stroke_color(page, 1, 0, 0), 2), 0, 0, 10, 10);
    EXPECT_EQ(content(page), "1.0000 0.0000 0.0000 RG\n2.0000 w\n0.00 0.00 m 10.00 10.00 l S\n");
}

}  // namespace
}  // namespace ostrivel
