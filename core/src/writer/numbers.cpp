// Number text for PDF output, built on std::to_chars so that no locale or C library formatter
// can change a byte.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include "object/append.hpp"
#include "ostrivel/writer.hpp"

namespace ostrivel {
namespace {

constexpr int kMaxDecimals = 20;
// Sign, the 309 integer digits of the largest double, the point and the decimals.
constexpr size_t kFixedBufferSize = 1 + 309 + 1 + kMaxDecimals;

using FixedBuffer = std::array<char, kFixedBufferSize>;

// Fixed notation with exactly `decimals` digits. std::to_chars rounds the exact binary value to
// the nearest decimal and breaks exact ties towards the even digit, on every platform.
std::string_view fixed_text(double value, int decimals, FixedBuffer& buf) {
    if (!std::isfinite(value)) value = 0.0;
    decimals = std::clamp(decimals, 0, kMaxDecimals);
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
    // The buffer holds the longest possible result, so this cannot fail.
    if (r.ec != std::errc()) return "0";
    return {buf.data(), size_t(r.ptr - buf.data())};
}

// Sign, "0.", the 323 zeros before the first digit of the smallest double, and 17 digits.
constexpr size_t kRealBufferSize = 1 + 2 + 323 + 17;

using RealBuffer = std::array<char, kRealBufferSize>;

// The shortest digits that read back as the same double, as std::to_chars finds them, placed
// in fixed notation: 1e-7 is 0.0000001 and 1e23 is 100000000000000000000000.
std::string_view real_text(double value, RealBuffer& buf) {
    if (!std::isfinite(value) || value == 0) return "0";  // -0.0 included
    char* const first = buf.data();
    char* const last = buf.data() + buf.size();
    if (std::fabs(value) < 9007199254740992.0) {
        // Whole numbers below 2^53, the most common reals, are their own shortest digits.
        if (value == std::trunc(value)) {
            auto r = std::to_chars(first, last, int64_t(value));
            return {first, size_t(r.ptr - first)};
        }
        // Below 2^53 the shortest fixed form of std::to_chars holds the same digits as the
        // shortest scientific form.
        auto r = std::to_chars(first, last, value, std::chars_format::fixed);
        // The buffer holds the longest fixed form of a double below 2^53, so this cannot fail.
        if (r.ec != std::errc()) return "0";
        return {first, size_t(r.ptr - first)};
    }
    // From 2^53 up the fixed form of std::to_chars writes the exact binary value, so the shortest
    // digits come from the scientific form and are padded with zeros.
    std::array<char, 32> sci;  // "-d.dddddddddddddddde+308"
    auto r = std::to_chars(sci.data(), sci.data() + sci.size(), value, std::chars_format::scientific);
    std::string_view text(sci.data(), size_t(r.ptr - sci.data()));
    const size_t e = text.find('e');
    int exponent = 0;
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    std::string_view mantissa = text.substr(0, e);

    char* out = first;
    if (mantissa.front() == '-') {
        *out++ = '-';
        mantissa.remove_prefix(1);
    }
    // The digits stand for d1.d2d3... times 10^exponent, with exponent >= 15: the value is whole
    // and has exponent + 1 digits, which read back, so the shortest ones are never more. It is
    // written as its digits followed by zeros.
    int count = 0;
    for (char c : mantissa)
        if (c != '.') {
            *out++ = c;
            ++count;
        }
    out = std::fill_n(out, exponent + 1 - count, '0');
    return {first, size_t(out - first)};
}

}  // namespace

void write_integer(int64_t value, Bytes& out) {
    std::array<char, 20> buf;  // "-9223372036854775808"
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    append({buf.data(), size_t(r.ptr - buf.data())}, out);
}

void write_real(double value, Bytes& out) {
    RealBuffer buf;
    append(real_text(value, buf), out);
}

std::string format_real(double value) {
    RealBuffer buf;
    return std::string(real_text(value, buf));
}

void write_fixed(double value, int decimals, Bytes& out) {
    FixedBuffer buf;
    append(fixed_text(value, decimals, buf), out);
}

std::string format_fixed(double value, int decimals) {
    FixedBuffer buf;
    return std::string(fixed_text(value, decimals, buf));
}

}  // namespace ostrivel
