#include <gtest/gtest.h>

#include "ostrivel/filters.hpp"
#include "ostrivel/redact.hpp"
#include "ostrivel/syntax.hpp"
#include "ostrivel/writer.hpp"
#include "redact/internal.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

std::string stream(const std::string& content, const std::string& entries = "") {
    return "<< " + entries + " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

const std::string kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

Document open(const std::string& pdf) {
    auto doc = open_document(testing::to_bytes(pdf));
    EXPECT_TRUE(doc.ok()) << format_error(doc.error());
    return std::move(doc).value();
}

// A page (3 0) with content 4 0, font 5 0 and extra objects from 6 0 on; `page_extra` goes into
// the page dictionary and `catalog_extra` into the catalog.
Document page(const std::string& content, const std::string& page_extra, const std::vector<std::string>& extra = {},
              const std::string& catalog_extra = "", const std::string& trailer_extra = "") {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
        "/Contents 4 0 R " + page_extra + " >>",
        stream(content),
        kHelvetica,
    };
    objects.insert(objects.end(), extra.begin(), extra.end());
    return open(testing::make_pdf(objects, trailer_extra));
}

std::string content_of(const Document& doc, size_t index = 0) {
    auto pages = list_pages(doc);
    auto bytes = page_content(doc, pages->at(index).id);
    return bytes.ok() ? testing::to_string(*bytes) : format_error(bytes.error());
}

const Dictionary& page_dict(const Document& doc, size_t index = 0) {
    return *doc.object_table.at(list_pages(doc)->at(index).id).dict();
}

std::string serialized(const PdfObject& object) {
    Bytes out;
    serialize_object(object, out);
    return testing::to_string(out);
}

const std::string kRedact = "<< /Type /Annot /Subtype /Redact /Rect [100 690 160 712] /IC [1 0 0] "
                            "/OverlayText (Gone) >>";

TEST(ApplyRedactions, AnnotationsBecomeBoxesAndLeave) {
    Document doc = page("BT /F1 12 Tf 100 700 Td (Secret) Tj ET", "/Annots [6 0 R 7 0 R]",
                        {kRedact, "<< /Type /Annot /Subtype /Text /Rect [300 300 310 310] >>"});
    auto report = apply_redactions(doc, {}, RedactionOptions{});
    ASSERT_TRUE(report.ok()) << format_error(report.error());
    EXPECT_EQ(report->areas_applied, 1u);
    EXPECT_EQ(report->glyphs_removed, 6u);
    EXPECT_EQ(content_of(doc),
              "q\nBT\n/F1 12 Tf\n100 700 Td\n[-2890] TJ\nET\nQ\n"
              "\nq 1.0000 0.0000 0.0000 rg 100.00 690.00 60.00 22.00 re f Q\n"
              "q 1 1 1 rg BT /FRedactOv 14.00 Tf 1 0 0 1 102.00 695.00 Tm (Gone) Tj ET Q\n");
    const Dictionary& p = page_dict(doc);
    ASSERT_EQ(p.get("Annots")->as_array()->size(), 1u);  // the text note stays
    const Dictionary& font = *p.get("Resources")->as_dict()->get("Font")->as_dict();
    EXPECT_TRUE(font.contains("F1"));
    EXPECT_EQ(serialized(*resolve(doc, *font.get("FRedactOv")).value()),
              "<</BaseFont /Helvetica /Encoding /WinAnsiEncoding /Subtype /Type1 /Type /Font >>");
    // Renumbered densely from the catalog, without source bytes.
    EXPECT_FALSE(doc.source);
    EXPECT_EQ(doc.object_table.begin()->first, (ObjectId{1, 0}));
    EXPECT_EQ(*doc.trailer.get("Size")->as_int(), int64_t(doc.object_table.rbegin()->first.number + 1));
}

TEST(ApplyRedactions, OverlaySizeFollowsTheBoxHeight) {
    struct Case {
        double height;
        const char* size;
    } cases[] = {{10, "6.50"}, {4, "6.00"}, {40, "14.00"}};
    for (const auto& c : cases) {
        Document doc = page("", "");
        RedactionArea area{std::string("X"), 0, Rectangle{0, 0, 50, c.height}, {0, 0, 0}};
        ASSERT_TRUE(apply_redactions(doc, {area}, RedactionOptions{}).ok());
        EXPECT_NE(content_of(doc).find(std::string("/FRedactOv ") + c.size + " Tf"), std::string::npos) << c.height;
    }
}

TEST(ApplyRedactions, AnnotationColoursAndUnreadableRectangles) {
    // An indirect /IC paints black; a /Redact without a readable /Rect is not applied and stays
    // on a page without other areas.
    Document doc = page("", "/Annots [6 0 R]",
                        {"<< /Type /Annot /Subtype /Redact /Rect [0 0 10 10] /IC 7 0 R >>", "[0 1 0]"});
    ASSERT_TRUE(apply_redactions(doc, {}, RedactionOptions{}).ok());
    EXPECT_NE(content_of(doc).find("q 0.0000 0.0000 0.0000 rg 0.00 0.00 10.00 10.00 re f Q"), std::string::npos);

    doc = page("0 0 5 5 re f", "/Annots [6 0 R]", {"<< /Type /Annot /Subtype /Redact /Rect [0 0 10] >>"});
    auto report = apply_redactions(doc, {}, RedactionOptions{});
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report->areas_applied, 0u);
    EXPECT_EQ(content_of(doc), "0 0 5 5 re f");
    EXPECT_EQ(page_dict(doc).get("Annots")->as_array()->size(), 1u);

    // Extra areas for a page that does not exist are not looked at.
    doc = page("", "");
    report = apply_redactions(doc, {RedactionArea{{}, 1, Rectangle{0, 0, 1, 1}, {}}, RedactionArea{{}, 7, {}, {}}},
                              RedactionOptions{});
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report->areas_applied, 0u);
}

TEST(ApplyRedactions, BareWidgetsAndReferenceRemoval) {
    ObjectTable table;
    table[{3, 0}] = Dictionary{{"Subtype", PdfObject::name("Widget")}};
    table[{4, 0}] = Dictionary{{"Subtype", PdfObject::name("Widget")}, {"V", PdfObject::string("x")}};
    table[{5, 0}] = Dictionary{{"Subtype", PdfObject::name("Widget")}, {"AP", Dictionary{}}};
    table[{6, 0}] = PdfStream{Dictionary{{"Subtype", PdfObject::name("Widget")}}, SharedBytes()};
    table[{7, 1}] = Dictionary{{"Subtype", PdfObject::name("Widget")}};
    EXPECT_EQ(bare_widget_ids(table), (std::vector<uint32_t>{3, 7}));
    Array fields{ObjectId{3, 0}, PdfObject(1), ObjectId{7, 4}, ObjectId{8, 0}};
    const uint32_t numbers[] = {7, 3};
    remove_references_to(fields, numbers);
    EXPECT_EQ(fields, (Array{PdfObject(1), ObjectId{8, 0}}));
}

TEST(ApplyRedactions, OverlappedAnnotationsAreRemovedAndScrubbed) {
    // A link touching the area along an edge stays; one overlapping it goes. The widget under
    // the area leaves /Fields; its parent field loses its value; the other field keeps its own.
    Document doc = page("", "/Annots [6 0 R 7 0 R 8 0 R 10 0 R]",
                        {
                            "<< /Type /Annot /Subtype /Link /Rect [50 0 60 10] >>",
                            "<< /Type /Annot /Subtype /Link /Rect [40 0 60 10] /Contents (note) >>",
                            "<< /Type /Annot /Subtype /Widget /Rect [0 0 20 10] /Parent 9 0 R /AP << /N 12 0 R >> >>",
                            "<< /FT /Tx /T (secret) /V (hidden) /DV (hidden) /Kids [8 0 R] >>",
                            "<< /Type /Annot /Subtype /Widget /FT /Tx /T (kept) /V (shown) /Rect [300 300 320 310] >>",
                            "<< /Fields [9 0 R 10 0 R 8 0 R] >>",
                            stream("BT (hidden) Tj ET", "/Type /XObject /Subtype /Form /BBox [0 0 20 10]"),
                        },
                        "/AcroForm 11 0 R");
    auto report = apply_redactions(doc, {RedactionArea{{}, 0, Rectangle{0, 0, 50, 10}, {}}}, RedactionOptions{});
    ASSERT_TRUE(report.ok()) << format_error(report.error());
    EXPECT_EQ(report->annotations_scrubbed, 2u);
    const Array& annots = *page_dict(doc).get("Annots")->as_array();
    ASSERT_EQ(annots.size(), 2u);
    const Dictionary& catalog = **get_catalog(doc);
    const Dictionary& form = *resolve(doc, *catalog.get("AcroForm")).value()->dict();
    const Array& fields = *form.get("Fields")->as_array();
    ASSERT_EQ(fields.size(), 2u);
    const Dictionary& parent = *resolve(doc, fields[0]).value()->dict();
    EXPECT_FALSE(parent.contains("V"));
    EXPECT_FALSE(parent.contains("DV"));
    const Dictionary& kept = *resolve(doc, fields[1]).value()->dict();
    EXPECT_EQ(kept.get("V")->as_string()->bytes, "shown");
    // The removed widget is scrubbed where its parent still lists it.
    const Dictionary& widget = *resolve(doc, parent.get("Kids")->as_array()->at(0)).value()->dict();
    EXPECT_FALSE(widget.contains("AP"));
    for (const auto& [id, object] : doc.object_table) {
        if (const PdfStream* s = object.as_stream()) {
            EXPECT_EQ(testing::to_string(s->data.view()).find("hidden"), std::string::npos);
        }
    }
}

TEST(ApplyRedactions, DocumentCleanUpRunsWithoutAreas) {
    const std::vector<std::string> extra = {
        "<< /FT /Sig /T (sig) >>",
        "<< /Title (Secret title) >>",
        stream("<x:xmpmeta/>", "/Type /Metadata /Subtype /XML"),
        "<< /Type /StructTreeRoot /K 10 0 R >>",
        "<< /S /P /P 9 0 R /Alt (alt) /ActualText (actual) /E (expansion) /K [11 0 R << /S /Span /Alt (inner) >>] >>",
        "<< /Type /StructElem /S /P /Alt (typed) >>",
    };
    for (bool strip : {true, false}) {
        Document doc = page("", "", extra, "/Metadata 8 0 R /StructTreeRoot 9 0 R /Extra 6 0 R", "/Info 7 0 R");
        auto report = apply_redactions(doc, {}, RedactionOptions{strip, strip});
        ASSERT_TRUE(report.ok()) << format_error(report.error());
        EXPECT_EQ(report->signature_objects, 1u);
        ASSERT_EQ(report->warnings.size(), 1u);
        EXPECT_EQ(report->warnings[0],
                  "Document contained 1 PDF digital signature object(s) (/FT /Sig or /ByteRange); applying redaction "
                  "and rewriting the PDF invalidates existing cryptographic signatures.");
        std::string all;
        for (const auto& [id, object] : doc.object_table) all += serialized(object);
        all += serialized(PdfObject(doc.trailer));
        for (const char* text : {"Secret title", "xmpmeta", "(alt)", "actual", "expansion", "inner", "typed"})
            EXPECT_EQ(all.find(text) == std::string::npos, strip) << text;
    }
}

// Terms leave text strings in their own encoding: as given (letter case counts), left to
// right, only at character boundaries, with the format characters among their characters.
TEST(ApplyRedactions, TermsAreCutFromTextStrings) {
    const std::string utf16 = encode_text_string_utf16("Learning \xC3\xBC" "ber Learning");
    struct Case {
        std::string bytes, term, expected;
    } cases[] = {
        {"Basics of Machine Learning", "Learning", "Basics of Machine "},
        {"learning Learning LEARNING", "Learning", "learning  LEARNING"},
        {"aaaa", "aa", ""},
        {utf16, "Learning", encode_text_string_utf16(" \xC3\xBC" "ber ")},
        {"\xEF\xBB\xBF" "Re: Learning \xE2\x82\xAC", "Learning", "\xEF\xBB\xBF" "Re:  \xE2\x82\xAC"},
        {"Price \xA0" "5", "\xE2\x82\xAC" "5", "Price "},         // the euro sign's PDFDocEncoding code
        {"Omega", "\xCE\xA9", "Omega"},                             // no code in PDFDocEncoding
        // U+4100 U+4C41: the bytes 00 4C of "L" lie across two characters.
        {std::string("\xFE\xFF\x41\x00\x4C\x41", 6), "L", std::string("\xFE\xFF\x41\x00\x4C\x41", 6)},
        // UTF-16LE after its byte order mark, as poppler and MuPDF read it ("Learning ber Learning").
        {std::string("\xFF\xFEL\0e\0a\0r\0n\0i\0n\0g\0 \0b\0" "e\0r\0 \0L\0e\0a\0r\0n\0i\0n\0g\0", 44), "Learning",
         std::string("\xFF\xFE \0b\0" "e\0r\0 \0", 12)},
        // U+4C41 U+4100, little-endian: the bytes 4C 00 of "L" lie across two characters.
        {std::string("\xFF\xFE\x41\x4C\x00\x41", 6), "L", std::string("\xFF\xFE\x41\x4C\x00\x41", 6)},
        // Format characters among an occurrence's characters go with it, in UTF-16 of either byte
        // order and in UTF-8; one before it stays; the term's own count for nothing.
        {encode_text_string_utf16("On Marlow\xC2\xADvane today"), "Marlowvane", encode_text_string_utf16("On  today")},
        {std::string("\xFF\xFEM\0\x0B\x20" "a\0", 8), "Ma", "\xFF\xFE"},
        {"\xEF\xBB\xBF" "Marlow\xE2\x80\x8Bvane, \xE2\x80\x8B" "Marlowvane", "Marlowvane", "\xEF\xBB\xBF, \xE2\x80\x8B"},
        {encode_text_string_utf16("Marlowvane!"), "Marlow\xE2\x81\xA0vane", encode_text_string_utf16("!")},
        {encode_text_string_utf16("Marlow\xC2\xADvine"), "Marlowvane", encode_text_string_utf16("Marlow\xC2\xADvine")},
    };
    for (const auto& c : cases) {
        std::string bytes = c.bytes;
        EXPECT_EQ(redact_detail::cut_term(bytes, redact_detail::TextTerm(c.term)), c.expected != c.bytes);
        EXPECT_EQ(bytes, c.expected) << c.bytes;
    }
}

// Object numbers in use in a file, as qpdf's cross-reference listing gives them.
size_t xref_objects(const std::string& path) {
    const std::string listing = testing::tool_output("qpdf --show-xref '" + path + "'");
    size_t count = 0;
    for (size_t at = listing.find("uncompressed"); at != std::string::npos; at = listing.find("uncompressed", at + 1))
        ++count;
    return count;
}

// Outline titles and the texts of the annotations that stay lose the terms; the application
// data of catalog and pages goes; and the written file holds only objects its trailer reaches.
TEST(ApplyRedactions, SecretsOutsideThePageContent) {
    const std::string utf16 = encode_text_string_utf16("Learning, Learning!");
    std::string utf16_hex;
    for (unsigned char c : utf16) utf16_hex += "0123456789ABCDEF"[c >> 4], utf16_hex += "0123456789ABCDEF"[c & 15];
    Document doc = page(
        "", "/Annots [11 0 R << /Type /Annot /Subtype /Text /Rect [0 0 9 9] /Contents (Learning direct) >>] "
            "/PieceInfo 12 0 R /Thumb 14 0 R",
        {
            "<< /Type /Outlines /First 7 0 R /Last 8 0 R >>",
            "<< /Title (Basics of Machine Learning) /Parent 6 0 R /Next 8 0 R /First 9 0 R /Last 9 0 R >>",
            "<< /Title <" + utf16_hex + "> /Parent 6 0 R /Prev 7 0 R >>",
            "<< /Title 10 0 R /Parent 7 0 R /Next 7 0 R >>",  // a cycle back to its parent
            "(learning Learning)",
            "<< /Type /Annot /Subtype /FreeText /Rect [100 100 200 120] /Contents (Notes on Learning) "
            "/T (Learning Team) /Subj <EFBBBF52653A204C6561726E696E67> /TU (Learning tip) /NM (Learning) >>",
            "<< /App << /Private (Learning data) >> >>",
            "3",
            "<< /Length 13 0 R >>\nstream\nabc\nendstream",
        },
        "/Outlines 6 0 R /PieceInfo << /App << /Private (Learning, too) >> >>");
    auto report = apply_redactions(doc, {}, RedactionOptions{true, true, {"Learning", ""}});
    ASSERT_TRUE(report.ok()) << format_error(report.error());

    const Dictionary& catalog = **get_catalog(doc);
    EXPECT_FALSE(catalog.contains("PieceInfo"));
    EXPECT_FALSE(page_dict(doc).contains("PieceInfo"));
    auto text = [&](const Dictionary& dict, const char* key) {
        const PdfObject* value = resolve(doc, *dict.get(key)).value();
        return decode_text_string(value->as_string()->bytes);
    };
    const Dictionary& outlines = *resolve(doc, *catalog.get("Outlines")).value()->dict();
    const Dictionary& first = *resolve(doc, *outlines.get("First")).value()->dict();
    const Dictionary& second = *resolve(doc, *first.get("Next")).value()->dict();
    const Dictionary& child = *resolve(doc, *first.get("First")).value()->dict();
    EXPECT_EQ(text(first, "Title"), "Basics of Machine ");
    EXPECT_EQ(text(second, "Title"), ", !");
    EXPECT_TRUE(resolve(doc, *second.get("Title")).value()->as_string()->is_hex);
    EXPECT_EQ(text(child, "Title"), "learning ");

    const Array& annots = *page_dict(doc).get("Annots")->as_array();
    const Dictionary& note = *resolve(doc, annots[0]).value()->dict();
    EXPECT_EQ(text(note, "Contents"), "Notes on ");
    EXPECT_EQ(text(note, "T"), " Team");
    EXPECT_EQ(text(note, "Subj"), "Re: ");
    EXPECT_EQ(text(note, "TU"), " tip");
    EXPECT_EQ(text(note, "NM"), "Learning");  // an identifier, not shown
    EXPECT_EQ(text(*annots[1].as_dict(), "Contents"), " direct");

    if (!testing::have_tool_or_skip("qpdf")) return;
    // qpdf writes what the trailer reaches: as many objects as the file has.
    auto bytes = write_document(doc, WriteOptions{});
    ASSERT_TRUE(bytes.ok());
    testing::TempDir dir;
    testing::write_file(dir.file("out.pdf"), testing::to_string(*bytes));
    const auto rewritten =
        testing::run_tool("qpdf --object-streams=disable '" + dir.file("out.pdf") + "' '" + dir.file("qpdf.pdf") + "'");
    EXPECT_EQ(rewritten.status, 0);
    EXPECT_EQ(xref_objects(dir.file("out.pdf")), xref_objects(dir.file("qpdf.pdf")));
    EXPECT_EQ(xref_objects(dir.file("out.pdf")), doc.object_table.size());
}

TEST(ApplyRedactions, RewrittenContentIsWrappedAndBalanced) {
    // Content leaving a saved state and a text object open, after a lone Q: the boxes are drawn
    // in the page's own state.
    Document doc = page("Q q 2 0 0 2 0 0 cm q BT /F1 12 Tf", "");
    ASSERT_TRUE(apply_redactions(doc, {RedactionArea{{}, 0, Rectangle{0, 0, 1, 1}, {0, 0, 0}}}, {}).ok());
    EXPECT_EQ(content_of(doc), "q\nq\n2 0 0 2 0 0 cm\nq\nBT\n/F1 12 Tf\nET\nQ\nQ\nQ\n"
                               "\nq 0.0000 0.0000 0.0000 rg 0.00 0.00 1.00 1.00 re f Q\n");
}

TEST(ApplyRedactions, PagesNamedWithAWrongGenerationAreRewritten) {
    std::string pdf = testing::make_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 5 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        stream("0 0 m 10 0 10 10 0 10 c S"),
    });
    Document doc = open(pdf);
    auto report = apply_redactions(doc, {RedactionArea{{}, 0, Rectangle{0, 0, 5, 5}, {}}}, {});
    ASSERT_TRUE(report.ok()) << format_error(report.error());
    EXPECT_EQ(report->paths_removed, 1u);
    EXPECT_EQ(content_of(doc).substr(0, 4), "q\nQ\n");
}

std::string stream_text(const Document& doc, const PdfObject& value) {
    const PdfObject* object = resolve(doc, value).value();
    auto data = object->as_stream() ? decode_stream_data(*object->as_stream(), doc.limits) : Result<Bytes>(PdfError{});
    return data.ok() ? testing::to_string(*data) : std::string("unreadable");
}

// The terms leave the appearances of the annotations that stay, every state of them: only their
// glyphs go, from a copy in the appearance's own space, which every annotation drawing the stream
// then draws; the original stays for whatever else uses it. An appearance the rewriter cannot
// read takes its annotation off the page.
TEST(ApplyRedactions, TermsLeaveTheAppearances) {
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 200 30] /Resources << /Font << /F1 5 0 R >> >>";
    Document doc = page(
        "", "/Annots [6 0 R 7 0 R 8 0 R 9 0 R]",
        {
            "<< /Type /Annot /Subtype /FreeText /Rect [0 0 200 30] /AP << /N 10 0 R >> >>",
            "<< /Type /Annot /Subtype /Square /Rect [0 40 200 70] /AP << /N 10 0 R /D 11 0 R >> >>",
            "<< /Type /Annot /Subtype /Widget /Rect [0 80 200 110] /AS /On /AP << /N << /On 12 0 R /Off 13 0 R >> >> >>",
            "<< /Type /Annot /Subtype /Text /Rect [0 120 200 150] /AP << /N 14 0 R >> >>",
            stream("0 0 1 rg 0 0 200 30 re f BT /F1 12 Tf 2 10 Td (Secret words) Tj ET", form),
            stream("BT /F1 12 Tf 2 10 Td (Down Secret) Tj ET", form + " /Matrix [2 0 0 2 5 5]"),
            stream("BT /F1 12 Tf 2 10 Td [(On S) 10 (ecret)] TJ ET", form),
            stream("BT /F1 12 Tf 2 10 Td (Off state) Tj ET", form),
            stream("BT /F1 12 Tf 2 10 Td (Secret) Tj ET <4G Tj", form),
        },
        "/Keep 10 0 R");
    auto report = apply_redactions(doc, {}, RedactionOptions{true, true, {"Secret"}});
    ASSERT_TRUE(report.ok()) << format_error(report.error());
    EXPECT_EQ(report->annotations_scrubbed, 1u);
    EXPECT_EQ(report->glyphs_removed, 18u);  // three streams cleaned, the shared one once
    EXPECT_EQ(report->paths_removed, 0u);

    const Array& annots = *page_dict(doc).get("Annots")->as_array();
    ASSERT_EQ(annots.size(), 3u);
    auto appearances = [&](size_t k) { return resolve(doc, annots[k]).value()->dict()->get("AP")->as_dict(); };
    const PdfObject& shared = *appearances(0)->get("N");
    EXPECT_EQ(serialized(shared), serialized(*appearances(1)->get("N")));
    const std::string cleaned = stream_text(doc, shared);
    EXPECT_EQ(cleaned.find("Secret"), std::string::npos) << cleaned;
    EXPECT_NE(cleaned.find("words"), std::string::npos) << cleaned;
    EXPECT_NE(cleaned.find("re\nf\n"), std::string::npos) << cleaned;
    // The original, which the catalog uses too, is as it was.
    const PdfObject& kept = *(*get_catalog(doc))->get("Keep");
    EXPECT_NE(serialized(kept), serialized(shared));
    EXPECT_NE(stream_text(doc, kept).find("(Secret words)"), std::string::npos);

    const PdfObject& down = *appearances(1)->get("D");
    EXPECT_EQ(stream_text(doc, down).find("Secret"), std::string::npos);
    EXPECT_NE(stream_text(doc, down).find("Down"), std::string::npos);
    EXPECT_EQ(serialized(*resolve(doc, down).value()->as_stream()->dict.get("Matrix")), "[2 0 0 2 5 5]");
    const Dictionary& states = *appearances(2)->get("N")->as_dict();
    const std::string on = stream_text(doc, *states.get("On"));
    EXPECT_EQ(on.find("ecret"), std::string::npos) << on;
    EXPECT_NE(on.find("On"), std::string::npos) << on;
    EXPECT_NE(stream_text(doc, *states.get("Off")).find("(Off state) Tj"), std::string::npos);
}

// Pages sharing one list of annotations keep sharing it: the list is edited once, where it is
// stored, rather than copied onto every page.
TEST(ApplyRedactions, AnnotationListsSharedByPagesAreEditedOnce) {
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 200 30] /Resources << /Font << /F1 6 0 R >> >>";
    Document doc = open(testing::make_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 7 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 7 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [8 0 R] >>",
        kHelvetica,
        "[8 0 R 9 0 R]",
        "<< /Type /Annot /Subtype /FreeText /Rect [0 0 200 30] /AP << /N 10 0 R >> >>",
        "<< /Type /Annot /Subtype /FreeText /Rect [0 40 200 70] /AP << /N 11 0 R >> >>",
        stream("BT /F1 12 Tf 2 10 Td (Secret) Tj ET <4G Tj", form),
        stream("BT /F1 12 Tf 2 10 Td (Secret note) Tj ET", form),
    }));
    auto report = apply_redactions(doc, {}, RedactionOptions{true, true, {"Secret"}});
    ASSERT_TRUE(report.ok()) << format_error(report.error());
    EXPECT_EQ(report->annotations_scrubbed, 1u);
    const PdfObject* first = page_dict(doc, 0).get("Annots");
    ASSERT_TRUE(first && first->as_reference());
    EXPECT_EQ(serialized(*first), serialized(*page_dict(doc, 1).get("Annots")));
    const Array& shared = *resolve(doc, *first).value()->as_array();
    ASSERT_EQ(shared.size(), 1u);
    const std::string note = stream_text(doc, *resolve(doc, shared[0]).value()->dict()->get("AP")->as_dict()->get("N"));
    EXPECT_EQ(note.find("Secret"), std::string::npos) << note;
    EXPECT_NE(note.find("note"), std::string::npos) << note;
    EXPECT_FALSE(page_dict(doc, 2).contains("Annots"));  // its one annotation was taken off
}

TEST(ApplyRedactions, MarkedTextIsGone) {
    Document doc = page("BT /F1 12 Tf 72 700 Td (Keep Secret words) Tj ET", "");
    ASSERT_TRUE(mark_text_for_redaction(doc, "Secret", false).ok());
    auto report = apply_redactions(doc, {}, {});
    ASSERT_TRUE(report.ok());
    const std::string content = content_of(doc);
    EXPECT_EQ(content.find("Secret"), std::string::npos);
    auto text = extract_document_text(doc);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->at(0).text, "Keep words");
    EXPECT_FALSE(page_dict(doc).contains("Annots"));
}

// The trailer keeps the entries the standard defines; anything else (a hybrid file's source
// document, an application's data) goes, with what only it reaches. /Info goes as the options say.
TEST(ApplyRedactions, OnlyTheStandardsTrailerEntriesStay) {
    for (const bool strip : {true, false}) {
        Document doc = page("", "", {stream("PK\x03\x04 the original document"), "<< /Title (Kept title) >>",
                                     "<< /Private (application data) >>"},
                            "", "/AdditionalStreams [(Original Document) 6 0 R] /Info 7 0 R /AppData 8 0 R");
        auto report = apply_redactions(doc, {}, RedactionOptions{strip, true});
        ASSERT_TRUE(report.ok()) << format_error(report.error());
        std::vector<std::string> keys;
        for (const DictEntry& entry : doc.trailer) keys.push_back(entry.key);
        const std::vector<std::string> expected =
            strip ? std::vector<std::string>{"Root", "Size"} : std::vector<std::string>{"Info", "Root", "Size"};
        EXPECT_EQ(keys, expected);
        std::string all;
        for (const auto& [id, object] : doc.object_table) all += serialized(object);
        for (const char* text : {"original document", "Original Document", "application data"})
            EXPECT_EQ(all.find(text), std::string::npos) << text;
        EXPECT_EQ(all.find("Kept title") == std::string::npos, strip);
    }
}

// A ToUnicode map loses the entries whose text holds a term (format characters left out) for
// codes no content shows in its font any more; entries of codes still shown stay, and a range
// keeps its other codes.
TEST(ApplyRedactions, MappedTextOfCodesNoLongerDrawnGoes) {
    const std::string john_doe = "<004A006F0068006E00200044006F0065>";
    const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                             "1 begincodespacerange <00> <FF> endcodespacerange\n"
                             "4 beginbfchar <41> <0041> <09> " + john_doe + " <0A> " + john_doe +
                             " <0E> <004A006F0068006E00AD00200044006F0065> endbfchar\n"
                             "2 beginbfrange <0B> <0D> " + john_doe + " <10> <11> [<0042> " + john_doe + "] endbfrange\n"
                             "endcmap CMapName currentdict /CMap defineresource pop end end";
    // A form the page does not draw shows code 0A in the same font.
    const std::string form = stream("BT /F1 12 Tf 0 0 Td <0A> Tj ET",
                                    "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F1 5 0 R >> >>");
    auto redacted = [&](std::vector<std::string> terms, const std::string& resources = "") {
        Document doc = open(testing::make_pdf({
            "<< /Type /Catalog /Pages 2 0 R /Kept 8 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> " + resources +
                " >> /Contents 4 0 R /Annots [7 0 R] >>",
            stream("BT /F1 12 Tf 100 700 Td <41094141> Tj ET"),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>",
            stream(testing::to_string(flate_encode(testing::to_bytes(cmap))), "/Filter /FlateDecode"),
            "<< /Type /Annot /Subtype /Redact /Rect [90 690 200 712] >>",
            form,
        }));
        auto report = apply_redactions(doc, {}, RedactionOptions{true, true, std::move(terms)});
        EXPECT_TRUE(report.ok()) << format_error(report.error());
        const PdfObject* fonts = resolve(doc, *page_dict(doc).get("Resources")->as_dict()->get("Font")).value();
        const Dictionary& f2 = *resolve(doc, *fonts->as_dict()->get("F1")).value()->as_dict();
        const PdfObject* map = resolve(doc, *f2.get("ToUnicode")).value();
        return testing::to_string(decode_stream_data(*map->as_stream(), doc.limits).value());
    };
    EXPECT_EQ(redacted({}), cmap);
    // A graphics state may select the font whatever the names: what its codes draw is not known.
    EXPECT_EQ(redacted({"John Doe"}, "/ExtGState << /GS0 << /Font [5 0 R 12] >> >>"), cmap);
    const std::string out = redacted({"Secret", "JOHN DOE"});
    const ToUnicodeMap map = parse_tounicode_cmap(testing::to_bytes(out));
    std::map<uint32_t, std::string> texts;
    for (const auto& [code, text] : map.mappings) texts[code.code] = text;
    EXPECT_EQ(texts, (std::map<uint32_t, std::string>{
                         {0x41, "A"}, {0x0A, "John Doe"}, {0x0C, "John Dof"}, {0x0D, "John Dog"}, {0x10, "B"}}))
        << out;
    EXPECT_TRUE(out.starts_with("/CIDInit /ProcSet findresource begin")) << out;
    EXPECT_TRUE(out.ends_with("endcmap CMapName currentdict /CMap defineresource pop end end")) << out;
}

// A thousand ranges of every two-byte code, each mapped to text holding the term: reading them
// all would look at 65 million codes. The rewrite stops at its work bound and keeps the entries
// it has not come to (the audit then judges them).
TEST(ApplyRedactionsBombs, RangesOfManyCodesStopAtTheRewritesWorkBound) {
    std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                       "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
    for (int section = 0; section < 10; ++section) {
        cmap += "100 beginbfrange\n";
        for (int i = 0; i < 100; ++i) cmap += "<0000> <FFFF> <0044006F00650000>\n";
        cmap += "endbfrange\n";
    }
    cmap += "endcmap CMapName currentdict /CMap defineresource pop end end";
    Document doc = open(testing::make_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        stream("BT /F1 12 Tf 100 700 Td (Hello) Tj ET"),
        "<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-H /ToUnicode 6 0 R >>",
        stream(testing::to_string(flate_encode(testing::to_bytes(cmap))), "/Filter /FlateDecode"),
    }));
    auto report = apply_redactions(doc, {}, RedactionOptions{true, true, {"Doe"}});
    ASSERT_TRUE(report.ok()) << format_error(report.error());
    const PdfObject* map = doc.object_table.at({6, 0}).as_stream() ? &doc.object_table.at({6, 0}) : nullptr;
    ASSERT_TRUE(map);
    const std::string out = testing::to_string(decode_stream_data(*map->as_stream(), doc.limits).value());
    EXPECT_NE(out.find("<0000> <FFFF> <0044006F00650000>"), std::string::npos);
}

}  // namespace
}  // namespace ostrivel
