// zlib / DEFLATE codec.
//
// The decoder is a whole-buffer decoder: the output buffer is the window, bits come from a 64-bit
// buffer refilled a word at a time, and Huffman codes are decoded through lookup tables (a primary
// table indexed by the next bits, with sub-tables for longer codes). Every error it reports is the
// one a plain bit-at-a-time decoder would meet first on the same input: in particular, running out
// of input while a code is still incomplete is "Unexpected EOF", and a bit pattern is only called
// invalid once 15 bits of it are known to match nothing.
//
// The encoder writes one fixed-Huffman block from greedy hash-chain matching, or stored blocks
// when those are not longer; its memory is fixed (hash heads and a 64 Ki-entry link ring). Its
// output bytes are part of every file we write (and of their /ID), so the matcher's choices are
// fixed: 14-bit hash of three bytes, newest candidate first, at most 32 candidates within 32 KiB,
// longest match wins with ties to the nearest, no lazy matching.

#include "filters/flate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "filters/decimal.hpp"
#include "object/byte_order.hpp"
#include "ostrivel/filters.hpp"

namespace ostrivel {
namespace {

// ---- Shared tables ---------------------------------------------------------------------------

constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                  15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistBase = {1,    2,    3,    4,    5,    7,     9,     13,
                                                17,   25,   33,   49,   65,   97,    129,   193,
                                                257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                                4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr unsigned kMaxCodeBits = 15;

uint32_t reverse_bits(uint32_t code, unsigned length) {
    uint32_t r = 0;
    for (unsigned i = 0; i < length; ++i) {
        r = (r << 1) | (code & 1);
        code >>= 1;
    }
    return r;
}

// ---- Decoding tables -------------------------------------------------------------------------
//
// A table entry packs: bits 0-7 the code length (bits to drop), 8-11 the kind, 12-15 the number of
// extra bits, 16-31 the value (literal byte, length or distance base, symbol, sub-table offset).
// A sub-table pointer keeps the primary width in its length field and the sub-table width in its
// extra-bits field; entries inside sub-tables carry the code's full length.

enum : uint32_t {
    kLiteral = 0,     // value: the byte (or the code-length symbol)
    kBase = 1,        // length or distance: value base, plus extra bits
    kEndOfBlock = 2,
    kSubtable = 3,    // value: offset of the sub-table
    kInvalid = 4,     // no code matches these bits
    kBadSymbol = 5,   // a code of the fixed alphabets that DEFLATE reserves; value: the symbol
    kEof = 6,         // produced by the decoder, never stored: the input ends inside a code
};

constexpr uint32_t make_entry(uint32_t kind, uint32_t value = 0, uint32_t extra = 0,
                              uint32_t length = 0) {
    return value << 16 | extra << 12 | kind << 8 | length;
}
constexpr uint32_t entry_length(uint32_t e) { return e & 0xFF; }
constexpr uint32_t entry_kind(uint32_t e) { return (e >> 8) & 0xF; }
constexpr uint32_t entry_extra(uint32_t e) { return (e >> 12) & 0xF; }
constexpr uint32_t entry_value(uint32_t e) { return e >> 16; }

constexpr uint32_t kInvalidEntry = make_entry(kInvalid);
constexpr uint32_t kEofEntry = make_entry(kEof);

constexpr unsigned kLitBits = 10;
constexpr unsigned kDistBits = 8;
constexpr unsigned kCodeLengthBits = 7;  // code-length codes are at most 7 bits: no sub-tables

// Sub-tables are at most one per symbol and at most 2^(15 - primary) entries each.
constexpr size_t table_size(unsigned primary_bits, unsigned symbols) {
    return (size_t(1) << primary_bits) + size_t(symbols) * (size_t(1) << (kMaxCodeBits - primary_bits));
}
constexpr size_t kLitTableSize = table_size(kLitBits, 288);
constexpr size_t kDistTableSize = table_size(kDistBits, 32);
constexpr size_t kCodeLengthTableSize = size_t(1) << kCodeLengthBits;

// What each symbol of the three alphabets decodes to, without its code length.
struct SymbolInfo {
    std::array<uint32_t, 288> literal_length{};
    std::array<uint32_t, 32> distance{};
    std::array<uint32_t, 19> code_length{};
};

constexpr SymbolInfo make_symbol_info() {
    SymbolInfo info;
    for (uint32_t s = 0; s < 256; ++s) info.literal_length[s] = make_entry(kLiteral, s);
    info.literal_length[256] = make_entry(kEndOfBlock);
    for (uint32_t s = 257; s < 286; ++s)
        info.literal_length[s] = make_entry(kBase, kLengthBase[s - 257], kLengthExtra[s - 257]);
    for (uint32_t s = 286; s < 288; ++s) info.literal_length[s] = make_entry(kBadSymbol, s);
    for (uint32_t s = 0; s < 30; ++s) info.distance[s] = make_entry(kBase, kDistBase[s], kDistExtra[s]);
    for (uint32_t s = 30; s < 32; ++s) info.distance[s] = make_entry(kBadSymbol, s);
    for (uint32_t s = 0; s < 19; ++s) info.code_length[s] = make_entry(kLiteral, s);
    return info;
}
constexpr SymbolInfo kSymbols = make_symbol_info();

// Builds the decoding table of a canonical code from its code lengths (each at most 15).
// Over-subscribed and incomplete sets are accepted: codes that do not fit in their length can
// never be read and are left out, and bit patterns no code matches stay kInvalid.
void build_table(const uint8_t* lengths, unsigned count, const uint32_t* info, unsigned primary_bits,
                 uint32_t* table) {
    uint32_t bl_count[kMaxCodeBits + 1] = {};
    for (unsigned s = 0; s < count; ++s) ++bl_count[lengths[s]];
    bl_count[0] = 0;

    uint32_t next_code[kMaxCodeBits + 1] = {};
    uint32_t code = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
        code = (code + bl_count[len - 1]) << 1;
        next_code[len] = code;
    }

    const uint32_t primary_size = uint32_t(1) << primary_bits;
    std::fill(table, table + primary_size, kInvalidEntry);

    // Symbols in canonical order: by length, then by symbol.
    uint16_t order[288];
    unsigned start[kMaxCodeBits + 2] = {};
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) start[len + 1] = start[len] + bl_count[len];
    for (unsigned s = 0; s < count; ++s)
        if (lengths[s]) order[start[lengths[s]]++] = uint16_t(s);
    unsigned coded = start[kMaxCodeBits];  // every symbol with a non-zero length

    // Short codes go straight into the primary table; long ones are collected per prefix.
    uint8_t sub_bits[1u << kLitBits] = {};
    uint16_t long_symbols[288];
    uint32_t long_codes[288];
    unsigned long_count = 0;
    for (unsigned i = 0; i < coded; ++i) {
        unsigned s = order[i];
        unsigned len = lengths[s];
        uint32_t c = next_code[len]++;
        if (c >= (uint32_t(1) << len)) continue;  // over-subscribed: unreachable
        uint32_t e = info[s] | len;
        if (len <= primary_bits) {
            for (uint32_t j = reverse_bits(c, len); j < primary_size; j += uint32_t(1) << len) table[j] = e;
        } else {
            uint32_t prefix = reverse_bits(c >> (len - primary_bits), primary_bits);
            sub_bits[prefix] = uint8_t(std::max<unsigned>(sub_bits[prefix], len - primary_bits));
            long_symbols[long_count] = uint16_t(s);
            long_codes[long_count++] = c;
        }
    }

    uint32_t offset = primary_size;
    for (unsigned i = 0; i < long_count; ++i) {
        unsigned len = lengths[long_symbols[i]];
        uint32_t c = long_codes[i];
        uint32_t prefix = reverse_bits(c >> (len - primary_bits), primary_bits);
        if (entry_kind(table[prefix]) != kSubtable) {
            uint32_t size = uint32_t(1) << sub_bits[prefix];
            std::fill(table + offset, table + offset + size, kInvalidEntry);
            table[prefix] = make_entry(kSubtable, offset, sub_bits[prefix], primary_bits);
            offset += size;
        }
        uint32_t sub = table[prefix];
        unsigned rest = len - primary_bits;
        uint32_t e = info[long_symbols[i]] | len;
        uint32_t size = uint32_t(1) << entry_extra(sub);
        for (uint32_t j = reverse_bits(c & ((uint32_t(1) << rest) - 1), rest); j < size; j += uint32_t(1) << rest)
            table[entry_value(sub) + j] = e;
    }
}

struct FixedTables {
    std::array<uint32_t, size_t(1) << kLitBits> literal_length;   // longest fixed code: 9 bits
    std::array<uint32_t, size_t(1) << kDistBits> distance;        // all 5 bits
};

const FixedTables& fixed_tables() {
    static const FixedTables tables = [] {
        FixedTables t;
        uint8_t lengths[288];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        build_table(lengths, 288, kSymbols.literal_length.data(), kLitBits, t.literal_length.data());
        std::fill(lengths, lengths + 32, 5);
        build_table(lengths, 32, kSymbols.distance.data(), kDistBits, t.distance.data());
        return t;
    }();
    return tables;
}

// ---- Decoder ---------------------------------------------------------------------------------

PdfError eof_error() { return PdfError::unsupported_filter("Unexpected EOF in DEFLATE stream"); }
PdfError invalid_code_error() {
    return PdfError::unsupported_filter("Invalid Huffman code in DEFLATE stream");
}

// Room kept past the write position so matches can be copied in whole words.
constexpr size_t kSlack = 16;

struct Inflater {
    const uint8_t* in;
    const uint8_t* in_end;
    uint64_t bitbuf = 0;    // unread bits, next bit lowest; above `bitcount` only bits of *in
    unsigned bitcount = 0;

    Bytes out;              // out.size() is the capacity; out[0, outpos) is the output
    uint8_t* buf = nullptr;
    size_t outpos = 0;
    uint64_t limit;

    std::unique_ptr<uint32_t[]> tables;  // dynamic literal/length, distance, code-length tables

    PdfError limit_error() const {
        return PdfError::security_limit("Flate expanded output exceeds limit " + decimal(limit));
    }

    // Tops the bit buffer up to at least 56 bits, or takes all that is left of the input.
    void refill() {
        if (in_end - in >= 8) {
            bitbuf |= load_le64(in) << bitcount;
            in += (63 - bitcount) >> 3;
            bitcount |= 56;
        } else {
            while (bitcount <= 56 && in < in_end) {
                bitbuf |= uint64_t(*in++) << bitcount;
                bitcount += 8;
            }
        }
    }

    bool need(unsigned n) {
        if (bitcount < n) refill();
        return bitcount >= n;
    }

    uint32_t take(unsigned n) {
        uint32_t v = uint32_t(bitbuf & ((uint64_t(1) << n) - 1));
        bitbuf >>= n;
        bitcount -= n;
        return v;
    }

    // Decodes and consumes the next code of `table`. Returns an entry of kind kInvalid when 15
    // known bits match no code, kEof when the input ends before the code is complete (or before
    // 15 bits could rule every code out).
    uint32_t decode(const uint32_t* table, unsigned primary_bits) {
        refill();
        uint64_t bits = bitbuf;
        if (bitcount < kMaxCodeBits) bits &= (uint64_t(1) << bitcount) - 1;
        uint32_t e = table[bits & ((uint32_t(1) << primary_bits) - 1)];
        if (entry_kind(e) == kSubtable)
            e = table[entry_value(e) + ((bits >> primary_bits) & ((uint32_t(1) << entry_extra(e)) - 1))];
        if (entry_kind(e) == kInvalid) return bitcount >= kMaxCodeBits ? e : kEofEntry;
        if (entry_length(e) > bitcount) return kEofEntry;
        bitbuf >>= entry_length(e);
        bitcount -= entry_length(e);
        return e;
    }

    // Makes room for `n` more bytes plus the copy slack; never beyond the limit plus the slack.
    void grow(size_t n) {
        size_t want = outpos + n + kSlack;
        size_t ceiling = limit > SIZE_MAX - kSlack ? SIZE_MAX : size_t(limit) + kSlack;
        size_t cap = std::min(std::max(out.size() * 2, want), ceiling);
        out.resize(cap);
        buf = out.data();
    }

    void copy_match(size_t distance, size_t length) {
        uint8_t* dst = buf + outpos;
        const uint8_t* src = dst - distance;
        outpos += length;
        if (distance >= 8) {
            // Each word read lies wholly before the word written, so overlapping runs repeat
            // correctly; the last word may spill into the slack.
            uint8_t* end = dst + length;
            do {
                std::memcpy(dst, src, 8);
                dst += 8;
                src += 8;
            } while (dst < end);
        } else if (distance == 1) {
            std::memset(dst, *src, length);
        } else {
            for (size_t i = 0; i < length; ++i) dst[i] = src[i];
        }
    }

    Status huffman_block(const uint32_t* lit, const uint32_t* dist) {
        for (;;) {
            uint32_t e = decode(lit, kLitBits);
            uint32_t kind = entry_kind(e);
            if (kind == kLiteral) {
                if (outpos >= limit) return limit_error();
                if (out.size() - outpos < kSlack + 1) grow(1);
                buf[outpos++] = uint8_t(entry_value(e));
                continue;
            }
            if (kind == kBase) {
                size_t length = entry_value(e);
                if (unsigned x = entry_extra(e)) {
                    if (!need(x)) return eof_error();
                    length += take(x);
                }
                e = decode(dist, kDistBits);
                kind = entry_kind(e);
                if (kind != kBase) {
                    if (kind == kBadSymbol)
                        return PdfError::unsupported_filter("Invalid DEFLATE distance symbol");
                    return kind == kEof ? eof_error() : invalid_code_error();
                }
                size_t distance = entry_value(e);
                if (unsigned x = entry_extra(e)) {
                    if (!need(x)) return eof_error();
                    distance += take(x);
                }
                if (distance > outpos)
                    return PdfError::unsupported_filter("DEFLATE distance out of bounds");
                if (length > limit - outpos) return limit_error();
                if (out.size() - outpos < length + kSlack) grow(length);
                copy_match(distance, length);
                continue;
            }
            if (kind == kEndOfBlock) return {};
            if (kind == kBadSymbol)
                return PdfError::unsupported_filter("Invalid DEFLATE literal/length symbol " +
                                                    decimal(entry_value(e)));
            return kind == kEof ? eof_error() : invalid_code_error();
        }
    }

    Status stored_block() {
        take(bitcount & 7);  // to the byte boundary
        if (!need(32)) return eof_error();
        uint32_t len = take(16);
        uint32_t nlen = take(16);
        if (nlen != (~len & 0xFFFF))
            return PdfError::unsupported_filter("Corrupt stored DEFLATE block length");
        if (len > limit - outpos) return limit_error();
        // Hand the whole bytes still in the bit buffer back to the input and copy directly.
        in -= bitcount / 8;
        bitbuf = 0;
        bitcount = 0;
        if (size_t(in_end - in) < len) {
            // What there is of a block cut short is data too, for a reader that keeps it.
            const size_t there = size_t(in_end - in);
            if (out.size() - outpos < there + kSlack) grow(there);
            std::memcpy(buf + outpos, in, there);
            outpos += there;
            in = in_end;
            return eof_error();
        }
        if (out.size() - outpos < len + kSlack) grow(len);
        std::memcpy(buf + outpos, in, len);
        outpos += len;
        in += len;
        return {};
    }

    Status dynamic_block() {
        if (!need(14)) return eof_error();
        unsigned hlit = take(5) + 257;
        unsigned hdist = take(5) + 1;
        unsigned hclen = take(4) + 4;
        if (hlit > 286 || hdist > 30)
            return PdfError::unsupported_filter("Invalid dynamic Huffman header");

        uint8_t code_length_lengths[19] = {};
        for (unsigned i = 0; i < hclen; ++i) {
            if (!need(3)) return eof_error();
            code_length_lengths[kCodeLengthOrder[i]] = uint8_t(take(3));
        }
        uint32_t* lit = tables.get();
        uint32_t* dist = lit + kLitTableSize;
        uint32_t* code_length_table = dist + kDistTableSize;
        build_table(code_length_lengths, 19, kSymbols.code_length.data(), kCodeLengthBits,
                    code_length_table);

        uint8_t lengths[286 + 30];
        unsigned total = hlit + hdist;
        unsigned n = 0;
        while (n < total) {
            uint32_t e = decode(code_length_table, kCodeLengthBits);
            if (entry_kind(e) != kLiteral) return entry_kind(e) == kEof ? eof_error() : invalid_code_error();
            unsigned symbol = entry_value(e);
            if (symbol < 16) {
                lengths[n++] = uint8_t(symbol);
                continue;
            }
            uint8_t value = 0;
            unsigned repeat;
            if (symbol == 16) {
                if (n == 0)
                    return PdfError::unsupported_filter("Huffman repeat 16 with empty lengths");
                value = lengths[n - 1];
                if (!need(2)) return eof_error();
                repeat = 3 + take(2);
            } else if (symbol == 17) {
                if (!need(3)) return eof_error();
                repeat = 3 + take(3);
            } else {
                if (!need(7)) return eof_error();
                repeat = 11 + take(7);
            }
            // A run past the end of the list is cut short, not refused.
            repeat = std::min(repeat, total - n);
            std::memset(lengths + n, value, repeat);
            n += repeat;
        }
        build_table(lengths, hlit, kSymbols.literal_length.data(), kLitBits, lit);
        build_table(lengths + hlit, hdist, kSymbols.distance.data(), kDistBits, dist);
        return huffman_block(lit, dist);
    }

    // Bits of input not yet consumed.
    uint64_t remaining_bits() const { return bitcount + 8 * uint64_t(in_end - in); }

    Status run() {
        for (bool any_block = false;; any_block = true) {
            // A writer that flushed (a sync flush) and never finished leaves a stream that ends
            // right after a complete block, with at most the padding of its last byte: that is the
            // data so far, as zlib-based readers take it. No block fits in fewer than 8 bits, so
            // anything shorter cannot start one.
            if (any_block && remaining_bits() < 8) return {};
            if (!need(3)) return eof_error();
            uint32_t final_block = take(1);
            uint32_t type = take(2);
            if (type == 0) {
                OSTRIVEL_CHECK(stored_block());
            } else if (type == 1) {
                const FixedTables& fixed = fixed_tables();
                OSTRIVEL_CHECK(huffman_block(fixed.literal_length.data(), fixed.distance.data()));
            } else if (type == 2) {
                if (!tables)
                    tables = std::make_unique_for_overwrite<uint32_t[]>(kLitTableSize + kDistTableSize +
                                                                        kCodeLengthTableSize);
                OSTRIVEL_CHECK(dynamic_block());
            } else {
                return PdfError::unsupported_filter("Reserved DEFLATE block type 3");
            }
            if (final_block) return {};
        }
    }
};

// ---- Encoder ---------------------------------------------------------------------------------

constexpr size_t kStoredBlockMax = 65535;
constexpr unsigned kHashBits = 14;
constexpr unsigned kMaxChain = 32;
constexpr size_t kMaxDistance = 32768;
constexpr size_t kMaxMatch = 258;

// Fixed-code bit strings, already reversed for least-significant-bit-first output.
struct FixedCodes {
    std::array<uint16_t, 288> lit_bits;
    std::array<uint8_t, 288> lit_len;
    std::array<uint32_t, kMaxMatch + 1> length_bits;  // length code and extra bits, per length
    std::array<uint8_t, kMaxMatch + 1> length_len;
    std::array<uint8_t, 30> dist_code;                 // reversed 5-bit distance codes
};

const FixedCodes& fixed_codes() {
    static const FixedCodes codes = [] {
        FixedCodes c{};
        for (unsigned s = 0; s < 288; ++s) {
            uint32_t code;
            unsigned len;
            if (s < 144) { code = 0x30 + s; len = 8; }
            else if (s < 256) { code = 0x190 + (s - 144); len = 9; }
            else if (s < 280) { code = s - 256; len = 7; }
            else { code = 0xC0 + (s - 280); len = 8; }
            c.lit_bits[s] = uint16_t(reverse_bits(code, len));
            c.lit_len[s] = uint8_t(len);
        }
        for (unsigned length = 3; length <= kMaxMatch; ++length) {
            unsigned i = 28;
            while (kLengthBase[i] > length) --i;
            unsigned s = 257 + i;
            c.length_bits[length] = c.lit_bits[s] | (uint32_t(length - kLengthBase[i]) << c.lit_len[s]);
            c.length_len[length] = uint8_t(c.lit_len[s] + kLengthExtra[i]);
        }
        for (unsigned d = 0; d < 30; ++d) c.dist_code[d] = uint8_t(reverse_bits(d, 5));
        return c;
    }();
    return codes;
}

inline size_t common_prefix(const uint8_t* a, const uint8_t* b, size_t max) {
    size_t n = 0;
    while (n + 8 <= max) {
        uint64_t x = load_le64(a + n) ^ load_le64(b + n);
        if (x) return n + size_t(std::countr_zero(x)) / 8;
        n += 8;
    }
    while (n < max && a[n] == b[n]) ++n;
    return n;
}

inline uint32_t hash3(const uint8_t* p) {
    return ((uint32_t(p[0]) & 0x0F) << 10) ^ (uint32_t(p[1]) << 5) ^ uint32_t(p[2]);
}

// Writes the fixed-Huffman form after `out` and returns its length in bytes, or 0 as soon as it
// cannot be shorter than `budget` bytes. `out` has room for `budget` + 8 bytes.
//
// Chains hold absolute positions + 1, with 0 ending a chain. A link is only followed from a
// candidate within 32 KiB of the current position, so the links live in a ring of 64 Ki entries
// indexed by position: a slot is reused only 64 Ki positions later, long after anyone can read it.
template <class Link>
size_t encode_fixed(ByteView data, uint8_t* out, size_t budget) {
    const FixedCodes& fc = fixed_codes();
    const uint8_t* src = data.data();
    const size_t n = data.size();

    constexpr size_t kRing = size_t(1) << 16;
    static_assert(kRing > kMaxDistance);
    std::vector<Link> head(size_t(1) << kHashBits, 0);
    std::unique_ptr<Link[]> link = std::make_unique_for_overwrite<Link[]>(std::clamp<size_t>(n, 1, kRing));
    auto insert = [&](size_t q) -> Link {
        uint32_t h = hash3(src + q);
        Link old = head[h];
        link[q & (kRing - 1)] = old;
        head[h] = Link(q + 1);
        return old;
    };

    uint8_t* o = out;
    uint64_t acc = 3;  // BFINAL 1, BTYPE 1
    unsigned nacc = 3;
    auto put = [&](uint32_t bits, unsigned len) {
        acc |= uint64_t(bits) << nacc;
        nacc += len;
        if (nacc >= 32) {
            uint32_t word = uint32_t(acc);
            if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
            std::memcpy(o, &word, 4);
            o += 4;
            acc >>= 32;
            nacc -= 32;
        }
    };
    // The final length is ceil((bits so far + 7 end-of-block bits) / 8).
    auto too_long = [&] { return (size_t(o - out) * 8 + nacc + 7 + 7) / 8 >= budget; };

    size_t p = 0;
    while (p < n) {
        if (n - p < 3) {
            put(fc.lit_bits[src[p]], fc.lit_len[src[p]]);
            ++p;
        } else {
            Link cand = insert(p);
            const size_t max_len = std::min(kMaxMatch, n - p);
            size_t best = 0, best_dist = 0;
            for (unsigned visits = 0; cand != 0 && visits < kMaxChain; ++visits) {
                size_t c = size_t(cand) - 1;
                size_t dist = p - c;
                if (dist > kMaxDistance) break;
                cand = link[c & (kRing - 1)];
                // Only a strictly longer match wins, so a candidate differing at the current best
                // length cannot.
                if (best >= 3 && src[c + best] != src[p + best]) continue;
                size_t len = common_prefix(src + c, src + p, max_len);
                if (len >= 3 && len > best) {
                    best = len;
                    best_dist = dist;
                    if (len == max_len) break;  // nothing later can be longer
                }
            }
            if (best >= 3) {
                put(fc.length_bits[best], fc.length_len[best]);
                size_t d = best_dist - 1;
                unsigned code, extra_bits;
                if (d < 4) {
                    code = unsigned(d);
                    extra_bits = 0;
                } else {
                    unsigned top = unsigned(std::bit_width(d)) - 1;
                    code = 2 * top + unsigned((d >> (top - 1)) & 1);
                    extra_bits = top - 1;
                }
                put(fc.dist_code[code] | uint32_t((d & ((size_t(1) << extra_bits) - 1)) << 5),
                    5 + extra_bits);
                size_t stop = std::min(p + best, n - 2);
                for (size_t q = p + 1; q < stop; ++q) insert(q);
                p += best;
            } else {
                put(fc.lit_bits[src[p]], fc.lit_len[src[p]]);
                ++p;
            }
        }
        if (too_long()) return 0;
    }
    if (too_long()) return 0;
    put(0, 7);  // end of block
    while (nacc > 0) {
        *o++ = uint8_t(acc);
        acc >>= 8;
        nacc = nacc > 8 ? nacc - 8 : 0;
    }
    return size_t(o - out);
}

size_t stored_size(size_t n) {
    size_t blocks = n == 0 ? 1 : (n + kStoredBlockMax - 1) / kStoredBlockMax;
    return n + 5 * blocks;
}

size_t encode_stored(ByteView data, uint8_t* out) {
    uint8_t* o = out;
    size_t n = data.size(), pos = 0;
    do {
        size_t len = std::min(kStoredBlockMax, n - pos);
        bool last = pos + len == n;
        *o++ = last ? 0x01 : 0x00;
        *o++ = uint8_t(len);
        *o++ = uint8_t(len >> 8);
        *o++ = uint8_t(~len);
        *o++ = uint8_t(~len >> 8);
        if (len) std::memcpy(o, data.data() + pos, len);
        o += len;
        pos += len;
    } while (pos < n);
    return size_t(o - out);
}

}  // namespace

uint32_t adler32(ByteView data, uint32_t adler) {
    constexpr uint32_t kBase = 65521;
    constexpr size_t kChunk = 5552;  // largest run before b can overflow 32 bits
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    const uint8_t* p = data.data();
    size_t n = data.size();
    while (n > 0) {
        size_t chunk = std::min(n, kChunk);
        n -= chunk;
        while (chunk >= 4) {
            a += p[0]; b += a;
            a += p[1]; b += a;
            a += p[2]; b += a;
            a += p[3]; b += a;
            p += 4;
            chunk -= 4;
        }
        while (chunk--) {
            a += *p++;
            b += a;
        }
        a %= kBase;
        b %= kBase;
    }
    return b << 16 | a;
}

namespace {

// Inflates the data into z.out[0, z.outpos).
Status run_inflater(Inflater& z, ByteView data, uint64_t output_limit) {
    z.in = data.data();
    z.in_end = data.data() + data.size();
    z.limit = output_limit;
    // A first guess at the output size; the buffer doubles as needed, never past the limit.
    uint64_t guess = std::min<uint64_t>(output_limit, uint64_t(data.size()) * 4 + 1024);
    z.out.resize(size_t(guess) + kSlack);
    z.buf = z.out.data();
    return z.run();
}

}  // namespace

Result<Bytes> inflate(ByteView data, uint64_t output_limit, bool keep_partial) {
    Inflater z;
    if (Status run = run_inflater(z, data, output_limit); !run.ok()) {
        // A fault in the data keeps what came before it when asked; a bound never does.
        if (!keep_partial || z.outpos == 0 || run.error().kind == ErrorKind::SecurityLimit) return std::move(run).error();
    }
    z.out.resize(z.outpos);
    // Decoded streams may be kept for the life of a document: give back a buffer that ended up
    // mostly unused (a small copy next to the decoding itself).
    if (z.out.capacity() - z.out.size() > z.out.capacity() / 4) z.out.shrink_to_fit();
    return std::move(z.out);
}

Result<Bytes> inflate_raw(ByteView data, uint64_t output_limit, size_t* consumed) {
    Inflater z;
    OSTRIVEL_CHECK(run_inflater(z, data, output_limit));
    z.out.resize(z.outpos);
    // The whole bytes still in the bit buffer were not taken; the partial one was.
    if (consumed) *consumed = size_t(z.in - data.data()) - z.bitcount / 8;
    return std::move(z.out);
}

Result<Bytes> flate_decode(ByteView data, uint64_t output_limit) { return flate_decode(data, output_limit, false); }

Result<Bytes> flate_decode(ByteView data, uint64_t output_limit, bool keep_partial) {
    if (data.size() < 2) return PdfError::unsupported_filter("Flate stream too short");
    uint8_t cmf = data[0], flg = data[1];
    if ((cmf & 0x8F) == 0x08 && (uint32_t(cmf) * 256 + flg) % 31 == 0) {
        size_t header = 2;
        if (flg & 0x20) {
            if (data.size() < 6) return PdfError::unsupported_filter("Truncated zlib FDICT");
            header = 6;  // the dictionary identifier is skipped; no preset dictionary is used
        }
        return inflate(data.subspan(header), output_limit, keep_partial);
    }
    return inflate(data, output_limit, keep_partial);
}

Bytes flate_encode(ByteView data) {
    const size_t stored = stored_size(data.size());
    Bytes out(2 + stored + 4 + 8);
    out[0] = 0x78;
    out[1] = 0x9C;
    size_t body = data.size() < UINT32_MAX ? encode_fixed<uint32_t>(data, out.data() + 2, stored)
                                           : encode_fixed<uint64_t>(data, out.data() + 2, stored);
    if (body == 0) body = encode_stored(data, out.data() + 2);
    uint32_t adler = adler32(data);
    uint8_t* o = out.data() + 2 + body;
    o[0] = uint8_t(adler >> 24);
    o[1] = uint8_t(adler >> 16);
    o[2] = uint8_t(adler >> 8);
    o[3] = uint8_t(adler);
    out.resize(2 + body + 4);
    // The buffer was sized for stored blocks; a document keeps its compressed streams, so the
    // room that compression saved is given back (one copy of the small result).
    if (out.capacity() - out.size() > out.size()) out.shrink_to_fit();
    return out;
}

}  // namespace ostrivel
