// Filter chains built to expand a few hundred stored bytes into hundreds of megabytes stop at
// the expansion bound instead of decoding up to max_stream_bytes first.
#include <gtest/gtest.h>
#include <zlib.h>

#include "ostrivel/filters.hpp"

namespace ostrivel {
namespace {

// zlib stream of `repeat` copies of `unit`, compressed as it goes.
Bytes deflate_repeated(const Bytes& unit, size_t repeat) {
    z_stream z{};
    deflateInit(&z, 9);
    Bytes out;
    uint8_t chunk[1 << 14];
    for (size_t i = 0; i <= repeat; ++i) {
        z.next_in = const_cast<uint8_t*>(unit.data());
        z.avail_in = i < repeat ? uInt(unit.size()) : 0;
        int flush = i < repeat ? Z_NO_FLUSH : Z_FINISH;
        do {
            z.next_out = chunk;
            z.avail_out = sizeof chunk;
            deflate(&z, flush);
            out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

Bytes compress(const Bytes& data) { return deflate_repeated(data, 1); }

PdfStream stream_of(Array filters, Bytes stored) {
    PdfStream stream;
    stream.dict.set("Filter", PdfObject(std::move(filters)));
    stream.data = SharedBytes(std::move(stored));
    return stream;
}

TEST(FilterBombs, FlateOfFlateStopsAtTheExpansionBound) {
    // 64 MiB of zeros compressed twice: a few hundred bytes.
    Bytes inner = deflate_repeated(Bytes(1 << 20, 0), 64);
    Bytes outer = compress(inner);
    ASSERT_LT(outer.size(), 2048u);
    auto decoded = decode_stream_data(
        stream_of({PdfObject::name("FlateDecode"), PdfObject::name("FlateDecode")}, outer), Limits{});
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().kind, ErrorKind::SecurityLimit);
    EXPECT_EQ(decoded.error().detail, "Decompression expansion ratio 1001 exceeds limit 1000");
}

TEST(FilterBombs, RunLengthAfterFlateStopsAtTheExpansionBound) {
    // Flate gives 1,000,000 bytes of RunLength runs, each of which repeats a byte 128 times.
    Bytes runs;
    for (int i = 0; i < 500000; ++i) runs.insert(runs.end(), {0x81, 0x00});
    Bytes stored = compress(runs);
    ASSERT_LT(stored.size(), 4096u);
    auto decoded = decode_stream_data(
        stream_of({PdfObject::name("FlateDecode"), PdfObject::name("RunLengthDecode")}, stored), Limits{});
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().kind, ErrorKind::SecurityLimit);
}

TEST(FilterBombs, OutputUpToTheBoundStillDecodes) {
    // 1024 stored bytes or fewer may decode to 1,025,023 bytes through any chain.
    Bytes zeros(1025023, 0);
    auto decoded = decode_stream_data(stream_of({PdfObject::name("FlateDecode")}, compress(zeros)), Limits{});
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->size(), zeros.size());
    Bytes more(1025024, 0);
    decoded = decode_stream_data(stream_of({PdfObject::name("FlateDecode")}, compress(more)), Limits{});
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().detail, "Decompression expansion ratio 1001 exceeds limit 1000");
    // A bound beyond max_stream_bytes leaves the decoder's own limit in charge.
    Limits small;
    small.max_stream_bytes = 1000;
    decoded = decode_stream_data(stream_of({PdfObject::name("FlateDecode")}, compress(zeros)), small);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().detail, "Flate expanded output exceeds limit 1000");
}

}  // namespace
}  // namespace ostrivel
