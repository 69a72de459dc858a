// Document generation beside mutool create in the same run: a book of invoice pages, each with
// 45 lines of Helvetica text, one Unicode run in an embedded TrueType font and one image, built
// and written in the object-stream layout; once as an ordinary document with information and
// outlines, once as a PDF/A-3 Factur-X invoice, where every page's standard font is replaced by
// the built-in font. mutool create draws the same Helvetica lines (without the TrueType run and
// the image) from one content file per page and is timed around the whole process.
//
// Peak memory: the "peak_rss_mb" counter is the largest resident size of the process so far, so
// run one benchmark per process (--benchmark_filter) to read it for that benchmark alone;
// "mutool_rss_mb" is the largest of mutool's runs.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ostrivel/fonts.hpp"
#include "ostrivel/writer.hpp"
#include "writer/builtin_font_data.hpp"

namespace ostrivel {
namespace {

namespace fs = std::filesystem;

const fs::path& work_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "ostrivel-bench-generate";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

std::string line_text(size_t page, size_t line) {
    return "Invoice " + std::to_string(page + 1) + " line " + std::to_string(line + 1) +
           ": \xE2\x80\x9CWidget\xE2\x80\x9D\xE2\x84\xA2 12 \xC3\x97 3,50 \xE2\x82\xAC = 42,00 \xE2\x82\xAC";
}

double peak_rss_mb(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_Generate(benchmark::State& state, bool pdfa) {
    const size_t pages = size_t(state.range(0));
    const TrueTypeFont font = parse_truetype(ByteView(builtin_font::kData, sizeof builtin_font::kData)).value();
    const std::string unicode = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x94 \xE2\x80\x98Total\xE2\x80\x99 \xE2\x82\xAC";
    const Bytes pixels(64 * 64 * 3, 0x80);
    size_t output = 0;
    for (auto _ : state) {
        BuildContext context = builder_init();
        set_info_and_xmp(context, "Invoice book", "Ostrivel", "Ostrivel 1.0.0");
        if (pdfa) add_pdfa3_facturx(context, as_bytes("<invoice/>"), "");
        ObjectId type0 = embed_truetype_font(font, context.document, encode_glyph_ids(font, unicode).map);
        ObjectId image = add_image_xobject(context, 64, 64, "DeviceRGB", pixels);
        for (size_t p = 0; p < pages; ++p) {
            BuilderPage page{.width = 595.28, .height = 841.89};
            for (size_t line = 0; line < 45; ++line) {
                op_fill_color(page, 0, 0, 0);
                op_draw_text(page, StandardFont::Helvetica, line_text(p, line), 10, 50, 800 - 16 * double(line));
            }
            op_fill_color(page, 0, 0, 0.4);
            op_draw_glyphs(page, "FT1", type0, font, 12, 50, 60, unicode);
            op_draw_image(page, "Im1", image, 450, 40, 64, 64);
            benchmark::DoNotOptimize(build_page(context, page));
        }
        if (!pdfa)
            for (size_t p = 0; p < pages; p += 10) context.outlines.push_back({"Invoice " + std::to_string(p + 1), context.page_ids[p]});
        Document doc = build_catalog(std::move(context));
        Bytes bytes = write_document(doc, {std::nullopt, WriteMode::ObjectStreams}).value();
        output = bytes.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["pages_per_s"] = benchmark::Counter(double(pages) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["output_kb"] = double(output) / 1024.0;
    state.counters["peak_rss_mb"] = peak_rss_mb(RUSAGE_SELF);
}

// mutool create from one content file per page, with the same 45 Helvetica lines (as WinAnsi
// bytes in literal strings, the form our content streams use).
void BM_MutoolCreate(benchmark::State& state) {
    const size_t pages = size_t(state.range(0));
    const fs::path dir = work_dir() / ("mutool-" + std::to_string(pages));
    fs::create_directories(dir);
    std::string arguments;
    for (size_t p = 0; p < pages; ++p) {
        const fs::path file = dir / ("page" + std::to_string(p) + ".txt");
        arguments += " '" + file.string() + "'";
        if (fs::exists(file)) continue;
        BuilderPage page{.width = 595.28, .height = 841.89};
        for (size_t line = 0; line < 45; ++line) {
            op_fill_color(page, 0, 0, 0);
            op_draw_text(page, StandardFont::Helvetica, line_text(p, line), 10, 50, 800 - 16 * double(line));
        }
        std::ofstream out(file, std::ios::binary);
        out << "%%MediaBox 0 0 595.28 841.89\n%%Font F1 Helvetica\n";
        out.write(reinterpret_cast<const char*>(page.content.data()), std::streamsize(page.content.size()));
    }
    const fs::path output = dir / "out.pdf";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const std::string command = "mutool create -O compress -o '" + output.string() + "'" + arguments + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("mutool create failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["pages_per_s"] = benchmark::Counter(double(pages) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["output_kb"] = double(fs::file_size(output)) / 1024.0;
    state.counters["mutool_rss_mb"] = peak_rss_mb(RUSAGE_CHILDREN);
}

BENCHMARK_CAPTURE(BM_Generate, ordinary, false)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Generate, pdfa, true)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutoolCreate)->Arg(200)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrivel

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(ostrivel::work_dir(), ignored);
    return 0;
}
