/*
 * Tests the stream filter chain end to end through decode_stream_data and
 * decode_stream_data_recovering. It covers how /Filter and /DecodeParms are read, which names are
 * decoded and which are passed through, the LZW EarlyChange parameter, the expansion-ratio and
 * output-size bounds, recovery from damaged Flate data, and agreement with qpdf on a sample
 * corpus. Small helpers build a stream from a dictionary and bytes, deflate with zlib and
 * hex-encode, so each case states only its stored bytes and either the expected output or the
 * exact error kind and detail. Tests share no state; each builds its own Limits.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <sstream>

#include "filters/oracles_test_support.hpp"
#include "ostrivel/filters.hpp"

namespace ostrivel {
namespace {

using testing::to_bytes;
using testing::to_string;

// Shorthand so filter lists read as name("Fl") instead of PdfObject::name("Fl").
PdfObject name(std::string_view n) { return PdfObject::name(n); }

// The dictionary is moved into the stream and the bytes are wrapped in SharedBytes; the string
// overload below converts with to_bytes and forwards here.
PdfStream stream(Dictionary dict, const Bytes& data) { return PdfStream{std::move(dict), SharedBytes(data)}; }
PdfStream stream(Dictionary dict, const std::string& data) { return stream(std::move(dict), to_bytes(data)); }

// compressBound gives the worst-case size; compress2 at level 9 writes the real length back into
// len, which then trims the buffer.
Bytes zlib(const Bytes& data) {
    uLongf len = compressBound(uLong(data.size()));
    Bytes out(len);
    // A failure is only recorded, not returned, so the caller still gets a buffer and its own
    // checks fail on it.
    EXPECT_EQ(compress2(out.data(), &len, data.data(), uLong(data.size()), 9), Z_OK);
    out.resize(len);
    return out;
}

// Lowercase hex with the high nibble first, for example 0xA5 becomes "a5"; no spaces and no
// closing '>' are added, so the ASCIIHex stage must accept plain end of data.
std::string hex(const Bytes& data) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Gives assertion messages something to print whether or not the decode succeeded.
std::string detail_of(const Result<Bytes>& r) { return r.ok() ? "(success)" : r.error().detail; }

// ASSERT_FALSE returns only from this helper, so on failure the calling test goes on to its next
// case.
void expect_error(const Result<Bytes>& r, ErrorKind kind, const std::string& detail) {
    ASSERT_FALSE(r.ok()) << detail;
    EXPECT_EQ(r.error().kind, kind);
    EXPECT_EQ(r.error().detail, detail);
}

// A null /Filter, an empty array and a missing key must all return the stored bytes unchanged.
TEST(FilterChain, FilterList) {
    const Limits limits;
    const std::string data = "raw bytes";
    for (const PdfObject& none : {PdfObject(), PdfObject(Array{})}) {
        auto r = decode_stream_data(stream(Dictionary{{"Filter", none}}, data), limits);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(to_string(*r), data);
    }
    auto plain = decode_stream_data(stream(Dictionary{}, data), limits);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(to_string(*plain), data);

    // Checked before anything is decoded: the Flate data here is not even valid.
    expect_error(decode_stream_data(stream(Dictionary{{"Filter", Array{name("FlateDecode"), 5}}}, data), limits),
                 ErrorKind::UnsupportedFilter, "Non-Name entry in /Filter array");
    // An indirect reference cannot be resolved by the chain, so it is rejected just like a string.
    expect_error(decode_stream_data(stream(Dictionary{{"Filter", ObjectId{12, 0}}}, data), limits),
                 ErrorKind::UnsupportedFilter, "Invalid /Filter object type");
    expect_error(decode_stream_data(stream(Dictionary{{"Filter", PdfObject::string("FlateDecode")}}, data), limits),
                 ErrorKind::UnsupportedFilter, "Invalid /Filter object type");
    // Names are matched exactly: a lowercase spelling of a known filter is as unknown as any other
    // name.
    for (const char* unknown : {"CCF", "flatedecode", "Crypt"})
        expect_error(decode_stream_data(stream(Dictionary{{"Filter", name(unknown)}}, data), limits),
                     ErrorKind::UnsupportedFilter, std::string("Unsupported stream filter /") + unknown);
    // An unknown name is only reached after the stages before it.
    expect_error(decode_stream_data(stream(Dictionary{{"Filter", Array{name("AHx"), name("Nope")}}}, "4x"), limits),
                 ErrorKind::UnsupportedFilter, "Invalid ASCIIHex byte 0x78");
}

// A stream that stores no bytes decodes to none through any filter (a blank page's content
// compressed by some writers), in both modes; a filter this library does not know still fails.
TEST(FilterChain, NothingStoredDecodesToNothing) {
    const Limits limits;
    // Each filter is tried alone and followed by Flate, and with both decoders, so zero stored
    // bytes must succeed even for Flate and LZW, which would otherwise see no header or end code.
    for (const char* filter : {"FlateDecode", "LZWDecode", "ASCIIHexDecode", "ASCII85Decode", "RunLengthDecode"}) {
        SCOPED_TRACE(filter);
        for (const PdfObject& f : {name(filter), PdfObject(Array{name(filter), name("FlateDecode")})}) {
            const PdfStream s = stream(Dictionary{{"Filter", f}}, std::string());
            // Both decoders share one signature, so they fit in a single initializer list of
            // function pointers.
            for (auto decode : {decode_stream_data, decode_stream_data_recovering}) {
                auto r = decode(s, limits);
                ASSERT_TRUE(r.ok()) << detail_of(r);
                EXPECT_TRUE(r->empty());
            }
        }
    }
    // The empty-input case still validates names, so an unknown filter is not hidden by there
    // being nothing to decode.
    expect_error(decode_stream_data(stream(Dictionary{{"Filter", name("Bogus")}}, std::string()), limits),
                 ErrorKind::UnsupportedFilter, "Unsupported stream filter /Bogus");
}

// Short names must act like the full ones. The image filters DCT, JPX, CCITTFax and JBIG2 leave
// bytes as they are wherever they sit in the list, so a Flate stage before or after them still
// inflates.
TEST(FilterChain, ShortNamesAndPassThrough) {
    const Limits limits;
    const Bytes text = to_bytes("BT /F1 12 Tf (Hello) Tj ET");
    const Bytes deflated = zlib(text);
    struct Case {
        Array filters;
        Bytes stored;
        Bytes expected;
    };
    // For RL, length byte 1 copies the next two bytes and 128 ends the data, giving "ok". The LZW
    // case reuses a byte sequence whose output is stated here and again in
    // OutputLimitReachesEveryStage.
    const Case cases[] = {
        {{name("FlateDecode"), name("DCTDecode")}, deflated, text},
        {{name("Fl")}, deflated, text},
        {{name("DCTDecode"), name("FlateDecode")}, deflated, text},
        {{name("JPXDecode")}, deflated, deflated},
        {{name("CCITTFaxDecode"), name("JBIG2Decode"), name("DCT")}, deflated, deflated},
        {{name("A85")}, to_bytes("87cUR~>"), to_bytes("Hell")},
        {{name("RL")}, Bytes{1, 'o', 'k', 128}, to_bytes("ok")},
        {{name("LZW")}, Bytes{0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01}, to_bytes("-----A---B")},
    };
    for (const Case& c : cases) {
        auto r = decode_stream_data(stream(Dictionary{{"Filter", c.filters}}, c.stored), limits);
        ASSERT_TRUE(r.ok()) << detail_of(r);
        EXPECT_EQ(*r, c.expected);
    }
}

// The Flate output is only turned back into rows when the predictor dictionary reaches the Flate
// stage; otherwise the result is the still-predicted bytes.
TEST(FilterChain, DecodeParmsPlacement) {
    const Limits limits;
    // Rows of 5 bytes with PNG Up filters.
    const Bytes rows = {1, 2, 3, 4, 5, 1, 1, 1, 1, 1};
    const Bytes predicted = encode_png_up(rows, 5);
    const Bytes deflated = zlib(predicted);
    const std::string hexed = hex(deflated);
    const Dictionary png{{"Predictor", 12}, {"Columns", 5}};
    struct Case {
        PdfObject filters;
        std::optional<PdfObject> parms;
        std::string stored;
        Bytes expected;
    };
    // Cases in order: a single dictionary for a single filter; a one-element array; a lone
    // dictionary with two filters, which attaches to the first; a null then the dictionary; a
    // stream element standing in for its dictionary; a non-dictionary element; an array shorter
    // than the filter list; and references.
    const Case cases[] = {
        {name("FlateDecode"), PdfObject(png), to_string(deflated), rows},
        {Array{name("FlateDecode")}, PdfObject(Array{png}), to_string(deflated), rows},
        // A lone dictionary belongs to the first filter (ASCIIHex, which takes no parameters).
        {Array{name("ASCIIHexDecode"), name("FlateDecode")}, PdfObject(png), hexed, predicted},
        {Array{name("ASCIIHexDecode"), name("FlateDecode")}, PdfObject(Array{PdfObject(), png}), hexed, rows},
        // A stream element lends its dictionary; other elements mean no parameters.
        {Array{name("ASCIIHexDecode"), name("FlateDecode")},
         PdfObject(Array{PdfObject(), PdfObject(PdfStream{png, SharedBytes()})}), hexed, rows},
        {Array{name("ASCIIHexDecode"), name("FlateDecode")}, PdfObject(Array{PdfObject(), 7}), hexed, predicted},
        {Array{name("ASCIIHexDecode"), name("FlateDecode")}, PdfObject(Array{PdfObject()}), hexed, predicted},
        // References cannot be resolved here and are ignored.
        {name("FlateDecode"), PdfObject(ObjectId{7, 0}), to_string(deflated), predicted},
        {name("FlateDecode"), PdfObject(Array{ObjectId{7, 0}}), to_string(deflated), predicted},
    };
    for (const Case& c : cases) {
        Dictionary d{{"Filter", c.filters}};
        // When parms is empty the DecodeParms key is left out entirely rather than set to null.
        if (c.parms) d.set("DecodeParms", *c.parms);
        auto r = decode_stream_data(stream(d, c.stored), limits);
        ASSERT_TRUE(r.ok()) << detail_of(r);
        EXPECT_EQ(*r, c.expected);
    }

    // Parameters of the other stages are never used as predictors.
    auto hex_only = decode_stream_data(
        stream(Dictionary{{"Filter", name("AHx")}, {"DecodeParms", Dictionary{{"Predictor", 3}}}}, "4142"), limits);
    // Predictor 3 is ignored on the ASCIIHex stage, yet the same dictionary on a Flate stage fails
    // just below, so predictors depend on the stage type and not merely on DecodeParms being
    // present.
    ASSERT_TRUE(hex_only.ok());
    EXPECT_EQ(to_string(*hex_only), "AB");
    // A predictor failure ends the chain.
    expect_error(decode_stream_data(stream(Dictionary{{"Filter", name("Fl")}, {"DecodeParms", Dictionary{{"Predictor", 3}}}},
                                           to_string(deflated)),
                                    limits),
                 ErrorKind::UnsupportedFilter, "Unsupported PDF predictor 3");
}

// Each case packs the codes with the width rule it expects, so a decoder that misread EarlyChange
// would read 10-bit codes at the wrong point and produce different output or fail.
TEST(FilterChain, LzwEarlyChangeParameter) {
    // 'a' × 300 compressed with LZW: with early change on, entry 510 switches to 10-bit codes
    // one code early. Built as codes by hand: 'a' then 258, 259, ... (each "a" × k).
    auto pack = [](bool early) {
        std::vector<unsigned> codes = {'a'};
        // size is the index of the next dictionary entry and width the current code width.
        unsigned size = 258, width = 9;
        std::string out;
        uint32_t acc = 0;
        unsigned bits = 0;
        // Packs bits most significant first. After each call fewer than 8 bits remain, and w is at
        // most 12, so the live bits always fit in acc even though older high bits are shifted out.
        auto put = [&](unsigned code, unsigned w) {
            acc = acc << w | code;
            bits += w;
            while (bits >= 8) {
                out += char(acc >> (bits - 8));
                bits -= 8;
            }
        };
        put('a', 9);
        // Each code c is the entry being added (the KwKwK case), so entry c decodes to 'a'
        // repeated c - 256 times; for example 258 is "aa".
        for (unsigned c = 258; c < 520; ++c) {
            put(c, width);
            unsigned added = size++;
            // With early change the width grows right after entry 510 is added; without it, after
            // entry 511.
            if (added + (early ? 1 : 0) == 511) width = 10;
        }
        // The end code is written at the current width, and the last partial byte is zero-padded
        // in its low bits.
        put(257, width);
        if (bits) out += char(acc << (8 - bits));
        return out;
    };
    size_t total = 1;
    // Computes 1 + (2 + 3 + ... + 263) = 34716 bytes of 'a'.
    for (unsigned c = 258; c < 520; ++c) total += c - 256;
    const std::string expected(total, 'a');
    const Limits limits;
    struct Case {
        std::optional<PdfObject> early_change;
        bool early;
    };
    // Only an integer 0 turns early change off: a missing key, 1, 7, the real 0.0 and false are
    // all expected to decode as early change on.
    for (const Case& c : {Case{std::nullopt, true}, Case{PdfObject(1), true}, Case{PdfObject(0), false},
                          Case{PdfObject(7), true}, Case{PdfObject(0.0), true}, Case{PdfObject(false), true}}) {
        Dictionary parms;
        if (c.early_change) parms.set("EarlyChange", *c.early_change);
        auto r = decode_stream_data(stream(Dictionary{{"Filter", name("LZWDecode")}, {"DecodeParms", parms}}, pack(c.early)),
                                    limits);
        ASSERT_TRUE(r.ok()) << detail_of(r);
        EXPECT_EQ(to_string(*r), expected);
    }
}

// Zeros deflated by zlib and padded with ignored bytes to exactly `stored` bytes.
Bytes padded_zeros_stream(size_t zeros, size_t stored) {
    // zlib stops at its own end of data, so the trailing 'x' bytes are ignored; they only raise
    // the stored length to the value under test.
    Bytes z = zlib(Bytes(zeros, 0));
    EXPECT_LE(z.size(), stored);
    z.resize(stored, 'x');
    return z;
}

// The ratio is output divided by max(stored, 1024) in integer arithmetic, and it fails only when
// that quotient exceeds the limit. For example, 1025023 / 1024 = 1000 passes while 1025024 / 1024
// = 1001 fails, even though 1025023 is already above 1000 × 1024.
TEST(FilterChain, ExpansionRatioBound) {
    const Limits limits;
    struct Case {
        size_t zeros, stored;
        const char* error;
    };
    const Case cases[] = {
        {1025023, 1024, nullptr},
        {1025024, 1024, "Decompression expansion ratio 1001 exceeds limit 1000"},
        {1025023, 1020, nullptr},  // short streams count as 1024 bytes
        {1025024, 1020, "Decompression expansion ratio 1001 exceeds limit 1000"},
        {2050047, 2048, nullptr},
        {2050048, 2048, "Decompression expansion ratio 1001 exceeds limit 1000"},
    };
    for (const Case& c : cases) {
        auto r = decode_stream_data(stream(Dictionary{{"Filter", name("FlateDecode")}}, padded_zeros_stream(c.zeros, c.stored)),
                                    limits);
        if (c.error) {
            expect_error(r, ErrorKind::SecurityLimit, c.error);
        } else {
            ASSERT_TRUE(r.ok()) << detail_of(r);
            EXPECT_EQ(r->size(), c.zeros);
        }
    }

    // Beyond the bound, a stage reading the stored bytes reports its whole ratio.
    Bytes two_million = zlib(Bytes(2000000, 0));
    // Stored is above 1024 here, so the divisor is the stored size itself, and the detail reports
    // the ratio of the whole output rather than 1001.
    ASSERT_GT(two_million.size(), 1024u);
    expect_error(decode_stream_data(stream(Dictionary{{"Filter", name("FlateDecode")}}, two_million), limits),
                 ErrorKind::SecurityLimit,
                 "Decompression expansion ratio " + std::to_string(2000000 / two_million.size()) + " exceeds limit 1000");

    // The ratio of a Flate stage after ASCIIHex counts the hex text as stored: about 1010 times
    // the deflated bytes, but only about 505 times the text.
    Bytes deflated = zlib(Bytes(1100000, 0));
    // Deflated alone would break the bound; the hex text doubles the stored length, so the chain's
    // ratio is about 505 and the decode passes.
    ASSERT_GT(1100000 / deflated.size(), 1000u);
    auto r = decode_stream_data(stream(Dictionary{{"Filter", Array{name("AHx"), name("Fl")}}}, hex(deflated)), limits);
    ASSERT_TRUE(r.ok()) << detail_of(r);
    EXPECT_EQ(r->size(), 1100000u);

    // A smaller bound from the limits.
    Limits strict;
    // 11264 is 11 × 1024, and the stored stream is shorter than 1024, so the ratio is exactly 11,
    // one over the stricter limit of 10.
    strict.max_expansion_ratio = 10;
    expect_error(decode_stream_data(stream(Dictionary{{"Filter", name("Fl")}}, zlib(Bytes(11264, 0))), strict),
                 ErrorKind::SecurityLimit, "Decompression expansion ratio 11 exceeds limit 10");
}

TEST(FilterChain, ExpandedStagesStopAtTheRatio) {
    // A Flate stage fed 8 KiB by the stage before it would inflate to 8 MiB, and an LZW stage
    // fed 6 KiB to 7 MiB; each stops once its output passes 1000 times the stored length (or
    // 1024 bytes when the stream is shorter), instead of reporting the final ratio.
    Bytes inner = zlib(Bytes(8 << 20, 0));
    // outer is the inner stream deflated again, so the second Flate stage is fed all of inner's
    // bytes.
    Bytes outer = zlib(inner);
    // Keeping outer under 1024 bytes makes the divisor 1024, so each stage must stop soon after
    // 1001 × 1024 output bytes.
    ASSERT_LT(outer.size(), 1024u);
    ASSERT_GT(inner.size(), outer.size());
    const Limits limits;
    for (const char* second : {"Fl", "LZW"}) {
        Bytes stored = outer;
        if (std::string(second) == "LZW") {
            // LZW after Flate: 'a', then codes 258 to 4095, each string one 'a' longer.
            std::vector<unsigned> codes;
            std::string packed;
            uint32_t acc = 0;
            unsigned bits = 0;
            auto put = [&](unsigned code, unsigned width) {
                acc = acc << width | code;
                bits += width;
                while (bits >= 8) {
                    packed += char(acc >> (bits - 8));
                    bits -= 8;
                }
            };
            put('a', 9);
            unsigned width = 9;
            // Same construction as in LzwEarlyChangeParameter, with the width stepping after
            // entries 510, 1022 and 2046 (early change, the default), giving 3839 × 3840 / 2 bytes
            // out.
            for (unsigned c = 258; c < 4096; ++c) {
                put(c, width);
                if (c + 1 == 511 || c + 1 == 1023 || c + 1 == 2047) ++width;
            }
            stored = zlib(to_bytes(packed));
            ASSERT_LT(stored.size(), packed.size());
            // Confirms that the finished LZW output would exceed ratio 1001, so the expected
            // detail can only come from stopping early.
            ASSERT_GT(size_t(3839 * 3840 / 2) / stored.size(), 1001u);
        }
        auto r = decode_stream_data(stream(Dictionary{{"Filter", Array{name("Fl"), name(second)}}}, stored), limits);
        // Both second stages must report exactly 1001, the first whole ratio past the bound, not
        // their larger final ratio.
        expect_error(r, ErrorKind::SecurityLimit, "Decompression expansion ratio 1001 exceeds limit 1000");
    }
    // RunLength data made of 0x81 bytes decodes to 64 times as many 0x81 bytes: three stages
    // would make 256 MiB of 1 KiB.
    expect_error(decode_stream_data(stream(Dictionary{{"Filter", Array{name("RL"), name("RL"), name("RL")}}},
                                           Bytes(1024, 0x81)),
                                    limits),
                 ErrorKind::SecurityLimit, "Decompression expansion ratio 1001 exceeds limit 1000");

    // Within the ratio the second stage runs as before.
    auto ok = decode_stream_data(stream(Dictionary{{"Filter", Array{name("Fl"), name("Fl")}}}, zlib(zlib(Bytes(900000, 7)))),
                                 limits);
    // 900000 / 1024 is about 878, inside the bound, so both Flate stages must run to the end.
    ASSERT_TRUE(ok.ok()) << detail_of(ok);
    EXPECT_EQ(*ok, Bytes(900000, 7));
}

TEST(FilterChain, OutputLimitReachesEveryStage) {
    Limits limits;
    // Every case below decodes to at least four bytes, one more than this limit: for example
    // "\xFD" followed by "a" repeats 257 - 253 = 4 copies.
    limits.max_stream_bytes = 3;
    struct Case {
        const char* filter;
        std::string stored;
        const char* error;
    };
    // Only the Flate detail includes the number; the exact text of each decoder's message is part
    // of what is checked.
    const Case cases[] = {
        {"AHx", "41424344", "ASCIIHex output limit exceeded"},
        {"A85", "87cUR", "ASCII85 output limit exceeded"},
        {"RL", "\xFD" "a", "RunLength output limit exceeded"},
        {"Fl", to_string(zlib(to_bytes("abcd"))), "Flate expanded output exceeds limit 3"},
        {"LZW", "\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01", "LZW expanded output exceeds limit"},
    };
    for (const Case& c : cases)
        expect_error(decode_stream_data(stream(Dictionary{{"Filter", name(c.filter)}}, c.stored), limits),
                     ErrorKind::SecurityLimit, c.error);
}

// Every stream of the sample files, decoded by the chain and by qpdf (through pikepdf).
// Flate data cut short or damaged give, when recovering, what zlib gives of them: the bytes
// decoded before the fault. Where that is nothing the decode fails; bounds stay errors.
TEST(FilterChain, RecoveringKeepsWhatDamagedFlateDataGiveBeforeTheFault) {
    const Limits limits;
    std::string text;
    // Builds about 3000 bytes of varied content text, so level 9 really compresses it and cut
    // points fall inside compressed data.
    for (int i = 0; text.size() < 3000; ++i) text += "BT /F1 12 Tf 72 " + std::to_string(700 - i) + " Td (John Doe) Tj ET\n";
    // zlib_partial is the reference: one inflate call with Z_SYNC_FLUSH into 64 KiB (more than the
    // text needs), keeping total_out. The return code is not checked, since total_out counts what
    // was produced either way.
    auto zlib_partial = [](const Bytes& data) {
        z_stream s{};
        EXPECT_EQ(inflateInit(&s), Z_OK);
        Bytes out(1 << 16);
        s.next_in = const_cast<Bytef*>(data.data());
        s.avail_in = uInt(data.size());
        s.next_out = out.data();
        s.avail_out = uInt(out.size());
        inflate(&s, Z_SYNC_FLUSH);
        out.resize(s.total_out);
        inflateEnd(&s);
        return out;
    };
    const Dictionary flate{{"Filter", name("FlateDecode")}};
    // Level 0 stores the text uncompressed and level 9 compresses it, so the same cuts land in two
    // different kinds of data.
    for (int level : {0, 9}) {
        uLongf len = compressBound(uLong(text.size()));
        Bytes whole(len);
        ASSERT_EQ(compress2(whole.data(), &len, to_bytes(text).data(), uLong(text.size()), level), Z_OK);
        whole.resize(len);
        // Cuts start at 2 and step by 7, stopping short of the last 4 bytes, so every part misses
        // at least its checksum and the strict decoder must fail on each one.
        for (size_t cut = 2; cut < whole.size() - 4; cut += 7) {
            SCOPED_TRACE(::testing::PrintToString(std::pair(level, cut)));
            const Bytes part(whole.begin(), whole.begin() + ptrdiff_t(cut));
            const Bytes expected = zlib_partial(part);
            EXPECT_FALSE(decode_stream_data(stream(flate, part), limits).ok());
            auto r = decode_stream_data_recovering(stream(flate, part), limits);
            // When zlib yields nothing, the recovering decoder must fail with UnsupportedFilter
            // rather than return an empty result.
            if (expected.empty()) {
                ASSERT_FALSE(r.ok());
                EXPECT_EQ(r.error().kind, ErrorKind::UnsupportedFilter);
            } else {
                ASSERT_TRUE(r.ok()) << r.error().detail;
                EXPECT_TRUE(*r == expected);
            }
        }
    }
    // Damaged data in the middle: what comes out before the damage shows.
    for (size_t at : {40, 100, 200}) {
        Bytes damaged = zlib(to_bytes(text));
        // Flips bits at one offset and drops the 4-byte checksum; the recovering output must equal
        // zlib's partial output exactly, whatever that turns out to be.
        damaged[at] ^= 0x55;
        damaged.resize(damaged.size() - 4);  // no checksum to tell
        auto r = decode_stream_data_recovering(stream(flate, damaged), limits);
        ASSERT_TRUE(r.ok()) << at;
        EXPECT_TRUE(*r == zlib_partial(damaged)) << at << ": " << r->size() << " " << zlib_partial(damaged).size();
    }
    // A bound is not a fault of the data.
    const Bytes zeros = zlib(Bytes(1 << 21, 0));
    // Cutting 8 bytes off 2 MiB of deflated zeros leaves data that still expands far past the
    // ratio; the recovering decoder must report SecurityLimit, not treat the cut as damage.
    const Bytes cut(zeros.begin(), zeros.end() - 8);
    auto bomb = decode_stream_data_recovering(stream(flate, cut), limits);
    ASSERT_FALSE(bomb.ok());
    EXPECT_EQ(bomb.error().kind, ErrorKind::SecurityLimit);
}

TEST(FilterChain, MatchesQpdfOnSampleFiles) {
    // Both skips depend on the test environment, so this test passes trivially when the corpus or
    // pikepdf is absent.
    if (testing::corpus_dir().empty()) GTEST_SKIP() << "no sample files";
    if (!testing::have_python_modules("pikepdf")) GTEST_SKIP() << "pikepdf not installed";
    // For each stream whose filters are all decodable or passed through, the script writes n.raw
    // and n.out and a manifest line. The expected bytes come from pikepdf when every filter is
    // decodable, else from zlib or the raw bytes when at most one FlateDecode is present with no
    // parameters. The manifest records the shape, the names, whether parameters form an array, and
    // each dictionary as key=value pairs, '-' or 'empty'.
    const char* script = R"(
import glob, os, sys, zlib
import pikepdf
out = sys.argv[2]
decodable = {'/FlateDecode', '/Fl', '/LZWDecode', '/LZW', '/ASCII85Decode', '/A85',
             '/ASCIIHexDecode', '/AHx', '/RunLengthDecode', '/RL'}
passing = {'/DCTDecode', '/DCT', '/JPXDecode', '/CCITTFaxDecode', '/JBIG2Decode'}
manifest = open(os.path.join(out, 'manifest'), 'w')
n = 0
for path in sorted(glob.glob(sys.argv[1] + '/*/*.pdf')):
    try:
        pdf = pikepdf.open(path)
    except Exception:
        continue
    for obj in pdf.objects:
        if not isinstance(obj, pikepdf.Stream):
            continue
        f = obj.get('/Filter')
        if f is None:
            names, as_array = [], False
        elif isinstance(f, pikepdf.Name):
            names, as_array = [str(f)], False
        else:
            names, as_array = [str(x) for x in f], True
        if any(x not in decodable and x not in passing for x in names):
            continue
        dp = obj.get('/DecodeParms')
        if isinstance(dp, pikepdf.Dictionary):
            plist, parray = [dp], False
        elif isinstance(dp, pikepdf.Array):
            plist, parray = list(dp), True
        else:
            plist, parray = [], False
        raw = obj.read_raw_bytes()
        try:
            if all(x in decodable for x in names):
                expected = obj.read_bytes()
            elif [x for x in names if x in decodable] in ([], ['/FlateDecode']) and \
                    all(x in passing for x in names if x not in decodable) and not plist:
                expected = zlib.decompress(raw) if '/FlateDecode' in names else raw
            else:
                continue
        except Exception:
            continue
        def params(d):
            if not isinstance(d, pikepdf.Dictionary):
                return '-'
            keys = [k for k in ('/Predictor', '/Colors', '/BitsPerComponent', '/Columns', '/EarlyChange') if k in d]
            return ';'.join('%s=%d' % (k[1:], int(d[k])) for k in keys) or 'empty'
        open(os.path.join(out, '%d.raw' % n), 'wb').write(raw)
        open(os.path.join(out, '%d.out' % n), 'wb').write(expected)
        manifest.write('%d %s %d %s %d %s %s\n' % (n, 'A' if as_array else 'N', len(names), ' '.join(x[1:] for x in names) or '-',
                                                  1 if parray else 0, len(plist), ' '.join(params(d) for d in plist) or '-'))
        n += 1
)";
    testing::TempDir dir;
    ASSERT_TRUE(testing::run_python(dir, script, testing::corpus_dir() + " " + dir.path()).has_value());
    std::ifstream manifest(dir.file("manifest"));
    std::string line;
    size_t streams = 0;
    const Limits limits;
    while (std::getline(manifest, line)) {
        std::istringstream in(line);
        std::string id, shape;
        size_t count, param_count;
        int param_array;
        in >> id >> shape >> count;
        Array names;
        // With count 0 the names field is a single '-', so one token is always read and discarded.
        for (size_t i = 0; i < std::max<size_t>(count, 1); ++i) {
            std::string n;
            in >> n;
            if (count) names.push_back(name(n));
        }
        in >> param_array >> param_count;
        Array params;
        for (size_t i = 0; i < std::max<size_t>(param_count, 1); ++i) {
            std::string p;
            in >> p;
            // With param_count 0 the '-' token is consumed before leaving the loop, keeping the
            // stream in step for any following fields.
            if (!param_count) break;
            if (p == "-") {
                // '-' marks a parameter element that was not a dictionary, rebuilt here as null.
                params.push_back(PdfObject());
                continue;
            }
            Dictionary d;
            // "empty" stands for a dictionary with no recorded keys.
            std::istringstream kv(p == "empty" ? "" : p);
            std::string item;
            while (std::getline(kv, item, ';')) {
                size_t eq = item.find('=');
                d.set(item.substr(0, eq), int64_t(std::stoll(item.substr(eq + 1))));
            }
            params.push_back(d);
        }
        Dictionary dict;
        // Shape N rebuilds a bare name, so both /Filter forms are exercised as in the source file.
        if (count) dict.set("Filter", shape == "A" ? PdfObject(names) : names[0]);
        if (param_count) dict.set("DecodeParms", param_array ? PdfObject(params) : params[0]);
        auto r = decode_stream_data(stream(dict, testing::read_file(dir.file(id + ".raw"))), limits);
        ASSERT_TRUE(r.ok()) << line << ": " << detail_of(r);
        EXPECT_TRUE(to_string(*r) == testing::read_file(dir.file(id + ".out"))) << line;
        ++streams;
    }
    // Requires more than 1000 compared streams so that a nearly empty corpus cannot pass silently.
    EXPECT_GT(streams, 1000u);
}

}  // namespace
}  // namespace ostrivel
