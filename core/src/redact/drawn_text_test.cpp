// Glyphs read in the order they are drawn, and what the audit makes of them and of what the page
// text leaves out; forms whose resources lack what they use, and text at an angle, marked and cut.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "ostrivel/filters.hpp"
#include "ostrivel/fonts.hpp"
#include "ostrivel/redact.hpp"
#include "ostrivel/writer.hpp"
#include "redact/internal.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using redact_detail::DrawnText;
using redact_detail::SpacelessTerm;

const auto& stream = testing::stream_object;
const auto& coded = testing::coded_hex;

// The strings that draw the glyphs below, counted as the interpreter counts them.
uint8_t strings_shown = 0;

// A glyph of size 10 at origin (x, y) on a baseline in direction (dx, dy), `width` long, drawn by a
// string of its own.
TextGlyph glyph(const std::string& text, double x, double y, double width, double dx = 1, double dy = 0) {
    TextGlyph g;
    g.shown_by = ++strings_shown;
    g.text = text;
    g.size = 10;
    g.origin_x = x;
    g.origin_y = y;
    g.baseline_dx = dx;
    g.baseline_dy = dy;
    g.width = width;
    g.x0 = std::fmin(x, x + width * dx);
    g.x1 = std::fmax(x, x + width * dx);
    g.y0 = y - 2;
    g.y1 = y + 9;
    return g;
}

// Glyphs 5 wide of the letters of `text` (a space's 0.5 wide), each `pitch` after the last along
// the baseline, drawn by one string.
std::vector<TextGlyph> line(const std::string& text, double x, double y, double pitch = 5.5) {
    std::vector<TextGlyph> glyphs;
    const uint8_t string = ++strings_shown;
    for (char c : text) {
        glyphs.push_back(glyph(std::string(1, c), x, y, c == ' ' ? 0.5 : 5));
        glyphs.back().shown_by = string;
        x += pitch;
    }
    return glyphs;
}

// Glyphs an em wide of the characters of `text` (each three bytes of UTF-8, as Han is), drawn by
// one string.
std::vector<TextGlyph> wide_line(const std::string& text, double x, double y) {
    std::vector<TextGlyph> glyphs;
    const uint8_t string = ++strings_shown;
    for (size_t i = 0; i + 3 <= text.size(); i += 3, x += 10) {
        glyphs.push_back(glyph(text.substr(i, 3), x, y, 10));
        glyphs.back().shown_by = string;
    }
    return glyphs;
}

// Glyphs an em tall of the characters of `text` (three bytes each) written vertically, from (x, y)
// down a column, drawn by one string.
std::vector<TextGlyph> column(const std::string& text, double x, double y) {
    std::vector<TextGlyph> glyphs;
    const uint8_t string = ++strings_shown;
    for (size_t i = 0; i + 3 <= text.size(); i += 3, y -= 10) {
        glyphs.push_back(glyph(text.substr(i, 3), x, y, 10, 0, -1));
        glyphs.back().shown_by = string;
    }
    return glyphs;
}

std::vector<TextGlyph> operator+(std::vector<TextGlyph> a, const std::vector<TextGlyph>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

DrawnText read(const std::vector<TextGlyph>& glyphs) {
    DrawnText text;
    redact_detail::read_in_drawing_order(glyphs, text);
    return text;
}

// Glyphs join where one follows the last within 0.15 em of its end (here 1.5), no further back
// than 0.3 em from its origin and within 0.8 em across, along about the same direction; white
// space and format characters show nothing, and letters are folded.
TEST(DrawnText, GlyphsJoinWhereAReaderMayReadThemAsOneWord) {
    std::vector<TextGlyph> raised = line("Te", 0, 100);
    raised.push_back(glyph("r", 11, 107, 5));
    raised.push_back(glyph("m", 16.5, 100, 5));
    std::vector<TextGlyph> blank = line("Te", 0, 100);
    blank.push_back(glyph(" ", 11, 100, 0.5));
    blank.push_back(glyph("\xE2\x80\x8B", 11.5, 100, 0));
    blank = blank + line("rm", 11.6, 100);
    const double c = std::cos(0.5), s = std::sin(0.5);
    std::vector<TextGlyph> angled;
    for (int k = 0; k < 4; ++k)
        angled.push_back(glyph(std::string(1, "Term"[k]), 100 + 5.5 * k * c, 100 + 5.5 * k * s, 5, c, s));
    struct Case {
        const char* name;
        std::vector<TextGlyph> glyphs;
        std::string text;
        std::vector<size_t> breaks;
    } cases[] = {
        {"one word", line("Term", 0, 100), "term", {}},
        {"a gap of 0.15 em", line("Te", 0, 100) + line("rm", 12, 100), "term", {}},
        {"a gap past 0.15 em", line("Te", 0, 100) + line("rm", 12.1, 100), "term", {2}},
        {"a space", line("Secret Term", 0, 100), "secretterm", {6}},
        {"raised by 0.7 em", raised, "term", {}},
        {"lowered by 0.9 em", line("Te", 0, 100) + line("rm", 11, 91), "term", {2}},
        {"a narrow space and a zero-width space", blank, "term", {}},
        {"back over the last glyph", line("Te", 0, 100) + line("rm", 3, 100), "term", {}},
        {"back to the start of a line", line("Te", 0, 100) + line("rm", 0, 88), "term", {2}},
        {"at an angle", angled, "term", {}},
        {"a quarter turned", line("Te", 0, 100) + std::vector<TextGlyph>{glyph("r", 11, 100, 5, 0, 1)}, "ter", {2}},
        {"compatibility forms", {glyph("\xEF\xAC\x83", 0, 100, 5), glyph("CE", 5, 100, 5)}, "ffice", {}},
        // A word broken at a hyphen at the end of its line goes on in the next line, or at the top
        // of the next column, as readers join it; not where the next glyph drawn goes on along
        // the same line.
        {"a hyphen at the end of a line", line("sum-", 0, 100) + line("mer", 0, 88), "summer", {}},
        {"a hyphen at the end of a column", line("sum-", 0, 100) + line("mer", 300, 700), "summer", {}},
        {"a hyphen, a space", line("sum-", 0, 100) + std::vector<TextGlyph>{glyph(" ", 22, 100, 2.5)} + line("mer", 0, 88),
         "summer", {}},
        {"a soft hyphen", line("sum", 0, 100) + std::vector<TextGlyph>{glyph("\xC2\xAD", 16.5, 100, 5)} +
                              line("mer", 0, 88), "summer", {}},
        {"a dash within a line", line("sum -", 0, 100) + line("mer", 40, 100), "sum-mer", {3, 4}},
        // A line broken inside a word of a script written without spaces, or inside an address,
        // goes on where the next line below starts (within 4 em); a word broken so in a script
        // written with spaces stays two ("back to the start of a line").
        {"Han at the end of a line", wide_line("东北", 100, 100) + wide_line("电气", 0, 85), "东北电气", {}},
        {"Han, the next line far below", wide_line("东北", 100, 100) + wide_line("电气", 0, 50), "东北电气", {6}},
        {"Han, the next line beside", wide_line("东北", 100, 100) + wide_line("电气", 200, 85), "东北电气", {6}},
        // Written vertically, the next line is the column to the left, read from its head.
        {"Han at the foot of a column", column("东北", 100, 120) + column("电气", 84, 120), "东北电气", {}},
        {"Han, the next column far to the left", column("东北", 100, 120) + column("电气", 50, 120), "东北电气", {6}},
        {"Han, the next column to the right", column("东北", 100, 120) + column("电气", 116, 120), "东北电气", {6}},
        {"an address at a dot", line("www.mozilla", 0, 100) + line(".org", 0, 88), "www.mozilla.org", {}},
        {"an address at an at sign", line("jane@", 0, 100) + line("example", 0, 88), "jane@example", {}},
    };
    for (const Case& c : cases) {
        const DrawnText text = read(c.glyphs);
        EXPECT_EQ(text.text, c.text) << c.name;
        EXPECT_EQ(text.breaks, c.breaks) << c.name;
    }
}

// Glyphs 5 wide of the letters of `text`, drawn by one text-showing operator, each `gaps[k]`
// past the end of the one before (the last gap given standing for the rest): letters tracked
// by character spacing or by the numbers of a TJ array.
std::vector<TextGlyph> shown(const std::string& text, double x, double y, std::vector<double> gaps) {
    std::vector<TextGlyph> glyphs;
    const uint8_t operation = ++strings_shown;
    for (size_t k = 0; k < text.size(); ++k) {
        if (k > 0) x += 5 + gaps[std::min(k - 1, gaps.size() - 1)];
        glyphs.push_back(glyph(std::string(1, text[k]), x, y, text[k] == ' ' ? 0.5 : 5));
        glyphs.back().shown_by = operation;
    }
    return glyphs;
}

// The letters of one text-showing operator set apart evenly read as one word however far apart
// (up to 3 em), kerned a little or not; where most of its letters stand close, a wider gap (a
// word space set by a TJ number, a table's column gap) parts words, as does a gap a word space
// wider than the letters' tracking. Glyphs of two operators so far apart stand apart.
TEST(DrawnText, LettersOfOneOperatorSetApartEvenlyReadAsOneWord) {
    struct Case {
        const char* name;
        std::vector<TextGlyph> glyphs;
        std::string text;
        std::vector<size_t> breaks;
    } cases[] = {
        {"tracked by 0.4 em", shown("Brackenfold", 0, 100, {4}), "brackenfold", {}},
        {"tracked by 2.5 em", shown("Brackenfold", 0, 100, {25}), "brackenfold", {}},
        {"tracked past 3 em", shown("Brackenfold", 0, 100, {31}), "brackenfold", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"tracked and kerned", shown("Brackenfold", 0, 100, {4, 3, 4, 4.5, 4, 2.8, 4}), "brackenfold", {}},
        {"two letters", shown("AB", 0, 100, {12}), "ab", {}},
        {"words set apart by a number", shown("Justifiedtext", 0, 100, {0, 0, 0, 0, 0, 0, 0, 0, 3.3, 0}),
         "justifiedtext", {9}},
        {"a column gap", shown("NameValue", 0, 100, {0, 0, 0, 20, 0}), "namevalue", {4}},
        {"tracked words set apart by a wider number", shown("Thequick", 0, 100, {4, 4, 7, 4}), "thequick", {3}},
        {"tracked, a space glyph between words", shown("The quick", 0, 100, {4}), "thequick", {3}},
        {"two operators", shown("Brack", 0, 100, {4}) + shown("enfold", 49, 100, {4}), "brackenfold", {5}},
    };
    for (const Case& c : cases) {
        const DrawnText text = read(c.glyphs);
        EXPECT_EQ(text.text, c.text) << c.name;
        EXPECT_EQ(text.breaks, c.breaks) << c.name;
    }
}

// A term's letters must run on unbroken; where its words meet, glyphs may stand apart or not.
TEST(DrawnText, TermsMatchAcrossBreaksOnlyWhereTheirWordsMeet) {
    const DrawnText text = read(line("John Doe, Johnny", 0, 100) + line("Do", 200, 100) + line("e", 300, 100));
    ASSERT_EQ(text.text, "johndoe,johnnydoe");
    struct Case {
        std::string term;
        bool held;
    } cases[] = {
        {"John Doe", true},
        {"JohnDoe", false},
        {"john  DOE,", true},
        {"Doe, Johnny", true},
        {"doe,johnny", false},
        {"Do e", true},
        {"Johnny Doe", false},
        {"Johnny Do e", true},
        {"John\xC2\xA0"
         "Doe",
         true},
        {"Jo\xE2\x80\x8Bhn", true},
        {"", false},
        {" ", false},
    };
    for (const Case& c : cases) EXPECT_EQ(redact_detail::holds_term(text, SpacelessTerm(c.term)), c.held) << c.term;
    EXPECT_EQ(SpacelessTerm("  John  Doe ").joins, (std::vector<size_t>{4}));
    EXPECT_EQ(SpacelessTerm("ＪＯＨＮ").text, "john");
}

// Letters struck over one another at one place read one at a time, the first struck there or the
// last, however many are struck there: "z" follows the one read.
TEST(DrawnText, LettersStruckAtOnePlaceReadOneAtATime) {
    const std::string letters = "abcdefghijklmnopqrst";
    for (const size_t struck : {size_t(2), size_t(8), size_t(9), size_t(20)}) {
        std::vector<TextGlyph> glyphs;
        for (size_t i = 0; i < struck; ++i) glyphs.push_back(glyph(letters.substr(i, 1), 100, 100, 5));
        glyphs.push_back(glyph("z", 105.5, 100, 5));
        std::array<DrawnText, 2> readings;
        redact_detail::struck_letter_readings(glyphs, readings);
        EXPECT_EQ(readings[0].text, "az") << struck;
        EXPECT_EQ(readings[1].text, letters.substr(struck - 1, 1) + "z") << struck;
    }
}

// Right-to-left script is read in logical order: a word's runs of right-to-left letters (with the
// neutral characters between them) reversed, each letter with its marks; letters of other
// scripts and digits keep their order; in a text, the right-to-left words that follow one another
// change places.
TEST(DrawnText, RightToLeftWordsReadInLogicalOrder) {
    struct Case {
        std::string visual, logical;
    } words[] = {
        {"\xD7\x91\xD7\x9C\xD7\x9B", "\xD7\x9B\xD7\x9C\xD7\x91"},  // בלכ: כלב
        // A letter with its point (qamats) stays before it: ָש ל becomes ל שָ.
        {"\xD7\x9C\xD7\xA9\xD6\xB8", "\xD7\xA9\xD6\xB8\xD7\x9C"},
        // Presentation forms, the lam-alef ligature one character: ﻢﻼﺳ becomes ﺳﻼﻢ.
        {"\xEF\xBB\xA2\xEF\xBB\xBC\xEF\xBA\xB3", "\xEF\xBA\xB3\xEF\xBB\xBC\xEF\xBB\xA2"},
        // Neutral characters between letters go with them; at the run's ends, digits and Latin
        // letters stay.
        {"(\xD7\x91-\xD7\x90)", "(\xD7\x90-\xD7\x91)"},
        {"12\xD7\x91\xD7\x90x", "12\xD7\x90\xD7\x91x"},
        {"abc", "abc"},
    };
    for (const Case& c : words) EXPECT_EQ(redact_detail::logical_order(c.visual), c.logical) << c.visual;
    // As pdftotext reverses: every character alone, a mark going with the letter it followed.
    EXPECT_EQ(redact_detail::logical_order("\xD7\x9C\xD7\xA9\xD6\xB8", true), "\xD6\xB8\xD7\xA9\xD7\x9C");
    EXPECT_TRUE(redact_detail::has_combining_mark("\xD7\xA9\xD6\xB8"));
    EXPECT_FALSE(redact_detail::has_combining_mark("\xD7\xA9 \xC3\xA9"));
    EXPECT_EQ(redact_detail::reorder_right_to_left_words("\xD7\x90 \xD7\x91  \xD7\x92 abc \xD7\x93"),
              "\xD7\x92 \xD7\x91  \xD7\x90 abc \xD7\x93");
    EXPECT_TRUE(redact_detail::has_right_to_left("abc \xEF\xBB\xBC"));
    EXPECT_FALSE(redact_detail::has_right_to_left("caf\xC3\xA9 \xE4\xB8\xAD"));

    // Glyphs drawn as seen: "םולש" then, apart, "ab"; a point drawn after its letter.
    std::vector<TextGlyph> glyphs = {glyph("\xD7\x9D", 0, 100, 5), glyph("\xD7\x95", 5.5, 100, 5),
                                     glyph("\xD7\x9C", 11, 100, 5), glyph("\xD7\xA9", 16.5, 100, 5),
                                     glyph("\xD6\xB8", 16.5, 100, 0)};
    glyphs = glyphs + line("ab", 40, 100);
    DrawnText drawn;
    redact_detail::read_in_drawing_order(glyphs, drawn, redact_detail::DrawnReading{.logical = true, .glyph_places = true});
    EXPECT_TRUE(drawn.right_to_left);
    EXPECT_EQ(drawn.text, "\xD7\xA9\xD6\xB8\xD7\x9C\xD7\x95\xD7\x9D" "ab");
    EXPECT_EQ(drawn.breaks, (std::vector<size_t>{10}));
    std::vector<uint32_t> order;
    for (const auto& place : drawn.glyphs) order.push_back(place.glyph);
    EXPECT_EQ(order, (std::vector<uint32_t>{3, 4, 2, 1, 0, 5, 6}));
    EXPECT_TRUE(redact_detail::holds_term(drawn, SpacelessTerm("\xD7\xA9\xD6\xB8\xD7\x9C\xD7\x95\xD7\x9D")));
    // Letter case as drawn, when it counts.
    redact_detail::read_in_drawing_order(line("Ab", 0, 100), drawn, redact_detail::DrawnReading{.lower = false});
    EXPECT_EQ(drawn.text, "Ab");
    EXPECT_EQ(SpacelessTerm("A b", false).text, "Ab");
}

// A page drawing `content` in font F1 (objects 5 to 7, testing::coded_type0_font with its space
// `space_width` wide), with `resources` besides, `page_extra` in its dictionary and `extra`
// objects from 8 on.
std::string coded_page(const std::string& content, const std::string& resources = "",
                       const std::vector<std::string>& extra = {}, const std::string& page_extra = "",
                       double space_width = 278) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> " + resources +
            " >> /Contents 4 0 R " + page_extra + " >>",
        stream("", content),
    };
    for (const std::string& font : testing::coded_type0_font(5, space_width)) objects.push_back(font);
    objects.insert(objects.end(), extra.begin(), extra.end());
    return testing::make_pdf(objects);
}

std::string form(const std::string& content, const std::string& entries = "/Resources << /Font << /F1 5 0 R >> >>") {
    return stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + entries, content);
}

std::string shown(const std::string& strings) { return "BT /F1 12 Tf 72 700 Td " + strings + " ET"; }

std::string audit(const std::string& bytes, std::vector<std::string> secrets) {
    Status status = audit_redaction(testing::to_bytes(bytes), secrets);
    return status.ok() ? "ok" : format_error(status.error());
}

const std::string kLeaked = "Forensic redaction audit failed: Secret token 'Term' leaked in ";
const std::string kInDrawingOrder = "glyphs of page 0, read in the order they are drawn";

// However a reader groups glyphs that our lines split, the audit reads the term; glyphs that
// stand apart for every reader do not make one.
TEST(AuditDrawnOrder, GroupingsHideNoTerm) {
    const double c = std::cos(0.5), s = std::sin(0.5);
    std::ostringstream angled;
    angled << "BT /F1 12 Tf " << c << " " << s << " " << -s << " " << c << " 300 300 Tm " << coded("Secret Term here")
           << " Tj ET";
    const std::string annotation = "<< /Type /Annot /Subtype /FreeText /Rect [300 100 500 130] /AP << /N 9 0 R >> >>";
    struct Case {
        const char* name;
        std::string file, secret, expected;
    } cases[] = {
        // The space of this font is 0.1 em: a gap of 0.08 em splits the word for our lines.
        {"narrow gap", coded_page(shown("[" + coded("A Te") + " -80 " + coded("rm") + "] TJ"), "", {}, "", 100), "Term",
         kLeaked + kInDrawingOrder},
        {"narrow space", coded_page(shown(coded("A Te rm") + " Tj"), "", {}, "", 100), "Term",
         kLeaked + kInDrawingOrder},
        // Letters raised and lowered on their baseline stay on their line: the page's text reads
        // the term whole.
        {"raised and lowered",
         coded_page(shown(coded("A Te") + " Tj 4 Ts " + coded("r") + " Tj -4 Ts " + coded("m") + " Tj")), "Term",
         kLeaked + "extracted text of page 0!"},
        // Format characters show nothing: the page's text reads the term without them.
        {"zero-width space", coded_page(shown(coded("A Te\xE2\x80\x8Brm") + " Tj")), "Term",
         kLeaked + "extracted text of page 0!"},
        {"soft hyphen", coded_page(shown(coded("A Te\xC2\xADrm") + " Tj")), "Term", kLeaked + "extracted text of page 0!"},
        {"in the term", coded_page(shown(coded("A Term") + " Tj")), "Te\xE2\x80\x8Brm",
         "Forensic redaction audit failed: Secret token 'Te\xE2\x80\x8Brm' leaked in extracted text of page 0!"},

        {"at an angle", coded_page(angled.str()), "Term", kLeaked + "extracted text of page 0!"},
        {"two text objects",
         coded_page(shown(coded("A Te") + " Tj") + " BT /F1 12 Tf 97.344 700 Td " + coded("rm") + " Tj ET"), "Term",
         kLeaked + "extracted text of page 0!"},
        {"in an appearance",
         coded_page(shown(coded("Plain") + " Tj"), "", {annotation, form(shown(coded("Te\xC2\xADrm") + " Tj"))},
                    "/Annots [8 0 R]"),
         "Term", kLeaked + "text drawn by appearance stream 9 0 R"},
        // Apart for every reader: a word's gap, a fifth of an em, the next line.
        {"two words", coded_page(shown(coded("Look at her") + " Tj")), "ather", "ok"},
        {"a fifth of an em", coded_page(shown("[" + coded("A Te") + " -200 " + coded("rm") + "] TJ")), "Term", "ok"},
        {"the next line", coded_page(shown(coded("A Te") + " Tj 0 -14 Td " + coded("rm") + " Tj")), "Term", "ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(audit(c.file, {c.secret}), c.expected) << c.name;
}

// What the page text leaves out or can only guess fails the audit, naming the place and why;
// without secrets there is nothing to rule out.
TEST(AuditDrawnOrder, WhatTheReadingLeavesOutFailsTheAudit) {
    std::vector<std::string> chain;
    for (uint32_t d = 1; d <= kMaxFormDepth + 1; ++d)
        chain.push_back(d <= kMaxFormDepth
                            ? form("/X Do", "/Resources << /XObject << /X " + std::to_string(8 + d) + " 0 R >> >>")
                            : form(shown(coded("Deep") + " Tj")));
    const std::string deep = coded_page("/X Do", "/XObject << /X 8 0 R >>", chain);
    const std::string self = coded_page(
        "/X Do", "/XObject << /X 8 0 R >>",
        {form(shown(coded("a") + " Tj") + " /X Do", "/Resources << /Font << /F1 5 0 R >> /XObject << /X 8 0 R >> >>")});
    auto japanese = [](const std::string& encoding, const std::string& string, const std::string& annotation = "") {
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
            "/Contents 4 0 R " +
                std::string(annotation.empty() ? "" : "/Annots [7 0 R]") + " >>",
            stream("", annotation.empty() ? shown(string + " Tj") : shown("() Tj")),
            "<< /Type /Font /Subtype /Type0 /BaseFont /KozMinPr6N-Regular /Encoding /" + encoding +
                " /DescendantFonts [6 0 R] >>",
            "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMinPr6N-Regular /CIDSystemInfo << /Registry (Adobe) "
            "/Ordering (Japan1) /Supplement 6 >> /DW 500 >>",
        };
        if (!annotation.empty()) {
            objects.push_back(annotation);
            objects.push_back(form(shown(string + " Tj")));
        }
        return testing::make_pdf(objects);
    };
    const std::string collection =
        "text shown in font /F1 (KozMinPr6N-Regular) as CIDs of the character collection "
        "Adobe-Japan1 without ToUnicode entries, which readers read through the collection's "
        "tables";
    const std::string cannot =
        "Forensic redaction audit failed: page 0 cannot be read whole, so no secret in it can "
        "be ruled out: ";
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> secrets;
        std::string expected;
    } cases[] = {
        {"a form past the depth bound",
         deep,
         {"Zyx"},
         cannot + "form XObject 24 0 R, nested more than 16 forms deep (the form nesting bound)"},
        {"no secrets", deep, {""}, "ok"},
        {"a form drawing itself", self, {"Zyx"}, "ok"},
        {"a registered collection",
         japanese("Identity-H", "<0036004F004A0044005000450046>"),
         {"Zyx"},
         cannot + collection},
        {"in an appearance",
         japanese("Identity-H", "<0036004F004A0044005000450046>",
                  "<< /Type /Annot /Subtype /FreeText /Rect [300 100 500 130] /AP << /N 8 0 R >> >>"),
         {"Zyx"},
         "Forensic redaction audit failed: text drawn by appearance stream 8 0 R cannot be read whole, so no secret in "
         "it can be ruled out: " +
             collection},
        {"a Unicode CMap", japanese("UniJIS-UCS2-H", "<005A007900780020>"), {"Other"}, "ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(audit(c.file, c.secrets), c.expected) << c.name;
}

Result<std::string> redacted(const std::string& file, const std::string& term) {
    Document document = OSTRIVEL_TRY(open_document(as_bytes(file)));
    OSTRIVEL_TRY(mark_text_for_redaction(document, term, false));
    RedactionOptions options;
    options.terms = {term};
    OSTRIVEL_TRY(apply_redactions(document, {}, options));
    WriteOptions write;
    write.write_mode = WriteMode::Classic;
    const Bytes bytes = OSTRIVEL_TRY(write_document(document, write));
    OSTRIVEL_CHECK(audit_redaction(bytes, std::vector<std::string>{term}));
    return testing::to_string(bytes);
}

std::string page_text(const std::string& file) {
    auto document = open_document(as_bytes(file));
    EXPECT_TRUE(document.ok());
    auto page = extract_page_text(*document, 0);
    EXPECT_TRUE(page.ok());
    return page.ok() ? page->text : "";
}

// Text drawn by a form through a font or form that the form's own resources lack is read, marked
// and cut; a form without resources of its own leaves no copy of itself behind its rewritten copy.
// Text at an angle is marked and cut.
TEST(RedactGlyphs, TextTheReadingOnceMissedIsCut) {
    const std::string term_form = shown(coded("A Term here") + " Tj");
    const double c = std::cos(0.5), s = std::sin(0.5);
    std::ostringstream angled;
    angled << "BT /F1 12 Tf " << c << " " << s << " " << -s << " " << c << " 300 300 Tm " << coded("Secret Term here")
           << " Tj ET";
    struct Case {
        const char* name;
        std::string file, kept;
    } cases[] = {
        {"a form without the font",
         coded_page("/X Do", "/XObject << /X 8 0 R >>", {form(term_form, "/Resources << >>")}), "A here"},
        {"a form without the form it draws",
         coded_page("/X Do", "/XObject << /X 8 0 R /Y 9 0 R >>", {form("/Y Do", "/Resources << >>"), form(term_form)}),
         "A here"},
        {"a form without resources", coded_page("/X Do", "/XObject << /X 8 0 R >>", {form(term_form, "")}), "A here"},
        {"at an angle", coded_page(angled.str()), "Secret here"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_NE(page_text(k.file).find("Term"), std::string::npos);
        auto out = redacted(k.file, "Term");
        ASSERT_TRUE(out.ok()) << format_error(out.error());
        EXPECT_EQ(page_text(*out), k.kept);
        // The form the copy stands for is gone from the file.
        auto document = open_document(as_bytes(*out));
        ASSERT_TRUE(document.ok());
        const std::string codes = coded("Term").substr(1, 16);
        for (const auto& [id, object] : document->object_table)
            if (const PdfStream* data = object.as_stream()) {
                auto decoded = decode_stream_data(*data, document->limits);
                ASSERT_TRUE(decoded.ok());
                EXPECT_EQ(testing::to_string(*decoded).find(codes), std::string::npos) << id.number;
            }
    }
}

// The codes of a Type 0 font without ToUnicode, whose TrueType program names the glyphs, read as
// pdftotext reads them: the audit finds a term there, and marking cuts it.
TEST(RedactGlyphs, CodesReadAsPdftotextReadsThem) {
    const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no DejaVuSans";
    const std::string program = testing::read_file(path);
    auto parsed = parse_truetype(testing::to_bytes(program));
    ASSERT_TRUE(parsed.ok());
    std::string codes = "<", word;  // "Glyph" as pdftotext reads it
    for (char ch : std::string("Glyph text")) {
        const uint16_t glyph = parsed->cmap.at(uint32_t(uint8_t(ch)));
        char hex[5];
        std::snprintf(hex, sizeof hex, "%04X", unsigned(glyph));
        codes += hex;
        if (codes.size() <= 21) append_utf8(word, glyph);
    }
    const std::string file = testing::identity_font_page(shown(codes + "> Tj"), program);
    EXPECT_EQ(audit(file, {word}), "Forensic redaction audit failed: Secret token '" + word +
                                       "' leaked in extracted text of page 0, its codes read as characters (as "
                                       "pdftotext reads them)");
    auto out = redacted(file, word);
    ASSERT_TRUE(out.ok()) << format_error(out.error());
    EXPECT_EQ(page_text(*out), "text");
}

}  // namespace
}  // namespace ostrivel
