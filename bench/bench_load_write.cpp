// Loading and writing whole documents beside qpdf and MuPDF in the same run.
//
// In memory: the sample corpus and a generated file of 100,000 objects (and a copy of it whose
// offsets are all stale), ours from bytes already read; qpdf's whole runs (`qpdf --check in.pdf`,
// `qpdf in.pdf out.pdf`) timed around std::system, start-up included (BM_QpdfStartup).
//
// Whole processes: the benchmark book (1,760 text pages) and its distinct two- and ten-fold
// copies, read, loaded, written and saved by this program run as a child
// (`bench_load_write --rewrite IN OUT classic|objstm[-buffer] [PASSWORD]`: written through a sink
// straight into the file, or with -buffer made whole in memory first) beside `mutool clean IN OUT`,
// and an AES-256 copy of the book opened and saved unencrypted beside `qpdf --decrypt`, the runs
// of the programs interleaved (BM_Compare/<file>). Each program's median time, its peak resident
// memory (measured by /usr/bin/time) and their ratios to the peer are the benchmark's counters. The books are taken from $OSTRIVEL_BENCH_DATA when it names a folder
// holding book.pdf, book2.pdf and book10.pdf, and made with bench/make_book.py otherwise.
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

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ostrivel/crypto.hpp"
#include "ostrivel/document.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/writer.hpp"

namespace ostrivel {
namespace {

namespace fs = std::filesystem;

struct InputFile {
    std::string path;
    Bytes bytes;
};

struct InputSet {
    std::string name;
    std::vector<InputFile> files;
    int64_t total_bytes = 0;
};

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path work_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "ostrivel-bench-load-write";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

bool qpdf_accepts(const std::string& path) {
    int status = std::system(("qpdf --check '" + path + "' >/dev/null 2>&1").c_str());
    // 3 is qpdf's "succeeded with warnings".
    return status != -1 && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3);
}

// A document of 100,000 objects: 20,000 pages, each with a compressed content stream and three
// link annotations, under one page tree node and sharing one font.
Bytes generate_large_file() {
    constexpr int kPages = 20000;
    Document doc = new_document();
    const uint32_t font = add_object(doc, Dictionary{{"Type", PdfObject::name("Font")},
                                                     {"Subtype", PdfObject::name("Type1")},
                                                     {"BaseFont", PdfObject::name("Helvetica")}});
    Array kids;
    kids.reserve(kPages);
    for (int i = 0; i < kPages; ++i) {
        std::string text = "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(i + 1) +
                           ") Tj ET 0.5 w 72 700 m 540 700 l S";
        PdfStream content{Dictionary{{"Filter", PdfObject::name("FlateDecode")}},
                          SharedBytes(flate_encode(as_bytes(text)))};
        const uint32_t contents = add_object(doc, std::move(content));
        Array annots;
        for (int a = 0; a < 3; ++a) {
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
        const uint32_t page = add_object(doc, Dictionary{
            {"Type", PdfObject::name("Page")},
            {"Parent", ObjectId{2, 0}},
            {"MediaBox", Array{0, 0, 612, 792}},
            {"Resources", Dictionary{{"Font", Dictionary{{"F1", ObjectId{font, 0}}}}}},
            {"Contents", ObjectId{contents, 0}},
            {"Annots", std::move(annots)}});
        kids.emplace_back(ObjectId{page, 0});
    }
    Dictionary& pages = *doc.object_table[{2, 0}].as_dict();
    pages.set("Kids", std::move(kids));
    pages.set("Count", kPages);
    return write_document(doc, {}).value();
}

// A copy whose cross-reference table entries in use all point three bytes past their objects.
Bytes stale_copy(const Bytes& file) {
    Bytes out = file;
    const std::string_view text = as_chars(out);
    const size_t table = text.rfind("xref\n0 ") + 7;
    const size_t first = text.find('\n', table) + 1;
    const size_t count = std::stoull(std::string(text.substr(table, first - 1 - table)));
    for (size_t at = first; at < first + 20 * count; at += 20) {
        if (text[at + 17] != 'n') continue;
        uint64_t offset = std::stoull(std::string(text.substr(at, 10))) + 3;
        for (int i = 9; i >= 0; --i, offset /= 10) out[at + size_t(i)] = uint8_t('0' + offset % 10);
    }
    return out;
}

const std::vector<InputSet>& input_sets() {
    static const std::vector<InputSet> sets = [] {
        std::vector<InputSet> result;
        InputSet corpus{"corpus", {}, 0};
        const fs::path dir = fs::path(OSTRIVEL_SHARED_DIR) / "corpus" / "sample-files";
        std::vector<std::string> paths;
        if (fs::exists(dir)) {
            for (const auto& entry : fs::recursive_directory_iterator(dir)) {
                if (entry.is_regular_file() && entry.path().extension() == ".pdf") paths.push_back(entry.path());
            }
        }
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

void BM_Load(benchmark::State& state, const InputSet* set) {
    for (auto _ : state) {
        for (const InputFile& f : set->files) benchmark::DoNotOptimize(open_document(f.bytes).value());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * set->total_bytes);
}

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
    std::vector<Document> docs;
    for (const InputFile& f : set->files) docs.push_back(open_document(f.bytes).value());
    for (auto _ : state) {
        for (const Document& doc : docs) benchmark::DoNotOptimize(write_document(doc, {std::nullopt, mode}).value());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * set->total_bytes);
}

// One qpdf run per file, with the output path after the input path when `with_output` is set.
void BM_Qpdf(benchmark::State& state, const InputSet* set, std::string arguments, bool with_output) {
    const std::string out = (work_dir() / "qpdf-out.pdf").string();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (const InputFile& f : set->files) {
            std::string command = "qpdf " + arguments + " '" + f.path + "'";
            if (with_output) command += " '" + out + "'";
            command += " >/dev/null 2>&1";
            int status = std::system(command.c_str());
            if (status == -1 || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3)) {
                state.SkipWithError(("qpdf failed on " + f.path).c_str());
                return;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * set->total_bytes);
}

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

// ---------------------------------------------------------------------------------------------
// Whole processes

std::string self_path() {
    static const std::string path = fs::read_symlink("/proc/self/exe").string();
    return path;
}

struct ProcessRun {
    bool ok = false;
    double seconds = 0;      // wall time
    double cpu_seconds = 0;  // user and system time of the program
    double peak_mib = 0;
};

// Runs the program with its arguments, output discarded: the time from start to exit and the
// program's peak resident memory. A child's peak counts what it inherited from the process that
// forked it, and this benchmark holds whole documents; so the program runs under /usr/bin/time,
// a small process, which reports the peak of its own child.
ProcessRun run_process(const std::vector<std::string>& args) {
    const std::string report = (work_dir() / "time-report.txt").string();
    std::vector<std::string> full = {"/usr/bin/time", "-f", "%M", "-o", report};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (const std::string& a : full) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ProcessRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0) return run;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // /usr/bin/time's own share is a millisecond or so.
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    run.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    std::ifstream in(report);
    uint64_t kib = 0;
    in >> kib;
    run.peak_mib = double(kib) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && kib > 0;
    return run;
}

struct Book {
    std::string name;
    std::string path;
    uint64_t bytes = 0;
};

const std::vector<Book>& books() {
    static const std::vector<Book> list = [] {
        std::vector<Book> out;
        fs::path dir;
        if (const char* env = std::getenv("OSTRIVEL_BENCH_DATA"); env && fs::exists(fs::path(env) / "book10.pdf")) {
            dir = env;
        } else {
            dir = work_dir();
            for (const auto& [name, copies] : {std::pair{"book", 1}, {"book2", 2}, {"book10", 10}}) {
                const fs::path file = dir / (std::string(name) + ".pdf");
                std::system(("python3 '" + std::string(OSTRIVEL_SOURCE_DIR) + "/bench/make_book.py' '" + file.string() +
                             "' --copies " + std::to_string(copies))
                                .c_str());
            }
        }
        for (const char* name : {"book", "book2", "book10"}) {
            const fs::path file = dir / (std::string(name) + ".pdf");
            if (fs::exists(file)) out.push_back({name, file.string(), uint64_t(fs::file_size(file))});
        }
        // The book protected with AES-256 (revision 6), user password "u".
        if (!out.empty()) {
            const fs::path encrypted = work_dir() / "book-aes256.pdf";
            if (std::system(("qpdf --encrypt u o 256 -- '" + out[0].path + "' '" + encrypted.string() + "'")
                                .c_str()) == 0)
                out.push_back({"book-aes256", encrypted.string(), uint64_t(fs::file_size(encrypted))});
        }
        return out;
    }();
    return list;
}

// One job done by several programs on one file, the runs interleaved (each iteration runs every
// program once, in turn), so that a busy machine weighs on all of them alike. Reported per
// program: the median wall and processor time, the peak memory, the peak over the input size,
// and the ratio of the median time to that of the peer (the last program).
struct Contender {
    std::string name;
    std::vector<std::string> args;
};

void BM_Compare(benchmark::State& state, const Book* book, std::vector<Contender> contenders) {
    const std::string out = (work_dir() / "process-out.pdf").string();
    for (Contender& c : contenders)
        for (std::string& a : c.args) {
            if (a == "IN") a = book->path;
            if (a == "OUT") a = out;
        }
    std::vector<std::vector<double>> wall(contenders.size()), cpu(contenders.size());
    std::vector<double> peak(contenders.size(), 0);
    for (auto _ : state) {
        double total = 0;
        for (size_t i = 0; i < contenders.size(); ++i) {
            const ProcessRun run = run_process(contenders[i].args);
            if (!run.ok) {
                state.SkipWithError(("failed: " + contenders[i].name + " on " + book->path).c_str());
                return;
            }
            wall[i].push_back(run.seconds);
            cpu[i].push_back(run.cpu_seconds);
            peak[i] = std::max(peak[i], run.peak_mib);
            total += run.seconds;
        }
        state.SetIterationTime(total);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double peer_wall = median(wall.back()), peer_cpu = median(cpu.back());
    for (size_t i = 0; i < contenders.size(); ++i) {
        const std::string& n = contenders[i].name;
        state.counters[n + "_ms"] = 1000 * median(wall[i]);
        state.counters[n + "_cpu_ms"] = 1000 * median(cpu[i]);
        state.counters[n + "_MiB"] = peak[i];
        state.counters[n + "_per_input"] = peak[i] * 1024 * 1024 / double(book->bytes);
        if (i + 1 < contenders.size()) {
            state.counters[n + "_ratio"] = peer_wall > 0 ? median(wall[i]) / peer_wall : 0;
            state.counters[n + "_cpu_ratio"] = peer_cpu > 0 ? median(cpu[i]) / peer_cpu : 0;
        }
    }
}

// The child side of the whole-process runs: the file read whole, opened (and decrypted with the
// password), written in the layout named, and saved.
int rewrite_main(int argc, char** argv) {
    if (argc < 5) return 2;
    auto t0 = std::chrono::steady_clock::now();
    // As the command-line program reads a file: sized once, filled through a 64 KiB buffer.
    std::FILE* in = std::fopen(argv[2], "rb");
    if (!in) return 1;
    Bytes bytes;
    bytes.reserve(size_t(fs::file_size(argv[2])));
    uint8_t buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(in);
    auto t1 = std::chrono::steady_clock::now();
    const std::string_view password = argc > 5 ? argv[5] : "";
    auto doc = open_decrypted(std::make_shared<const Bytes>(std::move(bytes)), as_bytes(password));
    if (!doc.ok()) return 1;
    auto t2 = std::chrono::steady_clock::now();
    const std::string_view layout = argv[4];
    const WriteMode mode = layout.starts_with("objstm") ? WriteMode::ObjectStreams : WriteMode::Classic;
    std::FILE* out = std::fopen(argv[3], "wb");
    if (!out) return 1;
    bool wrote = false;
    if (layout.ends_with("-buffer")) {
        // The whole file made in memory first, as write_document returns it.
        auto written = write_document(*doc, {std::nullopt, mode});
        wrote = written.ok() && std::fwrite(written->data(), 1, written->size(), out) == written->size();
    } else {
        wrote = write_document_to(*doc, {std::nullopt, mode}, [&](ByteView piece) -> Status {
                    if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) return PdfError::io("write");
                    return {};
                }).ok();
    }
    const bool closed = std::fclose(out) == 0;
    auto t3 = std::chrono::steady_clock::now();
    if (std::getenv("TIMING"))
        std::fprintf(stderr, "read %.1f load %.1f write %.1f ms\n", std::chrono::duration<double, std::milli>(t1 - t0).count(),
                     std::chrono::duration<double, std::milli>(t2 - t1).count(),
                     std::chrono::duration<double, std::milli>(t3 - t2).count());
    return closed && wrote ? 0 : 1;
}

void register_processes() {
    for (const Book& book : books()) {
        std::vector<Contender> contenders;
        if (book.name == "book-aes256") {
            contenders = {{"ostrivel_decrypt", {self_path(), "--rewrite", "IN", "OUT", "classic", "u"}},
                          {"qpdf_decrypt", {"qpdf", "--password=u", "--decrypt", "IN", "OUT"}}};
        } else {
            contenders = {{"classic", {self_path(), "--rewrite", "IN", "OUT", "classic"}},
                          {"objstm", {self_path(), "--rewrite", "IN", "OUT", "objstm"}},
                          {"classic_buffer", {self_path(), "--rewrite", "IN", "OUT", "classic-buffer"}},
                          {"mutool_clean", {"mutool", "clean", "IN", "OUT"}}};
        }
        benchmark::RegisterBenchmark(("BM_Compare/" + book.name).c_str(), BM_Compare, &book, std::move(contenders))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(book.bytes > (20u << 20) ? 9 : 21);
    }
}

void register_all() {
    for (const InputSet& set : input_sets()) {
        const InputSet* s = &set;
        const std::string n = "/" + set.name;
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
        benchmark::RegisterBenchmark(("BM_QpdfCheck" + n).c_str(), BM_Qpdf, s, std::string("--check"), false)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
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
    if (argc > 1 && std::string_view(argv[1]) == "--rewrite") return ostrivel::rewrite_main(argc, argv);
    benchmark::Initialize(&argc, argv);
    ostrivel::register_all();
    ostrivel::register_processes();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(ostrivel::work_dir(), ignored);
    return 0;
}
