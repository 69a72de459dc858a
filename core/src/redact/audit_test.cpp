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
                             "AESV3", "TransparentBoundingBoxOutline", "AAPL:Keywords"})
        EXPECT_TRUE(is_standard_name(name)) << name;
    for (const char* name : {"", "JaneDoe", "Fon", "font", "Fonts", "0", "*", "TransparentBoundingBoxOutlines"})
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
