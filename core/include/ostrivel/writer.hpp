// Writing: PDF object syntax and the number texts shared by everything that writes PDF.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrivel/document.hpp"
#include "ostrivel/fonts.hpp"
#include "ostrivel/object.hpp"

namespace ostrivel {

// ---------------------------------------------------------------------------------------------
// Number text. Every number this system writes goes through these, so the output bytes do not
// depend on the locale or the platform's printf.

// Decimal form of an integer, with "-" for negative values.
void write_integer(int64_t value, Bytes& out);

// A real as written inside PDF objects and copied content operands: the shortest decimal that
// reads back as exactly the same double, in fixed notation (595.28, 3, 0.00048828125,
// 0.0000001, 100000000000000000000), never in exponent notation; NaN, the infinities and every
// form of zero give "0".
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

// Receives a file's bytes in order as they are written; a failure it returns stops the writing.
using WriteSink = std::function<Status(ByteView)>;

// The bytes write_document gives, handed to `sink` piece by piece instead of held in one buffer
// (stream data passes straight from the document): a large file is written without holding a
// second copy of it in memory. Fails as write_document does, or with the sink's failure.
Status write_document_to(const Document& document, const WriteOptions& options, const WriteSink& sink);

// =============================================================================================
// Generating documents: pages drawn operator by operator, then turned into page objects, and a
// build context that collects what the catalog needs. Every object goes through add_object, so
// the order of the calls fixes the object numbers of the output.

// ---------------------------------------------------------------------------------------------
// Page content

// One page under construction: its content-stream operators so far, its size in points and the
// resources those operators name (resource name without the slash -> resource). A new page is
// BuilderPage{.width = w, .height = h}.
struct BuilderPage {
    Bytes content{};
    double width = 0;
    double height = 0;
    std::map<std::string, StandardFont> standard_fonts{};
    std::map<std::string, ObjectId> type0_fonts{};
    std::map<std::string, ObjectId> xobjects{};
    // (stroke alpha, fill alpha) -> resource name; nothing here fills it, build_page writes it.
    std::map<std::pair<double, double>, std::string> ext_gstates{};
    int32_t rotate = 0;
};

// The resource name of a standard font on this page: the one it already has, else "F<n>" with n
// one more than the page's standard and Type0 font entries together (or the next number whose
// name no font of the page has), registered now.
std::string font_resource_name(BuilderPage& page, StandardFont font);

// Drawing operators. Each appends one line of content-stream text and returns the page for
// chaining. Colours and line widths are written with four decimals, coordinates and sizes with
// two; numbers are otherwise written as given (a non-finite one as zero). Resource names are
// written with the serializer's escaping (write_name).
//
// Every resource name of a page names exactly one resource: when the name a caller gives for an
// image or a TrueType font already stands for another image, or for another font of either kind,
// the new resource is registered and drawn under that name followed by "_" and a number.
BuilderPage& op_fill_color(BuilderPage& page, double r, double g, double b);
BuilderPage& op_stroke_color(BuilderPage& page, double r, double g, double b);
BuilderPage& op_line_width(BuilderPage& page, double width);
BuilderPage& op_line(BuilderPage& page, double x1, double y1, double x2, double y2);
BuilderPage& op_fill_rect(BuilderPage& page, double x, double y, double width, double height);
// Text in a standard font, encoded as WinAnsi and written as a literal string. Sets no colour.
BuilderPage& op_draw_text(BuilderPage& page, StandardFont font, std::string_view text, double size,
                          double x, double y);
// The image's unit square scaled to width x height with its lower left corner at (x, y).
BuilderPage& op_draw_image(BuilderPage& page, std::string_view name, ObjectId image, double x, double y,
                           double width, double height);
// Text in an embedded TrueType font (see embed_truetype_font) as a hexadecimal string of
// glyph ids.
BuilderPage& op_draw_glyphs(BuilderPage& page, std::string_view name, ObjectId font,
                            const TrueTypeFont& truetype, double size, double x, double y,
                            std::string_view text);

// ---------------------------------------------------------------------------------------------
// Build context, document information and attachments

struct OutlineEntry {
    std::string title;
    ObjectId page;  // the page object the item shows
};

struct EmbeddedFileEntry {
    std::string file_name;  // as the caller gave it
    ObjectId filespec;
};

// A document being generated. The catalog is object 1 0 and the page tree 2 0, as new_document
// makes them; the steps below find them by these ids.
// The document information as set_info_and_xmp took it; the PDF/A packet repeats it.
struct DocumentInfo {
    std::string title, author, producer;
};

struct BuildContext {
    std::vector<ObjectId> page_ids;  // in build_page order
    std::vector<OutlineEntry> outlines;
    std::vector<EmbeddedFileEntry> embedded_files;
    Document document;
    bool pdfa = false;  // PDF/A-3 output: build_catalog embeds a font for every standard font
    // The Factur-X invoice's /Filespec dictionary, once add_pdfa3_facturx made it.
    std::optional<ObjectId> invoice{};
    std::optional<DocumentInfo> info{};  // once set_info_and_xmp ran
};

BuildContext builder_init();

// Adds the information dictionary (/Title, /Author, /Producer as text strings: PDFDocEncoding
// when every character has a code there, else UTF-16BE), makes it the trailer's /Info, and adds
// an XMP metadata stream with the same values as the catalog's /Metadata. Invalid UTF-8 becomes
// U+FFFD and characters XML 1.0 forbids are dropped, in both alike. The information dictionary
// and metadata stream of an earlier call are removed. The values are kept in `info` for
// add_pdfa3_facturx, which is to come after this call.
void set_info_and_xmp(BuildContext& context, std::string_view title, std::string_view author,
                      std::string_view producer);

// Adds a compressed embedded-file stream and its /Filespec dictionary, records the file for the
// catalog's EmbeddedFiles name tree and /AF array, and returns that dictionary's id.
ObjectId embed_file(BuildContext& context, std::string_view file_name, std::string_view mime_type,
                    std::string_view af_relationship, ByteView data);

// ---------------------------------------------------------------------------------------------
// Page objects and catalog

// Adds the page's standard-font objects, its compressed content stream and the page object, and
// records the page in the context. Returns the page object's id.
// Fails with Validation, adding nothing, when the width or the height is not a positive finite
// number, and for PDF/A output when the page shows text in Symbol or ZapfDingbats, which the
// built-in replacement font cannot draw.
Result<ObjectId> build_page(BuildContext& context, const BuilderPage& page);

// Finishes the document: page tree, outlines, embedded-files name tree and /AF, and for PDF/A
// the built-in embedded font in place of every unembedded standard font. Outline titles and the
// name tree's file names are text strings as encode_text_string writes them.
Document build_catalog(BuildContext&& context);

// Ids, ascending, of the objects that are Type1 fonts without a font descriptor.
std::vector<ObjectId> unembedded_type1_fonts(const ObjectTable& table);

// The PDF/A font replacement of build_catalog: every unembedded Type1 font becomes the built-in
// TrueType font (WinAnsiEncoding, its own /Widths), all sharing one font file and descriptor,
// those of an earlier replacement when there was one. For fonts added after build_catalog, such
// as those of form fields.
void embed_builtin_font(Document& document);

// =============================================================================================
// Images, PDF/A-3 and Factur-X invoices

// ---------------------------------------------------------------------------------------------
// Images

// Adds an image XObject of 8-bit samples (rows top to bottom, components interleaved), stored
// compressed, with /ColorSpace named by `colour_space` (DeviceGray, DeviceRGB, ...). With
// `alpha` (one byte per pixel) a DeviceGray soft mask is added first and named by /SMask, so
// its number is one below the image's. The sample count is not checked against the size.
// Returns the image's id.
ObjectId add_image_xobject(BuildContext& context, uint32_t width, uint32_t height,
                           std::string_view colour_space, ByteView samples,
                           std::optional<ByteView> alpha = std::nullopt);

// Adds a JPEG file unchanged as a /DCTDecode image: size and component count from its frame
// header; 1 component is DeviceGray, 4 DeviceCMYK, any other count DeviceRGB.
// Fails with Validation "Invalid JPEG SOF header" when no frame header is found.
Result<ObjectId> add_jpeg_image(BuildContext& context, ByteView jpeg);

// Decodes an 8-bit, non-interlaced PNG of colour type 0 (grey), 2 (RGB), 4 (grey + alpha) or
// 6 (RGBA) and adds it with add_image_xobject, the alpha channel becoming a soft mask. Chunk
// checksums are not verified; ancillary chunks (gamma, profiles, palette, transparency, text)
// have no effect. On failure the document is left unchanged.
//
// Failures, of kind Validation unless said otherwise: "Invalid PNG signature" (also for an
// input of 32 bytes or fewer), "Interlaced PNG is not supported", "Unsupported or truncated PNG
// (requires 8-bit non-interlaced)" (no size, a bit depth other than 8, or no image data),
// "Unsupported PNG color_type N", "PNG size overflow", "Truncated PNG IDAT scanlines",
// "Invalid PNG filter type N"; SecurityLimit when the filtered image data its header announces
// exceeds the document's max_stream_bytes; the errors of flate_decode unchanged.
Result<ObjectId> add_png_image(BuildContext& context, ByteView png);

// ---------------------------------------------------------------------------------------------
// PDF/A-3B and Factur-X

// Makes the document a PDF/A-3B Factur-X invoice: switches the context to PDF/A (version 1.7,
// standard fonts replaced by the built-in font in build_catalog), attaches `xml` as
// "factur-x.xml" (text/xml, /AFRelationship /Alternative), and gives the catalog a PDF/A-3B and
// Factur-X XMP packet as /Metadata and an sRGB output intent with a generated ICC profile as
// /OutputIntents. `conformance_level` is trimmed of white space; an empty level is written as
// "EN 16931". Returns the invoice's /Filespec dictionary.
//
// The information dictionary of an earlier set_info_and_xmp stays the trailer's /Info, and the
// packet carries the same title, author and producer (dc:title, dc:creator, pdf:Producer), as
// PDF/A asks of both; without it the packet names the producer "Ostrivel 1.0". What this
// replaces is removed, so that no replaced text stays in the file: the metadata stream of
// set_info_and_xmp, and on a second call the first invoice with its embedded file, metadata,
// output intent and profile.
ObjectId add_pdfa3_facturx(BuildContext& context, ByteView xml, std::string_view conformance_level);

// The ICC (version 2.1) display profile for sRGB that the output intent carries: 496 bytes,
// the same on every call.
Bytes srgb_icc_profile();

}  // namespace ostrivel
