#include <gtest/gtest.h>

#include "ostrivel/filters.hpp"
#include "ostrivel/redact.hpp"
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
    EXPECT_EQ(audit(bytes, {"EndObj"}), kPrefix + "'EndObj' leaked in raw serialized PDF bytes!");
    // Greek capital letters in the file, a lower-case secret.
    EXPECT_EQ(audit(file("", {"<< /A <FEFF039F0394039F03A3> >>"}), {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"}),
              kPrefix + "'\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82' leaked in string inside object 6 0 R");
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
