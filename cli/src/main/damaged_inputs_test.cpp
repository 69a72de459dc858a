// Damaged files that other readers open: every command sees all their pages, writes every one
// of them, and what it writes passes qpdf's check; a page that cannot be read fails the commands
// that write, naming it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "cli_test_support.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

namespace fs = std::filesystem;
using testing::cli;
using testing::CliRun;
using testing::run_command;

const std::string kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

std::string stream(const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string shown(const std::string& text, int y = 700) {
    return "BT /F1 12 Tf 72 " + std::to_string(y) + " Td (" + text + ") Tj ET";
}

std::string one_page(const std::string& contents, const std::string& fonts, const std::vector<std::string>& rest) {
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << " +
                                         fonts + " >> >> /Contents " + contents + " >>"};
    objects.insert(objects.end(), rest.begin(), rest.end());
    return testing::make_pdf(objects);
}

// The keyword "stream" followed by a space and the data, and by a comment that starts the data.
std::string stream_keyword_file() {
    const std::string first = shown("Potato"), second = shown("Carrot");
    return one_page("[4 0 R 6 0 R]", "/F1 5 0 R",
                    {"<< /Length " + std::to_string(first.size()) + " >>\nstream " + first + "\nendstream", kFont,
                     "<< /Length " + std::to_string(second.size() + 3) + " >>\nstream%c\n" + second + "\nendstream"});
}

// Names with a '#' that two hex digits do not follow, in the page object.
std::string stray_hash_file() {
    return one_page("4 0 R", "/F1 5 0 R /F#2 5 0 R /Im# 5 0 R", {stream(shown("Potato")), kFont});
}

// Two pages held directly in /Kids.
std::string direct_pages_file() {
    return testing::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                              "<< /Type /Pages /Count 2 /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
                              "/Kids [<< /Type /Page /Parent 2 0 R /Contents 3 0 R >> "
                              "<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>] >>",
                              stream(shown("Potato")), kFont});
}

// Three updates appended to a one-page file, each replacing the page's content; the oldest
// update's /Prev leads back to the second, so the original section is never reached by /Prev.
std::string prev_loop_file() {
    std::string file = one_page("4 0 R", "/F1 5 0 R", {stream(shown("Rev0")), kFont});
    std::vector<size_t> sections{std::stoul(file.substr(file.rfind("startxref") + 10))};
    std::vector<size_t> prev_at;
    for (int update = 1; update <= 3; ++update) {
        const size_t object_at = file.size();
        file += "4 0 obj\n" + stream(shown("Rev" + std::to_string(update))) + "\nendobj\n";
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", object_at);
        sections.push_back(file.size());
        file += "xref\n4 1\n" + std::string(entry) + "trailer\n<< /Size 6 /Root 1 0 R /Prev ";
        prev_at.push_back(file.size());
        file += "0000000000 >>\nstartxref\n" + std::to_string(sections.back()) + "\n%%EOF\n";
    }
    auto set_prev = [&](int update, size_t target) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%010zu", target);
        file.replace(prev_at[size_t(update - 1)], 10, digits);
    };
    set_prev(1, sections[2]);
    set_prev(2, sections[1]);
    set_prev(3, sections[2]);
    return file;
}

// The file with an update appended that frees the object.
std::string freeing(const std::string& file, uint32_t number, uint32_t size = 7) {
    const size_t startxref = file.rfind("startxref");
    const std::string prev = file.substr(startxref + 10, file.rfind("%%EOF") - startxref - 11);
    return file + "xref\n0 1\n0000000000 65535 f \n" + std::to_string(number) + " 1\n0000000000 00001 f \n" +
           "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R /Prev " + prev + " >>\nstartxref\n" + std::to_string(file.size()) +
           "\n%%EOF\n";
}

// A page of content streams 4 (Potato) and 6 (Carrot, on the line below) under `contents`, font
// 5; object 4 freed by a later update.
std::string freed_content_file(const std::string& contents) {
    return freeing(one_page(contents, "/F1 5 0 R", {stream(shown("Potato")), kFont, stream(shown("Carrot", 680))}),
                   4);
}

// Two pages, 3 (Potato) and 6 (Carrot), and after them (or between them) in /Kids `kid`, where
// object 8 is a third page (Turnip) that a later update frees.
std::string kid_file(const std::string& kid, bool last = true) {
    auto page = [](int content) {
        return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
               "/Contents " + std::to_string(content) + " 0 R >>";
    };
    return freeing(testing::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R " + (last ? "6 0 R " + kid : kid + " 6 0 R") + "] /Count 2 >>", page(4),
                                      stream(shown("Potato")), kFont, page(7), stream(shown("Carrot")), page(9),
                                      stream(shown("Turnip"))}),
                   8, 10);
}

// Content stream 4 (Potato) of the right /Length followed by `end` (its endstream keyword
// misspelt or missing, and endobj); then font 5 and, unless `last`, stream 6 (Carrot, on the line
// below).
std::string misspelt_endstream_file(const std::string& contents, const std::string& end, bool last = false) {
    const std::string data = shown("Potato");
    std::vector<std::string> rest{"<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\n" + end,
                                  kFont};
    if (!last) rest.push_back(stream(shown("Carrot", 680)));
    return one_page(contents, "/F1 5 0 R", rest);
}

// A classic file of the numbered objects, catalog 1 0.
std::string numbered_file(const std::vector<std::pair<uint32_t, std::string>>& objects) {
    std::string file = "%PDF-1.7\n";
    std::string table = "xref\n0 1\n0000000000 65535 f \n";
    uint32_t highest = 0;
    for (const auto& [number, body] : objects) {
        char entry[64];
        std::snprintf(entry, sizeof entry, "%u 1\n%010zu 00000 n \n", number, file.size());
        table += entry;
        file += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        highest = std::max(highest, number);
    }
    const size_t xref = file.size();
    return file + table + "trailer\n<< /Size " + std::to_string(uint64_t(highest) + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// qpdf's page count; it reads a damaged file with warnings (status 3).
std::string qpdf_pages(const std::string& path) {
    auto r = run_command("qpdf --show-npages '" + path + "' 2>/dev/null");
    return r.status == 0 || r.status == 3 ? r.out : "qpdf failed";
}

// qpdf's check of a written file: status 0, no warning.
void expect_clean(const std::string& path) {
    auto r = run_command("qpdf --check '" + path + "' 2>&1");
    EXPECT_EQ(r.status, 0) << path << ":\n" << r.out;
}

std::string inspected_pages(const std::string& path) {
    CliRun r = cli("inspect '" + path + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t at = r.out.find("\"pages\":");
    return at == std::string::npos ? "?" : r.out.substr(at + 8, r.out.find(',', at) - at - 8) + "\n";
}

TEST(DamagedInputs, EveryCommandKeepsEveryPage) {
    if (!testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    const bool have_pdftotext = testing::have_tool("pdftotext");
    const struct {
        std::string name, bytes;
        std::vector<std::string> words;
    } cases[] = {
        {"stream-keyword", stream_keyword_file(), {"Potato", "Carrot"}},
        {"stray-hash", stray_hash_file(), {"Potato"}},
        {"direct-pages", direct_pages_file(), {"Potato"}},
        {"prev-loop", prev_loop_file(), {"Rev3"}},
        {"freed-content", freed_content_file("4 0 R"), {}},
        {"freed-part", freed_content_file("[4 0 R 6 0 R]"), {"Carrot"}},
        {"absent-content", one_page("[9 0 R 4 0 R]", "/F1 5 0 R", {stream(shown("Potato")), kFont}), {"Potato"}},
        {"misspelt-endstream", misspelt_endstream_file("4 0 R", "endstrem\nendobj"), {"Potato"}},
        {"missing-endstream", misspelt_endstream_file("[4 0 R 6 0 R]", "endobj"), {"Potato", "Carrot"}},
        {"freed-kid", kid_file("8 0 R"), {"Potato"}},
        {"absent-kid", kid_file("12 0 R"), {"Potato"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const std::string input = dir.file("in.pdf");
        testing::write_file(input, c.bytes);
        const std::string pages = qpdf_pages(input);
        ASSERT_NE(pages, "0\n");
        EXPECT_EQ(inspected_pages(input), pages);
        const int count = std::stoi(pages);

        const std::string split = dir.file("split");
        CliRun r = cli("split '" + input + "' '" + split + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> written;
        for (const auto& entry : fs::directory_iterator(split)) written.push_back(entry.path());
        EXPECT_EQ(int(written.size()), count);
        for (const std::string& page : written) {
            EXPECT_EQ(qpdf_pages(page), "1\n");
            expect_clean(page);
        }
        if (have_pdftotext) {
            const std::string text = run_command("pdftotext -q '" + split + "/page_0001.pdf' -").out;
            for (const std::string& word : c.words) EXPECT_NE(text.find(word), std::string::npos) << text;
        }

        const std::string doubled = std::to_string(2 * count) + "\n";
        const struct {
            std::string arguments, output, pages;
        } writers[] = {
            {"merge '" + dir.file("merged.pdf") + "' '" + input + "' '" + input + "'", "merged.pdf",
             std::to_string(2 * count) + "\n"},
            {"redact '" + input + "' '" + dir.file("redacted.pdf") + "' Turnip", "redacted.pdf", pages},
            {"form-fill '" + input + "' '" + dir.file("filled.pdf") + "' a=b", "filled.pdf", pages},
            {"form-flatten '" + input + "' '" + dir.file("flat.pdf") + "'", "flat.pdf", pages},
        };
        for (const auto& w : writers) {
            r = cli(w.arguments);
            ASSERT_EQ(r.status, 0) << w.arguments << ": " << r.err;
            EXPECT_EQ(qpdf_pages(dir.file(w.output)), w.pages) << w.arguments;
            expect_clean(dir.file(w.output));
        }
    }
}

// The words of a text, with the page headers of extract-text left out.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("--- Page ")) continue;
        std::istringstream line_words(line);
        for (std::string word; line_words >> word;) words.push_back(word);
    }
    return words;
}

TEST(DamagedInputs, ContentReadAsOtherReadersReadIt) {
    // Which oracle reads each file as it should: pdftotext rebuilds the table when a page needs a
    // freed object and so finds the old content again; mutool reads a stream whose endstream is
    // misspelt on to the next endstream in the file, another object's.
    const struct {
        std::string name, bytes;
        std::vector<std::string> words;
        bool pdftotext, mutool;
        // mutool reads a stream past its declared length, as content, up to the next endstream or
        // the end of the file, and reports the errors of what it reads there with status 1.
        int mutool_status = 0;
    } cases[] = {
        {"freed-content", freed_content_file("4 0 R"), {}, false, true},
        {"freed-part", freed_content_file("[4 0 R 6 0 R]"), {"Carrot"}, false, true},
        {"absent-content", one_page("9 0 R", "/F1 5 0 R", {stream(shown("Potato")), kFont}), {}, true, true},
        // pdftotext drops the whole array for its missing part.
        {"absent-part", one_page("[9 0 R 4 0 R]", "/F1 5 0 R", {stream(shown("Potato")), kFont}), {"Potato"}, false,
         true},
        {"endsteam-last", misspelt_endstream_file("4 0 R", "endsteam\nendobj", true), {"Potato"}, true, true, 1},
        {"endstrem", misspelt_endstream_file("4 0 R", "endstrem\nendobj"), {"Potato"}, true, false},
        {"ENDSTREAM", misspelt_endstream_file("[4 0 R 6 0 R]", "ENDSTREAM\nendobj"), {"Potato", "Carrot"}, true,
         false},
        {"no-endstream", misspelt_endstream_file("[4 0 R 6 0 R]", "endobj"), {"Potato", "Carrot"}, true, false},
        // Content streams are one content: tokens that meet where one stream ends and the next
        // begins stay apart, and a string that runs on into the next stream continues there.
        // mutool puts a space between the streams, inside the string too ("Pot ato").
        {"tokens-across-streams",
         one_page("[4 0 R 6 0 R]", "/F1 5 0 R",
                  {stream("BT /F1 12 Tf 72 700 Td (Potato) Tj"), kFont, stream("ET " + shown("Carrot", 680))}),
         {"Potato", "Carrot"}, true, true},
        {"string-across-streams",
         one_page("[4 0 R 6 0 R]", "/F1 5 0 R",
                  {stream("BT /F1 12 Tf 72 700 Td (Pot"), kFont, stream("ato) Tj " + shown("Carrot", 680))}),
         {"Potato", "Carrot"}, true, false},
        // A "-" standing alone between two strings of a TJ array reads as 0.
        {"lone-sign",
         one_page("4 0 R", "/F1 5 0 R",
                  {stream("BT /F1 12 Tf 72 700 Td [(e)-4(x)12(t)-(e)-4(n)3(s)-(i)(v)-(e)-4(l)3(y)] TJ ET"), kFont}),
         {"extensively"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const std::string input = dir.file("in.pdf");
        testing::write_file(input, c.bytes);
        CliRun ours = cli("extract-text '" + input + "'");
        ASSERT_EQ(ours.status, 0) << ours.err;
        EXPECT_EQ(words_of(ours.out), c.words) << ours.out;
        if (c.pdftotext) {
            auto poppler = testing::run_tool("pdftotext -q '" + input + "' -");
            if (!poppler.missing) {
                EXPECT_EQ(poppler.status, 0);
                EXPECT_EQ(words_of(poppler.out), c.words) << "pdftotext: " << poppler.out;
            }
        }
        if (c.mutool) {
            auto mupdf = testing::run_tool("mutool draw -q -F txt '" + input + "' 2>/dev/null");
            if (!mupdf.missing) {
                EXPECT_EQ(mupdf.status, c.mutool_status);
                EXPECT_EQ(words_of(mupdf.out), c.words) << "mutool: " << mupdf.out;
            }
        }
    }
}

// A /Kids entry naming a freed or absent object is no page: every command that reads pages reads
// the other two, as qpdf, pdfinfo, pdftotext and mutool do, and nothing reads the freed page. With
// the entry between the pages only qpdf still agrees: pdftotext rebuilds the table to find the freed
// page again, and both it and mutool then stop at /Count.
TEST(DamagedInputs, AFreedOrAbsentKidIsNoPage) {
    const struct {
        std::string name, bytes;
        bool peers;
    } cases[] = {{"freed", kid_file("8 0 R"), true},
                 {"absent", kid_file("12 0 R"), true},
                 {"freed, between", kid_file("8 0 R", false), false},
                 {"absent, between", kid_file("12 0 R", false), false}};
    const std::vector<std::string> words{"Potato", "Carrot"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const std::string input = dir.file("in.pdf");
        testing::write_file(input, c.bytes);
        EXPECT_EQ(inspected_pages(input), "2\n");
        CliRun r = cli("validate '" + input + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "{\"is_valid\":true,\"pdf_version\":\"1.7\",\"page_count\":2,\"arlington_models_loaded\":0,"
                         "\"findings\":[]}\n");
        r = cli("extract-text '" + input + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(words_of(r.out), words) << r.out;
        r = cli("extract-tables '" + input + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "[]\n");
        if (testing::have_tool("qpdf")) {
            EXPECT_EQ(qpdf_pages(input), "2\n");
        }
        auto info = testing::run_tool("pdfinfo '" + input + "' 2>/dev/null");
        if (!info.missing) {
            EXPECT_NE(info.out.find("Pages:           2\n"), std::string::npos) << info.out;
        }
        if (!c.peers) continue;
        auto poppler = testing::run_tool("pdftotext -q '" + input + "' -");
        if (!poppler.missing) {
            EXPECT_EQ(poppler.status, 0);
            EXPECT_EQ(words_of(poppler.out), words) << "pdftotext: " << poppler.out;
        }
        auto mupdf = testing::run_tool("mutool draw -q -F txt '" + input + "' 2>/dev/null");
        if (!mupdf.missing) {
            EXPECT_EQ(mupdf.status, 0);
            EXPECT_EQ(words_of(mupdf.out), words) << "mutool: " << mupdf.out;
        }
    }
}

// The catalog's /Pages names the one page itself: every command keeps it, and what they write
// has a page tree qpdf walks (qpdf reads the input as no page at all, pdfinfo as one).
TEST(DamagedInputs, APageAtTheRootOfItsTreeIsKept) {
    if (!testing::have_tool_or_skip("qpdf")) return;
    testing::TempDir dir;
    const std::string input = dir.file("in.pdf");
    testing::write_file(input, testing::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                  "<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << "
                                                  "/F1 4 0 R >> >> /Contents 3 0 R >>",
                                                  stream(shown("Potato")), kFont}));
    auto info = testing::run_tool("pdfinfo '" + input + "' 2>/dev/null");
    if (!info.missing) {
        EXPECT_NE(info.out.find("Pages:           1\n"), std::string::npos) << info.out;
    }
    EXPECT_EQ(inspected_pages(input), "1\n");
    const struct {
        std::string arguments, output, pages;
    } writers[] = {
        {"split '" + input + "' '" + dir.file("split") + "'", "split/page_0001.pdf", "1\n"},
        {"merge '" + dir.file("merged.pdf") + "' '" + input + "' '" + input + "'", "merged.pdf", "2\n"},
        {"redact '" + input + "' '" + dir.file("redacted.pdf") + "' Turnip", "redacted.pdf", "1\n"},
        {"form-fill '" + input + "' '" + dir.file("filled.pdf") + "' a=b", "filled.pdf", "1\n"},
        {"form-flatten '" + input + "' '" + dir.file("flat.pdf") + "'", "flat.pdf", "1\n"},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.arguments);
        CliRun r = cli(w.arguments);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string output = dir.file(w.output);
        EXPECT_EQ(qpdf_pages(output), w.pages);
        expect_clean(output);
        if (!info.missing) {
            auto written = testing::run_command("pdfinfo '" + output + "' 2>&1");
            EXPECT_NE(written.out.find("Pages:           " + w.pages), std::string::npos) << written.out;
        }
        auto text = testing::run_tool("pdftotext -q '" + output + "' -");
        if (!text.missing) {
            EXPECT_EQ(words_of(text.out).size(), std::stoul(w.pages)) << text.out;
        }
    }
}

// A catalog whose /Pages names a JavaScript action holds no page: every command reads it as it
// reads an empty page tree, as qpdf, pdfinfo and mutool read it.
TEST(DamagedInputs, ARootThatIsNoNodeHoldsNoPage) {
    if (!testing::have_tool_or_skip("qpdf")) return;
    testing::TempDir dir;
    const std::string action = dir.file("action.pdf"), empty = dir.file("empty.pdf"), page = dir.file("page.pdf");
    testing::write_file(action, testing::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                   "<< /Type /Action /S /JavaScript /JS (app.alert\\(1\\);) >>"}));
    testing::write_file(empty, testing::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                  "<< /Type /Pages /Kids [] /Count 0 >>"}));
    testing::write_file(page, one_page("4 0 R", "/F1 5 0 R", {stream(shown("Potato")), kFont}));
    EXPECT_EQ(qpdf_pages(action), "0\n");
    auto info = testing::run_tool("pdfinfo '" + action + "' 2>&1");
    if (!info.missing) {
        EXPECT_EQ(info.out.find("Pages:"), std::string::npos) << info.out;
    }
    auto mupdf = testing::run_tool("mutool info '" + action + "' 2>&1");
    if (!mupdf.missing) {
        EXPECT_NE(mupdf.out.find("Pages: 0\n"), std::string::npos) << mupdf.out;
    }
    EXPECT_EQ(inspected_pages(action), "0\n");
    for (const std::string command : {"extract-text", "extract-tables", "validate"}) {
        SCOPED_TRACE(command);
        CliRun ours = cli(command + " '" + action + "'"), none = cli(command + " '" + empty + "'");
        EXPECT_EQ(ours.status, none.status) << ours.err;
        EXPECT_EQ(ours.out, none.out);
    }
    CliRun r = cli("split '" + action + "' '" + dir.file("split") + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(!fs::exists(dir.file("split")) || fs::is_empty(dir.file("split")));
    r = cli("merge '" + dir.file("merged.pdf") + "' '" + action + "' '" + page + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qpdf_pages(dir.file("merged.pdf")), "1\n");
    expect_clean(dir.file("merged.pdf"));
    r = cli("redact '" + action + "' '" + dir.file("redacted.pdf") + "' Turnip");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qpdf_pages(dir.file("redacted.pdf")), "0\n");
}

TEST(DamagedInputs, AnUnreadablePageFailsEveryWritingCommand) {
    const struct {
        std::string name, bytes, error;
    } cases[] = {
        // The second page's object does not parse.
        {"page",
         testing::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
                            "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>", stream("0 0 m"),
                            "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Bad <4G> >>"}),
         "ostrivel-cli error: ISO 32000-2 validation error: Page 2 cannot be read (object 5 0 R)\n"},
        // The first page's second content stream does not parse.
        {"content",
         testing::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /Contents [4 0 R 5 0 R] >>", stream("0 0 m"),
                            "<< /Length 3 /Bad <4G> >>\nstream\nabc\nendstream"}),
         "ostrivel-cli error: ISO 32000-2 validation error: Page 1 cannot be read (content stream 5 0 R)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const std::string input = dir.file("in.pdf");
        testing::write_file(input, c.bytes);
        const std::string out = dir.file("out.pdf");
        for (const std::string& command :
             {"split '" + input + "' '" + dir.file("split") + "'", "merge '" + out + "' '" + input + "' '" + input + "'",
              "redact '" + input + "' '" + out + "' x", "form-fill '" + input + "' '" + out + "' a=b",
              "form-flatten '" + input + "' '" + out + "'", "extract-text '" + input + "'"}) {
            CliRun r = cli(command);
            EXPECT_EQ(r.status, 1) << command;
            EXPECT_EQ(r.err, c.error) << command;
            EXPECT_FALSE(fs::exists(out)) << command;
            EXPECT_FALSE(fs::exists(dir.file("split/page_0001.pdf"))) << command;
        }
        // The summary counts the pages it can read.
        EXPECT_EQ(inspected_pages(input), "1\n");
    }
}

TEST(DamagedInputs, NewObjectsGetNumbersOtherReadersTake) {
    if (!testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    const uint32_t top = 2147483647;
    const std::string field = std::to_string(top) + " 0 R";
    testing::TempDir dir;
    const std::string input = dir.file("in.pdf"), output = dir.file("out.pdf");
    testing::write_file(input,
                        numbered_file({{1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + field +
                                               "] /DR << /Font << /Helv 4 0 R >> >> >> >>"},
                                       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                                       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + field +
                                               "] >>"},
                                       {4, kFont},
                                       {top, "<< /FT /Tx /T (name) /Type /Annot /Subtype /Widget /Rect [72 700 300 720] "
                                             "/P 3 0 R /DA (/Helv 12 Tf 0 g) >>"}}));
    CliRun r = cli("form-fill '" + input + "' '" + output + "' name=hello");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_clean(output);
    EXPECT_EQ(qpdf_pages(output), "1\n");
    EXPECT_EQ(cli("form-list '" + output + "'").out, "name (Text) = hello\n");
}

}  // namespace
}  // namespace ostrivel
