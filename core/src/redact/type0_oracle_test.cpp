// Redacting a word of a Type 0 font, read back with pdftotext -bbox: the word goes, the painted
// box covers where it was printed, and every other word stays where it was. Where the font's
// widths are placed wrongly, the box lands beside the word and the words after it move.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "ostrivel/fonts.hpp"
#include "ostrivel/redact.hpp"
#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using testing::run_command;

const auto& stream = testing::stream_object;

const auto& cmap_body = testing::cmap_program;

// The Helvetica widths of the ASCII characters 32 to 126, as a list of /W; the one of
// `indirect` written as `reference` instead.
std::string helvetica_widths(int indirect = -1, const std::string& reference = "") {
    std::string list = "[";
    for (int c = 32; c <= 126; ++c)
        list += (c == indirect ? reference : std::to_string(int(helvetica_char_width(char32_t(c))))) + " ";
    return list + "]";
}

using Word = testing::PlacedWord;
using testing::two_byte_hex;

// A one-page file whose font F1 is the Type 0 font of objects 5 on.
std::string page_file(const std::string& media_box, const std::string& content, const std::vector<std::string>& font) {
    return testing::make_page_with_fonts("/MediaBox " + media_box, content, {font.at(0)}, {font.begin() + 1, font.end()});
}

// Objects 5 on: a Type 0 font without a program, with the given /Encoding and /W, a descriptor,
// a ToUnicode map of the printable ASCII codes (of `code_bytes` bytes), then `more`.
std::vector<std::string> type0_font(const std::string& encoding, const std::string& w, int code_bytes,
                                    const std::vector<std::string>& more) {
    std::vector<std::string> objects = {
        "<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding " + encoding +
            " /DescendantFonts [6 0 R] /ToUnicode 8 0 R >>",
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 1000 /W " + w + " >>",
        "<< /Type /FontDescriptor /FontName /Arial /Flags 32 /FontBBox [-665 -325 2000 1006] /ItalicAngle 0 "
        "/Ascent 905 /Descent -212 /CapHeight 716 /StemV 80 >>",
        stream("", cmap_body(code_bytes == 2 ? "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                                               "1 beginbfrange <0020> <007E> <0020> endbfrange"
                                             : "1 begincodespacerange <00> <FF> endcodespacerange\n"
                                               "1 beginbfrange <20> <7E> <0020> endbfrange")),
    };
    objects.insert(objects.end(), more.begin(), more.end());
    return objects;
}


TEST(RedactType0Fonts, WordsKeepTheirPlacesAndTheBoxCoversTheTerm) {
    if (!testing::have_tool("pdftotext")) GTEST_SKIP() << "pdftotext missing";
    struct Case {
        const char* name;
        double height;
        std::string file, term;
    } cases[] = {
        // /W [32 9 0 R] with the list, and one width inside it, behind references.
        {"widths behind references", 792,
         page_file("[0 0 612 792]", "BT /F1 12 Tf 72 700 Td " + two_byte_hex("AB CDEF GH") + " Tj ET",
                   type0_font("/Identity-H", "[32 9 0 R]", 2,
                              {helvetica_widths('C', "10 0 R"), std::to_string(int(helvetica_char_width('C')))})),
         "CDEF"},
        // One-byte codes through an embedded CMap, using another, to CIDs 1001 on, and the letters of
        // the term to CIDs of their own: the title fits the 200-point page at those widths.
        {"widths by CID", 50,
         page_file("[0 0 200 50]", "BT /F1 12 Tf 10 20 Td (Cina, il Grande et al) Tj ET",
                   type0_font("9 0 R", "[1001 " + helvetica_widths() + " 2001 [778 333 556 556 556]]", 1,
                              {stream("/Type /CMap /UseCMap 10 0 R",
                                      cmap_body("5 begincidchar <47> 2001 <72> 2002 <61> 2003 <6E> 2004 <64> 2005 "
                                                "endcidchar")),
                               stream("/Type /CMap", cmap_body("1 begincodespacerange <00> <FF> endcodespacerange\n"
                                                               "1 begincidrange <20> <7E> 1001 endcidrange"))})),
         "Grande"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const std::string before = dir.file("before.pdf"), after = dir.file("after.pdf");
        testing::write_file(before, c.file);
        auto doc = open_document(testing::to_bytes(c.file));
        ASSERT_TRUE(doc.ok());
        auto marked = mark_text_for_redaction(*doc, c.term, false);
        ASSERT_TRUE(marked.ok()) << format_error(marked.error());
        ASSERT_EQ(marked->size(), 1u);
        const Rectangle area = marked->front().rect;
        auto report = apply_redactions(*doc, {}, RedactionOptions{});
        ASSERT_TRUE(report.ok()) << format_error(report.error());
        auto bytes = write_document(*doc, WriteOptions{});
        ASSERT_TRUE(bytes.ok());
        testing::write_file(after, testing::to_string(*bytes));

        const auto old_words = testing::pdftotext_words(before), new_words = testing::pdftotext_words(after);
        // The box covers the term's printed place (pdftotext's box, less half a point of rounding).
        size_t terms = 0;
        for (const Word& w : old_words) {
            if (w.text != c.term) continue;
            ++terms;
            EXPECT_TRUE(area.x0 <= w.x0 + 0.5 && area.x1 >= w.x1 - 0.5 && area.y0 <= c.height - w.y1 + 0.5 &&
                        area.y1 >= c.height - w.y0 - 0.5)
                << "area " << area.x0 << " " << area.y0 << " " << area.x1 << " " << area.y1 << ", term " << w.x0
                << " " << c.height - w.y1 << " " << w.x1 << " " << c.height - w.y0;
        }
        EXPECT_EQ(terms, 1u);
        // The term is gone; every other word is where it was, within half a point.
        size_t kept = 0;
        for (const Word& o : old_words) {
            if (o.text == c.term) continue;
            ++kept;
            bool found = false;
            for (const Word& w : new_words)
                found = found || (w.text == o.text && std::fabs(w.x0 - o.x0) <= 0.5 && std::fabs(w.x1 - o.x1) <= 0.5 &&
                                  std::fabs(w.y0 - o.y0) <= 0.5 && std::fabs(w.y1 - o.y1) <= 0.5);
            EXPECT_TRUE(found) << o.text << " at " << o.x0 << " moved or went";
        }
        EXPECT_EQ(new_words.size(), kept);
        for (const Word& w : new_words) EXPECT_EQ(w.text.find(c.term), std::string::npos);
    }
}

}  // namespace
}  // namespace ostrivel
