#include <gtest/gtest.h>

#include <cctype>

#include "ostrivel/filters.hpp"
#include "ostrivel/redact.hpp"
#include "ostrivel/writer.hpp"
#include "redact/internal.hpp"
#include "testing/archives.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

std::string stream(const std::string& data, const std::string& entries = "") {
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A one-page file whose page shows `content` in font 5 0 and which holds `extra` from 6 0 on.
std::string file(const std::string& content, const std::vector<std::string>& extra = {},
                 const std::string& font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>") {
    std::vector<std::string> objects = {font};
    objects.insert(objects.end(), extra.begin(), extra.end());
    return testing::make_single_page_pdf(content, "<< /Font << /F1 5 0 R >> >>", objects);
}

std::string audit(const std::string& bytes, std::vector<std::string> secrets) {
    Status status = audit_redaction(testing::to_bytes(bytes), secrets);
    return status.ok() ? "ok" : format_error(status.error());
}

const std::string kPrefix = "Forensic redaction audit failed: Secret token ";

TEST(Audit, CatchesAPlantedLeakOfEachKind) {
    const std::string utf16 = std::string("\xFE\xFF\x00S\x00" "e\x00" "c\x00r\x00" "e\x00t", 14);
    const std::string compressed = testing::to_string(flate_encode(testing::to_bytes("a secret note")));
    const std::string cmap = "1 begincodespacerange <00> <FF> endcodespacerange\n6 beginbfchar <01> <0053> <02> <0065> "
                             "<03> <0063> <04> <0072> <05> <0065> <06> <0074> endbfchar";
    struct Case {
        std::string bytes, expected;
    } cases[] = {
        {file("", {"<< /Note (my Secret) >>"}), kPrefix + "'secret' leaked in raw serialized PDF bytes!"},
        {file("", {"<< /Note <" + std::string("536563726574") + "> >>"}),
         kPrefix + "'secret' leaked in string inside object 6 0 R"},
        {file("", {"<< /Note (" + utf16 + ") >>"}), kPrefix + "'secret' leaked in string inside object 6 0 R"},
        {file("", {stream(compressed, "/Filter /FlateDecode")}),
         kPrefix + "'secret' leaked in decompressed stream 6 0 R"},
        {file("BT /F1 12 Tf 72 700 Td <010203040506> Tj ET", {stream(cmap)},
              "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>"),
         kPrefix + "'secret' leaked in extracted text of page 0!"},
        {file("BT /F1 12 Tf 72 700 Td (clean) Tj ET"), "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(audit(c.bytes, {"secret"}), c.expected);
}

TEST(Audit, SecretsAreComparedInLowerCaseAndInTheirOrder) {
    const std::string bytes = file("", {"<< /A (ALPHA beta) >>"});
    EXPECT_EQ(audit(bytes, {"gamma", "Beta", "alpha"}), kPrefix + "'Beta' leaked in raw serialized PDF bytes!");
    EXPECT_EQ(audit(bytes, {"", "gamma"}), "ok");
    // Greek capital letters in the file, a lower-case secret.
    EXPECT_EQ(audit(file("", {"<< /A <FEFF039F0394039F03A3> >>"}), {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"}),
              kPrefix + "'\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82' leaked in string inside object 6 0 R");
}

// Letters of a secret inside the file's own syntax leak nothing: numbers (offsets, lengths,
// references), the structure keywords, the cross-reference table and the names the PDF object
// model defines. Strings, comments, stream data and names of the producer's choosing are content.
TEST(Audit, TheFilesOwnSyntaxIsNoLeak) {
    const std::string bytes = file("BT /F1 12 Tf 72 700 Td (clean) Tj ET",
                                   {"<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 >>"});
    const size_t xref = bytes.rfind("startxref\n") + 10;
    const std::string offset = bytes.substr(xref, bytes.find('\n', xref) - xref);
    for (std::string secret : {"font", "FONT", "Sources", "fontdescriptor", "EndObj", "XREF", "startXref", "trailer",
                               "endstream", "null", "65535", offset.c_str(), "/type /font", "0 obj\n<<"})
        EXPECT_EQ(audit(bytes, {secret}), "ok") << secret;
    EXPECT_EQ(audit(bytes, {"flags 32 >>"}), "ok");

    struct Case {
        std::string object, secret;
    } leaks[] = {
        {"<< /AS /JaneDoe >>", "janedoe"},           // a check box state of the producer's choosing
        {"<< /AS /Jane#20Doe >>", "jane"},           // an escape does not make a name standard
        {"<< /AS /Jane#20Doe >>", "jane doe"},       // names are compared decoded as well
        {"<< /V (4711) >>", "4711"},                 // a number in a string
        {"<< /V <4A616E65> >>", "4a61"},             // the digits of a hexadecimal string
        {"<< /A 1\n% Jane Doe\n>>", "jane doe"},     // a comment
        {stream("q 0.4711 g Q"), "4711"},            // stream data
        {"<< /Type /Font /A /Fontish >>", "fontish"},
        {"<< /K [1 2 secretword] >>", "secretword"},  // a keyword the file structure does not have
    };
    for (const auto& c : leaks)
        EXPECT_EQ(audit(file("", {c.object}), {c.secret}),
                  kPrefix + "'" + c.secret + "' leaked in raw serialized PDF bytes!")
            << c.object;
}

std::string flate(const std::string& data) { return testing::to_string(flate_encode(testing::to_bytes(data))); }

// Embedded font programs are no content, raw or decoded: the names, notices and PostScript of a
// font hold common words. The same data in any other stream are content.
TEST(Audit, EmbeddedFontProgramsAreNoContent) {
    const std::string program = "%!PS-AdobeFont-1.0: JaneDoe-Regular 001.000\n"
                                "/FontName /JaneDoe-Regular def /Notice (Copyright Jane Doe, font 4711) def\n"
                                "FontDirectory /JaneDoe-Regular known {/JaneDoe-Regular findfont} if";
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Sans /FontDescriptor 6 0 R >>";
    const std::vector<std::string> secrets = {"jane doe", "FONT", "findfont", "notice", "4711"};
    for (const std::string key : {"FontFile", "FontFile2", "FontFile3"}) {
        const std::string descriptor = "<< /Type /FontDescriptor /FontName /Sans /Flags 32 /" + key + " 7 0 R >>";
        const std::string page = "BT /F1 12 Tf 72 700 Td (clean) Tj ET";
        EXPECT_EQ(audit(file(page, {descriptor, stream(program)}, font), secrets), "ok") << key;
        EXPECT_EQ(audit(file(page, {descriptor, stream(flate(program), "/Filter /FlateDecode")}, font), secrets), "ok")
            << key;
    }
    const std::string descriptor = "<< /Type /FontDescriptor /FontName /Sans /Flags 32 >>";
    EXPECT_EQ(audit(file("", {descriptor, stream(program)}, font), {"jane doe"}),
              kPrefix + "'jane doe' leaked in raw serialized PDF bytes!");
    EXPECT_EQ(audit(file("", {descriptor, stream(flate(program), "/Filter /FlateDecode")}, font), {"jane doe"}),
              kPrefix + "'jane doe' leaked in decompressed stream 7 0 R");
}

// In a CMap only the strings are content: its comments, names, operators and numbers are the
// CMap's syntax, raw or decoded, for a ToUnicode map and a Type 0 font's encoding alike. The
// /Registry and /Ordering of its CIDSystemInfo name a character collection: structure too.
TEST(Audit, CMapsHoldContentOnlyInTheirStrings) {
    const std::string cmap =
        "%!PS-Adobe-3.0 Resource-CMap\n%%DocumentNeededResources: ProcSet (CIDInit)\n"
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def /CMapType 2 def /Notice (Made by Adobe) def\n"
        "1 begincodespacerange <00> <FF> endcodespacerange\n1 beginbfchar <01> <0041> endbfchar\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end";
    const std::vector<std::string> syntax = {"sources", "Resource", "cidinit", "identity", "findresource", "4711",
                                             "ucs"};
    const std::string page = "BT /F1 12 Tf 72 700 Td <01> Tj ET";
    const std::string to_unicode = "<< /Type /Font /Subtype /Type1 /BaseFont /Sans /ToUnicode 6 0 R >>";
    const std::string type0 = "<< /Type /Font /Subtype /Type0 /BaseFont /Sans /Encoding 6 0 R /DescendantFonts [7 0 R] >>";
    const std::string cid_font = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Sans /CIDSystemInfo 8 0 R >>";
    for (const bool compressed : {false, true}) {
        const std::string data = compressed ? stream(flate(cmap), "/Filter /FlateDecode") : stream(cmap);
        EXPECT_EQ(audit(file(page, {data}, to_unicode), syntax), "ok") << compressed;
        EXPECT_EQ(audit(file(page, {data, cid_font, "<< /Supplement 0 >>"}, type0), syntax), "ok") << compressed;
        EXPECT_EQ(audit(file(page, {data}, to_unicode), {"made by adobe"}),
                  kPrefix + "'made by adobe' leaked in " +
                      (compressed ? "decompressed stream 6 0 R" : "raw serialized PDF bytes!"));
        // Not named as a CMap: all content.
        EXPECT_EQ(audit(file(page, {data}), {"sources"}),
                  kPrefix + "'sources' leaked in " +
                      (compressed ? "decompressed stream 6 0 R" : "raw serialized PDF bytes!"));
    }
}

// In content streams numbers, the operators and the standard's names are syntax, and the samples
// of inline images are no text; strings, comments, other names (also when written with escapes)
// and keywords that are no operators are content. A stream that does not lex is content
// throughout.
TEST(Audit, ContentStreamsAreReadAsContentSyntax) {
    const std::string clean = "q 0.4711 g 4711 0 0 4711 0 0 cm /Span << /MCID 4711 >> BDC /GS0 gs BT /F1 12 Tf "
                              "72 700 Td (clean) Tj ET EMC BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI "
                              "BI /W 4 /H 1 /BPC 8 /CS /G ID jane EI Q";
    struct Case {
        std::string content, secret;
    } leaks[] = {
        {"% Jane Doe\n", "jane"},
        {"/JaneDoe gs", "janedoe"},
        {"/Jane#20Doe gs", "jane doe"},
        {"secretword", "secretword"},
        {"BT /F1 12 Tf (4711) Tj ET", "4711"},
        {"<zz gs", "4711"},  // does not lex: a hexadecimal string never closed
    };
    for (const bool compressed : {false, true}) {
        auto page = [&](const std::string& content) {
            return testing::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 "
                                      "5 0 R >> >> /Contents 4 0 R >>",
                                      compressed ? stream(flate(content), "/Filter /FlateDecode") : stream(content),
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
        };
        EXPECT_EQ(audit(page(clean), {"4711", "span", "mcid", "BDC", "bpc", "helvetica", "jane"}), "ok");
        for (const auto& c : leaks)
            EXPECT_EQ(audit(page(clean + "\n" + c.content), {c.secret}),
                      kPrefix + "'" + c.secret + "' leaked in " +
                          (compressed ? "decompressed stream 4 0 R" : "raw serialized PDF bytes!"))
                << c.content;
    }
}

// Forms, appearance streams (with or without their /Subtype), the glyphs of Type 3 fonts and
// tiling patterns are content streams too.
TEST(Audit, EveryKindOfContentStreamIsReadAsContentSyntax) {
    const std::string type3 = "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] "
                              "/CharProcs << /a 6 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 "
                              "/LastChar 97 /Widths [1000] >>";
    struct Case {
        std::string font, holder, entries;
    } cases[] = {
        {"", "<< /Kept 6 0 R >>", "/Subtype /Form /BBox [0 0 1 1]"},
        {"", "<< /Type /Annot /Subtype /Square /Rect [0 0 1 1] /AP << /N 6 0 R >> >>", "/BBox [0 0 1 1]"},
        {"", "<< /Type /Annot /Subtype /Widget /Rect [0 0 1 1] /AP << /D << /Off 6 0 R >> >> >>", "/BBox [0 0 1 1]"},
        {type3, "<< >>", ""},
        {"", "<< /Kept 6 0 R >>", "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1"},
    };
    for (const auto& c : cases) {
        const std::string font = c.font.empty() ? "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>" : c.font;
        EXPECT_EQ(audit(file("", {stream("0.4711 g 0 0 1 1 re f", c.entries), c.holder}, font), {"4711"}), "ok")
            << c.holder;
        EXPECT_EQ(audit(file("", {stream("0.4711 g % 4711\n", c.entries), c.holder}, font), {"4711"}),
                  kPrefix + "'4711' leaked in raw serialized PDF bytes!")
            << c.holder;
    }
}

TEST(Audit, StreamRolesComeFromTheDocumentsGraph) {
    using redact_detail::StreamRole;
    const std::string bytes = testing::make_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] /Contents [4 0 R 5 0 R] /Annots [11 0 R] >>",
        stream("q Q"),
        stream("q Q"),
        "<< /Type /Font /Subtype /Type0 /BaseFont /A /Encoding 7 0 R /ToUnicode 8 0 R /DescendantFonts [9 0 R] >>",
        stream("begincmap endcmap", "/Type /CMap /UseCMap 10 0 R"),
        stream("begincmap endcmap"),
        "<< /Type /Font /Subtype /CIDFontType0 /FontDescriptor << /FontFile3 12 0 R >> >>",
        stream("begincmap endcmap", "/Type /CMap"),
        "<< /Subtype /Link /AP << /N 12 0 R >> >>",  // a font program drawn as an appearance
        stream("x"),
        stream("x", "/Type /EmbeddedFile"),
        // Text uses: JavaScript also named as a font program and as a CMap, metadata as an image.
        "<< /S /JavaScript /JS 15 0 R /Next << /S /JavaScript /JS 16 0 R >> >>",
        stream("x"),
        stream("x"),
        "<< /FontFile2 15 0 R /ToUnicode 16 0 R /Metadata 18 0 R /Thumb 19 0 R >>",
        stream("x", "/Type /XObject /Subtype /Image /Width 1 /Height 1"),
        stream("x", "/Width 1 /Height 1"),  // a thumbnail
        stream("x", "/Subtype /Image /Width 1 /Height 1 /Filter /DCTDecode"),
        "<< /FontFile 20 0 R >>",  // an image named as a font program
    });
    auto document = load_document(testing::to_bytes(bytes), Limits{}, true);
    ASSERT_TRUE(document.ok());
    const auto roles = redact_detail::stream_roles(*document);
    // A stream named for several parts is read in each: text covers all, content covers a CMap's.
    const StreamRole expected[] = {
        StreamRole::Data, StreamRole::Data,  StreamRole::Data,    StreamRole::Content, StreamRole::Content,
        StreamRole::Data, StreamRole::CMap,  StreamRole::CMap,    StreamRole::Data,    StreamRole::CMap,
        StreamRole::Data, StreamRole::Content, StreamRole::Data,  StreamRole::Data,    StreamRole::Data,
        StreamRole::Data, StreamRole::Data,  StreamRole::Data,    StreamRole::Samples,   StreamRole::Samples,
        StreamRole::Data};
    for (uint32_t number = 1; number <= std::size(expected); ++number)
        EXPECT_EQ(int(roles.of({number, 0})), int(expected[number - 1])) << number;
}

// The trailer's file identifiers are hashes the writer makes; written as literal strings they are
// content like any string.
TEST(Audit, TheHexadecimalFileIdentifiersAreSyntax) {
    const std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"};
    EXPECT_EQ(audit(testing::make_pdf(objects, "/ID [<47110A0B> <0C0D4711>]"), {"4711", "0a0b"}), "ok");
    EXPECT_EQ(audit(testing::make_pdf(objects, "/ID [(4711) (4711)]"), {"4711"}),
              kPrefix + "'4711' leaked in raw serialized PDF bytes!");
    EXPECT_EQ(audit(testing::make_pdf(objects, "/Other [<47110A0B>]"), {"4711"}),
              kPrefix + "'4711' leaked in raw serialized PDF bytes!");
}

// A stream whose data the scan cannot delimit as the writer does (here its /Length is an
// indirect object) makes the rest of the file content: the audit errs on the side of a leak.
TEST(Audit, AFileLaidOutOtherwiseIsContentFromThereOn) {
    const std::string bytes = file("", {"<< /Length 7 0 R >>\nstream\nq Q\nendstream", "3"});
    EXPECT_EQ(audit(bytes, {"endobj"}), kPrefix + "'endobj' leaked in raw serialized PDF bytes!");
    EXPECT_EQ(audit(bytes, {"Catalog"}), "ok");  // before the stream
}

TEST(Audit, StandardNamesAreTheObjectModelsKeysAndNameValues) {
    using redact_detail::is_standard_name;
    for (const char* name : {"Font", "Resources", "FlateDecode", "Type1", "DeviceRGB", "P", "UseOutlines", "JPXDecode",
                             "AESV3", "TransparentBoundingBoxOutline", "AAPL:Keywords",
                             // and the names the standard fixes outside its dictionaries
                             "Off", "Span", "H1", "TBody", "LBody", "Helvetica-BoldOblique", "ZapfDingbats", "BPC", "AHx"})
        EXPECT_TRUE(is_standard_name(name)) << name;
    for (const char* name : {"", "JaneDoe", "Fon", "font", "Fonts", "0", "*", "TransparentBoundingBoxOutlines", "Offs",
                             "Helvetica-Light"})
        EXPECT_FALSE(is_standard_name(name)) << name;
}

// The built-in table is what the generator makes of the Arlington model files.
TEST(Audit, StandardNamesAreUpToDate) {
    if (testing::arlington_dir().empty()) GTEST_SKIP() << "no Arlington model files";
    const std::string dir = std::string(OSTRIVEL_SOURCE_DIR) + "/core/src/redact/";
    const auto generated = testing::run_command("/usr/bin/python3 " + dir + "gen_standard_names.py '" +
                                                testing::arlington_dir() + "'");
    ASSERT_EQ(generated.status, 0);
    EXPECT_EQ(generated.out, testing::read_file(dir + "standard_names.hpp"));
}

TEST(Audit, AFileThatDoesNotLoadFailsWithTheLoadersError) {
    auto loaded = load_document(testing::to_bytes("not a pdf"), Limits{}, true);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(audit("not a pdf", {"x"}), format_error(loaded.error()));
}

// The font 5 0 R of coded_file shows codes 01 to 08 as the letters of "John Doe" through its
// ToUnicode map 6 0 R: strings of those codes hold none of the letters.
const std::string kCodedJohnDoe = "<0102030405060708>";

// A page with `content`, font /F1 (5 0 R, coded as above) and `resources` besides in its
// resources, `page_extra` in its dictionary, and `extra` objects from 7 0 R on.
std::string coded_file(const std::string& content, const std::vector<std::string>& extra = {},
                       const std::string& page_extra = "", const std::string& resources = "",
                       const std::string& catalog_extra = "", const std::string& to_unicode = "") {
    const std::string cmap = "1 begincodespacerange <00> <FF> endcodespacerange\n" +
                             (to_unicode.empty() ? "8 beginbfchar <01> <004A> <02> <006F> <03> <0068> <04> <006E> "
                                                   "<05> <0020> <06> <0044> <07> <006F> <08> <0065> endbfchar"
                                                 : to_unicode);
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> " + resources +
            " >> /Contents 4 0 R " + page_extra + " >>",
        stream(content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>",
        stream(cmap),
    };
    objects.insert(objects.end(), extra.begin(), extra.end());
    return testing::make_pdf(objects);
}

std::string form(const std::string& content, const std::string& entries = "") {
    return stream(content, "/Type /XObject /Subtype /Form /BBox [0 0 300 50] /Resources << /Font << /F1 5 0 R >> >> " +
                               entries);
}

std::string shown(const std::string& string) { return "BT /F1 12 Tf 2 10 Td " + string + " Tj ET"; }

const std::string kPlainPage = shown("(Plain words)");

// Appearances (every state), glyph procedures, patterns and forms that no page draws are read
// as drawn, through their fonts; a form a page draws is read with the page.
TEST(Audit, ContentDrawnApartFromThePagesIsReadAsDrawn) {
    const std::string annotation = "<< /Type /Annot /Subtype /FreeText /Rect [300 100 500 130] /AP << /N 8 0 R >> >>";
    const std::string widget = "<< /Type /Annot /Subtype /Widget /Rect [300 100 500 130] /AS /Off "
                               "/AP << /N << /Off 9 0 R /On 9 0 R >> /D << /On 8 0 R >> >> >>";
    const std::string type3 = "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 "
                              "0.001 0 0] /CharProcs << /a 8 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 "
                              "/LastChar 97 /Widths [1000] /Resources << /Font << /F1 5 0 R >> >> >>";
    struct Case {
        std::string content;
        std::vector<std::string> extra;
        std::string page_extra, resources, expected;
    } cases[] = {
        {kPlainPage, {annotation, form(shown(kCodedJohnDoe))}, "/Annots [7 0 R]", "",
         "text drawn by appearance stream 8 0 R"},
        {kPlainPage, {widget, form(shown(kCodedJohnDoe)), form("")}, "/Annots [7 0 R]", "",
         "text drawn by appearance stream 8 0 R"},
        {kPlainPage, {type3, stream("1000 0 0 0 1000 1000 d1 " + shown(kCodedJohnDoe))}, "", "",
         "text drawn by glyph procedure 8 0 R"},
        {kPlainPage,
         {"<< /Kept 8 0 R >>", stream(shown(kCodedJohnDoe), "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 300 "
                                                            "50] /XStep 300 /YStep 50 /Resources << /Font << /F1 5 0 R >> >>")},
         "", "", "text drawn by tiling pattern 8 0 R"},
        {kPlainPage, {"<< /Kept 8 0 R >>", form(shown(kCodedJohnDoe))}, "", "", "text drawn by form 8 0 R"},
        {"/X Do", {"<< >>", form(shown(kCodedJohnDoe))}, "", "/XObject << /X 8 0 R >>", "extracted text of page 0!"},
        // The strings of any content stream are read decoded as well.
        {kPlainPage, {annotation, form(shown("<4A6F686E20446F65>"))}, "/Annots [7 0 R]", "", "decompressed stream 8 0 R"},
        {kPlainPage, {annotation, form(shown("(J\\157hn Doe)"))}, "/Annots [7 0 R]", "", "decompressed stream 8 0 R"},
        {kPlainPage + " /A <FEFF004A006F0068006E00200044006F0065> MP", {}, "", "", "decompressed stream 4 0 R"},
        {kPlainPage, {annotation, form(shown("<0102030405>"))}, "/Annots [7 0 R]", "", "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audit(coded_file(c.content, c.extra, c.page_extra, c.resources), {"john doe"}),
                  c.expected == "ok" ? "ok" : kPrefix + "'john doe' leaked in " + c.expected)
            << c.expected << " " << c.content;
}

// A damaged stream is read as far as a viewer reads it; a drawn stream that cannot be read at all
// fails the audit, naming it.
TEST(Audit, DamagedStreamsAreReadAsFarAsAViewerReadsThem) {
    const std::string annotation = "<< /Type /Annot /Subtype /FreeText /Rect [300 100 500 130] /AP << /N 8 0 R >> >>";
    std::string long_content;
    for (int i = 0; i < 40; ++i) long_content += "\n0 0 1 rg " + std::to_string(i * 7919 % 1000) + " 1 5 5 re f";
    auto cut = [&](const std::string& content) {
        const std::string data = flate(content + long_content);
        return data.substr(0, data.size() / 2);
    };
    struct Case {
        std::string content;
        std::vector<std::string> extra;
        std::string page_extra, resources, expected;
    } cases[] = {
        {kPlainPage, {annotation, form(cut(shown("(John Doe)")), "/Filter /FlateDecode")}, "/Annots [7 0 R]", "",
         "Secret token 'john doe' leaked in decompressed stream 8 0 R"},
        {kPlainPage, {annotation, form(cut(shown(kCodedJohnDoe)), "/Filter /FlateDecode")}, "/Annots [7 0 R]", "",
         "Secret token 'john doe' leaked in text drawn by appearance stream 8 0 R"},
        // A form the page draws, which the page's text leaves out when its data are damaged.
        {"/X Do", {"<< >>", form(cut(shown(kCodedJohnDoe)), "/Filter /FlateDecode")}, "", "/XObject << /X 8 0 R >>",
         "Secret token 'john doe' leaked in text drawn by form 8 0 R"},
        {kPlainPage, {annotation, form("not Flate data", "/Filter /FlateDecode")}, "/Annots [7 0 R]", "",
         "drawn stream 8 0 R cannot be read, so no secret in it can be ruled out: Reserved DEFLATE block type 3"},
        {kPlainPage, {annotation, form("x", "/Filter /NoSuchDecode")}, "/Annots [7 0 R]", "",
         "drawn stream 8 0 R cannot be read, so no secret in it can be ruled out: Unsupported stream filter "
         "/NoSuchDecode"},
        // So does any that can hold text, drawn or not: its stored bytes are no text to search.
        {kPlainPage, {"<< /Kept 8 0 R >>", stream("not Flate data", "/Filter /FlateDecode")}, "", "",
         "stream 8 0 R cannot be read, so no secret in it can be ruled out: Reserved DEFLATE block type 3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audit(coded_file(c.content, c.extra, c.page_extra, c.resources), {"john doe"}),
                  c.expected.empty() ? "ok" : "Forensic redaction audit failed: " + c.expected)
            << c.expected;
}

// Glyphs under a replacement text are read as well as the replacement text, in a page and in a
// form, whether the property list is written in the content or named in the resources.
TEST(Audit, GlyphsUnderReplacementTextsAreRead) {
    const std::string span = "/Span << /ActualText (Name) >> BDC " + shown(kCodedJohnDoe) + " EMC";
    const std::string named = "/Span /P0 BDC " + shown(kCodedJohnDoe) + " EMC";
    const std::string properties = "/Properties << /P0 << /ActualText (Name) >> >>";
    struct Case {
        std::string content;
        std::vector<std::string> extra;
        std::string resources, expected;
    } cases[] = {
        {span, {}, "", "text under replacement text on page 0"},
        {named, {}, properties, "text under replacement text on page 0"},
        {kPlainPage, {"<< /Kept 8 0 R >>", form(span)}, "", "text drawn by form 8 0 R"},
        {"/X Do", {"<< >>", form(span)}, "/XObject << /X 8 0 R >>", "text drawn by form 8 0 R"},
        // The replacement text is read where it stands.
        {"/Span << /ActualText (John Doe) >> BDC " + shown("(Name)") + " EMC", {}, "", "raw serialized PDF bytes!"},
        {"/Span << /ActualText (Name) >> BDC " + shown("(Other)") + " EMC", {}, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audit(coded_file(c.content, c.extra, "", c.resources), {"john doe"}),
                  c.expected.empty() ? "ok" : kPrefix + "'john doe' leaked in " + c.expected)
            << c.expected << " " << c.content;
}

// A page of two lines in a font whose codes are the characters they show: `first` at y 700 and
// `second` below it, drawn in that order or (`upward`) the second first.
std::string two_lines(const std::string& first, const std::string& second, bool upward = false) {
    const std::vector<std::string> font = testing::unicode_type0_font(5, first + second);
    const std::string a = testing::unicode_hex(first), b = testing::unicode_hex(second);
    const std::string content = upward ? "BT /F1 12 Tf 72 686 Td " + b + " Tj 0 14 Td " + a + " Tj ET"
                                       : "BT /F1 12 Tf 72 700 Td " + a + " Tj 0 -14 Td " + b + " Tj ET";
    return testing::make_page_with_fonts("/MediaBox [0 0 612 792]", content, {font[0]}, {font[1], font[2]});
}

// Zero-width spaces, `count` of them.
std::string zwsp(size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += "\xE2\x80\x8B";
    return out;
}

// Ligatures, full-width and other compatibility forms read as their plain letters, and the lines
// of a text join with a space (and with nothing where a line breaks inside a word of a script
// written without spaces or inside an address).
TEST(Audit, CompatibilityFormsAndLineBreaksHideNothing) {
    const std::string ligature = "4 beginbfchar <01> <006F> <02> <FB03> <03> <0063> <04> <0065> endbfchar";
    const std::string drawn = "glyphs of page 0, read in the order they are drawn";
    const std::string joined = "extracted text of page 0, its lines read joined where one breaks inside a word (of a "
                               "script written without spaces, or an address)!";
    struct Case {
        std::string file, secret, expected;
    } cases[] = {
        {coded_file(shown("<01020304>"), {}, "", "", "", ligature), "Office", "extracted text of page 0!"},
        {coded_file(shown("<01020304>"), {}, "", "", "", ligature), "o\xEF\xAC\x83" "ce", "extracted text of page 0!"},
        {coded_file(kPlainPage, {"<< /Note <FEFFFF2AFF4FFF48FF4E> >>"}), "john", "string inside object 7 0 R"},
        {coded_file("BT /F1 12 Tf 72 700 Td (Report by John) Tj 0 -14 Td (Doe and others) Tj ET"), "john doe",
         "extracted text of page 0!"},
        {coded_file(kPlainPage, {"<< /Type /Annot /Subtype /FreeText /Rect [0 0 1 1] /AP << /N 8 0 R >> >>",
                                 form("BT /F1 12 Tf 2 30 Td (by John) Tj 0 -14 Td (Doe) Tj ET")},
                    "/Annots [7 0 R]"),
         "john doe", "text drawn by appearance stream 8 0 R"},
        {coded_file("BT /F1 12 Tf 72 700 Td (Report by John) Tj 0 -14 Td (Doeskin) Tj ET"), "johndoe", ""},
        // A line broken inside a word of a script written without spaces, or inside an address,
        // reads joined by nothing too, as its glyphs are drawn and as its lines read.
        {two_lines("原告起诉东北电气", "发展股份有限公司"), "东北电气发展", drawn},
        {two_lines("原告起诉东北电气", "发展股份有限公司", true), "东北电气发展", joined},
        // However many format characters stand among the letters read across the break.
        {two_lines("原告起诉东北" + zwsp(2) + "电气", "发展股份有限公司", true), "东北电气发展", joined},
        {two_lines("原告起诉东北" + zwsp(40) + "电气", "发展股份有限公司", true), "东北电气发展", joined},
        {two_lines("Visit www.mozilla", ".org today", true), "www.mozilla.org", joined},
        {two_lines("Write to jane@", "example.com", true), "jane@example.com", joined},
        {two_lines("The foo", "bar stool"), "foobar", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audit(c.file, {c.secret}),
                  c.expected.empty() ? "ok" : kPrefix + "'" + c.secret + "' leaked in " + c.expected)
            << c.secret;
}

// A PDF file embedded in the file (or in one embedded there) whose text holds the term:
// `content` is its page's content, Flate-compressed.
std::string embedding(const std::string& inner, const std::string& name = "inner.pdf") {
    return coded_file(kPlainPage,
                      {"<< /Type /Filespec /F (" + name + ") /UF (" + name + ") /EF << /F 8 0 R >> >>",
                       stream(flate(inner), "/Type /EmbeddedFile /Filter /FlateDecode")},
                      "", "", "/Names << /EmbeddedFiles << /Names [(" + name + ") 7 0 R] >> >>");
}

std::string attached_by_annotation(const std::string& data, const std::string& name = "note.txt") {
    return coded_file(kPlainPage,
                      {"<< /Type /Annot /Subtype /FileAttachment /Rect [300 100 320 120] /FS 8 0 R >>",
                       "<< /Type /Filespec /F (" + name + ") /EF << /F 9 0 R >> >>",
                       stream(flate(data), "/Type /EmbeddedFile /Filter /FlateDecode")},
                      "/Annots [7 0 R]");
}

std::string utf16(const std::string& ascii, bool little_endian) {
    std::string out;
    for (char c : ascii) out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
}

// Embedded files are read: a PDF file as a document of its own, down to a bounded depth; any
// other file as bytes and as UTF-16 text.
TEST(Audit, EmbeddedFilesAreRead) {
    const std::string inner = testing::make_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
         stream(flate("BT /F1 12 Tf 72 700 Td (John Doe) Tj ET"), "/Filter /FlateDecode"),
         "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    const std::string clean = testing::make_single_page_pdf(kPlainPage);
    struct Case {
        std::string file, expected;
    } cases[] = {
        {embedding(inner), "attachment 'inner.pdf' (stream 8 0 R), decompressed stream 4 0 R"},
        {embedding(embedding(inner), "outer.pdf"),
         "attachment 'outer.pdf' (stream 8 0 R), attachment 'inner.pdf' (stream 8 0 R), decompressed stream 4 0 R"},
        {attached_by_annotation("\xFF\xFE" + utf16("Notes about John Doe\n", true)), "attachment 'note.txt' (stream 9 0 R)"},
        {attached_by_annotation("x" + utf16("JOHN DOE", false)), "attachment 'note.txt' (stream 9 0 R)"},
        {attached_by_annotation("x" + utf16("John Doe", true)), "attachment 'note.txt' (stream 9 0 R)"},
        {attached_by_annotation("a,b\njohn doe,1\n"), "attachment 'note.txt' (stream 9 0 R)"},
        {embedding(clean), ""},
        {attached_by_annotation(utf16("Notes about Jane Roe", true)), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audit(c.file, {"John Doe"}), c.expected.empty() ? "ok" : kPrefix + "'John Doe' leaked in " + c.expected)
            << c.expected;

    // An embedded file that cannot be read fails; so does a PDF file embedded too deep to be read.
    const std::string unreadable = coded_file(
        kPlainPage, {"<< /Type /Filespec /UF (broken.txt) /EF << /F 8 0 R >> >>",
                     stream("not Flate data", "/Type /EmbeddedFile /Filter /FlateDecode")});
    EXPECT_EQ(audit(unreadable, {"zebra"}),
              "Forensic redaction audit failed: attachment 'broken.txt' (stream 8 0 R) cannot be read, so no secret in "
              "it can be ruled out: Reserved DEFLATE block type 3");
    Status deep =
        audit_redaction(testing::to_bytes(embedding(embedding(embedding(clean)))), std::vector<std::string>{"zebra"});
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().kind, ErrorKind::SecurityLimit);
    EXPECT_EQ(deep.error().detail,
              "in attachment 'inner.pdf' (stream 8 0 R): in attachment 'inner.pdf' (stream 8 0 R): Embedded files nested "
              "more than 2 deep hold a PDF the redaction audit does not read: attachment 'inner.pdf' (stream 8 0 R)");

    // An object of an embedded PDF that the loader leaves out at a bound (nested deeper than it
    // reads) holds what a reader of wider bounds shows: the audit fails, naming it; one within
    // the bound is read.
    for (const size_t depth : {size_t(60), size_t(70)}) {
        const std::string nested = testing::make_pdf(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
             std::string(depth, '[') + "(Jane Roe)" + std::string(depth, ']')});
        Status status = audit_redaction(testing::to_bytes(embedding(nested)), std::vector<std::string>{"zebra"});
        SCOPED_TRACE(depth);
        if (depth < 64) {
            EXPECT_TRUE(status.ok()) << format_error(status.error());
            continue;
        }
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().kind, ErrorKind::SecurityLimit);
        EXPECT_EQ(status.error().detail,
                  "in attachment 'inner.pdf' (stream 8 0 R): the file cannot be read whole, so no secret in it can be "
                  "ruled out: object 3: Recursion depth exceeded limit 64");
    }
}

// A small file can embed many small PDF files that each embed many again: past a bound on the
// embedded PDF files read, the audit fails.
TEST(Audit, EmbeddedDocumentsAreBounded) {
    auto embedding_many = [](const std::string& inner, int count) {
        std::string names;
        std::vector<std::string> extra;
        for (int i = 0; i < count; ++i) {
            const std::string number = std::to_string(7 + 2 * i);
            names += "(f" + std::to_string(i) + ".pdf) " + number + " 0 R ";
            extra.push_back("<< /Type /Filespec /UF (f" + std::to_string(i) + ".pdf) /EF << /F " +
                            std::to_string(8 + 2 * i) + " 0 R >> >>");
            extra.push_back(stream(flate(inner), "/Type /EmbeddedFile /Filter /FlateDecode"));
        }
        return coded_file(kPlainPage, extra, "", "", "/Names << /EmbeddedFiles << /Names [" + names + "] >> >>");
    };
    const std::string middle = embedding_many(testing::make_single_page_pdf(kPlainPage), 40);
    const std::string outer = embedding_many(middle, 30);
    EXPECT_EQ(audit(embedding_many(middle, 2), {"zebra"}), "ok");
    Status status = audit_redaction(testing::to_bytes(outer), std::vector<std::string>{"zebra"});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind, ErrorKind::SecurityLimit);
    EXPECT_TRUE(status.error().detail.ends_with("Embedded PDF files read by the redaction audit exceed 1024"))
        << status.error().detail;
}

// Names no reader is shown are structure like the standard's: resource names, also as operands
// in content, structure types and classes, font names. A name that is also a field's value or
// state is content wherever it stands.
TEST(Audit, TheDocumentsStructureNamesAreNoLeak) {
    const std::string colour = "/ColorSpace << /squiggly /DeviceRGB >>";
    const std::string squiggly_page = "/squiggly cs 0 0 1 sc " + kPlainPage;
    const std::string tree = "<< /Type /StructTreeRoot /RoleMap << /Textbox /Div >> /ClassMap << /Textbox << /O "
                             "/Layout >> >> /K 8 0 R >>";
    const std::string element = "<< /Type /StructElem /S /Textbox /C /Textbox /P 7 0 R >>";
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /JaneDoe-Bold /FontDescriptor 8 0 R >>";
    const std::string descriptor = "<< /Type /FontDescriptor /FontName /JaneDoe-Bold /Flags 32 >>";
    struct Case {
        std::string file, secret;
        bool leaks;
    } cases[] = {
        {coded_file(squiggly_page, {}, "", colour), "squiggly", false},
        {coded_file(kPlainPage, {tree, element}, "", "", "/StructTreeRoot 7 0 R"), "textbox", false},
        {coded_file(kPlainPage + " BT /F2 12 Tf (x) Tj ET", {font, descriptor}, "", "/Font << /F2 7 0 R >>"), "janedoe",
         false},
        {coded_file(squiggly_page, {"<< /FT /Btn /V /squiggly >>"}, "", colour, "/Kept 7 0 R"), "squiggly", true},
        {coded_file(squiggly_page, {"<< /Type /Annot /Subtype /Widget /Rect [0 0 1 1] /AP << /N << /squiggly 8 0 R >> "
                                    ">> >>",
                                    form("")},
                    "/Annots [7 0 R]", colour),
         "squiggly", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audit(c.file, {c.secret}),
                  c.leaks ? kPrefix + "'" + c.secret + "' leaked in raw serialized PDF bytes!" : "ok")
            << c.file;
}

// Glyph names are no leak where a font reads them: the names of a simple font's encoding's
// /Differences (or of an encoding a form's default resources give its fonts), its descriptor's
// /CharSet that lists names, the keys of a Type 3 font's /CharProcs, each written in place or as
// an object of its own, wherever the font stands. The same name anywhere else (beside them in
// the same object included), a /CharSet that is no list of names, a name that is a value in
// /CharProcs, /Differences in a dictionary that is no font's encoding (though typed /Encoding; a
// Type 0 font's), a /CharSet in a descriptor no font names and /CharProcs in a font that is no
// Type 3 font are content.
TEST(Audit, GlyphNamesAreNoLeak) {
    const std::string type1 = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica ";
    const std::string type3 = "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] "
                              "/Encoding << /Differences [1 /a] >> /CharProcs ";
    const std::string glyph = stream("1 0 0 0 1 1 d1 0 0 1 1 re f");
    struct Case {
        std::vector<std::string> objects;  // from 7 0 R on
        bool leaks;
    } cases[] = {
        {{type1 + "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [24 /breve 200 /Delta] >> >>"}, false},
        {{"<< /Type /Font /Subtype /TrueType /BaseFont /Arial /Encoding 8 0 R >>", "<< /Differences 9 0 R >>",
          "[200 /Delta]"},
         false},
        // An encoding that only a form's default resources name, as some producers write them.
        {{"<< /Fields [] /DR << /Encoding << /PDFDocEncoding 8 0 R >> >> >>",
          "<< /Type /Encoding /Differences [24 /breve 200 /Delta] >>"},
         false},
        // A font in a form's resources, in a Type 3 font's.
        {{stream("", "/Subtype /Form /BBox [0 0 1 1] /Resources << /Font << /F2 << /Subtype /Type1 /Encoding << "
                     "/Differences [1 /Delta] >> >> >> >>")},
         false},
        {{type3 + "<< /a 8 0 R >> /Resources << /Font << /F2 9 0 R >> >> >>", glyph,
          "<< /Type /Font /Subtype /MMType1 /BaseFont /M /Encoding << /Differences [1 /Delta] >> >>"},
         false},
        {{type1 + "/FontDescriptor 8 0 R >>", "<< /Type /FontDescriptor /FontName /Helvetica /CharSet (/Delta/P /u) >>"},
         false},
        {{type1 + "/FontDescriptor 8 0 R >>", "<< /FontName /Helvetica /CharSet 9 0 R >>", "(/Delta/Sigma)"}, false},
        {{type1 + "/FontDescriptor 8 0 R >>", "<< /Type /FontDescriptor /CharSet <2F44656C7461> >>"}, false},
        {{type3 + "<< /Delta 8 0 R /a 8 0 R >> >>", glyph}, false},
        {{type3 + "9 0 R >>", glyph, "<< /a 8 0 R /Delta 8 0 R >>"}, false},
        {{type1 + "/Encoding << /Differences [200 /Delta] >> /V /Delta >>"}, true},
        {{type1 + "/FontDescriptor 8 0 R >>", "<< /Type /FontDescriptor /CharSet (/P Delta) >>"}, true},
        {{type3 + "<< /a 8 0 R /b /Delta >> >>", glyph}, true},
        {{"<< /Type /Font /Subtype /Type0 /Encoding << /Differences [200 /Delta] >> >>"}, true},
        {{"<< /Differences [200 /Delta] >>"}, true},
        // Wherever the font stands: in an array, after a reference; its encoding in a form's
        // default resources, written in place.
        {{"[5 0 R " + type1 + "/Encoding << /Differences [200 /Delta] >> >>]"}, false},
        {{"<< /Fields [] /DR << /Encoding << /PDFDocEncoding << /Differences [24 /breve 200 /Delta] >> >> >> >>"},
         false},
        // Names no font reads.
        {{"<< /VendorData << /Type /Encoding /Differences [1 /Delta] >> >>"}, true},
        {{"<< /Type /Encoding /Differences [1 /Delta] >>"}, true},
        {{"<< /Type /FontDescriptor /FontName /Helvetica /CharSet (/Delta/P) >>"}, true},
        {{type1 + "/Encoding << /Differences [1 /a] >> /CharProcs << /Delta 8 0 R >> >>", glyph}, true},
        {{type1 + "/CharProcs << /Delta 8 0 R >> >>", glyph}, true},
        {{type1 + "/Encoding << /Differences [1 /a] >> /Extra << /Differences [200 /Delta] >> >>"}, true},
        {{"<< /Type /Font /Subtype /Type0 /Encoding << /Type /Encoding /Differences [200 /Delta] >> >>"}, true},
        {{"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding 8 0 R >>",
          "<< /Type /Encoding /Differences [200 /Delta] >>"},
         true},
        {{"<< /Type /XObject /Subtype /Type1 /Encoding << /Differences [200 /Delta] >> >>"}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audit(coded_file(kPlainPage, c.objects), {"delta"}),
                  c.leaks ? kPrefix + "'delta' leaked in raw serialized PDF bytes!" : "ok")
            << c.objects[0];
}

// An embedded PDF file that packs its objects into object streams: they are read as the objects
// of a file are, their glyph names no trace, a name a reader is shown a trace.
TEST(Audit, ObjectStreamsOfAnEmbeddedFileReadAsObjects) {
    auto packed = [](const std::string& font) {
        auto document = load_document(testing::to_bytes(coded_file(kPlainPage, {font})), Limits{}, true);
        EXPECT_TRUE(document.ok());
        WriteOptions options;
        options.write_mode = WriteMode::ObjectStreams;
        auto bytes = write_document(*document, options);
        EXPECT_TRUE(bytes.ok());
        const std::string file = testing::to_string(*bytes);
        EXPECT_NE(file.find("/ObjStm"), std::string::npos);
        return file;
    };
    const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [200 /Delta] >>";
    EXPECT_EQ(audit(embedding(packed(font + " >>")), {"delta"}), "ok");
    const std::string shown = audit(embedding(packed(font + " /V /Delta >>")), {"delta"});
    EXPECT_TRUE(shown.starts_with(kPrefix + "'delta' leaked in attachment 'inner.pdf' (stream 8 0 R), decompressed stream "))
        << shown;
}

// An EXIF segment's contents: a little-endian TIFF structure whose first directory holds an
// ImageDescription and whose second places a thumbnail.
std::string exif(const std::string& description, const std::string& thumbnail) {
    auto u16 = [](uint32_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    auto u32 = [&](uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); };
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        return u16(tag) + u16(type) + u32(count) + u32(value);
    };
    // Header (8), directory 0 at 8 (2 + 12 + 4), directory 1 at 26 (2 + 24 + 4), data at 56.
    const uint32_t text_at = 56, thumbnail_at = 56 + uint32_t(description.size());
    std::string tiff = "II" + u16(42) + u32(8);
    tiff += u16(1) + entry(0x010E, 2, uint32_t(description.size()), text_at) + u32(26);
    tiff += u16(2) + entry(0x0201, 4, 1, thumbnail_at) + entry(0x0202, 4, 1, uint32_t(thumbnail.size())) + u32(0);
    return std::string("Exif\0\0", 6) + tiff + description + thumbnail;
}

std::string hex_of(const std::string& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) out += std::string{digits[uint8_t(c) >> 4], digits[uint8_t(c) & 15]};
    return out;
}

std::string big_endian(uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += char((value >> (8 * i)) & 0xFF);
    return out;
}

// A JPEG 2000 codestream: SIZ, a comment when given, one tile part holding `samples`, the end.
std::string codestream(const std::string& comment, const std::string& samples) {
    auto segment = [](uint8_t marker, const std::string& contents) {
        return std::string{char(0xFF), char(marker)} + big_endian(uint32_t(contents.size() + 2), 2) + contents;
    };
    std::string out = "\xFF\x4F" + segment(0x51, std::string(36, '\0'));
    if (!comment.empty()) out += segment(0x64, std::string("\0\1", 2) + comment);
    // Tile 0, the part's length from its SOT marker on, part 0 of 1.
    const std::string tile_part =
        big_endian(0, 2) + big_endian(uint32_t(14 + samples.size()), 4) + std::string("\0\1", 2);
    return out + segment(0x90, tile_part) + "\xFF\x93" + samples + "\xFF\xD9";
}

// A JP2 file: signature, file type and header boxes, `boxes`, and the codestream's box.
std::string jp2(const std::string& boxes, const std::string& codestream_data) {
    auto box = [](const std::string& type, const std::string& contents) {
        return big_endian(uint32_t(contents.size() + 8), 4) + type + contents;
    };
    return box("jP  ", "\x0D\x0A\x87\x0A") + box("ftyp", "jp2 " + std::string(4, '\0') + "jp2 ") +
           box("jp2h", box("ihdr", std::string(14, '\1'))) + boxes + box("jp2c", codestream_data);
}

std::string xml_box(const std::string& text) { return big_endian(uint32_t(text.size() + 8), 4) + "xml " + text; }

std::string image(const std::string& data, const std::string& entries = "") {
    return stream(data, "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray "
                        "/BitsPerComponent 8 " + entries);
}

// A stream that can hold text and cannot be read fails the audit, naming it and what stopped its
// reading (past a bound the failure is a SecurityLimit): its stored bytes are no text to search
// instead. Samples and font programs hold no text, whatever their data.
TEST(Audit, WhatCannotBeReadFailsTheAudit) {
    const std::string bomb = flate(flate(std::string(size_t(2) << 20, '\0')));
    const std::string javascript = "<< /S /JavaScript /JS 8 0 R >>";
    const std::string unreadable = " cannot be read, so no secret in it can be ruled out: ";
    const std::string descriptor = "<< /Type /FontDescriptor /FontName /Sans /Flags 32 /FontFile2 8 0 R >>";
    struct Case {
        std::vector<std::string> extra;
        std::string page_extra, catalog_extra, expected;
    } cases[] = {
        {{javascript, stream("x", "/Filter /NoSuchDecode")}, "", "/OpenAction 7 0 R",
         "Forensic redaction audit failed: stream 8 0 R" + unreadable + "Unsupported stream filter /NoSuchDecode"},
        {{javascript, stream(bomb, "/Filter [/FlateDecode /FlateDecode]")}, "", "/OpenAction 7 0 R",
         "Security limit exceeded: stream 8 0 R" + unreadable +
             "Decompression expansion ratio 1001 exceeds limit 1000"},
        {{stream("not Flate data", "/Type /Metadata /Subtype /XML /Filter /FlateDecode")}, "/Metadata 7 0 R", "",
         "Forensic redaction audit failed: stream 7 0 R" + unreadable + "Reserved DEFLATE block type 3"},
        {{"<< /Kept 8 0 R >>", stream("x", "/Filter /Crypt")}, "", "/Kept 7 0 R",
         "Forensic redaction audit failed: stream 8 0 R" + unreadable + "Unsupported stream filter /Crypt"},
        // An image whose JPEG data cannot be reached past a bound: its metadata go unread.
        {{"<< /Kept 8 0 R >>", image(bomb, "/Filter [/FlateDecode /FlateDecode /DCTDecode]")}, "", "/Kept 7 0 R",
         "Security limit exceeded: image 8 0 R" + unreadable + "Decompression expansion ratio 1001 exceeds limit 1000"},
        // Samples and font programs that cannot be decoded hold no text a reader could read.
        {{"<< /Kept 8 0 R >>", image("x", "/Filter /NoSuchDecode")}, "", "/Kept 7 0 R", "ok"},
        {{"<< /Kept 8 0 R >>", image(bomb, "/Filter [/FlateDecode /FlateDecode]")}, "", "/Kept 7 0 R", "ok"},
        {{descriptor, stream("x", "/Filter /NoSuchDecode")}, "", "/Kept 7 0 R", "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audit(coded_file(kPlainPage, c.extra, c.page_extra, "", c.catalog_extra), {"zebra"}), c.expected)
            << c.expected;
}

// Inline JPEG images are decoded for their metadata: a few bytes of content can hold thousands,
// each expanding by the expansion bound, so each may grow to eight times its stored bytes; past
// that its metadata go unread and the audit fails.
TEST(Audit, InlineImagesAreBoundedWhenReadForMetadata) {
    const std::string comment = testing::jpeg_segment(0xFE, "Taken by John Doe");
    auto inline_image = [](const std::string& data) {
        return "q BI /W 8 /H 8 /BPC 8 /CS /G /F [/Fl /DCT] ID " + data + " EI Q\n";
    };
    EXPECT_EQ(audit(coded_file(inline_image(flate(testing::small_jpeg(comment)))), {"john doe"}),
              kPrefix + "'john doe' leaked in decompressed stream 4 0 R");
    std::string bombs;
    const std::string bomb = inline_image(flate(testing::small_jpeg(comment) + std::string(1 << 18, '\0')));
    for (int i = 0; i < 300; ++i) bombs += bomb;
    Status status =
        audit_redaction(testing::to_bytes(coded_file(kPlainPage + "\n" + bombs)), std::vector<std::string>{"zebra"});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind, ErrorKind::SecurityLimit);
    EXPECT_EQ(status.error().detail, "drawn stream 4 0 R cannot be read, so no secret in it can be ruled out: inline "
                                     "image at byte " + std::to_string(kPlainPage.size() + 1 + bomb.find(" ID ") + 4) +
                                     " expands beyond 8 times its stored bytes");
}

// A stream named for several parts is read in each: JavaScript also named as a font program or
// as a CMap is read as text, an appearance that is JavaScript as well is also read as drawn.
TEST(Audit, AStreamIsReadInEveryPartItPlays) {
    const std::string script = stream(flate("app.alert('John Doe');"), "/Filter /FlateDecode");
    const std::string javascript = "<< /S /JavaScript /JS 8 0 R >>";
    const std::string font_file = "<< /Type /FontDescriptor /FontName /Sans /Flags 32 /FontFile2 8 0 R >>";
    const std::string to_unicode = "<< /Type /Font /Subtype /Type1 /BaseFont /Sans /ToUnicode 8 0 R >>";
    const std::string annotation = "<< /Type /Annot /Subtype /FreeText /Rect [300 100 500 130] /AP << /N 8 0 R >> >>";
    struct Case {
        std::vector<std::string> extra;
        std::string page_extra, catalog_extra, expected;
    } cases[] = {
        {{javascript, script, font_file}, "", "/OpenAction 7 0 R /Kept 9 0 R", "decompressed stream 8 0 R"},
        {{javascript, script, to_unicode}, "", "/OpenAction 7 0 R /Kept 9 0 R", "decompressed stream 8 0 R"},
        {{font_file, stream(flate("<x:xmpmeta>John Doe</x:xmpmeta>"), "/Filter /FlateDecode")}, "/Metadata 8 0 R",
         "/Kept 7 0 R", "decompressed stream 8 0 R"},
        {{annotation, form(shown(kCodedJohnDoe)), javascript}, "/Annots [7 0 R]", "/OpenAction 9 0 R",
         "text drawn by appearance stream 8 0 R"},
        // Named as a font program alone, it holds no text.
        {{font_file, script}, "", "/Kept 7 0 R", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audit(coded_file(kPlainPage, c.extra, c.page_extra, "", c.catalog_extra), {"john doe"}),
                  c.expected.empty() ? "ok" : kPrefix + "'john doe' leaked in " + c.expected)
            << c.expected;
}

// Text whose encoding nothing declares (JavaScript, metadata, the metadata of JPEG images,
// attachments) is read as UTF-8, as UTF-16 of either byte order from either byte on, and in the
// code pages Windows-1252 and PDFDocEncoding; text strings with either byte order mark are read.
TEST(Audit, TextOfNoDeclaredEncodingIsReadInEveryEncoding) {
    auto utf16 = [](const std::string& ascii, bool little_endian) {
        std::string out;
        for (char c : ascii) out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
        return out;
    };
    const std::string jose = "Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez";           // as typed, UTF-8
    const std::string jose_1252 = "Jos\xE9 N\xFA\xF1" "ez";                  // Windows-1252, Latin-1
    const std::string lukasz = "\xC5\x81ukasz \xC5\xBD\xC3\xA1k";          // Łukasz Žák
    const std::string lukasz_pdf_doc = "\x95ukasz \x99\xE1k";               // PDFDocEncoding
    const std::string javascript = "<< /S /JavaScript /JS 8 0 R >>";
    auto script = [&](const std::string& text) {
        return coded_file(kPlainPage, {javascript, stream(flate(text), "/Filter /FlateDecode")}, "", "",
                          "/OpenAction 7 0 R");
    };
    auto drawn_image = [&](const std::string& data, const std::string& filter) {
        return coded_file("/Im0 Do", {"<< >>", image(data, "/Filter " + filter)}, "", "/XObject << /Im0 8 0 R >>");
    };
    auto jpeg = [&](const std::string& segments) { return drawn_image(testing::small_jpeg(segments), "/DCTDecode"); };
    auto jpx = [&](const std::string& data) { return drawn_image(data, "/JPXDecode"); };
    const std::string comment = testing::jpeg_segment(0xFE, "Taken by John Doe");
    struct Case {
        std::string file, secret, expected;
    } cases[] = {
        {script("var a = '" + utf16("John Doe", false) + "';"), "John Doe", "decompressed stream 8 0 R"},
        {script("var a = '" + utf16("John Doe", true) + "';"), "John Doe", "decompressed stream 8 0 R"},
        {script("x" + utf16("JOHN DOE", true)), "John Doe", "decompressed stream 8 0 R"},
        {script("var a = '" + jose_1252 + "';"), jose, "decompressed stream 8 0 R"},
        {script("var a = '" + lukasz_pdf_doc + "';"), lukasz, "decompressed stream 8 0 R"},
        {coded_file(kPlainPage, {stream("<dc:creator>" + jose_1252 + "</dc:creator>", "/Type /Metadata /Subtype /XML")},
                    "/Metadata 7 0 R"),
         jose, "decompressed stream 7 0 R"},
        {coded_file(kPlainPage, {"<< /Type /Filespec /UF (a.txt) /EF << /F 8 0 R >> >>",
                                 stream(flate(jose_1252), "/Type /EmbeddedFile /Filter /FlateDecode")},
                    "", "", "/Kept 7 0 R"),
         jose, "attachment 'a.txt' (stream 8 0 R)"},
        // The metadata segments of JPEG data: comments, EXIF tags, any application segment.
        {jpeg(comment), "John Doe", "metadata of image 8 0 R"},
        {jpeg(testing::jpeg_segment(0xE1, exif("Photo of John Doe", ""))), "John Doe", "metadata of image 8 0 R"},
        {jpeg(testing::jpeg_segment(0xE1, exif("x", "") + utf16("John Doe", true))), "John Doe",
         "metadata of image 8 0 R"},
        {jpeg(testing::jpeg_segment(0xED, std::string("Photoshop 3.0\0", 14) + jose_1252)), jose,
         "metadata of image 8 0 R"},
        {coded_file("/Im0 Do",
                    {"<< >>", image(hex_of(testing::small_jpeg(comment)) + ">", "/Filter [/AHx /DCTDecode]")}, "",
                    "/XObject << /Im0 8 0 R >>"),
         "John Doe", "metadata of image 8 0 R"},  // under a filter undone before the JPEG is read
        // JPEG 2000: the boxes around the codestream, and its comments.
        {jpx(jp2(xml_box("<dc:creator>John Doe</dc:creator>"), codestream("", "samples"))), "John Doe",
         "metadata of image 8 0 R"},
        {jpx(jp2("", codestream("Made by John Doe", "samples"))), "John Doe", "metadata of image 8 0 R"},
        {jpx(codestream("Made by " + utf16("John Doe", true), "samples")), "John Doe", "metadata of image 8 0 R"},
        // Text strings with a byte order mark of either order.
        {coded_file(kPlainPage, {"<< /Title <FFFE4A006F0068006E00200044006F006500> >>"}, "", "", "/Kept 7 0 R"),
         "John Doe", "string inside object 7 0 R"},
        {coded_file("BT /F1 12 Tf /Span << /ActualText <FFFE4A006F0068006E00200044006F006500> >> BDC (x) Tj EMC ET"),
         "John Doe", "decompressed stream 4 0 R"},
        // An inline image's JPEG data: their metadata are read, their samples are not.
        {coded_file("q BI /W 8 /H 8 /BPC 8 /CS /G /F /DCT ID " + testing::small_jpeg(comment) + " EI Q"), "John Doe",
         "decompressed stream 4 0 R"},
        {coded_file("q BI /W 8 /H 8 /BPC 8 /CS /G /F /DCT ID " + testing::small_jpeg() + " EI Q"), "stuvwxyz", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audit(c.file, {c.secret}),
                  c.expected.empty() ? "ok" : kPrefix + "'" + c.secret + "' leaked in " + c.expected)
            << c.secret << " " << c.expected;
}

// The names of named destinations are shown to readers (pdfinfo -dests lists them): they are
// content wherever they stand, also where they are resource names or names the standard defines.
TEST(Audit, DestinationNamesAreContent) {
    const std::string colour = "/ColorSpace << /Intro /DeviceRGB >>";
    const std::string page = "/Intro cs 0 0 1 sc " + kPlainPage;
    struct Case {
        std::string catalog_extra, secret;
        std::vector<std::string> extra = {};
        std::string expected = "raw serialized PDF bytes!";
    } cases[] = {
        {"/Dests << /Intro [3 0 R /Fit] >>", "intro"},
        {"/Dests 7 0 R", "intro", {"<< /Intro [3 0 R /Fit] >>"}},
        {"/Dests << /Pattern [3 0 R /Fit] >>", "pattern"},
        {"/Names << /Dests << /Kids [7 0 R] >> >>", "intro",
         {"<< /Names [(Intro) [3 0 R /Fit]] /Limits [(Intro) (Intro)] >>"}},
        {"/Names << /Dests << /Names [<496E74726F> [3 0 R /Fit]] >> >>", "intro"},
        {"", "intro", {}, ""},  // a resource name alone is structure
    };
    for (const auto& c : cases)
        EXPECT_EQ(audit(coded_file(page, c.extra, "", colour, c.catalog_extra), {c.secret}),
                  c.expected.empty() ? "ok" : kPrefix + "'" + c.secret + "' leaked in " + c.expected)
            << c.catalog_extra;
}

// Samples (of images, inline images, sampled functions, mesh shadings) and the stored bytes of
// encoded data are no text; the decoded text of the same streams is read. The character
// collection a CIDSystemInfo names is structure, like a font's name.
TEST(Audit, SamplesAndStoredEncodedBytesAreNoText) {
    // Content whose compressed bytes hold two letters that its text does not.
    std::string content;
    for (int i = 0; i < 3000; ++i) content += std::to_string(i * 7919 % 10007) + " " + std::to_string(i % 97) + " m\n";
    const std::string compressed = flate(content);
    std::string letters;
    for (size_t i = 0; i + 1 < compressed.size() && letters.empty(); ++i) {
        const std::string pair = lowercase_text(compressed.substr(i, 2));
        if (std::isalpha(uint8_t(pair[0])) && std::isalpha(uint8_t(pair[1])) &&
            lowercase_text(content).find(pair) == std::string::npos)
            letters = pair;
    }
    ASSERT_FALSE(letters.empty());
    // ASCII85 text spelling the term: "Doe!!" stands for the bytes 6F C8 8F 8D ("o" and three
    // bytes beyond ASCII).
    const std::string ascii85 = stream("Doe!!~>", "/Filter /ASCII85Decode");
    const std::string function = "/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [8] /BitsPerSample 8";
    const std::string shading = "/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                                "/BitsPerFlag 8 /Decode [0 1 0 1 0 1]";
    const std::string cid_font = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Sans /CIDSystemInfo 8 0 R >>";
    const std::string with_thumbnail =
        testing::small_jpeg(testing::jpeg_segment(0xE1, exif("x", testing::small_jpeg())));
    auto kept = [](const std::string& object) {
        return coded_file(kPlainPage, {"<< /Kept 8 0 R >>", object}, "", "", "/Kept 7 0 R");
    };
    struct Case {
        std::string file, secret;
    } cases[] = {
        {coded_file("/Im0 Do", {"<< >>", image("John Doe and more samples of it")}, "", "/XObject << /Im0 8 0 R >>"),
         "john doe"},
        {coded_file("/Im0 Do", {"<< >>", image(flate("John Doe and more"), "/Filter /FlateDecode")}, "",
                    "/XObject << /Im0 8 0 R >>"),
         "john doe"},
        {coded_file("/Im0 Do", {"<< >>", image(testing::small_jpeg(), "/Filter /DCTDecode")}, "",
                    "/XObject << /Im0 8 0 R >>"),
         "stuvwxyz"},
        {coded_file("/Im0 Do", {"<< >>", image(with_thumbnail, "/Filter /DCTDecode")}, "", "/XObject << /Im0 8 0 R >>"),
         "stuvwxyz"},  // an EXIF thumbnail's samples
        {coded_file("/Im0 Do", {"<< >>", image(jp2("", codestream("", "John Doe")), "/Filter /JPXDecode")}, "",
                    "/XObject << /Im0 8 0 R >>"),
         "john doe"},
        {coded_file("q BI /W 8 /H 1 /BPC 8 /CS /G ID John Doe EI Q"), "john doe"},
        {coded_file("q BI /W 8 /H 1 /BPC 8 /CS /G /F /AHx ID 4A6F686E20446F65> EI Q"), "john doe"},
        {kept(stream("John Doe", function)), "john doe"},
        {kept(stream("John Doe", shading)), "john doe"},
        {kept(stream(compressed, "/Filter /FlateDecode")), letters},
        {kept(ascii85), "doe"},
        {coded_file(kPlainPage, {cid_font, "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"}, "", "",
                    "/Kept 7 0 R"),
         "identity"},
        {coded_file(kPlainPage, {"<< /Subtype /CIDFontType0 /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) "
                                 "/Supplement 6 >> >>"},
                    "", "", "/Kept 7 0 R"),
         "adobe"},
    };
    for (const auto& c : cases) EXPECT_EQ(audit(c.file, {c.secret}), "ok") << c.secret;
    // The same texts where something reads them as text.
    struct Leak {
        std::string file, secret, expected;
    } leaks[] = {
        {kept(stream(flate("John Doe"), "/Filter /FlateDecode")), "john doe", "decompressed stream 8 0 R"},
        {kept(stream("4A6F686E20446F65>", "/Filter /AHx")), "john doe", "decompressed stream 8 0 R"},
        {coded_file(kPlainPage, {"<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"}, "", "", "/Kept 7 0 R"),
         "identity", "raw serialized PDF bytes!"},  // no CIDSystemInfo: a dictionary of the producer's
        {coded_file(kPlainPage,
                    {cid_font, "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 /Note (Identity) >>"}, "",
                    "", "/Kept 7 0 R"),
         "identity", "raw serialized PDF bytes!"},
    };
    for (const auto& c : leaks)
        EXPECT_EQ(audit(c.file, {c.secret}), kPrefix + "'" + c.secret + "' leaked in " + c.expected) << c.secret;
}

TEST(Audit, ObjectTreesNameTheirTopLevelObject) {
    Document doc = new_document();
    const PdfObject tree = Array{PdfObject(1), Dictionary{{"B", PdfObject::string("top secret")}}};
    Status status = audit_object(doc, 9, 2, tree, std::vector<std::string>{"SECRET"});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind, ErrorKind::RedactionAudit);
    EXPECT_EQ(status.error().detail, "Secret token 'SECRET' leaked in string inside object 9 2 R");
    EXPECT_TRUE(audit_object(doc, 9, 2, PdfObject::name("secret"), std::vector<std::string>{"secret"}).ok());
}

}  // namespace
}  // namespace ostrivel

namespace ostrivel {
namespace {

// The failure text of an audit that fails on something it cannot read or bound.
std::string failure(const std::string& bytes, const std::string& secret, ErrorKind* kind = nullptr) {
    Status status = audit_redaction(testing::to_bytes(bytes), std::vector<std::string>{secret});
    if (status.ok()) return "ok";
    if (kind) *kind = status.error().kind;
    return status.error().detail;
}

const std::string kUnread = " cannot be read, so no secret in it can be ruled out: ";

// ZIP files (office documents are ZIP files of deflated members) and gzip data, in embedded files
// and in streams of no known part, are opened and their members read as embedded files are:
// nested ones too, an embedded PDF as a PDF. Bytes that merely hold a signature are no archive.
TEST(Audit, ArchivesAreOpenedAndTheirMembersRead) {
    using testing::ZipMember;
    const std::string term = "John Doe";
    const std::string document_xml = "<w:document><w:t>Report by " + term + "</w:t></w:document>";
    const std::string docx = testing::zip_archive({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", document_xml}});
    const std::string inner_pdf = testing::make_single_page_pdf(shown("(" + term + ")"),
                                                                "<< /Font << /F1 << /Type /Font /Subtype /Type1 "
                                                                "/BaseFont /Helvetica >> >> >>");
    auto kept = [](const std::string& data) {
        return coded_file(kPlainPage, {stream(flate(data), "/Filter /FlateDecode")}, "", "", "/Kept 7 0 R");
    };
    const std::string at = "attachment 'a.zip' (stream 9 0 R), ";
    struct Case {
        std::string file, expected;
    } cases[] = {
        {attached_by_annotation(docx, "report.docx"), "attachment 'report.docx' (stream 9 0 R), member 'word/document.xml'"},
        {attached_by_annotation(testing::zip_archive({{"a.txt", "x" + utf16(term, true)}}), "a.zip"), at + "member 'a.txt'"},
        {attached_by_annotation(testing::zip_archive({{"a.txt", term, 0}}), "a.zip"), at + "member 'a.txt'"},
        // The archive's own bytes: a member's name, its comment, bytes around it.
        {attached_by_annotation(testing::zip_archive({{"Letter to John Doe.txt", "Dear Sir"}}), "a.zip"),
         "attachment 'a.zip' (stream 9 0 R)"},
        {attached_by_annotation(testing::zip_archive({{"a.txt", "x"}}) + " by " + term, "a.zip"),
         "attachment 'a.zip' (stream 9 0 R)"},
        // Bytes before the archive (a self-extracting one), sizes after the data, no directory.
        {attached_by_annotation(std::string("MZ\x90\x00 stub ", 9) + docx, "a.zip"), at + "member 'word/document.xml'"},
        {attached_by_annotation(testing::zip_archive({{"b.txt", "b"}, {"a.txt", document_xml, 8, 0, true}}), "a.zip"),
         at + "member 'a.txt'"},
        {attached_by_annotation(testing::zip_archive({{"a.txt", document_xml, 8, 0, true}}, false), "a.zip"),
         at + "member 'a.txt'"},
        {attached_by_annotation(testing::zip_archive({{"inner.zip", docx, 0}, {"x.txt", "x"}}), "a.zip"),
         at + "member 'inner.zip', member 'word/document.xml'"},
        {attached_by_annotation(testing::zip_archive({{"inner.zip", docx}}), "a.zip"),
         at + "member 'inner.zip', member 'word/document.xml'"},
        {attached_by_annotation(testing::gzip_data(document_xml, "notes.txt"), "notes.txt.gz"),
         "attachment 'notes.txt.gz' (stream 9 0 R), gzip member 'notes.txt'"},
        {attached_by_annotation(testing::zip_archive({{"n.gz", testing::gzip_data(document_xml)}}), "a.zip"),
         at + "member 'n.gz', gzip data"},
        {attached_by_annotation(testing::zip_archive({{"inner.pdf", inner_pdf}}), "a.zip"),
         at + "member 'inner.pdf', raw serialized PDF bytes!"},
        {kept(docx), "decompressed stream 7 0 R, member 'word/document.xml'"},
        {kept(testing::gzip_data(docx)), "decompressed stream 7 0 R, gzip data, member 'word/document.xml'"},
        // Bytes a member's header claims beyond the end of its deflated data are the archive's own.
        {attached_by_annotation(testing::zip_archive({{"a.txt", testing::deflated_zeros(16) + " " + term, 8, 0, false,
                                                       true}}),
                                "a.zip"),
         "attachment 'a.zip' (stream 9 0 R)"},
        // No archive: a clean one, a signature in text, a signature before bytes of no header.
        {attached_by_annotation(testing::zip_archive({{"a.txt", "Jane Roe"}}), "a.zip"), ""},

        {kept("the bytes PK\x03\x04 begin a local file header; " + std::string("\x1F\x8B\x08 too", 7)), ""},
        {kept(std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10) + std::string(40, '\xFF')), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audit(c.file, {term}), c.expected.empty() ? "ok" : kPrefix + "'" + term + "' leaked in " + c.expected)
            << c.expected;

    // A member's compressed bytes are no text, as a stream's encoded bytes are none: letters they
    // hold by chance are found nowhere.
    std::string numbers;
    for (int i = 0; i < 3000; ++i) numbers += std::to_string(i * 7919 % 10007) + " ";
    const std::string zip = testing::zip_archive({{"n.txt", numbers}});
    const std::string compressed = zip.substr(35, zip.find("PK\x01\x02") - 35);
    std::string letters;
    for (size_t i = 0; i + 1 < compressed.size() && letters.empty(); ++i)
        if (std::isalpha(uint8_t(compressed[i])) && std::isalpha(uint8_t(compressed[i + 1])) &&
            lowercase_text(compressed.substr(i, 2)) != "tx")
            letters = compressed.substr(i, 2);
    ASSERT_FALSE(letters.empty());
    EXPECT_EQ(audit(attached_by_annotation(zip, "n.zip"), {letters}), "ok") << letters;
    EXPECT_EQ(audit(attached_by_annotation(compressed, "n.bin"), {letters}),
              kPrefix + "'" + letters + "' leaked in attachment 'n.bin' (stream 9 0 R)");

    // An archive that is one and cannot be opened fails, naming its member.
    const std::string deflated = testing::zip_archive({{"a.txt", document_xml}});
    std::string damaged = deflated;
    damaged[30 + 5] = '\xFF';  // the first bytes of the member's DEFLATE data
    damaged[30 + 6] = '\xFF';
    struct Failure {
        std::string data, expected;
    } failures[] = {
        {testing::zip_archive({{"a.txt", "x", 8, 1}}), "it is encrypted"},
        {testing::zip_archive({{"a.txt", "BZh91AY&SY", 12}}), "it is compressed by method 12 (bzip2), which the audit cannot expand"},
        {testing::zip_archive({{"a.txt", document_xml, 0}}).substr(0, 60), "its data run past the end of the archive"},
        {damaged, ""},
    };
    for (const auto& f : failures) {
        const std::string detail = failure(attached_by_annotation(f.data, "a.zip"), "zebra");
        EXPECT_TRUE(detail.starts_with("attachment 'a.zip' (stream 9 0 R), member 'a.txt'" + kUnread + f.expected))
            << detail;
    }
    // Records of a ZIP64 archive's end in fewer bytes than they take: nothing is read past them,
    // and the member its local header begins cannot be read.
    const std::string short_end("PK\x03\x04\x14\x00\x08\x00\x08\x00PK\x06\x07PK\x06\x06\x0E\x00\x00\x00\x00\x00"
                                "\x00\x00\x01\x00\x00\x00PK\x05\x06\x00\x00\x00\x00\x00\x00\xFF\xFF\x00\x00\x00\x00"
                                "\x00\x00\x00\x00\x00\x00",
                                52);
    EXPECT_TRUE(failure(attached_by_annotation(short_end, "a.zip"), "zebra")
                    .starts_with("attachment 'a.zip' (stream 9 0 R), member 'P'" + kUnread))
        << failure(attached_by_annotation(short_end, "a.zip"), "zebra");
    EXPECT_TRUE(failure(attached_by_annotation(testing::gzip_data(docx).substr(0, 40), "a.gz"), "zebra")
                    .starts_with("attachment 'a.gz' (stream 9 0 R), gzip data" + kUnread))
        << failure(attached_by_annotation(testing::gzip_data(docx).substr(0, 40), "a.gz"), "zebra");
}

// Archives can expand, nest and multiply without end: each is bounded, past which the audit fails
// with SecurityLimit, naming where.
TEST(Audit, ArchivesAreBounded) {
    using testing::ZipMember;
    std::string nested = testing::zip_archive({{"last.txt", "x"}});
    for (uint32_t level = 0; level < kMaxAuditArchiveDepth; ++level)
        nested = testing::zip_archive({{"z.zip", nested, level % 2 ? uint16_t(8) : uint16_t(0)}});
    std::vector<ZipMember> many;
    for (uint64_t i = 0; i <= kMaxAuditArchiveMembers; ++i) many.push_back({"m", "", 0});
    // A member of zeros past the bytes the audit reads, deflated to a few hundred kilobytes.
    const std::string bomb =
        testing::zip_archive({{"zeros", testing::deflated_zeros(kMaxAuditAttachmentBytes + 1), 8, 0, false, true}});
    struct Case {
        std::string data, expected;
    } cases[] = {
        {nested, "Archives nested more than 8 deep hold a member the redaction audit does not read: attachment 'a.zip' "
                 "(stream 9 0 R), member 'z.zip', member 'z.zip', member 'z.zip', member 'z.zip', member 'z.zip', member "
                 "'z.zip', member 'z.zip', member 'z.zip', member 'last.txt'"},
        {testing::zip_archive(many, false),
         "Archive members read by the redaction audit exceed 16384 at attachment 'a.zip' (stream 9 0 R), member 'm'"},
        {bomb, "Embedded files read by the redaction audit exceed 268435456 decoded bytes at attachment 'a.zip' (stream 9 "
               "0 R), member 'zeros'"},
    };
    for (const auto& c : cases) {
        ErrorKind kind = ErrorKind::Syntax;
        EXPECT_EQ(failure(attached_by_annotation(c.data, "a.zip"), "zebra", &kind), c.expected);
        EXPECT_EQ(kind, ErrorKind::SecurityLimit);
    }
}

// A PDF file that readers open though its header is not in its first kilobyte (bytes before it,
// or no header at all) is read as a PDF file, as they rebuild it from its objects: its
// compressed page content too. One that looks like a PDF file and cannot be read fails; data
// that merely hold an object header, or objects but no catalog, are read as data.
TEST(Audit, PdfFilesReadersRebuildAreReadAsPdfFiles) {
    auto inner = [](const std::string& name, const std::string& filter = "/Filter /FlateDecode") {
        const std::string content = "BT /F1 12 Tf 72 700 Td (Report by " + name + ") Tj ET";
        return testing::make_pdf(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 "
             "R >>",
             stream(filter.empty() ? "not Flate data" : flate(content), filter.empty() ? "/Filter /FlateDecode" : filter),
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
    };
    auto headerless = [](const std::string& pdf) { return pdf.substr(pdf.find('\n') + 1); };
    auto prefixed = [](const std::string& pdf) { return std::string(1500, 'x') + "\n" + pdf; };
    const std::string found = "leaked in attachment 'a.bin' (stream 9 0 R), read as a PDF file, decompressed stream 4 0 R";
    struct Case {
        std::string data, expected;  // expected: the end of the finding, or "ok"
    } cases[] = {
        {headerless(inner("John Doe")), found},
        {prefixed(inner("John Doe")), found},
        {testing::zip_archive({{"a.pdf", headerless(inner("John Doe"))}}),
         "leaked in attachment 'a.bin' (stream 9 0 R), member 'a.pdf', read as a PDF file, decompressed stream 4 0 R"},
        {headerless(inner("Jane Roe")), "ok"},
        {prefixed(inner("Jane Roe")), "ok"},
        // Text about the syntax, objects without a catalog, chance bytes: data.
        {"A file holds objects such as 1 0 obj << /Type /Page >> endobj, says Jane Roe", "ok"},
        {"A file holds objects such as 1 0 obj << /Type /Page >> endobj, says John Doe",
         "leaked in attachment 'a.bin' (stream 9 0 R)"},
        {std::string("\x01\x9C 12 0 obj\xFF\xFE", 12) + flate("Report by John Doe"), "ok"},
    };
    for (const auto& c : cases) {
        const std::string result = audit(attached_by_annotation(c.data, "a.bin"), {"John Doe"});
        EXPECT_TRUE(c.expected == "ok" ? result == "ok" : result.ends_with(c.expected)) << result;
    }
    EXPECT_EQ(failure(attached_by_annotation(headerless(inner("Jane Roe", "")), "a.bin"), "zebra"),
              "in attachment 'a.bin' (stream 9 0 R), read as a PDF file: drawn stream 4 0 R" + kUnread +
                  "Reserved DEFLATE block type 3");
}

// Every member a ZIP file's central directory names is read as its local header describes it
// (as unzip extracts it) and as the directory does (as Python's zipfile reads it), where these
// differ; whatever version it needs and whatever its name holds. One that opens neither way fails.
TEST(Audit, ZipMembersAreReadAsEitherHeaderDescribesThem) {
    using testing::ZipMember;
    auto members = [](const std::string& text) {
        const std::string deflated = testing::deflated(text);
        return std::vector<std::pair<ZipMember, std::string>>{
            {{"a.txt", text, 8, 0, false, false, 0}, "member 'a.txt' (deflated, as its local header says)"},
            {{"a.txt", text, 0, 0, false, false, 8}, "member 'a.txt' (stored, as its local header says)"},
            {{"a.txt", deflated, 77, 0, false, false, 8}, "member 'a.txt' (deflated, as the central directory says)"},
            {{"a.txt", text, 8, 0, false, false, std::nullopt, 99}, "member 'a.txt'"},
            {{"a\x01.txt", text, 8}, "member 'a\\x01.txt'"},
        };
    };
    const auto leaking = members("Report by John Doe"), clean = members("Report by Jane Roe");
    for (size_t i = 0; i < leaking.size(); ++i) {
        EXPECT_EQ(audit(attached_by_annotation(testing::zip_archive({leaking[i].first}), "a.zip"), {"John Doe"}),
                  kPrefix + "'John Doe' leaked in attachment 'a.zip' (stream 9 0 R), " + leaking[i].second);
        EXPECT_EQ(audit(attached_by_annotation(testing::zip_archive({clean[i].first}), "a.zip"), {"John Doe"}), "ok")
            << clean[i].second;
    }
    EXPECT_EQ(failure(attached_by_annotation(testing::zip_archive({{"a.txt", "x", 77, 0, false, false, 12}}), "a.zip"),
                      "zebra"),
              "attachment 'a.zip' (stream 9 0 R), member 'a.txt'" + kUnread +
                  "it opens neither as its local header describes it (it is compressed by method 77, which the audit "
                  "cannot expand) nor as the central directory does (it is compressed by method 12 (bzip2), which the "
                  "audit cannot expand)");
}

// An e-mail of one part, its body encoded as `encoding` says.
std::string mail(const std::string& body, const std::string& encoding, const std::string& type = "text/plain") {
    return "From: Someone <someone@example.org>\r\nSubject: Notes\r\nMIME-Version: 1.0\r\nContent-Type: " + type +
           "; charset=utf-8\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n" + body;
}

// The containers and encodings a user's programs open are read: tar files, zlib data, the
// compressed texts of PNG images, UTF-32 text, XML and HTML documents as their readers show
// them, the parts of e-mails and web archives decoded; data of a compression or archive format
// the audit cannot open fail, naming it. The same files without the term pass.
TEST(Audit, ContainersAndEncodingsUsersProgramsOpenAreRead) {
    const std::string at = "attachment 'a.bin' (stream 9 0 R)";
    const std::string markup = ", read as markup (tags removed, character references decoded)";
    struct Case {
        std::string (*make)(const std::string& name);  // the file, holding `name`
        std::string term, place;
    } cases[] = {
        {[](const std::string& n) { return testing::tar_archive({{"notes.txt.gz", testing::gzip_data("By " + n)}}); },
         "John Doe", ", tar member 'notes.txt.gz', gzip data"},
        {[](const std::string& n) {
             return testing::tar_archive({{"././@LongLink", std::string(120, 'd') + "/a.gz", 'L'},
                                          {"a.gz", testing::gzip_data(n)}});
         },
         "John Doe", ", tar member '" + std::string(120, 'd') + "/a.gz', gzip data"},
        // A block that is no header (its checksum damaged) is skipped, as tar skips it.
        {[](const std::string& n) {
             std::string tar = testing::tar_archive({{"a.txt", "x"}, {"c.txt", "y"}, {"b.gz", testing::gzip_data(n)}});
             tar[1024 + 148] = '9';
             return tar;
         },
         "John Doe", ", tar member 'b.gz', gzip data"},
        // A ZIP file after the end of a tar file, which unzip opens.
        {[](const std::string& n) { return testing::tar_archive({{"a.txt", "x"}}) + testing::zip_archive({{"b.txt", n}}); },
         "John Doe", ", member 'b.txt'"},
        {[](const std::string& n) { return testing::zlib_data("Notes on " + n + std::string(100, '.')); }, "John Doe",
         ", zlib data"},
        {[](const std::string& n) {
             std::string numbers;
             for (int i = 0; i < 300; ++i) numbers += " " + std::to_string(i * 7919 % 10007);
             const std::string z = testing::zlib_data("Notes on " + n + numbers);
             return z.substr(0, z.size() - 12);
         },
         "John Doe", ", zlib data"},
        {[](const std::string& n) {
             return testing::png_image({{"zTXt", std::string("Author\0\0", 8) + testing::zlib_data(n)}});
         },
         "John Doe", ", PNG text 'Author'"},
        {[](const std::string& n) {
             return testing::png_image({{"iTXt", std::string("Author\0\x01\0en\0\0", 13) + testing::zlib_data(n)}});
         },
         "John Doe", ", PNG text 'Author'"},
        {[](const std::string& n) { return testing::png_image({{"tEXt", "Author" + std::string(1, '\0') + n}}); },
         "John Doe", ""},
        {[](const std::string& n) {
             std::string out("\xFF\xFE\0\0", 4);
             for (char c : n) out += std::string{c, '\0', '\0', '\0'};
             return out;
         },
         "John Doe", ", read as UTF-32"},
        {[](const std::string& n) {
             std::string out("\0\0\xFE\xFF", 4);
             for (char c : n) out += std::string{'\0', '\0', '\0', c};
             return out;
         },
         "John Doe", ", read as UTF-32"},
        {[](const std::string& n) { return "<html><p>&#" + std::to_string(int(n[0])) + ";" + n.substr(1) + "</p></html>"; },
         "John Doe", markup},
        {[](const std::string& n) { return "<p>" + n.substr(0, 2) + "&#x" + "6" + "8;" + n.substr(3) + "</p>"; },
         "John Doe", markup},
        {[](const std::string& n) { return "<p>" + n.substr(0, 6) + "&amp;" + n.substr(7) + "</p>"; }, "Smith & Jones",
         markup},
        {[](const std::string& n) { return "<p>" + n.substr(0, 3) + "&eacute" + n.substr(5) + "</p>"; }, "José Luis",
         markup},
        // Markup in UTF-16 after its byte order mark, and in a code page.
        {[](const std::string& n) {
             return "\xFF\xFE" + utf16("<p>" + n.substr(0, 2) + "<b>" + n.substr(2) + "</b></p>", true);
         },
         "John Doe", markup},
        {[](const std::string& n) {
             return "<p>" + n.substr(0, 3) + "\xE9<b>" + n.substr(5, 3) + "</b>" + n.substr(8) + "</p>";
         },
         "José Luis", markup},
        {[](const std::string& n) {
             return testing::zip_archive(
                 {{"word/document.xml", "<w:document><w:body><w:p><w:r><w:t>" + n.substr(0, 4) + "</w:t></w:r>\n<w:r>"
                                        "<w:t xml:space=\"preserve\">" + n.substr(4, 2) + "</w:t></w:r><w:r><w:t>" +
                                        n.substr(6) + "</w:t></w:r></w:p></w:body></w:document>"}});
         },
         "John Doe", ", member 'word/document.xml'" + markup},
        {[](const std::string& n) {
             return mail(testing::base64_lines("Dear " + n + ",\r\nthe notes.\r\n"), "base64");
         },
         "John Doe", ", MIME message"},
        {[](const std::string& n) {
             return "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: "
                    "text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n<p>" +
                    n.substr(0, 3) + "=\r\n=" + "6E" + n.substr(4) + "</p>\r\n--b1--\r\n";
         },
         "John Doe", ", MIME part 1"},
        {[](const std::string& n) {
             return "MIME-Version: 1.0\r\nSubject: =?UTF-8?B?" + testing::base64_lines(n.substr(0, 5)) + "?= =?UTF-8?Q?" +
                    n.substr(5) + "?=\r\n\r\nHello";
         },
         "John Doe", ", MIME message header"},
        {[](const std::string& n) {
             return mail("", "7bit", "multipart/mixed; boundary=\"x\"") + "--x\r\nContent-Type: application/zip\r\n"
                    "Content-Disposition: attachment; filename=\"n.zip\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                    testing::base64_lines(testing::zip_archive({{"n.txt", n}})) + "\r\n--x--\r\n";
         },
         "John Doe", ", MIME part 1 'n.zip', member 'n.txt'"},
    };
    for (const auto& c : cases) {
        const std::string leaking = c.make(c.term);
        EXPECT_EQ(audit(attached_by_annotation(leaking, "a.bin"), {c.term}),
                  kPrefix + "'" + c.term + "' leaked in " + at + c.place);
        EXPECT_EQ(audit(attached_by_annotation(c.make(std::string(c.term.size(), 'x')), "a.bin"), {c.term}), "ok")
            << c.place;
    }

    // Data of a format the audit cannot open fail, naming it; an image or other binary data pass.
    const std::pair<std::string, std::string> unopened[] = {
        {std::string("\xFD" "7zXZ\0\0\x04\xE6\xD6\xB4\x46", 12), "xz data"},
        {"BZh91AY&SY\x01\x02\x03\x04", "bzip2 data"},
        {std::string("7z\xBC\xAF\x27\x1C\0\x04", 8), "7z data"},
        {std::string("Rar!\x1A\x07\x01\0\x33\x92", 10), "RAR data"},
        {"\x28\xB5\x2F\xFD\x24\x05\x29\0\0", "zstd data"},
    };
    for (const auto& [data, format] : unopened)
        EXPECT_EQ(failure(attached_by_annotation(data, "a.bin"), "zebra"),
                  at + ", " + format + kUnread + "it is compressed or archived in a format the audit cannot open");
    for (const std::string& data :
         {testing::png_image({{"tEXt", std::string("Comment\0made by hand", 20)}}), std::string("BZh9 notes"),
          std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11), testing::zlib_data(std::string(64, 'z')).substr(0, 2)})
        EXPECT_EQ(failure(attached_by_annotation(data, "a.bin"), "zebra"), "ok");
    // A compressed text that does not inflate fails as any member that cannot be read.
    EXPECT_TRUE(failure(attached_by_annotation(testing::png_image({{"zTXt", std::string("Author\0\0\x78\x9C\xFF\xFF", 12)}}),
                                               "a.bin"),
                        "zebra")
                    .starts_with(at + ", PNG text 'Author'" + kUnread))
        << failure(attached_by_annotation(testing::png_image({{"zTXt", std::string("Author\0\0\x78\x9C\xFF\xFF", 12)}}),
                                          "a.bin"),
                   "zebra");
}

// Markup reads as browsers and word processors show it: the pieces between tags joined, or set
// apart; references decoded, in attribute values too; comments, declarations and instructions
// left out; CDATA, script and style as they stand.
TEST(Audit, MarkupReadsAsItsReadersShowIt) {
    struct Case {
        std::string text, joined, spaced, attributes;
    } cases[] = {
        {"<p>Quen<b>drix</b></p>\n<p>Next  one</p>", "QuendrixNext one", "Quen drix Next one", ""},
        {"<w:t>A</w:t> <w:t xml:space=\"preserve\"> B</w:t>", "A B", "A B", "preserve\n"},
        {"&#81;uen&#x64;rix &lt;&amp&gt; &copy2024 &bogus; &#0; &#150;", "Quendrix <&> ©2024 &bogus; \xEF\xBF\xBD \xE2\x80\x93",
         "Quendrix <&> ©2024 &bogus; \xEF\xBF\xBD \xE2\x80\x93", ""},
        {"<img alt='J&#111;hn'><!-- John --><?pi x?><!DOCTYPE html>Doe", "Doe", "Doe", "John\n"},
        {"<![CDATA[a &amp; <b>]]><script>if (a<b) x();</script><style>p{}</style>", "a &amp; <b>if (a<b) x();p{}",
         "a &amp; <b> if (a<b) x(); p{}", ""},
    };
    for (const auto& c : cases) {
        const auto markup = redact_detail::read_markup(c.text);
        ASSERT_TRUE(markup) << c.text;
        EXPECT_EQ(markup->joined, c.joined) << c.text;
        EXPECT_EQ(markup->spaced, c.spaced) << c.text;
        EXPECT_EQ(markup->attributes, c.attributes) << c.text;
    }
    EXPECT_FALSE(redact_detail::read_markup("no markup & nothing < to decode"));
}

// An RTF attachment is read as a word processor shows it, in each reading the term is found in;
// the text of any attachment without its format characters, and the term without its own.
TEST(Audit, RtfAndFormatCharactersInAttachments) {
    auto rtf = [](const std::string& body) {
        return attached_by_annotation("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}"
                                      "{\\f1\\fnil\\fcharset130 Batang;}}\n\\pard " + body + "\\par\n}",
                                      "a.rtf");
    };
    const std::string at = "attachment 'a.rtf' (stream 9 0 R)";
    const std::string john_doe = "John Doe";
    const std::string gzipped = testing::gzip_data("{}\\ John Doe");
    struct Case {
        std::string file, secret, expected;
    } cases[] = {
        {rtf("By J\\'6fhn Doe"), john_doe, at + ", read as RTF (as a word processor shows it)"},
        {rtf("By John {\\v Doe}"), john_doe, at + ", read as RTF with its hidden text shown"},
        {rtf("By \\u86\\'4aohn Doe"), john_doe, at + ", read as RTF by a reader without Unicode"},
        {rtf("{\\*\\comment J\\'6fhn Doe}"), john_doe,
         at + ", read as RTF, in the text of its destinations (document information, font and style names, field "
              "instructions...)"},
        {rtf("{\\object{\\*\\objdata 4a6f686e20446f65}}"), john_doe, at + ", RTF \\objdata data"},
        {rtf("{\\pict\\bin" + std::to_string(gzipped.size()) + " " + gzipped + "}"), john_doe,
         at + ", RTF \\pict data, gzip data"},
        {rtf("By John Doe"), "J\xC2\xADohn\xE2\x80\x8B Doe", at},
        {rtf("By J\\u173?ohn\\zwj  Doe"), john_doe, at + ", read as RTF (as a word processor shows it)"},
        {rtf("By John Roe"), john_doe, ""},
        {rtf("{\\f1 \\'b0\\'a1}"), "zebra",
         at + ", read as RTF cannot be read, so no secret in it can be ruled out: its text is written in code page "
              "1361, which the audit has no table for"},
        {attached_by_annotation("Dear J\xC2\xADohn Doe", "a.txt"), john_doe, "attachment 'a.txt' (stream 9 0 R)"},
        {attached_by_annotation("Dear J\xADohn Doe", "a.txt"), john_doe, "attachment 'a.txt' (stream 9 0 R)"},
        {attached_by_annotation("<p>J&shy;ohn D&#8203;oe</p>", "a.html"), john_doe,
         "attachment 'a.html' (stream 9 0 R), read as markup (tags removed, character references decoded)"},
    };
    for (const auto& c : cases) {
        const bool unread = c.expected.find("cannot be read") != std::string::npos;
        EXPECT_EQ(failure(c.file, c.secret),
                  c.expected.empty() ? "ok" : unread ? c.expected : "Secret token '" + c.secret + "' leaked in " + c.expected)
            << c.expected;
    }
}

// A compound file is read stream by stream, each through its sector chain (a term across two of
// its scattered sectors, in the mini stream too, in UTF-16), attached or as an RTF object's native
// data; a stream whose chain cannot be followed fails, naming it, but an entry no storage lists
// is read only where it can be. The same files without the term pass.
TEST(Audit, CompoundFilesAreReadStreamByStream) {
    using testing::CompoundStream;
    auto holding = [](const std::string& text, size_t size, size_t at) {
        std::string data(size, 'x');
        return data.replace(at, text.size(), text);
    };
    std::string utf16;
    for (const char c : std::string("Notes by Halvorsen")) utf16 += std::string{c, '\0'};
    const std::string at = "attachment 'a.doc' (stream 9 0 R)";
    struct Case {
        std::vector<CompoundStream> streams;
        std::string expected;  // for "Halvorsen"
        bool rtf = false;      // the file as the \\objdata of an RTF object
    } cases[] = {
        {{{"WordDocument", holding("Halvorsen", 5000, 508)}}, at + ", compound file stream 'WordDocument'"},
        {{{"WordDocument", "x"}, {"ObjectPool/_1/Contents", holding("Halvorsen", 300, 60)}},
         at + ", compound file stream 'ObjectPool/_1/Contents'"},
        {{{"__substg1.0_0037001F", holding(utf16, 200, 50)}}, at + ", compound file stream '__substg1.0_0037001F'"},
        {{{"WordDocument", holding("Halvorsen", 5000, 508)}},
         at + ", RTF \\objdata data, OLE object 'Word.Document.8', compound file stream 'WordDocument'", true},
        {{{"WordDocument", holding("Halvorsen", 5000, 508), "loop"}},
         at + ", compound file stream 'WordDocument'" + kUnread + "its sector chain comes back to sector 11"},
        {{{"Data", holding("Halvorsen", 300, 60), "out of range"}},
         at + ", compound file stream 'Data'" + kUnread + "its sector chain reaches sector 16777200, outside the file"},
        {{{"Kept", "x"}, {"Orphan", holding("Halvorsen", 300, 60), "loop", false}}, ""},
        {{{"Kept", "x"}, {"Orphan", holding("Halvorsen", 300, 60), "", false}}, at + ", compound file stream 'Orphan'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        for (const bool term : {true, false}) {
            std::vector<CompoundStream> streams = c.streams;
            if (!term)
                for (CompoundStream& s : streams)
                    for (const std::string& word : {std::string("Halvorsen"), utf16.substr(18)})
                        for (size_t i; (i = s.data.find(word)) != std::string::npos;) s.data[i] = 'K';
            std::string file = testing::compound_file(streams);
            if (c.rtf) {
                std::string hex;
                for (const char b : testing::ole_object("Word.Document.8", file))
                    hex += std::string{"0123456789abcdef"[uint8_t(b) >> 4], "0123456789abcdef"[uint8_t(b) & 15]};
                file = "{\\rtf1\\ansi{\\object\\objemb{\\*\\objclass Word.Document.8}{\\*\\objdata " + hex + "}}}";
            }
            const bool unread = c.expected.find(kUnread) != std::string::npos;
            const std::string expected = c.expected.empty() || (!term && !unread) ? "ok"
                                         : unread                               ? c.expected
                                                                                : "Secret token 'Halvorsen' leaked in " + c.expected;
            EXPECT_EQ(failure(attached_by_annotation(file, "a.doc"), "Halvorsen"), expected) << term;
        }
    }
    // A file whose tables cannot be read fails whatever it holds.
    std::string damaged = testing::compound_file({{"Kept", "x"}});
    damaged[48] = char(0xF0);  // the directory's first sector, outside the file
    EXPECT_EQ(failure(attached_by_annotation(damaged, "a.doc"), "Halvorsen"),
              at + ", compound file" + kUnread + "its directory cannot be read: its sector chain reaches sector 240, outside the file");
}

// Format characters show nothing: the text of a page and every string are read without them, and
// the term without its own. A code inside a word that its ToUnicode map gives a soft hyphen or a
// zero-width space (drawn as wide as a letter), in a simple or a Type 0 font; a note's text, an
// outline title, a field's value (a string, or a name), an attachment's name.
TEST(Audit, FormatCharactersAreLeftOutOfPageTextAndStrings) {
    // A text string in UTF-16 (or UTF-8) after its byte order mark, in hexadecimal digits.
    auto hex = [](const std::string& text, bool utf8 = false) {
        const std::string bytes = utf8 ? "\xEF\xBB\xBF" + text : encode_text_string_utf16(text);
        std::string out = "<";
        for (char c : bytes) out += std::string{"0123456789ABCDEF"[uint8_t(c) >> 4], "0123456789ABCDEF"[uint8_t(c) & 15]};
        return out + ">";
    };
    const std::string shy = "\xC2\xAD", zwsp = "\xE2\x80\x8B", zwj = "\xE2\x80\x8D", word_joiner = "\xE2\x81\xA0";
    const std::string word = "Marlow" + shy + "vane", page = "extracted text of page 0!";
    const std::string in_string = "string inside object 7 0 R";
    struct Case {
        std::string file, secret, expected;  // expected: where it leaks, or "ok"
    } cases[] = {
        {testing::one_code_page("Marlow|vane", shy, false, 333), "Marlowvane", page},
        {testing::one_code_page("Marlow|vane", zwsp, true, 600), "Marlowvane", page},
        {testing::one_code_page("Marlow|vine", shy, false, 333), "Marlowvane", "ok"},
        // The content's string spells the term without its zero-width space.
        {testing::one_code_page("Marlowvane", "x", false, 600), "Marlow" + zwsp + "vane", "decompressed stream 4 0 R"},
        {coded_file(kPlainPage, {"<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /Contents " + hex(word) + " >>"},
                    "/Annots [7 0 R]"),
         "Marlowvane", in_string},
        {coded_file(kPlainPage,
                    {"<< /Type /Outlines /First 8 0 R /Last 8 0 R /Count 1 >>",
                     "<< /Title " + hex("Marlow" + zwj + "vane", true) + " /Parent 7 0 R /Dest [3 0 R /Fit] >>"},
                    "", "", "/Outlines 7 0 R"),
         "Marlowvane", "string inside object 8 0 R"},
        {coded_file(kPlainPage, {"<< /FT /Tx /T (name) /V " + hex("Marlow" + word_joiner + "vane") + " >>"}, "", "",
                    "/AcroForm << /Fields [7 0 R] >>"),
         "Marlowvane", in_string},
        {coded_file(kPlainPage, {"<< /FT /Btn /T (choice) /V /Marlow#E2#80#8Cvane >>"}, "", "",
                    "/AcroForm << /Fields [7 0 R] >>"),
         "Marlowvane", "raw serialized PDF bytes!"},
        {coded_file(kPlainPage,
                    {"<< /Type /Filespec /F (a.txt) /UF " + hex("Marlow\xEF\xBB\xBFvane.txt") + " /EF << /F 8 0 R >> >>",
                     stream("Notes", "/Type /EmbeddedFile")},
                    "", "", "/Names << /EmbeddedFiles << /Names [(a.txt) 7 0 R] >> >>"),
         "Marlowvane", in_string},
        {coded_file(kPlainPage, {"<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /Contents " + hex("Marlowvine") + " >>"},
                    "/Annots [7 0 R]"),
         "Marlowvane", "ok"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audit(c.file, {c.secret}), c.expected == "ok" ? "ok" : kPrefix + "'" + c.secret + "' leaked in " + c.expected)
            << c.expected;
}

// A message of multipart bodies nested `levels` deep (or of messages enclosing one another), the
// innermost part's body the base64 of `text`.
std::string nested_mail(int levels, const std::string& text, bool enclosed = false) {
    std::string part = "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n" + testing::base64_lines(text);
    for (int i = 0; i < levels; ++i) {
        const std::string boundary = "b" + std::to_string(i);
        part = enclosed ? "Content-Type: message/rfc822\r\n\r\n" + part
                        : "Content-Type: multipart/mixed; boundary=" + boundary + "\r\n\r\n--" + boundary + "\r\n" +
                              part + "\r\n--" + boundary + "--\r\n";
    }
    return "MIME-Version: 1.0\r\n" + part;
}

// A PDF file without its header whose objects stand inside one another's strings, four hundred deep:
// rebuilding it from its objects reads its bytes over and over, past the loader's bound.
std::string overlapping_headerless_pdf() {
    std::string nested;
    for (int i = 3; i < 400; ++i) nested += std::to_string(i) + " 0 obj (" + std::string(50, 'a') + " ";
    return "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n" +
           nested + std::string(397, ')') + " endobj\ntrailer << /Root 1 0 R >>\n";
}

std::string le16(uint32_t value) { return std::string{char(value & 0xFF), char(value >> 8 & 0xFF)}; }
std::string le32(uint32_t value) { return le16(value & 0xFFFF) + le16(value >> 16); }

// A ZIP file of one stored member, a.txt, whose data hold the local header of a member that only
// the central directory names (h.txt: its version needed, 255, is none a header standing alone
// has), then that member's data, `text` deflated. The central directory names a.txt `repeats`
// times, then h.txt.
std::string zip_hiding_a_member(uint32_t repeats, const std::string& text) {
    const std::string deflated = testing::deflated(text);
    auto local = [](uint16_t version, uint16_t method, size_t stored, size_t expanded, const std::string& name) {
        return "PK\x03\x04" + le16(version) + le16(0) + le16(method) + le32(0) + le32(0) + le32(uint32_t(stored)) +
               le32(uint32_t(expanded)) + le16(uint32_t(name.size())) + le16(0) + name;
    };
    auto central = [](uint16_t method, size_t stored, size_t expanded, size_t offset, const std::string& name) {
        return "PK\x01\x02" + le16(20) + le16(20) + le16(0) + le16(method) + le32(0) + le32(0) +
               le32(uint32_t(stored)) + le32(uint32_t(expanded)) + le16(uint32_t(name.size())) + le32(0) + le32(0) +
               le32(0) + le32(uint32_t(offset)) + name;
    };
    const std::string hidden = local(255, 8, deflated.size(), text.size(), "h.txt") + deflated;
    const std::string archive = local(20, 0, hidden.size(), hidden.size(), "a.txt") + hidden;
    std::string directory;
    for (uint32_t i = 0; i < repeats; ++i) directory += central(0, hidden.size(), hidden.size(), 0, "a.txt");
    directory += central(8, deflated.size(), text.size(), 35, "h.txt");
    return archive + directory + "PK\x05\x06" + le32(0) + le16(repeats + 1) + le16(repeats + 1) +
           le32(uint32_t(directory.size())) + le32(uint32_t(archive.size())) + le16(0);
}

// What a bound on a container's reading would leave unread is read: the parts of messages nested
// deeper than one reading of a message opens (read again, one container further down), a member
// that only the central directory names after more entries than the bound on members that repeat
// one place.
TEST(Audit, BoundsOnContainersCutNothingShort) {
    const std::string at = "attachment 'a.bin' (stream 9 0 R), ";
    struct Case {
        std::string data, expected;
    } cases[] = {
        {nested_mail(8, "A note on zebra"), at + "MIME part 8"},
        {nested_mail(40, "A note on zebra"), at + "MIME part 32, MIME part 8"},
        {nested_mail(40, "A note on zebra", true), at + "MIME part 32, MIME part 7"},
        {nested_mail(40, "A note on zebu"), ""},
        {zip_hiding_a_member(1, "A note on zebra"), at + "member 'h.txt'"},
        {zip_hiding_a_member(uint32_t(kMaxAuditArchiveMembers) + 1, "A note on zebra"), at + "member 'h.txt'"},
        {zip_hiding_a_member(uint32_t(kMaxAuditArchiveMembers) + 1, "A note on zebu"), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(attached_by_annotation(c.data, "a.bin"), "zebra"),
                  c.expected.empty() ? "ok" : "Secret token 'zebra' leaked in " + c.expected);
}

// `count` runs of `text` in 12-point Helvetica (F1), one every `pitch` points along y from x.
std::string runs(size_t count, double x, double y, const std::string& text, double pitch) {
    std::string content = "BT /F1 12 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td";
    for (size_t i = 0; i < count; ++i) content += (i ? " " + std::to_string(pitch) + " 0 Td (" : " (") + text + ") Tj";
    return content + " ET ";
}

// The line a line ending in a hyphen goes on in is found however many runs of other lines stand
// between them in reading order (a row of runs beside the column, drawn apart). A page of so many
// runs within reach of one another that finding it would look at more of them than
// kMaxLineJoinWork fails the audit and marking, naming the bound.
TEST(Audit, LinesGoOnPastAnyNumberOfRunsBetween) {
    const std::string joined = "extracted text of page 0, read as pdftotext reads it (a line ending in a hyphen joined "
                               "to the next, letters set apart as one word)!";
    for (const size_t between : {size_t(10), size_t(200)}) {
        const std::string page = file("BT /F1 12 Tf 72 652 Td (dian today) Tj ET " + runs(between, 150, 676, "x", 30) +
                                      "BT /F1 12 Tf 72 700 Td (Brackenfol-) Tj ET");
        EXPECT_EQ(audit(page, {"Brackenfoldian"}), kPrefix + "'Brackenfoldian' leaked in " + joined) << between;
        auto document = open_document(testing::to_bytes(page));
        ASSERT_TRUE(document.ok());
        auto marked = mark_text_for_redaction(*document, "Brackenfoldian", false);
        ASSERT_TRUE(marked.ok());
        EXPECT_EQ(marked->size(), 2u) << between;  // each line's part
    }
    const std::string many = file(runs(8300, 0, 700, "a-", 25) + runs(8300, 8300 * 25, 690, "b", 25));
    ErrorKind kind = ErrorKind::Syntax;
    EXPECT_EQ(failure(many, "zebra", &kind),
              "page 0" + kUnread + "reading its lines as pdftotext joins them looks at more than 67108864 segments");
    EXPECT_EQ(kind, ErrorKind::SecurityLimit);
    auto document = open_document(testing::to_bytes(many));
    ASSERT_TRUE(document.ok());
    auto marked = mark_text_for_redaction(*document, "zebra", false);
    ASSERT_FALSE(marked.ok());
    EXPECT_EQ(marked.error().kind, ErrorKind::SecurityLimit);
}

// Each new way into data that can expand is bounded as archives are: tar and gzip data nested
// in one another, base64 bodies of e-mails inside a ZIP file, the parts of a message, and PDF
// files rebuilt without their header.
TEST(Audit, ContainersAreBounded) {
    const std::string gzip_bomb = std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10) +
                                  testing::deflated_zeros(kMaxAuditAttachmentBytes + 1) + std::string(8, '\0');
    std::string nested = "last";
    for (int level = 0; level < 5; ++level) nested = testing::gzip_data(testing::tar_archive({{"n.tar", nested}}));
    std::string parts, empty_parts;
    for (uint64_t i = 0; i <= kMaxAuditArchiveMembers; ++i) parts += "--b\r\n\r\nx\r\n";
    for (uint64_t i = 0; i <= 4 * kMaxAuditArchiveMembers; ++i) empty_parts += "--b\r\n";
    const std::string page = testing::make_single_page_pdf(kPlainPage);
    std::string headerless = page;
    for (int level = 0; level < 3; ++level) {
        headerless = embedding(headerless);
        headerless = headerless.substr(headerless.find('\n') + 1);
    }
    const std::string small = page.substr(page.find('\n') + 1);
    std::vector<testing::TarMember> documents;
    for (uint64_t i = 0; i <= kMaxAuditAttachedDocuments; ++i) documents.push_back({"d.pdf", small});
    const std::string at = "attachment 'a.bin' (stream 9 0 R), ";
    struct Case {
        std::string data, expected;
    } cases[] = {
        {testing::tar_archive({{"z.gz", gzip_bomb}}),
         "Embedded files read by the redaction audit exceed 268435456 decoded bytes at " + at +
             "tar member 'z.gz', gzip data"},
        {nested, "Archives nested more than 8 deep hold a member the redaction audit does not read: " + at +
                     "gzip data, tar member 'n.tar', gzip data, tar member 'n.tar', gzip data, tar member 'n.tar', gzip "
                     "data, tar member 'n.tar', gzip data"},
        {testing::zip_archive({{"m.eml", mail(testing::base64_lines(gzip_bomb), "base64", "application/gzip")}}),
         "Embedded files read by the redaction audit exceed 268435456 decoded bytes at " + at +
             "member 'm.eml', MIME message, gzip data"},
        {mail(parts, "7bit", "multipart/mixed; boundary=b"),
         "Archive members read by the redaction audit exceed 16384 at " + at + "MIME part 16385"},
        {mail(empty_parts, "7bit", "multipart/mixed; boundary=b"),
         "Archive members read by the redaction audit exceed 16384 at " + at + "MIME part 16385"},
        {headerless, "in attachment 'a.bin' (stream 9 0 R), read as a PDF file: in attachment 'inner.pdf' (stream 8 0 R), "
                     "read as a PDF file: Embedded files nested more than 2 deep hold a PDF the redaction audit does not "
                     "read: attachment 'inner.pdf' (stream 8 0 R), read as a PDF file"},
        {testing::tar_archive(documents), "Embedded PDF files read by the redaction audit exceed 1024"},
        {"{\\rtf1 " + std::string(kMaxAuditRtfDepth + 1, '{'),
         at + "read as RTF cannot be read, so no secret in it can be ruled out: its groups nest more than 4096 deep"},
        {overlapping_headerless_pdf(), "attachment 'a.bin' (stream 9 0 R), read as a PDF file" + kUnread +
                                           "Objects overlap: parsing exceeded 16 times the input size"},
    };
    for (const auto& c : cases) {
        ErrorKind kind = ErrorKind::Syntax;
        EXPECT_EQ(failure(attached_by_annotation(c.data, "a.bin"), "zebra", &kind), c.expected);
        EXPECT_EQ(kind, ErrorKind::SecurityLimit);
    }
}

// Messages made to cost the reader: unclosed encoded words, parameters without values, many parts
// whose own boundaries never come. Each is read in one pass over its bytes.
TEST(Audit, HostileMessagesAreReadInOnePass) {
    std::string words, parameters, parts;
    for (int i = 0; i < 100000; ++i) words += "=?utf-8?b?";
    for (int i = 0; i < 100000; ++i) parameters += "; ";
    for (int i = 0; i < 10000; ++i) parts += "--b\r\nContent-Type: multipart/mixed; boundary=z" + std::to_string(i) + "\r\n\r\nx\r\n";
    for (const std::string& message :
         {"MIME-Version: 1.0\r\nSubject: " + words + "\r\n\r\nHello", mail("Hello", "7bit", "text/plain" + parameters),
          mail(parts, "7bit", "multipart/mixed; boundary=b")})
        EXPECT_EQ(audit(attached_by_annotation(message, "a.eml"), {"John Doe"}), "ok");
}

std::string be32(uint32_t value) {
    return std::string{char(value >> 24), char(value >> 16 & 0xFF), char(value >> 8 & 0xFF), char(value & 0xFF)};
}

// An ICC profile (version 4, display RGB) with these tags: signature and data (type first).
std::string icc_profile(const std::vector<std::pair<std::string, std::string>>& tags) {
    std::string header(128, '\0');
    header.replace(8, 4, be32(0x04300000));
    header.replace(12, 12, "mntrRGB XYZ ");
    header.replace(36, 4, "acsp");
    std::string table = be32(uint32_t(tags.size())), data;
    const size_t start = 128 + 4 + 12 * tags.size();
    for (const auto& [signature, contents] : tags) {
        table += signature + be32(uint32_t(start + data.size())) + be32(uint32_t(contents.size()));
        data += contents + std::string((4 - contents.size() % 4) % 4, '\0');
    }
    header.replace(0, 4, be32(uint32_t(start + data.size())));
    return header + table + data;
}

// A 'curv' tag of 16-bit entries, a 'mluc' tag of one English text.
std::string icc_curve(const std::vector<uint16_t>& entries) {
    std::string out = "curv" + be32(0) + be32(uint32_t(entries.size()));
    for (uint16_t e : entries) out += std::string{char(e >> 8), char(e & 0xFF)};
    return out;
}
std::string icc_text(const std::string& ascii) {
    std::string text;
    for (char c : ascii) text += std::string{'\0', c};
    return "mluc" + be32(0) + be32(1) + be32(12) + "enUS" + be32(uint32_t(text.size())) + be32(28) + text;
}

// Binary tables of a known part are no text: a font's CIDToGIDMap (glyph numbers), the curves,
// matrices and tables of an ICC profile (of an ICC-based colour space, an output intent, a JPEG's
// APP2 segments). A profile's text tags are text; so is what a CMap maps codes to.
TEST(Audit, BinaryTablesAreNoTextAndMappedTextIs) {
    // Glyph numbers 68, 111, 101 (and others) spell "Doe" read as UTF-16.
    const std::string gids = std::string("\0\x03\0D\0o\0e\0\x07", 10);
    const std::string cid_font = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Sans /CIDSystemInfo << /Registry "
                                 "(Adobe) /Ordering (Identity) /Supplement 0 >> /CIDToGIDMap 8 0 R >>";
    const std::string doe_curve = icc_profile({{"rTRC", icc_curve({0x44, 0x6F, 0x65})}, {"desc", icc_text("sRGB")}});
    const std::string named_profile =
        icc_profile({{"rTRC", icc_curve({0x44, 0x6F, 0x65})}, {"desc", icc_text("Profile of John Doe")}});
    auto colour_space = [&](const std::string& profile) {
        return coded_file("/CS0 cs 1 0 0 sc " + kPlainPage, {"<< >>", stream(flate(profile), "/N 3 /Filter /FlateDecode")},
                          "", "/ColorSpace << /CS0 [/ICCBased 8 0 R] >>");
    };
    auto output_intent = [&](const std::string& profile) {
        return coded_file(kPlainPage, {"<< /Type /OutputIntent /S /GTS_PDFA1 /DestOutputProfile 8 0 R >>",
                                       stream(profile, "/N 3")},
                          "", "", "/OutputIntents [7 0 R]");
    };
    auto jpeg = [&](const std::string& profile) {
        const std::string segment = testing::jpeg_segment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + profile);
        return coded_file("/Im0 Do", {"<< >>", stream(testing::small_jpeg(segment),
                                                      "/Type /XObject /Subtype /Image /Width 8 /Height 8 "
                                                      "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode")},
                          "", "/XObject << /Im0 8 0 R >>");
    };
    auto kept = [&](const std::string& data) {
        return coded_file(kPlainPage, {"<< /Kept 8 0 R >>", stream(flate(data), "/Filter /FlateDecode")}, "", "",
                          "/Kept 7 0 R");
    };
    auto mapped = [&](const std::string& entries) { return coded_file(kPlainPage, {}, "", "", "", entries); };
    const std::string john_doe = "<004A006F0068006E00200044006F0065>";
    struct Case {
        std::string file, secret, expected;
    } cases[] = {
        {coded_file(kPlainPage, {cid_font, stream(flate(gids), "/Filter /FlateDecode")}, "", "", "/Kept 7 0 R"), "Doe", ""},
        {coded_file(kPlainPage, {cid_font, stream(gids)}, "", "", "/Kept 7 0 R"), "Doe", ""},
        {kept(gids), "Doe", "decompressed stream 8 0 R"},
        {colour_space(doe_curve), "Doe", ""},
        {output_intent(doe_curve), "Doe", ""},
        {jpeg(doe_curve), "Doe", ""},
        {kept(doe_curve), "Doe", "decompressed stream 8 0 R"},
        {colour_space(named_profile), "John Doe", "text of ICC profile 8 0 R"},
        {output_intent(named_profile), "John Doe", "text of ICC profile 8 0 R"},
        {jpeg(named_profile), "John Doe", "metadata of image 8 0 R"},
        // What a ToUnicode map's bfchar or bfrange entry maps a code to, whether or not drawn.
        {mapped("1 beginbfchar <09> " + john_doe + " endbfchar"), "John Doe", "text mapped by CMap 6 0 R"},
        {mapped("1 beginbfrange <09> <0B> " + john_doe + " endbfrange"), "John Doe", "text mapped by CMap 6 0 R"},
        {mapped("1 beginbfrange <09> <0A> [<0041> " + john_doe + "] endbfrange"), "John Doe", "text mapped by CMap 6 0 R"},
        {mapped("1 beginbfchar <09> (\\000J\\000o\\000h\\000n\\000 \\000D\\000o\\000e) endbfchar"), "John Doe",
         "text mapped by CMap 6 0 R"},
        // Codes are no text, nor texts of two entries read on.
        {mapped("2 beginbfchar <4A6F686E> <0041> <09> <0020> endbfchar"), "John", ""},
        {mapped("2 beginbfchar <09> <004A006F0068006E> <0A> <00200044006F0065> endbfchar"), "John Doe", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audit(c.file, {c.secret}),
                  c.expected.empty() ? "ok" : kPrefix + "'" + c.secret + "' leaked in " + c.expected)
            << c.secret << " " << c.expected;
    // A profile whose tag table does not fit its bytes is read whole.
    std::string broken = doe_curve;
    broken.replace(128, 4, be32(1000));
    EXPECT_EQ(audit(colour_space(broken), {"Doe"}), kPrefix + "'Doe' leaked in text of ICC profile 8 0 R");
}

}  // namespace
}  // namespace ostrivel
