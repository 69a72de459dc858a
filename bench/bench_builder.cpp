// Generating documents through the C builder beside `mutool create` in the same run: the same
// pages (50 lines of Helvetica text, a rectangle and a line each; optionally a line of text in an
// embedded TrueType font), compressed. Our figures are the builder calls and the build in memory;
// mutool's are whole runs of the program, so they include starting it and reading its page files
// and writing the output. Peak memory (peak_MB) is measured once per case in a child process, the
// work alone for ours and the whole program for mutool.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ostrivel.h"
#include "processes.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kLines = 50;
const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string line_text(int page, int line) {
    return "Page " + std::to_string(page + 1) + ", line " + std::to_string(line + 1) +
           ": the quick brown fox jumps over the lazy dog";
}

std::vector<uint8_t> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Fills a builder and builds it; returns the file size.
size_t build_once(int pages, bool truetype) {
    static const std::vector<uint8_t> font = read_file(kFont);
    BuilderHandle b = ostrivel_builder_new();
    int font_id = truetype ? ostrivel_builder_embed_ttf(b, font.data(), font.size()) : -1;
    for (int p = 0; p < pages; ++p) {
        int page = ostrivel_builder_add_page(b, 595.28, 841.89);
        ostrivel_builder_fill_rect(b, page, 40, 40, 515.28, 20, 0.9, 0.9, 0.2);
        ostrivel_builder_stroke_line(b, page, 40, 800, 555.28, 800, 1, 0.2, 0.3, 0.8);
        for (int l = 0; l < kLines; ++l)
            ostrivel_builder_draw_text(b, page, "Helvetica", line_text(p, l).c_str(), 10, 50, 780 - 14.0 * l, 0, 0, 0);
        if (truetype)
            ostrivel_builder_draw_unicode_text(b, page, font_id, "\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1",
                                               14, 50, 60, 0, 0, 0.4);
    }
    ByteBuffer out = ostrivel_builder_build(b, 1);
    size_t size = out.len;
    ostrivel_free_buffer(out.data, out.len);
    ostrivel_builder_free(b);
    return size;
}

// One page file per page for mutool create, with the same content operators.
std::vector<std::string> mutool_pages(int pages, bool truetype) {
    fs::path dir = fs::temp_directory_path() / ("ostrivel-bench-builder-" + std::to_string(pages) +
                                                (truetype ? "-ttf" : ""));
    fs::create_directories(dir);
    std::vector<std::string> files;
    for (int p = 0; p < pages; ++p) {
        std::string path = (dir / ("page" + std::to_string(p) + ".txt")).string();
        std::ofstream out(path);
        out << "%%MediaBox 0 0 595.28 841.89\n%%Font F1 Helvetica\n";
        if (truetype) out << "%%Font FT1 " << kFont << "\n";
        out << "0.9000 0.9000 0.2000 rg\n40.00 40.00 515.28 20.00 re f\n";
        out << "0.2000 0.3000 0.8000 RG\n1.0000 w\n40.00 800.00 m 555.28 800.00 l S\n";
        char number[32];
        for (int l = 0; l < kLines; ++l) {
            std::snprintf(number, sizeof number, "%.2f", 780 - 14.0 * l);
            out << "0.0000 0.0000 0.0000 rg\nBT /F1 10.00 Tf 1 0 0 1 50.00 " << number << " Tm (" << line_text(p, l)
                << ") Tj ET\n";
        }
        if (truetype) out << "0 0 0.4 rg\nBT /FT1 14 Tf 1 0 0 1 50 60 Tm (Kalimera) Tj ET\n";
        files.push_back(path);
    }
    return files;
}

std::vector<std::string> mutool_arguments(const std::vector<std::string>& pages, const std::string& output) {
    std::vector<std::string> arguments{"mutool", "create", "-O", "compress", "-o", output};
    arguments.insert(arguments.end(), pages.begin(), pages.end());
    return arguments;
}

using ostrivel::bench::peak_of;
using ostrivel::bench::run;
using ostrivel::bench::self_path;


void BM_Builder(benchmark::State& state, bool truetype) {
    const int pages = int(state.range(0));
    size_t size = 0;
    for (auto _ : state) size = build_once(pages, truetype);
    state.counters["pages"] = pages;
    state.counters["file_KB"] = double(size) / 1024;
    state.counters["peak_MB"] = peak_of({self_path(), "--peak", std::to_string(pages), truetype ? "ttf" : "text"});
}

void BM_MutoolCreate(benchmark::State& state, bool truetype) {
    const int pages = int(state.range(0));
    const std::vector<std::string> files = mutool_pages(pages, truetype);
    const std::string output = (fs::temp_directory_path() / "ostrivel-bench-builder-mutool.pdf").string();
    const auto arguments = mutool_arguments(files, output);
    for (auto _ : state)
        if (!run(arguments)) state.SkipWithError("mutool create failed");
    double peak = peak_of(arguments);
    state.counters["pages"] = pages;
    state.counters["file_KB"] = double(fs::file_size(output)) / 1024;
    state.counters["peak_MB"] = peak;
}

BENCHMARK_CAPTURE(BM_Builder, text, false)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MutoolCreate, text, false)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Builder, truetype, true)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MutoolCreate, truetype, true)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // One fill and build in a process of its own, for its peak memory.
    if (argc == 4 && std::string(argv[1]) == "--peak")
        return build_once(std::atoi(argv[2]), std::string(argv[3]) == "ttf") > 0 ? 0 : 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
