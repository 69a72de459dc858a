// A few forms run many times over keep a glyph or a ruling segment per shown character or
// drawn edge: a page of a few kilobytes could fill gigabytes with them before the work bound
// stops it. The records one page keeps are bounded.
#include <gtest/gtest.h>

#include "ostrivel/extract.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

std::string form(const std::string& content) {
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length " + std::to_string(content.size()) +
           " >>\nstream\n" + content + "\nendstream";
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A page drawing forms that draw each other four times over, each with this content first.
Result<PageText> extract_with_form(const std::string& form_content) {
    std::string file = testing::make_single_page_pdf("/X Do /X Do /X Do /X Do", "<< /XObject << /X 5 0 R >> >>",
                                                     testing::fan_out_forms(5, int(kMaxFormDepth), form_content, 4));
    auto document = open_document(as_bytes(file));
    EXPECT_TRUE(document.ok());
    return extract_page_text(*document, 0);
}

TEST(ContentRecords, GlyphsOfAFormFanOutStopAtTheGlyphBound) {
    // Each run of a form shows 2,000 glyphs and runs the next form four times.
    auto page = extract_with_form("BT (" + repeat("a b ", 500) + ") Tj ET");
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().kind, ErrorKind::SecurityLimit);
    EXPECT_EQ(page.error().detail, "Content glyph limit exceeded: more than 1048576 glyphs");
}

TEST(ContentRecords, SegmentsOfAFormFanOutStopAtTheSegmentBound) {
    // Each rectangle is four ruling segments for one operator.
    auto page = extract_with_form(repeat("0 0 10 10 re ", 60) + "S");
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().kind, ErrorKind::SecurityLimit);
    EXPECT_EQ(page.error().detail, "Content segment limit exceeded: more than 4194304 ruling segments");
}

// Every q and BMC is a record until its Q or EMC; content that never closes them stops at the
// nesting bound, while closed ones, and what a form's run leaves open, stop counting.
TEST(ContentRecords, SavedStatesAndOpenSequencesStopAtTheNestingBound) {
    const int half = int(kMaxContentNesting / 2);
    auto extract = [](const std::string& content) {
        auto document = open_document(as_bytes(testing::make_single_page_pdf(content, "<< >>")));
        EXPECT_TRUE(document.ok());
        return extract_page_text(*document, 0);
    };
    auto page = extract(repeat("q ", half) + repeat("/P BMC ", half) + "q");
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().kind, ErrorKind::SecurityLimit);
    EXPECT_EQ(page.error().detail,
              "Content nesting limit exceeded: more than 65536 saved graphics states and open marked-content "
              "sequences");
    EXPECT_TRUE(extract(repeat("q /P BMC EMC Q ", 2 * half) + "BT /F1 9 Tf (a) Tj ET").ok());
    // A page drawing a form four times over: each run's records stop counting when it ends.
    std::string file = testing::make_single_page_pdf("/X Do /X Do /X Do /X Do", "<< /XObject << /X 5 0 R >> >>",
                                                     {form(repeat("q /P BMC ", half - 8))});
    auto document = open_document(as_bytes(file));
    ASSERT_TRUE(document.ok());
    EXPECT_TRUE(extract_page_text(*document, 0).ok());
}

}  // namespace
}  // namespace ostrivel
