// Redaction of the benchmark book (make_book.py) beside qpdf and pdftotext in the same run. No
// peer tool redacts, so the peers are the two halves of the work: qpdf rewriting the whole file,
// pdftotext extracting the text of every page. Our figures are in memory, from the file's bytes
// to the redacted file's bytes: open, mark a term (its text search), apply, write, and with
// "audit" the forensic audit of the command line as well. The peers' figures are whole runs of
// the programs. Peak memory (peak_MB) is measured once per case in a child process: the work
// alone for ours, the whole program for the peers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ostrivel/redact.hpp"
#include "ostrivel/writer.hpp"
#include "processes.hpp"

namespace ostrivel {
namespace {

namespace fs = std::filesystem;

constexpr int kPages = 1760;

using bench::peak_of;
using bench::run;
using bench::self_path;

const std::string& book_path() {
    static const std::string path = [] {
        const std::string out = (fs::temp_directory_path() / "ostrivel-bench-redact-book.pdf").string();
        const std::string script = (fs::path(__FILE__).parent_path() / "make_book.py").string();
        run({"/usr/bin/python3", script, out, "--pages", std::to_string(kPages)});
        return out;
    }();
    return path;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Outcome {
    size_t areas = 0;
    size_t bytes = 0;
    bool ok = false;
};

Outcome redact_once(const std::string& input, const std::string& term, bool audit) {
    Outcome outcome;
    auto document = open_document(as_bytes(input));
    if (!document.ok()) return outcome;
    auto marked = mark_text_for_redaction(*document, term, false);
    if (!marked.ok()) return outcome;
    outcome.areas = marked->size();
    if (!apply_redactions(*document, {}, RedactionOptions{true, true, {term}}).ok()) return outcome;
    auto bytes = write_document(*document, WriteOptions{});
    if (!bytes.ok()) return outcome;
    if (audit && !audit_redaction(*bytes, std::vector<std::string>{term}).ok()) return outcome;
    outcome.bytes = bytes->size();
    outcome.ok = true;
    return outcome;
}

void BM_Redact(benchmark::State& state, const char* term, bool audit) {
    const std::string input = read_file(book_path());
    Outcome outcome;
    for (auto _ : state) outcome = redact_once(input, term, audit);
    if (!outcome.ok) state.SkipWithError("redaction failed");
    state.counters["pages"] = kPages;
    state.counters["areas"] = double(outcome.areas);
    state.counters["file_MB"] = double(outcome.bytes) / (1 << 20);
    state.counters["peak_MB"] = peak_of({self_path(), "--peak", term, audit ? "audit" : "plain"});
}

void BM_Peer(benchmark::State& state, const char* tool) {
    const std::string output = (fs::temp_directory_path() / "ostrivel-bench-redact-peer.out").string();
    std::vector<std::string> arguments;
    if (std::string(tool) == "qpdf")
        arguments = {"qpdf", book_path(), output};
    else
        arguments = {"pdftotext", book_path(), output};
    for (auto _ : state)
        if (!run(arguments)) state.SkipWithError("peer failed");
    state.counters["pages"] = kPages;
    state.counters["peak_MB"] = peak_of(arguments);
}

BENCHMARK_CAPTURE(BM_Redact, term_absent, "zzzz", false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Redact, river, "river", false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Redact, river_audited, "river", true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Peer, qpdf_rewrite, "qpdf")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Peer, pdftotext, "pdftotext")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ostrivel

int main(int argc, char** argv) {
    // One redaction in a process of its own, for its peak memory.
    if (argc == 4 && std::string(argv[1]) == "--peak") {
        const std::string input = ostrivel::read_file(ostrivel::book_path());
        return ostrivel::redact_once(input, argv[2], std::string(argv[3]) == "audit").ok ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
