// Stream codecs: the filter chain that decodes stream data, our own zlib/DEFLATE codec, the
// LZW, ASCII85, ASCIIHex and RunLength decoders, the TIFF and PNG predictors, and the JPEG
// frame-header probe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "ostrivel/error.hpp"
#include "ostrivel/object.hpp"

namespace ostrivel {

// ---- Filter chain ---------------------------------------------------------------------------

// Runs the /Filter chain of a stream with its /DecodeParms under the given limits and returns
// the decoded bytes. The stream is not changed; references in /Filter are an error and in
// /DecodeParms are ignored, since no document is at hand to resolve them.
Result<Bytes> decode_stream_data(const PdfStream& stream, const Limits& limits);
// The same, reading damaged Flate data as viewers draw it: data that break off or turn invalid
// give the bytes decoded before the fault, and the later stages run on those. Fails where that
// recovers nothing, and where decode_stream_data fails for any other cause.
Result<Bytes> decode_stream_data_recovering(const PdfStream& stream, const Limits& limits);

// ---- DEFLATE --------------------------------------------------------------------------------

// Decompresses a zlib stream, or raw DEFLATE data when no zlib header is recognised. The
// checksum is not verified and bytes after the final block are ignored. The result never holds
// more than `output_limit` bytes; going beyond is a SecurityLimit error.
Result<Bytes> flate_decode(ByteView data, uint64_t output_limit);

// Decompresses raw DEFLATE data (no zlib header), as ZIP and gzip members hold them, up to the
// end of the final block; `consumed`, when given, gets the number of input bytes up to there.
// Data that break off or turn invalid fail; more than `output_limit` bytes is a SecurityLimit.
Result<Bytes> inflate_raw(ByteView data, uint64_t output_limit, size_t* consumed = nullptr);

// Compresses into a complete zlib stream: one fixed-Huffman block found by greedy matching, or
// stored blocks when those are not longer. Deterministic: the same input gives the same bytes.
Bytes flate_encode(ByteView data);

// ---- Predictors -----------------------------------------------------------------------------

// Predictor parameters of a /DecodeParms dictionary; every field is at least 1.
struct DecodeParams {
    int64_t predictor = 1;
    int64_t colors = 1;
    int64_t bits_per_component = 8;
    int64_t columns = 1;
};

// Reads /Predictor, /Colors, /BitsPerComponent and /Columns; a missing or non-integer value
// takes the default, and values below 2 read as 1.
DecodeParams read_decode_params(const Dictionary& params);

// Undoes TIFF predictor 2 or the PNG predictors 10 to 15 (each row carries its own PNG filter
// type); predictor 1 copies the data.
Result<Bytes> apply_predictor(ByteView data, const DecodeParams& params);

// Undoes the PNG filter `filter` (0 to 4) of one row of `length` bytes in place. `above` is the
// unfiltered row before it, of at least `length` bytes, or null for the first row (read as
// zeros); `bpp` is the number of bytes per pixel, at least 1. PNG images and the PNG predictors
// share it.
void unfilter_png_row(uint8_t filter, uint8_t* row, const uint8_t* above, size_t length, size_t bpp);

// Encodes rows of `columns` bytes with the PNG Up filter, each row prefixed by filter byte 2.
// `columns` 0 gives an empty result.
Bytes encode_png_up(ByteView data, size_t columns);

// ---- Other stream decoders ------------------------------------------------------------------
// Each fails with SecurityLimit instead of producing more than `output_limit` bytes, and with
// UnsupportedFilter on malformed data; none returns partial output.

Result<Bytes> ascii_hex_decode(ByteView data, uint64_t output_limit);
Result<Bytes> ascii85_decode(ByteView data, uint64_t output_limit);
Result<Bytes> run_length_decode(ByteView data, uint64_t output_limit);
// `early_change`: code widths grow one code early, as /EarlyChange 1 (the PDF default) says.
Result<Bytes> lzw_decode(ByteView data, bool early_change, uint64_t output_limit);

// ---- JPEG -----------------------------------------------------------------------------------

struct JpegHeader {
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t components = 0;

    friend bool operator==(const JpegHeader&, const JpegHeader&) = default;
};

// Size and component count from the first baseline, extended, progressive or lossless frame
// header (SOF0 to SOF3) before the first scan; none when no usable frame header is found.
std::optional<JpegHeader> probe_jpeg_header(ByteView data);

}  // namespace ostrivel
