// The page text of the real-world sample files beside pdftotext's plain output, word by word.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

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

}  // namespace
}  // namespace ostrivel
