// DEFLATE codec speed beside zlib: inflate of the largest content stream of a sample file and of
// a 64 MiB buffer, and deflate of the same inputs.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "ostrivel/filters.hpp"

namespace {

using ostrivel::Bytes;

// Reads the whole file into memory. A path that cannot be opened gives an empty buffer, not an
// error.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// zlib inflate of data of unknown decoded size; none when it is not a complete zlib stream.
std::optional<Bytes> zlib_inflate(const uint8_t* data, size_t size) {
    // Starts with an output buffer of four times the input plus 1024 bytes. For example, 1,000
    // input bytes get a 5,024-byte buffer, which grows to 10,048 and then 20,096 if the stream
    // decodes to 12,000 bytes.
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return std::nullopt;
    Bytes out(size * 4 + 1024);
    s.next_in = const_cast<Bytef*>(data);
    s.avail_in = uInt(size);
    int rc;
    do {
        // When inflate has filled the buffer, the buffer doubles. next_out is then recomputed from
        // total_out, because resizing may move the storage.
        if (s.total_out == out.size()) out.resize(out.size() * 2);
        s.next_out = out.data() + s.total_out;
        s.avail_out = uInt(out.size() - s.total_out);
        rc = inflate(&s, Z_NO_FLUSH);
    } while (rc == Z_OK);
    // inflateEnd runs before the status check, so the zlib state is released on both the success
    // and the failure path.
    out.resize(s.total_out);
    inflateEnd(&s);
    // Anything but Z_STREAM_END returns none: a corrupt stream, a truncated stream (inflate then
    // stops with Z_BUF_ERROR), or one that needs a dictionary. Bytes after the end of the stream
    // are ignored.
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

// Pairs a decoded buffer with its compressed form. The inflate benchmarks decode `compressed` and
// check the result against the length of `decoded`; the deflate benchmarks compress `decoded`.
struct Sample {
    Bytes decoded;
    Bytes compressed;  // as stored in the file
};

// Every Flate stream of every sample file, decoded; and the largest page content stream.
struct Corpus {
    std::vector<Bytes> decoded;
    Sample content;
};

// Treats a decoded stream as page content when it holds both " Tf" and "ET" anywhere in its bytes.
bool looks_like_content(const Bytes& b) {
    std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
    return s.find(" Tf") != std::string_view::npos && s.find("ET") != std::string_view::npos;
}

// Scans each sample PDF as raw text rather than parsing it. Data starts after the "stream" keyword
// and its CR and LF, and runs to the next "endstream". Streams that are not zlib data fail to
// inflate and are skipped. If the directory is missing, the corpus is empty and every benchmark
// skips.
const Corpus& corpus() {
    static const Corpus c = [] {
        Corpus c;
        std::string dir = std::string(OSTRIVEL_SHARED_DIR) + "/corpus/sample-files";
        if (!std::filesystem::exists(dir)) return c;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
            if (entry.path().extension() != ".pdf") continue;
            Bytes file = read_file(entry.path().string());
            std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
            for (size_t pos = text.find("stream"); pos != std::string_view::npos; pos = text.find("stream", pos + 6)) {
                // The search also lands on the "stream" inside each "endstream"; the three bytes
                // before it tell the two apart.
                if (pos >= 3 && text.substr(pos - 3, 3) == "end") continue;
                size_t start = pos + 6;
                if (start < text.size() && text[start] == '\r') ++start;
                if (start < text.size() && text[start] == '\n') ++start;
                size_t end = text.find("endstream", start);
                // With no closing keyword left, the rest of this file is abandoned and the next
                // file is scanned.
                if (end == std::string_view::npos) break;
                auto out = zlib_inflate(file.data() + start, end - start);
                // Empty results are kept out; big() relies on this, since an empty entry would add
                // no bytes while it loops.
                if (!out || out->empty()) continue;
                // Keeps the largest content stream; with the strict comparison, the first stream
                // of a given size wins. The stored bytes may include the end-of-line before
                // "endstream", which zlib ignores.
                if (looks_like_content(*out) && out->size() > c.content.decoded.size()) {
                    c.content.decoded = *out;
                    c.content.compressed.assign(file.begin() + ptrdiff_t(start), file.begin() + ptrdiff_t(end));
                }
                c.decoded.push_back(std::move(*out));
            }
        }
        return c;
    }();
    return c;
}

// compressBound gives the worst-case size, so one compress2 call fits. The buffer is then trimmed
// to the length that was written.
Bytes zlib_compress(const Bytes& data, int level) {
    uLongf len = compressBound(uLong(data.size()));
    Bytes out(len);
    compress2(out.data(), &len, data.data(), uLong(data.size()), level);
    out.resize(len);
    return out;
}

// 64 MiB of real stream data (all decoded streams of the samples, repeated), deflated by zlib.
const Sample& big() {
    // Concatenates the decoded streams in corpus order, over and over, until exactly 64 MiB. If
    // the corpus holds 10 MiB, six full passes give 60 MiB, and the seventh stops after 4 MiB,
    // truncating its last piece.
    static const Sample s = [] {
        Sample s;
        const size_t size = size_t(64) << 20;
        s.decoded.reserve(size);
        while (!corpus().decoded.empty() && s.decoded.size() < size)
            for (const Bytes& b : corpus().decoded) {
                size_t n = std::min(b.size(), size - s.decoded.size());
                s.decoded.insert(s.decoded.end(), b.begin(), b.begin() + ptrdiff_t(n));
                if (s.decoded.size() == size) break;
            }
        s.compressed = zlib_compress(s.decoded, Z_DEFAULT_COMPRESSION);
        return s;
    }();
    return s;
}

// Each pass must reproduce the exact decoded length, or the benchmark skips. Throughput counts
// decoded bytes, as the zlib version does, so the two figures compare.
void inflate_ours(benchmark::State& state, const Sample& sample) {
    if (sample.decoded.empty()) return state.SkipWithError("no sample files");
    for (auto _ : state) {
        auto out = ostrivel::flate_decode(sample.compressed, UINT64_MAX);
        if (!out.ok() || out->size() != sample.decoded.size()) return state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out->data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sample.decoded.size()));
}

// The buffer has exactly the decoded size, so uncompress completes in one call. Any result other
// than Z_OK skips the benchmark.
void inflate_zlib(benchmark::State& state, const Sample& sample) {
    if (sample.decoded.empty()) return state.SkipWithError("no sample files");
    for (auto _ : state) {
        // The output buffer is part of the work, as it is for ours.
        Bytes out(sample.decoded.size());
        uLongf len = uLongf(out.size());
        if (uncompress(out.data(), &len, sample.compressed.data(), uLong(sample.compressed.size())) != Z_OK)
            return state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sample.decoded.size()));
}

// Throughput counts input bytes. The ratio uses the last pass's output; for example, 1,000,000
// bytes compressed to 250,000 gives 4.0.
void deflate_ours(benchmark::State& state, const Sample& sample) {
    if (sample.decoded.empty()) return state.SkipWithError("no sample files");
    size_t size = 0;
    for (auto _ : state) {
        Bytes out = ostrivel::flate_encode(sample.decoded);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sample.decoded.size()));
    state.counters["ratio"] = double(sample.decoded.size()) / double(size);
}

// Registered at level 1 and at level 6, which is zlib's default.
void deflate_zlib(benchmark::State& state, const Sample& sample, int level) {
    if (sample.decoded.empty()) return state.SkipWithError("no sample files");
    size_t size = 0;
    for (auto _ : state) {
        Bytes out = zlib_compress(sample.decoded, level);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sample.decoded.size()));
    state.counters["ratio"] = double(sample.decoded.size()) / double(size);
}

void BM_InflateContent_Ours(benchmark::State& s) { inflate_ours(s, corpus().content); }
void BM_InflateContent_Zlib(benchmark::State& s) { inflate_zlib(s, corpus().content); }
void BM_Inflate64MiB_Ours(benchmark::State& s) { inflate_ours(s, big()); }
void BM_Inflate64MiB_Zlib(benchmark::State& s) { inflate_zlib(s, big()); }
void BM_DeflateContent_Ours(benchmark::State& s) { deflate_ours(s, corpus().content); }
void BM_DeflateContent_Zlib1(benchmark::State& s) { deflate_zlib(s, corpus().content, 1); }
void BM_DeflateContent_Zlib6(benchmark::State& s) { deflate_zlib(s, corpus().content, 6); }
void BM_Deflate64MiB_Ours(benchmark::State& s) { deflate_ours(s, big()); }
void BM_Deflate64MiB_Zlib1(benchmark::State& s) { deflate_zlib(s, big(), 1); }
void BM_Deflate64MiB_Zlib6(benchmark::State& s) { deflate_zlib(s, big(), 6); }

BENCHMARK(BM_InflateContent_Ours);
BENCHMARK(BM_InflateContent_Zlib);
// The 64 MiB cases report in milliseconds, since one pass is long.
BENCHMARK(BM_Inflate64MiB_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate64MiB_Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflateContent_Ours);
BENCHMARK(BM_DeflateContent_Zlib1);
BENCHMARK(BM_DeflateContent_Zlib6);
BENCHMARK(BM_Deflate64MiB_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deflate64MiB_Zlib1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deflate64MiB_Zlib6)->Unit(benchmark::kMillisecond);

}  // namespace

// A leftover argument that the library does not recognise ends the run with status 1.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Calling corpus() and big() here builds them before any benchmark starts. The one-time scan
    // and the 64 MiB compression therefore stay out of the first measurement.
    const Corpus& c = corpus();
    std::printf("content stream: %zu bytes stored, %zu decoded; 64 MiB buffer: %zu bytes deflated by zlib\n",
                c.content.compressed.size(), c.content.decoded.size(), big().compressed.size());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
