// Image XObjects for generated documents: JPEG files stored as they are, PNG files decoded by
// our own reader into 8-bit samples with the alpha channel split off as a soft mask.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "object/byte_order.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/writer.hpp"
#include "writer/generation.hpp"

namespace ostrivel {

namespace {

using writer_detail::add;

PdfStream image_stream(uint32_t width, uint32_t height, std::string_view colour_space, std::string_view filter,
                       Bytes data) {
    Dictionary dict{
        {"Type", PdfObject::name("XObject")},
        {"Subtype", PdfObject::name("Image")},
        {"Width", int64_t(width)},
        {"Height", int64_t(height)},
        {"ColorSpace", PdfObject::name(colour_space)},
        {"BitsPerComponent", 8},
        {"Filter", PdfObject::name(filter)},
        {"Length", int64_t(data.size())},
    };
    return PdfStream{std::move(dict), SharedBytes(std::move(data))};
}

bool chars_equal(ByteView data, std::string_view text) {
    return data.size() == text.size() &&
           std::equal(text.begin(), text.end(), data.begin(), [](char a, uint8_t b) { return uint8_t(a) == b; });
}

// ---- JPEG ---------------------------------------------------------------------------------

// Whether an APP14 "Adobe" segment comes before the first scan. Programs that write CMYK JPEG
// files with this marker (Photoshop, libjpeg-based tools) store the inks inverted, and a PDF
// reader's DCT filter hands the samples on as stored, so such an image needs a /Decode array
// that inverts them back.
bool has_adobe_marker(ByteView jpeg) {
    const size_t n = jpeg.size();
    size_t p = 2;  // after SOI
    while (p + 4 <= n && jpeg[p] == 0xFF) {
        size_t k = p + 1;
        while (k < n && jpeg[k] == 0xFF) ++k;  // fill bytes
        if (k + 2 >= n) return false;
        const uint8_t marker = jpeg[k];
        if (marker == 0xDA || marker == 0xD9) return false;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            p = k + 1;
            continue;
        }
        const size_t length = size_t(jpeg[k + 1]) << 8 | jpeg[k + 2];
        if (length < 2 || k + 1 + length > n) return false;
        if (marker == 0xEE && length >= 7 && chars_equal(jpeg.subspan(k + 3, 5), "Adobe")) return true;
        p = k + 1 + length;
    }
    return false;
}

// ---- PNG ------------------------------------------------------------------------------------

constexpr std::array<uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Inflating may fill this much even for a small image (the bytes past the image are ignored),
// or the image's own size when that is larger; max_stream_bytes bounds both.
constexpr uint64_t kMinInflateLimit = 64ull << 20;

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bit_depth = 0;
    uint8_t colour_type = 0;
};

// The header and the joined IDAT data; the walk stops at IEND or at the first chunk that does
// not fit in the input.
Result<PngHeader> walk_chunks(ByteView png, Bytes& idat) {
    PngHeader header;
    const uint64_t n = png.size();
    uint64_t p = 8;
    for (;;) {
        // Only chunks whose length and type lie inside the input get here (p + 12 <= n).
        const uint32_t length = load_be32(png.data() + size_t(p));
        const uint64_t data_at = p + 8;
        const uint64_t end = data_at + length;  // cannot wrap: p < n and length < 2^32
        if (end + 4 > n) break;
        if (chars_equal(png.subspan(size_t(p + 4), 4), "IHDR")) {
            if (length >= 13) {
                header.width = load_be32(png.data() + size_t(data_at));
                header.height = load_be32(png.data() + size_t(data_at + 4));
                header.bit_depth = png[size_t(data_at + 8)];
                header.colour_type = png[size_t(data_at + 9)];
                if (png[size_t(data_at + 12)] != 0) return PdfError::validation("Interlaced PNG is not supported");
            }
        } else if (chars_equal(png.subspan(size_t(p + 4), 4), "IDAT")) {
            idat.insert(idat.end(), png.begin() + size_t(data_at), png.begin() + size_t(end));
        } else if (chars_equal(png.subspan(size_t(p + 4), 4), "IEND")) {
            break;
        }
        if (end + 16 > n) break;
        p = end + 4;
    }
    return header;
}

struct DecodedPng {
    PngHeader header;
    Bytes colour;
    std::optional<Bytes> alpha;
};

Result<DecodedPng> decode_png(ByteView png, const Limits& limits) {
    if (png.size() <= 32 || !std::equal(kPngSignature.begin(), kPngSignature.end(), png.begin()))
        return PdfError::validation("Invalid PNG signature");

    Bytes idat;
    const PngHeader header = OSTRIVEL_TRY(walk_chunks(png, idat));
    if (header.width == 0 || header.height == 0 || header.bit_depth != 8 || idat.empty())
        return PdfError::validation("Unsupported or truncated PNG (requires 8-bit non-interlaced)");

    uint64_t components = 0;
    switch (header.colour_type) {
    case 0: components = 1; break;
    case 2: components = 3; break;
    case 4: components = 2; break;
    case 6: components = 4; break;
    default: return PdfError::validation("Unsupported PNG color_type " + std::to_string(header.colour_type));
    }

    // width x components fits in 35 bits; only the product with the height can overflow.
    const uint64_t row = uint64_t(header.width) * components;
    const uint64_t stride = row + 1;
    if (stride > UINT64_MAX / header.height) return PdfError::validation("PNG size overflow");
    const uint64_t size = stride * header.height;
    // The header alone must not decide how much memory the image takes: a few bytes can claim
    // a 100,000 x 100,000 picture.
    if (size > limits.max_stream_bytes)
        return PdfError::security_limit("PNG image data of " + std::to_string(size) + " bytes exceeds max_stream_bytes");

    const uint64_t inflate_limit = std::min(std::max(kMinInflateLimit, size), limits.max_stream_bytes);
    Bytes raw = OSTRIVEL_TRY(flate_decode(idat, inflate_limit));
    idat = Bytes();
    if (raw.size() < size) return PdfError::validation("Truncated PNG IDAT scanlines");

    // Unfilter in place: each row's bytes follow its filter byte, and the row above is already
    // unfiltered when a row is reached.
    const size_t bpp = size_t(components);
    const uint8_t* previous = nullptr;
    for (uint64_t y = 0; y < header.height; ++y) {
        uint8_t* line = raw.data() + size_t(y * stride);
        if (line[0] > 4) return PdfError::validation("Invalid PNG filter type " + std::to_string(line[0]));
        unfilter_png_row(line[0], line + 1, previous, size_t(row), bpp);
        previous = line + 1;
    }

    // The colour samples are gathered at the front of the same buffer: every write lands at or
    // before the byte being read, since each row drops its filter byte and each pixel its alpha.
    DecodedPng out;
    out.header = header;
    const bool has_alpha = header.colour_type == 4 || header.colour_type == 6;
    const size_t colour_components = has_alpha ? bpp - 1 : bpp;
    uint8_t* colour = raw.data();
    if (!has_alpha) {
        for (uint64_t y = 0; y < header.height; ++y, colour += row)
            std::memmove(colour, raw.data() + size_t(y * stride) + 1, size_t(row));
    } else {
        Bytes alpha(size_t(header.width) * size_t(header.height));
        size_t pixel = 0;
        for (uint64_t y = 0; y < header.height; ++y) {
            const uint8_t* in = raw.data() + size_t(y * stride) + 1;
            for (uint32_t x = 0; x < header.width; ++x, ++pixel, in += bpp) {
                for (size_t c = 0; c < colour_components; ++c) *colour++ = in[c];
                alpha[pixel] = in[colour_components];
            }
        }
        out.alpha = std::move(alpha);
    }
    raw.resize(size_t(colour - raw.data()));
    out.colour = std::move(raw);
    return out;
}

}  // namespace

ObjectId add_image_xobject(BuildContext& context, uint32_t width, uint32_t height, std::string_view colour_space,
                           ByteView samples, std::optional<ByteView> alpha) {
    Document& doc = context.document;
    std::optional<ObjectId> mask;
    if (alpha) mask = add(doc, image_stream(width, height, "DeviceGray", "FlateDecode", flate_encode(*alpha)));
    PdfStream image = image_stream(width, height, colour_space, "FlateDecode", flate_encode(samples));
    if (mask) image.dict.set("SMask", *mask);
    return add(doc, std::move(image));
}

Result<ObjectId> add_jpeg_image(BuildContext& context, ByteView jpeg) {
    std::optional<JpegHeader> header = probe_jpeg_header(jpeg);
    if (!header) return PdfError::validation("Invalid JPEG SOF header");
    std::string_view space = header->components == 1   ? "DeviceGray"
                             : header->components == 4 ? "DeviceCMYK"
                                                       : "DeviceRGB";
    // The file is the stream: readers decode it with their DCT filter, so nothing is lost.
    PdfStream image = image_stream(header->width, header->height, space, "DCTDecode", Bytes(jpeg.begin(), jpeg.end()));
    if (header->components == 4 && has_adobe_marker(jpeg))
        image.dict.set("Decode", Array{1, 0, 1, 0, 1, 0, 1, 0});
    return add(context.document, std::move(image));
}

Result<ObjectId> add_png_image(BuildContext& context, ByteView png) {
    DecodedPng decoded = OSTRIVEL_TRY(decode_png(png, context.document.limits));
    const bool rgb = decoded.header.colour_type == 2 || decoded.header.colour_type == 6;
    std::optional<ByteView> alpha;
    if (decoded.alpha) alpha = ByteView(*decoded.alpha);
    return add_image_xobject(context, decoded.header.width, decoded.header.height, rgb ? "DeviceRGB" : "DeviceGray",
                             decoded.colour, alpha);
}

}  // namespace ostrivel
