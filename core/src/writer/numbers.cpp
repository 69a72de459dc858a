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

std::string_view real_text(double value, FixedBuffer& buf) {
    if (!std::isfinite(value)) return "0";
    double nearest = std::round(value);  // halves away from zero
    if (std::fabs(value) < 1e12 && std::fabs(value - nearest) < 1e-6) {
        // |nearest| <= 1e12, so the conversion is exact; -0.0 becomes 0.
        auto r = std::to_chars(buf.data(), buf.data() + buf.size(), int64_t(nearest));
        return {buf.data(), size_t(r.ptr - buf.data())};
    }
    std::string_view text = fixed_text(value, 4, buf);
    // Four decimals always leave a point to stop the trimming at.
    while (text.back() == '0') text.remove_suffix(1);
    if (text.back() == '.') text.remove_suffix(1);
    if (text == "-0") return "0";
    return text;
}

}  // namespace

void write_exact_real(double value, Bytes& out) {
    if (!std::isfinite(value) || value == 0) {
        out.push_back('0');
        return;
    }
    // The shortest fixed form of a double has at most 309 integer digits or 325 decimals.
    std::array<char, 1 + 309 + 1 + 330> buf;
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
    if (r.ec != std::errc()) {
        out.push_back('0');
        return;
    }
    append({buf.data(), size_t(r.ptr - buf.data())}, out);
}

void write_integer(int64_t value, Bytes& out) {
    std::array<char, 20> buf;  // "-9223372036854775808"
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    append({buf.data(), size_t(r.ptr - buf.data())}, out);
}

void write_real(double value, Bytes& out) {
    FixedBuffer buf;
    append(real_text(value, buf), out);
}

std::string format_real(double value) {
    FixedBuffer buf;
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
