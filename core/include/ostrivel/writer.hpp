// Writing: PDF object syntax and the number texts shared by everything that writes PDF.
#pragma once

#include <cstdint>
#include <string>

#include "ostrivel/object.hpp"

namespace ostrivel {

// ---------------------------------------------------------------------------------------------
// Number text. Every number this system writes goes through these, so the output bytes do not
// depend on the locale or the platform's printf.

// Decimal form of an integer, with "-" for negative values.
void write_integer(int64_t value, Bytes& out);

// A real as written inside PDF objects: the integer it rounds to (halves away from zero) when
// |value| < 1e12 and it lies within 1e-6 of that integer; otherwise fixed notation with four
// decimals (nearest, ties to even) without trailing zeros or a trailing point. Never exponent
// notation; NaN, the infinities and every form of negative zero give "0".
void write_real(double value, Bytes& out);
std::string format_real(double value);

// A number with exactly `decimals` digits after the point, as content-stream templates write
// them: the decimal nearest to the exact value of the double, a tie going to the even last
// digit, never shortened and never in exponent form, a negative value keeping its minus sign
// even when it comes out as zero ("-0.00"). `decimals` is taken in 0..20. A NaN or an infinity,
// which has no PDF number form, is written as zero with the requested decimals.
void write_fixed(double value, int decimals, Bytes& out);
std::string format_fixed(double value, int decimals);

}  // namespace ostrivel
