// Image XObjects: PNG files made here with every filter type, JPEG frame headers, and the
// inputs that are refused.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <map>
#include <sstream>

#include "ostrivel/filters.hpp"
#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using testing::have_tool;
using testing::read_file;
using testing::run_command;
using testing::TempDir;
using testing::to_bytes;
using testing::to_string;
using testing::write_file;

// Turns an object into its written text so that dictionaries can be compared as whole strings; the
// expected strings below list keys in alphabetical order, so these comparisons depend on the
// serializer writing them that way.
std::string serialized(const PdfObject& object) {
    Bytes out;
    serialize_object(object, out);
    return testing::to_string(out);
}

// Most significant byte first, as PNG stores chunk lengths and CRCs; for example, 13 becomes the
// bytes 00 00 00 0D.
void put_be32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char(v >> shift);
}

// The length counts only the data, while the CRC covers the type and the data together; with
// good_crc false the complement is stored, which never equals the true CRC, so ChunkWalk can show
// that the reader ignores checksums.
std::string chunk(std::string_view type, std::string_view data, bool good_crc = true) {
    std::string out;
    put_be32(out, uint32_t(data.size()));
    std::string body = std::string(type) + std::string(data);
    out += body;
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    put_be32(out, good_crc ? crc : ~crc);
    return out;
}

// compressBound gives a buffer large enough for any input, compress2 writes the real compressed
// length back into size, and resize trims the rest.
std::string zlib_compress(std::string_view data) {
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              uLong(data.size()), 9);
    out.resize(size);
    return out;
}

// Builds the 13 data bytes of an IHDR chunk: width, height, bit depth, colour type, compression,
// filter method and interlace method; walk_chunks reads the interlace method at offset 12.
std::string ihdr(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t colour_type, uint8_t interlace = 0) {
    std::string data;
    put_be32(data, width);
    put_be32(data, height);
    // The two zeros are the compression and filter methods; any non-zero interlace byte makes
    // walk_chunks refuse the file before the bit depth is ever checked.
    data += {char(bit_depth), char(colour_type), 0, 0, char(interlace)};
    return chunk("IHDR", data);
}

// The same eight bytes that decode_png compares with kPngSignature.
const std::string kSignature = "\x89PNG\r\n\x1A\n";

// PNG filtering as an encoder does it: each byte minus its predictor from the raw bytes of the
// row to the left (bpp back) and the row above.
std::string filter_rows(const std::string& pixels, size_t row, size_t bpp, const std::vector<uint8_t>& filters) {
    std::string out;
    // Integer division, so a trailing partial row would be dropped; callers pass exactly width
    // times height times bpp bytes.
    const size_t height = pixels.size() / row;
    for (size_t y = 0; y < height; ++y) {
        // Filters repeat down the rows; with {0, 1, 2, 3, 4}, row 7 uses filter 2.
        const uint8_t filter = filters[y % filters.size()];
        out += char(filter);
        for (size_t i = 0; i < row; ++i) {
            auto at = [&](size_t yy, size_t ii) { return uint8_t(pixels[yy * row + ii]); };
            // a is the byte one pixel to the left and b the byte above; both count as zero in the
            // first pixel and the first row, as the decoder assumes.
            int a = i >= bpp ? at(y, i - bpp) : 0, b = y > 0 ? at(y - 1, i) : 0;
            int c = i >= bpp && y > 0 ? at(y - 1, i - bpp) : 0;
            int predictor = 0;
            switch (filter) {
            case 1: predictor = a; break;
            case 2: predictor = b; break;
            // The average rounds down; for example, a = 5 and b = 8 give a predictor of 6.
            case 3: predictor = (a + b) / 2; break;
            case 4: {
                // On a tie the predictor prefers a, then b, then c. For example, a = 10, b = 20, c
                // = 15 gives p = 15, pa = 5, pb = 5 and pc = 0, so c is chosen.
                int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default: break;
            }
            // The difference wraps modulo 256 through the uint8_t cast; for example, 3 minus a
            // predictor of 10 is stored as 249.
            out += char(uint8_t(at(y, i) - predictor));
        }
    }
    return out;
}

// Samples per pixel for the four colour types the reader accepts; any other value also yields 4,
// so only 0, 2, 4 and 6 are passed in.
size_t components_of(uint8_t colour_type) {
    return colour_type == 0 ? 1 : colour_type == 2 ? 3 : colour_type == 4 ? 2 : 4;
}

// Reproducible pixel bytes with both smooth runs and jumps, so that every filter matters.
std::string test_pixels(size_t count) {
    // A fixed seed makes every run produce the same bytes.
    std::string out;
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245 + 12345;
        // Every fifth byte follows a ramp (i = 5 gives 15, i = 10 gives 30), and the rest take
        // bits 16 to 23 of the generator state, so smooth and noisy bytes are mixed.
        out += char(i % 5 == 0 ? (i * 3) & 0xFF : (state >> 16) & 0xFF);
    }
    return out;
}

// Always 8-bit and non-interlaced, with the pixels in a single IDAT chunk followed by an empty
// IEND; the default filter list leaves every row unfiltered.
std::string make_png(uint32_t width, uint32_t height, uint8_t colour_type, const std::string& pixels,
                     const std::vector<uint8_t>& filters = {0}) {
    size_t bpp = components_of(colour_type);
    std::string idat = zlib_compress(filter_rows(pixels, width * bpp, bpp, filters));
    return kSignature + ihdr(width, height, 8, colour_type) + chunk("IDAT", idat) + chunk("IEND", "");
}

// The limit is 64 MiB. A failed inflate records a test failure and returns empty bytes, so the
// comparison that follows fails instead of dereferencing an error.
Bytes inflated(const PdfObject& stream) {
    auto data = flate_decode(stream.as_stream()->data.view(), 1 << 26);
    EXPECT_TRUE(data.ok());
    return data.ok() ? *data : Bytes();
}

// The dictionary that image_stream writes for a FlateDecode image. Length is passed in from the
// actual stream, because the compressed size is not predicted. tail goes between Length and
// Subtype and must end with a space, as in "/SMask 3 0 R ".
std::string image_dict(uint32_t w, uint32_t h, std::string_view space, size_t length, std::string_view tail = "") {
    return "<</BitsPerComponent 8 /ColorSpace /" + std::string(space) + " /Filter /FlateDecode /Height " +
           std::to_string(h) + " /Length " + std::to_string(length) + " " + std::string(tail) +
           "/Subtype /Image /Type /XObject /Width " + std::to_string(w) + " >>";
}

// Every colour type with rows cycling through the five filter types: the stored samples are
// the pixels that went in, colour and alpha split apart.
TEST(PngImage, EveryColourTypeAndFilterGivesBackThePixels) {
    for (uint8_t colour_type : {0, 2, 4, 6}) {
        SCOPED_TRACE(int(colour_type));
        const uint32_t width = 61, height = 37;
        const size_t bpp = components_of(colour_type);
        const std::string pixels = test_pixels(width * height * bpp);
        BuildContext context = builder_init();
        // Cycling five filters over 37 rows uses each filter type on at least seven rows.
        auto id = add_png_image(context, testing::to_bytes(make_png(width, height, colour_type, pixels, {0, 1, 2, 3, 4})));
        ASSERT_TRUE(id.ok()) << format_error(id.error());

        const bool alpha = colour_type >= 4;
        std::string colour, mask;
        // With alpha, the last byte of each pixel goes to the mask. For colour type 4 (bpp 2),
        // bytes 0, 2, 4 and so on are grey, and bytes 1, 3, 5 and so on are alpha.
        for (size_t i = 0; i < pixels.size(); ++i) (alpha && i % bpp == bpp - 1 ? mask : colour) += pixels[i];
        const Document& doc = context.document;
        // A fresh context already holds two objects, as the refused-input tests also see. An image
        // adds one object, and a soft mask adds one more.
        EXPECT_EQ(doc.object_table.size(), alpha ? 4u : 3u);
        const PdfObject& image = doc.object_table.at(*id);
        EXPECT_EQ(testing::to_string(inflated(image)), colour);
        std::string space = colour_type == 2 || colour_type == 6 ? "DeviceRGB" : "DeviceGray";
        size_t length = image.as_stream()->data.size();
        if (!alpha) {
            EXPECT_EQ(serialized(PdfObject(image.as_stream()->dict)), image_dict(width, height, space, length));
            continue;
        }
        // add_image_xobject adds the mask before the image, so the mask takes the number just
        // before the image's.
        const ObjectId mask_id{id->number - 1, 0};
        EXPECT_EQ(serialized(PdfObject(image.as_stream()->dict)),
                  image_dict(width, height, space, length, "/SMask " + std::to_string(mask_id.number) + " 0 R "));
        const PdfObject& smask = doc.object_table.at(mask_id);
        EXPECT_EQ(serialized(PdfObject(smask.as_stream()->dict)),
                  image_dict(width, height, "DeviceGray", smask.as_stream()->data.size()));
        EXPECT_EQ(testing::to_string(inflated(smask)), mask);
    }
}

// With two objects already present, the mask becomes object 3 and the image object 4; the alpha
// byte 0x80 is split away from the three colour bytes.
TEST(PngImage, OnePixelWithAlphaGivesMaskThenImage) {
    BuildContext context = builder_init();
    auto id = add_png_image(context, testing::to_bytes(make_png(1, 1, 6, std::string("\x10\x20\x30\x80", 4))));
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(*id, (ObjectId{4, 0}));
    EXPECT_EQ(testing::to_string(inflated(context.document.object_table.at({3, 0}))), "\x80");
    EXPECT_EQ(testing::to_string(inflated(context.document.object_table.at({4, 0}))), "\x10\x20\x30");
}

// Image data split over several chunks is joined; unknown chunks and wrong checksums are
// passed over, and nothing after IEND is read.
TEST(PngImage, ChunkWalk) {
    // A 6 by 5 RGB image has 18-byte rows, with the Paeth filter on every row.
    const std::string pixels = test_pixels(6 * 5 * 3);
    std::string idat = zlib_compress(filter_rows(pixels, 18, 3, {4}));
    // The image data is split at byte 7 and byte 8 over three IDAT chunks, separated by chunks the
    // reader passes over, and some of them carry bad CRCs; the IDAT after IEND holds data that
    // would fail to inflate if it were ever joined.
    std::string png = kSignature + ihdr(6, 5, 8, 2) + chunk("gAMA", std::string(4, '\1'), false) +
                      chunk("IDAT", idat.substr(0, 7), false) + chunk("tEXt", "note\0x") +
                      chunk("IDAT", idat.substr(7, 1)) + chunk("IDAT", idat.substr(8)) + chunk("IEND", "") +
                      chunk("IDAT", "garbage that is no zlib data");
    BuildContext context = builder_init();
    auto id = add_png_image(context, testing::to_bytes(png));
    ASSERT_TRUE(id.ok()) << format_error(id.error());
    EXPECT_EQ(testing::to_string(inflated(context.document.object_table.at(*id))), pixels);

    // A truncated last chunk is ignored rather than read past the end.
    png = kSignature + ihdr(6, 5, 8, 2) + chunk("IDAT", idat);
    // Ten stray bytes follow the last CRC. walk_chunks steps on only when at least twelve bytes
    // (length, type and CRC) lie past it, so it stops there, and the file is accepted without an
    // IEND.
    png += png.substr(png.size() - 10);
    BuildContext again = builder_init();
    EXPECT_TRUE(add_png_image(again, testing::to_bytes(png)).ok());
}

TEST(PngImage, RefusedInputsLeaveTheDocumentUnchanged) {
    // One row of four RGB pixels, filter 0, 13 bytes once inflated; the 4 by 2 header in the
    // short-scanlines case needs 26.
    const std::string rgb = zlib_compress(filter_rows(test_pixels(4 * 3), 12, 3, {0}));
    struct Case {
        const char* name;
        std::string png;
        ErrorKind kind;
        std::string text;
    };
    // The signature plus the IHDR chunk come to 33 bytes, cut to 32; decode_png needs more than 32
    // bytes, so even a correct signature is reported as invalid.
    const std::string exactly_32 = (kSignature + ihdr(1, 1, 8, 0)).substr(0, 32);
    // The expected messages follow the order of the checks in decode_png. Interlacing is refused
    // inside walk_chunks before the bit depth is looked at. Depth is checked before colour type,
    // so a 16-bit palette reports the depth. With no IHDR, the width stays 0. For 0xFFFFFFFF by
    // 0xFFFFFFFF RGBA, the stride of 17179869181 exceeds UINT64_MAX / height = 4294967297. In the
    // filter-5 case, the second row of the 1 by 2 grey image starts with filter byte 5.
    const Case cases[] = {
        {"32 bytes", exactly_32, ErrorKind::Validation, "Invalid PNG signature"},
        {"wrong signature", "\x89PNG\r\n\x1A\r" + ihdr(4, 1, 8, 2) + chunk("IDAT", rgb), ErrorKind::Validation,
         "Invalid PNG signature"},
        {"interlaced", kSignature + ihdr(4, 1, 8, 2, 1) + chunk("IDAT", rgb), ErrorKind::Validation,
         "Interlaced PNG is not supported"},
        {"interlaced and 16-bit", kSignature + ihdr(4, 1, 16, 2, 1) + chunk("IDAT", rgb), ErrorKind::Validation,
         "Interlaced PNG is not supported"},
        {"16-bit", kSignature + ihdr(4, 1, 16, 2) + chunk("IDAT", rgb), ErrorKind::Validation,
         "Unsupported or truncated PNG (requires 8-bit non-interlaced)"},
        {"16-bit palette", kSignature + ihdr(4, 1, 16, 3) + chunk("IDAT", rgb), ErrorKind::Validation,
         "Unsupported or truncated PNG (requires 8-bit non-interlaced)"},
        {"no IDAT", kSignature + ihdr(4, 1, 8, 2) + chunk("tEXt", std::string(20, 'x')) + chunk("IEND", ""),
         ErrorKind::Validation, "Unsupported or truncated PNG (requires 8-bit non-interlaced)"},
        {"no IHDR", kSignature + chunk("IDAT", rgb) + chunk("IEND", ""), ErrorKind::Validation,
         "Unsupported or truncated PNG (requires 8-bit non-interlaced)"},
        {"zero height", kSignature + ihdr(4, 0, 8, 2) + chunk("IDAT", rgb), ErrorKind::Validation,
         "Unsupported or truncated PNG (requires 8-bit non-interlaced)"},
        {"palette", kSignature + ihdr(4, 1, 8, 3) + chunk("IDAT", rgb), ErrorKind::Validation,
         "Unsupported PNG color_type 3"},
        {"colour type 7", kSignature + ihdr(4, 1, 8, 7) + chunk("IDAT", rgb), ErrorKind::Validation,
         "Unsupported PNG color_type 7"},
        {"size overflow", kSignature + ihdr(0xFFFFFFFF, 0xFFFFFFFF, 8, 6) + chunk("IDAT", rgb), ErrorKind::Validation,
         "PNG size overflow"},
        {"short scanlines", kSignature + ihdr(4, 2, 8, 2) + chunk("IDAT", rgb), ErrorKind::Validation,
         "Truncated PNG IDAT scanlines"},
        {"filter 5", kSignature + ihdr(1, 2, 8, 0) + chunk("IDAT", zlib_compress(std::string("\0\7\5\7", 4))),
         ErrorKind::Validation, "Invalid PNG filter type 5"},
        {"bad zlib data", kSignature + ihdr(4, 1, 8, 2) + chunk("IDAT", "\x78\x9C\xFF\xFF\xFF\xFF"),
         ErrorKind::UnsupportedFilter, ""},
    };
    // Each case gets a fresh context, so every failure is seen against the two starting objects.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildContext context = builder_init();
        auto id = add_png_image(context, testing::to_bytes(c.png));
        ASSERT_FALSE(id.ok());
        EXPECT_EQ(id.error().kind, c.kind) << format_error(id.error());
        // An empty text means only the error kind is checked, as for the bad zlib data, whose
        // error comes from flate_decode.
        if (!c.text.empty()) {
            EXPECT_EQ(id.error().detail, c.text);
        }
        // decode_png fails before add is reached, so nothing is added to the document.
        EXPECT_EQ(context.document.object_table.size(), 2u);
    }
}

// A header is a few bytes whatever size it claims: a 100,000 x 100,000 picture is refused
// before anything is inflated or allocated for it, and inflating stops at max_stream_bytes.
TEST(PngImage, SizeBombs) {
    // 100,000 by 100,000 RGB needs a stride of 300,001 times 100,000 rows, which is 30,000,100,000
    // bytes. This is over the default limit, so the four-byte IDAT is never inflated.
    BuildContext context = builder_init();
    auto claimed = add_png_image(context, testing::to_bytes(kSignature + ihdr(100000, 100000, 8, 2) +
                                                            chunk("IDAT", zlib_compress("\0\0\0\0"))));
    ASSERT_FALSE(claimed.ok());
    EXPECT_EQ(format_error(claimed.error()),
              "Security limit exceeded: PNG image data of 30000100000 bytes exceeds max_stream_bytes");

    // Once lowered to 1 MiB, the limit caps inflate_limit: min(max(64 MiB, 65792), 1 MiB) gives 1
    // MiB.
    context.document.limits.max_stream_bytes = 1 << 20;
    // 256 by 256 grey needs 257 times 256, which is 65,792 bytes, far below the 4 MiB of zeros
    // that inflating would produce.
    const std::string zeros(4 << 20, '\0');  // inflates far past the image's 64 KiB
    auto inflating = add_png_image(context, testing::to_bytes(kSignature + ihdr(256, 256, 8, 0) +
                                                              chunk("IDAT", zlib_compress(zeros))));
    ASSERT_FALSE(inflating.ok());
    EXPECT_EQ(inflating.error().kind, ErrorKind::SecurityLimit);
    // The same context is reused for both refusals and still holds only its two starting objects.
    EXPECT_EQ(context.document.object_table.size(), 2u);
}

// A JPEG header up to its frame header, with an optional APP14 Adobe segment before it.
std::string jpeg_with(uint8_t components, uint16_t width, uint16_t height, bool adobe) {
    std::string out = "\xFF\xD8";
    // APP14 with length 0x000E, which counts its own two bytes plus twelve more, so "Adobe" starts
    // where has_adobe_marker looks for it: three bytes past the marker code.
    if (adobe) out += std::string("\xFF\xEE\x00\x0E" "Adobe\x00\x64\x00\x00\x00\x00\x00", 16);
    // Without the Adobe segment, has_adobe_marker has to step over this segment and the frame
    // header by their lengths and then stops at the scan marker.
    out += std::string("\xFF\xE0\x00\x04\x00\x00", 6);  // an APP0 to skip
    // SOF0: the length is 8 plus 3 per component, the precision is 8, and the height comes before
    // the width, both big-endian.
    std::string sof = {char(0xFF), char(0xC0), 0, char(8 + 3 * components), 8, char(height >> 8), char(height),
                       char(width >> 8), char(width), char(components)};
    // Each component gets an id from 1, sampling factors 1 by 1 and quantisation table 0.
    for (uint8_t i = 0; i < components; ++i) sof += {char(i + 1), 0x11, 0};
    // A minimal scan header and end-of-image marker close the file; the image is stored without
    // being decoded.
    return out + sof + "\xFF\xDA\x00\x02\xFF\xD9";
}

TEST(JpegImage, StoredUnchangedWithTheColourSpaceOfItsComponents) {
    struct Case {
        uint8_t components;
        bool adobe;
        std::string space_and_decode;
    };
    // Any component count other than 1 or 4 falls to DeviceRGB, and only four-component files look
    // for the Adobe segment, so RGB with Adobe gets no Decode.
    const Case cases[] = {
        {1, false, "/ColorSpace /DeviceGray "},
        {2, false, "/ColorSpace /DeviceRGB "},
        {3, false, "/ColorSpace /DeviceRGB "},
        {3, true, "/ColorSpace /DeviceRGB "},
        {4, false, "/ColorSpace /DeviceCMYK "},
        // Adobe's CMYK files hold inverted inks.
        {4, true, "/ColorSpace /DeviceCMYK /Decode [1 0 1 0 1 0 1 0] "},
    };
    for (const Case& c : cases) {
        // The trace value adds 100 for the Adobe variant; 104 is CMYK with the marker.
        SCOPED_TRACE(int(c.components) + (c.adobe ? 100 : 0));
        // 300 is 0x012C, so both bytes of the frame's width field are used.
        const std::string jpeg = jpeg_with(c.components, 300, 2, c.adobe);
        BuildContext context = builder_init();
        auto id = add_jpeg_image(context, testing::to_bytes(jpeg));
        ASSERT_TRUE(id.ok());
        const PdfStream* stream = context.document.object_table.at(*id).as_stream();
        // The stored stream is byte-for-byte the input file.
        EXPECT_EQ(stream->data.as_string(), jpeg);
        EXPECT_EQ(serialized(PdfObject(stream->dict)),
                  "<</BitsPerComponent 8 " + c.space_and_decode + "/Filter /DCTDecode /Height 2 /Length " +
                      std::to_string(jpeg.size()) + " /Subtype /Image /Type /XObject /Width 300 >>");
    }
    BuildContext context = builder_init();
    // The second input has a start marker and a scan but no frame header, so it is refused with
    // the same message as plain text.
    for (std::string bytes : {std::string("not a jpeg at all"), std::string("\xFF\xD8\xFF\xDA\x00\x02\xFF\xD9")}) {
        auto id = add_jpeg_image(context, testing::to_bytes(bytes));
        ASSERT_FALSE(id.ok());
        EXPECT_EQ(format_error(id.error()), "ISO 32000-2 validation error: Invalid JPEG SOF header");
    }
    // One context serves both refusals and still holds only its two starting objects.
    EXPECT_EQ(context.document.object_table.size(), 2u);
}

TEST(ImageXObject, SamplesAreNotComparedWithTheSize) {
    BuildContext context = builder_init();
    const Bytes samples = {1, 2, 3, 4, 5};
    // 7 by 9 CMYK would need 252 bytes, but five are stored as given, and no alpha means no SMask
    // entry.
    ObjectId id = add_image_xobject(context, 7, 9, "DeviceCMYK", samples);
    const PdfStream* stream = context.document.object_table.at(id).as_stream();
    EXPECT_EQ(serialized(PdfObject(stream->dict)), image_dict(7, 9, "DeviceCMYK", stream->data.size()));
    EXPECT_EQ(inflated(PdfObject(*stream)), samples);
}


// ---------------------------------------------------------------------------------------------
// Images made by Pillow, placed on pages and rendered by poppler, against Pillow's own decoding.

// Writes the source images into the folder given as argument.
const char* const kMakeImages = R"(
import random, sys
from PIL import Image
out = sys.argv[1]
random.seed(7)
W, H = 37, 23
rgb = Image.new('RGB', (W, H))
rgb.putdata([(x * 7 % 256, y * 11 % 256, random.randrange(256)) for y in range(H) for x in range(W)])
alpha = Image.new('L', (W, H))
alpha.putdata([0 if x < 3 else 255 if x > W - 4 else random.randrange(256) for y in range(H) for x in range(W)])
rgba = rgb.copy(); rgba.putalpha(alpha)
grey_alpha = rgb.convert('L'); grey_alpha.putalpha(alpha)
rgb.convert('L').save(out + '/grey.png')
rgb.save(out + '/rgb.png')
rgb.save(out + '/rgb_stored.png', compress_level=0)
grey_alpha.save(out + '/grey_alpha.png')
rgba.save(out + '/rgba.png', optimize=True)
rgb.convert('P').save(out + '/palette.png')
rgb.convert('I').point(lambda v: v * 200).convert('I;16').save(out + '/grey16.png')
smooth = Image.new('RGB', (W, H))
smooth.putdata([(x * 6, y * 10, (x * y) % 256) for y in range(H) for x in range(W)])
smooth.save(out + '/rgb.jpg', quality=90)
smooth.save(out + '/rgb_progressive.jpg', quality=90, progressive=True)
smooth.save(out + '/rgb_444.jpg', quality=90, subsampling=0)
smooth.convert('L').save(out + '/grey.jpg', quality=90)
smooth.convert('L').save(out + '/grey_progressive.jpg', quality=90, progressive=True)
smooth.convert('CMYK').save(out + '/cmyk.jpg', quality=90)
open(out + '/cmyk.raw', 'wb').write(Image.open(out + '/cmyk.jpg').tobytes())
)";

// Renders every page of the document at four device pixels per image pixel and compares it with
// the reference of its manifest line ("page source" or "page twin:other-page"); for PNG sources
// also compares the samples and soft mask that pdfimages extracts. Prints "source kind maxdiff".
const char* const kCompare = R"(
import subprocess, sys
from PIL import Image
folder, pdf = sys.argv[1], sys.argv[2]
manifest = [line.split() for line in open(folder + '/manifest.txt')]
def render(page):
    stem = '%s/page%s' % (folder, page)
    subprocess.run(['pdftoppm', '-r', '288', '-f', page, '-l', page, '-singlefile', pdf, stem], check=True)
    return Image.open(stem + '.ppm').convert('RGB')
def maxdiff(a, b):
    if a.size != b.size or a.mode != b.mode: return 999
    return max(max(abs(x - y) for x, y in zip(p, q)) if isinstance(p, tuple) else abs(p - q)
               for p, q in zip(a.getdata(), b.getdata()))
listing = subprocess.run(['pdfimages', '-list', pdf], check=True, capture_output=True, text=True).stdout
rows = [line.split() for line in listing.splitlines()[2:]]
subprocess.run(['pdfimages', '-png', pdf, folder + '/x'], check=True)
for page, source in manifest:
    rendered = render(page)
    if source.startswith('twin:'):
        reference = render(source[5:])
    else:
        decoded = Image.open(folder + '/' + source)
        reference = decoded.convert('RGBA')
        reference = Image.alpha_composite(Image.new('RGBA', decoded.size, 'white'), reference).convert('RGB')
        reference = reference.resize(rendered.size, Image.NEAREST)
    print(source, 'render', maxdiff(rendered, reference))
    if not source.endswith('.png'): continue
    for index, row in enumerate(rows):
        if row[0] != page: continue
        extracted = Image.open('%s/x-%03d.png' % (folder, index))
        channels = decoded.split()
        if row[2] == 'smask':
            print(source, 'mask', maxdiff(extracted, channels[-1]))
        else:
            colour = Image.merge('RGB', channels[:3]) if decoded.mode.startswith('RGB') else channels[0]
            print(source, 'samples', maxdiff(extracted, colour))
)";

TEST(ImageOracle, PagesRenderAsPillowDecodesTheImages) {
    // The comparison needs poppler's pdftoppm and pdfimages, plus Pillow, so without them the test
    // is skipped.
    for (const char* tool : {"pdftoppm", "pdfimages"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " missing";
    if (run_command("/usr/bin/python3 -c 'import PIL' 2>/dev/null").status != 0)
        GTEST_SKIP() << "Pillow missing";
    TempDir dir;
    write_file(dir.file("make.py"), kMakeImages);
    write_file(dir.file("compare.py"), kCompare);
    // The script writes the Pillow source images, including the raw CMYK inks of its own JPEG
    // decode, into the temporary folder.
    ASSERT_EQ(run_command("/usr/bin/python3 " + dir.file("make.py") + " " + dir.path()).status, 0);
    // One made here, with rows cycling through every filter type.
    write_file(dir.file("filters.png"), make_png(29, 17, 6, test_pixels(29 * 17 * 4), {0, 1, 2, 3, 4}));

    // Pillow writes palette and 16-bit files, which the reader refuses.
    BuildContext context = builder_init();
    // The same context is reused; refusals add nothing, so page object numbers are unaffected.
    for (auto [file, text] : {std::pair{"palette.png", "Unsupported PNG color_type 3"},
                              std::pair{"grey16.png", "Unsupported or truncated PNG (requires 8-bit non-interlaced)"}}) {
        auto refused = add_png_image(context, to_bytes(read_file(dir.file(file))));
        ASSERT_FALSE(refused.ok()) << file;
        EXPECT_EQ(refused.error().detail, text);
    }

    // Tolerances: none for PNG samples; one step where poppler blends a soft mask over the white
    // page (its division by 255 rounds differently from Pillow's); JPEG decoders may differ a little.
    const std::map<std::string, int> sources = {
        {"grey.png", 0},         {"rgb.png", 0},         {"rgb_stored.png", 0},
        {"grey_alpha.png", 1},   {"rgba.png", 1},        {"filters.png", 1},
        {"rgb.jpg", 2},          {"rgb_progressive.jpg", 2}, {"rgb_444.jpg", 2},
        {"grey.jpg", 2},         {"grey_progressive.jpg", 2}, {"cmyk.jpg", 2},
    };
    std::vector<BuilderPage> pages;
    std::string manifest;
    // Each image gets its own page, one point per image pixel, filled by the image. The returned
    // page number is 1-based, from the page count.
    auto place = [&](ObjectId image, uint32_t width, uint32_t height) {
        BuilderPage page{.width = double(width), .height = double(height)};
        op_draw_image(page, "Im1", image, 0, 0, width, height);
        pages.push_back(std::move(page));
        return std::to_string(pages.size());
    };
    for (const auto& [file, tolerance] : sources) {
        Bytes bytes = to_bytes(read_file(dir.file(file)));
        auto image = file.ends_with(".png") ? add_png_image(context, bytes) : add_jpeg_image(context, bytes);
        ASSERT_TRUE(image.ok()) << file << ": " << format_error(image.error());
        const Dictionary& dict = context.document.object_table.at(*image).as_stream()->dict;
        // The size is read back from the stored dictionary, so JPEG and PNG sources are handled
        // alike.
        const auto width = uint32_t(*dict.get("Width")->as_int()), height = uint32_t(*dict.get("Height")->as_int());
        const std::string page = place(*image, width, height);
        // The twin page draws Pillow's decoded inks as a plain DeviceCMYK FlateDecode image, so
        // both pages go through poppler's same CMYK conversion.
        if (file == "cmyk.jpg") {
            // Poppler converts CMYK to RGB its own way: the JPEG must render as Pillow's decoded
            // inks do when handed to the same conversion as plain samples.
            const Bytes inks = to_bytes(read_file(dir.file("cmyk.raw")));
            manifest += page + " twin:" + place(add_image_xobject(context, width, height, "DeviceCMYK", inks),
                                                width, height) + "\n";
        } else {
            manifest += page + " " + file + "\n";
        }
    }

    // Pages are built only after every image object has been added, then the catalog is built and
    // written.
    for (const BuilderPage& page : pages) ASSERT_TRUE(build_page(context, page).ok());
    auto pdf = write_document(build_catalog(std::move(context)), WriteOptions{});
    ASSERT_TRUE(pdf.ok());
    write_file(dir.file("images.pdf"), to_string(*pdf));
    write_file(dir.file("manifest.txt"), manifest);

    // compare.py renders at 288 dpi, four device pixels per point, and prints one "source kind
    // maxdiff" line per check.
    auto result = run_command("/usr/bin/python3 " + dir.file("compare.py") + " " + dir.path() + " " +
                                       dir.file("images.pdf"));
    ASSERT_EQ(result.status, 0) << result.out;
    std::map<std::string, int> checks;
    std::istringstream lines(result.out);
    for (std::string source, kind; lines >> source;) {
        int diff = 0;
        lines >> kind >> diff;
        ++checks[kind];
        // A twin line names the other page, not a file, so it takes the tolerance of cmyk.jpg.
        if (source.starts_with("twin:")) source = "cmyk.jpg";
        // Only renders get a tolerance; extracted samples and masks must match exactly.
        int allowed = kind == "render" ? sources.at(source) : 0;
        EXPECT_LE(diff, allowed) << source << " " << kind;
    }
    // Twelve sources are rendered. The six PNGs each yield samples, and the three with alpha
    // (grey_alpha, rgba and filters) each yield a mask.
    EXPECT_EQ(checks["render"], 12);
    EXPECT_EQ(checks["samples"], 6);
    EXPECT_EQ(checks["mask"], 3);
}

}  // namespace
}  // namespace ostrivel
