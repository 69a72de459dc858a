#include <gtest/gtest.h>


#include "cli_test_support.hpp"
#include "ostrivel/document.hpp"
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

}  // namespace
}  // namespace ostrivel
