#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "ostrivel/redact.hpp"
#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

const std::string kFont = "<< /Font << /F1 5 0 R >> >>";
const std::string kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

Document open(const std::string& pdf) {
    auto doc = open_document(testing::to_bytes(pdf));
    EXPECT_TRUE(doc.ok()) << format_error(doc.error());
    return std::move(doc).value();
}

Document text_page(const std::string& text, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> objects = {kHelvetica};
    objects.insert(objects.end(), extra.begin(), extra.end());
    return open(testing::make_single_page_pdf("BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET", kFont, objects));
}

std::string stream(const std::string& content) {
    return "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

std::string serialized(const PdfObject& object) {
    Bytes out;
    serialize_object(object, out);
    return testing::to_string(out);
}

const Dictionary& page_dict(const Document& doc) { return *doc.object_table.at({3, 0}).dict(); }

// The box of the word at `index` on the first line, grown by 0.5.
Rectangle grown_word(const Document& doc, size_t index) {
    auto text = extract_document_text(doc);
    const TextWord& w = text->at(0).lines.at(0).words.at(index);
    return Rectangle{w.x0 - 0.5, w.y0 - 0.5, w.x1 + 0.5, w.y1 + 0.5};
}

TEST(Marking, EmptyTextReadsAndChangesNothing) {
    Document doc = text_page("Alpha Beta");
    const auto before = doc.object_table;
    auto areas = mark_text_for_redaction(doc, "", false);
    ASSERT_TRUE(areas.ok());
    EXPECT_TRUE(areas->empty());
    EXPECT_EQ(doc.object_table, before);
}

TEST(Marking, EachOccurrenceCoversItsOwnWords) {
    Document doc = text_page("key one key two keykey");
    auto areas = mark_text_for_redaction(doc, "key", false);
    ASSERT_TRUE(areas.ok());
    // "keykey" holds two occurrences, each marking the whole word.
    ASSERT_EQ(areas->size(), 4u);
    EXPECT_EQ((*areas)[0].rect, grown_word(doc, 0));
    EXPECT_EQ((*areas)[1].rect, grown_word(doc, 2));
    EXPECT_EQ((*areas)[2].rect, grown_word(doc, 4));
    EXPECT_EQ((*areas)[3].rect, grown_word(doc, 4));
    for (const RedactionArea& a : *areas) {
        EXPECT_EQ(a.page_index, 0u);
        EXPECT_EQ(a.color, (std::array<double, 3>{0, 0, 0}));
        EXPECT_FALSE(a.overlay_text);
    }
    const Array& annots = *page_dict(doc).get("Annots")->as_array();
    ASSERT_EQ(annots.size(), 4u);
    const Dictionary& first = *doc.object_table.at(*annots[0].as_reference()).dict();
    EXPECT_EQ(serialized(first),
              "<</IC [0 0 0] /QuadPoints [" + format_real(areas->at(0).rect.x0) + " " +
                  format_real(areas->at(0).rect.y1) + " " + format_real(areas->at(0).rect.x1) + " " +
                  format_real(areas->at(0).rect.y1) + " " + format_real(areas->at(0).rect.x0) + " " +
                  format_real(areas->at(0).rect.y0) + " " + format_real(areas->at(0).rect.x1) + " " +
                  format_real(areas->at(0).rect.y0) + "] /Rect [" + format_real(areas->at(0).rect.x0) + " " +
                  format_real(areas->at(0).rect.y0) + " " + format_real(areas->at(0).rect.x1) + " " +
                  format_real(areas->at(0).rect.y1) + "] /Subtype /Redact /Type /Annot >>");
}

TEST(Marking, PhrasesCaseAndSpaces) {
    struct Case {
        std::string needle;
        bool case_insensitive;
        size_t areas;
    } cases[] = {
        {"Alpha Beta", false, 1},  // two words and the space between them
        {"alpha", false, 0},
        {"alpha", true, 1},
        {"ALPHA", true, 1},
        {" ", false, 0},           // lies in a joining space only
        {"pha", false, 1},         // part of a word: the whole word
        {"Gamma", false, 0},
    };
    for (const auto& c : cases) {
        Document doc = text_page("Alpha Beta");
        auto areas = mark_text_for_redaction(doc, c.needle, c.case_insensitive);
        ASSERT_TRUE(areas.ok());
        EXPECT_EQ(areas->size(), c.areas) << c.needle;
        if (c.needle == "Alpha Beta") {
            const Rectangle a = grown_word(doc, 0), b = grown_word(doc, 1);
            EXPECT_EQ(areas->at(0).rect, (Rectangle{a.x0, std::min(a.y0, b.y0), b.x1, std::max(a.y1, b.y1)}));
        }
        if (c.needle == "pha") {
            EXPECT_EQ(areas->at(0).rect, grown_word(doc, 0));
        }
    }
}

// A word broken by a hyphen at the end of a line reads joined with the first word of the next
// line: a term across the break marks both parts; a term within one part is found in its line.
TEST(Marking, TermsBrokenAtALineEnd) {
    struct Case {
        std::string needle;
        bool case_insensitive;
        size_t areas;
        size_t next_words = 1;  // of the next line, covered by the second area
    } cases[] = {
        {"assigned", false, 2},
        {"ASSIGNED", true, 2},
        {"ssig", false, 2},
        {"signed", false, 1},          // wholly in the next line
        {"as", false, 1},              // wholly in the broken word
        {"assigned to", false, 2, 2},  // reaches past the continued word, as the lines read joined
        {"assorted", false, 0},
    };
    const std::string content = "BT /F1 12 Tf 14 TL 72 700 Td (values are as-) Tj T* (signed to names) Tj T* "
                                "(un-) Tj 0 -200 Td (related words) Tj ET";
    for (const auto& c : cases) {
        Document doc = open(testing::make_single_page_pdf(content, kFont, {kHelvetica}));
        auto areas = mark_text_for_redaction(doc, c.needle, c.case_insensitive);
        ASSERT_TRUE(areas.ok());
        ASSERT_EQ(areas->size(), c.areas) << c.needle;
        auto text = extract_document_text(doc);
        const TextWord& broken = text->at(0).lines.at(0).words.back();
        const TextWord& continued = text->at(0).lines.at(1).words.front();
        const TextWord& last = text->at(0).lines.at(1).words.at(c.next_words - 1);
        if (c.areas == 2) {
            EXPECT_EQ(areas->at(0).rect, (Rectangle{broken.x0 - 0.5, broken.y0 - 0.5, broken.x1 + 0.5, broken.y1 + 0.5}));
            EXPECT_EQ(areas->at(1).rect, (Rectangle{continued.x0 - 0.5, std::fmin(continued.y0, last.y0) - 0.5,
                                                    last.x1 + 0.5, std::fmax(continued.y1, last.y1) + 0.5}));
        }
    }
    // Where the text goes on far below (after a figure, or at the top of the next column), the
    // word goes on there, as its glyphs are drawn and as a person reads the page.
    Document doc = open(testing::make_single_page_pdf(content, kFont, {kHelvetica}));
    auto areas = mark_text_for_redaction(doc, "unrelated", false);
    ASSERT_TRUE(areas.ok());
    EXPECT_EQ(areas->size(), 2u);
}

// Where pdftotext reads the page otherwise than its lines, or its glyphs read in drawing order show
// a term the lines split, the term is marked there as it is given (letter case counts): a chain of
// lines broken by hyphens (an area per line), capitals set in small capitals letter-spaced, which
// the lines part at the change of size (one area over the heading's word, its neighbours left),
// letters set apart beside a running head (one area over the letters), and runs of a line parted
// by a column gap, which pdftotext prints as lines, joined where they break inside an address.
TEST(Marking, TermsReadAsOtherReadersReadThem) {
    const std::string heading = "BT 1 0 0 1 72 720 Tm 0.5 Tc /F1 10 Tf (M) Tj /F1 8 Tf (ACHINE) Tj /F1 10 Tf ( L) Tj "
                                "/F1 8 Tf (EARNING) Tj 0 Tc ET";
    std::string spaced = "BT /F1 12 Tf";
    for (int k = 0; k < 5; ++k) spaced += " 1 0 0 1 " + std::to_string(72 + 12 * k) + " 720 Tm (" + "ANEXO"[k] + ") Tj";
    spaced += " ET BT /F1 9 Tf 300 720 Td (Page 3 of 7) Tj ET";
    struct Case {
        std::string content, needle;
        // The words each area covers, as (line, first word, last word).
        std::vector<std::array<size_t, 3>> areas;
    } cases[] = {
        {"BT /F1 12 Tf 14 TL 72 700 Td (a narrow Jo-) Tj T* (h-) Tj T* (n Doe wrote) Tj ET", "John Doe",
         {{0, 2, 2}, {1, 0, 0}, {2, 0, 1}}},
        {"BT /F1 12 Tf 14 TL 72 700 Td (a narrow Jo-) Tj T* (h-) Tj T* (n Doe wrote) Tj ET", "john", {}},
        {heading, "MACHINE", {{0, 0, 1}}},
        {heading, "Machine", {}},
        {heading, "ACHINE LEARNING", {{0, 1, 3}}},
        {spaced, "ANEXO", {{0, 0, 4}}},
        {spaced, "NEX", {{0, 1, 3}}},
        // Runs of a line that a column gap parts, an address broken between them.
        {"BT /F1 12 Tf 72 700 Td (Visit www.mozilla) Tj 200 0 Td (.org today) Tj ET", "www.mozilla.org", {{0, 1, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content + " / " + c.needle);
        Document doc = open(testing::make_single_page_pdf(c.content, kFont, {kHelvetica}));
        auto text = extract_document_text(doc);
        ASSERT_TRUE(text.ok());
        auto areas = mark_text_for_redaction(doc, c.needle, false);
        ASSERT_TRUE(areas.ok());
        ASSERT_EQ(areas->size(), c.areas.size());
        for (size_t k = 0; k < c.areas.size(); ++k) {
            const TextLine& line = text->at(0).lines.at(c.areas[k][0]);
            const TextWord &first = line.words.at(c.areas[k][1]), &last = line.words.at(c.areas[k][2]);
            double y0 = first.y0, y1 = first.y1;
            for (size_t w = c.areas[k][1]; w <= c.areas[k][2]; ++w) {
                y0 = std::fmin(y0, line.words[w].y0);
                y1 = std::fmax(y1, line.words[w].y1);
            }
            const Rectangle expected{first.x0 - 0.5, y0 - 0.5, last.x1 + 0.5, y1 + 0.5};
            EXPECT_EQ(areas->at(k).rect, expected) << k;
        }
    }
}

// Content made to show a term in thousands of places only the glyphs read in drawing order find
// ("a" then "b" drawn back over it), beside thousands of occurrences in glyphs each taller than the
// page's cells: marking them would look at every tall box for every glyph. Past the bound marking
// fails with SecurityLimit, naming it.
TEST(Marking, GlyphsReadInDrawingOrderAreMarkedWithinABound) {
    const int n = 4200;
    std::string content = "BT /F1 300 Tf 1 0 0 1 0 0 Tm [";
    for (int k = 0; k < n; ++k) content += "(ab) -4000 ";
    content += "] TJ /F1 10 Tf";
    for (int k = 0; k < n; ++k) {
        const std::string y = std::to_string(-20 - 12 * k);
        content += " 1 0 0 1 -500 " + y + " Tm (a) Tj 1 0 0 1 -501 " + y + " Tm (b) Tj";
    }
    content += " ET";
    Document doc = open(testing::make_single_page_pdf(content, kFont, {kHelvetica}));
    auto areas = mark_text_for_redaction(doc, "ab", false);
    ASSERT_FALSE(areas.ok());
    EXPECT_EQ(areas.error().kind, ErrorKind::SecurityLimit);
    EXPECT_NE(areas.error().detail.find(std::to_string(uint64_t(1) << 26) + " boxes"), std::string::npos)
        << areas.error().detail;
    // A few such places are marked: each pair by the word holding it.
    std::string few = "BT /F1 10 Tf";
    for (int k = 0; k < 3; ++k) {
        const std::string y = std::to_string(700 - 12 * k);
        few += " 1 0 0 1 100 " + y + " Tm (a) Tj 1 0 0 1 99 " + y + " Tm (b) Tj";
    }
    Document small = open(testing::make_single_page_pdf(few + " ET", kFont, {kHelvetica}));
    auto marked = mark_text_for_redaction(small, "ab", false);
    ASSERT_TRUE(marked.ok()) << format_error(marked.error());
    EXPECT_EQ(marked->size(), 3u);
}

// A page showing `content` in Helvetica (/F1) and in a font (/F2) whose codes are the characters
// they show (testing::unicode_type0_font), those of Han and Hangul among them.
std::string two_font_page(const std::string& content) {
    const std::vector<std::string> unicode = testing::unicode_type0_font(6, "原告起诉东北电气发展股份有限公司옛글이라여");
    return testing::make_page_with_fonts("/MediaBox [0 0 612 792]", content, {kHelvetica, unicode[0]},
                                         {unicode[1], unicode[2]});
}

// Lines of Han at 12 points, 14 apart, in /F2.
std::string han_lines(const std::vector<std::string>& lines, double gap = 14) {
    std::string content = "BT /F2 12 Tf " + std::to_string(gap) + " TL 72 700 Td";
    for (const std::string& line : lines) content += " " + testing::unicode_hex(line) + " Tj T*";
    return content + " ET";
}

// A term that ends one line and goes on at the start of the next reads whole to a reader who joins
// the lines by a space: each line's part is marked by an area of its own. Lines that follow each
// other in the text but not in reading (another column, far down the page) are not joined as
// lines; but their glyphs read in the order they are drawn show the term, its words drawn one
// after the other, however far apart (as the audit reads them), and are marked so too. Where the
// line breaks inside a word of a script written without spaces (Han here), or inside an address,
// the lines read joined by nothing too; a word of a script written with spaces broken without a
// hyphen stays two words. (A word of Han takes only the term's glyphs.)
TEST(Marking, TermsAcrossALineBreak) {
    struct Case {
        std::string content, needle;
        bool case_insensitive;
        // The words each area covers, as (line, first word, last word); `glyphs`: the glyphs of the
        // line's first word each area takes, as (line, first glyph, last glyph).
        std::vector<std::array<size_t, 3>> areas;
        bool glyphs = false;
    } cases[] = {
        {"BT /F1 12 Tf 14 TL 72 700 Td (Report by John) Tj T* (Doe and others) Tj ET", "John Doe", false,
         {{0, 2, 2}, {1, 0, 0}}},
        {"BT /F1 12 Tf 14 TL 72 700 Td (Report by John) Tj T* (Doe and others) Tj ET", "by john doe and", true,
         {{0, 1, 2}, {1, 0, 1}}},
        {"BT /F1 12 Tf 14 TL 72 700 Td (Report by John) Tj T* (Doe and others) Tj ET", "John Doe and others", false,
         {{0, 2, 2}, {1, 0, 2}}},
        {"BT /F1 12 Tf 14 TL 72 700 Td (Report by John) Tj T* (Doe and others) Tj ET", "John  Doe", false,
         {{0, 2, 2}, {1, 0, 0}}},
        {"BT /F1 12 Tf 14 TL 72 700 Td (Report by John) Tj T* (Doe and others) Tj ET", "JohnDoe", false, {}},
        // The next line of the text stands in the column to the right, or far below.
        {"BT /F1 12 Tf 72 700 Td (Report by John) Tj 300 -14 Td (Doe and others) Tj ET", "John Doe", false,
         {{0, 2, 2}, {1, 0, 0}}},
        {"BT /F1 12 Tf 72 700 Td (Report by John) Tj 0 -200 Td (Doe and others) Tj ET", "John Doe", false,
         {{0, 2, 2}, {1, 0, 0}}},
        {"BT /F1 12 Tf 72 700 Td (Report by John) Tj 0 -200 Td (Doe and others) Tj ET", "by Doe", false, {}},
        // Text turned upward: the next line stands to the right.
        {"BT /F1 12 Tf 0 1 -1 0 300 100 Tm (Report by John) Tj 0 -14 Td (Doe and others) Tj ET", "John Doe", false,
         {{0, 2, 2}, {1, 0, 0}}},
        {han_lines({"原告起诉东北电气", "发展股份有限公司"}), "东北电气发展股份", false, {{0, 4, 7}, {1, 0, 3}}, true},
        {han_lines({"原告起诉东北电气", "发展股份有限公司"}, 100), "东北电气发展", false, {}},
        // An Old Hangul syllable written in jamo, broken between its consonant and its vowel.
        {han_lines({"옛 글 ᄋ", "ᅵ라여 글"}), "이라여", false, {{0, 2, 2}, {1, 0, 0}}},
        {"BT /F1 12 Tf 14 TL 72 700 Td (Visit www.mozilla) Tj T* (.org today) Tj ET", "WWW.Mozilla.org", true,
         {{0, 1, 1}, {1, 0, 0}}},
        {"BT /F1 12 Tf 14 TL 72 700 Td (Write to jane@) Tj T* (example.com now) Tj ET", "jane@example.com", false,
         {{0, 2, 2}, {1, 0, 0}}},
        {"BT /F1 12 Tf 14 TL 72 700 Td (A well-) Tj T* (known name) Tj ET", "well-known", false,
         {{0, 1, 1}, {1, 0, 0}}},
        {"BT /F1 12 Tf 14 TL 72 700 Td (The foo) Tj T* (bar stool) Tj ET", "foobar", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content + " / " + c.needle);
        Document doc = open(two_font_page(c.content));
        auto text = extract_document_text(doc);
        ASSERT_TRUE(text.ok());
        ASSERT_EQ(text->at(0).lines.size(), 2u);
        auto areas = mark_text_for_redaction(doc, c.needle, c.case_insensitive);
        ASSERT_TRUE(areas.ok());
        ASSERT_EQ(areas->size(), c.areas.size());
        for (size_t k = 0; k < c.areas.size(); ++k) {
            const TextLine& line = text->at(0).lines.at(c.areas[k][0]);
            if (c.glyphs) {
                // The area takes those glyphs (reaching the middle half of their boxes) and no other.
                const TextWord& word = line.words.at(0);
                const PageText& page = text->at(0);
                for (size_t g = 0; g < word.glyph_count; ++g) {
                    const TextGlyph& glyph = page.glyphs.at(page.word_glyphs.at(word.glyphs_from + g).glyph);
                    const double qx = (glyph.x1 - glyph.x0) / 4, qy = (glyph.y1 - glyph.y0) / 4;
                    const Rectangle& a = areas->at(k).rect;
                    const bool taken = glyph.x1 - qx > a.x0 && glyph.x0 + qx < a.x1 && glyph.y1 - qy > a.y0 &&
                                       glyph.y0 + qy < a.y1;
                    EXPECT_EQ(taken, g >= c.areas[k][1] && g <= c.areas[k][2]) << k << " " << glyph.text;
                }
                continue;
            }
            const TextWord &first = line.words.at(c.areas[k][1]), &last = line.words.at(c.areas[k][2]);
            const Rectangle expected{std::fmin(first.x0, last.x0) - 0.5, std::fmin(first.y0, last.y0) - 0.5,
                                     std::fmax(first.x1, last.x1) + 0.5, std::fmax(first.y1, last.y1) + 0.5};
            EXPECT_EQ(areas->at(k).rect, expected) << k;
        }
    }
}

// Text is compared in its compatibility normal form: a ligature glyph reads as its letters, and
// the term's own ligatures and full-width letters as theirs. Letter case still counts unless
// told otherwise.
TEST(Marking, CompatibilityFormsMatchTheirLetters) {
    const std::string map = stream("1 begincodespacerange <00> <FF> endcodespacerange 6 beginbfchar <01> <006F> "
                                   "<02> <FB03> <03> <0063> <04> <0065> <05> <FF2A> <06> <0020> endbfchar");
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>";
    struct Case {
        std::string needle;
        bool case_insensitive;
        size_t areas;
    } cases[] = {
        {"office", false, 1}, {"ffi", false, 1},   {"o\xEF\xAC\x83" "ce", false, 1}, {"OFFICE", true, 1},
        {"Office", false, 0}, {"J", false, 1},     {"\xEF\xBC\xAA", false, 1},        {"j", false, 0},
        {"j", true, 1},       {"office J", false, 1},
    };
    for (const auto& c : cases) {
        Document doc = open(testing::make_single_page_pdf("BT /F1 12 Tf 72 700 Td <010203040605> Tj ET", kFont,
                                                          {font, map}));
        auto text = extract_document_text(doc);
        ASSERT_EQ(text->at(0).lines.at(0).text, "o\xEF\xAC\x83" "ce \xEF\xBC\xAA");
        auto areas = mark_text_for_redaction(doc, c.needle, c.case_insensitive);
        ASSERT_TRUE(areas.ok());
        ASSERT_EQ(areas->size(), c.areas) << c.needle;
        if (c.needle == "office") {
            EXPECT_EQ(areas->at(0).rect, grown_word(doc, 0));
        }
        if (c.needle == "J") {
            EXPECT_EQ(areas->at(0).rect, grown_word(doc, 1));
        }
    }
}

// Where marked content gives a replacement text, the page text reads the replacement and a viewer
// draws the glyphs under it: a term in either is marked, over the glyphs.
TEST(Marking, ReplacementTextsAndTheGlyphsUnderThem) {
    const std::string content = "BT /F1 12 Tf 72 700 Td /Span << /ActualText (Name) >> BDC (John Doe) Tj EMC "
                                "( and others) Tj ET";
    struct Case {
        std::string needle;
        size_t areas;
    } cases[] = {{"Name", 1}, {"John", 1}, {"Doe", 1}, {"others", 1}, {"Nobody", 0}};
    for (const auto& c : cases) {
        Document doc = open(testing::make_single_page_pdf(content, kFont, {kHelvetica}));
        auto text = extract_document_text(doc);
        ASSERT_EQ(text->at(0).text, "Name and others");
        auto areas = mark_text_for_redaction(doc, c.needle, false);
        ASSERT_TRUE(areas.ok());
        ASSERT_EQ(areas->size(), c.areas) << c.needle;
        if (c.areas == 0) continue;
        // Over the glyphs of "John Doe" (72 to 123.4), or right of them.
        const Rectangle r = areas->at(0).rect;
        EXPECT_GE(r.x0, c.needle == "others" ? 125 : 71) << c.needle;
        EXPECT_LE(r.x1, c.needle == "others" ? 200 : 124) << c.needle;
    }
}

TEST(Marking, ExistingAnnotationsAreKept) {
    // An indirect /Annots array keeps its entries and becomes direct; any non-array is replaced.
    for (const std::string& annots : {std::string("/Annots 6 0 R"), std::string("/Annots << /A 1 >>")}) {
        std::string pdf = testing::make_pdf({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + kFont + " /Contents 4 0 R " +
                annots + " >>",
            stream("BT /F1 12 Tf 72 700 Td (Secret) Tj ET"),
            kHelvetica,
            "[7 0 R]",
            "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>",
        });
        Document doc = open(pdf);
        ASSERT_TRUE(mark_text_for_redaction(doc, "Secret", false).ok());
        const Array& list = *page_dict(doc).get("Annots")->as_array();
        if (annots == "/Annots 6 0 R") {
            ASSERT_EQ(list.size(), 2u);
            EXPECT_EQ(*list[0].as_reference(), (ObjectId{7, 0}));
            EXPECT_EQ(*list[1].as_reference(), (ObjectId{8, 0}));
            EXPECT_EQ(serialized(doc.object_table.at({6, 0})), "[7 0 R]");  // left alone
        } else {
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(*list[0].as_reference(), (ObjectId{8, 0}));
        }
    }
}

TEST(Marking, AnnotationDictionaryAndPageBounds) {
    Document doc = text_page("x");
    RedactionArea area;
    area.rect = Rectangle{100, 200, 50, 150};
    area.color = {0.25, 1, 0};
    area.overlay_text = "";
    auto id = add_redact_annotation(doc, area);
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(*id, (ObjectId{6, 0}));
    EXPECT_EQ(serialized(doc.object_table.at(*id)),
              "<</IC [0.25 1 0] /OverlayText (\\357\\273\\277) /QuadPoints [50 200 100 200 50 150 100 150] "
              "/Rect [50 150 100 200] /Subtype /Redact /Type /Annot >>");

    const auto before = doc.object_table;
    area.page_index = 1;
    auto out_of_bounds = add_redact_annotation(doc, area);
    ASSERT_FALSE(out_of_bounds.ok());
    EXPECT_EQ(format_error(out_of_bounds.error()), "ISO 32000-2 validation error: Page index 1 out of bounds");
    EXPECT_EQ(doc.object_table, before);
}

TEST(Marking, PageNamedWithAWrongGenerationGetsTheAnnotation) {
    std::string pdf = testing::make_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 1 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + kFont + " /Contents 4 0 R >>",
        stream("BT /F1 12 Tf 72 700 Td (Secret) Tj ET"),
        kHelvetica,
    });
    Document doc = open(pdf);
    auto areas = mark_text_for_redaction(doc, "Secret", false);
    ASSERT_TRUE(areas.ok());
    ASSERT_EQ(areas->size(), 1u);
    const PdfObject* annots = page_dict(doc).get("Annots");
    ASSERT_TRUE(annots && annots->as_array());
    EXPECT_EQ(*annots->as_array()->at(0).as_reference(), (ObjectId{6, 0}));
}

// Terms marked together give what marking them one after the other gives: the same areas in the
// same order and the same annotations (objects and /Annots order); empty terms take no part.
TEST(Marking, TermsMarkedTogetherAsOneAfterTheOther) {
    const std::string content = "BT /F1 12 Tf 14 TL 72 700 Td (Alpha Beta Gamma) Tj T* (Beta Al-) Tj T* (pha Delta) Tj "
                                "ET";
    const std::vector<std::string> terms = {"Beta", "", "Alpha", "Beta", "Delta Al"};
    Document one = open(testing::make_single_page_pdf(content, kFont, {kHelvetica}));
    std::vector<RedactionArea> each;
    for (const std::string& term : terms) {
        auto marked = mark_text_for_redaction(one, term, false);
        ASSERT_TRUE(marked.ok());
        each.insert(each.end(), marked->begin(), marked->end());
    }
    Document together = open(testing::make_single_page_pdf(content, kFont, {kHelvetica}));
    auto marked = mark_terms_for_redaction(together, terms, false);
    ASSERT_TRUE(marked.ok());
    ASSERT_EQ(marked->size(), each.size());
    for (size_t k = 0; k < each.size(); ++k) EXPECT_EQ(marked->at(k).rect, each[k].rect) << k;
    EXPECT_EQ(together.object_table, one.object_table);
}

TEST(Marking, EveryPageInOrder) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + kFont + " /Contents 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + kFont + " /Contents 6 0 R >>",
        stream("BT /F1 12 Tf 72 700 Td (one Secret) Tj 0 -20 Td (Secret two) Tj ET"),
        stream("BT /F1 12 Tf 72 700 Td (3 Secret) Tj ET"),
    };
    objects[2].replace(objects[2].find("5 0 R >> >>"), 5, "7 0 R");
    objects[3].replace(objects[3].find("5 0 R >> >>"), 5, "7 0 R");
    objects.push_back(kHelvetica);
    Document doc = open(testing::make_pdf(objects));
    auto areas = mark_text_for_redaction(doc, "Secret", false);
    ASSERT_TRUE(areas.ok()) << format_error(areas.error());
    ASSERT_EQ(areas->size(), 3u);
    EXPECT_EQ(areas->at(0).page_index, 0u);
    EXPECT_GT(areas->at(0).rect.y0, areas->at(1).rect.y0);  // line order
    EXPECT_EQ(areas->at(2).page_index, 1u);
    EXPECT_EQ(doc.object_table.at({3, 0}).dict()->get("Annots")->as_array()->size(), 2u);
    EXPECT_EQ(doc.object_table.at({4, 0}).dict()->get("Annots")->as_array()->size(), 1u);
}

}  // namespace
}  // namespace ostrivel
