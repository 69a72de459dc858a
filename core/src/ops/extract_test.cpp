/*
 * Exercises extract_pages, which copies chosen pages of a parsed document into a new document.
 * Each test builds a small PDF with make_pdf, where the n-th string becomes object n, then opens
 * it and extracts pages. It inspects the result through list_pages and get_object, and through the
 * local helpers entry, fields_of and images_in, which render values as text or count objects. The
 * checks cover index validation, page order and duplication, and inherited attributes. They also
 * cover links and form fields that follow their pages, pruning of unnamed resources, refusal of
 * encrypted input and of too many objects, and bounds on the work of repeated single-page splits
 * that share one PageIndex.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "ops_test_support.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/forms.hpp"
#include "ostrivel/ops.hpp"

namespace ostrivel {
namespace {

using ops_testing::open;
using ops_testing::page_text;
using ops_testing::pages_pdf;
using ops_testing::text_of;
using testing::make_pdf;


// Takes the indices by value so a test can pass a brace list such as {2, 0} directly.
Result<Document> extract(const Document& doc, std::vector<uint64_t> indices) { return extract_pages(doc, indices); }

// Renders one entry of the dictionary object id as PDF text, so whole values such as "[0 0 595
// 842]" compare as strings; a missing key gives "absent", while a missing object is assumed away
// by value().
std::string entry(const Document& doc, ObjectId id, const char* key) {
    const PdfObject* value = dict_get(*get_object(doc, id).value(), key);
    return value ? text_of(*value) : "absent";
}

// Three pages under a node passing on media box, crop box, rotation and resources (a font); the
// second page has its own resources and rotation, and a link and a widget; page 3 links to page 1.
std::string inherited_pdf(const std::string& rotate = "270") {
    // The rotate argument is pasted into the page-tree node, letting a test vary what page 1
    // inherits; object 12 is a bare array reached by reference as page 2's /MediaBox, and object 9
    // is the field holding widget 11.
    return make_pdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [9 0 R] >> >>",
                     "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 595 842] "
                     "/CropBox [5 5 590 837] /Rotate " + rotate + " /Resources << /Font << /F1 6 0 R >> >> >>",
                     "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>",
                     "<< /Type /Page /Parent 2 0 R /Rotate 0 /Resources << /XObject << /Im 10 0 R >> >> "
                     "/Annots [8 0 R 11 0 R] /MediaBox 12 0 R /Contents 14 0 R >>",
                     "<< /Type /Page /Parent 2 0 R /Annots [13 0 R] >>",
                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                     "<< /Length 14 >>\nstream\nBT /F1 1 Tf ET\nendstream",
                     "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /P 4 0 R /Dest [5 0 R /Fit] >>",
                     "<< /FT /Tx /T (f) /Kids [11 0 R] >>",
                     "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 0 >>\nstream\n\nendstream",
                     "<< /Type /Annot /Subtype /Widget /Parent 9 0 R /P 4 0 R /Rect [0 0 1 1] >>",
                     "[0 0 300 400]",
                     "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest [3 0 R /Fit] >>",
                     "<< /Length 9 >>\nstream\nq /Im Do Q\nendstream"});
}

TEST(ExtractPages, IndicesAreCheckedBeforeAnythingIsBuilt) {
    Document five = open(pages_pdf(5));
    // Indices are zero-based, so 5 is one past the last of five pages.
    auto past = extract(five, {5});
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(format_error(past.error()),
              "ISO 32000-2 validation error: Page index 5 out of bounds (document has 5 pages)");
    Document three = open(pages_pdf(3));
    // The valid index 0 yields no partial result: one bad index fails the whole call.
    auto second = extract(three, {0, 9});
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().detail, "Page index 9 out of bounds (document has 3 pages)");

    // An empty list is not an error: the result has only a catalog (1) and an empty page tree (2),
    // and /Size 3 also counts the free object 0.
    Document empty = extract(three, {}).value();
    EXPECT_EQ(text_of(PdfObject(empty.trailer)), "<</Root 1 0 R /Size 3 >>");
    EXPECT_EQ(list_pages(empty).value().size(), 0u);
}

TEST(ExtractPages, ListedPagesComeInListOrderWithTheirOwnCopies) {
    Document source = open(pages_pdf(3));
    // Snapshots of the source, compared after both extractions to show it is left untouched.
    const std::string before = text_of(PdfObject(source.trailer));
    const size_t objects = source.object_table.size();

    Document out = extract(source, {2, 0}).value();
    auto pages = list_pages(out).value();
    ASSERT_EQ(pages.size(), 2u);
    // Copies are numbered afresh from 3, after the catalog and tree, in list order: source index 2
    // becomes object 3.
    EXPECT_EQ(pages[0].id, (ObjectId{3, 0}));
    EXPECT_EQ(page_text(out, pages[0].id), "BT /F1 24 Tf 72 700 Td (Page 3) Tj ET");
    EXPECT_EQ(page_text(out, pages[1].id), "BT /F1 24 Tf 72 700 Td (Page 1) Tj ET");
    EXPECT_EQ(out.effective_version, (PdfVersion{2, 0}));
    // Nothing of the source's /Info is carried into the result.
    EXPECT_EQ(out.trailer.get("Info"), nullptr);

    // The same index twice gives two independent copies, not two references to one page object.
    Document twice = extract(source, {1, 1}).value();
    auto copies = list_pages(twice).value();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(entry(twice, {2, 0}, "Count"), "2");
    EXPECT_NE(entry(twice, copies[0].id, "Contents"), entry(twice, copies[1].id, "Contents"));
    // Each copy brings its own copy of the font, so the resources differ in their reference
    // numbers.
    EXPECT_NE(text_of(*copies[0].resources), text_of(*copies[1].resources));  // separate font copies

    EXPECT_EQ(text_of(PdfObject(source.trailer)), before);
    EXPECT_EQ(source.object_table.size(), objects);
    EXPECT_NE(source.source, nullptr);
}

TEST(ExtractPages, InheritedAttributesAreWrittenOntoThePage) {
    // The default argument makes the tree node pass on /Rotate 270.
    Document source = open(inherited_pdf());
    Document first = extract(source, {0}).value();
    const ObjectId page{3, 0};
    EXPECT_EQ(entry(first, page, "MediaBox"), "[0 0 595 842]");
    EXPECT_EQ(entry(first, page, "CropBox"), "[5 5 590 837]");
    EXPECT_EQ(entry(first, page, "Rotate"), "270");
    EXPECT_EQ(entry(first, page, "Parent"), "2 0 R");
    // The inherited font, object 6 in the source, is copied and renumbered to 5.
    EXPECT_EQ(entry(first, page, "Resources"), "<</Font <</F1 5 0 R >> >>");
    EXPECT_EQ(entry(first, {5, 0}, "BaseFont"), "/Helvetica");
    EXPECT_EQ(entry(first, page, "Contents"), "4 0 R");  // the font, reached through inheritance, comes last
    // Objects 1 to 5 are the catalog, tree, page, contents and font; nothing of pages 2 and 3 or
    // of the form comes along, as page 1 has no annotations.
    EXPECT_EQ(text_of(PdfObject(first.trailer)), "<</Root 1 0 R /Size 6 >>");

    // An inherited -90 is 270.
    EXPECT_EQ(entry(extract(open(inherited_pdf("-90")), {0}).value(), page, "Rotate"), "270");
    // An inherited 0 writes none.
    EXPECT_EQ(entry(extract(open(inherited_pdf("0")), {0}).value(), page, "Rotate"), "absent");
}

TEST(ExtractPages, OwnAttributesStayAndLinksLeaveNothingDangling) {
    Document source = open(inherited_pdf());
    // Source index 1 is object 4, which has its own rotation, resources and indirect /MediaBox,
    // and two annotations.
    Document second = extract(source, {1}).value();
    const ObjectId page{3, 0};
    EXPECT_EQ(entry(second, page, "Rotate"), "0");  // its own, as copied
    // The /MediaBox given by reference to object 12 arrives as a direct array.
    EXPECT_EQ(entry(second, page, "MediaBox"), "[0 0 300 400]");
    EXPECT_EQ(entry(second, page, "CropBox"), "[5 5 590 837]");
    // The page's own resources replace the inherited font rather than being merged with it.
    EXPECT_EQ(entry(second, page, "Resources"), "<</XObject <</Im 4 0 R >> >>");
    // The link's /P leads to the copied page; its destination, another page, becomes null; the
    // widget's parent field comes along as the page's form.
    const PdfObject* annots = dict_get(*get_object(second, page).value(), "Annots");
    // Both annotations survive, in their original order.
    ASSERT_TRUE(annots && annots->as_array() && annots->as_array()->size() == 2);
    const ObjectId link = *annots->as_array()->at(0).as_reference();
    const ObjectId widget = *annots->as_array()->at(1).as_reference();
    EXPECT_EQ(entry(second, link, "P"), "3 0 R");
    // The destination was source page 3 (index 2), which is not extracted, so only that reference
    // becomes null and the rest of the array stays.
    EXPECT_EQ(entry(second, link, "Dest"), "[null /Fit]");
    EXPECT_EQ(entry(second, widget, "P"), "3 0 R");
    const PdfObject* acroform = get_catalog(second).value()->get("AcroForm");
    ASSERT_TRUE(acroform && acroform->as_reference());
    const std::string field = entry(second, *acroform->as_reference(), "Fields");
    // The /Fields text is "[N 0 R]"; stripping the brackets leaves the one field's reference,
    // which must be the widget's /Parent.
    EXPECT_EQ(entry(second, widget, "Parent"), field.substr(1, field.size() - 2));
    // The copied field's /Kids holds only this widget.
    EXPECT_EQ(entry(second, *get_object(second, widget).value()->dict()->get("Parent")->as_reference(), "Kids"),
              "[" + text_of(PdfObject(widget)) + "]");

    // Within one extraction, a link to another listed page leads to its copy.
    Document both = extract(source, {1, 2, 0}).value();
    // Here pages[0] is the copy of source index 1, pages[1] of index 2 and pages[2] of index 0.
    auto pages = list_pages(both).value();
    ASSERT_EQ(pages.size(), 3u);
    const PdfObject* links = dict_get(*get_object(both, pages[0].id).value(), "Annots");
    // Source page 2 links to page 3, whose copy is pages[1].
    EXPECT_EQ(entry(both, *links->as_array()->at(0).as_reference(), "Dest"), "[" + text_of(PdfObject(pages[1].id)) + " /Fit]");
    const PdfObject* back = dict_get(*get_object(both, pages[1].id).value(), "Annots");
    // Source page 3 links back to page 1, copied last as pages[2].
    EXPECT_EQ(entry(both, *back->as_array()->at(0).as_reference(), "Dest"), "[" + text_of(PdfObject(pages[2].id)) + " /Fit]");
}

// Two pages sharing one resource dictionary with two images (page 1 shows Im1, page 2 Im2) and
// a form: person (7) > name (8, field and widget on page 1) and age (9, widgets 11 on page 1 and
// 12 on page 2); radio group r1 (10) with buttons 13 (page 1) and 20 (page 2); lone (14) on page 2.
std::string two_page_form() {
    // Computes /Length from the data, so stream contents can be written freely.
    auto stream = [](const std::string& dict, const std::string& data) {
        return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    // A one-pixel gray image header shared by objects 18 and 19, which differ only in their single
    // data byte.
    const std::string image = "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                              "/BitsPerComponent 8";
    // Widget 20, r1's button on page 2, is listed after the streams; object 21 is the form XObject
    // both buttons use as appearance.
    return make_pdf({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R >>",
        "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 /Resources 6 0 R /MediaBox [0 0 612 792] >>",
        "<< /Fields [7 0 R 10 0 R 14 0 R] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 15 0 R >> >> "
        "/NeedAppearances true >>",
        "<< /Type /Page /Parent 2 0 R /Contents 16 0 R /Annots [8 0 R 11 0 R 13 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /Contents 17 0 R /Annots [12 0 R 20 0 R 14 0 R] >>",
        "<< /Font << /F1 15 0 R >> /XObject << /Im1 18 0 R /Im2 19 0 R >> >>",
        "<< /T (person) /Kids [8 0 R 9 0 R] >>",
        "<< /T (name) /FT /Tx /Parent 7 0 R /V (Ann) /Type /Annot /Subtype /Widget /Rect [10 10 100 30] /P 4 0 R >>",
        "<< /T (age) /FT /Tx /Parent 7 0 R /V (42) /Kids [11 0 R 12 0 R] >>",
        "<< /T (r1) /FT /Btn /Ff 49152 /V /2 /Kids [13 0 R 20 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /Parent 9 0 R /Rect [10 40 100 60] /P 4 0 R >>",
        "<< /Type /Annot /Subtype /Widget /Parent 9 0 R /Rect [10 40 100 60] /P 5 0 R >>",
        "<< /Type /Annot /Subtype /Widget /Parent 10 0 R /Rect [10 70 20 80] /AS /Off "
        "/AP << /N << /1 21 0 R /Off 21 0 R >> >> >>",
        "<< /T (lone) /FT /Tx /Type /Annot /Subtype /Widget /Rect [10 100 100 120] /P 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        stream("", "BT /F1 12 Tf 72 700 Td (One) Tj ET q 10 0 0 10 0 0 cm /Im1 Do Q"),
        stream("", "BT /F1 12 Tf 72 700 Td (Two) Tj ET q 10 0 0 10 0 0 cm /Im2 Do Q"),
        stream(image, "\x01"),
        stream(image, "\x02"),
        "<< /Type /Annot /Subtype /Widget /Parent 10 0 R /Rect [10 70 20 80] /AS /2 "
        "/AP << /N << /2 21 0 R /Off 21 0 R >> >> >>",
        stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 10 10 re f"),
    });
}

// The fields of a document as "name=value:widget count".
std::vector<std::string> fields_of(const Document& doc) {
    // One row per field, in the order list_form_fields returns them, with the number of widgets
    // each keeps.
    std::vector<std::string> rows;
    auto fields = list_form_fields(doc);
    // A failure is recorded without aborting and leaves the vector empty, so the caller's
    // comparison fails as well.
    EXPECT_TRUE(fields.ok());
    if (fields.ok())
        for (const FormField& f : *fields) rows.push_back(f.name + "=" + f.value + ":" + std::to_string(f.widgets.size()));
    return rows;
}

// Counts every stored object whose dictionary has /Subtype /Image, reachable or not, so it
// measures exactly what extraction copied.
size_t images_in(const Document& doc) {
    size_t images = 0;
    for (const auto& [id, object] : doc.object_table) {
        const PdfObject* subtype = dict_get(object, "Subtype");
        if (subtype && subtype->is_name("Image")) ++images;
    }
    return images;
}

TEST(ExtractPages, PagesKeepTheFieldsOfTheirWidgets) {
    Document source = open(two_page_form());
    Document first = extract(source, {0}).value();
    // Page 1 holds widgets 8, 11 and 13: name comes whole, age and r1 keep one widget each, and
    // lone is dropped; the names show parent and child joined by a dot.
    EXPECT_EQ(fields_of(first), (std::vector<std::string>{"person.name=Ann:1", "person.age=42:1", "r1=2:1"}));
    Document second = extract(source, {1}).value();
    // lone has no parent, so its name is bare, and it has no /V, so its value is empty.
    EXPECT_EQ(fields_of(second), (std::vector<std::string>{"person.age=42:1", "r1=2:1", "lone=:1"}));
    const PdfObject* acroform = get_catalog(second).value()->get("AcroForm");
    ASSERT_TRUE(acroform && acroform->as_reference());
    const ObjectId form = *acroform->as_reference();
    // The result's /AcroForm keeps the source's default appearance and its request to regenerate
    // appearances.
    EXPECT_EQ(entry(second, form, "DA"), "(/Helv 0 Tf 0 g)");
    EXPECT_EQ(entry(second, form, "NeedAppearances"), "true");
    const std::string resources = entry(second, form, "DR");
    // Only the prefix is checked, as the font reference inside is renumbered.
    EXPECT_EQ(resources.substr(0, 16), "<</Font <</Helv ") << resources;
    // Both pages in one document: one copy of each field, with the widgets of both pages.
    Document both = extract(source, {0, 1}).value();
    // With both pages, each field appears once and gathers its widgets from both pages.
    EXPECT_EQ(fields_of(both),
              (std::vector<std::string>{"person.name=Ann:1", "person.age=42:2", "r1=2:2", "lone=:1"}));
    // No widget, no form.
    Document plain = extract(open(pages_pdf(1)), {0}).value();
    // A page with no widgets gets no /AcroForm at all.
    EXPECT_EQ(get_catalog(plain).value()->get("AcroForm"), nullptr);
}

TEST(ExtractPages, PagesTakeOnlyTheResourcesTheyName) {
    Document source = open(two_page_form());
    // Both pages share resources object 6 with Im1 and Im2, and each page's content draws only one
    // of them.
    for (uint64_t page : {0, 1}) {
        Document out = extract(source, {page}).value();
        // Only the image the content names is copied; the shared dictionary's other image is
        // dropped.
        EXPECT_EQ(images_in(out), 1u) << page;
        const std::string resources = entry(out, list_pages(out).value()[0].id, "Resources");
        EXPECT_NE(resources.find(page == 0 ? "/Im1" : "/Im2"), std::string::npos) << resources;
        EXPECT_EQ(resources.find(page == 0 ? "/Im2" : "/Im1"), std::string::npos) << resources;
        // F1 is named by the text's Tf operator, so it stays.
        EXPECT_NE(resources.find("/F1"), std::string::npos) << resources;
    }
}

TEST(ExtractPages, ResourcesNamedOutsideThePageContentStay) {
    // One page showing `content`, with `extra` objects from 7 on; its resources hold Im1, Im2
    // and whatever `resources` adds, and the page has the annotations `annots`.
    auto one_page = [](const std::string& content, const std::string& resources, const std::string& annots,
                       const std::vector<std::string>& extra) {
        // Both images are the same one-byte stream, so a case differs only in how many are kept.
        const std::string image = "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                                  "/BitsPerComponent 8 /Length 1 >>\nstream\nA\nendstream";
        // Object 3 is the page, 4 its content and 5 and 6 the images Im1 and Im2, so extras start
        // at 7 and resources can name /Fm 7 0 R.
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Annots " + annots +
                " /Resources << /XObject << /Im1 5 0 R /Im2 6 0 R " + resources + " >> >> >>",
            "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream", image, image};
        objects.insert(objects.end(), extra.begin(), extra.end());
        return make_pdf(objects);
    };
    // images is how many of Im1 and Im2 the result should still hold.
    struct Case {
        std::string name, content, resources, annots;
        std::vector<std::string> extra;
        size_t images;
    } cases[] = {
        {"content naming one image", "/Im1 Do", "", "[]", {}, 1},
        {"an inline image naming nothing", "BI /W 1 /H 1 /CS /G /BPC 8 ID A EI", "", "[]", {}, 0},
        {"content that does not parse", "/Im1 Do (unended", "", "[]", {}, 2},
        {"a form without resources of its own",
         "/Fm Do",
         "/Fm 7 0 R",
         "[]",
         {"<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 7 >>\nstream\n/Im2 Do\nendstream"},
         1},
        {"a form with resources of its own",
         "/Fm Do",
         "/Fm 7 0 R",
         "[]",
         {"<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << >> /Length 7 >>\nstream\n/Im2 Do\nendstream"},
         0},
        {"an appearance without resources of its own",
         "",
         "",
         "[7 0 R]",
         {"<< /Subtype /Square /Rect [0 0 1 1] /AP << /N 8 0 R >> >>",
          "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 7 >>\nstream\n/Im2 Do\nendstream"},
         1},
    };
    // Content that fails to parse cannot show which names it uses, so both images stay, while an
    // inline image names no resource, so both go. A form without /Resources draws with the page's,
    // so the image it names stays; a form with an empty dictionary of its own looks its names up
    // there and keeps nothing of the page's. An annotation appearance without resources likewise
    // draws with the page's.
    for (const auto& c : cases) {
        auto out = extract(open(one_page(c.content, c.resources, c.annots, c.extra)), {0});
        // On failure, names the case and formats the error.
        ASSERT_TRUE(out.ok()) << c.name << ": " << format_error(out.error());
        EXPECT_EQ(images_in(*out), c.images) << c.name;
    }

    // Default colour spaces apply unnamed; a Type 3 font drawing with the page's resources keeps
    // them all.
    Document spaces = extract(open(make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                             "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /ColorSpace "
                                             "<< /DefaultRGB /DeviceGray /CS1 /DeviceRGB /CS2 /DeviceCMYK >> "
                                             "/Font << /T3 5 0 R /F2 6 0 R >> >> >>",
                                             "<< /Length 16 >>\nstream\n/CS1 cs /T3 1 Tf\nendstream",
                                             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                             "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"})),
                              {0})
                          .value();
    // /DefaultRGB stays though the content never names it, as default colour spaces apply
    // implicitly; the unnamed CS2 and F2 are dropped.
    EXPECT_EQ(entry(spaces, {3, 0}, "Resources"),
              "<</ColorSpace <</CS1 /DeviceRGB /DefaultRGB /DeviceGray >> /Font <</T3 5 0 R >> >>");
    Document type3 = extract(open(make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                            "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources 6 0 R >>",
                                            "<< /Length 9 >>\nstream\n/T3 1 Tf\nendstream",
                                            "<< /Type /Font /Subtype /Type3 /CharProcs << >> >>",
                                            "<< /Font << /T3 5 0 R >> /XObject << /Im 7 0 R >> >>",
                                            "<< /Subtype /Image /Width 1 /Height 1 /Length 0 >>\nstream\n\nendstream"})),
                             {0})
                         .value();
    // The content names only the Type 3 font, which has no resources of its own and may draw with
    // anything of the page's: the resources stay whole and remain a reference to one copied
    // dictionary.
    EXPECT_EQ(entry(type3, {3, 0}, "Resources"), "4 0 R");

    // Resources lighter than the page's content stay whole: the content is not read for them.
    const std::string long_content = "q Q " + std::string(200, ' ');
    Document light = extract(open(make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                            "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F 5 0 R >> >> >>",
                                            "<< /Length " + std::to_string(long_content.size()) + " >>\nstream\n" +
                                                long_content + "\nendstream",
                                            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"})),
                             {0})
                         .value();
    EXPECT_EQ(entry(light, {3, 0}, "Resources"), "<</Font <</F 4 0 R >> >>");
}

TEST(ExtractPages, AnEncryptedSourceIsRefused) {
    Document source = open(pages_pdf(1));
    // Here the /Encrypt entry names the catalog and nothing is actually encrypted; its presence in
    // the trailer is what the refusal shows.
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
    // Page i is object 3 + 2i and its link 4 + 2i: page 0 is 3 with link 4, its next page is 5 and
    // its previous (page 4999) is 10001.
    auto page_number = [](int i) { return 3 + 2 * i; };
    for (int i = 0; i < kPages; ++i) {
        // The modulo closes the ring, so the last page links to the first and the first back to
        // the last.
        const int next = page_number((i + 1) % kPages), previous = page_number((i + kPages - 1) % kPages);
        kids += std::to_string(page_number(i)) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Annots [" +
                          std::to_string(page_number(i) + 1) + " 0 R] >>");
        // /P leads back to the link's own page, /A to the next page and /Next to the previous one,
        // so references connect every page.
        objects.push_back("<< /Subtype /Link /Rect [0 0 1 1] /P " + std::to_string(page_number(i)) +
                          " 0 R /A << /S /GoTo /D [" + std::to_string(next) + " 0 R /Fit] >> /Next [" +
                          std::to_string(previous) + " 0 R] >>");
    }
    // The tree is written once all kids are known; the placeholder in objects[1] kept the numbers
    // of the later objects fixed.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>";
    Document source = open(make_pdf(objects));
    // The index is built once and reused, so no call walks the whole tree again.
    PageIndex index = index_pages(source).value();
    size_t total = 0;
    for (uint64_t i = 0; i < kPages; ++i) {
        const uint64_t one[] = {i};
        Document page = extract_pages(source, index, one).value();
        total += page.object_table.size();
    }
    // Had a copy followed the links to other pages, each would hold all 10,000 page and link
    // objects and the total would grow quadratically.
    EXPECT_EQ(total, size_t(kPages) * 4);  // catalog, page tree, page, link
}

// Bomb: 1,000 pages draw one form without resources of its own whose content inflates to 4 MB of
// names. The form is read once for all the pages of a split, not once per page; contents past
// the parsing budget leave their pages with all their resources.
TEST(ExtractPages, SharedContentIsReadOncePerSplit) {
    constexpr int kPages = 1000;
    std::string names;
    // 500,000 lines of 8 bytes: 4,000,000 bytes once inflated, compressed into a small stream.
    for (int i = 0; i < 500'000; ++i) names += "/Im1 Do\n";
    const Bytes packed = flate_encode(as_bytes(names));
    // A 16 KB image, so keeping one needlessly is costly.
    const std::string image = "<< /Type /XObject /Subtype /Image /Width 128 /Height 128 /ColorSpace /DeviceGray "
                              "/BitsPerComponent 8 /Length 16384 >>\nstream\n" + std::string(16384, 'x') + "\nendstream";
    // Object 1 is the catalog, 2 the tree to fill in and 3 the resources every page shares. Object
    // 4 is the form Fm, 5 and 6 the images Im1 and Im2, and 7 one content stream, "/Fm Do", that
    // every page shares.
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                     "<< /XObject << /Fm 4 0 R /Im1 5 0 R /Im2 6 0 R >> >>",
                                     "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Filter /FlateDecode /Length " +
                                         std::to_string(packed.size()) + " >>\nstream\n" +
                                         std::string(packed.begin(), packed.end()) + "\nendstream",
                                     image, image, "<< /Length 7 >>\nstream\n/Fm Do\n\nendstream"};
    std::string kids;
    for (int i = 0; i < kPages; ++i) {
        // The number of the page about to be pushed: the vector's size plus one, since objects
        // count from 1.
        kids += std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources 3 0 R /Contents 7 0 R >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>";
    Document source = open(make_pdf(objects));
    const PageIndex index = index_pages(source).value();
    auto start = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < kPages; ++i) {
        const uint64_t one[] = {i};
        // Each page keeps only Im1, named inside the form; Im2 is dropped.
        EXPECT_EQ(images_in(extract_pages(source, index, one).value()), 1u);
    }
    // Read per page, it would parse 4 GB; once, it takes well under a second (a generous bound,
    // as the sanitizers and a loaded machine slow every run).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

    // Contents of their own, each inflating to 8 MB (a comment, quick to parse): after the
    // parsing budget (64 MB, and 64 bytes for each byte of the file) is spent, pages keep both
    // images.
    const std::string comment = "/Im1 Do\n%" + std::string(8 << 20, 'x');
    // 9 bytes plus 8 MiB: 8,388,617 bytes per content once inflated.
    const Bytes big = flate_encode(as_bytes(comment));
    // Keeps objects 1 to 6 (catalog, tree placeholder, resources, form and both images) and drops
    // content 7 and the light pages.
    objects.resize(6);
    kids.clear();
    constexpr int kHeavyPages = 24;
    for (int i = 0; i < kHeavyPages; ++i) {
        kids += std::to_string(objects.size() + 1) + " 0 R ";
        // Both numbers are computed before the page is pushed, so the page is size+1 and its
        // content, pushed next, is size+2.
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources 3 0 R /Contents " +
                          std::to_string(objects.size() + 2) + " 0 R >>");
        objects.push_back("<< /Filter /FlateDecode /Length " + std::to_string(big.size()) + " >>\nstream\n" +
                          std::string(big.begin(), big.end()) + "\nendstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kHeavyPages) + " >>";
    const std::string file = make_pdf(objects);
    Document heavy = open(file);
    const PageIndex heavy_index = index_pages(heavy).value();
    // How many contents fit the budget: 64 MiB plus 64 times the file size, divided by 8,388,617.
    // The expected vector shows the budget is spent across the successive calls on this source,
    // not per call.
    const size_t within_budget = ((size_t(64) << 20) + 64 * file.size()) / comment.size();
    // Ensures the budget runs out before the last page, so both outcomes are exercised.
    ASSERT_LT(within_budget, size_t(kHeavyPages));
    std::vector<size_t> kept, expected;
    for (uint64_t i = 0; i < kHeavyPages; ++i) {
        const uint64_t one[] = {i};
        kept.push_back(images_in(extract_pages(heavy, heavy_index, one).value()));
        // Pages parsed within the budget lose Im2; the rest keep the whole shared dictionary.
        expected.push_back(i < within_budget ? 1 : 2);
    }
    EXPECT_EQ(kept, expected);
}

TEST(ExtractPages, CopiesBeyondMaxObjectsAreRefused) {
    Document source = open(pages_pdf(2));
    source.limits.max_objects = 10;
    EXPECT_TRUE(extract(source, {0, 1, 0}).ok());  // three pages of three objects each
    // Four copies need 12 objects, over the limit of 10, so the whole call fails rather than
    // returning fewer pages.
    auto out = extract(source, {0, 1, 0, 1});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(format_error(out.error()), "Security limit exceeded: Extracted pages exceed max_objects");
}

}  // namespace
}  // namespace ostrivel
