#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "cli_test_support.hpp"
#include "ostrivel/document.hpp"
#include "ostrivel/forms.hpp"
#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using testing::cli;
using testing::CliRun;

const std::string kUsage =
    "Ostrivel CLI 1.0.0 \xE2\x80\x94 ISO 32000-2:2020 (PDF 2.0)\n"
    "Usage:\n"
    "ostrivel-cli inspect <input.pdf>\n"
    "ostrivel-cli validate <input.pdf> [arlington_tsv_dir]\n"
    "ostrivel-cli generate <output.pdf> <text>\n"
    "ostrivel-cli merge <output.pdf> <in1.pdf> <in2.pdf> [...]\n"
    "ostrivel-cli split <input.pdf> <out_dir>\n"
    "ostrivel-cli extract-text <input.pdf>\n"
    "ostrivel-cli extract-tables <input.pdf> [json|csv|md]\n"
    "ostrivel-cli form-list <input.pdf>\n"
    "ostrivel-cli form-fill <input.pdf> <output.pdf> key=value [...]\n"
    "ostrivel-cli form-flatten <input.pdf> <output.pdf>\n"
    "ostrivel-cli redact <input.pdf> <output.pdf> <secret1> [<secret2> ...]\n";

TEST(Cli, UsageVersionAndStatuses) {
    const testing::CliExpectation cases[] = {
        {"", kUsage, "", 2},
        {"inspect", kUsage, "", 2},
        {"INSPECT x.pdf", kUsage, "", 2},
        {"Inspect x.pdf", kUsage, "", 2},
        {"--help", kUsage, "", 2},
        {"version", "ostrivel-cli 1.0.0 (ISO 32000-2:2020 (PDF 2.0))\n", "", 0},
        {"version extra words", "ostrivel-cli 1.0.0 (ISO 32000-2:2020 (PDF 2.0))\n", "", 0},
        {"--version", "ostrivel-cli 1.0.0 (ISO 32000-2:2020 (PDF 2.0))\n", "", 0},
        {"inspect /nonexistent/file.pdf", "", "ostrivel-cli error: No such file or directory (os error 2)\n", 1},
    };
    for (const auto& c : cases) testing::expect_cli(c);
}

TEST(Cli, InspectSummary) {
    CliRun sample = cli(std::string(OSTRIVEL_SOURCE_DIR) + "/data/sample.pdf");
    EXPECT_EQ(sample.status, 2);  // a path is not a command word
    CliRun r = cli(std::string("inspect ") + OSTRIVEL_SOURCE_DIR + "/data/sample.pdf");
    EXPECT_EQ(r.out, "{\"version\":\"1.7\",\"pages\":2,\"objects\":8,\"revisions\":1,\"encrypted\":false}\n");
    EXPECT_EQ(r.status, 0);

    testing::TempDir dir;
    testing::write_file(dir.file("bad.pdf"), testing::make_pdf({"<< /Type /Catalog /Pages << >> >>"}));
    CliRun bad = cli("inspect " + dir.file("bad.pdf"));
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "ostrivel-cli error: ISO 32000-2 validation error: Catalog missing /Pages reference\n");
    EXPECT_EQ(bad.status, 1);
}

TEST(Cli, InspectEverySample) {
    auto files = testing::corpus_files();
    if (files.empty()) GTEST_SKIP();
    for (auto [path, pages] : files) {
        CliRun r = cli("inspect " + path);
        EXPECT_EQ(r.status, 0) << path << ": " << r.err;
        auto doc = open_document(as_bytes(testing::read_file(path)));
        ASSERT_TRUE(doc.ok()) << path;
        if (path.find("unreadablemetadata.pdf") != std::string::npos) pages = 0;  // page tree root missing
        std::string expected = "{\"version\":\"" + std::to_string(doc->effective_version.major) + "." +
                               std::to_string(doc->effective_version.minor) + "\",\"pages\":" + std::to_string(pages) +
                               ",\"objects\":" + std::to_string(doc->object_table.size()) +
                               ",\"revisions\":" + std::to_string(doc->xref_sections) + ",\"encrypted\":" +
                               (path.find("password") != std::string::npos ? "true" : "false") + "}\n";
        EXPECT_EQ(r.out, expected) << path;
    }
}

// An encrypted file whose pages sit in object streams: when the empty user password opens it,
// its pages are counted on the decrypted document (as qpdf counts them); the other figures stay
// those of the file as stored. A file that needs a password is counted as stored.
TEST(Cli, InspectEncryptedObjectStreams) {
    if (!testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    testing::TempDir dir;
    const std::string sample = std::string(OSTRIVEL_SOURCE_DIR) + "/data/sample.pdf";
    struct Case {
        const char* name;
        const char* encryption;
        bool opens;
    };
    const Case cases[] = {
        {"aes256", "--encrypt \"\" owner 256 --", true},
        {"aes128", "--encrypt \"\" owner 128 --use-aes=y --", true},
        {"rc4", "--allow-weak-crypto --encrypt \"\" owner 128 --use-aes=n --", true},
        {"password", "--encrypt user owner 256 --", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".pdf");
        ASSERT_EQ(testing::run_command("qpdf " + std::string(c.encryption) + " --object-streams=generate " + sample +
                                       " " + path)
                      .status,
                  0);
        auto stored = load_document(as_bytes(testing::read_file(path)), Limits{}, true);
        ASSERT_TRUE(stored.ok());
        ASSERT_FALSE(stored->compressed_entries.empty());
        auto pages_as_stored = list_pages(*stored);
        const std::string pages = c.opens ? testing::tool_output("qpdf --show-npages " + path)
                                          : std::to_string(pages_as_stored.ok() ? pages_as_stored->size() : 0) + "\n";
        const std::string expected = "{\"version\":\"" + std::to_string(stored->effective_version.major) + "." +
                                     std::to_string(stored->effective_version.minor) + "\",\"pages\":" +
                                     pages.substr(0, pages.size() - 1) +
                                     ",\"objects\":" + std::to_string(stored->object_table.size()) +
                                     ",\"revisions\":" + std::to_string(stored->xref_sections) + ",\"encrypted\":true}\n";
        CliRun r = cli("inspect " + path);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// Output the system cannot take (here a full device) fails every command that prints with the
// I/O error and status 1; a report that could not be written wins over the verdict it holds.
TEST(Cli, UnwritableOutputFails) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    testing::TempDir dir;
    const std::string sample = std::string(OSTRIVEL_SOURCE_DIR) + "/data/sample.pdf";
    testing::write_file(dir.file("form.pdf"),
                        testing::make_pdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
                                           "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
                                           "<< /Type /Annot /Subtype /Widget /FT /Tx /T (a) /V (one) /Rect [0 0 9 9] >>"}));
    testing::write_file(dir.file("invalid.pdf"), testing::make_pdf({"<< /Pages 2 0 R >>",
                                                                     "<< /Type /Pages /Kids [] /Count 0 >>"}));
    const std::string commands[] = {
        "version",
        "inspect " + sample,
        "validate " + sample,
        "validate " + dir.file("invalid.pdf"),
        "extract-text " + sample,
        "extract-tables " + sample,
        "form-list " + dir.file("form.pdf"),
    };
    for (const std::string& command : commands) {
        auto r = testing::run_command(std::string(OSTRIVEL_CLI) + " " + command + " >/dev/full 2>" + dir.file("err"));
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(testing::read_file(dir.file("err")), "ostrivel-cli error: No space left on device (os error 28)\n")
            << command;
    }
}

// An input without a size (a pipe) is read as a file is.
TEST(Cli, InputFromPipe) {
    const std::string sample = std::string(OSTRIVEL_SOURCE_DIR) + "/data/sample.pdf";
    auto piped = testing::run_command("cat " + sample + " | " + OSTRIVEL_CLI + " inspect /dev/stdin");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, cli("inspect " + sample).out);
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A written document is write_document's bytes; a write that fails part way leaves the target as
// it was and no temporary behind.
TEST(Cli, WrittenDocumentWholeOrNothing) {
    testing::TempDir dir;
    // Stream data larger than the file size limit below.
    const std::string input = testing::make_single_page_pdf(
        "BT ET", "<< >>", {"<< /Length 300000 >>\nstream\n" + std::string(300000, 'x') + "\nendstream"});
    testing::write_file(dir.file("in.pdf"), input);
    CliRun r = cli("form-fill " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " none");
    ASSERT_EQ(r.status, 0) << r.err;
    auto document = open_document(as_bytes(input));
    ASSERT_TRUE(document.ok());
    ASSERT_TRUE(fill_form_fields(*document, {}).ok());
    auto expected = write_document(*document, WriteOptions{.file_id = std::nullopt, .write_mode = WriteMode::Classic});
    ASSERT_TRUE(expected.ok());
    EXPECT_TRUE(testing::read_file(dir.file("out.pdf")) == testing::to_string(*expected));

    // The file size limit (in blocks of at most 1024 bytes) makes a write fail with EFBIG once
    // the signal it would raise is ignored.
    testing::write_file(dir.file("out.pdf"), "old");
    auto limited = testing::run_command("sh -c \"trap '' XFSZ; ulimit -f 100; exec " + std::string(OSTRIVEL_CLI) +
                                        " form-fill " + dir.file("in.pdf") + " " + dir.file("out.pdf") + " none\" 2>" +
                                        dir.file("err"));
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(testing::read_file(dir.file("err")), "ostrivel-cli error: File too large (os error 27)\n");
    EXPECT_EQ(testing::read_file(dir.file("out.pdf")), "old");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"err", "in.pdf", "out.pdf"}));
}

// An output path that is a symbolic link: the document goes to the link's final target (through
// a chain of links, each relative one read from its own directory), and the links stay. The
// bytes are those written to a plain path.
TEST(Cli, OutputThroughSymbolicLinks) {
    namespace fs = std::filesystem;
    testing::TempDir dir;
    ASSERT_EQ(cli("generate " + dir.file("plain.pdf") + " Hello").status, 0);
    const std::string expected = testing::read_file(dir.file("plain.pdf"));
    fs::create_directory(dir.file("sub"));
    fs::create_directory(dir.file("real"));
    testing::write_file(dir.file("real/target.pdf"), "old");
    fs::permissions(dir.file("real/target.pdf"), fs::perms(0640));
    fs::create_symlink("sub/middle.pdf", dir.file("link.pdf"));      // relative to the top directory
    fs::create_symlink("../real/target.pdf", dir.file("sub/middle.pdf"));  // relative to sub
    fs::create_symlink(dir.file("real/new.pdf"), dir.file("dangling.pdf"));

    CliRun r = cli("generate " + dir.file("link.pdf") + " Hello");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir.file("link.pdf")));
    EXPECT_TRUE(fs::is_symlink(dir.file("sub/middle.pdf")));
    EXPECT_TRUE(testing::read_file(dir.file("real/target.pdf")) == expected);
    EXPECT_EQ(fs::status(dir.file("real/target.pdf")).permissions(), fs::perms(0640));

    r = cli("generate " + dir.file("dangling.pdf") + " Hello");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir.file("dangling.pdf")));
    EXPECT_TRUE(testing::read_file(dir.file("real/new.pdf")) == expected);

    // A loop of links is the system's error, and nothing is left behind.
    fs::create_symlink("loop-b.pdf", dir.file("loop-a.pdf"));
    fs::create_symlink("loop-a.pdf", dir.file("loop-b.pdf"));
    r = cli("generate " + dir.file("loop-a.pdf") + " Hello");
    EXPECT_EQ(r.err, "ostrivel-cli error: Too many levels of symbolic links (os error 40)\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"dangling.pdf", "link.pdf", "loop-a.pdf", "loop-b.pdf",
                                                              "plain.pdf", "real", "sub"}));
    EXPECT_EQ(entries(dir.file("real")), (std::vector<std::string>{"new.pdf", "target.pdf"}));
    EXPECT_EQ(entries(dir.file("sub")), (std::vector<std::string>{"middle.pdf"}));
}

// Output names up to the file system's limit work, though the temporary beside them adds a
// suffix: its name is cut to fit (never inside a UTF-8 sequence).
TEST(Cli, LongOutputNames) {
    testing::TempDir dir;
    ASSERT_EQ(cli("generate " + dir.file("plain.pdf") + " Hello").status, 0);
    const std::string expected = testing::read_file(dir.file("plain.pdf"));
    std::string accented;
    for (int i = 0; i < 125; ++i) accented += "\xC3\xA9";
    for (const std::string& name : {std::string(240, 'a'), std::string(251, 'b') + ".pdf", accented + ".pdf"}) {
        SCOPED_TRACE(name.size());
        CliRun r = cli("generate " + dir.file(name) + " Hello");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(testing::read_file(dir.file(name)) == expected);
        std::vector<std::string> expected_entries{name, "plain.pdf"};
        std::sort(expected_entries.begin(), expected_entries.end());
        EXPECT_EQ(entries(dir.path()), expected_entries);
        std::filesystem::remove(dir.file(name));
    }
}

}  // namespace
}  // namespace ostrivel
