// Validation beside qpdf in the same run: reading the Arlington model directory, and validating
// the benchmark book (bench/make_book.py, 1,760 pages, expected at /work/bench-data/book.pdf or
// passed as the first argument) against the models. The whole-program figures run
// `ostrivel-cli validate BOOK MODELS` and `qpdf --check BOOK` as child processes and report
// their wall time and peak resident memory (from /usr/bin/time), so both include starting,
// reading the file and printing; the in-memory figures time our library calls alone on bytes
// read before timing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ostrivel/validate.hpp"

extern char** environ;

namespace ostrivel {
namespace {

namespace fs = std::filesystem;

std::string g_book = "/work/bench-data/book.pdf";
const std::string kModels = std::string(OSTRIVEL_SHARED_DIR) + "/arlington/tsv";

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The command-line program built beside this benchmark (build/<preset>/cli/ostrivel-cli).
std::string cli_path() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "cli" / "ostrivel-cli").string();
}

struct ChildRun {
    double seconds = 0;
    double peak_mb = 0;
    int status = -1;
};

// Runs a program with its output discarded; its wall time and peak resident memory. The peak
// comes from /usr/bin/time: a child spawned straight from this process would count this
// process's own memory (the book and the models) in its high-water mark.
ChildRun run_child(const std::vector<std::string>& command) {
    const std::string report = (fs::temp_directory_path() / "ostrivel-bench-validate-rss").string();
    std::vector<std::string> arguments = {"/usr/bin/time", "-f", "%M", "-o", report};
    arguments.insert(arguments.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ChildRun run;
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(report);
        double kilobytes = 0;
        // (time writes a line about a non-zero exit status before the figure)
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) kilobytes = std::stod(line);
        run.peak_mb = kilobytes / 1024.0;
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

void BM_LoadArlingtonDir(benchmark::State& state) {
    if (!fs::is_directory(kModels)) return state.SkipWithError("no Arlington model directory");
    size_t models = 0;
    for (auto _ : state) {
        auto set = load_arlington_dir(kModels);
        if (!set.ok()) return state.SkipWithError(format_error(set.error()).c_str());
        models = set->size();
        benchmark::DoNotOptimize(set);
    }
    state.counters["models"] = double(models);
}

// Loading the book and validating it with the models read once before timing.
void BM_ValidateBookInMemory(benchmark::State& state) {
    Bytes book = read_file(g_book);
    auto models = load_arlington_dir(kModels);
    if (book.empty() || !models.ok()) return state.SkipWithError("book or models missing");
    for (auto _ : state) {
        Document doc = open_document(book).value();
        ValidationReport report = validate_document(doc, &*models);
        benchmark::DoNotOptimize(validation_report_to_json(report));
        state.counters["pages"] = double(report.page_count);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(book.size()));
}

// The validation alone, on the book loaded before timing.
void BM_ValidateLoadedBook(benchmark::State& state) {
    Bytes book = read_file(g_book);
    auto models = load_arlington_dir(kModels);
    if (book.empty() || !models.ok()) return state.SkipWithError("book or models missing");
    Document doc = open_document(book).value();
    for (auto _ : state) benchmark::DoNotOptimize(validation_report_to_json(validate_document(doc, &*models)));
}

void BM_Program(benchmark::State& state, std::vector<std::string> arguments) {
    if (!fs::exists(g_book)) return state.SkipWithError("book missing");
    double peak = 0;
    for (auto _ : state) {
        ChildRun run = run_child(arguments);
        // ostrivel-cli validate exits 1 for a report with errors; qpdf --check 3 for warnings.
        if (run.status < 0 || run.status == 2) return state.SkipWithError(("failed: " + arguments[0]).c_str());
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peak_mb);
    }
    state.counters["peak_MB"] = peak;
}

}  // namespace
}  // namespace ostrivel

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc > 1) ostrivel::g_book = argv[1];
    using namespace ostrivel;
    benchmark::RegisterBenchmark("LoadArlingtonDir/613", BM_LoadArlingtonDir)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ValidateBook/in_memory", BM_ValidateBookInMemory)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ValidateBook/loaded", BM_ValidateLoadedBook)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ValidateBook/ostrivel-cli", BM_Program,
                                 std::vector<std::string>{cli_path(), "validate", g_book, kModels})
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ValidateBook/qpdf_check", BM_Program,
                                 std::vector<std::string>{"qpdf", "--check", g_book})
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
