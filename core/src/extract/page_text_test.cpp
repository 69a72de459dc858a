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
}() + "] /Encoding << /Differences [1 /f_i] >> >>";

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
        {"gap of 2 joins", at(0, 100, "a") + at(7, 100, "b"), "ab"},
        {"gap of 2.5 splits", at(0, 100, "a") + at(7.5, 100, "b"), "a b"},
        {"a space glyph splits whatever the gap", at(0, 100, "a") + at(5, 100, " ") + at(5.5, 100, "b"), "a b"},
        {"two spaces give one", at(0, 100, "a  b"), "a b"},
        {"no-break space splits", at(0, 100, "a\240b"), "a b"},
        {"white-space line is dropped", at(0, 200, "  ") + at(0, 100, "x") + at(0, 50, "\t"), "x"},
        {"ligature is one glyph", at(0, 100, "\001ne"), "fine"},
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

TEST(PageText, LinesWordsAndBoxes) {
    auto page = page_text("/P <</MCID 4>> BDC " + at(0, 102, "ab") + "EMC " + at(20, 102, "c") +
                          "/P <</MCID 5>> BDC " + at(7, 102, "d") + "EMC " + at(0, 50, "e") + "0 0 m 9 0 l S");
    ASSERT_TRUE(page.ok());
    ASSERT_EQ(page->lines.size(), 2u);
    // "d" starts at 7, inside "ab" (0 to 10): in x order it joins the word after b.
    const TextLine& first = page->lines[0];
    ASSERT_EQ(first.words.size(), 2u);
    EXPECT_EQ(first.words[0].text, "abd");
    EXPECT_EQ(first.words[0].mcid, 4);
    EXPECT_EQ(first.words[1].text, "c");
    EXPECT_FALSE(first.words[1].mcid);
    EXPECT_EQ(first.text, "abd c");
    EXPECT_EQ(page->text, "abd c\ne");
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
    for (int i = 0; i < 600; ++i) content += at((i * 37) % 500, 100 + (i % 50) * 1.5, "x", 2);
    std::string huge(400, '9');  // a number beyond the range of a float: infinity
    content += "BT /F1 10 Tf " + huge + " 0 0 1 0 0 Tm (y) Tj 1 0 0 1 5 " + huge + " Tm (z) Tj ET";
    auto page = page_text(content);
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

    // One page that does not parse fails the whole document.
    objects[8] = "<< /Length 6 >>\nstream\n(open \nendstream";
    std::string broken = testing::make_pdf(objects);
    auto damaged = open_document(as_bytes(broken));
    ASSERT_TRUE(damaged.ok());
    EXPECT_FALSE(extract_document_text(*damaged).ok());
    EXPECT_TRUE(extract_page_text(*damaged, 0).ok());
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
