/*
 * Tests burn_image, which writes a copy of an image stream in which every pixel whose centre falls
 * in a redaction rectangle takes that area's colour. It also tests find_overlapping_area. The burn
 * helper builds a document holding only the image as object 1, plus any extra objects, and calls
 * burn_image. It then inflates the copy so each test compares raw sample bytes. The cases cover
 * colour per colour space, mapping pixel centres through the drawing matrix, soft masks, images
 * that are refused, and which area is picked when several overlap.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "ostrivel/filters.hpp"
#include "ostrivel/redact.hpp"
#include "ostrivel/syntax.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

// zlib's reading of a burned copy's data.
std::string inflate(const PdfStream& stream, size_t size) {
    // Sixteen spare bytes let a copy slightly longer than the original still decompress, so the
    // length check fails as a plain mismatch rather than as a zlib buffer error.
    std::string out(size + 16, '\0');
    uLongf length = uLongf(out.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &length, stream.data.data(), uLong(stream.data.size())),
              Z_OK);
    // uncompress sets length to the bytes it actually wrote.
    out.resize(length);
    return out;
}

// id stays empty when burn_image left the image unburned; stream and pixels are set only when id
// is set.
struct Burned {
    Document doc;
    std::optional<ObjectId> id;
    std::string pixels;
    const PdfStream* stream = nullptr;
};

// Burns image object 1 (given as dictionary entries and raw samples) drawn with `ctm`.
Burned burn(const std::string& entries, const std::string& samples, const AffineMatrix& ctm,
            const std::vector<Rectangle>& rects, std::array<double, 3> color = {0, 0, 0},
            const std::vector<PdfObject>& extra = {}) {
    Burned b;
    b.doc = new_document();
    // Emptying the table makes object 1 and the extras the only objects, so the id burn_image
    // returns is the copy's.
    b.doc.object_table.clear();
    std::string text = "<< " + entries + " >>";
    Lexer lexer(as_bytes(text), 0, false);
    // The entries text is parsed and dereferenced unchecked, so each test must pass valid
    // dictionary syntax.
    Dictionary dict = *(*parse_object(lexer, Limits{}, 0))->as_dict();
    b.doc.object_table[{1, 0}] = PdfStream{dict, SharedBytes(testing::to_bytes(samples))};
    // Extras take ids 2, 3 and so on, so "2 0 R" in the entries names the first extra.
    for (size_t i = 0; i < extra.size(); ++i) b.doc.object_table[{uint32_t(2 + i), 0}] = extra[i];
    auto id = burn_image(b.doc, {1, 0}, ctm, rects, color);
    EXPECT_TRUE(id.ok()) << format_error(id.error());
    // A successful call with no id means the image was declined; ImagesThatCannotBeBurned relies
    // on this.
    if (!id.ok() || !*id) return b;
    b.id = *id;
    b.stream = b.doc.object_table.at(**id).as_stream();
    // The copy holds as many sample bytes as the raw samples given.
    b.pixels = inflate(*b.stream, samples.size());
    return b;
}

const std::string kRgb = "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB";
// Four RGB pixels of a 2x2 image, row by row from the top.
const std::string kFourPixels("\x10\x11\x12\x20\x21\x22\x30\x31\x32\x40\x41\x42", 12);

TEST(BurnImage, CoveredHalfTakesTheAreaColour) {
    // The image fills (0,0)-(10,10); the area covers its left half.
    const AffineMatrix upright{10, 0, 0, 10, 0, 0};
    // The hex data decodes to pixels 102030, 112233, 405060 and 445566. The left column (pixels 0
    // and 2) turns black. The copy is re-encoded with Flate and loses the old DecodeParms.
    Burned b = burn(kRgb + " /Filter /ASCIIHexDecode /DecodeParms << >>",
                    "102030 112233 405060 445566>", upright, {Rectangle{0, 0, 5, 10}});
    ASSERT_TRUE(b.id);
    EXPECT_EQ(b.pixels, std::string("\x00\x00\x00\x11\x22\x33\x00\x00\x00\x44\x55\x66", 12));
    EXPECT_TRUE(b.stream->dict.get("Filter")->is_name("FlateDecode"));
    EXPECT_FALSE(b.stream->dict.contains("DecodeParms"));
    EXPECT_EQ(*b.stream->dict.get("Width")->as_int(), 2);
    EXPECT_EQ(*b.stream->dict.get("Length")->as_int(), int64_t(b.stream->data.size()));
    // The image itself is left alone.
    EXPECT_TRUE(b.doc.object_table.at({1, 0}).as_stream()->dict.contains("DecodeParms"));
}

// Colour components are clamped to 0..1 and scaled to 255, so 0.5 gives 0x80 and 2 gives 0xFF. No
// colour space reads as three components. CMYK black is 0,0,0,FF, and the four-component ICC white
// is all zeros. The gray case gives 0x66, that is 0.4 of 255.
TEST(BurnImage, ColoursPerColourSpace) {
    struct Case {
        std::string colour_space;
        int components;
        std::array<double, 3> color;
        std::string value;
    } cases[] = {
        {"/ColorSpace /DeviceRGB", 3, {1, 0.5, 0}, std::string("\xFF\x80\x00", 3)},
        {"/ColorSpace /DeviceRGB", 3, {2, -1, 0}, std::string("\xFF\x00\x00", 3)},
        {"", 3, {0, 0, 0}, std::string("\x00\x00\x00", 3)},
        {"/ColorSpace /DeviceGray", 1, {0.2, 0.4, 0.6}, std::string("\x66", 1)},
        {"/ColorSpace /DeviceCMYK", 4, {0, 0, 0}, std::string("\x00\x00\x00\xFF", 4)},
        {"/ColorSpace [/ICCBased 2 0 R]", 4, {1, 1, 1}, std::string("\x00\x00\x00\x00", 4)},
        {"/ColorSpace [/CalGray << >>]", 1, {1, 1, 1}, std::string("\xFF", 1)},
    };
    // Object 2 is the ICC profile, whose N of 4 makes the ICCBased case a four-component one.
    const PdfObject profile = PdfStream{Dictionary{{"N", 4}}, SharedBytes()};
    for (const auto& c : cases) {
        const std::string samples(size_t(c.components), '\x7F');
        Burned b = burn("/Width 1 /Height 1 /BitsPerComponent 8 " + c.colour_space, samples,
                        AffineMatrix{1, 0, 0, 1, 0, 0}, {Rectangle{0, 0, 1, 1}}, c.color, {profile});
        ASSERT_TRUE(b.id) << c.colour_space;
        EXPECT_EQ(b.pixels, c.value) << c.colour_space;
    }
}

// With the upright matrix, pixel 2 (bottom row, left) has its centre at (2.5, 2.5), inside
// (0,0)-(5,5). Each other matrix moves a different pixel there; for example, d = -10 with f = 10
// puts row 0 at y 2.5.
TEST(BurnImage, PixelCentresFollowTheWholeImageMatrix) {
    // Pixels: row 0 is the top. An area over the lower left quarter of the page region
    // (0,0)-(10,10) burns the pixel drawn there.
    struct Case {
        AffineMatrix ctm;
        size_t burned;  // the pixel index drawn in the lower left quarter
    } cases[] = {
        {{10, 0, 0, 10, 0, 0}, 2},     // upright: bottom row, left
        {{10, 0, 0, -10, 0, 10}, 0},   // flipped vertically: top row shows at the bottom
        {{-10, 0, 0, 10, 10, 0}, 3},   // flipped horizontally
        {{0, 10, -10, 0, 10, 0}, 0},   // rotated a quarter turn
        {{0, -10, 10, 0, 0, 10}, 3},   // and the other way
    };
    for (const auto& c : cases) {
        Burned b = burn(kRgb, kFourPixels, c.ctm, {Rectangle{0, 0, 5, 5}});
        ASSERT_TRUE(b.id);
        std::string expected = kFourPixels;
        expected.replace(c.burned * 3, 3, std::string(3, '\0'));
        EXPECT_EQ(b.pixels, expected) << c.ctm.a << " " << c.ctm.b << " " << c.ctm.c << " " << c.ctm.d;
    }
    // A centre exactly on an area's edge is burned: centres are at 2.5 and 7.5.
    Burned edge = burn(kRgb, kFourPixels, {10, 0, 0, 10, 0, 0}, {Rectangle{7.5, 7.5, 9, 9}});
    // Pixel 1, top right, has its centre at (7.5, 7.5), on the rectangle's corner.
    EXPECT_EQ(edge.pixels.substr(3, 3), std::string(3, '\0'));
    EXPECT_EQ(edge.pixels.substr(0, 3), kFourPixels.substr(0, 3));
}

// The soft mask is object 2. The copy gets a new mask, with 0xFF under the burned pixel so the
// area colour is fully opaque, and the uncovered sample left at 0.
TEST(BurnImage, SoftMasksAreBurnedOpaque) {
    const PdfObject mask = PdfStream{
        Dictionary{{"Width", 2}, {"Height", 1}, {"BitsPerComponent", 8}, {"ColorSpace", PdfObject::name("DeviceGray")}},
        SharedBytes(testing::to_bytes(std::string("\x00\x00", 2)))};
    Burned b = burn("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /SMask 2 0 R",
                    std::string("\x50\x60", 2), {10, 0, 0, 10, 0, 0}, {Rectangle{0, 0, 5, 10}}, {0, 0, 0}, {mask});
    ASSERT_TRUE(b.id);
    EXPECT_EQ(b.pixels, std::string("\x00\x60", 2));
    const PdfStream& burned_mask = *b.doc.object_table.at(*b.stream->dict.get("SMask")->as_reference()).as_stream();
    EXPECT_EQ(inflate(burned_mask, 2), std::string("\xFF\x00", 2));
}

// Each case is refused. They are a stencil mask, a DCT or JPX filter, an indexed or pattern colour
// space, too few samples, a zero width, an overflowing size, and a /Mask stencil.
TEST(BurnImage, ImagesThatCannotBeBurned) {
    const std::string gray = "/Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray ";
    struct Case {
        std::string entries, samples;
    } cases[] = {
        {"/Width 1 /Height 1 /BitsPerComponent 1 /ImageMask true", "\x80"},
        {"/Width 4 " + gray + "/Filter /DCTDecode", "\xFF\xD8\xFF\xD9"},
        {"/Width 4 " + gray + "/Filter [/FlateDecode /JPXDecode]", "xxxx"},
        {"/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>]", "\x00\x01"},
        {"/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /Pattern", "\x00\x01"},
        {"/Width 3 " + gray, "\x00\x01"},                        // too little data
        {"/Width 0 " + gray, ""},
        {"/Width 4294967296 /Height 4294967296 /BitsPerComponent 8", "\x00\x01\x02"},  // a huge size
        {"/Width 2 " + gray + "/Mask 2 0 R", "\x00\x01"},         // a stencil beside it
    };
    // An empty stream as object 2 gives the /Mask reference a target.
    const PdfObject stencil = PdfStream{Dictionary{}, SharedBytes()};
    for (const auto& c : cases) {
        Burned b = burn(c.entries, c.samples, {10, 0, 0, 10, 0, 0}, {Rectangle{0, 0, 5, 10}}, {0, 0, 0}, {stencil});
        EXPECT_FALSE(b.id) << c.entries;
    }
}

// The first area meets the box only along x = 10, which is not a strict overlap. The second, once
// its corners are ordered as (0,0)-(5,5), overlaps and is found before the third.
TEST(BurnImage, OverlappingAreaIsTheFirstThatOverlapsStrictly) {
    const std::vector<RedactionArea> areas = {
        {{}, 0, Rectangle{10, 0, 20, 10}, {1, 0, 0}},  // touches the box's edge only
        {{}, 0, Rectangle{5, 5, 0, 0}, {0, 1, 0}},     // corners in any order
        {{}, 0, Rectangle{0, 0, 10, 10}, {0, 0, 1}},
    };
    const RedactionArea* found = find_overlapping_area(areas, Rectangle{0, 0, 10, 10});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->color, (std::array<double, 3>{0, 1, 0}));
    EXPECT_FALSE(find_overlapping_area(areas, Rectangle{30, 30, 40, 40}));
}

}  // namespace
}  // namespace ostrivel
