#include <gtest/gtest.h>

#include "ostrivel/filters.hpp"
#include "ostrivel/redact.hpp"
#include "redact/internal.hpp"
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
// CMap's syntax, raw or decoded, for a ToUnicode map and a Type 0 font's encoding alike.
TEST(Audit, CMapsHoldContentOnlyInTheirStrings) {
    const std::string cmap =
        "%!PS-Adobe-3.0 Resource-CMap\n%%DocumentNeededResources: ProcSet (CIDInit)\n"
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
        "1 begincodespacerange <00> <FF> endcodespacerange\n1 beginbfchar <01> <0041> endbfchar\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end";
    const std::vector<std::string> syntax = {"sources", "Resource", "cidinit", "identity", "findresource", "4711"};
    const std::string page = "BT /F1 12 Tf 72 700 Td <01> Tj ET";
    const std::string to_unicode = "<< /Type /Font /Subtype /Type1 /BaseFont /Sans /ToUnicode 6 0 R >>";
    const std::string type0 = "<< /Type /Font /Subtype /Type0 /BaseFont /Sans /Encoding 6 0 R /DescendantFonts [7 0 R] >>";
    const std::string cid_font = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Sans /CIDSystemInfo 8 0 R >>";
    for (const bool compressed : {false, true}) {
        const std::string data = compressed ? stream(flate(cmap), "/Filter /FlateDecode") : stream(cmap);
        EXPECT_EQ(audit(file(page, {data}, to_unicode), syntax), "ok") << compressed;
        EXPECT_EQ(audit(file(page, {data, cid_font, "<< /Supplement 0 >>"}, type0), syntax), "ok") << compressed;
        EXPECT_EQ(audit(file(page, {data}, to_unicode), {"adobe"}),
                  kPrefix + "'adobe' leaked in " +
                      (compressed ? "decompressed stream 6 0 R" : "raw serialized PDF bytes!"));
        // Not named as a CMap: all content.
        EXPECT_EQ(audit(file(page, {data}), {"sources"}),
                  kPrefix + "'sources' leaked in " +
                      (compressed ? "decompressed stream 6 0 R" : "raw serialized PDF bytes!"));
    }
}

// In content streams numbers, the operators and the standard's names are syntax; strings,
// comments, inline image data, other names (also when written with escapes) and keywords that
// are no operators are content. A stream that does not lex is content throughout.
TEST(Audit, ContentStreamsAreReadAsContentSyntax) {
    const std::string clean = "q 0.4711 g 4711 0 0 4711 0 0 cm /Span << /MCID 4711 >> BDC /GS0 gs BT /F1 12 Tf "
                              "72 700 Td (clean) Tj ET EMC BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI Q";
    struct Case {
        std::string content, secret;
    } leaks[] = {
        {"% Jane Doe\n", "jane"},
        {"/JaneDoe gs", "janedoe"},
        {"/Jane#20Doe gs", "jane doe"},
        {"BI /W 4 /H 1 /BPC 8 /CS /G ID jane EI", "jane"},
        {"secretword", "secretword"},
        {"BT /F1 12 Tf (4711) Tj ET", "4711"},
        {"<zz> gs", "4711"},  // does not lex
    };
    for (const bool compressed : {false, true}) {
        auto page = [&](const std::string& content) {
            return testing::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 "
                                      "5 0 R >> >> /Contents 4 0 R >>",
                                      compressed ? stream(flate(content), "/Filter /FlateDecode") : stream(content),
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
        };
        EXPECT_EQ(audit(page(clean), {"4711", "span", "mcid", "BDC", "bpc", "helvetica"}), "ok");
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
    });
    auto document = load_document(testing::to_bytes(bytes), Limits{}, true);
    ASSERT_TRUE(document.ok());
    const auto roles = redact_detail::stream_roles(*document);
    const StreamRole expected[] = {StreamRole::Data,    StreamRole::Data, StreamRole::Data, StreamRole::Content,
                                   StreamRole::Content, StreamRole::Data, StreamRole::CMap, StreamRole::CMap,
                                   StreamRole::Data,    StreamRole::CMap, StreamRole::Data, StreamRole::Data,
                                   StreamRole::Data};
    for (uint32_t number = 1; number <= 13; ++number)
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
        // Data nothing draws are left to the raw check when they cannot be decoded.
        {kPlainPage, {"<< /Kept 8 0 R >>", stream("not Flate data", "/Filter /FlateDecode")}, "", "", ""},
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

// Ligatures, full-width and other compatibility forms read as their plain letters, and the lines
// of a text join with a space.
TEST(Audit, CompatibilityFormsAndLineBreaksHideNothing) {
    const std::string ligature = "4 beginbfchar <01> <006F> <02> <FB03> <03> <0063> <04> <0065> endbfchar";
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
