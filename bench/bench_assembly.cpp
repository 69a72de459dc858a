// Merging and splitting beside qpdf in the same run, as whole program runs on the benchmark book
// (bench-data/book.pdf, 1,760 pages; make it with bench/make_book.py): `ostrivel-cli merge` of the
// book with itself against `qpdf --empty --pages`, and `ostrivel-cli split` against
// `qpdf --split-pages`. Each run is timed from fork to exit, and its peak resident memory is the
// child's own (wait4). The in-memory figures show the core alone: the two books already loaded,
// merged and written; one page extracted and written per page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ostrivel/document.hpp"
#include "ostrivel/ops.hpp"
#include "ostrivel/writer.hpp"

namespace ostrivel {
namespace {

namespace fs = std::filesystem;

const fs::path kBook = fs::path(OSTRIVEL_SHARED_DIR) / ".." / "bench-data" / "book.pdf";

fs::path work_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / "ostrivel-bench-assembly";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// The command-line program built beside this benchmark.
std::string cli_path() {
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "cli" / "ostrivel-cli").string();
}

struct Run {
    bool ok = false;
    double seconds = 0;
    double peak_mib = 0;
};

Run run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return {};
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak_mib = double(usage.ru_maxrss) / 1024.0;
    r.ok = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3);
    return r;
}

// One whole program run per iteration; `prepare` runs untimed before each.
void BM_Program(benchmark::State& state, std::vector<std::string> argv, bool fresh_directory) {
    if (!fs::exists(kBook)) {
        state.SkipWithError("bench-data/book.pdf is missing (bench/make_book.py writes it)");
        return;
    }
    double peak = 0;
    for (auto _ : state) {
        if (fresh_directory) {
            fs::remove_all(work_dir() / "pages");
            fs::create_directories(work_dir() / "pages");
        }
        Run r = run(argv);
        if (!r.ok) {
            state.SkipWithError(("failed: " + argv[0]).c_str());
            return;
        }
        state.SetIterationTime(r.seconds);
        peak = std::max(peak, r.peak_mib);
    }
    state.counters["peak_MiB"] = peak;
}

Bytes read_book() {
    std::ifstream in(kBook, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void BM_CoreMergeWrite(benchmark::State& state) {
    const Bytes book = read_book();
    std::vector<Document> inputs;
    inputs.push_back(open_document(book).value());
    inputs.push_back(open_document(book).value());
    for (auto _ : state) {
        Document merged = merge_documents(inputs).value();
        benchmark::DoNotOptimize(write_document(merged, {}).value());
    }
}

void BM_CoreSplitWrite(benchmark::State& state) {
    const Document book = open_document(read_book()).value();
    const PageIndex index = index_pages(book).value();
    for (auto _ : state) {
        for (uint64_t i = 0; i < index.pages.size(); ++i) {
            const uint64_t one[] = {i};
            Document page = extract_pages(book, index, one).value();
            benchmark::DoNotOptimize(write_document(page, {}).value());
        }
    }
}

void register_all() {
    const std::string book = kBook.string(), merged = (work_dir() / "merged.pdf").string(),
                      pages = (work_dir() / "pages").string();
    auto program = [](const char* name, std::vector<std::string> argv, bool fresh) {
        benchmark::RegisterBenchmark(name, BM_Program, std::move(argv), fresh)
            ->UseManualTime()
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond);
    };
    program("Merge/ostrivel-cli", {cli_path(), "merge", merged, book, book}, false);
    program("Merge/qpdf", {"qpdf", "--empty", "--pages", book, book, "--", merged}, false);
    program("Split/ostrivel-cli", {cli_path(), "split", book, pages}, true);
    program("Split/qpdf", {"qpdf", "--split-pages", book, pages + "/page-%d.pdf"}, true);
    if (fs::exists(kBook)) {
        benchmark::RegisterBenchmark("Merge/core-in-memory", BM_CoreMergeWrite)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Split/core-in-memory", BM_CoreSplitWrite)->Unit(benchmark::kMillisecond);
    }
}

}  // namespace
}  // namespace ostrivel

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ostrivel::register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(ostrivel::work_dir(), ignored);
    return 0;
}
