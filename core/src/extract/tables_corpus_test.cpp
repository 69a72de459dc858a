// Table detection over the real-world sample files: every readable file is searched without
// failure, and what is found stays what it was when the detection was checked by eye.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "ostrivel/extract.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using testing::corpus_dir;
using testing::corpus_files;

// Each table as page:mode:rows x columns; for many tables only how many of each mode.
std::string summary(const std::vector<ExtractedTable>& tables) {
    static const char* const kModes[] = {"tagged", "lattice", "stream"};
    if (tables.size() > 8) {
        uint64_t counts[3] = {};
        for (const ExtractedTable& t : tables) ++counts[size_t(t.mode)];
        return std::to_string(tables.size()) + " tables: " + std::to_string(counts[0]) + " tagged, " +
               std::to_string(counts[1]) + " lattice, " + std::to_string(counts[2]) + " stream";
    }
    std::string out;
    for (const ExtractedTable& t : tables) {
        if (!out.empty()) out += ' ';
        out += std::to_string(t.page_index) + ":" + kModes[size_t(t.mode)] + ":" + std::to_string(t.row_count) +
               "x" + std::to_string(t.col_count);
    }
    return out;
}

// The files with tables; every other readable file has none. None of the files is tagged, and
// what the geometric rules find is mostly no table at all to a reader: form field boxes and
// drawings make grids, two-column text and index pages make rows of two segments.
const std::map<std::string, std::string> kExpected = {
    // A table of contents: entry and page number.
    {"006-pdflatex-outline/pdflatex-outline.pdf", "0:stream:9x2"},
    {"014-outlines/mistitled_outlines_example.pdf", "0:stream:9x2"},
    // A mathematics book: figures drawn with many straight lines (a torus on the title page),
    // two-column index and symbol pages; stacked scripts read as lines of their own make two
    // more rows of segments (pages 64 and 90).
    {"009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", "104 tables: 0 tagged, 21 lattice, 83 stream"},
    // A ruled 5 x 6 table with merged cells; the footnote rule below it stands apart.
    {"011-google-doc-document/google-doc-document.pdf", "0:lattice:5x6"},
    // The boxes of the form fields.
    {"012-libreoffice-form/libreoffice-form.pdf", "0:lattice:2x2"},
    // Two text columns on pages 0 and 1; an unruled table (horizontal rules only) on page 2.
    {"026-latex-multicolumn/multicolumn.pdf", "0:stream:4x2 1:stream:3x2 2:stream:6x7"},
};

TEST(CorpusTables, DetectedAsChecked) {
    if (corpus_dir().empty()) GTEST_SKIP() << "no corpus";
    for (const auto& [path, pages] : corpus_files()) {
        SCOPED_TRACE(path);
        if (!std::filesystem::exists(path)) continue;
        const std::string bytes = testing::read_file(path);
        auto document = open_document(as_bytes(bytes));
        ASSERT_TRUE(document.ok()) << format_error(document.error());
        if (document->trailer.contains("Encrypt")) continue;  // needs decryption first
        auto tables = detect_tables(*document);
        ASSERT_TRUE(tables.ok()) << format_error(tables.error());
        const std::string name = path.substr(corpus_dir().size() + 1);
        const std::string found = summary(*tables);
        std::printf("%-60s %s\n", name.c_str(), found.empty() ? "-" : found.c_str());
        auto expected = kExpected.find(name);
        EXPECT_EQ(found, expected == kExpected.end() ? "" : expected->second);
    }
}

}  // namespace
}  // namespace ostrivel
