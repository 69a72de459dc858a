// The text state machine: glyphs placed by their rendering matrix, so that text drawn with a
// negative size or scaling lands, turns and reads as a viewer shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "ostrivel/extract.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

const std::string kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

std::vector<TextGlyph> glyphs_of(const std::string& content) {
    const std::string file = testing::make_single_page_pdf(content);
    auto document = open_document(as_bytes(file));
    EXPECT_TRUE(document.ok());
    auto pages = list_pages(*document);
    EXPECT_TRUE(pages.ok());
    std::vector<TextGlyph> glyphs;
    std::vector<RulingSegment> rulings;
    EXPECT_TRUE(interpret_content_stream(*document, as_bytes(content), (*pages)[0].resources.get(), AffineMatrix{},
                                         glyphs, rulings, 0)
                    .ok());
    return glyphs;
}

TEST(TextState, GlyphsFollowTheirRenderingMatrix) {
    // Without a font every byte is 556 thousandths wide: 5.56 at size 10. A box runs from 0.2 of
    // the size below the baseline to 0.9 above it, in the glyph's own up direction.
    struct Case {
        const char* content;
        std::vector<double> x0, x1;
        double y0, y1;
        uint16_t rotation;
        bool mirrored;
    } cases[] = {
        {"BT /F1 10 Tf 100 100 Td (AB) Tj ET", {100, 105.56}, {105.56, 111.12}, 98, 109, 0, false},
        // A negative size turns the glyphs by half a turn: they advance leftward, hanging down.
        {"BT /F1 -10 Tf 100 100 Td (AB) Tj ET", {94.44, 88.88}, {100, 94.44}, 91, 102, 180, false},
        // TJ moves scale with the signed size: -1000 moves an em onward, here leftward.
        {"BT /F1 -10 Tf 100 100 Td [(A) -1000 (B)] TJ ET", {94.44, 78.88}, {100, 84.44}, 91, 102, 180, false},
        // Character spacing is in unscaled text space: it moves rightward whatever the size.
        {"BT /F1 -10 Tf 1 Tc 100 100 Td (AB) Tj ET", {94.44, 89.88}, {100, 95.44}, 91, 102, 180, false},
        // A negative scaling mirrors them; with a negative size too they are flipped top to bottom.
        {"BT /F1 10 Tf -100 Tz 100 100 Td (AB) Tj ET", {94.44, 88.88}, {100, 94.44}, 98, 109, 180, true},
        {"BT /F1 -10 Tf -100 Tz 100 100 Td (AB) Tj ET", {100, 105.56}, {105.56, 111.12}, 91, 102, 0, true},
        // The matrix turns them back: drawn upside down in a page turned by half a turn.
        {"-1 0 0 -1 200 200 cm BT /F1 -10 Tf 100 100 Td (AB) Tj ET", {100, 105.56}, {105.56, 111.12}, 98, 109, 0,
         false},
        // Size 0 draws nothing: every glyph is a point where the spacing alone has moved it.
        {"BT /F1 0 Tf 1 Tc 100 100 Td (AB) Tj ET", {100, 101}, {100, 101}, 100, 100, 0, false},
        {"BT /F1 0 Tf 2 0 0 2 100 100 Tm [(A) -1000 (B)] TJ ET", {100, 100}, {100, 100}, 100, 100, 0, false},
    };
    for (const Case& c : cases) {
        const std::vector<TextGlyph> glyphs = glyphs_of(c.content);
        ASSERT_EQ(glyphs.size(), c.x0.size()) << c.content;
        for (size_t i = 0; i < glyphs.size(); ++i) {
            const TextGlyph& g = glyphs[i];
            EXPECT_NEAR(g.x0, c.x0[i], 1e-9) << c.content << " glyph " << i;
            EXPECT_NEAR(g.x1, c.x1[i], 1e-9) << c.content << " glyph " << i;
            EXPECT_NEAR(g.y0, c.y0, 1e-9) << c.content << " glyph " << i;
            EXPECT_NEAR(g.y1, c.y1, 1e-9) << c.content << " glyph " << i;
            EXPECT_EQ(g.rotation, c.rotation) << c.content;
            EXPECT_EQ(g.mirrored, c.mirrored) << c.content;
            EXPECT_GE(g.size, 0) << c.content;
            EXPECT_TRUE(std::isfinite(g.space)) << c.content;
        }
    }
}

// Text in a font written vertically (Identity-V; characters of the Basic Multilingual Plane an em
// across, ASCII half an em) runs down a column: each glyph hangs from its vertical origin, centred
// across it, an em tall; the next stands an em below, moved by the character spacing (upward, as
// viewers move it) and by a TJ array's numbers (a positive one downward), never by Tz, which
// narrows the glyphs alone. The baseline runs downward (rotation 270); glyphs' up direction is
// toward the columns before, on the right.
TEST(TextState, VerticalWritingRunsDownAColumn) {
    struct Case {
        const char* content;
        std::vector<double> y;  // each glyph's origin, at x 100
        double x0, x1;          // of every box
    } cases[] = {
        {"<30533053> Tj", {700, 690}, 95, 105},
        {"[<3053> -500 <3053> 500 <3053>] TJ", {700, 695, 680}, 95, 105},
        {"2 Tc <30533053> Tj", {700, 692}, 95, 105},
        {"50 Tz <30533053> Tj", {700, 690}, 97.5, 102.5},
        {"<00410041> Tj", {700, 690}, 97.5, 102.5},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> font = testing::unicode_type0_font(5, "\xE3\x81\x93", "/Identity-V");
        const std::string content = std::string("BT /F1 10 Tf 100 700 Td ") + c.content + " ET";
        const std::string file = testing::make_single_page_pdf(content, "<< /Font << /F1 5 0 R >> >>", font);
        auto document = open_document(as_bytes(file));
        ASSERT_TRUE(document.ok());
        auto page = extract_page_text(*document, 0);
        ASSERT_TRUE(page.ok());
        const std::vector<TextGlyph>& glyphs = page->glyphs;
        ASSERT_EQ(glyphs.size(), c.y.size()) << c.content;
        for (size_t i = 0; i < glyphs.size(); ++i) {
            const TextGlyph& g = glyphs[i];
            EXPECT_NEAR(g.origin_x, 100, 1e-9) << c.content << " glyph " << i;
            EXPECT_NEAR(g.origin_y, c.y[i], 1e-9) << c.content << " glyph " << i;
            EXPECT_NEAR(g.x0, c.x0, 1e-9) << c.content << " glyph " << i;
            EXPECT_NEAR(g.x1, c.x1, 1e-9) << c.content << " glyph " << i;
            EXPECT_NEAR(g.y0, c.y[i] - 10, 1e-9) << c.content << " glyph " << i;
            EXPECT_NEAR(g.y1, c.y[i], 1e-9) << c.content << " glyph " << i;
            EXPECT_NEAR(g.width, 10, 1e-9) << c.content;
            EXPECT_EQ(g.rotation, 270) << c.content;
            EXPECT_FALSE(g.mirrored) << c.content;
            EXPECT_NEAR(g.baseline_dx, 0, 1e-6) << c.content;
            EXPECT_NEAR(g.baseline_dy, -1, 1e-6) << c.content;
        }
    }
}

// The text machine alone, as content rewriting drives it.
TEST(TextState, OperatorsOnTheMachine) {
    TextMachine m;
    const Array tf{PdfObject::name("F1"), PdfObject(-8)};
    EXPECT_TRUE(apply_text_operator(m, ContentOp::Tf, tf));
    EXPECT_EQ(m.state.font_name, "F1");
    EXPECT_EQ(m.state.font_size, -8);
    const Array td{PdfObject(10), PdfObject(20)};
    EXPECT_TRUE(apply_text_operator(m, ContentOp::TD, td));
    EXPECT_EQ(m.state.leading, -20);
    EXPECT_EQ(m.tm, (AffineMatrix{1, 0, 0, 1, 10, 20}));
    // " sets its spacing and moves to the next line; ' only moves.
    const Array quote{PdfObject(3), PdfObject(0.5), PdfObject::string("x")};
    EXPECT_TRUE(apply_text_operator(m, ContentOp::DoubleQuote, quote));
    EXPECT_EQ(m.state.word_spacing, 3);
    EXPECT_EQ(m.state.char_spacing, 0.5);
    EXPECT_EQ(m.tm, (AffineMatrix{1, 0, 0, 1, 10, 40}));
    apply_tj_adjustment(m, 500);  // half an em of -8: 4 onward, which is rightward in text space
    EXPECT_EQ(m.tm, (AffineMatrix{1, 0, 0, 1, 14, 40}));
    EXPECT_EQ(m.tlm, (AffineMatrix{1, 0, 0, 1, 10, 40}));
    // Other operators, and text operators without their operands, change nothing.
    const TextMachine before = m;
    EXPECT_FALSE(apply_text_operator(m, ContentOp::Tj, quote));
    EXPECT_TRUE(apply_text_operator(m, ContentOp::Tm, td));
    EXPECT_TRUE(apply_text_operator(m, ContentOp::Tf, Array{PdfObject::name("F2")}));
    EXPECT_EQ(m.tm, before.tm);
    EXPECT_EQ(m.state.font_name, "F1");
}

// Words as pdftotext reads them, in its order of lines.
std::vector<std::vector<std::string>> pdftotext_lines(const std::string& file) {
    testing::TempDir dir;
    testing::write_file(dir.file("in.pdf"), file);
    const auto run = testing::run_command("pdftotext -q -enc UTF-8 '" + dir.file("in.pdf") + "' -");
    EXPECT_EQ(run.status, 0);
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> out;
        for (std::string w; words >> w;) out.push_back(w);
        if (!out.empty()) lines.push_back(std::move(out));
    }
    return lines;
}

std::vector<std::vector<std::string>> our_lines(const std::string& file) {
    auto document = open_document(as_bytes(file));
    EXPECT_TRUE(document.ok());
    auto page = extract_page_text(*document, 0);
    EXPECT_TRUE(page.ok());
    std::vector<std::vector<std::string>> lines;
    for (const TextLine& line : page->lines) {
        lines.emplace_back();
        for (const TextWord& word : line.words) lines.back().push_back(word.text);
    }
    return lines;
}

std::string helvetica_page(const std::string& page_entries, const std::string& content) {
    return testing::make_page_with_fonts("/MediaBox [0 0 612 792] " + page_entries, content, {kHelvetica});
}

TEST(TextState, NegativeSizesReadAsPdftotextReadsThem) {
    if (!testing::have_tool("pdftotext")) GTEST_SKIP() << "no pdftotext";
    // A line drawn upside down beside an upright one: the same words, each line whole.
    const std::string turned = helvetica_page(
        "", "BT /F1 12 Tf 72 700 Td (Plain line above) Tj ET BT /F1 -12 Tf 400 650 Td [(Drawn with) -250 "
            "(negative size)] TJ ET");
    auto ours = our_lines(turned), theirs = pdftotext_lines(turned);
    EXPECT_EQ(ours, (std::vector<std::vector<std::string>>{{"Plain", "line", "above"}, {"Drawn", "with", "negative", "size"}}));
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);

    // A contract drawn wholly with -15 Tf on a page shown half turned reads upright, its lines in
    // the order the turned page shows them: each line is drawn higher on the page, which is lower
    // once it is turned.
    const std::string contract = helvetica_page(
        "/Rotate 180", "BT /F1 -15 Tf -18 TL 540 120 Td (The employee is first to sign) Tj T* (and the employer "
                       "second,) Tj T* [(each on) -250 (every page.)] TJ ET");
    EXPECT_EQ(our_lines(contract), pdftotext_lines(contract));
    EXPECT_EQ(our_lines(contract).size(), 3u);
}

// Text of size 0 shows nothing, but it is text all the same: every glyph lies at one place, and
// none of them counts as a letter drawn twice.
TEST(TextState, SizeZeroKeepsEveryLetter) {
    const std::string file = helvetica_page(
        "", "BT /F1 12 Tf 72 700 Td (Visible words) Tj ET BT /F1 0 Tf 72 600 Td (Hidden zero size) Tj ET");
    EXPECT_EQ(our_lines(file), (std::vector<std::vector<std::string>>{{"Visible", "words"}, {"Hidden", "zero", "size"}}));
}

}  // namespace
}  // namespace ostrivel
