/*
 * Tests flatten_form on small documents built from object text by doc_of, numbered in order from
 * 1. page_doc gives most tests one fixed layout (catalog, page tree, a single page, AcroForm), so
 * widget and stream numbers in the expectations can be read straight off the object lists. Each
 * test flattens, then checks the rewritten content stream, the page dictionary, the catalog and
 * which objects were pruned as unreachable. The last test drives the entry and content-byte limits
 * past their bounds across many pages.
 */
#include "ostrivel/forms.hpp"
#include "test_support.hpp"

namespace ostrivel {
namespace {

using forms_test::doc_of;
using forms_test::stream_text;
using forms_test::text_at;

// A zero-length stream, used wherever an appearance or filler object is needed but its bytes do
// not matter.
const std::string kEmptyStream = "<< /Length 0 >>\nstream\n\nendstream";

// Catalog 1 (with AcroForm 4), page tree 2, page 3 with the given extra keys, AcroForm 4 with
// /Fields `fields`, then `objects` from 5 on.
Document page_doc(const std::string& page_keys, const std::string& fields, std::vector<std::string> objects) {
    // The fixed objects go in front, so the caller's first object becomes number 5.
    objects.insert(objects.begin(), {
                                        "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + page_keys + " >>",
                                        "<< /Fields " + fields + " >>",
                                    });
    return doc_of(objects);
}

// Object 3 is the only page in every page_doc document.
const PdfObject& page_of(const Document& doc) { return forms_test::object_at(doc, 3); }

std::string content_of(const Document& doc) {
    // An error becomes a string that matches no expectation, so a failed read shows up as a
    // mismatch.
    auto content = page_content(doc, ObjectId{3, 0});
    return content.ok() ? testing::to_string(*content) : "<error>";
}

TEST(FormFlatten, DrawsAppearanceAtRectCorner) {
    // 5: text field widget drawn from stream 6; 7: a link that stays.
    Document doc = page_doc("/Annots [5 0 R 7 0 R] /Contents 8 0 R /Resources << /Font << /F1 9 0 R >> >>", "[5 0 R]",
                            {"<< /T (t) /Subtype /Widget /Rect [100 700 300 720] /AP << /N 6 0 R >> >>",
                             "<< /Type /XObject /Subtype /Form /BBox [0 0 200 20] /Length 0 >>\nstream\n\nendstream",
                             "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>",
                             "<< /Length 7 >>\nstream\n1 0 0 1 5 5 cm\nendstream",
                             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    auto count = flatten_form(doc);
    ASSERT_TRUE(count.ok()) << format_error(count.error());
    EXPECT_EQ(*count, 1u);
    // The old content is wrapped in q/Q. The appearance is placed at the lower-left corner of
    // /Rect [100 700 300 720], giving 100.00 700.00, and is named after widget number 5.
    EXPECT_EQ(content_of(doc), "q\n1 0 0 1 5 5 cm\nQ\nq 1 0 0 1 100.00 700.00 cm /FmFlat_5 Do Q\n");
    // Only the link is kept in /Annots. The new content stream is 10, the next number after the
    // nine existing objects. The font resources are kept beside the added XObject.
    EXPECT_EQ(text_at(doc, 3),
              "<</Annots [7 0 R] /Contents 10 0 R /MediaBox [0 0 612 792] /Parent 2 0 R "
              "/Resources <</Font <</F1 9 0 R >> /XObject <</FmFlat_5 6 0 R >> >> /Type /Page >>");
    EXPECT_EQ(text_at(doc, 1), "<</Pages 2 0 R /Type /Catalog >>");
    // The field, the old content and the AcroForm are pruned; the appearance stays.
    EXPECT_TRUE(forms_test::object_at(doc, 4).is_null());
    EXPECT_TRUE(forms_test::object_at(doc, 5).is_null());
    EXPECT_TRUE(forms_test::object_at(doc, 8).is_null());
    EXPECT_TRUE(forms_test::object_at(doc, 6).as_stream());
    // The new stream is Flate-compressed, so only its dictionary prefix is compared.
    EXPECT_NE(text_at(doc, 10).find("<</Filter /FlateDecode /Length "), std::string::npos);
    auto fields = list_form_fields(doc);
    ASSERT_TRUE(fields.ok());
    EXPECT_TRUE(fields->empty());
}

TEST(FormFlatten, CornersStatesAndNames) {
    // 5: reversed /Rect; 6: check box Off; 7: check box without /AS; 8: shares 5's appearance;
    // 9: another generation of a widget number; 10 and 11: hidden and not viewable.
    Document doc = page_doc(
        "/Annots [5 0 R 6 0 R 7 0 R 8 0 R 9 1 R 10 0 R 11 0 R << /Subtype /Widget /AP << /N 12 0 R >> >>] "
        "/Resources << /XObject << /FmFlat_8 14 0 R >> >>",
        "[5 0 R 6 0 R 7 0 R 8 0 R 9 0 R 10 0 R 11 0 R]",
        {"<< /T (a) /Rect [300 720 100 700] /AP << /N 12 0 R >> >>",
         "<< /T (b) /FT /Btn /AS /Off /Rect [-1.005 2 3 4] /AP << /N << /Yes 12 0 R /Off 13 0 R >> >> >>",
         "<< /T (c) /FT /Btn /Rect [0 0 1 1] /AP << /N << /Yes 12 0 R /Off 13 0 R >> >> >>",
         "<< /T (d) /Rect [1 1 2 2] /AP << /N 12 0 R >> >>",
         "<< /T (e) /Rect [3 3 4 4] /AP << /N 12 0 R >> >>",
         "<< /T (f) /F 6 /Rect [5 5 6 6] /AP << /N 12 0 R >> >>",
         "<< /T (g) /F 36 /Rect [7 7 8 8] /AP << /N 12 0 R >> >>",
         kEmptyStream, kEmptyStream, kEmptyStream});
    auto count = flatten_form(doc);
    ASSERT_TRUE(count.ok()) << format_error(count.error());
    // Five widgets are drawn. Widget 10 has /F 6, which sets bit 0x2, and widget 11 has /F 36,
    // which sets bit 0x20, so both are dropped. The direct widget is not a reference and is
    // therefore kept.
    EXPECT_EQ(*count, 5u);
    // The reversed /Rect still gives its minimum corner 100 700. Widget 6 in state Off draws
    // stream 13, and widget 7 with no /AS falls back to Yes. FmFlat_8 is already taken in the
    // page's resources, so widget 8 gets FmFlat_8_1. Coordinates are written with two decimals, so
    // -1.005 shows as -1.00.
    EXPECT_EQ(content_of(doc),
              "q\n\nQ\n"
              "q 1 0 0 1 100.00 700.00 cm /FmFlat_5 Do Q\n"
              "q 1 0 0 1 -1.00 2.00 cm /FmFlat_6 Do Q\n"
              "q 1 0 0 1 0.00 0.00 cm /FmFlat_7 Do Q\n"
              "q 1 0 0 1 1.00 1.00 cm /FmFlat_8_1 Do Q\n"
              "q 1 0 0 1 3.00 3.00 cm /FmFlat_9 Do Q\n");
    const PdfObject* resources = dict_get(page_of(doc), "Resources");
    ASSERT_TRUE(resources);
    EXPECT_EQ(forms_test::text_of(*resources),
              "<</XObject <</FmFlat_5 12 0 R /FmFlat_6 13 0 R /FmFlat_7 12 0 R /FmFlat_8 14 0 R "
              "/FmFlat_8_1 12 0 R /FmFlat_9 12 0 R >> >>");
    // The direct widget stays in /Annots and is never drawn.
    EXPECT_EQ(forms_test::text_of(*dict_get(page_of(doc), "Annots")), "[<</AP <</N 12 0 R >> /Subtype /Widget >>]");
}

TEST(FormFlatten, PagesWithNothingToDraw) {
    // A widget whose state appearance is not a reference is not drawn: the page stays as it was.
    std::string untouched_keys = "/Annots [5 0 R] /Contents 6 0 R";
    // The /Yes state is a direct dictionary, not a reference, so nothing is drawn.
    Document doc = page_doc(untouched_keys, "[5 0 R]",
                            {"<< /T (c) /FT /Btn /Rect [0 0 1 1] /AP << /N << /Yes << >> >> >> >>",
                             "<< /Length 2 >>\nstream\nq\nendstream"});
    std::string page_before = text_at(doc, 3);
    auto count = flatten_form(doc);
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, 0u);
    EXPECT_EQ(text_at(doc, 3), page_before);
    // Even with no drawing, /AcroForm is still removed from the catalog.
    EXPECT_EQ(text_at(doc, 1), "<</Pages 2 0 R /Type /Catalog >>");

    // Only a hidden widget: it leaves /Annots, the content stays.
    Document hidden = page_doc("/Annots [5 0 R] /Contents 6 0 R", "[5 0 R]",
                               {"<< /T (h) /F 2 /Rect [0 0 1 1] /AP << /N 7 0 R >> >>",
                                "<< /Length 2 >>\nstream\nq\nendstream", kEmptyStream});
    count = flatten_form(hidden);
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, 0u);
    // The page has no draws, so /Contents and the absent /Resources stay as they were. /Annots is
    // removed because nothing in it was kept.
    EXPECT_EQ(text_at(hidden, 3), "<</Contents 6 0 R /MediaBox [0 0 612 792] /Parent 2 0 R /Type /Page >>");

    // No form at all: nothing to do, and unreachable objects are still pruned.
    Document plain = doc_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>", "(orphan)"});
    count = flatten_form(plain);
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, 0u);
    // Object 3 is reachable from nothing, so pruning removes it even though there is no form.
    EXPECT_TRUE(forms_test::object_at(plain, 3).is_null());
}

TEST(FormFlatten, ContentArraysAndInheritedResources) {
    // /Resources is inherited from the page tree, with /XObject behind reference 8. /Annots is an
    // indirect array, and /Contents is an array of two streams.
    Document doc = doc_of({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /XObject 8 0 R >> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 4 0 R /Contents [6 0 R 7 0 R] >>",
        "[5 0 R]",
        "<< /T (t) /Rect [10 20 30 40] /AP << /N 9 0 R >> >>",
        "<< /Length 2 >>\nstream\nBT\nendstream",
        "<< /Length 2 >>\nstream\nET\nendstream",
        "<< /Im1 9 0 R >>",
        kEmptyStream,
    });
    auto count = flatten_form(doc);
    ASSERT_TRUE(count.ok()) << format_error(count.error());
    EXPECT_EQ(*count, 1u);
    // The two content streams are joined with a newline inside one q/Q.
    EXPECT_EQ(content_of(doc), "q\nBT\nET\nQ\nq 1 0 0 1 10.00 20.00 cm /FmFlat_5 Do Q\n");
    // The inherited /Im1 entry is copied into the page's own resources next to the new name.
    EXPECT_EQ(forms_test::text_of(*dict_get(page_of(doc), "Resources")),
              "<</XObject <</FmFlat_5 9 0 R /Im1 9 0 R >> >>");
    // Every annotation was a widget, so /Annots is removed.
    EXPECT_FALSE(dict_get(page_of(doc), "Annots"));
}

TEST(FormFlatten, SharedAnnotationsAndContentAreBounded) {
    // Many pages share one /Annots array of many entries.
    std::string entries, kids;
    for (int i = 0; i < 5000; ++i) entries += "null ";
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "", "[" + entries + "]"};
    // 900 pages each count the same 5000 entries. Page 839 brings the running total to 4,195,000,
    // which passes 4,194,304, where 838 pages make only 4,190,000.
    for (int i = 0; i < 900; ++i) {
        objects.push_back("<< /Type /Page /Parent 2 0 R /Annots 3 0 R >>");
        kids += std::to_string(i + 4) + " 0 R ";
    }
    // The page tree placeholder is filled in once all the kid references are known.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 900 >>";
    Document doc = doc_of(objects);
    auto count = flatten_form(doc);
    ASSERT_FALSE(count.ok());
    EXPECT_EQ(format_error(count.error()), "Security limit exceeded: Form flattening exceeds 4194304 entries");

    // Many pages share one content stream and one drawn widget.
    std::string content(4096, ' ');
    std::vector<std::string> shared = {
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [3 0 R] >> >>", "",
        "<< /T (w) /Rect [0 0 1 1] /AP << /N 4 0 R >> >>", kEmptyStream,
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"};
    kids.clear();
    // Each of the 40 pages draws widget 3 and rewrites the same 4096-byte content stream.
    for (int i = 0; i < 40; ++i) {
        shared.push_back("<< /Type /Page /Parent 2 0 R /Annots [3 0 R] /Contents 5 0 R >>");
        kids += std::to_string(i + 6) + " 0 R ";
    }
    shared[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 40 >>";
    Document pages = doc_of(shared);
    // The limit is lowered so the 25th page fails: 24 × 4096 is 98,304 and 25 × 4096 is 102,400.
    pages.limits.max_stream_bytes = 100000;
    count = flatten_form(pages);
    ASSERT_FALSE(count.ok());
    EXPECT_EQ(format_error(count.error()), "Security limit exceeded: Flattened page content exceeds max_stream_bytes");
}

}  // namespace
}  // namespace ostrivel
