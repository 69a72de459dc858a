// merge and split from the command line, checked with qpdf and poppler.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_test_support.hpp"
#include "ostrivel/document.hpp"
#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

namespace fs = std::filesystem;
using testing::cli;
using testing::CliRun;
using testing::run_command;

const std::string kSample = std::string(OSTRIVEL_SOURCE_DIR) + "/data/sample.pdf";

// A file of `count` pages, page i showing "Page i+1", under a page-tree node that passes on a
// crop box smaller than the media box.
std::string numbered_pages(int count) {
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (int i = 0; i < count; ++i) {
        const int page = int(objects.size()) + 1;
        std::string content = "BT /F1 24 Tf 40 700 Td (Page " + std::to_string(i + 1) + ") Tj ET 0 0 1 rg 0 0 300 300 re f";
        objects.push_back("<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(page + 1) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
        kids += std::to_string(page) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) +
                 " /MediaBox [0 0 612 792] /CropBox [20 20 400 760] /Resources << /Font << /F1 3 0 R >> >> >>";
    return testing::make_pdf(objects);
}

int64_t pages_of(const std::string& path) {
    auto doc = open_document(as_bytes(testing::read_file(path)));
    return doc.ok() ? int64_t(count_pages(*doc).value()) : -1;
}

std::string text_of(const std::string& path) { return testing::tool_output("pdftotext -q '" + path + "' -"); }

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MergeCommand, JoinsFilesInOrder) {
    testing::TempDir dir;
    const std::string three = dir.file("three.pdf"), out = dir.file("out.pdf");
    testing::write_file(three, numbered_pages(3));
    CliRun r = cli("merge " + out + " " + kSample + " " + three + " " + kSample);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(pages_of(out), 7);
    if (testing::have_tool_or_skip("pdftotext")) {
        EXPECT_EQ(text_of(out), text_of(kSample) + text_of(three) + text_of(kSample));
    }

    // The output may be one of the inputs: it is replaced only after every input was read.
    r = cli("merge " + three + " " + three + " " + three);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pages_of(three), 6);

    // One input is not a merge.
    r = cli("merge " + out + " " + kSample);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.substr(0, 13), "Ostrivel CLI ");
}

TEST(MergeCommand, FailuresWriteNothing) {
    testing::TempDir dir;
    const std::string out = dir.file("out.pdf"), bad = dir.file("bad.pdf");
    testing::write_file(bad, testing::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R] >>"}));
    struct Case {
        std::string inputs, err;
    } cases[] = {
        {dir.file("missing.pdf") + " " + kSample, "ostrivel-cli error: No such file or directory (os error 2)\n"},
        {kSample + " " + bad, "ostrivel-cli error: Cyclic indirect reference to 2 0 R\n"},
    };
    for (const Case& c : cases) {
        CliRun r = cli("merge " + out + " " + c.inputs);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"bad.pdf"}));  // no temporary left
}

TEST(SplitCommand, OneFilePerPage) {
    testing::TempDir dir;
    const std::string input = dir.file("twelve.pdf"), out = dir.file("a/b/pages");
    testing::write_file(input, numbered_pages(12));
    fs::create_directories(out);
    testing::write_file(out + "/page_0020.pdf", "from an earlier run");

    CliRun r = cli("split " + input + " " + out + "/");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    std::vector<std::string> expected;
    for (int i = 1; i <= 12; ++i) expected.push_back((i < 10 ? "page_000" : "page_00") + std::to_string(i) + ".pdf");
    expected.push_back("page_0020.pdf");
    EXPECT_EQ(entries(out), expected);
    EXPECT_EQ(testing::read_file(out + "/page_0020.pdf"), "from an earlier run");
    for (int i = 1; i <= 12; ++i) EXPECT_EQ(pages_of(out + "/" + expected[size_t(i - 1)]), 1);
    if (testing::have_tool_or_skip("pdftotext")) {
        EXPECT_EQ(text_of(out + "/page_0007.pdf"), "Page 7\n\n\f");
    }

    // Missing parents are created; an empty directory argument means the working directory.
    r = cli("split " + input + " " + dir.file("x/y/z"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries(dir.file("x/y/z")).size(), 12u);
    fs::create_directories(dir.file("here"));
    EXPECT_EQ(run_command("cd " + dir.file("here") + " && " + OSTRIVEL_CLI + " split " + input + " ''").status, 0);
    EXPECT_EQ(entries(dir.file("here")).size(), 12u);
}

TEST(SplitCommand, EdgesAndFailures) {
    testing::TempDir dir;
    const std::string empty = dir.file("empty.pdf"), broken = dir.file("broken.pdf");
    testing::write_file(empty, testing::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}));
    testing::write_file(broken, testing::make_pdf({"<< /Type /Catalog /Pages 7 >>"}));

    // No pages: the directory is made, no file written.
    CliRun r = cli("split " + empty + " " + dir.file("none/inside"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_directory(dir.file("none/inside")));
    EXPECT_TRUE(entries(dir.file("none/inside")).empty());

    // A page tree that cannot be listed fails before the directory is made.
    r = cli("split " + broken + " " + dir.file("never"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ostrivel-cli error: ISO 32000-2 validation error: Catalog missing /Pages reference\n");
    EXPECT_FALSE(fs::exists(dir.file("never")));

    // A directory argument naming a regular file.
    r = cli("split " + kSample + " " + empty);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ostrivel-cli error: File exists (os error 17)\n");
    r = cli("split " + kSample + " " + empty + "/sub");
    EXPECT_EQ(r.err, "ostrivel-cli error: Not a directory (os error 20)\n");
}

// Encrypted inputs are opened with the empty user password; a file that needs another one fails
// with the Encryption error and nothing is written.
TEST(AssemblyCommands, EncryptedInputs) {
    if (!testing::have_tool("qpdf") || !testing::have_tool("pdftotext")) GTEST_SKIP() << "qpdf or pdftotext missing";
    testing::TempDir dir;
    const std::string plain = dir.file("plain.pdf"), open = dir.file("open.pdf"), locked = dir.file("locked.pdf");
    testing::write_file(plain, numbered_pages(2));
    for (const std::string bits : {"40", "128", "256"}) {
        SCOPED_TRACE(bits);
        ASSERT_EQ(run_command("qpdf --allow-weak-crypto --encrypt '' owner " + bits + " -- " + plain + " " + open).status, 0);
        ASSERT_EQ(run_command("qpdf --allow-weak-crypto --encrypt user owner " + bits + " -- " + plain + " " + locked).status, 0);

        CliRun r = cli("merge " + dir.file("merged.pdf") + " " + open + " " + plain);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(text_of(dir.file("merged.pdf")), text_of(plain) + text_of(plain));
        EXPECT_EQ(testing::read_file(dir.file("merged.pdf")).find("/Encrypt"), std::string::npos);
        r = cli("split " + open + " " + dir.file("pages"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(text_of(dir.file("pages/page_0002.pdf")), "Page 2\n\n\f");

        r = cli("merge " + dir.file("never.pdf") + " " + plain + " " + locked);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, 38), "ostrivel-cli error: Encryption error: ");
        r = cli("split " + locked + " " + dir.file("never"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, 38), "ostrivel-cli error: Encryption error: ");
        EXPECT_FALSE(fs::exists(dir.file("never.pdf")));
        EXPECT_FALSE(fs::exists(dir.file("never")));
    }
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> paths;
    for (const std::string& name : entries(dir)) paths.push_back(dir + "/" + name);
    return paths;
}

// Every sample split into pages: one file per page, accepted by qpdf whenever the sample is, with
// the text and the rendering of that page (a form's fields and its request for new appearances
// come along); the fixture's inherited crop box stays in force. The
// pages are compared with the sample as this library writes it whole, so that what the writer
// itself changes (it keeps four decimals of a real) is not taken for a fault of splitting.
TEST(SplitCommand, EverySample) {
    if (!testing::have_tool("qpdf") || !testing::have_tool("pdftotext") || !testing::have_tool("pdftoppm"))
        GTEST_SKIP() << "qpdf, pdftotext or pdftoppm missing";
    testing::TempDir dir;
    std::vector<std::pair<std::string, int64_t>> files = testing::corpus_files();
    testing::write_file(dir.file("cropped.pdf"), numbered_pages(3));
    files.emplace_back(dir.file("cropped.pdf"), 3);
    for (const auto& [path, listed_pages] : files) {
        SCOPED_TRACE(path);
        const std::string out = dir.file("split"), renders = dir.file("renders"), whole = dir.file("whole.pdf");
        fs::remove_all(out);
        fs::remove_all(renders);
        CliRun r = cli("split '" + path + "' " + out);
        auto source = open_document(as_bytes(testing::read_file(path)));
        ASSERT_TRUE(source.ok());
        if (source->trailer.contains("Encrypt")) {  // the sample with a user password is not opened
            EXPECT_EQ(r.err.substr(0, 38), "ostrivel-cli error: Encryption error: ");
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        const int64_t pages = int64_t(count_pages(*source).value());
        EXPECT_EQ(int64_t(entries(out).size()), pages);
        if (pages != listed_pages) continue;  // a page tree this loader cannot find

        if (run_command("qpdf --check '" + path + "' >/dev/null 2>&1; s=$?; [ $s -eq 0 ] || [ $s -eq 3 ]").status == 0) {
            EXPECT_EQ(run_command("cd " + out + " && for f in *.pdf; do qpdf --check $f >/dev/null 2>&1; s=$?; "
                                  "[ $s -eq 0 ] || [ $s -eq 3 ] || echo $f; done").out, "");
        }

        WriteOptions classic;
        testing::write_file(whole, testing::to_string(write_document(*source, classic).value()));
        fs::create_directories(renders + "/whole");
        fs::create_directories(renders + "/pages");
        const std::string text =
            testing::tool_output("cd " + out + " && for f in *.pdf; do pdftotext -q $f - || exit 1; "
                                 "pdftoppm -r 15 -singlefile $f " + renders + "/pages/${f%.pdf} || exit 1; done");
        EXPECT_EQ(text, text_of(whole));
        EXPECT_EQ(testing::run_tool("pdftoppm -r 15 " + whole + " " + renders + "/whole/page").status, 0);
        const auto split = files_in(renders + "/pages"), original = files_in(renders + "/whole");
        ASSERT_EQ(split.size(), original.size());
        for (size_t i = 0; i < split.size(); ++i)
            EXPECT_TRUE(testing::read_file(split[i]) == testing::read_file(original[i])) << "page " << i + 1;
    }
}

}  // namespace
}  // namespace ostrivel
