/*
 * Checks the library's DEFLATE decoder and encoder against a slow reference codec defined here and
 * against zlib. The reference decoder reads bits one at a time and walks per-length code counts.
 * The reference encoder emits one final fixed-code block from greedy hash-chain matching, or
 * stored blocks when those are not larger, inside a 78 9C header and an Adler-32 trailer. Helpers
 * build seeded sample inputs and compress them with zlib at many settings.
 * expect_same_as_reference requires flate_decode and ref_flate_decode to agree on output bytes, or
 * on error kind and exact detail text, for intact, truncated, damaged, flushed and hand-built
 * streams.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "filters/flate.hpp"
#include "ostrivel/filters.hpp"

namespace ostrivel {
namespace {

// ---- Reference codec ---------------------------------------------------------------------------
// A direct, slow transcription of the codec's rules: bit-at-a-time canonical Huffman decoding
// and the plain greedy matcher. The table-driven decoder and the word-at-a-time encoder must agree
// with it on every output byte and every error.

struct RefReader {
    // The input. pos is the byte being read and bit is the next bit within it, counted from the
    // least significant bit.
    ByteView data;
    size_t pos = 0;
    unsigned bit = 0;

    // Yields one bit, low-order bits of each byte first, and moves to the next byte after bit 7.
    // Returns false once every byte is used, leaving b unchanged.
    bool read_bit(uint32_t& b) {
        if (pos >= data.size()) return false;
        b = (data[pos] >> bit) & 1;
        if (++bit == 8) {
            bit = 0;
            ++pos;
        }
        return true;
    }
    // Assembles n bits with the first bit read landing in bit 0, the order used for header fields
    // and extra bits. On running out it returns false, with v holding only the bits read so far.
    bool read_bits(unsigned n, uint32_t& v) {
        v = 0;
        for (unsigned i = 0; i < n; ++i) {
            uint32_t b;
            if (!read_bit(b)) return false;
            v |= b << i;
        }
        return true;
    }
};

// A canonical code in counted form. count[len] is how many symbols have code length len, and
// count[0] stays 0. symbols lists the used symbols ordered by length, then by symbol value, which
// is the order codes are assigned in.
struct RefHuffman {
    int count[16] = {};
    std::vector<int> symbols;
};

PdfError ref_filter_error(const char* text) { return PdfError::unsupported_filter(text); }
PdfError ref_eof() { return ref_filter_error("Unexpected EOF in DEFLATE stream"); }

// Turns code lengths (index = symbol, 0 = unused) into counts and the sorted symbol list. Lengths
// are not checked for completeness or over-subscription; ref_decode meets those cases when it
// decodes.
Result<RefHuffman> ref_build(const std::vector<uint8_t>& lengths) {
    RefHuffman h;
    for (uint8_t l : lengths) {
        if (l > 15) return ref_filter_error("Invalid Huffman code length");
        if (l) ++h.count[l];
    }
    for (int len = 1; len <= 15; ++len)
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] == len) h.symbols.push_back(int(s));
    return h;
}

// Reads a code one bit at a time, most significant first. At each length, first is the smallest
// code of that length and index is the list position of its first symbol. Example with 18 at
// length 1 and 1, 2 at length 2, so symbols = [18, 1, 2]: bits 1,1 give code 1 at length 1, which
// misses because 1 - 1 is not below 0. Then first becomes 2 and code 3, and 3 - 2 < 2 picks index
// 1 + 1 = 2, symbol 2.
Result<int> ref_decode(RefReader& r, const RefHuffman& h) {
    int64_t code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
        uint32_t b;
        if (!r.read_bit(b)) return ref_eof();
        code |= b;
        int64_t count = h.count[len];
        if (code - count < first) {
            int64_t i = index + (code - first);
            // Over-subscribed counts can make code - first negative or point past the list; this
            // check turns that into an error before the list is indexed.
            if (i < 0 || i >= int64_t(h.symbols.size()))
                return ref_filter_error("Huffman symbol index out of range");
            return h.symbols[size_t(i)];
        }
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    // Fifteen bits with no match means the code is incomplete or empty at this prefix.
    return ref_filter_error("Invalid Huffman code in DEFLATE stream");
}

// Base match lengths for length symbols 257 to 285, with the number of extra bits for each below.
// Base plus extra-bit value gives the length: symbol 266 is base 13 with 1 extra bit, so length 13
// or 14.
constexpr int kRefLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int kRefLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Base distances for distance symbols 0 to 29, with their extra-bit counts below. Symbol 29 with
// 13 extra bits reaches at most 24577 + 8191 = 32768.
constexpr int kRefDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                  33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int kRefDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                   6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Decodes raw DEFLATE blocks into at most limit bytes. Output past limit is a security-limit
// error; every other fault is an unsupported-filter error whose fixed detail text the table-driven
// decoder must reproduce.
Result<Bytes> ref_inflate(ByteView data, uint64_t limit) {
    RefReader r{data};
    Bytes out;
    auto limit_error = [&] {
        return PdfError::security_limit("Flate expanded output exceeds limit " + std::to_string(limit));
    };
    for (bool any_block = false;; any_block = true) {
        // Input that ends after a complete block (at most the padding of its last byte left) is
        // the output so far.
        if (any_block && (r.data.size() - r.pos) * 8 - r.bit < 8) return out;
        uint32_t final_block, type;
        if (!r.read_bits(1, final_block) || !r.read_bits(2, type)) return ref_eof();
        // A stored block skips to the next byte boundary, then reads LEN and NLEN, which must be
        // one's complements of each other.
        if (type == 0) {
            if (r.bit) {
                r.bit = 0;
                ++r.pos;
            }
            uint32_t len, nlen;
            if (!r.read_bits(16, len) || !r.read_bits(16, nlen)) return ref_eof();
            if (nlen != (~len & 0xFFFF)) return ref_filter_error("Corrupt stored DEFLATE block length");
            // The limit is checked for the whole block before copying, so an oversized stored
            // block fails without adding any of its bytes.
            if (out.size() + len > limit) return limit_error();
            for (uint32_t i = 0; i < len; ++i) {
                uint32_t b;
                if (!r.read_bits(8, b)) return ref_eof();
                out.push_back(uint8_t(b));
            }
        } else if (type == 3) {
            return ref_filter_error("Reserved DEFLATE block type 3");
        } else {
            RefHuffman lit, dist;
            // Fixed codes give literal/length lengths 8, 9, 7 and 8 over 0-143, 144-255, 256-279
            // and 280-287, plus 32 five-bit distance codes. Distance symbols 30 and 31 decode and
            // are rejected only when used.
            if (type == 1) {
                std::vector<uint8_t> l(288);
                for (int s = 0; s < 288; ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
                lit = OSTRIVEL_TRY(ref_build(l));
                dist = OSTRIVEL_TRY(ref_build(std::vector<uint8_t>(32, 5)));
            } else {
                // HLIT, HDIST and HCLEN are stored minus 257, 1 and 4. The 5-bit fields can
                // therefore reach 288 and 32, which makes the range checks below necessary.
                uint32_t hlit, hdist, hclen;
                if (!r.read_bits(5, hlit) || !r.read_bits(5, hdist) || !r.read_bits(4, hclen)) return ref_eof();
                hlit += 257;
                hdist += 1;
                hclen += 4;
                if (hlit > 286 || hdist > 30) return ref_filter_error("Invalid dynamic Huffman header");
                // Code-length code lengths arrive in this order; entries beyond HCLEN are not sent
                // and stay 0.
                static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
                std::vector<uint8_t> cl(19, 0);
                for (uint32_t i = 0; i < hclen; ++i) {
                    uint32_t v;
                    if (!r.read_bits(3, v)) return ref_eof();
                    cl[order[i]] = uint8_t(v);
                }
                RefHuffman clh = OSTRIVEL_TRY(ref_build(cl));
                std::vector<uint8_t> lengths;
                // Literal/length and distance lengths are read as one run, so a repeat may carry
                // from the last literal length into the distance lengths.
                while (lengths.size() < hlit + hdist) {
                    int sym = OSTRIVEL_TRY(ref_decode(r, clh));
                    if (sym < 16) {
                        lengths.push_back(uint8_t(sym));
                        continue;
                    }
                    uint32_t rep;
                    uint8_t value = 0;
                    // Symbol 16 repeats the previous length 3-6 times, 17 writes 3-10 zeros and 18
                    // writes 11-138 zeros.
                    if (sym == 16) {
                        if (lengths.empty()) return ref_filter_error("Huffman repeat 16 with empty lengths");
                        value = lengths.back();
                        if (!r.read_bits(2, rep)) return ref_eof();
                        rep += 3;
                    } else if (sym == 17) {
                        if (!r.read_bits(3, rep)) return ref_eof();
                        rep += 3;
                    } else if (sym == 18) {
                        if (!r.read_bits(7, rep)) return ref_eof();
                        rep += 11;
                    } else {
                        return ref_filter_error("Invalid code-length symbol");
                    }
                    // Repeats that would pass hlit + hdist are cut off silently rather than
                    // reported.
                    for (uint32_t i = 0; i < rep && lengths.size() < hlit + hdist; ++i) lengths.push_back(value);
                }
                lit = OSTRIVEL_TRY(ref_build(std::vector<uint8_t>(lengths.begin(), lengths.begin() + hlit)));
                dist = OSTRIVEL_TRY(ref_build(std::vector<uint8_t>(lengths.begin() + hlit, lengths.end())));
            }
            for (;;) {
                int sym = OSTRIVEL_TRY(ref_decode(r, lit));
                // A literal fails only once out already holds limit bytes, so output of exactly
                // limit bytes succeeds.
                if (sym < 256) {
                    if (out.size() >= limit) return limit_error();
                    out.push_back(uint8_t(sym));
                } else if (sym == 256) {
                    break;
                } else if (sym <= 285) {
                    uint32_t e;
                    if (!r.read_bits(kRefLengthExtra[sym - 257], e)) return ref_eof();
                    size_t length = size_t(kRefLengthBase[sym - 257]) + e;
                    int ds = OSTRIVEL_TRY(ref_decode(r, dist));
                    if (ds >= 30) return ref_filter_error("Invalid DEFLATE distance symbol");
                    if (!r.read_bits(kRefDistExtra[ds], e)) return ref_eof();
                    size_t distance = size_t(kRefDistBase[ds]) + e;
                    // Distances are checked against all output so far, not a 32 KiB window, so
                    // only a reach back before the first byte fails.
                    if (distance > out.size()) return ref_filter_error("DEFLATE distance out of bounds");
                    if (out.size() + length > limit) return limit_error();
                    // Copying byte by byte lets a match overlap its own output: after 'a',
                    // distance 1 with length 4 gives "aaaa".
                    for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
                } else {
                    return PdfError::unsupported_filter("Invalid DEFLATE literal/length symbol " +
                                                        std::to_string(sym));
                }
            }
        }
        // A non-final block is followed by the next header. The final block returns at once, so
        // nothing after it, including a zlib Adler-32 trailer, is read.
        if (final_block) return out;
    }
}

// Accepts zlib-wrapped or raw DEFLATE. Data count as zlib when the first byte has low nibble 8 and
// bit 7 clear, and the two header bytes read big-endian are a multiple of 31; for example 78 9C is
// 30876 = 31 × 996. Anything else is decoded as raw blocks.
Result<Bytes> ref_flate_decode(ByteView data, uint64_t limit) {
    if (data.size() < 2) return ref_filter_error("Flate stream too short");
    if ((data[0] & 0x8F) == 0x08 && (data[0] * 256 + data[1]) % 31 == 0) {
        // With the dictionary flag set, four more header bytes are skipped and their value is
        // ignored.
        if (data[1] & 0x20) {
            if (data.size() < 6) return ref_filter_error("Truncated zlib FDICT");
            return ref_inflate(data.subspan(6), limit);
        }
        return ref_inflate(data.subspan(2), limit);
    }
    return ref_inflate(data, limit);
}

// Packs bits into bytes starting at bit 0. used starts at 8 so that the first put appends a fresh
// byte.
struct RefBitWriter {
    Bytes bytes;
    unsigned used = 8;
    void put(uint64_t value, unsigned n) {  // least significant bit first
        for (unsigned i = 0; i < n; ++i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= uint8_t(((value >> i) & 1) << used++);
        }
    }
    void put_code(uint32_t code, unsigned n) {  // Huffman codes: most significant bit first
        for (unsigned i = n; i-- > 0;) put((code >> i) & 1, 1);
    }
};

// Writes symbol s in the fixed literal/length code. Symbols 0-143 use 8-bit codes from 0x30,
// 144-255 use 9-bit codes from 0x190, 256-279 use 7-bit codes from 0, and 280-287 use 8-bit codes
// from 0xC0.
void ref_fixed_literal(RefBitWriter& w, unsigned s) {
    if (s < 144) w.put_code(0x30 + s, 8);
    else if (s < 256) w.put_code(0x190 + s - 144, 9);
    else if (s < 280) w.put_code(s - 256, 7);
    else w.put_code(0xC0 + s - 280, 8);
}

// The fixed form is one final block built by greedy matching. If it is not strictly smaller,
// stored blocks are used instead. Either body is wrapped in 78 9C and a big-endian Adler-32 of the
// input.
Bytes ref_flate_encode(ByteView data) {
    const size_t n = data.size();
    RefBitWriter w;
    // The block header is final bit 1, then block type 1 (fixed codes) in two bits.
    w.put(1, 1);
    w.put(1, 2);
    // head maps each hash to the latest position inserted with it, and link[p] to the previous
    // position with the same hash. -1 ends a chain.
    std::vector<int64_t> head(16384, -1), link(n, -1);
    // The hash takes the low 4 bits of the first byte and all of the next two, so every value is
    // at most 16383 and fits head. Bytes that differ only in their high nibble share a chain and
    // are told apart by the three-byte comparison.
    auto hash = [&](size_t p) { return ((data[p] & 0x0F) << 10) ^ (data[p + 1] << 5) ^ data[p + 2]; };
    auto insert = [&](size_t p) {
        int64_t old = head[hash(p)];
        link[p] = old;
        head[hash(p)] = int64_t(p);
        return old;
    };
    size_t p = 0;
    while (p < n) {
        // The last two bytes cannot start a three-byte hash, so they are always written as
        // literals.
        if (n - p < 3) {
            ref_fixed_literal(w, data[p++]);
            continue;
        }
        int64_t cand = insert(p);
        size_t best = 0, best_dist = 0;
        // Visits at most 32 candidates, newest first, and stops at the first one more than 32768
        // back, since chains only get older. Only a strictly longer match replaces the best, so
        // the nearest wins ties; a length of 258 ends the search.
        for (int visits = 0; cand >= 0 && visits < 32; ++visits) {
            size_t c = size_t(cand);
            if (p - c > 32768) break;
            if (data[c] == data[p] && data[c + 1] == data[p + 1] && data[c + 2] == data[p + 2]) {
                size_t len = 3;
                while (len < std::min<size_t>(258, n - p) && data[c + len] == data[p + len]) ++len;
                if (len > best) {
                    best = len;
                    best_dist = p - c;
                    if (len == 258) break;
                }
            }
            cand = link[c];
        }
        if (best >= 3) {
            // Picks the largest length symbol whose base does not exceed best. For best 12 the
            // scan stops at index 8 (base 11), giving symbol 265 and extra value 1 in 1 bit.
            int i = 28;
            while (kRefLengthBase[i] > int(best)) --i;
            ref_fixed_literal(w, 257 + i);
            w.put(uint32_t(best - kRefLengthBase[i]), kRefLengthExtra[i]);
            // Distances are coded the same way. For best_dist 6 the scan stops at index 4 (base
            // 5), giving five-bit code 4 and extra value 1 in 1 bit.
            int d = 29;
            while (kRefDistBase[d] > int(best_dist)) --d;
            w.put_code(d, 5);
            w.put(uint32_t(best_dist - kRefDistBase[d]), kRefDistExtra[d]);
            // Positions inside the match are hashed so later matches can start there. Only
            // positions with two bytes after them are hashed, since the hash reads p + 2.
            for (size_t q = p + 1; q < p + best; ++q)
                if (q + 2 < n) insert(q);
            p += best;
        } else {
            ref_fixed_literal(w, data[p++]);
        }
    }
    // Seven zero bits are the fixed code of end-of-block symbol 256.
    w.put_code(0, 7);

    // Stored blocks hold at most 65535 bytes each. Every block has a header byte (1 on the last
    // block for its final bit, otherwise 0), then LEN little-endian and its complement NLEN. The
    // do-while emits one empty final block for empty input.
    Bytes stored;
    size_t pos = 0;
    do {
        size_t len = std::min<size_t>(65535, n - pos);
        stored.push_back(pos + len == n ? 1 : 0);
        stored.push_back(uint8_t(len));
        stored.push_back(uint8_t(len >> 8));
        stored.push_back(uint8_t(~len));
        stored.push_back(uint8_t(~len >> 8));
        stored.insert(stored.end(), data.begin() + ptrdiff_t(pos), data.begin() + ptrdiff_t(pos + len));
        pos += len;
    } while (pos < n);

    Bytes out = {0x78, 0x9C};
    // The fixed form wins only when strictly shorter, so equal sizes go to stored. For empty input
    // the fixed form is 10 bits, bytes 03 00, against five stored bytes.
    const Bytes& body = w.bytes.size() < stored.size() ? w.bytes : stored;
    out.insert(out.end(), body.begin(), body.end());
    // The checksum comes from zlib's global adler32, not the codec's own.
    uint32_t adler = uint32_t(::adler32(1, data.data(), uInt(n)));
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(adler >> s));
    return out;
}

// ---- Helpers -----------------------------------------------------------------------------------

Bytes zlib_compress(ByteView data, int level, int window_bits = 15, int strategy = Z_DEFAULT_STRATEGY) {
    // Compresses in a single Z_FINISH call into a buffer of deflateBound plus slack. A negative
    // window_bits makes zlib emit raw DEFLATE with no header or trailer.
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, window_bits, 8, strategy), Z_OK);
    Bytes out(deflateBound(&s, uLong(data.size())) + 16);
    s.next_in = const_cast<Bytef*>(data.data());
    s.avail_in = uInt(data.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Uses a buffer one byte larger than expected, so any extra output shows up as a failed Z_OK check
// or a mismatch in the comparison. A failure returns empty bytes.
Bytes zlib_uncompress(ByteView data, size_t expected) {
    Bytes out(expected + 1);
    uLongf len = uLongf(out.size());
    int rc = ::uncompress(out.data(), &len, data.data(), uLong(data.size()));
    EXPECT_EQ(rc, Z_OK);
    out.resize(rc == Z_OK ? len : 0);
    return out;
}

// Inputs of several characters: empty, tiny, text, random, runs, and mixtures.
std::vector<Bytes> sample_inputs() {
    // A fixed seed keeps every run on the same inputs.
    std::mt19937 rng(12345);
    std::vector<Bytes> v;
    v.push_back({});
    v.push_back({'a'});
    v.push_back({'a', 'b'});
    v.push_back({'a', 'a', 'a'});
    v.push_back(Bytes(1000, 0));
    v.push_back(Bytes(70000, 'x'));
    std::string text;
    while (text.size() < 200000)
        text += "BT /F1 12 Tf 72 712 Td (The quick brown fox jumps over the lazy dog " +
                std::to_string(rng() % 1000) + ") Tj ET\n0.5 0 0 RG 10 10 m 200 " +
                std::to_string(rng() % 300) + " l S\n";
    v.push_back(Bytes(text.begin(), text.end()));
    // Random sizes around 65535 and 65536 put the stored form at and across its 65535-byte block
    // limit.
    for (size_t n : {1u, 2u, 3u, 4u, 5u, 17u, 300u, 65535u, 65536u, 65537u, 140000u}) {
        Bytes r(n);
        for (auto& b : r) b = uint8_t(rng());
        v.push_back(r);
    }
    // Few symbols (many matches and hash collisions), and bytes that differ only in their high
    // nibble (same hash, failing the three-byte test).
    Bytes few(100000), nibbles(50000);
    for (auto& b : few) b = "ab"[rng() % 2];
    for (auto& b : nibbles) b = uint8_t((rng() % 16) << 4 | 5);
    v.push_back(few);
    v.push_back(nibbles);
    // Repeats at distances around the 32 KiB window edge.
    Bytes window(100000);
    // After 32768 random bytes, each byte repeats the one 32768 or 32769 back, switching every
    // 7000 bytes. This places matches exactly at and just past the encoder's 32768 distance limit.
    for (size_t i = 0; i < window.size(); ++i) window[i] = i < 32768 ? uint8_t(rng()) : window[i - 32768 - (i / 7000) % 2];
    v.push_back(window);
    // Random data with copied stretches of varied lengths and distances.
    Bytes mixed;
    while (mixed.size() < 150000) {
        if (mixed.size() > 10 && rng() % 2) {
            // Distances up to 40000 reach past the 32768 window. Literals come from 64 values, so
            // short accidental matches occur as well.
            size_t dist = 1 + rng() % std::min<size_t>(mixed.size(), 40000);
            size_t len = 1 + rng() % 300;
            for (size_t i = 0; i < len; ++i) mixed.push_back(mixed[mixed.size() - dist]);
        } else {
            for (int i = rng() % 20; i >= 0; --i) mixed.push_back(uint8_t(rng() % 64));
        }
    }
    v.push_back(mixed);
    return v;
}

// The decoders must agree on success. Then they must match on every byte, or on the error kind and
// the exact detail text.
void expect_same_as_reference(ByteView input, uint64_t limit) {
    auto fast = flate_decode(input, limit);
    auto ref = ref_flate_decode(input, limit);
    ASSERT_EQ(fast.ok(), ref.ok()) << (fast.ok() ? "reference: " + ref.error().detail
                                                 : "decoder: " + fast.error().detail);
    if (fast.ok()) {
        EXPECT_TRUE(*fast == *ref);
    } else {
        EXPECT_EQ(fast.error().kind, ref.error().kind);
        EXPECT_EQ(fast.error().detail, ref.error().detail);
    }
}

// Gives error text for assertion messages, or "(success)" when r holds bytes.
std::string error_detail(const Result<Bytes>& r) { return r.ok() ? "(success)" : r.error().detail; }

Bytes hex(std::initializer_list<uint8_t> b) { return Bytes(b); }

// A writer for hand-made DEFLATE data.
struct BitWriter : RefBitWriter {
    // Chainable forms of put and put_code for building streams bit by bit.
    BitWriter& bits(uint32_t v, unsigned n) { put(v, n); return *this; }
    BitWriter& code(uint32_t c, unsigned n) { put_code(c, n); return *this; }
};

// ---- Decoder -----------------------------------------------------------------------------------

TEST(FlateDecode, DecodesZlibOutputOfEveryLevelAndStrategy) {
    // Every sample, at levels 0 to 9, zlib-wrapped and raw, and then with four strategies at level
    // 6, must decode back to itself with no limit.
    for (const Bytes& input : sample_inputs()) {
        for (int level = 0; level <= 9; ++level) {
            for (int window_bits : {15, -15}) {
                Bytes z = zlib_compress(input, level, window_bits);
                if (window_bits < 0 && z.size() >= 2 && (z[0] & 0x8F) == 8 && (z[0] * 256 + z[1]) % 31 == 0)
                    continue;  // raw data that reads as a zlib header
                auto out = flate_decode(z, UINT64_MAX);
                ASSERT_TRUE(out.ok()) << error_detail(out) << " level " << level;
                EXPECT_TRUE(*out == input) << "level " << level << " size " << input.size();
            }
        }
        for (int strategy : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
            auto out = flate_decode(zlib_compress(input, 6, 15, strategy), UINT64_MAX);
            ASSERT_TRUE(out.ok()) << error_detail(out);
            EXPECT_TRUE(*out == input);
        }
    }
}

TEST(FlateDecode, AgreesWithReferenceOnDamagedData) {
    std::mt19937 rng(777);
    std::vector<Bytes> streams;
    auto inputs = sample_inputs();
    for (size_t i = 0; i < inputs.size(); ++i) {
        Bytes in = inputs[i];
        // Inputs are cut to 3000 bytes so the damage loops stay short, and level i % 10 varies the
        // zlib settings across inputs.
        if (in.size() > 3000) in.resize(3000);
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY})
            streams.push_back(zlib_compress(in, int(i % 10), 15, strategy));
        streams.push_back(flate_encode(in));
    }
    // Each stream is truncated in steps of 1 + size / 60, which means at every byte for streams
    // under 60 bytes. It is then damaged in 40 trials.
    for (const Bytes& z : streams) {
        SCOPED_TRACE(::testing::PrintToString(z.size()));
        // Truncations, at every byte of small streams.
        for (size_t cut = 0; cut <= z.size(); cut += 1 + z.size() / 60) expect_same_as_reference(ByteView(z).first(cut), UINT64_MAX);
        // Flipped bits and overwritten bytes, a few at a time.
        for (int trial = 0; trial < 40; ++trial) {
            Bytes d = z;
            for (int k = 0; k <= trial % 3; ++k) {
                // Positions from 2 onward keep the zlib header intact, so the damage lands in the
                // blocks or the trailer.
                size_t at = 2 + rng() % (d.size() - 2);
                if (trial % 2) d[at] ^= uint8_t(1 << (rng() % 8));
                else d[at] = uint8_t(rng());
            }
            expect_same_as_reference(d, UINT64_MAX);
        }
    }
    // Random bytes behind each block type: dynamic headers this way declare incomplete and
    // over-subscribed codes of every shape.
    for (int trial = 0; trial < 3000; ++trial) {
        Bytes d(2 + rng() % 200);
        for (auto& b : d) b = uint8_t(rng());
        // Bit 0 of the first byte is the final flag, alternating every four trials, and bits 1-2
        // are the block type, cycling through all four. The rest of the data is random.
        d[0] = uint8_t((d[0] & ~7) | (trial % 4) << 1 | (trial / 4) % 2);
        expect_same_as_reference(d, UINT64_MAX);
        // A random limit under 64 also requires both decoders to give the same limit error, or the
        // same other error.
        expect_same_as_reference(d, rng() % 64);
    }
}

TEST(FlateDecode, OutputLimitIsExact) {
    // Outputs ending in a literal, a match and a stored block.
    std::vector<Bytes> cases;
    Bytes lit(5000);
    for (size_t i = 0; i < lit.size(); ++i) lit[i] = uint8_t(i * 7 + i / 300);
    lit.push_back('!');
    cases.push_back(zlib_compress(lit, 9));
    cases.push_back(zlib_compress(Bytes(10000, 'm'), 9));
    cases.push_back(zlib_compress(lit, 0));
    for (const Bytes& z : cases) {
        Bytes full = *flate_decode(z, UINT64_MAX);
        auto exact = flate_decode(z, full.size());
        ASSERT_TRUE(exact.ok());
        EXPECT_TRUE(*exact == full);
        // One byte under the full size must fail with a security-limit error whose text names that
        // limit.
        auto over = flate_decode(z, full.size() - 1);
        ASSERT_FALSE(over.ok());
        EXPECT_EQ(over.error().kind, ErrorKind::SecurityLimit);
        EXPECT_EQ(format_error(over.error()),
                  "Security limit exceeded: Flate expanded output exceeds limit " + std::to_string(full.size() - 1));
        expect_same_as_reference(z, full.size() - 1);
    }
}

TEST(FlateDecode, ContainerRules) {
    Bytes data = {'h', 'e', 'l', 'l', 'o'};
    Bytes z = zlib_compress(data, 6);
    // A corrupted Adler-32 and bytes after the trailer must still decode, as they do in the
    // reference, which stops at the final block.
    Bytes bad_adler = z;
    bad_adler.back() ^= 0xFF;
    Bytes trailing = z;
    trailing.insert(trailing.end(), {'g', 'a', 'r', 'b', 'a', 'g', 'e'});
    // 78 BB passes the header test (30907 = 31 × 997) with the dictionary flag 0x20 set. The four
    // bytes 1 2 3 4 are therefore skipped before the compressed blocks.
    Bytes fdict = {0x78, 0xBB, 1, 2, 3, 4};
    Bytes fdict_body(z.begin() + 2, z.end());
    fdict.insert(fdict.end(), fdict_body.begin(), fdict_body.end());
    for (const Bytes& ok : {bad_adler, trailing, zlib_compress(data, 6, -15), fdict}) {
        auto out = flate_decode(ok, 100);
        ASSERT_TRUE(out.ok()) << error_detail(out);
        EXPECT_TRUE(*out == data);
    }

    struct Case {
        Bytes input;
        const char* detail;
    };
    // 07 fails the header test and is read as raw data: its bit 0 is the final flag and bits 1-2
    // give type 3.
    const Case failures[] = {
        {hex({0x78, 0x9C}), "Unexpected EOF in DEFLATE stream"},
        {hex({0x78}), "Flate stream too short"},
        {hex({}), "Flate stream too short"},
        {hex({0x78, 0xBB, 0x00, 0x00, 0x00}), "Truncated zlib FDICT"},
        // 78 00 fails the header test: read as raw data, whose first block is of type 0 with a
        // bad NLEN.
        {hex({0x78, 0x00, 0x00, 0x00, 0x00, 0x00}), "Corrupt stored DEFLATE block length"},
        {hex({0x07}), "Flate stream too short"},
        {hex({0x07, 0x00}), "Reserved DEFLATE block type 3"},
        // A stored block whose LEN runs past the input.
        {hex({0x78, 0x9C, 0x01, 0x10, 0x00, 0xEF, 0xFF, 'a', 'b'}), "Unexpected EOF in DEFLATE stream"},
    };
    // Each failure must be an unsupported-filter error with exactly the listed detail, matching
    // the reference.
    for (const Case& c : failures) {
        auto out = flate_decode(c.input, 1000);
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error().kind, ErrorKind::UnsupportedFilter);
        EXPECT_EQ(out.error().detail, c.detail);
        expect_same_as_reference(c.input, 1000);
    }
}

// A writer that flushed and never finished the stream (common in incremental updates): the
// data ends right after a complete block, and decodes to what zlib gives for it. Data that ends
// inside a block, or before any block, still fails.
TEST(FlateDecode, UnfinishedStreamEndingAtABlockBoundary) {
    // Compresses with a sync or full flush and no Z_FINISH, optionally in two halves. The stream
    // therefore ends after an empty non-final stored block, with no trailer.
    auto flushed = [](ByteView data, int flush, bool twice) {
        z_stream s{};
        EXPECT_EQ(deflateInit(&s, 6), Z_OK);
        Bytes out(deflateBound(&s, uLong(data.size())) + 64);
        s.next_out = out.data();
        s.avail_out = uInt(out.size());
        std::vector<ByteView> parts{data};
        if (twice) parts = {data.first(data.size() / 2), data.subspan(data.size() / 2)};
        for (ByteView part : parts) {
            s.next_in = const_cast<Bytef*>(part.data());
            s.avail_in = uInt(part.size());
            EXPECT_EQ(deflate(&s, flush), Z_OK);
        }
        out.resize(s.total_out);
        deflateEnd(&s);
        return out;
    };
    // This is zlib's own reading of the stream. inflate with Z_SYNC_FLUSH returns what it has
    // decoded, and either Z_OK or Z_BUF_ERROR is accepted, since neither signals bad data.
    auto zlib_partial = [](ByteView data, size_t expected) {
        z_stream s{};
        EXPECT_EQ(inflateInit(&s), Z_OK);
        Bytes out(expected + 1);
        s.next_in = const_cast<Bytef*>(data.data());
        s.avail_in = uInt(data.size());
        s.next_out = out.data();
        s.avail_out = uInt(out.size());
        const int rc = inflate(&s, Z_SYNC_FLUSH);
        EXPECT_TRUE(rc == Z_OK || rc == Z_BUF_ERROR) << rc;
        out.resize(s.total_out);
        inflateEnd(&s);
        return out;
    };
    for (const Bytes& input : sample_inputs()) {
        if (input.empty()) continue;
        for (int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH}) {
            for (bool twice : {false, true}) {
                SCOPED_TRACE(::testing::PrintToString(std::tuple(input.size(), flush, twice)));
                const Bytes z = flushed(input, flush, twice);
                auto out = flate_decode(z, UINT64_MAX);
                ASSERT_TRUE(out.ok()) << error_detail(out);
                EXPECT_TRUE(*out == input);
                EXPECT_TRUE(*out == zlib_partial(z, input.size()));
                expect_same_as_reference(z, UINT64_MAX);
                // Cut inside the last block (the empty stored block a sync or full flush ends
                // with): the error of truncated data, as before.
                const Bytes cut(z.begin(), z.end() - 1);
                // Dropping the last byte leaves the empty stored block's NLEN incomplete, which
                // both decoders must report as EOF.
                expect_same_as_reference(cut, UINT64_MAX);
                auto short_out = flate_decode(cut, UINT64_MAX);
                ASSERT_FALSE(short_out.ok());
                EXPECT_EQ(short_out.error().detail, "Unexpected EOF in DEFLATE stream");
            }
        }
    }
}

TEST(FlateDecode, HandMadeBlocks) {
    // None of these streams carries a zlib header; raw copies out the writer's bytes.
    auto raw = [](const BitWriter& w) { return Bytes(w.bytes); };
    // A dynamic header with the given HLIT, HDIST, and code-length code lengths for symbols 16,
    // 17, 18, 0 (HCLEN 4: the rest stay 0).
    auto dynamic = [](unsigned hlit, unsigned hdist) {
        BitWriter w;
        // Writes final bit 1, type 2, the three counts, and an HCLEN field of 0, so four
        // code-length lengths follow.
        w.bits(1, 1).bits(2, 2).bits(hlit - 257, 5).bits(hdist - 1, 5).bits(0, 4);
        return w;
    };
    struct Case {
        Bytes input;
        const char* detail;
    };
    std::vector<Case> cases;
    // HLIT 287 fits the 5-bit field as 30 but exceeds 286. HDIST 31 below likewise fits as 30 but
    // exceeds 30.
    cases.push_back({raw(dynamic(287, 1).bits(0, 30)), "Invalid dynamic Huffman header"});
    cases.push_back({raw(dynamic(257, 31).bits(0, 30)), "Invalid dynamic Huffman header"});
    {
        // Code-length code: 0 and 16 with one bit each (0 -> '0', 16 -> '1'); the first symbol
        // read is 16.
        BitWriter w = dynamic(257, 1);
        // The lengths for 16, 17, 18 and 0 are 1, 0, 0 and 1. Symbols 0 and 16 therefore take the
        // two one-bit codes, 0 first by symbol order.
        w.bits(1, 3).bits(0, 3).bits(0, 3).bits(1, 3);
        w.code(1, 1).bits(0, 2).bits(0, 40);
        cases.push_back({raw(w), "Huffman repeat 16 with empty lengths"});
    }
    {
        // Fixed block: literal 'a', then length symbol 257 with distance symbol 30.
        BitWriter w;
        // Seven-bit code 1 is symbol 257 (length 3). Five-bit 30 is a valid fixed distance code
        // whose symbol has no base.
        w.bits(1, 1).bits(1, 2).code(0x30 + 'a', 8).code(1, 7).code(30, 5).bits(0, 16);
        cases.push_back({raw(w), "Invalid DEFLATE distance symbol"});
    }
    {
        BitWriter w;
        w.bits(1, 1).bits(1, 2).code(0xC0 + 6, 8).bits(0, 16);  // symbol 286
        cases.push_back({raw(w), "Invalid DEFLATE literal/length symbol 286"});
    }
    {
        // Fixed block: 'a', then a match of 3 at distance 2 with only one byte behind.
        BitWriter w;
        w.bits(1, 1).bits(1, 2).code(0x30 + 'a', 8).code(1, 7).code(1, 5).bits(0, 16);
        cases.push_back({raw(w), "DEFLATE distance out of bounds"});
    }
    {
        // A distance of 32768 with 100 bytes behind: out of bounds however small the window.
        BitWriter w;
        w.bits(1, 1).bits(1, 2);
        for (int i = 0; i < 100; ++i) w.code(0x30 + 'a', 8);
        // Distance code 29 plus 8191 in 13 extra bits gives 24577 + 8191 = 32768, far beyond the
        // 100 bytes output so far.
        w.code(1, 7).code(29, 5).bits(8191, 13).bits(0, 16);
        cases.push_back({raw(w), "DEFLATE distance out of bounds"});
    }
    for (const Case& c : cases) {
        ASSERT_GE(c.input.size(), 2u);
        // Each case must fail the zlib header test so that it is decoded as raw data from its
        // first bit.
        ASSERT_FALSE((c.input[0] & 0x8F) == 8 && (c.input[0] * 256 + c.input[1]) % 31 == 0);
        auto out = flate_decode(c.input, 1000);
        ASSERT_FALSE(out.ok()) << c.detail;
        EXPECT_EQ(out.error().kind, ErrorKind::UnsupportedFilter);
        EXPECT_EQ(out.error().detail, c.detail);
        expect_same_as_reference(c.input, 1000);
    }

    // A dynamic block whose only codes are 'a', end of block and one distance code, all of
    // length 1. Code-length code: 18 -> '0', 1 -> '10', 2 -> '11'.
    BitWriter w;
    // HLIT and HDIST fields of 0 ask for 257 and 1 lengths. The HCLEN field 14 gives 18
    // code-length lengths.
    w.bits(1, 1).bits(2, 2).bits(0, 5).bits(0, 5).bits(18 - 4, 4);
    // HCLEN 18: order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
    const unsigned order_lengths[18] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
    for (unsigned l : order_lengths) w.bits(l, 3);
    // Each zeros(n) writes code-length symbol 18 (code '0') followed by n - 11 in seven bits.
    auto zeros = [&](unsigned n) { w.code(0, 1).bits(n - 11, 7); };
    zeros(97);                   // 0..96
    w.code(2, 2);                // 97 'a': length 1
    zeros(138);                  // 98..235
    zeros(20);                   // 236..255
    w.code(2, 2);                // 256: length 1
    w.code(2, 2);                // distance 0: length 1, HLIT + HDIST = 258 reached...
    // ...so nothing more is read for the lengths. Now the data: 'a' '0', end '1'.
    w.code(0, 1).code(0, 1).code(1, 1).bits(0, 16);
    // Only one distance code is defined, which is an incomplete code. The block still decodes
    // because no match uses it.
    auto out = flate_decode(w.bytes, 1000);
    ASSERT_TRUE(out.ok()) << error_detail(out);
    EXPECT_EQ(*out, (Bytes{'a', 'a'}));
    expect_same_as_reference(w.bytes, 1000);

    // An 18 at the end that would overrun HLIT + HDIST is cut off without error. Here HLIT is
    // 258 and symbol 257 gets a third code of length 1 (over-subscribed, so unreachable), and the
    // single distance length comes from an 18 asking for 138 zeros.
    BitWriter cut;
    // An HLIT field of 1 makes 258 literal/length lengths, so the final 18 has only one distance
    // length left to fill.
    cut.bits(1, 1).bits(2, 2).bits(1, 5).bits(0, 5).bits(18 - 4, 4);
    for (unsigned l : order_lengths) cut.bits(l, 3);
    auto zeros2 = [&](unsigned n) { cut.code(0, 1).bits(n - 11, 7); };
    zeros2(97);
    cut.code(2, 2);
    zeros2(138);
    zeros2(20);
    cut.code(2, 2);   // 256
    cut.code(2, 2);   // 257
    zeros2(138);      // distance 0: one zero wanted, 138 offered
    cut.code(0, 1).code(0, 1).code(1, 1).bits(0, 16);
    expect_same_as_reference(cut.bytes, 1000);
    // Here 'a', 256 and 257 all have length 1, so symbols = [97, 256, 257]. Bit 0 decodes to 'a'
    // and bit 1 to 256, so the same data again gives "aa".
    auto cut_out = flate_decode(cut.bytes, 1000);
    ASSERT_TRUE(cut_out.ok()) << error_detail(cut_out);
    EXPECT_EQ(*cut_out, (Bytes{'a', 'a'}));
}

TEST(FlateDecode, BombStopsAtLimit) {
    // About 1 KiB of input that would inflate to 1 MiB.
    Bytes z = zlib_compress(Bytes(1 << 20, 0), 9);
    // 1 MiB of zeros at level 9 must compress under 1100 bytes, so reaching the 65536 limit shows
    // the expansion is cut off early.
    ASSERT_LT(z.size(), 1100u);
    auto out = flate_decode(z, 65536);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().detail, "Flate expanded output exceeds limit 65536");
}

// ---- Encoder -----------------------------------------------------------------------------------

TEST(FlateEncode, EmptyInput) {
    // Empty input takes the fixed form. Final bit, type 1 and the seven-bit end-of-block code fill
    // 10 bits, bytes 03 00, followed by the Adler-32 of nothing, which is 1.
    EXPECT_EQ(flate_encode({}), (Bytes{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

TEST(FlateEncode, MatchesReferenceAndZlibDecodesIt) {
    for (const Bytes& input : sample_inputs()) {
        // The encoder must equal the reference byte for byte, and both zlib and flate_decode must
        // restore the input.
        Bytes ours = flate_encode(input);
        Bytes ref = ref_flate_encode(input);
        ASSERT_EQ(ours.size(), ref.size()) << "input size " << input.size();
        EXPECT_TRUE(ours == ref) << "input size " << input.size();
        EXPECT_TRUE(zlib_uncompress(ours, input.size()) == input);
        auto back = flate_decode(ours, UINT64_MAX);
        ASSERT_TRUE(back.ok());
        EXPECT_TRUE(*back == input);
    }
}

TEST(FlateEncode, IncompressibleDataUsesStoredBlocks) {
    std::mt19937 rng(5);
    Bytes input(65536);
    for (auto& b : input) b = uint8_t(rng());
    Bytes out = flate_encode(input);
    // 65536 random bytes make two stored blocks of 65535 and 1 bytes. Each has a five-byte header,
    // and they sit between the two-byte zlib header and the four-byte trailer.
    ASSERT_EQ(out.size(), 2 + 5 + 65535 + 5 + 1 + 4);
    // The first header is non-final with LEN FFFF and NLEN 0000. The second is final with LEN 0001
    // and NLEN FFFE.
    EXPECT_EQ(Bytes(out.begin() + 2, out.begin() + 7), (Bytes{0x00, 0xFF, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(Bytes(out.begin() + 7 + 65535, out.begin() + 7 + 65535 + 5), (Bytes{0x01, 0x01, 0x00, 0xFE, 0xFF}));
}

TEST(FlateEncode, StoredWinsTies) {
    // 40 distinct bytes, `high` of them coded in 9 bits: the fixed form takes
    // ceil((3 + 320 + high + 7) / 8) bytes against 45 stored. Equal at 23: stored is chosen.
    for (size_t high : {22u, 23u, 30u, 31u}) {
        Bytes input;
        for (size_t i = 0; i < 40; ++i) input.push_back(uint8_t(i < high ? 144 + i : i));
        // At high 22 the fixed form is 352 bits, exactly 44 bytes, below the 45 stored bytes. At
        // 23 it is 353 bits, which rounds up to 45 and ties.
        Bytes out = flate_encode(input);
        EXPECT_TRUE(out == ref_flate_encode(input));
        const bool stored = high >= 23;
        // These are the low three bits of the first block byte. 1 means final stored; 3 means
        // final fixed (final bit plus type 1 shifted up by one).
        EXPECT_EQ(out[2] & 7, stored ? 1 : 3) << high;  // final stored block, or final fixed block
        EXPECT_EQ(out.size(), 2 + (stored ? 45 : 44) + 4u) << high;
    }
}

TEST(FlateEncode, RunOfOneByte) {
    Bytes input(1000, 'z');
    Bytes out = flate_encode(input);
    // One literal, then matches of distance 1: 3 + 8 + 3 × (8 + 5) + (7 + 5 + 5) + 7 bits.
    auto back = flate_decode(out, 1000);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(*back == input);
    EXPECT_TRUE(out == ref_flate_encode(input));
    EXPECT_LT(out.size(), 20u);
}

}  // namespace
}  // namespace ostrivel
