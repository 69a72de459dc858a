// The stream filter chain, the small decoders (ASCIIHex, ASCII85, LZW, RunLength) and the JPEG
// frame-header probe.

#include <algorithm>
#include <array>
#include <cstring>

#include "filters/decimal.hpp"
#include "filters/flate.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel {
namespace {

// Formats a byte as two uppercase hex digits, high nibble first, for error messages; for example
// 0x3C gives kDigits[3] and kDigits[12], "3C".
std::string hex_byte(uint8_t c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[c >> 4], kDigits[c & 15]};
}

// Accepts digits in either case and returns their value 0–15, or -1 for any other byte, which the
// caller rejects as invalid.
int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// ---- ASCIIHex -------------------------------------------------------------------------------

Result<Bytes> ascii_hex_decode(ByteView data, uint64_t output_limit) {
    Bytes out;
    // Two digits make one byte, so half the input plus one covers an odd trailing digit; the cap
    // stops a small output_limit from reserving more than can ever be kept.
    out.reserve(size_t(std::min<uint64_t>(output_limit, data.size() / 2 + 1)));
    int high = -1;  // pending first digit of a pair
    // Refuses once output_limit bytes are already held, so the output never grows past the limit;
    // with a limit of 0 the first byte fails.
    auto append = [&](uint8_t b) -> Status {
        if (out.size() >= output_limit) return PdfError::security_limit("ASCIIHex output limit exceeded");
        out.push_back(b);
        return {};
    };
    for (uint8_t c : data) {
        // Whitespace is skipped anywhere, even between the two digits of a pair.
        if (is_pdf_whitespace(c)) continue;
        // '>' ends the data and anything after it is ignored; input without '>' simply decodes to
        // its end without error.
        if (c == '>') break;
        int v = hex_value(c);
        if (v < 0) return PdfError::unsupported_filter("Invalid ASCIIHex byte 0x" + hex_byte(c));
        if (high < 0) {
            high = v;
        } else {
            OSTRIVEL_CHECK(append(uint8_t(high << 4 | v)));
            high = -1;
        }
    }
    // An odd digit count treats the last digit as followed by 0, so "A>" yields 0xA0.
    if (high >= 0) OSTRIVEL_CHECK(append(uint8_t(high << 4)));
    return out;
}

// ---- ASCII85 --------------------------------------------------------------------------------

Result<Bytes> ascii85_decode(ByteView data, uint64_t output_limit) {
    Bytes out;
    // Five characters yield at most four bytes; the extra 4 covers a trailing partial group.
    out.reserve(size_t(std::min<uint64_t>(output_limit, data.size() / 5 * 4 + 4)));
    uint32_t digits[5];
    unsigned count = 0;
    // Writes the top n bytes of value, most significant first: 4 for a full group, count - 1 for
    // the final partial one. The limit check comes before any write, so a refused group adds
    // nothing.
    auto append = [&](uint32_t value, unsigned n) -> Status {
        if (out.size() + n > output_limit) return PdfError::security_limit("ASCII85 output limit exceeded");
        for (unsigned i = 0; i < n; ++i) out.push_back(uint8_t(value >> (24 - 8 * i)));
        return {};
    };
    for (size_t i = 0; i < data.size(); ++i) {
        uint8_t c = data[i];
        if (is_pdf_whitespace(c)) continue;
        if (c == '~') {
            // The '~' must be followed directly by '>', with no whitespace between, and everything
            // after the marker is ignored.
            if (i + 1 < data.size() && data[i + 1] == '>') break;
            return PdfError::unsupported_filter("Invalid ASCII85 '~' without '>'");
        }
        // 'z' stands for four zero bytes and is only accepted between groups.
        if (c == 'z') {
            if (count != 0) return PdfError::unsupported_filter("'z' inside partial ASCII85 tuple");
            OSTRIVEL_CHECK(append(0, 4));
            continue;
        }
        if (c < '!' || c > 'u')
            return PdfError::unsupported_filter("Invalid ASCII85 character 0x" + hex_byte(c));
        // Maps '!'..'u' to digit values 0..84.
        digits[count++] = c - 33u;
        if (count == 5) {
            uint64_t value = 0;
            // Five base-85 digits can reach 85^5 - 1 = 4437053124, above the 32-bit maximum
            // 4294967295, hence the 64-bit accumulator and the range check.
            for (uint32_t d : digits) value = value * 85 + d;
            if (value > 0xFFFFFFFFu) return PdfError::unsupported_filter("ASCII85 32-bit overflow");
            OSTRIVEL_CHECK(append(uint32_t(value), 4));
            count = 0;
        }
    }
    // A single leftover digit carries fewer than 8 bits and cannot encode a byte.
    if (count == 1) return PdfError::unsupported_filter("Invalid 1-byte trailing ASCII85 group");
    if (count > 1) {
        uint64_t value = 0;
        // A partial group of count digits is padded with the highest digit (84), and only its top
        // count - 1 bytes are kept. For example, 3 digits give 2 bytes. Padding high makes the
        // truncated bytes come out right.
        for (unsigned i = 0; i < 5; ++i) value = value * 85 + (i < count ? digits[i] : 84);
        if (value > 0xFFFFFFFFu) return PdfError::unsupported_filter("ASCII85 final tuple overflow");
        OSTRIVEL_CHECK(append(uint32_t(value), count - 1));
    }
    return out;
}

// ---- RunLength ------------------------------------------------------------------------------

Result<Bytes> run_length_decode(ByteView data, uint64_t output_limit) {
    Bytes out;
    size_t i = 0;
    while (i < data.size()) {
        uint8_t b = data[i++];
        // Length byte 128 marks the end and any later bytes are ignored; input that ends without
        // it is also accepted.
        if (b == 128) break;
        if (b > 128) {
            if (i >= data.size()) return PdfError::unsupported_filter("Truncated RunLength repeat byte");
            // Length bytes 129..255 repeat the next byte 257 - b times: 255 gives 2 copies, 129
            // gives 128.
            size_t n = 257 - b;
            if (out.size() + n > output_limit)
                return PdfError::security_limit("RunLength output limit exceeded");
            out.insert(out.end(), n, data[i++]);
        } else {
            size_t n = size_t(b) + 1;
            // Length bytes 0..127 copy the next b + 1 bytes verbatim. Comparing against the
            // remaining count avoids overflowing i + n.
            if (data.size() - i < n) return PdfError::unsupported_filter("Truncated RunLength literal run");
            if (out.size() + n > output_limit)
                return PdfError::security_limit("RunLength output limit exceeded");
            out.insert(out.end(), data.begin() + ptrdiff_t(i), data.begin() + ptrdiff_t(i + n));
            i += n;
        }
    }
    return out;
}

// ---- LZW ------------------------------------------------------------------------------------

Result<Bytes> lzw_decode(ByteView data, bool early_change, uint64_t output_limit) {
    Bytes out;
    // Fewer than two bytes cannot hold a 9-bit code, so the output is empty.
    if (data.size() < 2) return out;

    constexpr unsigned kClear = 256, kEnd = 257, kFirstFree = 258, kMaxEntries = 4096;
    // Entry c is the string of entry prefix[c] followed by the byte last[c].
    std::array<uint16_t, kMaxEntries> prefix;
    // last, first and length hold, for each entry, its final byte, its first byte and its string
    // length. first lets new entries and the code == size case find a first byte without walking
    // the prefix chain. length lets the output be sized before the string is written backwards.
    std::array<uint8_t, kMaxEntries> last;
    std::array<uint8_t, kMaxEntries> first;
    std::array<uint32_t, kMaxEntries> length;
    // Single-byte entries end their chain at once because their length is 1, so their prefix value
    // is never followed.
    for (unsigned c = 0; c < 256; ++c) {
        prefix[c] = 0;
        last[c] = first[c] = uint8_t(c);
        length[c] = 1;
    }
    // With EarlyChange the code width grows one entry earlier than without it.
    const unsigned early = early_change ? 1 : 0;
    // size is the next free code, and width grows from 9 to 12 bits. previous = -1 means no code
    // has been seen since the start or a clear, so the next code adds no entry.
    unsigned size = kFirstFree, width = 9;
    int previous = -1;

    // Codes are read most significant bit first from a 64-bit buffer.
    size_t pos = 0;
    uint64_t acc = 0;
    unsigned nbits = 0;
    // Counts buffered plus unread bits. The loop stops when fewer than width bits remain, so
    // trailing padding shorter than a code is ignored.
    auto bits_left = [&] { return uint64_t(nbits) + uint64_t(data.size() - pos) * 8; };
    auto read_code = [&](unsigned n) {
        // Refills only while at most 56 bits are buffered, so the 8 added never exceed the 64-bit
        // accumulator; bits shifted out above have already been consumed.
        while (nbits <= 56 && pos < data.size()) {
            acc = acc << 8 | data[pos++];
            nbits += 8;
        }
        nbits -= n;
        // Takes the oldest n of the nbits pending bits and masks off the consumed bits above them.
        return unsigned(acc >> nbits) & ((1u << n) - 1);
    };

    out.reserve(size_t(std::min<uint64_t>(output_limit, uint64_t(data.size()) * 2)));
    while (bits_left() >= width) {
        unsigned code = read_code(width);
        // A clear only resets the size and width. Old entries stay in the arrays but become
        // unreachable, because codes at or above size are rejected.
        if (code == kClear) {
            size = kFirstFree;
            width = 9;
            previous = -1;
            continue;
        }
        if (code == kEnd) break;
        uint32_t entry_length;
        uint8_t entry_first;
        // A known code uses its entry. A code equal to size is the case where the string is the
        // previous string plus that string's own first byte. Any larger code is invalid.
        if (code < size) {
            entry_length = length[code];
            entry_first = first[code];
        } else if (code == size) {
            if (previous < 0) return PdfError::unsupported_filter("Invalid initial LZW code");
            entry_length = length[size_t(previous)] + 1;
            entry_first = first[size_t(previous)];
        } else {
            return PdfError::unsupported_filter("Invalid LZW code " + decimal(code));
        }
        // The limit is checked before the dictionary grows and before any output is written.
        if (out.size() + entry_length > output_limit)
            return PdfError::security_limit("LZW expanded output exceeds limit");

        // The new entry is the previous string plus the first byte of the current one. Once 4096
        // entries exist, no more are added and the width stays at 12.
        if (previous >= 0 && size < kMaxEntries) {
            unsigned c = size++;
            prefix[c] = uint16_t(previous);
            last[c] = entry_first;
            first[c] = first[size_t(previous)];
            length[c] = length[size_t(previous)] + 1;
            // The width grows as the table fills. With early change, entry 510 already switches to
            // 10 bits (510 + 1 == 511); without it, entry 511 does. The width guards stop a later
            // code from shrinking it.
            if (c + early == 511 && width == 9) width = 10;
            else if (c + early == 1023 && width == 10) width = 11;
            else if (c + early == 2047 && width == 11) width = 12;
        }
        // The code is now in the dictionary (a code equal to the size was just added): write its
        // string backwards from the end.
        size_t start = out.size();
        // The string is filled from its last byte backwards by following prefix links, exactly
        // entry_length steps, which ends on a single-byte entry.
        out.resize(start + entry_length);
        unsigned c = code;
        for (size_t i = start + entry_length; i-- > start;) {
            out[i] = last[c];
            c = prefix[c];
        }
        previous = int(code);
    }
    return out;
}

// ---- JPEG -----------------------------------------------------------------------------------

std::optional<JpegHeader> probe_jpeg_header(ByteView data) {
    const size_t n = data.size();
    // Requires the start-of-image marker and at least six bytes.
    if (n < 6 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;
    size_t p = 2;
    while (p + 4 <= n) {
        // Each step expects a marker at p; any other byte there ends the probe with no header.
        if (data[p] != 0xFF) return std::nullopt;
        size_t k = p + 1;
        while (k < n && data[k] == 0xFF) ++k;  // fill bytes
        if (k >= n) return std::nullopt;
        uint8_t m = data[k];
        // Reaching end-of-image or start-of-scan before a frame header means no header;
        // entropy-coded data is never scanned.
        if (m == 0xD9 || m == 0xDA) return std::nullopt;
        // Restart markers and 0x01 carry no length field, so only the marker byte is skipped.
        if ((m >= 0xD0 && m <= 0xD7) || m == 0x01) {
            p = k + 1;
            continue;
        }
        if (k + 2 >= n) return std::nullopt;
        // The big-endian length counts its own two bytes but not the marker, so the next marker is
        // at k + 1 + len; for example, len 17 gives k + 18.
        size_t len = size_t(data[k + 1]) << 8 | data[k + 2];
        if (len < 2) return std::nullopt;
        size_t next = k + 1 + len;
        if (next > n) return std::nullopt;
        // Handles SOF0–SOF3 only. After the length come precision (k + 3), height (k + 4, k + 5),
        // width (k + 6, k + 7) and the component count (k + 8). len > 8 keeps k + 8 inside a
        // segment already checked to end within the data.
        if (m >= 0xC0 && m <= 0xC3 && len > 8) {
            JpegHeader h;
            h.height = uint16_t(data[k + 4] << 8 | data[k + 5]);
            h.width = uint16_t(data[k + 6] << 8 | data[k + 7]);
            h.components = data[k + 8];
            return h;
        }
        p = next;
    }
    return std::nullopt;
}

// ---- Filter chain ---------------------------------------------------------------------------

DecodeParams read_decode_params(const Dictionary& params) {
    // A missing key or a non-integer value uses the fallback. Any result below 2, including 0 and
    // negatives, becomes 1, so Colors 0 reads as 1.
    auto read = [&](std::string_view key, int64_t fallback) {
        const PdfObject* v = params.get(key);
        const int64_t* i = v ? v->as_int() : nullptr;
        int64_t value = i ? *i : fallback;
        return value < 2 ? int64_t(1) : value;
    };
    DecodeParams p;
    p.predictor = read("Predictor", 1);
    p.colors = read("Colors", 1);
    p.bits_per_component = read("BitsPerComponent", 8);
    p.columns = read("Columns", 1);
    return p;
}

namespace {

enum class Stage { Flate, Lzw, AsciiHex, Ascii85, RunLength, PassThrough };

// Takes both the full and the abbreviated names. Unknown names give none, and decode_chain rejects
// them.
std::optional<Stage> stage_for(std::string_view name) {
    if (name == "FlateDecode" || name == "Fl") return Stage::Flate;
    if (name == "LZWDecode" || name == "LZW") return Stage::Lzw;
    if (name == "ASCIIHexDecode" || name == "AHx") return Stage::AsciiHex;
    if (name == "ASCII85Decode" || name == "A85") return Stage::Ascii85;
    if (name == "RunLengthDecode" || name == "RL") return Stage::RunLength;
    // Image codecs are left for the consumer of the image.
    if (name == "DCTDecode" || name == "DCT" || name == "JPXDecode" || name == "CCITTFaxDecode" ||
        name == "JBIG2Decode")
        return Stage::PassThrough;
    return std::nullopt;
}

PdfError ratio_error(uint64_t ratio, uint64_t bound) {
    return PdfError::security_limit("Decompression expansion ratio " + decimal(ratio) + " exceeds limit " +
                                    decimal(bound));
}

Result<Bytes> decode_chain(const PdfStream& stream, const Limits& limits, bool recovering) {
    const ByteView stored = stream.data.view();

    std::vector<const PdfName*> filters;
    // /Filter may be one name or an array of names. If it is absent or null, no stage runs and a
    // copy of the stored bytes is returned.
    if (const PdfObject* f = stream.dict.get("Filter"); f && !f->is_null()) {
        if (const PdfName* name = f->as_name()) {
            filters.push_back(name);
        } else if (const Array* list = f->as_array()) {
            for (const PdfObject& item : *list) {
                const PdfName* name = item.as_name();
                // A single non-name entry fails the whole stream.
                if (!name) return PdfError::unsupported_filter("Non-Name entry in /Filter array");
                filters.push_back(name);
            }
        } else {
            return PdfError::unsupported_filter("Invalid /Filter object type");
        }
    }

    // The parameters of filter i, if any. A lone dictionary belongs to the first filter.
    const PdfObject* decode_parms = stream.dict.get("DecodeParms");
    // An array pairs entries with filters by index, and a stream entry lends its dictionary; null,
    // short or other entries give no parameters.
    auto params_of = [&](size_t i) -> const Dictionary* {
        if (!decode_parms) return nullptr;
        if (const Dictionary* d = decode_parms->as_dict()) return i == 0 ? d : nullptr;
        if (const Array* list = decode_parms->as_array()) {
            if (i >= list->size()) return nullptr;
            const PdfObject& item = (*list)[i];
            if (const Dictionary* d = item.as_dict()) return d;
            if (const PdfStream* s = item.as_stream()) return &s->dict;
        }
        return nullptr;
    };

    // `current` is the input of the next stage: the stored bytes until a stage produces its own.
    Bytes owned;
    ByteView current = stored;
    bool decoded = false;
    // Every stage's output is bounded by max_stream_bytes, and may be bounded lower by the
    // expansion ratio below.
    const uint64_t limit = limits.max_stream_bytes;
    for (size_t i = 0; i < filters.size(); ++i) {
        auto stage = stage_for(filters[i]->bytes);
        if (!stage)
            return PdfError::unsupported_filter("Unsupported stream filter /" + lossy_utf8(filters[i]->bytes));
        // Skipped stages leave current unchanged for the next filter. Indices still count them, so
        // parameters stay paired with their filters.
        if (*stage == Stage::PassThrough) continue;
        if (current.empty()) {
            // Nothing stored decodes to nothing, whatever the filter: writers leave a blank page's
            // compressed content empty, and every reader draws it as blank rather than failing.
            owned.clear();
            current = owned;
            decoded = true;
            continue;
        }
        const Dictionary* params = params_of(i);

        // A stage fed by an earlier stage that expanded the data (Flate after Flate, RunLength
        // after RunLength...) could multiply a tiny stream up to max_stream_bytes, stage after
        // stage, before any ratio check sees it. Such a stage stops as soon as its output passes
        // the expansion ratio. A stage reading no more than the stored bytes expands them by a
        // bounded factor and runs to its end, as does every stage when the ratio is not bounded.
        uint64_t stage_limit = limit;
        bool ratio_bounded = false;
        // cap = (ratio + 1) × max(stored, 1024), and cap - 1 is the largest output whose ratio
        // still passes. For example, ratio 100 and 500 stored bytes give 103423, since 103423 /
        // 1024 = 100 while 103424 / 1024 = 101. If the product overflows or exceeds the limit,
        // max_stream_bytes is kept.
        if (current.size() > stored.size() && limits.max_expansion_ratio < UINT64_MAX) {
            uint64_t cap;
            if (!__builtin_mul_overflow(limits.max_expansion_ratio + 1, std::max<uint64_t>(stored.size(), 1024), &cap) &&
                cap - 1 < stage_limit) {
                stage_limit = cap - 1;
                ratio_bounded = true;
            }
        }
        Result<Bytes> r = Bytes{};
        switch (*stage) {
        case Stage::Flate: r = flate_decode(current, stage_limit, recovering); break;
        case Stage::Lzw: {
            // EarlyChange defaults to on; any non-zero integer keeps it on, and a non-integer
            // value is ignored.
            bool early_change = true;
            if (params)
                if (const PdfObject* v = params->get("EarlyChange"); v && v->as_int())
                    early_change = *v->as_int() != 0;
            r = lzw_decode(current, early_change, stage_limit);
            break;
        }
        case Stage::AsciiHex: r = ascii_hex_decode(current, stage_limit); break;
        case Stage::Ascii85: r = ascii85_decode(current, stage_limit); break;
        case Stage::RunLength: r = run_length_decode(current, stage_limit); break;
        case Stage::PassThrough: break;
        }
        if (!r.ok()) {
            // A limit error from a ratio-bounded stage is reported as a ratio error with ratio +
            // 1, the smallest ratio that exceeds the bound.
            if (ratio_bounded && r.error().kind == ErrorKind::SecurityLimit)
                return ratio_error(limits.max_expansion_ratio + 1, limits.max_expansion_ratio);
            return std::move(r).error();
        }
        Bytes next = std::move(r).value();
        // Only Flate and LZW outputs are checked against the ratio here and have predictors
        // applied.
        if (*stage == Stage::Flate || *stage == Stage::Lzw) {
            // Measured against the stored length, whatever stages came before.
            uint64_t ratio = uint64_t(next.size()) / std::max<uint64_t>(stored.size(), 1024);
            if (ratio > limits.max_expansion_ratio) return ratio_error(ratio, limits.max_expansion_ratio);
            // Predictor 1 leaves the data as it is: no copy for it.
            if (params)
                if (const DecodeParams p = read_decode_params(*params); p.predictor != 1)
                    next = OSTRIVEL_TRY(apply_predictor(next, p));
        }
        owned = std::move(next);
        // current must be re-pointed after the move, because it views the buffer it now replaces.
        current = owned;
        decoded = true;
    }
    // When no stage ran (no filters, or only pass-through ones), the stored bytes are copied
    // unchanged.
    if (!decoded) return Bytes(stored.begin(), stored.end());
    return owned;
}

}  // namespace

Result<Bytes> decode_stream_data(const PdfStream& stream, const Limits& limits) {
    // The recovering flag only reaches flate_decode; every other stage behaves the same in both
    // entry points.
    return decode_chain(stream, limits, false);
}

Result<Bytes> decode_stream_data_recovering(const PdfStream& stream, const Limits& limits) {
    return decode_chain(stream, limits, true);
}

}  // namespace ostrivel
