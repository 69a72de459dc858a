#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "ostrivel/extract.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

// F1: every character 500 units wide, so a glyph at size 10 is 5 wide; its box runs from
// y - 2 to y + 9 above the baseline y.
const std::string kResources = "<< /Font << /F1 5 0 R >> >>";
const std::string kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /MyFont /FirstChar 0 /Widths [" + [] {
    std::string w;
    for (int i = 0; i < 256; ++i) w += "500 ";
    return w;
}() + "] /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [1 /f_i /uni02C9 /ogonek] >> >>";

Result<PageText> page_text(const std::string& content) {
    std::string file = testing::make_single_page_pdf(content, kResources, {kFont});
    auto document = open_document(as_bytes(file));
    EXPECT_TRUE(document.ok());
    return extract_page_text(*document, 0);
}

// One glyph (a string of one byte, or a longer one) at baseline (x, y) with the given size.
std::string at(double x, double y, const std::string& text, double size = 10) {
    std::ostringstream out;
    out << "BT /F1 " << size << " Tf 1 0 0 1 " << x << " " << y << " Tm (" << text << ") Tj ET\n";
    return out.str();
}

TEST(PageText, Layout) {
    struct Case {
        const char* name;
        std::string content;
        std::string text;
    } cases[] = {
        {"empty page", "", ""},
        {"paths only", "0 0 m 100 0 l S", ""},
        {"same line within 0.45 size", at(20, 102, "a") + at(0, 106, "b"), "b a"},
        {"two lines, higher first", at(0, 102, "a") + at(0, 107, "b"), "b\na"},
        {"small glyphs use the 2.0 floor", at(0, 100, "a", 2) + at(10, 101.9, "b", 2), "a b"},
        // F1's space is 500 units, which counts as 0.4 em (the widest a space is taken to be): a
        // gap ends a word beyond half of it, 2 at size 10.
        {"gap of 2 joins", at(0, 100, "aa") + at(12, 100, "b"), "aab"},
        {"gap of 2.1 splits", at(0, 100, "aa") + at(12.1, 100, "b"), "aa b"},
        // A line of single letters set apart breaks where its gaps are wide for it: beyond 1.3
        // times its narrowest gap, and 0.4 of its size.
        {"letters set apart", at(0, 100, "A") + at(8, 100, "N") + at(16, 100, "E"), "ANE"},
        {"letters set apart, a word gap", at(0, 100, "A") + at(8, 100, "N") + at(17, 100, "E"), "AN E"},
        {"letters set far apart", at(0, 100, "A") + at(10, 100, "N") + at(20, 100, "E"), "A N E"},
        {"a space glyph splits whatever the gap", at(0, 100, "a") + at(5, 100, " ") + at(5.5, 100, "b"), "a b"},
        {"two spaces give one", at(0, 100, "a  b"), "a b"},
        {"no-break space splits", at(0, 100, "a\240b"), "a b"},
        {"white-space line is dropped", at(0, 200, "  ") + at(0, 100, "x") + at(0, 50, "\t"), "x"},
        {"ligature is one glyph", at(0, 100, "\001ne"), "fine"},
        // An accent drawn as a glyph of its own over its letter, before or after it, reads as the
        // letter and its combining mark (WinAnsi 0xA8 is a diaeresis, 0xB4 an acute); one beside
        // a letter stays.
        {"accent over its letter", at(0, 100, "f") + at(5, 100, "u") + at(5.2, 100, "\250") + at(10, 100, "r"), "fu\xCC\x88r"},
        {"accent drawn before its letter", at(0, 100, "f") + at(5, 100, "\264") + at(5, 100, "e"), "fe\xCC\x81"},
        {"caret beside a letter", at(0, 100, "a") + at(5, 100, "^") + at(10, 100, "b"), "a^b"},
        // pdftotext keeps the ASCII caret and tilde, the modifier macron (code 2) and the ogonek
        // (code 3) as signs of their own, even over a letter.
        {"caret over its letter", at(0, 100, "\\(") + at(5, 100, "^") + at(5, 100, "e"), "(^e"},
        {"signs over letters", at(0, 100, "~") + at(0, 100, "n") + at(10, 100, "\002") + at(10, 100, "a") +
                                   at(20, 100, "\003") + at(20, 100, "e"),
         "~n \xCB\x89" "a \xCB\x9B" "e"},
        {"replacement text with a space stays one word",
         "/Span <</ActualText (two words)>> BDC " + at(0, 100, "tw") + "EMC " + at(30, 100, "x"), "two words x"},
        {"content order does not matter", at(10, 100, "b") + at(5, 100, "a") + at(0, 300, "t"), "t\nab"},
        {"no trailing line feed", at(0, 200, "up") + at(0, 100, "down"), "up\ndown"},
        {"the line's first glyph sets its height", at(0, 100, "a") + at(0, 95, "b") + at(20, 104, "c"), "a c\nb"},
    };
    for (const auto& c : cases) {
        auto page = page_text(c.content);
        ASSERT_TRUE(page.ok()) << c.name;
        EXPECT_EQ(page->text, c.text) << c.name;
    }
}

// Tolerances follow the size a glyph is seen at: a font set large and scaled down by the matrix
// behaves as the small font it shows.
TEST(PageText, EffectiveSize) {
    // Tf 180 under a 0.05 scale is 9 pt: lines 40 pt apart stay apart (0.45 x 180 would join
    // them), and a gap of 3 pt splits words (half a space at 180 pt would not).
    const std::string scaled =
        "0.05 0 0 0.05 0 0 cm BT /F1 180 Tf 1 0 0 1 0 2000 Tm (ab) Tj 1 0 0 1 1260 2000 Tm (c) Tj "
        "1 0 0 1 0 1200 Tm (d) Tj ET";
    // Text space scaled by Tm alone reads the same.
    const std::string by_text_matrix =
        "BT /F1 180 Tf 0.05 0 0 0.05 0 100 Tm (ab) Tj 0.05 0 0 0.05 63 100 Tm (c) Tj 0.05 0 0 0.05 0 60 Tm (d) Tj ET";
    for (const std::string& content : {scaled, by_text_matrix}) {
        auto page = page_text(content);
        ASSERT_TRUE(page.ok());
        EXPECT_EQ(page->text, "ab c\nd");
        ASSERT_FALSE(page->glyphs.empty());
        EXPECT_DOUBLE_EQ(effective_size(page->glyphs[0]), 9);
    }
    struct Case {
        const char* name;
        std::string content;
        std::string text;
    } cases[] = {
        // A superscript's baseline is near its base's, a subscript's box bottom is: both stay on
        // the line, while each size alone still splits at its own gaps.
        {"superscript", at(0, 100, "x") + at(5, 104, "2", 6) + at(20, 100, "y"), "x2 y"},
        {"subscript", at(0, 100, "x") + at(5, 97, "i", 6) + at(20, 100, "y"), "xi y"},
        {"lines of different sizes", at(0, 100, "big", 20) + at(0, 80, "small", 6), "big\nsmall"},
        // A line opened by a superscript is measured from the text it belongs to, so a subscript
        // further on stays on it, wherever the content draws it; a raised blank glyph (a piece
        // of a large bracket shows no text) does not take the text's place.
        {"superscript and subscript", at(0, 100, "R") + at(5, 104, "2", 6) + at(20, 100, "x") + at(25, 98.5, "1", 6),
         "R2 x1"},
        {"subscript drawn first", at(25, 98.5, "1", 6) + at(20, 100, "x") + at(5, 104, "2", 6) + at(0, 100, "R"),
         "R2 x1"},
        {"raised blank glyph",
         at(0, 100, "R") + at(5, 104, "2", 6) + at(12, 102.7, " ") + at(20, 100, "x") + at(25, 98.5, "1", 6), "R2 x1"},
        // Where the size changes, a gap wider than three hundredths of the size before it ends
        // the word, as pdftotext reads it; in a line of single letters set apart the break goes
        // where the gap is wide for the line.
        {"gap at a change of size", at(0, 100, "ab") + at(10.4, 100, "c", 6), "ab c"},
        {"touching at a change of size", at(0, 100, "ab") + at(10.25, 100, "c", 6), "abc"},
        {"formula of single letters", at(0, 100, "=") + at(8.4, 100, "x") + at(14.1, 104, "2", 6), "= x2"},
    };
    for (const auto& c : cases) {
        auto page = page_text(c.content);
        ASSERT_TRUE(page.ok()) << c.name;
        EXPECT_EQ(page->text, c.text) << c.name;
    }
}

// A Type 3 font whose glyphs are named by their codes (a period and a digit) has no letter to
// measure an em by: its glyphs keep their size (the period's width, a sixth of an em, would make
// them a third of it), also under an identity /FontMatrix whose glyphs are an em wide and whose
// /FontBBox says twenty, as a font made from a drawing has them.
TEST(PageText, Type3FontWithoutLettersKeepsItsSize) {
    struct Case {
        const char* name;
        const char* matrix;
        const char* box;
        const char* widths;
        double size;
        double expected;
    } cases[] = {
        {"thousandth matrix", "[0.001 0 0 0.001 0 0]", "[0 -10 600 700]", "[155 556]", 11, 11},
        {"hundredth matrix", "[0.01 0 0 0.01 0 0]", "[0 -1 60 70]", "[15.5 55.6]", 11, 11},
        {"identity matrix", "[1 0 0 1 0 0]", "[-10 -10 10 10]", "[1 1]", 11, 11},
    };
    for (const Case& c : cases) {
        const std::string font = std::string("<< /Type /Font /Subtype /Type3 /FontBBox ") + c.box + " /FontMatrix " +
                                 c.matrix + " /CharProcs << /C2e 6 0 R /C31 7 0 R >> /Encoding << /Type /Encoding "
                                 "/Differences [1 /C2e /C31] >> /FirstChar 1 /LastChar 2 /Widths " + c.widths + " >>";
        std::ostringstream content;
        content << "BT /F1 " << c.size << " Tf 72 700 Td <0102> Tj ET";
        const std::string file =
            testing::make_single_page_pdf(content.str(), kResources,
                                          {font, testing::stream_object("", "0 0 d0 0 0 1 1 re f"),
                                           testing::stream_object("", "0 0 d0 0 0 1 1 re f")});
        auto document = open_document(as_bytes(file));
        ASSERT_TRUE(document.ok()) << c.name;
        auto page = extract_page_text(*document, 0);
        ASSERT_TRUE(page.ok()) << c.name;
        ASSERT_EQ(page->glyphs.size(), 2u) << c.name;
        for (const TextGlyph& g : page->glyphs) EXPECT_NEAR(effective_size(g), c.expected, 1e-9) << c.name;
    }
}

// Text turned by a quarter turn reads along its own baseline, line after line as it reads.
TEST(PageText, RotatedText) {
    // Glyphs of F1 at size 10 advance 5; each Tm places a line's first glyph.
    auto turned = [](const char* matrix, const char* text) {
        return std::string("BT /F1 10 Tf ") + matrix + " Tm (" + text + ") Tj ET ";
    };
    struct Case {
        const char* name;
        std::string content;
        std::string text;
        uint16_t rotation;
    } cases[] = {
        // Upward baselines: the next line lies to the right.
        {"90", turned("0 1 -1 0 112 100", "ef") + turned("0 1 -1 0 100 100", "ab cd"), "ab cd\nef", 90},
        {"180", turned("-1 0 0 -1 300 112", "ef") + turned("-1 0 0 -1 300 100", "ab cd"), "ab cd\nef", 180},
        {"270", turned("0 -1 1 0 88 300", "ef") + turned("0 -1 1 0 100 300", "ab cd"), "ab cd\nef", 270},
        // Near a quarter turn counts as the quarter turn.
        {"89 degrees", turned("0.017 1 -1 0.017 100 100", "ab cd"), "ab cd", 90},
    };
    for (const auto& c : cases) {
        auto page = page_text(c.content);
        ASSERT_TRUE(page.ok()) << c.name;
        EXPECT_EQ(page->text, c.text) << c.name;
        ASSERT_FALSE(page->lines.empty()) << c.name;
        EXPECT_EQ(page->lines[0].rotation, c.rotation) << c.name;
    }

    // Boxes stay in page space: "ab" upward from (100, 100) covers x 91 to 102 (the glyphs'
    // height, across the baseline) and y 100 to 110 (their advances).
    auto page = page_text(turned("0 1 -1 0 100 100", "ab cd"));
    ASSERT_TRUE(page.ok());
    ASSERT_EQ(page->words.size(), 2u);
    EXPECT_EQ(page->words[0], (TextWord{std::nullopt, "ab", 91, 100, 102, 110}));
    EXPECT_EQ(page->lines[0].y1, 125);
}

// Pieces of text set at an angle along one baseline read as one line, whatever order they are
// drawn in; a piece over another or at another angle stays a line of its own.
TEST(PageText, SlantedRunsAlongOneBaseline) {
    // A piece of F1 at size 10 (5 units a glyph) `t` along a baseline at `degrees` from (100, 300).
    auto piece = [](double degrees, double t, const std::string& text, double size = 10) {
        const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
        std::ostringstream out;
        out << "BT /F1 " << size << " Tf " << c << " " << s << " " << -s << " " << c << " " << 100 + t * c << " "
            << 300 + t * s << " Tm " << text << " ET\n";
        return out.str();
    };
    struct Case {
        const char* name;
        std::string content;
        std::string text;
    } cases[] = {
        {"a gap filled by another string", piece(15, 0, "[(E) -1000 (R)] TJ") + piece(15, 5, "(II) Tj"), "EIIR"},
        {"upside down", piece(195, 0, "[(E) -1000 (R)] TJ") + piece(195, 5, "(II) Tj"), "EIIR"},
        {"second word drawn first", piece(15, 30, "(World) Tj") + piece(15, 0, "(Hello) Tj"), "Hello World"},
        {"words in mixed order", piece(20, 30, "(Bravo) Tj") + piece(20, 100, "(Delta) Tj") +
                                     piece(20, 0, "(Alpha) Tj") + piece(20, 60, "(Charlie) Tj"),
         "Alpha Bravo Charlie Delta"},
        {"a piece over another", piece(15, 0, "(ABC) Tj") + piece(15, 0, "(XYZ) Tj"), "ABC\nXYZ"},
        {"a piece at another angle", piece(15, 0, "(ABC) Tj") + piece(35, 15, "(XYZ) Tj"), "XYZ\nABC"},
    };
    for (const Case& c : cases) {
        auto page = page_text(c.content);
        ASSERT_TRUE(page.ok()) << c.name;
        EXPECT_EQ(page->text, c.text) << c.name;
    }
}

// Joining pieces at an angle is bounded: past its work, the pieces not yet joined are lines of
// their own, and a page of many pieces at an angle costs no more than that.
TEST(PageText, SlantedRunsJoinWithinTheLayoutsWork) {
    auto slanted = [](double x, double y, double size, const char* matrix, const std::string& text) {
        std::ostringstream out;
        out << "BT /F1 " << size << " Tf " << matrix << " " << x << " " << y << " Tm " << text << " ET\n";
        return out.str();
    };
    const char* at15 = "0.9659 0.2588 -0.2588 0.9659";
    const char* at35 = "0.8192 0.5736 -0.5736 0.8192";
    // At size 8 every glyph advances 4: "E" at 0 along the baseline, "II" from 4, "R" at 12.
    const std::string word = slanted(300, 750, 8, at15, "[(E) -1000 (R)] TJ") +
                             slanted(300 + 4 * 0.9659, 750 + 4 * 0.2588, 8, at15, "(II) Tj");
    // Larger pieces, one glyph each, none on another's baseline (neighbours at another angle):
    // each is weighed against those before it.
    auto page_with = [&](int runs) {
        std::string content;
        for (int k = 0; k < runs; ++k)
            content += slanted(20 + (k % 45) * 12, 20 + (k / 45) * 11, 10, k % 2 ? at35 : at15, "(x) Tj");
        return page_text(content + word);
    };
    auto few = page_with(10);
    ASSERT_TRUE(few.ok());
    EXPECT_NE(few->text.find("EIIR"), std::string::npos);
    auto many = page_with(3000);
    ASSERT_TRUE(many.ok());
    EXPECT_EQ(many->text.find("EIIR"), std::string::npos);
    EXPECT_NE(many->text.find("II"), std::string::npos);
}

// Telling runs that stand over one another apart, and cutting off the pieces that do, is bounded
// by the layout's work: a page of thousands of rows drawn over one another at one place costs no
// more than that, and past it rows go on lines by their baselines alone.
TEST(PageText, StackedRunsPartWithinTheLayoutsWork) {
    // Rows whose first two words are drawn over those of the row before, moved by a third of a
    // letter, with words of their own past its end where nothing stands.
    const std::string apart(24, ' ');
    auto page_with = [&](int rows) {
        std::string content = at(0, 700, "ab cd ef gh ij kl");
        for (int k = 1; k <= rows; ++k)
            content += at(1.5 * (k % 2), 700 - 0.01 * k, "mn op" + apart + "qr st uv wx " + (k % 2 ? "yz" : "zy"));
        return page_text(content);
    };
    auto few = page_with(1);
    ASSERT_TRUE(few.ok());
    // The words over the first row leave it; the others, over nothing, stay.
    EXPECT_EQ(few->text, "ab cd ef gh ij kl qr st uv wx yz\nmn op");
    auto many = page_with(3000);
    ASSERT_TRUE(many.ok());
    EXPECT_NE(many->text.find("ab cd ef gh ij kl"), std::string::npos);
}

// On a page shown turned by /Rotate, the text that then stands upright is read first.
TEST(PageText, RotatedPageReadsItsUprightTextFirst) {
    const std::string content =
        at(300, 700, "note") + "BT /F1 10 Tf 0 1 -1 0 100 100 Tm (first) Tj 0 1 -1 0 112 100 Tm (second) Tj ET";
    for (int rotate : {0, 90}) {
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /Rotate " + std::to_string(rotate) +
                " /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
            "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream", kFont};
        std::string file = testing::make_pdf(objects);
        auto document = open_document(as_bytes(file));
        ASSERT_TRUE(document.ok());
        auto page = extract_page_text(*document, 0);
        ASSERT_TRUE(page.ok());
        EXPECT_EQ(page->text, rotate == 0 ? "note\nfirst\nsecond" : "first\nsecond\nnote") << rotate;
    }
}

TEST(PageText, LinesWordsAndBoxes) {
    auto page = page_text("/P <</MCID 4>> BDC " + at(0, 102, "ab") + "EMC " + at(20, 102, "c") +
                          "/P <</MCID 5>> BDC " + at(7, 102, "d") + "EMC " + at(0, 50, "e") + "0 0 m 9 0 l S");
    ASSERT_TRUE(page.ok());
    ASSERT_EQ(page->lines.size(), 3u);
    const TextLine& first = page->lines[0];
    ASSERT_EQ(first.words.size(), 2u);
    EXPECT_EQ(first.words[0].text, "ab");
    EXPECT_EQ(first.words[0].mcid, 4);
    EXPECT_EQ(first.words[1].text, "c");
    EXPECT_FALSE(first.words[1].mcid);
    EXPECT_EQ(first.text, "ab c");
    // "d" starts at 7, over "b" (5.56 to 11.12): no printed line holds both, so it is a line of
    // its own after the one it stands over.
    EXPECT_EQ(page->lines[1].words.at(0).mcid, 5);
    EXPECT_EQ(page->text, "ab c\nd\ne");
}

TEST(PageText, RecordsOfOnePage) {
    auto page = page_text(at(20, 102, "cd") + at(0, 102, "ab") + at(0, 52, "e") + "0 0 m 9 0 l S");
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->text, "ab cd\ne");
    EXPECT_EQ(page->page_index, 0u);
    ASSERT_EQ(page->lines.size(), 2u);
    const TextLine& line = page->lines[0];
    EXPECT_EQ(line.text, "ab cd");
    ASSERT_EQ(line.words.size(), 2u);
    EXPECT_EQ(line.words[0], (TextWord{std::nullopt, "ab", 0, 100, 10, 111}));
    EXPECT_EQ(line.words[1], (TextWord{std::nullopt, "cd", 20, 100, 30, 111}));
    EXPECT_EQ(line.x0, 0);
    EXPECT_EQ(line.x1, 30);
    EXPECT_EQ(line.y0, 100);
    EXPECT_EQ(line.y1, 111);
    // The page's words are the lines' words in order; the glyphs stay in content order.
    std::vector<TextWord> words = page->lines[0].words;
    words.insert(words.end(), page->lines[1].words.begin(), page->lines[1].words.end());
    EXPECT_EQ(page->words, words);
    ASSERT_EQ(page->glyphs.size(), 5u);
    EXPECT_EQ(page->glyphs[0].text, "c");
    EXPECT_EQ(page->rulings, (std::vector<RulingSegment>{{0, 0, 9, 0}}));
}

// A word holding a script written without spaces (Han, Kana, Thai...) notes the glyphs it was
// read from, in reading order, with where each one's text ends in the word's; other words note none.
TEST(PageText, WordsOfScriptsWithoutSpacesNoteTheirGlyphs) {
    const std::vector<std::string> font = testing::unicode_type0_font(5, "光学技術ภาษาไทย");
    // Each glyph drawn by itself, the Han word from its end (codes are the characters' values).
    std::string content = "BT /F1 12 Tf 1 0 0 1 72 700 Tm " + testing::unicode_hex("Alpha") + " Tj";
    for (const auto& [x, c] : {std::pair<int, const char*>{144, "術"}, {132, "技"}, {120, "学"}, {108, "光"}})
        content += " 1 0 0 1 " + std::to_string(x) + " 700 Tm " + testing::unicode_hex(c) + " Tj";
    content += " 1 0 0 1 168 700 Tm " + testing::unicode_hex("Beta ไทย") + " Tj ET";
    const std::string file =
        testing::make_page_with_fonts("/MediaBox [0 0 612 792]", content, {font[0]}, {font[1], font[2]});
    auto document = open_document(as_bytes(file));
    ASSERT_TRUE(document.ok());
    auto page = extract_page_text(*document, 0);
    ASSERT_TRUE(page.ok());
    ASSERT_EQ(page->words.size(), 4u);
    struct Expected {
        std::string word;
        std::vector<std::pair<std::string, uint32_t>> glyphs;  // text, end
    } expected[] = {
        {"Alpha", {}},
        {"光学技術", {{"光", 3}, {"学", 6}, {"技", 9}, {"術", 12}}},
        {"Beta", {}},
        {"ไทย", {{"ไ", 3}, {"ท", 6}, {"ย", 9}}},
    };
    for (size_t w = 0; w < 4; ++w) {
        const TextWord& word = page->words[w];
        SCOPED_TRACE(word.text);
        EXPECT_EQ(word.text, expected[w].word);
        ASSERT_EQ(word.glyph_count, expected[w].glyphs.size());
        for (size_t g = 0; g < word.glyph_count; ++g) {
            const WordGlyph& noted = page->word_glyphs.at(word.glyphs_from + g);
            EXPECT_EQ(page->glyphs.at(noted.glyph).text, expected[w].glyphs[g].first);
            EXPECT_EQ(noted.end, expected[w].glyphs[g].second);
        }
        EXPECT_EQ(page->lines.at(0).words.at(w), word);
    }
}

TEST(PageText, WordsTakeTheFirstGlyphsMcid) {
    auto page = page_text(at(0, 100, "a") + "/P <</MCID 4>> BDC " + at(5, 100, "b") + "EMC " + "/P <</MCID 5>> BDC " +
                          at(20, 100, "c") + "EMC " + at(25, 100, "d"));
    ASSERT_TRUE(page.ok());
    ASSERT_EQ(page->words.size(), 2u);
    EXPECT_FALSE(page->words[0].mcid);
    EXPECT_EQ(page->words[1].mcid, 5);
}

TEST(PageText, Orders) {
    auto glyph = [](double x0, double y0, double size) {
        TextGlyph g;
        g.x0 = x0;
        g.y0 = y0;
        g.size = size;
        return g;
    };
    const double nan = std::nan("");
    EXPECT_TRUE(glyph_reading_order(glyph(0, 100, 10), glyph(5, 104, 10)));
    EXPECT_FALSE(glyph_reading_order(glyph(5, 104, 10), glyph(0, 100, 10)));
    EXPECT_TRUE(glyph_reading_order(glyph(5, 105, 10), glyph(0, 100, 10)));
    EXPECT_TRUE(glyph_reading_order(glyph(0, 100, nan), glyph(1, 102, 10)));   // tolerance 4.5
    EXPECT_FALSE(glyph_reading_order(glyph(0, 100, nan), glyph(1, 102.5, nan)));  // tolerance 2.0
    EXPECT_FALSE(glyph_reading_order(glyph(nan, 100, 10), glyph(0, 100, 10)));
    EXPECT_FALSE(glyph_reading_order(glyph(0, nan, 10), glyph(0, 100, 10)));
    EXPECT_FALSE(glyph_reading_order(glyph(0, 100, 10), glyph(0, nan, 10)));
    EXPECT_TRUE(glyph_x_order(glyph(0, 0, 1), glyph(1, 0, 1)));
    EXPECT_FALSE(glyph_x_order(glyph(nan, 0, 1), glyph(1, 0, 1)));
}

// Baselines that drift a little from glyph to glyph chain across the tolerance, and NaN
// boxes compare with nothing: the sort must stay in bounds and lose no glyph.
TEST(PageText, InconsistentOrdersStaySafe) {
    std::string content;
    for (int i = 0; i < 600; ++i) content += at((i * 37) % 600, 100 + (i % 50) * 1.5, "x", 2);
    std::string huge(400, '9');  // a number beyond the range of a float: infinity
    content += "BT /F1 10 Tf " + huge + " 0 0 1 0 0 Tm (y) Tj 1 0 0 1 5 " + huge + " Tm (z) Tj ET";
    // z lies beyond the crop box: kept all the same.
    auto document = open_document(as_bytes(testing::make_single_page_pdf(content, kResources, {kFont})));
    ASSERT_TRUE(document.ok());
    auto extraction = start_text_extraction(*document, {.keep_outside_crop_box = true});
    ASSERT_TRUE(extraction.ok());
    auto page = extract_page_text(*extraction, 0);
    ASSERT_TRUE(page.ok());
    size_t letters = 0;
    for (const TextWord& w : page->words) letters += w.text.size();
    EXPECT_EQ(letters, 602u);
}

TEST(PageText, Documents) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /Resources << /Font << /F1 6 0 R >> >> >>"};
    const std::string texts[] = {"first", "", "third"};
    for (int i = 0; i < 3; ++i)
        objects.push_back("<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(7 + i) + " 0 R >>");
    objects.push_back(kFont);
    for (const auto& t : texts) {
        std::string content = t.empty() ? "" : at(0, 100, t);
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    std::string file = testing::make_pdf(objects);
    auto document = open_document(as_bytes(file));
    ASSERT_TRUE(document.ok());
    auto pages = extract_document_text(*document);
    ASSERT_TRUE(pages.ok());
    ASSERT_EQ(pages->size(), 3u);
    for (uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*pages)[i].text, texts[i]);
        EXPECT_EQ((*pages)[i].page_index, i);
        auto single = extract_page_text(*document, i);
        ASSERT_TRUE(single.ok());
        EXPECT_EQ(single->text, texts[i]);
        EXPECT_EQ(single->glyphs, (*pages)[i].glyphs);
    }
    auto past = extract_page_text(*document, 3);
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(format_error(past.error()), "Extraction error: Page index 3 out of bounds");

    // One extraction serves every page, in any order, with the results of the single calls.
    auto extraction = start_text_extraction(*document);
    ASSERT_TRUE(extraction.ok());
    ASSERT_EQ(extraction->pages.size(), 3u);
    for (uint64_t i : {2, 0, 1, 2}) {
        auto page = extract_page_text(*extraction, i);
        ASSERT_TRUE(page.ok());
        EXPECT_EQ(page->text, texts[i]);
        EXPECT_EQ(page->page_index, i);
        EXPECT_EQ(page->glyphs, (*pages)[i].glyphs);
    }
    auto beyond = extract_page_text(*extraction, 3);
    ASSERT_FALSE(beyond.ok());
    EXPECT_EQ(format_error(beyond.error()), "Extraction error: Page index 3 out of bounds");

    // A syntax error in a page's content (a hexadecimal string never closed) ends it there: the
    // text and rulings shown before it stay, and the other pages are not touched.
    const std::string damaged_content = at(0, 100, "kept") + "0 0 m 50 0 l S <zz Tj " + at(0, 50, "lost");
    objects[8] = "<< /Length " + std::to_string(damaged_content.size()) + " >>\nstream\n" + damaged_content +
                 "\nendstream";
    std::string broken = testing::make_pdf(objects);
    auto damaged = open_document(as_bytes(broken));
    ASSERT_TRUE(damaged.ok());
    auto kept = extract_document_text(*damaged);
    ASSERT_TRUE(kept.ok()) << format_error(kept.error());
    ASSERT_EQ(kept->size(), 3u);
    EXPECT_EQ((*kept)[0].text, "first");
    EXPECT_EQ((*kept)[1].text, "");
    EXPECT_EQ((*kept)[2].text, "kept");
    EXPECT_EQ((*kept)[2].rulings, (std::vector<RulingSegment>{{0, 0, 50, 0}}));
}

// Pages that share one content stream running a form that doubles itself down to the depth
// bound: each page stays within its own work bound, but together they would do far more work
// than a file of a few kilobytes may ask for. Once the document's share is spent, the further
// pages fail, quickly, and table detection still finishes.
// A blank page whose compressed content stores no bytes (as some writers leave it) is a page
// without text, and the pages after it read as usual.
TEST(PageText, EmptyCompressedContentIsABlankPage) {
    const std::string content = at(72, 700, "Hello");
    const std::string file = testing::make_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
         "<< /Length 0 /Filter /FlateDecode >>\nstream\n\nendstream", kFont, kResources,
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 6 0 R /Contents 8 0 R >>",
         "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"});
    auto document = open_document(as_bytes(file));
    ASSERT_TRUE(document.ok());
    auto pages = extract_document_text(*document);
    ASSERT_TRUE(pages.ok()) << format_error(pages.error());
    ASSERT_EQ(pages->size(), 2u);
    EXPECT_EQ((*pages)[0].text, "");
    EXPECT_EQ((*pages)[1].text, "Hello");
}

TEST(PageText, PagesSharingHeavyContentStopAtTheDocumentBound) {
    constexpr int kPages = 24;
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    // Forms 4 to 19 each draw the next twice; pages from 20 on.
    const int levels = int(kMaxFormDepth), first_page = 4 + levels;
    std::string kids;
    for (int i = 0; i < kPages; ++i) kids += std::to_string(first_page + i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) +
                      " /Resources << /XObject << /X 4 0 R >> >> >>");
    objects.push_back("<< /Length 5 >>\nstream\n/X Do\nendstream");
    for (const std::string& form : testing::fan_out_forms(4, levels, "n n n n n n n n", 2)) objects.push_back(form);
    for (int i = 0; i < kPages; ++i) objects.push_back("<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>");
    const std::string file = testing::make_pdf(objects);
    auto document = open_document(as_bytes(file));
    ASSERT_TRUE(document.ok());

    auto extraction = start_text_extraction(*document);
    ASSERT_TRUE(extraction.ok());
    int made = 0;
    PageText page;
    for (uint64_t i = 0; i < kPages; ++i) {
        Status status = extract_page_text(*extraction, i, page);
        if (status.ok()) {
            ++made;
            continue;
        }
        EXPECT_EQ(status.error().kind, ErrorKind::SecurityLimit);
        EXPECT_NE(status.error().detail.find("Document content work limit"), std::string::npos);
    }
    // A page runs forms 65,535 times (2^k forms at depth k + 1 below the page's own Do), ten
    // operators each; pages go on while the work done before them is within the document's share.
    const uint64_t per_page = 65535 * 10 + 1;
    const uint64_t allowed = kMaxContentWork + kContentWorkPerDocumentByte * file.size();
    EXPECT_EQ(uint64_t(made), allowed / per_page + 1);
    EXPECT_LT(made, kPages);
    // Content read on its own counts against the same bound.
    Status alone = extract_content_text(*extraction, as_bytes(std::string_view("/X Do")),
                                        extraction->pages[0].resources.get(), AffineMatrix{}, page);
    ASSERT_FALSE(alone.ok());
    EXPECT_EQ(alone.error().kind, ErrorKind::SecurityLimit);
    EXPECT_TRUE(detect_tables(*document).ok());
}

TEST(PageText, VisibleArea) {
    struct Case {
        const char* name;
        Rectangle media, crop, visible;
    } cases[] = {
        {"crop box within the media box", {0, 0, 612, 792}, {50, 60, 500, 700}, {50, 60, 500, 700}},
        {"crop box reaching out", {0, 0, 612, 792}, {-10, 100, 700, 900}, {0, 100, 612, 792}},
        {"corners inverted", {612, 792, 0, 0}, {500, 700, 50, 60}, {50, 60, 500, 700}},
        {"media box of no area", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 612, 792}},
        {"media box flat", {0, 0, 612, 0}, {0, 0, 300, 400}, {0, 0, 300, 400}},
        {"crop box of no area", {0, 0, 300, 400}, {10, 10, 10, 200}, {0, 0, 300, 400}},
        {"crop box apart", {0, 0, 300, 400}, {1000, 1000, 1200, 1200}, {0, 0, 300, 400}},
        {"crop box touching an edge", {0, 0, 300, 400}, {300, 0, 500, 400}, {0, 0, 300, 400}},
    };
    for (const Case& c : cases) {
        PageInfo page;
        page.media_box = c.media;
        page.crop_box = c.crop;
        EXPECT_EQ(visible_page_area(page), c.visible) << c.name;
    }
}

// Pages whose boxes have no area, or a crop box apart from the media box, show their text as
// pdftotext shows it.
TEST(PageText, EmptyPageBoxesHideNothing) {
    if (!testing::have_tool("pdftotext")) GTEST_SKIP() << "no pdftotext";
    const std::string content = "BT /F2 12 Tf 72 700 Td (Top line of the page) Tj ET BT /F2 12 Tf 300 100 Td "
                                "(Bottom right words) Tj ET";
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    for (const char* boxes : {"/MediaBox [0 0 0 0]", "/MediaBox [0 0 612 792] /CropBox [0 0 0 0]",
                              "/MediaBox [0 0 612 792] /CropBox [1000 1000 1200 1200]",
                              "/MediaBox [0 0 612 792] /CropBox [612 0 700 792]", "/MediaBox [612 792 0 0]"}) {
        const std::string file = testing::make_pdf({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            std::string("<< /Type /Page /Parent 2 0 R ") + boxes + " /Resources << /Font << /F2 5 0 R >> >> /Contents 4 0 R >>",
            "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
            font,
        });
        testing::TempDir dir;
        testing::write_file(dir.file("in.pdf"), file);
        auto run = testing::run_command("pdftotext -q -enc UTF-8 " + dir.file("in.pdf") + " -");
        ASSERT_EQ(run.status, 0) << boxes;
        auto document = open_document(as_bytes(file));
        ASSERT_TRUE(document.ok()) << boxes;
        auto page = extract_page_text(*document, 0);
        ASSERT_TRUE(page.ok()) << boxes;
        EXPECT_EQ(page->text, "Top line of the page\nBottom right words") << boxes;
        std::istringstream ours(page->text), theirs(run.out);
        std::vector<std::string> a, b;
        for (std::string w; ours >> w;) a.push_back(w);
        for (std::string w; theirs >> w;) b.push_back(w);
        EXPECT_EQ(a, b) << boxes;
    }
}

// A form read on its own, with its own resources, reads as the page that draws it reads, from
// any matrix: turned a quarter, its lines still read in order.
TEST(PageText, ContentReadOnItsOwnReadsAsOnThePage) {
    const std::string form = at(72, 700, "Hello") + at(100, 700, "world") + at(72, 680, "next");
    const std::string file = testing::make_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X 5 0 R >> >> "
         "/Contents 4 0 R >>",
         "<< /Length 5 >>\nstream\n/X Do\nendstream",
         "<< /Subtype /Form /BBox [0 0 612 792] /Resources 6 0 R /Length " + std::to_string(form.size()) +
             " >>\nstream\n" + form + "\nendstream",
         kResources, kFont});
    auto document = open_document(as_bytes(file));
    ASSERT_TRUE(document.ok());
    auto extraction = start_text_extraction(*document);
    ASSERT_TRUE(extraction.ok());
    auto page = extract_page_text(*extraction, 0);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->text, "Hello world\nnext");
    const Dictionary* resources = document->object_table.at({6, 0}).as_dict();
    for (const AffineMatrix& ctm : {AffineMatrix{}, AffineMatrix{0, 1, -1, 0, 0, 0}}) {
        PageText alone;
        ASSERT_TRUE(extract_content_text(*extraction, as_bytes(form), resources, ctm, alone).ok());
        EXPECT_EQ(alone.text, page->text);
    }
    // Without resources the font is unknown: its codes read in the default encoding.
    PageText bare;
    ASSERT_TRUE(extract_content_text(*extraction, as_bytes(form), nullptr, AffineMatrix{}, bare).ok());
    EXPECT_NE(bare.text.find("next"), std::string::npos) << bare.text;
}

// pdftotext as an independent reader of a small page of standard-font text.
TEST(PageText, AgreesWithPdftotext) {
    if (!testing::have_tool("pdftotext")) GTEST_SKIP() << "no pdftotext";
    const std::string content =
        "BT /F2 12 Tf 72 700 Td (Quarterly report, March 2024) Tj 0 -16 Td [(Revenue) -250 (grew) -250 (by) "
        "-250 (12%)] TJ 0 -16 Td (while costs fell.) Tj ET BT /F2 12 Tf 300 400 Td (Page 1) Tj ET";
    std::string file = testing::make_single_page_pdf(content, "<< /Font << /F2 5 0 R >> >>",
                                                     {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                                      "/Encoding /WinAnsiEncoding >>"});
    testing::TempDir dir;
    testing::write_file(dir.file("in.pdf"), file);
    auto run = testing::run_command("pdftotext -enc UTF-8 " + dir.file("in.pdf") + " -");
    ASSERT_EQ(run.status, 0);
    auto document = open_document(as_bytes(file));
    ASSERT_TRUE(document.ok());
    auto page = extract_page_text(*document, 0);
    ASSERT_TRUE(page.ok());
    auto words = [](const std::string& text) {
        std::istringstream in(text);
        std::vector<std::string> out;
        for (std::string w; in >> w;) out.push_back(w);
        return out;
    };
    EXPECT_EQ(words(page->text), words(run.out));
    EXPECT_EQ(page->text, "Quarterly report, March 2024\nRevenue grew by 12%\nwhile costs fell.\nPage 1");
}

}  // namespace
}  // namespace ostrivel
