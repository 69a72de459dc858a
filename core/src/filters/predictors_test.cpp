#include <gtest/gtest.h>

#include <random>

#include "filters/oracles_test_support.hpp"
#include "ostrivel/filters.hpp"

namespace ostrivel {
namespace {

using testing::to_bytes;
using testing::to_string;

DecodeParams params(int64_t predictor, int64_t colors, int64_t bpc, int64_t columns) {
    return DecodeParams{predictor, colors, bpc, columns};
}

std::string detail_of(const Result<Bytes>& r) { return r.ok() ? "(success)" : r.error().detail; }

TEST(Predictors, ReadDecodeParams) {
    struct Case {
        Dictionary dict;
        DecodeParams expected;
    };
    const Case cases[] = {
        {Dictionary{{"Predictor", 12}, {"Columns", 4}}, params(12, 1, 8, 4)},
        {Dictionary{{"Predictor", 2.0}}, params(1, 1, 8, 1)},
        {Dictionary{{"Predictor", 0}, {"BitsPerComponent", 0}, {"Colors", -3}, {"Columns", 1}}, params(1, 1, 1, 1)},
        {Dictionary{{"Colors", 3}, {"BitsPerComponent", 16}, {"Columns", PdfObject::name("x")}}, params(1, 3, 16, 1)},
        {Dictionary{}, params(1, 1, 8, 1)},
    };
    for (const Case& c : cases) {
        DecodeParams p = read_decode_params(c.dict);
        EXPECT_EQ(p.predictor, c.expected.predictor);
        EXPECT_EQ(p.colors, c.expected.colors);
        EXPECT_EQ(p.bits_per_component, c.expected.bits_per_component);
        EXPECT_EQ(p.columns, c.expected.columns);
    }
}

TEST(Predictors, PngRows) {
    const Bytes two_rows = {2, 1, 1, 1, 1, 2, 1, 1, 1, 1};
    EXPECT_EQ(*apply_predictor(two_rows, params(12, 1, 8, 4)), (Bytes{1, 1, 1, 1, 2, 2, 2, 2}));
    Bytes with_lone_filter_byte = two_rows;
    with_lone_filter_byte.push_back(2);
    EXPECT_EQ(*apply_predictor(with_lone_filter_byte, params(12, 1, 8, 4)), (Bytes{1, 1, 1, 1, 2, 2, 2, 2}));
    EXPECT_EQ(*apply_predictor({}, params(10, 1, 8, 4)), Bytes{});
    // A short last row is decoded against the start of the row above.
    EXPECT_EQ(*apply_predictor(Bytes{0, 5, 6, 7, 2, 1}, params(15, 1, 8, 3)), (Bytes{5, 6, 7, 6}));
    // Predictor 10 does not force filter None: each row's own filter byte counts.
    EXPECT_EQ(*apply_predictor(Bytes{1, 5, 1, 1}, params(10, 1, 8, 3)), (Bytes{5, 6, 7}));

    // Paeth choices, including the ties pa == pc (left wins) and pb == pc (up wins). Row 1 holds
    // upper-left and up; row 2 decodes to `left` (Paeth predicts the byte above there), then
    // to the prediction itself.
    struct Tie {
        uint8_t left, up, upper_left, expected;
    };
    for (const Tie& t : {Tie{10, 30, 12, 30}, Tie{10, 30, 20, 20}, Tie{10, 25, 20, 10}, Tie{25, 10, 20, 10}}) {
        Bytes data = {0, t.upper_left, t.up, 4, uint8_t(t.left - t.upper_left), 0};
        auto out = apply_predictor(data, params(14, 1, 8, 2));
        ASSERT_TRUE(out.ok());
        EXPECT_EQ((*out)[3], t.expected) << int(t.left) << " " << int(t.up) << " " << int(t.upper_left);
    }
}

TEST(Predictors, Failures) {
    struct Case {
        Bytes data;
        DecodeParams p;
        const char* detail;
    };
    const int64_t big = INT64_C(1) << 40;
    const Case cases[] = {
        {{0, 1, 5, 1}, params(12, 1, 8, 1), "Invalid PNG predictor row filter byte 5"},
        {{1, 2}, params(3, 1, 8, 1), "Unsupported PDF predictor 3"},
        {{1, 2}, params(16, 1, 8, 1), "Unsupported PDF predictor 16"},
        {{1, 2}, params(3, 1, 3, 1), "Invalid predictor parameters"},
        {{1, 2}, params(12, 1, 32, 1), "Invalid predictor parameters"},
        // Row lengths that overflow 64 bits: refused, never allocated.
        {{0, 1, 2}, params(12, big, 16, big), "Invalid predictor parameters"},
        {{1, 2}, params(2, INT64_MAX, 8, 2), "Invalid predictor parameters"},
    };
    for (const Case& c : cases) {
        auto out = apply_predictor(c.data, c.p);
        ASSERT_FALSE(out.ok()) << c.detail;
        EXPECT_EQ(out.error().kind, ErrorKind::UnsupportedFilter);
        EXPECT_EQ(out.error().detail, c.detail);
    }
    // Predictor 1 copies whatever the other parameters say.
    EXPECT_EQ(*apply_predictor(Bytes{7, 8}, params(1, 1, 3, 1)), (Bytes{7, 8}));
}

TEST(Predictors, HugeParametersCostOnlyTheInput) {
    // Rows far longer than the data: one short row, buffers bounded by the input.
    const int64_t huge = INT64_C(1) << 58;
    EXPECT_EQ(*apply_predictor(Bytes{1, 1, 2, 3}, params(12, 1, 8, huge)), (Bytes{1, 3, 6}));
    EXPECT_EQ(*apply_predictor(Bytes{1, 2, 3}, params(2, 1, 8, huge)), (Bytes{1, 3, 6}));
    EXPECT_EQ(*apply_predictor(Bytes{0xFF}, params(2, huge, 1, 8)), (Bytes{0xFF}));
    EXPECT_EQ(*apply_predictor(Bytes{0xFF, 0xFF}, params(2, 1, 1, huge)), (Bytes{0xAA, 0xAA}));
}

TEST(Predictors, Tiff) {
    EXPECT_EQ(*apply_predictor(Bytes{10, 20, 30, 1, 2, 3}, params(2, 3, 8, 2)), (Bytes{10, 20, 30, 11, 22, 33}));
    EXPECT_EQ(*apply_predictor(Bytes{0xFF}, params(2, 1, 1, 8)), (Bytes{0xAA}));
    // Padding bits after the last sample of a row stay as they are.
    EXPECT_EQ(*apply_predictor(Bytes{0xFF, 0xFF}, params(2, 1, 1, 4)), (Bytes{0xAF, 0xAF}));
    // 4 bits, 2 colours: each component runs on its own.
    EXPECT_EQ(*apply_predictor(Bytes{0x12, 0x34, 0xF1}, params(2, 2, 4, 2)), (Bytes{0x12, 0x46, 0xF1}));
    // 16 bits: a carry crosses into the high byte; an odd trailing byte is left alone.
    EXPECT_EQ(*apply_predictor(Bytes{0x00, 0xFF, 0x00, 0x01, 0x07}, params(2, 1, 16, 2)),
              (Bytes{0x00, 0xFF, 0x01, 0x00, 0x07}));
}

TEST(Predictors, TiffMatchesQpdf) {
    if (!testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    std::mt19937 rng(3);
    for (int bpc : {1, 2, 4, 8, 16}) {
        for (int colors : {1, 3, 4}) {
            // Whole bytes per row: qpdf also clears the padding bits at the end of a row, which
            // we leave as stored.
            const int columns = 16;
            const size_t row = (size_t(colors) * columns * bpc + 7) / 8;
            std::string data(row * 7, '\0');
            for (char& c : data) c = char(rng());
            std::string dict = "/Filter /FlateDecode /DecodeParms << /Predictor 2 /Colors " + std::to_string(colors) +
                               " /BitsPerComponent " + std::to_string(bpc) + " /Columns " + std::to_string(columns) + " >>";
            auto expected = testing::qpdf_decode(dict, to_string(flate_encode(to_bytes(data))));
            ASSERT_TRUE(expected.has_value());
            auto ours = apply_predictor(to_bytes(data), params(2, colors, bpc, columns));
            ASSERT_TRUE(ours.ok()) << detail_of(ours);
            EXPECT_EQ(to_string(*ours), *expected) << "bpc " << bpc << " colors " << colors;
        }
    }
}

// PNG images with random filter types and random row data, unfiltered by Pillow.
TEST(Predictors, PngMatchesPillow) {
    if (!testing::have_python_modules("PIL")) GTEST_SKIP() << "Pillow not installed";
    const char* script = R"(
import io, struct, sys, zlib
from PIL import Image
def chunk(t, b):
    return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b) & 0xffffffff)
for line in open(sys.argv[1]):
    path, depth, ctype, w, h = line.split()
    depth, ctype, w, h = int(depth), int(ctype), int(w), int(h)
    ihdr = struct.pack('>IIBBBBB', w, h, depth, ctype, 0, 0, 0)
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(open(path, 'rb').read())) + chunk(b'IEND', b'')
    im = Image.open(io.BytesIO(png))
    im.load()
    if depth == 16:
        out = b''.join(struct.pack('>H', v) for v in im.getdata())
    elif depth == 1:
        out = im.tobytes('raw', '1')
    else:
        out = im.tobytes()
    open(path + '.out', 'wb').write(out)
)";
    struct Image {
        int depth, color_type, colors;
    };
    // Gray 1 and 8 bits, gray 16 bits, gray with alpha, RGB, RGBA.
    const Image images[] = {{1, 0, 1}, {8, 0, 1}, {16, 0, 1}, {8, 4, 2}, {8, 2, 3}, {8, 6, 4}};
    testing::TempDir dir;
    std::mt19937 rng(11);
    std::string manifest;
    std::vector<std::pair<Bytes, DecodeParams>> cases;
    for (size_t i = 0; i < std::size(images); ++i) {
        const Image& im = images[i];
        // Pillow clears the padding bits of 1-bit rows, so those get whole bytes.
        const int width = im.depth == 1 ? 32 : 29, height = 40;
        const size_t row = (size_t(width) * im.colors * im.depth + 7) / 8;
        Bytes data;
        for (int y = 0; y < height; ++y) {
            data.push_back(uint8_t(y % 5));  // every filter type, in turn
            for (size_t x = 0; x < row; ++x) data.push_back(uint8_t(rng() % (y % 2 ? 256 : 8)));
        }
        std::string path = dir.file("img" + std::to_string(i));
        testing::write_file(path, to_string(data));
        manifest += path + " " + std::to_string(im.depth) + " " + std::to_string(im.color_type) + " " +
                    std::to_string(width) + " " + std::to_string(height) + "\n";
        cases.emplace_back(data, params(15, im.colors, im.depth, width));
    }
    testing::write_file(dir.file("manifest"), manifest);
    ASSERT_TRUE(testing::run_python(dir, script, dir.file("manifest")).has_value());
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string expected = testing::read_file(dir.file("img" + std::to_string(i) + ".out"));
        auto ours = apply_predictor(cases[i].first, cases[i].second);
        ASSERT_TRUE(ours.ok()) << detail_of(ours);
        EXPECT_EQ(to_string(*ours), expected) << "image " << i;
    }
}

TEST(Predictors, EncodePngUp) {
    const Bytes data = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(encode_png_up(data, 3), (Bytes{2, 1, 2, 3, 2, 3, 3, 3}));
    EXPECT_EQ(encode_png_up(data, 4), (Bytes{2, 1, 2, 3, 4, 2, 4, 4}));
    EXPECT_EQ(encode_png_up(data, 0), Bytes{});
    EXPECT_EQ(encode_png_up({}, 5), Bytes{});
    // Decoding undoes it, also with a short last row.
    std::mt19937 rng(9);
    Bytes random(1000);
    for (auto& b : random) b = uint8_t(rng());
    for (size_t columns : {1u, 7u, 20u, 999u, 1000u, 5000u})
        EXPECT_EQ(*apply_predictor(encode_png_up(random, columns), params(12, 1, 8, int64_t(columns))), random);
}

}  // namespace
}  // namespace ostrivel
