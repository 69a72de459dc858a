#include <gtest/gtest.h>

#include "ops_test_support.hpp"
#include "ostrivel/ops.hpp"

namespace ostrivel {
namespace {

using ops_testing::open;
using ops_testing::page_text;
using ops_testing::pages_pdf;
using ops_testing::text_of;
using testing::make_pdf;


Result<Document> extract(const Document& doc, std::vector<uint64_t> indices) { return extract_pages(doc, indices); }

std::string entry(const Document& doc, ObjectId id, const char* key) {
    const PdfObject* value = dict_get(*get_object(doc, id).value(), key);
    return value ? text_of(*value) : "absent";
}

// Three pages under a node passing on media box, crop box, rotation and resources (a font); the
// second page has its own resources and rotation, and a link and a widget; page 3 links to page 1.
std::string inherited_pdf(const std::string& rotate = "270") {
    return make_pdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [9 0 R] >> >>",
                     "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 595 842] "
                     "/CropBox [5 5 590 837] /Rotate " + rotate + " /Resources << /Font << /F1 6 0 R >> >> >>",
                     "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>",
                     "<< /Type /Page /Parent 2 0 R /Rotate 0 /Resources << /XObject << /Im 10 0 R >> >> "
                     "/Annots [8 0 R 11 0 R] /MediaBox 12 0 R >>",
                     "<< /Type /Page /Parent 2 0 R /Annots [13 0 R] >>",
                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                     "<< /Length 5 >>\nstream\nq 1 Q\nendstream",
                     "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /P 4 0 R /Dest [5 0 R /Fit] >>",
                     "<< /FT /Tx /T (f) /Kids [11 0 R] >>",
                     "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 0 >>\nstream\n\nendstream",
                     "<< /Type /Annot /Subtype /Widget /Parent 9 0 R /P 4 0 R /Rect [0 0 1 1] >>",
                     "[0 0 300 400]",
                     "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest [3 0 R /Fit] >>"});
}

TEST(ExtractPages, IndicesAreCheckedBeforeAnythingIsBuilt) {
    Document five = open(pages_pdf(5));
    auto past = extract(five, {5});
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(format_error(past.error()),
              "ISO 32000-2 validation error: Page index 5 out of bounds (document has 5 pages)");
    Document three = open(pages_pdf(3));
    auto second = extract(three, {0, 9});
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().detail, "Page index 9 out of bounds (document has 3 pages)");

    Document empty = extract(three, {}).value();
    EXPECT_EQ(text_of(PdfObject(empty.trailer)), "<</Root 1 0 R /Size 3 >>");
    EXPECT_EQ(list_pages(empty).value().size(), 0u);
}

TEST(ExtractPages, ListedPagesComeInListOrderWithTheirOwnCopies) {
    Document source = open(pages_pdf(3));
    const std::string before = text_of(PdfObject(source.trailer));
    const size_t objects = source.object_table.size();

    Document out = extract(source, {2, 0}).value();
    auto pages = list_pages(out).value();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].id, (ObjectId{3, 0}));
    EXPECT_EQ(page_text(out, pages[0].id), "BT /F1 24 Tf 72 700 Td (Page 3) Tj ET");
    EXPECT_EQ(page_text(out, pages[1].id), "BT /F1 24 Tf 72 700 Td (Page 1) Tj ET");
    EXPECT_EQ(out.effective_version, (PdfVersion{2, 0}));
    EXPECT_EQ(out.trailer.get("Info"), nullptr);

    Document twice = extract(source, {1, 1}).value();
    auto copies = list_pages(twice).value();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(entry(twice, {2, 0}, "Count"), "2");
    EXPECT_NE(entry(twice, copies[0].id, "Contents"), entry(twice, copies[1].id, "Contents"));
    EXPECT_NE(text_of(*copies[0].resources), text_of(*copies[1].resources));  // separate font copies

    EXPECT_EQ(text_of(PdfObject(source.trailer)), before);
    EXPECT_EQ(source.object_table.size(), objects);
    EXPECT_NE(source.source, nullptr);
}

TEST(ExtractPages, InheritedAttributesAreWrittenOntoThePage) {
    Document source = open(inherited_pdf());
    Document first = extract(source, {0}).value();
    const ObjectId page{3, 0};
    EXPECT_EQ(entry(first, page, "MediaBox"), "[0 0 595 842]");
    EXPECT_EQ(entry(first, page, "CropBox"), "[5 5 590 837]");
    EXPECT_EQ(entry(first, page, "Rotate"), "270");
    EXPECT_EQ(entry(first, page, "Parent"), "2 0 R");
    EXPECT_EQ(entry(first, page, "Resources"), "<</Font <</F1 5 0 R >> >>");
    EXPECT_EQ(entry(first, {5, 0}, "BaseFont"), "/Helvetica");
    EXPECT_EQ(entry(first, page, "Contents"), "4 0 R");  // the font, reached through inheritance, comes last
    EXPECT_EQ(text_of(PdfObject(first.trailer)), "<</Root 1 0 R /Size 6 >>");

    // An inherited -90 is 270.
    EXPECT_EQ(entry(extract(open(inherited_pdf("-90")), {0}).value(), page, "Rotate"), "270");
    // An inherited 0 writes none.
    EXPECT_EQ(entry(extract(open(inherited_pdf("0")), {0}).value(), page, "Rotate"), "absent");
}

TEST(ExtractPages, OwnAttributesStayAndLinksLeaveNothingDangling) {
    Document source = open(inherited_pdf());
    Document second = extract(source, {1}).value();
    const ObjectId page{3, 0};
    EXPECT_EQ(entry(second, page, "Rotate"), "0");  // its own, as copied
    EXPECT_EQ(entry(second, page, "MediaBox"), "[0 0 300 400]");
    EXPECT_EQ(entry(second, page, "CropBox"), "[5 5 590 837]");
    EXPECT_EQ(entry(second, page, "Resources"), "<</XObject <</Im 4 0 R >> >>");
    // The link's /P leads to the copied page; its destination, another page, becomes null; the
    // widget's parent field is not copied and its /Parent is null.
    const PdfObject* annots = dict_get(*get_object(second, page).value(), "Annots");
    ASSERT_TRUE(annots && annots->as_array() && annots->as_array()->size() == 2);
    const ObjectId link = *annots->as_array()->at(0).as_reference();
    const ObjectId widget = *annots->as_array()->at(1).as_reference();
    EXPECT_EQ(entry(second, link, "P"), "3 0 R");
    EXPECT_EQ(entry(second, link, "Dest"), "[null /Fit]");
    EXPECT_EQ(entry(second, widget, "Parent"), "null");
    EXPECT_EQ(entry(second, widget, "P"), "3 0 R");
    EXPECT_EQ(get_catalog(second).value()->get("AcroForm"), nullptr);

    // Within one extraction, a link to another listed page leads to its copy.
    Document both = extract(source, {1, 2, 0}).value();
    auto pages = list_pages(both).value();
    ASSERT_EQ(pages.size(), 3u);
    const PdfObject* links = dict_get(*get_object(both, pages[0].id).value(), "Annots");
    EXPECT_EQ(entry(both, *links->as_array()->at(0).as_reference(), "Dest"), "[" + text_of(PdfObject(pages[1].id)) + " /Fit]");
    const PdfObject* back = dict_get(*get_object(both, pages[1].id).value(), "Annots");
    EXPECT_EQ(entry(both, *back->as_array()->at(0).as_reference(), "Dest"), "[" + text_of(PdfObject(pages[2].id)) + " /Fit]");
}

TEST(ExtractPages, AnEncryptedSourceIsRefused) {
    Document source = open(pages_pdf(1));
    source.trailer.set("Encrypt", ObjectId{1, 0});
    auto out = extract(source, {0});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, ErrorKind::Encryption);
}

// Bomb: 5,000 pages, each linking to its neighbours, its annotations pointing back at their page.
// Through the links every page reaches every other; a page's copy must still hold that page alone.
TEST(ExtractPages, PagesLinkedToEachOtherSplitInLinearTime) {
    constexpr int kPages = 5000;
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    auto page_number = [](int i) { return 3 + 2 * i; };
    for (int i = 0; i < kPages; ++i) {
        const int next = page_number((i + 1) % kPages), previous = page_number((i + kPages - 1) % kPages);
        kids += std::to_string(page_number(i)) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Annots [" +
                          std::to_string(page_number(i) + 1) + " 0 R] >>");
        objects.push_back("<< /Subtype /Link /Rect [0 0 1 1] /P " + std::to_string(page_number(i)) +
                          " 0 R /A << /S /GoTo /D [" + std::to_string(next) + " 0 R /Fit] >> /Next [" +
                          std::to_string(previous) + " 0 R] >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>";
    Document source = open(make_pdf(objects));
    PageIndex index = index_pages(source).value();
    size_t total = 0;
    for (uint64_t i = 0; i < kPages; ++i) {
        const uint64_t one[] = {i};
        Document page = extract_pages(source, index, one).value();
        total += page.object_table.size();
    }
    EXPECT_EQ(total, size_t(kPages) * 4);  // catalog, page tree, page, link
}

TEST(ExtractPages, CopiesBeyondMaxObjectsAreRefused) {
    Document source = open(pages_pdf(2));
    source.limits.max_objects = 10;
    EXPECT_TRUE(extract(source, {0, 1, 0}).ok());  // three pages of three objects each
    auto out = extract(source, {0, 1, 0, 1});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(format_error(out.error()), "Security limit exceeded: Extracted pages exceed max_objects");
}

}  // namespace
}  // namespace ostrivel
