// Writing: PDF object syntax and the number texts shared by everything that writes PDF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// ---------------------------------------------------------------------------------------------
// Object serializer

// Appends the PDF text form of `object`: dictionaries in ascending key order with a space after
// every value (<</Parent 2 0 R /Type /Page >>), arrays with single spaces between elements,
// reals by write_real, and a stream as its dictionary with /Length replaced by the length of its
// data, then "\nstream\n", the data as stored, "\nendstream". Never fails; nesting depth is not
// limited by the call stack.
void serialize_object(const PdfObject& object, Bytes& out);

// Appends "/" and the name's raw bytes, writing as #XX every byte outside 0x21..0x7E and each of
// # % ( ) / < > [ ] { }.
void write_name(std::string_view name, Bytes& out);

// Appends a string: <HEX> in uppercase when `is_hex` is set, otherwise a literal string in
// parentheses whose bytes are all printable ASCII (\t \n \r, escaped ( ) \, and three-digit
// octal escapes for every other byte below 0x20 or from 0x7F up).
void write_string(const PdfString& string, Bytes& out);

}  // namespace ostrivel
