// Writing: PDF object syntax and the number texts shared by everything that writes PDF.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ostrivel/document.hpp"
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

// ---------------------------------------------------------------------------------------------
// Document writer

// The file layouts write_document can produce.
enum class WriteMode : uint8_t {
    // A full rewrite with a cross-reference table.
    Classic = 0,
    // A full rewrite with the small objects packed into one compressed object stream and a
    // compressed cross-reference stream (nothing is packed when the trailer has /Encrypt).
    ObjectStreams = 1,
    // An incremental update after an unchanged copy of the loaded bytes (Classic for a document
    // without source bytes).
    Append = 2,
};

struct WriteOptions {
    // The file identifier written into /ID when the trailer has none; absent, it is the first 16
    // bytes of the SHA-256 of the output written before the cross-reference data.
    std::optional<std::array<uint8_t, 16>> file_id;
    WriteMode write_mode = WriteMode::Classic;
};

// The bytes of a complete PDF file holding every object of the document in ascending ObjectId
// order; the document is only read and the same document gives the same bytes.
//
// Failures:
// - Append: the InvalidXref error of find_startxref when the source bytes have no usable
//   startxref.
// - SecurityLimit when the stream data to write exceeds the document's max_file_bytes (stream
//   data can be shared between objects, so a small document can stand for a huge file), and in
//   ObjectStreams when the numbers after the highest object number, which the object stream and
//   the cross-reference stream take, would pass 4294967295; in Classic and Append when an
//   offset would need more than the ten digits of a cross-reference table entry.
//
// The full rewrites list every number from 0 to the highest in one run of cross-reference
// entries, the numbers without an object as free entries, unless the numbers jump so far that
// the free entries would pass 1024 + 4 per object written: then only number 0 and the numbers
// in use are listed, one subsection per run of consecutive numbers, so the output follows the
// objects written and not their numbering. An update lists only its own objects; its offsets
// count from the "%PDF-" header, as a reader adds the bytes before the header to each.
Result<Bytes> write_document(const Document& document, const WriteOptions& options);

// The Classic layout, also used by Append for a document without source bytes.
Result<Bytes> write_classic(const Document& document, const WriteOptions& options);

}  // namespace ostrivel
