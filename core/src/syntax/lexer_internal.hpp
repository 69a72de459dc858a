// Lexer pieces the parsers share: byte classes, the scan of number runs, literal strings.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostrivel/syntax.hpp"

namespace ostrivel::syntax_detail {

enum : uint8_t { kRegular = 0, kWhite = 1, kDelim = 2 };

constexpr std::array<uint8_t, 256> make_classes() {
    std::array<uint8_t, 256> t{};
    for (uint8_t c : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[c] = kWhite;
    for (char c : {'%', '(', ')', '/', '<', '>', '[', ']', '{', '}'}) t[uint8_t(c)] = kDelim;
    return t;
}
inline constexpr auto kClass = make_classes();

// Whether a byte belongs to a run (neither white-space nor a delimiter).
inline bool is_regular(uint8_t c) { return kClass[c] == kRegular; }

// The value of an unsigned decimal of at most 15 digits with at most one point ("12", "0.25",
// ".5", "3."), or none for anything else. The digits form an exact integer below 2^53 and the
// power of ten is exact too, so one correctly rounded division gives exactly what a full
// conversion gives.
inline std::optional<double> short_decimal(std::string_view text) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (text.size() > 16) return std::nullopt;
    uint64_t mantissa = 0;
    int digits = 0, fraction = -1;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            mantissa = mantissa * 10 + uint64_t(c - '0');
            ++digits;
            if (fraction >= 0) ++fraction;
        } else if (c == '.' && fraction < 0) {
            fraction = 0;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0 || digits > 15) return std::nullopt;
    return double(mantissa) / kPowers[fraction < 0 ? 0 : fraction];
}

// A run read as a number, when it is a short one: optional sign, at most 15 digits (18 for an
// integer), at most one point. `Other` runs (keywords, long or malformed numbers) go through
// classify_run, which gives every run its token; for the short numbers both agree.
struct ScalarRun {
    enum Kind : uint8_t { Other, Integer, Real } kind = Other;
    int64_t integer = 0;
    double real = 0;
};

inline ScalarRun scan_number(std::string_view run) {
    ScalarRun out;
    if (run.empty()) return out;
    const bool negative = run[0] == '-';
    std::string_view body = (run[0] == '-' || run[0] == '+') ? run.substr(1) : run;
    if (body.empty() || body.size() > 18) return out;
    uint64_t value = 0;
    bool point = false;
    for (char c : body) {
        if (c >= '0' && c <= '9')
            value = value * 10 + uint64_t(c - '0');
        else if (c == '.' && !point)
            point = true;
        else
            return out;
    }
    if (!point) {
        out.kind = ScalarRun::Integer;
        out.integer = negative ? -int64_t(value) : int64_t(value);
        return out;
    }
    if (auto real = short_decimal(body)) {
        out.kind = ScalarRun::Real;
        out.real = negative ? -*real : *real;
    }
    return out;
}

// Whether a run is written as a number: an optional sign, then digits with at most one point,
// at least one digit ("+.5" and "3." are, "--1", "1.2.3" and "." are not).
inline bool is_number_run(std::string_view run) {
    size_t i = run.starts_with('+') || run.starts_with('-') ? 1 : 0;
    bool digit = false, point = false;
    for (; i < run.size(); ++i) {
        if (run[i] >= '0' && run[i] <= '9')
            digit = true;
        else if (run[i] == '.' && !point)
            point = true;
        else
            return false;
    }
    return digit;
}

// Whether a run is a sign or a point standing alone. Content streams read one as the number 0, as
// other readers do: writers have been seen to drop the digits of a 0 (a "-" between the strings of
// a TJ array). Objects of the file keep it a keyword, which fails the object: there other readers
// part ways (qpdf reads it as a string).
inline bool is_lone_number(std::string_view run) {
    return run.size() == 1 && (run[0] == '-' || run[0] == '+' || run[0] == '.');
}

// The token of one run of regular bytes: a number, true, false, null or a keyword.
Token classify_run(std::string_view run);

// Appends the bytes of a name to `out`, its #XX escapes decoded; `raw` is a run of regular bytes
// written after the name's slash. A '#' not followed by two hexadecimal digits is kept as written
// when `lenient`; otherwise decoding stops there and its offset in `raw` is returned. Returns npos
// when the whole of `raw` is decoded.
size_t decode_name_escapes(std::string_view raw, std::string& out, bool lenient);

// The bytes of the literal string whose '(' is at the lexer's position, escapes decoded.
Result<std::string> lex_literal_string_bytes(Lexer& lx);

// The bytes of the hexadecimal string whose '<' is at the lexer's position, read as content reads
// it: a byte that is no hexadecimal digit counts as the digit 0, as other readers take it.
Result<std::string> lex_content_hex_string_bytes(Lexer& lx);

}  // namespace ostrivel::syntax_detail
