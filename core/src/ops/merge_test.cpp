/*
 * Tests merge_documents, and extract_pages once, by building small files with make_pdf, opening
 * them and inspecting the merged document through helpers that read objects, dictionary entries,
 * top-level field names and outline items. The checks cover page order and inherited page
 * attributes, renaming of colliding field names, default outline titles, damaged page trees,
 * dropped absent contents, and nulled references outside the copy. They also cover refusal of
 * encrypted or cyclic inputs and limits on the cost of large inputs.
 */
#include <gtest/gtest.h>

#include "ops_test_support.hpp"
#include "ostrivel/ops.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel {
namespace {

using ops_testing::open;
using ops_testing::pages_pdf;
using ops_testing::text_of;
using testing::make_pdf;


// Looks up generation 0 only and returns "missing" for an absent number, so an expectation fails
// by comparison instead of by dereferencing end().
std::string text_at(const Document& doc, uint32_t number) {
    auto it = doc.object_table.find(ObjectId{number, 0});
    return it == doc.object_table.end() ? "missing" : text_of(it->second);
}

// Calls value() on the lookup, so the id must exist. A non-dictionary object yields the shared
// static empty dictionary, and entry() then reports "absent".
const Dictionary& dict_at(const Document& doc, ObjectId id) {
    static const Dictionary empty;
    const PdfObject* object = get_object(doc, id).value();
    return object->dict() ? *object->dict() : empty;
}

// Gives the serialized value of one key, or "absent" when the key is missing or the object is not
// a dictionary.
std::string entry(const Document& doc, ObjectId id, const char* key) {
    const PdfObject* value = dict_at(doc, id).get(key);
    return value ? text_of(*value) : "absent";
}

// Two pages under a node that passes on media box, crop box, rotation and resources; two
// top-level fields both named "Name"; an associated file; an /Info title.
std::string form_pdf(const std::string& title = "(Report)") {
    // Objects are numbered 1 to 10 in list order. Page 3 inherits every attribute from node 2,
    // while page 4 overrides CropBox and Resources and carries widget 6. The title text is spliced
    // in raw, so callers may pass a literal, a hex string or a reference.
    return make_pdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R 7 0 R] /DA (/Helv 0 Tf) /DR << /Font << /Helv 5 0 R >> >> /NeedAppearances true /SigFlags 3 >> /AF [8 0 R] >>",
                     "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 595 842] /CropBox [10 10 500 800] "
                     "/Rotate 90 /Resources << /Font << /F1 5 0 R >> >> >>",
                     "<< /Type /Page /Parent 2 0 R /Contents 9 0 R >>",
                     "<< /Type /Page /Parent 2 0 R /CropBox [0 0 595 842] /Resources << >> /Annots [6 0 R] >>",
                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                     "<< /FT /Tx /T (Name) /Subtype /Widget /Rect [0 0 10 10] /P 4 0 R >>",
                     "<< /FT /Tx /T (Name) >>",
                     "<< /Type /Filespec /F (a.xml) >>",
                     "<< /Length 2 >>\nstream\nBT\nendstream",
                     "<< /Title " + title + " >>"},
                    "/Info 10 0 R");
}

// The full names (decoded /T) of the result's top-level fields, in order.
std::vector<std::string> field_names(const Document& doc) {
    std::vector<std::string> names;
    // With no /AcroForm the list is empty; resolve follows an indirect AcroForm or field.
    const PdfObject* acroform = get_catalog(doc).value()->get("AcroForm");
    if (!acroform) return names;
    const PdfObject* fields = dict_get(*resolve(doc, *acroform).value(), "Fields");
    for (const PdfObject& field : *fields->as_array()) {
        const PdfObject* t = dict_get(*resolve(doc, field).value(), "T");
        // A /T that is missing or not a string shows as "?" rather than failing the lookup.
        names.push_back(t && t->as_string() ? decode_text_string(t->as_string()->bytes) : "?");
    }
    return names;
}

// Outline item titles in order, each with the index of the page it opens.
std::vector<std::pair<std::string, size_t>> outline(const Document& doc) {
    std::vector<std::pair<std::string, size_t>> items;
    // Walks /First and /Next only, so nested items are not listed.
    const PdfObject* root = get_catalog(doc).value()->get("Outlines");
    if (!root) return items;
    auto pages = list_pages(doc).value();
    const PdfObject* item = dict_get(*resolve(doc, *root).value(), "First");
    while (item && item->as_reference()) {
        const Dictionary& d = dict_at(doc, *item->as_reference());
        // Assumes each item has a /Dest array whose first element is a page reference.
        ObjectId page = *d.get("Dest")->as_array()->front().as_reference();
        // The index equals pages.size() when the destination matches no listed page.
        size_t index = 0;
        while (index < pages.size() && pages[index].id != page) ++index;
        items.emplace_back(decode_text_string(d.get("Title")->as_string()->bytes), index);
        item = d.get("Next");
    }
    return items;
}

// The empty merge still has a catalog as 1 and an empty page tree as 2, and /Size is one more than
// the highest number.
TEST(MergeDocuments, AnEmptyListGivesTheEmptyDocument) {
    Document merged = merge_documents({}).value();
    EXPECT_EQ(text_at(merged, 1), "<</Pages 2 0 R /Type /Catalog >>");
    EXPECT_EQ(text_at(merged, 2), "<</Count 0 /Kids [] /Type /Pages >>");
    EXPECT_EQ(text_of(PdfObject(merged.trailer)), "<</Root 1 0 R /Size 3 >>");
}

TEST(MergeDocuments, PagesFollowInInputOrderWithTheirInheritedAttributes) {
    std::vector<Document> inputs;
    inputs.push_back(open(form_pdf()));
    inputs.push_back(open(pages_pdf(3)));
    // Saved so the final check can show the merge left the input trailer unchanged.
    const std::string before = text_of(PdfObject(inputs[0].trailer));
    Document merged = merge_documents(inputs).value();

    auto pages = list_pages(merged).value();
    ASSERT_EQ(pages.size(), 5u);
    EXPECT_EQ(entry(merged, {2, 0}, "Count"), "5");
    EXPECT_EQ(merged.effective_version, (PdfVersion{2, 0}));
    EXPECT_EQ(merged.source, nullptr);
    // /Size must equal the table size plus one, which holds only if the result numbers its objects
    // from 1 with no gaps.
    EXPECT_EQ(text_of(PdfObject(merged.trailer)).find("/Size " + std::to_string(merged.object_table.size() + 1)) !=
                  std::string::npos,
              true);

    // First page: everything inherited is written onto it.
    const ObjectId first = pages[0].id;
    EXPECT_EQ(entry(merged, first, "Type"), "/Page");
    EXPECT_EQ(entry(merged, first, "Parent"), "2 0 R");
    EXPECT_EQ(entry(merged, first, "MediaBox"), "[0 0 595 842]");
    EXPECT_EQ(entry(merged, first, "CropBox"), "[10 10 500 800]");
    EXPECT_EQ(entry(merged, first, "Rotate"), "90");
    // F1 comes from the node's inherited resources; the reference must lead to a copy of the
    // Helvetica font.
    const PdfObject* font = dict_get(*dict_at(merged, first).get("Resources")->dict()->get("Font"), "F1");
    ASSERT_TRUE(font && font->as_reference());
    EXPECT_EQ(entry(merged, *font->as_reference(), "BaseFont"), "/Helvetica");
    // Second page: its own crop box equals the media box and stays; its own resources stay.
    EXPECT_EQ(entry(merged, pages[1].id, "CropBox"), "[0 0 595 842]");
    // The page's own empty resources are kept rather than replaced by the inherited ones.
    EXPECT_EQ(entry(merged, pages[1].id, "Resources"), "<<>>");
    // The widget's /P leads to the copy of its page.
    const PdfObject* annots = dict_at(merged, pages[1].id).get("Annots");
    // The widget's /P named input page 4; in the result it must name the copy, which is pages[1].
    EXPECT_EQ(entry(merged, *annots->as_array()->front().as_reference(), "P"), text_of(PdfObject(pages[1].id)));
    // Pages of the second input: own media box, no crop box, no rotation.
    EXPECT_EQ(entry(merged, pages[2].id, "MediaBox"), "[0 0 612 792]");
    EXPECT_EQ(entry(merged, pages[2].id, "CropBox"), "absent");
    EXPECT_EQ(entry(merged, pages[2].id, "Rotate"), "absent");
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(ops_testing::page_text(merged, pages[2 + i].id), "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i + 1) + ") Tj ET");

    // Fields, associated files and outline.
    EXPECT_EQ(field_names(merged), (std::vector<std::string>{"Name", "Name_doc1"}));
    const PdfObject* af = get_catalog(merged).value()->get("AF");
    ASSERT_TRUE(af && af->as_array() && af->as_array()->size() == 1);
    EXPECT_EQ(entry(merged, *af->as_array()->front().as_reference(), "F"), "(a.xml)");
    // One item per input opens its first page: the /Info title when present, else "Document N".
    // Index 2 is the first page of the second input.
    EXPECT_EQ(outline(merged), (std::vector<std::pair<std::string, size_t>>{{"Report", 0}, {"Document 2", 2}}));
    // What the fields need to be shown and edited comes along; signature flags do not.
    const Dictionary& acroform = dict_at(merged, *get_catalog(merged).value()->get("AcroForm")->as_reference());
    // Keys come out sorted; /SigFlags is not carried into the merged AcroForm.
    EXPECT_EQ(text_of(PdfObject(acroform)),
              "<</DA (/Helv 0 Tf) /DR <</Font <</Helv 5 0 R >> >> /Fields [6 0 R 7 0 R] /NeedAppearances true >>");

    // Numbering: catalog, page tree, the copies input by input, the AcroForm, the outline.
    EXPECT_EQ(text_at(merged, 1).substr(0, 16), "<</AF [8 0 R] /A");
    // Copies of the first input start right after the catalog and page tree, so its first page is
    // 3.
    EXPECT_EQ(pages[0].id, (ObjectId{3, 0}));
    EXPECT_EQ(text_of(PdfObject(inputs[0].trailer)), before);
}

TEST(MergeDocuments, FieldNamesAreMadeUnique) {
    std::vector<Document> inputs;
    inputs.push_back(open(form_pdf()));
    inputs.push_back(open(form_pdf()));
    inputs.push_back(open(form_pdf()));
    // Three identical inputs each bring two "Name" fields.
    Document merged = merge_documents(inputs).value();
    // Fields of input N take the suffix _docN, and a second collision within that input appends
    // _2.
    EXPECT_EQ(field_names(merged), (std::vector<std::string>{"Name", "Name_doc1", "Name_doc2", "Name_doc2_2",
                                                             "Name_doc3", "Name_doc3_2"}));
    // A renamed /T is a literal UTF-8 string with its byte order mark.
    auto pages = list_pages(merged).value();
    const PdfObject* annots = dict_at(merged, pages[3].id).get("Annots");
    // pages[3] is the second page of the second input, whose widget is the field renamed
    // Name_doc2.
    EXPECT_EQ(entry(merged, *annots->as_array()->front().as_reference(), "T"), "(\\357\\273\\277Name_doc2)");
}

TEST(MergeDocuments, InputsWithoutPagesOrTitlesStillCountForTheDefaultTitles) {
    std::string no_pages = make_pdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [3 0 R] >> >>",
                                     "<< /Type /Pages /Kids [] /Count 0 >>", "<< /FT /Tx /T (Lone) >>"});
    std::vector<Document> inputs;
    // The referenced title is not followed, so this input gets the default "Document 1".
    inputs.push_back(open(form_pdf("4 0 R")));  // an indirect title is not used
    // This input adds no pages and no outline item, yet it still counts as input 2, so the next
    // input's suffix is _doc3 and its field "Lone" stays unrenamed.
    inputs.push_back(open(no_pages));
    // The hex title with its UTF-16 marker is decoded to the UTF-8 bytes expected below.
    inputs.push_back(open(form_pdf("<FEFF00C4>")));
    Document merged = merge_documents(inputs).value();
    EXPECT_EQ(list_pages(merged).value().size(), 4u);
    // The third input's item opens page index 2 because the second input contributed no pages.
    EXPECT_EQ(outline(merged), (std::vector<std::pair<std::string, size_t>>{{"Document 1", 0}, {"\xC3\x84", 2}}));
    EXPECT_EQ(field_names(merged),
              (std::vector<std::string>{"Name", "Name_doc1", "Lone", "Name_doc3", "Name_doc3_2"}));
}

// The odd file is used twice; each use is copied separately, giving three pages.
TEST(MergeDocuments, APageTreeRootThatIsAPageIsKept) {
    // A damaged tree whose root is itself a page: the page is listed, so it is merged like any other.
    std::string odd = make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                "<< /Type /Page /MediaBox [0 0 100 100] /Contents 3 0 R >>",
                                "<< /Length 5 >>\nstream\n0 0 m\nendstream"});
    std::vector<Document> inputs;
    inputs.push_back(open(odd));
    inputs.push_back(open(pages_pdf(1)));
    inputs.push_back(open(odd));
    Document merged = merge_documents(inputs).value();
    auto pages = list_pages(merged).value();
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].media_box, (Rectangle{0, 0, 100, 100}));
    EXPECT_EQ(ops_testing::page_text(merged, pages[0].id), "0 0 m");
    EXPECT_EQ(ops_testing::page_text(merged, pages[2].id), "0 0 m");
    // Every input here has pages and no title, so each gets a default title numbered by input
    // position.
    EXPECT_EQ(outline(merged),
              (std::vector<std::pair<std::string, size_t>>{{"Document 1", 0}, {"Document 2", 1}, {"Document 3", 2}}));
}

// Each input holds three pages: the first lists contents [9, 6, null, 9], the second points to
// array 7 holding [6, 9], and the third points only at absent 9.
TEST(MergeDocuments, ContentsOfAbsentObjectsAreDropped) {
    // Content references to objects the file lacks are null, no content; other readers refuse
    // them among a page's contents, so neither a merge nor a page extraction writes them. The
    // second page's contents are an array object of their own.
    std::string file = make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                 "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
                                 "<< /Type /Page /Parent 2 0 R /Contents [9 0 R 6 0 R null 9 0 R] >>",
                                 "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>",
                                 "<< /Type /Page /Parent 2 0 R /Contents 9 0 R >>",
                                 "<< /Length 5 >>\nstream\n0 0 m\nendstream",
                                 "[6 0 R 9 0 R]"});
    std::vector<Document> inputs;
    inputs.push_back(open(file));
    inputs.push_back(open(file));
    Document merged = merge_documents(inputs).value();
    // extract_pages takes zero-based page indices; all three are requested.
    const uint64_t all[] = {0, 1, 2};
    Document extracted = extract_pages(inputs[0], all).value();
    for (const Document* doc : {&merged, &extracted}) {
        auto pages = list_pages(*doc).value();
        // The merge holds two copies of the file, so the same pattern repeats every three pages.
        ASSERT_EQ(pages.size(), doc == &merged ? 6u : 3u);
        for (size_t i = 0; i < pages.size(); ++i) {
            const PdfObject* contents = dict_at(*doc, pages[i].id).get("Contents");
            // The third page had only an absent object, so /Contents is removed entirely.
            if (i % 3 == 2) {
                EXPECT_FALSE(contents) << i;
                continue;
            }
            ASSERT_TRUE(contents) << i;
            // Both remaining pages reduce to an array holding only the copy of stream 6.
            const PdfObject* parts = resolve(*doc, *contents).value();
            ASSERT_TRUE(parts->as_array()) << i;
            ASSERT_EQ(parts->as_array()->size(), 1u) << i;
            EXPECT_EQ(ops_testing::page_text(*doc, pages[i].id), "0 0 m") << i;
        }
    }
}

TEST(MergeDocuments, ReferencesOutsideTheCopyBecomeNull) {
    // The page refers to its catalog, to its page-tree root and to an object the file lacks;
    // none of them may come out naming an object of the result.
    std::string file = make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                 "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /X [1 0 R 2 0 R 40 0 R] /MediaBox [0 0 10 10] >>"});
    std::vector<Document> inputs;
    inputs.push_back(open(file));
    inputs.push_back(open(file));
    Document merged = merge_documents(inputs).value();
    auto pages = list_pages(merged).value();
    ASSERT_EQ(pages.size(), 2u);
    // Each copy's /X holds three nulls instead of references to the result's catalog, page tree or
    // nothing.
    for (const PageInfo& page : pages) EXPECT_EQ(entry(merged, page.id, "X"), "[null null null]");
}

TEST(MergeDocuments, AnEncryptedInputIsRefused) {
    std::vector<Document> inputs;
    inputs.push_back(open(pages_pdf(1)));
    inputs.push_back(open(pages_pdf(1)));
    // /Encrypt is set after opening, so the refusal comes from the merge reading the trailer, not
    // from the loader.
    inputs[1].trailer.set("Encrypt", Dictionary{{"Filter", PdfObject::name("Standard")}});
    auto merged = merge_documents(inputs);
    ASSERT_FALSE(merged.ok());
    EXPECT_EQ(merged.error().kind, ErrorKind::Encryption);
}

TEST(MergeDocuments, AnErrorOfThePageTreeFailsTheMerge) {
    std::vector<Document> inputs;
    inputs.push_back(open(pages_pdf(1)));
    // The root lists itself among its kids, and listing pages reports the cycle as the merge's
    // error.
    inputs.push_back(open(make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R] >>"})));
    auto merged = merge_documents(inputs);
    ASSERT_FALSE(merged.ok());
    EXPECT_EQ(merged.error().kind, ErrorKind::CyclicReference);
}

// Bombs: a small file must not cost far more than its size.
TEST(MergeDocuments, AHugeInheritedResourcesDictionaryIsStoredOnceNotOncePerPage) {
    // Copying 3000 inherited names onto each of 3000 pages would make nine million entries;
    // sharing keeps them at 3000.
    constexpr int kPages = 3000, kNames = 3000;
    std::string names;
    for (int i = 0; i < kNames; ++i) names += "/P" + std::to_string(i) + " " + std::to_string(i) + " ";
    std::string kids;
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    for (int i = 0; i < kPages; ++i) {
        kids += std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) +
                 " /Resources << /Properties << " + names + ">> >> >>";
    std::vector<Document> inputs;
    inputs.push_back(open(make_pdf(objects)));
    Document merged = merge_documents(inputs).value();
    auto pages = list_pages(merged).value();
    ASSERT_EQ(pages.size(), size_t(kPages));
    const PdfObject* first = dict_at(merged, pages.front().id).get("Resources");
    const PdfObject* last = dict_at(merged, pages.back().id).get("Resources");
    ASSERT_TRUE(first && first->as_reference());
    // Every page holds the same reference to one stored resources dictionary.
    EXPECT_EQ(*first, *last);
    // list_pages resolves the reference, so the last page still sees all 3000 names.
    EXPECT_EQ(pages.back().resources->get("Properties")->dict()->size(), size_t(kNames));
}

TEST(MergeDocuments, ManyFieldsOfOneNameAreRenamedInLinearTime) {
    // Twenty thousand fields all named "A" would make a rename that rescans earlier names grow
    // quadratically.
    constexpr int kFields = 20000;
    std::vector<std::string> objects{"", "<< /Type /Pages /Kids [] /Count 0 >>"};
    std::string refs;
    for (int i = 0; i < kFields; ++i) {
        refs += std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back("<< /FT /Tx /T (A) >>");
    }
    objects[0] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + refs + "] >> >>";
    std::vector<Document> inputs;
    inputs.push_back(open(make_pdf(objects)));
    auto names = field_names(merge_documents(inputs).value());
    ASSERT_EQ(names.size(), size_t(kFields));
    // names[0] stays "A", names[1] is "A_doc1", and later ones count up from _2, so the last, at
    // index 19999, ends in _19999.
    EXPECT_EQ(names[2], "A_doc1_2");
    EXPECT_EQ(names.back(), "A_doc1_" + std::to_string(kFields - 1));
}

}  // namespace
}  // namespace ostrivel
