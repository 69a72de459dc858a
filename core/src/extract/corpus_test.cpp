// The page text of the real-world sample files beside pdftotext's plain output, word by word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "ostrivel/extract.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using testing::corpus_dir;
using testing::corpus_files;

std::map<std::string, int64_t> word_counts(const std::string& text) {
    std::map<std::string, int64_t> counts;
    std::istringstream in(text);
    std::string word;
    while (in >> word) ++counts[word];
    return counts;
}

struct Agreement {
    int64_t ours = 0, theirs = 0, common = 0;
    double recall() const { return theirs ? double(common) / double(theirs) : 1.0; }
    double precision() const { return ours ? double(common) / double(ours) : 1.0; }
};

Agreement compare_words(const std::string& ours, const std::string& theirs) {
    auto a = word_counts(ours), b = word_counts(theirs);
    Agreement result;
    for (auto& [w, n] : a) result.ours += n;
    for (auto& [w, n] : b) {
        result.theirs += n;
        if (auto it = a.find(w); it != a.end()) result.common += std::min(n, it->second);
    }
    return result;
}

// Files whose agreement is known to stay below 0.9: the floors they keep, and why they are low.
struct KnownLow {
    double recall, precision;
    const char* reason;
};
const std::map<std::string, KnownLow> kKnownLow = {
    {"009-pdflatex-geotopo/GeoTopo-komprimiert.pdf",
     {0.78, 0.86, "mathematics: pdftotext splits formulas at other places, writes the minus sign as U+2212 "
                  "(the glyph name minus reads as a hyphen-minus here) and joins hyphenated words"}},
    {"015-arabic/habibi.pdf", {0, 0, "right-to-left text: pdftotext reorders it and adds directional marks"}},
    {"015-arabic/habibi-rotated.pdf", {0, 0, "right-to-left text, as above"}},
    {"015-arabic/habibi-oneline-cmap.pdf", {0, 0, "right-to-left text, as above"}},
};

TEST(CorpusText, WordsAgreeWithPdftotext) {
    if (corpus_dir().empty() || !testing::have_tool("pdftotext")) GTEST_SKIP() << "no corpus or pdftotext";
    testing::TempDir dir;
    for (const auto& [path, pages] : corpus_files()) {
        SCOPED_TRACE(path);
        if (!std::filesystem::exists(path)) continue;  // listed, but not shipped with this corpus
        const std::string bytes = testing::read_file(path);
        auto document = open_document(as_bytes(bytes));
        ASSERT_TRUE(document.ok()) << format_error(document.error());
        if (document->trailer.contains("Encrypt")) continue;  // needs decryption first
        auto text = extract_document_text(*document);
        ASSERT_TRUE(text.ok()) << format_error(text.error());
        // A damaged file may list fewer pages than its record says (qpdf finds none in one).
        if (int64_t(text->size()) != pages)
            std::printf("%s: %zu pages listed, %lld recorded\n", path.c_str(), text->size(), (long long)pages);
        std::string ours;
        for (const PageText& page : *text) ours += page.text + "\n";

        const std::string out = dir.file("out.txt");
        auto run = testing::run_command("pdftotext -enc UTF-8 '" + path + "' '" + out + "'");
        ASSERT_EQ(run.status, 0);
        Agreement agreement = compare_words(ours, testing::read_file(out));
        const std::string name = path.substr(corpus_dir().size() + 1);
        std::printf("%-60s recall %.3f precision %.3f (%lld words, pdftotext %lld)\n", name.c_str(),
                    agreement.recall(), agreement.precision(), (long long)agreement.ours,
                    (long long)agreement.theirs);
        auto known = kKnownLow.find(name);
        EXPECT_GE(agreement.recall(), known != kKnownLow.end() ? known->second.recall : 0.9);
        EXPECT_GE(agreement.precision(), known != kKnownLow.end() ? known->second.precision : 0.9);
    }
}

// Lines of a tool's text with their runs of white space made single spaces, trimmed.
std::vector<std::string> spaced_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string joined;
        for (std::string word; words >> word;) joined += (joined.empty() ? "" : " ") + word;
        lines.push_back(joined);
    }
    return lines;
}

// Real pages whose lines once read worse: each line named reads on the page as a peer reads it
// there. A page drawn over another at one place reads each on lines of its own, never glued into
// one word (mutool); small labels on the baseline of larger values read as one row with them,
// left to right (pdftotext -layout); a small white period raised over a line's first word reads
// on a line of its own (pdftotext).
TEST(CorpusText, LinesReadAsThePeersReadThem) {
    if (corpus_dir().empty()) GTEST_SKIP() << "no corpus";
    const std::string dir = std::filesystem::path(corpus_dir()).parent_path().string() + "/lines-read-worse";
    struct Case {
        const char* file;
        uint64_t page;  // from 0
        std::vector<std::string> lines;
        const char* tool;  // the command that reads the page (its first and last page appended)
    };
    const Case cases[] = {
        {"overlay.pdf", 4, {"Potato", "Page 3 - red"}, "mutool draw -q -F txt"},
        {"overlay.pdf", 5, {"Potato", "Page 3 - red"}, "mutool draw -q -F txt"},
        {"overlay.pdf", 6, {"Potato", "Page 3 - red"}, "mutool draw -q -F txt"},
        {"title-block.pdf", 0, {"<Released By> <Release Date>SCALE: <Scale> SHEET: 1 OF 1"}, "pdftotext -layout"},
        {"white-period.pdf", 0, {".", "Monday-Friday 7 a.m.-9 p.m."}, "pdftotext"},
    };
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.file;
        SCOPED_TRACE(path + " page " + std::to_string(c.page + 1));
        if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " missing";
        const std::string bytes = testing::read_file(path);
        auto document = open_document(as_bytes(bytes));
        ASSERT_TRUE(document.ok()) << format_error(document.error());
        auto page = extract_page_text(*document, c.page);
        ASSERT_TRUE(page.ok()) << format_error(page.error());
        const std::vector<std::string> ours = spaced_lines(page->text);
        for (const std::string& line : c.lines)
            EXPECT_NE(std::find(ours.begin(), ours.end(), line), ours.end()) << line << "\n" << page->text;
        const std::string tool = c.tool;
        if (!testing::have_tool_or_skip(tool.substr(0, tool.find(' ')))) continue;
        const std::string number = std::to_string(c.page + 1);
        auto run = testing::run_command(tool.rfind("mutool", 0) == 0
                                            ? tool + " '" + path + "' " + number + " 2>/dev/null"
                                            : tool + " -q -enc UTF-8 -f " + number + " -l " + number + " '" + path + "' -");
        ASSERT_EQ(run.status, 0);
        const std::vector<std::string> theirs = spaced_lines(run.out);
        for (const std::string& line : c.lines)
            EXPECT_NE(std::find(theirs.begin(), theirs.end(), line), theirs.end()) << line << "\n" << run.out;
    }
}

}  // namespace
}  // namespace ostrivel
