// Page text beside pdftotext in the same run: the sample corpus and a generated 1,000-page
// document, each from the file's bytes to the text of every page. pdftotext is timed around
// the whole process (start, load, extract, write to /dev/null), so its figures include a few
// milliseconds of start-up per file that ours do not have.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ostrivel/extract.hpp"
#include "ostrivel/filters.hpp"

namespace ostrivel {
namespace {

namespace fs = std::filesystem;

// One corpus file, kept in memory with its path so pdftotext can be given the same file.
// text_bytes is the total size of its extracted page text, which largest_file compares.
struct SampleFile {
    std::string path;
    std::string bytes;
    size_t text_bytes = 0;
};

// Reads the whole file into a string. A path that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The corpus files whose text we can extract (encrypted ones need a password first).
const std::vector<SampleFile>& corpus() {
    // Built once, on first use, and kept for the run. Each file is opened and its text extracted
    // here, outside any timed loop. The result is empty when the corpus directory is missing,
    // which the largest-file benchmarks report as "no corpus".
    static const std::vector<SampleFile> files = [] {
        std::vector<SampleFile> out;
        const fs::path dir = fs::path(OSTRIVEL_SHARED_DIR) / "corpus" / "sample-files";
        if (!fs::exists(dir)) return out;
        std::vector<fs::path> paths;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            if (entry.path().extension() == ".pdf") paths.push_back(entry.path());
        // Sorted so the files come in the same order in every run, and so does each iteration's
        // work.
        std::sort(paths.begin(), paths.end());
        for (const auto& path : paths) {
            std::string bytes = read_file(path);
            auto document = open_document(as_bytes(bytes));
            // Files that fail to open, or whose trailer has an Encrypt entry, are left out of both
            // our benchmarks and pdftotext's, so both tools get the same set.
            if (!document.ok() || document->trailer.contains("Encrypt")) continue;
            auto pages = extract_document_text(*document);
            // A file whose text cannot be extracted is also dropped here. This keeps the timed
            // extract calls from hitting a failure path that returns early.
            if (!pages.ok()) continue;
            size_t text_bytes = 0;
            for (const PageText& page : *pages) text_bytes += page.text.size();
            out.push_back({path.string(), std::move(bytes), text_bytes});
        }
        return out;
    }();
    return files;
}

// ---------------------------------------------------------------------------------------------
// A generated document: 1,000 pages of running text, each page about 45 lines in Helvetica
// (WinAnsi, standard metrics, some kerned TJ arrays) and 10 lines in a two-byte font with a
// ToUnicode map, every content stream compressed.

struct Random {
    // Fixed seed and a linear congruential step modulo 2^64. Every run therefore generates the
    // same words and the same document bytes.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Only the high bits are returned, shifted down by 33, so the value has at most 31 bits.
        return uint32_t(state >> 33);
    }
};

// Thirty words, indexed by next() modulo the array length. None of them contains a parenthesis or
// backslash, so they go into literal strings without escaping.
constexpr const char* kWords[] = {
    "the", "of", "document", "extraction", "page", "text", "glyph", "font", "width", "line", "word", "reading",
    "order", "content", "stream", "matrix", "operator", "Ostrivel", "invoice", "amount", "total", "2024",
    "March", "quality", "review", "section", "table", "value", "sample", "result",
};

// Words are joined by single spaces, with none at either end.
std::string generated_line(Random& random, size_t words) {
    std::string line;
    for (size_t i = 0; i < words; ++i) {
        if (i) line += ' ';
        line += kWords[random.next() % (sizeof kWords / sizeof *kWords)];
    }
    return line;
}

// First comes a 45-line block in F1 at 10 points with a 12-point leading from (56, 770). Then a
// 10-line block in F2 at 9 points with an 11-point leading from (56, 200). Last come a rule and
// the page number at 8 points.
std::string page_content(Random& random, int page) {
    std::string out = "BT /F1 10 Tf 12 TL 56 770 Td\n";
    for (int line = 0; line < 45; ++line) {
        std::string text = generated_line(random, 12);
        if (line % 3 == 0) {
            // Split into kerned pieces as producers write justified text.
            out += "[(";
            for (size_t i = 0; i < text.size(); ++i) {
                out += text[i];
                // A piece is closed after a space only when that space's index is a multiple of 4.
                // In "the document", the space at index 3 gives no split, so the number of pieces
                // varies from line to line.
                if (text[i] == ' ' && i % 4 == 0) out += ") -250 (";
            }
            out += ")] TJ T*\n";
        } else {
            out += "(" + text + ") Tj T*\n";
        }
    }
    out += "ET\nBT /F2 9 Tf 56 200 Td 11 TL\n";
    for (int line = 0; line < 10; ++line) {
        std::string text = generated_line(random, 10);
        out += "<";
        static const char* hex = "0123456789ABCDEF";
        for (unsigned char c : text) {
            // Each character becomes a two-byte code shifted down by 0x1F, so 'a' (0x61) is
            // written <0042>. The ToUnicode range from 0001 to 005F starting at U+0020 maps these
            // codes back to the same characters.
            unsigned code = c - 0x1F;  // 0x20..0x7E -> 1..95
            out += "00";
            out += hex[code >> 4];
            out += hex[code & 15];
        }
        out += "> Tj T*\n";
    }
    out += "ET\n0.5 w 56 190 m 556 190 l S\nBT /F1 8 Tf 290 30 Td (" + std::to_string(page + 1) + ") Tj ET\n";
    return out;
}

// The /Length is the byte count of data alone. It excludes the line ends added around it before
// endstream.
std::string stream_object(const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// The deflated bytes are copied into a std::string unchanged. std::string holds zero bytes, so
// binary stream data passes through intact.
std::string compressed_stream(const std::string& data) {
    Bytes packed = flate_encode(as_bytes(data));
    return stream_object("/Filter /FlateDecode", std::string(packed.begin(), packed.end()));
}

// Objects are numbered from 1 in vector order, and the trailer's /Root is object 1. This means
// objects[0] must be the catalog.
std::string make_pdf(const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the "N 0 obj" header, which is where a cross-reference entry
        // must point.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    // The section starts at object 0, with one free entry ahead of the in-use entries.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        // Each entry is exactly 20 bytes: a ten-digit offset, a five-digit generation, the type
        // letter and a two-character line end.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// Built once, on first call. Objects 1 to 7 are the catalog, the page tree node, the Helvetica
// font, the Type0 font, its descendant font, its descriptor and the ToUnicode map. Page i is
// object 8 + 2i and its content stream is 9 + 2i: page 0 uses objects 8 and 9, and page 999 uses
// 2006 and 2007.
const std::string& generated_document() {
    static const std::string bytes = [] {
        constexpr int kPages = 1000;
        constexpr int kFirstPage = 8;  // objects 1-7: catalog, pages, fonts, map
        std::vector<std::string> objects;
        std::string kids;
        for (int i = 0; i < kPages; ++i) kids += std::to_string(kFirstPage + 2 * i) + " 0 R ";
        objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
        // MediaBox and Resources sit only on the page tree node, so every page inherits its fonts
        // and page size from there.
        objects.push_back("<< /Type /Pages /Count " + std::to_string(kPages) + " /Kids [" + kids +
                          "] /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> >>");
        objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
        objects.push_back("<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Arial /Encoding /Identity-H "
                          "/DescendantFonts [5 0 R] /ToUnicode 7 0 R >>");
        objects.push_back("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+Arial /CIDSystemInfo "
                          "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 6 0 R "
                          "/DW 556 /W [1 [278 278 355] 14 20 556 66 [556 556 500 556 556 278]] >>");
        objects.push_back("<< /Type /FontDescriptor /FontName /ABCDEF+Arial /Flags 32 /FontBBox [-665 -325 2000 "
                          "1006] /ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight 716 /StemV 80 >>");
        objects.push_back(compressed_stream(
            "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
            "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
            "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
            "1 beginbfrange <0001> <005F> <0020> endbfrange\n"
            "endcmap CMapName currentdict /CMap defineresource pop end end\n"));
        // One generator is shared by all pages. Each page continues the sequence, so no two pages
        // carry the same words.
        Random random;
        for (int i = 0; i < kPages; ++i) {
            objects.push_back("<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(kFirstPage + 2 * i + 1) +
                              " 0 R >>");
            objects.push_back(compressed_stream(page_content(random, i)));
        }
        return make_pdf(objects);
    }();
    return bytes;
}

// ---------------------------------------------------------------------------------------------

size_t extract(const std::string& bytes) {
    auto document = open_document(as_bytes(bytes));
    if (!document.ok()) return 0;
    auto pages = extract_document_text(*document);
    if (!pages.ok()) return 0;
    size_t total = 0;
    for (const PageText& page : *pages) total += page.text.size();
    return total;
}

// Runs pdftotext on each file and returns the wall time of the whole set.
double time_pdftotext(const std::vector<std::string>& paths) {
    auto start = std::chrono::steady_clock::now();
    for (const auto& path : paths) {
        std::string command = "pdftotext -q -enc UTF-8 '" + path + "' /dev/null";
        // The exit status is discarded, so every file's run time counts whatever pdftotext
        // returns.
        if (std::system(command.c_str()) != 0) {}
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The byte rate is based on the input file sizes, as in the pdftotext benchmark, so the two can be
// compared directly.
void BM_CorpusText_Ostrivel(benchmark::State& state) {
    const auto& files = corpus();
    int64_t bytes = 0;
    for (const auto& f : files) bytes += int64_t(f.bytes.size());
    for (auto _ : state)
        for (const auto& f : files) benchmark::DoNotOptimize(extract(f.bytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["files"] = double(files.size());
}
BENCHMARK(BM_CorpusText_Ostrivel)->Unit(benchmark::kMillisecond);

void BM_CorpusText_Pdftotext(benchmark::State& state) {
    std::vector<std::string> paths;
    int64_t bytes = 0;
    for (const auto& f : corpus()) {
        paths.push_back(f.path);
        bytes += int64_t(f.bytes.size());
    }
    // The manual iteration time is the wall time of the child processes. The benchmark thread only
    // waits for them, so its own time would not measure their work.
    for (auto _ : state) state.SetIterationTime(time_pdftotext(paths));
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_CorpusText_Pdftotext)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The corpus file with the most text alone: one long document, where start-up matters least.
const SampleFile* largest_file() {
    // Ties keep the first file in sorted path order, because only a strictly larger text size
    // replaces it. The result is nullptr when the corpus is empty.
    const SampleFile* best = nullptr;
    for (const auto& f : corpus())
        if (!best || f.text_bytes > best->text_bytes) best = &f;
    return best;
}

void BM_LargestCorpusFile_Ostrivel(benchmark::State& state) {
    const SampleFile* file = largest_file();
    // SkipWithError returns void, so its call can stand as the return expression.
    if (!file) return state.SkipWithError("no corpus");
    for (auto _ : state) benchmark::DoNotOptimize(extract(file->bytes));
    state.SetLabel(fs::path(file->path).filename().string());
}
BENCHMARK(BM_LargestCorpusFile_Ostrivel)->Unit(benchmark::kMillisecond);

void BM_LargestCorpusFile_Pdftotext(benchmark::State& state) {
    const SampleFile* file = largest_file();
    if (!file) return state.SkipWithError("no corpus");
    for (auto _ : state) state.SetIterationTime(time_pdftotext({file->path}));
    state.SetLabel(fs::path(file->path).filename().string());
}
BENCHMARK(BM_LargestCorpusFile_Pdftotext)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Generated1000Pages_Ostrivel(benchmark::State& state) {
    const std::string& bytes = generated_document();
    for (auto _ : state) benchmark::DoNotOptimize(extract(bytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
// Several iterations: the first one also pays for touching fresh memory (the text of all pages
// is kept, glyph boxes included), the later ones reuse the heap as a long-running process does.
BENCHMARK(BM_Generated1000Pages_Ostrivel)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_Generated1000Pages_Pdftotext(benchmark::State& state) {
    const std::string& bytes = generated_document();
    // pdftotext needs a path, so the generated bytes are written to a temporary file. The file is
    // removed once the benchmark finishes.
    const fs::path path = fs::temp_directory_path() / "ostrivel-bench-1000-pages.pdf";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    for (auto _ : state) state.SetIterationTime(time_pdftotext({path.string()}));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    fs::remove(path);
}
BENCHMARK(BM_Generated1000Pages_Pdftotext)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ostrivel

// The standard main of the benchmark library is used, because every benchmark here is registered
// statically.
BENCHMARK_MAIN();
