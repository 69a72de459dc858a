#include <gtest/gtest.h>

#include <filesystem>

#include "ostrivel/filters.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

struct CliRun {
    int status;
    std::string out, err;
};

CliRun cli(const testing::TempDir& dir, const std::string& arguments) {
    auto r = testing::run_command(std::string(OSTRIVEL_CLI) + " " + arguments + " 2>" + dir.file("err"));
    return {r.status, r.out, testing::read_file(dir.file("err"))};
}

std::string stream(const std::string& data, const std::string& entries = "") {
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A page showing "Public words and Secret words", with an information dictionary and `extra`
// objects from 7 0 on.
std::string document(const std::string& title, const std::vector<std::string>& extra = {},
                     const std::string& catalog_extra = "") {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
        "/Contents 4 0 R >>",
        stream("BT /F1 12 Tf 72 700 Td (Public words and Secret words) Tj ET"),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Title (" + title + ") >>",
    };
    objects.insert(objects.end(), extra.begin(), extra.end());
    return testing::make_pdf(objects, "/Info 6 0 R");
}

std::string text_of(const std::string& path) {
    return testing::run_command("pdftotext '" + path + "' -").out;
}

TEST(CliRedact, RemovesTheSecretsAndWritesAfterTheAudit) {
    testing::TempDir dir;
    testing::write_file(dir.file("in.pdf"), document("Secret report"));
    // The empty secret takes no part; the title is stripped with the information dictionary.
    CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " Secret ''");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    if (testing::have_tool("pdftotext")) {
        const std::string text = text_of(dir.file("out.pdf"));
        EXPECT_EQ(text.find("Secret"), std::string::npos);
        EXPECT_NE(text.find("Public words and"), std::string::npos);
    }
    // The output path may name the input.
    r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("in.pdf") + " Public");
    EXPECT_EQ(r.status, 0) << r.err;
    if (testing::have_tool("pdftotext")) {
        EXPECT_EQ(text_of(dir.file("in.pdf")).find("Public"), std::string::npos);
    }
}

TEST(CliRedact, TheAuditStopsEveryLeakAndNothingIsWritten) {
    testing::TempDir dir;
    const std::string compressed = testing::to_string(flate_encode(testing::to_bytes("the Secret attachment")));
    struct Case {
        std::string file, secrets, error;
    } cases[] = {
        // Marking is case-sensitive, the audit is not.
        {document("x"), "SECRET", "Secret token 'SECRET' leaked in raw serialized PDF bytes!"},
        {document("x"), "nowhere endobj", "Secret token 'endobj' leaked in raw serialized PDF bytes!"},
        {document("x", {stream(compressed, "/Type /EmbeddedFile /Filter /FlateDecode")}, "/Kept 7 0 R"),
         "Secret", "Secret token 'Secret' leaked in decompressed stream 5 0 R"},  // numbered as written
    };
    for (const auto& c : cases) {
        testing::write_file(dir.file("in.pdf"), c.file);
        std::filesystem::remove(dir.file("out.pdf"));
        CliRun r = cli(dir, "redact " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " " + c.secrets);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ostrivel-cli error: Forensic redaction audit failed: " + c.error + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf"))) << c.secrets;
    }
    CliRun missing = cli(dir, "redact /nonexistent/in.pdf " + dir.file("out.pdf") + " x");
    EXPECT_EQ(missing.err, "ostrivel-cli error: No such file or directory (os error 2)\n");
    EXPECT_EQ(missing.status, 1);
}

// Encrypted input opens with the empty user password and comes out as a whole plaintext file;
// any other password is an Encryption error and nothing is written.
TEST(CliRedact, EncryptedInput) {
    testing::TempDir dir;
    for (std::string user : {"", "secret"}) {
        testing::write_file(dir.file("enc.pdf"), testing::encrypted_pdf(document("x"), user, "owner"));
        std::filesystem::remove(dir.file("out.pdf"));
        CliRun r = cli(dir, "redact " + dir.file("enc.pdf") + " " + dir.file("out.pdf") + " Secret");
        if (user.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            const std::string out = testing::read_file(dir.file("out.pdf"));
            EXPECT_EQ(out.find("/Encrypt"), std::string::npos);
            if (testing::have_tool("pdftotext")) {
                const std::string text = text_of(dir.file("out.pdf"));
                EXPECT_EQ(text.find("Secret"), std::string::npos);
                EXPECT_NE(text.find("Public words and"), std::string::npos);
            }
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.err.starts_with("ostrivel-cli error: Encryption error: ")) << r.err;
            EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf")));
        }
    }
}

}  // namespace
}  // namespace ostrivel
