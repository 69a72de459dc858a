// Marking in scripts written without spaces: a term in a Chinese, Japanese or Thai word takes its
// own glyphs and none of the text around it, as pdftotext and mutool read the redacted file; a
// word of a script written with spaces still goes whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ostrivel/redact.hpp"
#include "ostrivel/writer.hpp"
#include "redact/internal.hpp"
#include "syntax/unicode_properties.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

// A one-page file whose /F1 shows characters by their own values, an em wide, or of no width
// (`widths` false: a font that gives none, /DW 0).
std::string unicode_page(const std::string& content, const std::string& shown, bool widths = true) {
    std::vector<std::string> font = testing::unicode_type0_font(5, shown);
    if (!widths) font[1].replace(font[1].find("/DW 1000"), 8, "/DW 0");
    return testing::make_page_with_fonts("/MediaBox [0 0 612 792]", content, {font[0]}, {font[1], font[2]});
}

// Lines of /F1 at 12 points from (72, 700), `leading` apart.
std::string lines_content(const std::vector<std::string>& lines, double leading = 16) {
    std::string content = "BT /F1 12 Tf " + std::to_string(leading) + " TL 72 700 Td";
    for (const std::string& line : lines) content += " " + testing::unicode_hex(line) + " Tj T*";
    return content + " ET";
}

// `text` shown by one string from (72, 700), its glyphs set 12 apart by character spacing alone
// (in a font without widths, each glyph an em from the one before).
std::string spaced_out(const std::string& text) {
    return "BT /F1 12 Tf 12 Tc 72 700 Td " + testing::unicode_hex(text) + " Tj ET";
}

std::string without_white_space(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = uint8_t(text[i]);
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f') continue;
        if (c == 0xE3 && i + 2 < text.size() && uint8_t(text[i + 1]) == 0x80 && uint8_t(text[i + 2]) == 0x80) {
            i += 2;  // the ideographic space
            continue;
        }
        out += text[i];
    }
    return out;
}

// The characters of text, white space left out, in code point order: what a reader shows,
// whatever order it reads text set beside other text in.
std::vector<char32_t> characters(const std::string& text) {
    std::vector<char32_t> out;
    const std::string kept = without_white_space(text);
    for (size_t i = 0; i < kept.size();) {
        size_t length = 0;
        out.push_back(decode_utf8_at(reinterpret_cast<const unsigned char*>(kept.data()) + i, kept.size() - i, length));
        i += std::max<size_t>(length, 1);
    }
    std::sort(out.begin(), out.end());
    return out;
}

Document open(const std::string& pdf) {
    auto doc = open_document(testing::to_bytes(pdf));
    EXPECT_TRUE(doc.ok()) << format_error(doc.error());
    return std::move(doc).value();
}

Rectangle box_of(const TextGlyph& g) { return Rectangle{g.x0, g.y0, g.x1, g.y1}; }

// Whether the areas take exactly the glyphs whose indices are listed, as applying them does (the
// middle half of a glyph's box reached), and reach into no other glyph's box beyond where the
// boxes of the glyphs taken already do (those of lines set tight overlap).
void expect_exactly(const PageText& page, std::span<const Rectangle> areas, const std::vector<size_t>& taken) {
    for (size_t g = 0; g < page.glyphs.size(); ++g) {
        const Rectangle box = box_of(page.glyphs[g]);
        const bool own = std::find(taken.begin(), taken.end(), g) != taken.end();
        EXPECT_EQ(redact_detail::covers_glyph_any(box, areas), own) << "glyph " << g << " " << page.glyphs[g].text;
        if (own) continue;
        for (const Rectangle& area : areas) {
            if (!redact_detail::overlaps(box, area)) continue;
            // The part of the area in the glyph's box lies within the taken glyphs there.
            const Rectangle part{std::fmax(box.x0, area.x0), std::fmax(box.y0, area.y0), std::fmin(box.x1, area.x1),
                                 std::fmin(box.y1, area.y1)};
            bool within = false;
            for (size_t t : taken) {
                const Rectangle b = box_of(page.glyphs[t]);
                within = within || (redact_detail::overlaps(b, area) && part.x0 >= b.x0 && part.x1 <= b.x1 &&
                                    part.y0 >= b.y0 && part.y1 <= b.y1);
            }
            EXPECT_TRUE(within) << "glyph " << g << " " << page.glyphs[g].text;
        }
    }
}

// The indices of the glyphs showing the characters of `term` in order, the `nth` run of them.
std::vector<size_t> glyphs_showing(const PageText& page, const std::string& term, size_t nth = 0) {
    std::string all;
    std::vector<size_t> starts;
    for (const TextGlyph& g : page.glyphs) {
        starts.push_back(all.size());
        all += g.text;
    }
    size_t at = all.find(term);
    for (; at != std::string::npos && nth > 0; --nth) at = all.find(term, at + 1);
    std::vector<size_t> out;
    if (at == std::string::npos) return out;
    for (size_t g = 0; g < starts.size(); ++g)
        if (starts[g] >= at && starts[g] < at + term.size()) out.push_back(g);
    return out;
}

// The term goes, and only it: what pdftotext and mutool read of the redacted page is what they
// read before without the term's characters (in whatever order they read them). The page reads so through every marking path: the
// line search, a term across a line break, the page read otherwise (two runs of one line that a
// column gap parts, read joined by nothing), and the glyphs read in drawing order (a font without
// widths, each glyph drawn by itself). A term whose text normalises otherwise than it is drawn
// (half-width kana with a sound mark drawn apart, full-width letters) takes its own glyphs too.
// Hangul sets its words apart by spaces: a word of it goes whole.
TEST(GlyphMarks, TermTakesItsOwnGlyphs) {
    const bool pdftotext = testing::have_tool_or_skip("pdftotext");
    const bool mutool = testing::have_tool_or_skip("mutool");
    struct Case {
        const char* name;
        std::string content, shown;
        bool widths;
        std::string term, before, after;
    } cases[] = {
        {"within a line", lines_content({"光学技術×レーザー走査技術"}), "光学技術×レーザー走査", true, "学技",
         "光学技術×レーザー走査技術", "光術×レーザー走査技術"},
        {"twice in a line", lines_content({"光学技術×レーザー走査技術"}), "光学技術×レーザー走査", true, "技術",
         "光学技術×レーザー走査技術", "光学×レーザー走査"},
        {"a Latin term inside", lines_content({"株式会社ABC商事の報告"}), "株式会社商事の報告", true, "ABC",
         "株式会社ABC商事の報告", "株式会社商事の報告"},
        {"across a line break", lines_content({"これは秘密", "情報です"}), "これは秘密情報です", true, "秘密情報",
         "これは秘密情報です", "これはです"},
        {"across a column gap",
         "BT /F1 12 Tf 72 700 Td " + testing::unicode_hex("光学技") + " Tj 228 0 Td " + testing::unicode_hex("術情報") +
             " Tj ET",
         "光学技術情報", true, "技術", "光学技術情報", "光学情報"},
        {"half-width kana", lines_content({"天然ｶﾞｽ会社"}), "天然ｶﾞｽ会社", true, "ガス", "天然ｶﾞｽ会社", "天然会社"},
        {"full-width letters", lines_content({"株式会社ＡＢＣ商事"}), "株式会社ＡＢＣ商事", true, "ABC",
         "株式会社ＡＢＣ商事", "株式会社商事"},
        {"Thai", lines_content({"ภาษาไทยง่าย"}), "ภาษาไทยง่าย", true, "ไทย", "ภาษาไทยง่าย", "ภาษาง่าย"},
        {"without widths", spaced_out("光学技術の話"), "光学技術の話", false, "学技", "光学技術の話", "光術の話"},
        // Kanbun: a large kanji with small kana set beside it, one raised and one lowered.
        {"kana beside a kanji",
         "BT /F1 20 Tf 72 700 Td " + testing::unicode_hex("賜") + " Tj ET BT /F1 10 Tf 92.5 711 Td " +
             testing::unicode_hex("た") + " Tj ET BT /F1 10 Tf 92.5 699 Td " + testing::unicode_hex("ま") +
             " Tj ET BT /F1 20 Tf 110 700 Td " + testing::unicode_hex("ヘ") + " Tj ET",
         "賜たまヘ", true, "賜た", "賜たまヘ", "まヘ"},
        {"Hangul, a word whole", lines_content({"옛글이라 여기"}), "옛글이라여기", true, "글이", "옛글이라여기", "여기"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = unicode_page(c.content, c.shown, c.widths);
        Document doc = open(file);
        auto marked = mark_text_for_redaction(doc, c.term, false);
        ASSERT_TRUE(marked.ok()) << format_error(marked.error());
        ASSERT_FALSE(marked->empty());
        auto report = apply_redactions(doc, {}, RedactionOptions{});
        ASSERT_TRUE(report.ok()) << format_error(report.error());
        auto bytes = write_document(doc, WriteOptions{});
        ASSERT_TRUE(bytes.ok());
        const std::string term(c.term);
        EXPECT_TRUE(audit_redaction(*bytes, std::span(&term, 1)).ok());
        auto after = extract_document_text(open(testing::to_string(*bytes)));
        ASSERT_TRUE(after.ok());
        EXPECT_EQ(without_white_space(after->at(0).text), c.after);

        testing::TempDir dir;
        const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
        testing::write_file(in, file);
        testing::write_file(out, testing::to_string(*bytes));
        if (pdftotext) {
            EXPECT_EQ(characters(testing::tool_output("pdftotext -q -enc UTF-8 '" + in + "' -")), characters(c.before));
            EXPECT_EQ(characters(testing::tool_output("pdftotext -q -enc UTF-8 '" + out + "' -")), characters(c.after));
        }
        if (mutool) {
            EXPECT_EQ(characters(testing::tool_output("mutool draw -q -F txt -o - '" + in + "'")), characters(c.before));
            EXPECT_EQ(characters(testing::tool_output("mutool draw -q -F txt -o - '" + out + "'")), characters(c.after));
        }
    }
}

// The area of a term's glyphs is their boxes grown by 0.5 where the growth meets no other glyph:
// not into the letters beside them on their line, nor into the lines above and below where the
// leading leaves less room (or none: boxes of lines set tight overlap).
TEST(GlyphMarks, AreasReachNoOtherGlyph) {
    struct Case {
        double leading;
        double above, below;  // the growth expected over and under the term
    } cases[] = {{16, 0.5, 0.5}, {13.5, 0.3, 0.3}, {12, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leading);
        Document doc = open(unicode_page(lines_content({"光学技術", "光学技術", "光学技術"}, c.leading), "光学技術"));
        auto text = extract_document_text(doc);
        ASSERT_TRUE(text.ok());
        const PageText& page = text->at(0);
        std::vector<Rectangle> areas;
        ASSERT_TRUE(redact_detail::find_term_boxes(page, redact_detail::TextNeedle("学技", false), areas).ok());
        ASSERT_EQ(areas.size(), 3u);
        std::vector<size_t> taken;
        for (size_t k = 0; k < 3; ++k) {
            const std::vector<size_t> own = glyphs_showing(page, "学技", k);
            taken.insert(taken.end(), own.begin(), own.end());
        }
        expect_exactly(page, areas, taken);
        // The middle line: its glyphs abut their neighbours along the line.
        const TextGlyph& first = page.glyphs.at(glyphs_showing(page, "学技", 1).front());
        const TextGlyph& last = page.glyphs.at(glyphs_showing(page, "学技", 1).back());
        const Rectangle& middle = areas[1];
        EXPECT_DOUBLE_EQ(middle.x0, first.x0);
        EXPECT_DOUBLE_EQ(middle.x1, last.x1);
        EXPECT_NEAR(middle.y1, first.y1 + c.above, 1e-9);
        EXPECT_NEAR(middle.y0, first.y0 - c.below, 1e-9);
        // A term that starts a line grows before it.
        areas.clear();
        ASSERT_TRUE(redact_detail::find_term_boxes(page, redact_detail::TextNeedle("光学", false), areas).ok());
        ASSERT_EQ(areas.size(), 3u);
        EXPECT_DOUBLE_EQ(areas[1].x0, page.glyphs.at(glyphs_showing(page, "光学", 1).front()).x0 - 0.5);
    }
}

// Glyphs placed without widths cannot be measured apart: the area runs from the first glyph's
// origin to the start of the glyph after the term, the smallest run that holds them, and at the
// end of the text an em on.
TEST(GlyphMarks, GlyphsWithoutWidths) {
    Document doc = open(unicode_page(spaced_out("光学技術"), "光学技術", false));
    auto text = extract_document_text(doc);
    ASSERT_TRUE(text.ok());
    const PageText& page = text->at(0);
    // 光 at 72, 学 at 84, 技 at 96, 術 at 108.
    for (const auto& [term, end] : {std::pair<std::string, double>{"学技", 108}, {"技術", 108 + 12}}) {
        SCOPED_TRACE(term);
        std::vector<Rectangle> areas;
        ASSERT_TRUE(redact_detail::find_term_boxes(page, redact_detail::TextNeedle(term, false), areas).ok());
        ASSERT_EQ(areas.size(), 1u);
        expect_exactly(page, areas, glyphs_showing(page, term));
        EXPECT_NEAR(areas[0].x0, page.glyphs.at(glyphs_showing(page, term).front()).x0 - 0.5, 1e-9);
        EXPECT_NEAR(areas[0].x1, end, 1e-9);
    }
}

// The glyphs read in drawing order mark an occurrence no line shows by its glyphs too (here the
// words' texts are made to read otherwise than the glyphs, so that only that reading finds it).
TEST(GlyphMarks, DrawnReadingMarksTheGlyphs) {
    Document doc = open(unicode_page(lines_content({"光学技術×レーザー"}), "光学技術×レーザー字"));
    auto text = extract_document_text(doc);
    ASSERT_TRUE(text.ok());
    PageText page = text->at(0);
    for (TextLine& line : page.lines) {
        for (TextWord& word : line.words) {
            const size_t at = word.text.find("学");
            if (at != std::string::npos) word.text.replace(at, 3, "字");
        }
    }
    std::vector<Rectangle> areas;
    ASSERT_TRUE(redact_detail::find_term_boxes(page, redact_detail::TextNeedle("学技", false), areas).ok());
    ASSERT_EQ(areas.size(), 1u);
    expect_exactly(page, areas, glyphs_showing(page, "学技"));
}

// Past kMaxGrowthLook boxes near a term (a glyph drawn over itself by the thousand beside it) its
// glyphs there are marked each by its box, not grown, found at once; the term alone still goes.
TEST(GlyphMarks, GlyphsPiledBesideATermLeaveItUngrown) {
    std::string content = "BT /F1 12 Tf 1 0 0 1 72 700 Tm " + testing::unicode_hex("光学技術") + " Tj";
    for (uint64_t k = 0; k <= redact_detail::kMaxGrowthLook; ++k) content += " 1 0 0 1 60 700 Tm <5149> Tj";
    content += " ET";
    Document doc = open(unicode_page(content, "光学技術"));
    auto text = extract_document_text(doc);
    ASSERT_TRUE(text.ok());
    const PageText& page = text->at(0);
    const auto start = std::chrono::steady_clock::now();
    std::vector<Rectangle> areas;
    ASSERT_TRUE(redact_detail::find_term_boxes(page, redact_detail::TextNeedle("光学", false), areas).ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The glyph beside the pile is marked by its own box; the one after it, further off, as usual.
    const std::vector<size_t> own = glyphs_showing(page, "光学");
    ASSERT_EQ(areas.size(), own.size());
    EXPECT_EQ(areas[0], box_of(page.glyphs.at(own[0])));
    for (size_t g = 0; g < page.glyphs.size(); ++g) {
        const bool mine = std::find(own.begin(), own.end(), g) != own.end();
        EXPECT_EQ(redact_detail::covers_glyph_any(box_of(page.glyphs[g]), areas), mine) << g;
    }
}

}  // namespace
}  // namespace ostrivel
