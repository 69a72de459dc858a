// Loading and writing whole documents beside qpdf in the same run: the sample corpus and a
// generated file of 100,000 objects. Our figures are in memory (the input bytes are read once
// before timing); qpdf's are whole runs of the program (`qpdf --check in.pdf` and
// `qpdf in.pdf out.pdf`) timed around std::system, so they include starting the process and
// reading and writing the files; BM_QpdfStartup shows what starting alone costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "ostrivel/document.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/writer.hpp"

namespace ostrivel {
namespace {

namespace fs = std::filesystem;

// One input document. Its path is what the qpdf runs are given, and its bytes are read once before
// timing so our benchmarks work from memory.
struct InputFile {
    std::string path;
    Bytes bytes;
};

// A named group of inputs. total_bytes is the sum of the file sizes, which each benchmark
// multiplies by its iteration count for the bytes-per-second figure. The name becomes the suffix
// of every benchmark registered for the group.
struct InputSet {
    std::string name;
    std::vector<InputFile> files;
    int64_t total_bytes = 0;
};

// Reads the whole file. A path that cannot be opened gives empty bytes.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Created once, on first call, and reused. main removes it after all benchmarks, so the generated
// files and qpdf's output exist only for the run.
fs::path work_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "ostrivel-bench-load-write";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// std::system returns -1 when no shell could be started. Otherwise the exit code is read from the
// returned wait status.
bool qpdf_accepts(const std::string& path) {
    int status = std::system(("qpdf --check '" + path + "' >/dev/null 2>&1").c_str());
    // 3 is qpdf's "succeeded with warnings".
    return status != -1 && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3);
}

// A document of 100,000 objects: 20,000 pages, each with a compressed content stream and three
// link annotations, under one page tree node and sharing one font.
Bytes generate_large_file() {
    // There are 20,000 pages of five objects each (content, three annotations and the page), which
    // makes 100,000. The font and the objects new_document starts with come on top of that.
    constexpr int kPages = 20000;
    Document doc = new_document();
    // One font is shared by every page through its resources, so it is a single object however
    // many pages refer to it.
    const uint32_t font = add_object(doc, Dictionary{{"Type", PdfObject::name("Font")},
                                                     {"Subtype", PdfObject::name("Type1")},
                                                     {"BaseFont", PdfObject::name("Helvetica")}});
    Array kids;
    kids.reserve(kPages);
    for (int i = 0; i < kPages; ++i) {
        // Each page's text contains its own number, so no two content streams are the same.
        std::string text = "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(i + 1) +
                           ") Tj ET 0.5 w 72 700 m 540 700 l S";
        PdfStream content{Dictionary{{"Filter", PdfObject::name("FlateDecode")}},
                          SharedBytes(flate_encode(as_bytes(text)))};
        const uint32_t contents = add_object(doc, std::move(content));
        Array annots;
        for (int a = 0; a < 3; ++a) {
            // The annotation rectangles step down 40 points: y is 600, 560 and 520 for a = 0, 1
            // and 2.
            double y = 600.0 - 40.0 * a;
            annots.emplace_back(ObjectId{add_object(doc, Dictionary{
                {"Type", PdfObject::name("Annot")},
                {"Subtype", PdfObject::name("Link")},
                {"Rect", Array{72.0, y, 288.5, y + 14.25}},
                {"Border", Array{0, 0, 0}},
                {"A", Dictionary{{"S", PdfObject::name("URI")},
                                 {"URI", PdfObject::string("https://example.org/p" + std::to_string(i) +
                                                           "/" + std::to_string(a))}}}}), 0});
        }
        // The Parent is object 2, which the code takes as the page tree node made by new_document.
        // The same number is looked up after the loop to fill in Kids and Count.
        const uint32_t page = add_object(doc, Dictionary{
            {"Type", PdfObject::name("Page")},
            {"Parent", ObjectId{2, 0}},
            {"MediaBox", Array{0, 0, 612, 792}},
            {"Resources", Dictionary{{"Font", Dictionary{{"F1", ObjectId{font, 0}}}}}},
            {"Contents", ObjectId{contents, 0}},
            {"Annots", std::move(annots)}});
        kids.emplace_back(ObjectId{page, 0});
    }
    // Kids and Count are set only after the loop, once every page's object number is known. The
    // result of as_dict is dereferenced unchecked, so object 2 must already be a dictionary.
    Dictionary& pages = *doc.object_table[{2, 0}].as_dict();
    pages.set("Kids", std::move(kids));
    pages.set("Count", kPages);
    // The file is written with default options. stale_copy relies on this output ending in a
    // classic cross-reference table.
    return write_document(doc, {}).value();
}

// A copy whose cross-reference table entries in use all point three bytes past their objects.
Bytes stale_copy(const Bytes& file) {
    // The copy is edited in place, so its length and all bytes outside the offset digits stay the
    // same. text views out, whose size never changes, so the view stays valid while digits are
    // rewritten.
    Bytes out = file;
    const std::string_view text = as_chars(out);
    // The searched text is seven characters long, so table lands on the first digit of the entry
    // count of the last section starting at object 0.
    const size_t table = text.rfind("xref\n0 ") + 7;
    const size_t first = text.find('\n', table) + 1;
    // The count includes the free entry for object 0. The section's entries run from first up to
    // first + 20 × count.
    const size_t count = std::stoull(std::string(text.substr(table, first - 1 - table)));
    // Each entry is 20 bytes: a ten-digit offset, a space, a five-digit generation, a space, the
    // type letter at position 17 and a two-byte line end.
    for (size_t at = first; at < first + 20 * count; at += 20) {
        // Free entries, such as the one for object 0, keep their values.
        if (text[at + 17] != 'n') continue;
        uint64_t offset = std::stoull(std::string(text.substr(at, 10))) + 3;
        // The new offset is written back digit by digit from the right, keeping its zero padding:
        // 0000001234 becomes 0000001237.
        for (int i = 9; i >= 0; --i, offset /= 10) out[at + size_t(i)] = uint8_t('0' + offset % 10);
    }
    return out;
}

// Built once, on the first call, which register_all makes before any benchmark runs. Reading,
// checking and generating the files is therefore never timed. The vector never changes afterwards,
// so the InputSet pointers handed to the benchmarks stay valid.
const std::vector<InputSet>& input_sets() {
    static const std::vector<InputSet> sets = [] {
        std::vector<InputSet> result;
        InputSet corpus{"corpus", {}, 0};
        const fs::path dir = fs::path(OSTRIVEL_SHARED_DIR) / "corpus" / "sample-files";
        std::vector<std::string> paths;
        // A missing corpus directory leaves the corpus set empty, and an empty set is not added to
        // the result.
        if (fs::exists(dir)) {
            for (const auto& entry : fs::recursive_directory_iterator(dir)) {
                if (entry.is_regular_file() && entry.path().extension() == ".pdf") paths.push_back(entry.path());
            }
        }
        // Sorted so the files, and with them each iteration's work, come in the same order in
        // every run.
        std::sort(paths.begin(), paths.end());
        for (const std::string& path : paths) {
            Bytes bytes = read_file(path);
            // Both tools get the same files: those each of them opens (qpdf needs a password
            // for the encrypted sample).
            if (!open_document(bytes).ok() || !qpdf_accepts(path)) continue;
            corpus.total_bytes += int64_t(bytes.size());
            corpus.files.push_back({path, std::move(bytes)});
        }
        if (!corpus.files.empty()) result.push_back(std::move(corpus));

        // The generated files go to disk because the qpdf benchmarks take paths. Our benchmarks
        // use the bytes kept in memory.
        const fs::path large = work_dir() / "large-100k.pdf";
        Bytes bytes = generate_large_file();
        {
            std::ofstream out(large, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        // The same file with every offset of its table three bytes off, as after a careless edit:
        // each object is found by the one header scan the first miss starts.
        Bytes stale = stale_copy(bytes);
        const fs::path stale_path = work_dir() / "large-100k-stale.pdf";
        {
            std::ofstream out(stale_path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(stale.data()), std::streamsize(stale.size()));
        }
        // total_bytes is read before bytes is moved into the file list.
        InputSet big{"large-100k", {}, int64_t(bytes.size())};
        big.files.push_back({large.string(), std::move(bytes)});
        result.push_back(std::move(big));
        InputSet shifted{"large-100k-stale", {}, int64_t(stale.size())};
        shifted.files.push_back({stale_path.string(), std::move(stale)});
        result.push_back(std::move(shifted));
        return result;
    }();
    return sets;
}

// Opens every file of the set once per iteration. Each parsed document is discarded at once.
void BM_Load(benchmark::State& state, const InputSet* set) {
    for (auto _ : state) {
        for (const InputFile& f : set->files) benchmark::DoNotOptimize(open_document(f.bytes).value());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * set->total_bytes);
}

// Loading and writing together form one pass from input bytes to output bytes, in the given write
// mode. The output is discarded.
void BM_LoadWrite(benchmark::State& state, const InputSet* set, WriteMode mode) {
    for (auto _ : state) {
        for (const InputFile& f : set->files) {
            Document doc = open_document(f.bytes).value();
            benchmark::DoNotOptimize(write_document(doc, {std::nullopt, mode}).value());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * set->total_bytes);
}

// Writing alone, from documents loaded before timing.
void BM_Write(benchmark::State& state, const InputSet* set, WriteMode mode) {
    // Documents are opened outside the timed loop. Each iteration writes all of them again from
    // the same loaded state, since the loop passes them as const.
    std::vector<Document> docs;
    for (const InputFile& f : set->files) docs.push_back(open_document(f.bytes).value());
    for (auto _ : state) {
        for (const Document& doc : docs) benchmark::DoNotOptimize(write_document(doc, {std::nullopt, mode}).value());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * set->total_bytes);
}

// One qpdf run per file, with the output path after the input path when `with_output` is set.
void BM_Qpdf(benchmark::State& state, const InputSet* set, std::string arguments, bool with_output) {
    // Every rewrite goes to this same output path, and the next run overwrites it.
    const std::string out = (work_dir() / "qpdf-out.pdf").string();
    for (auto _ : state) {
        // Timing covers the whole set, so the figure includes every process start as well as
        // qpdf's work.
        auto start = std::chrono::steady_clock::now();
        for (const InputFile& f : set->files) {
            std::string command = "qpdf " + arguments + " '" + f.path + "'";
            if (with_output) command += " '" + out + "'";
            command += " >/dev/null 2>&1";
            int status = std::system(command.c_str());
            // Exit code 3 is accepted, as in qpdf_accepts. Any other result stops the benchmark at
            // once and names the file.
            if (status == -1 || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3)) {
                state.SkipWithError(("qpdf failed on " + f.path).c_str());
                return;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * set->total_bytes);
}

// Times a qpdf run that opens no PDF. The corpus set pays for one such start per file in every
// qpdf iteration.
void BM_QpdfStartup(benchmark::State& state) {
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system("qpdf --version >/dev/null 2>&1") != 0) {
            state.SkipWithError("qpdf not found");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// Registers eight benchmarks per input set, named after the set, then the single start-up
// benchmark. Registration happens at run time because the sets are known only after input_sets has
// looked at the disk.
void register_all() {
    for (const InputSet& set : input_sets()) {
        const InputSet* s = &set;
        const std::string n = "/" + set.name;
        // The InputSet pointer is bound into the benchmark and dereferenced when it runs, after
        // this loop has finished.
        benchmark::RegisterBenchmark(("BM_Load" + n).c_str(), BM_Load, s)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_LoadWrite_Classic" + n).c_str(), BM_LoadWrite, s, WriteMode::Classic)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_LoadWrite_ObjectStreams" + n).c_str(), BM_LoadWrite, s,
                                     WriteMode::ObjectStreams)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Write_Classic" + n).c_str(), BM_Write, s, WriteMode::Classic)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Write_ObjectStreams" + n).c_str(), BM_Write, s, WriteMode::ObjectStreams)
            ->Unit(benchmark::kMillisecond);
        // Manual time is used because the figure is the wall time measured around std::system in
        // BM_Qpdf.
        benchmark::RegisterBenchmark(("BM_QpdfCheck" + n).c_str(), BM_Qpdf, s, std::string("--check"), false)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        // With no arguments, qpdf does a plain rewrite of the input to the output path.
        benchmark::RegisterBenchmark(("BM_QpdfRewrite" + n).c_str(), BM_Qpdf, s, std::string(), true)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_QpdfRewriteObjectStreams" + n).c_str(), BM_Qpdf, s,
                                     std::string("--object-streams=generate"), true)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_QpdfStartup", BM_QpdfStartup)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace ostrivel

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // This must come before RunSpecifiedBenchmarks, which runs only what is registered by then. It
    // is also where every input set is built and written.
    ostrivel::register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    // Errors are ignored, so a directory that cannot be removed does not change the exit code.
    std::filesystem::remove_all(ostrivel::work_dir(), ignored);
    return 0;
}
