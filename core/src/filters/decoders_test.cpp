/*
 * Exercises each decoder on its own: ascii_hex_decode, ascii85_decode and run_length_decode take
 * bytes and an output limit, lzw_decode also takes the early-change flag, and probe_jpeg_header
 * reads frame sizes. Table rows go through check, which infers the expected error kind from the
 * detail text. LZW inputs are built by pack_lzw from code lists, with random_lzw_codes producing
 * valid random sequences. Results are cross-checked against Python's base64, qpdf and
 * Pillow/libtiff, and those tests skip when the tool is absent.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "filters/oracles_test_support.hpp"
#include "ostrivel/filters.hpp"

namespace ostrivel {
namespace {

using testing::to_bytes;
using testing::to_string;
using namespace std::string_literals;

// Compares long outputs without printing them whole.
::testing::AssertionResult same_bytes(const std::string& ours, const std::string& expected) {
    // Reports only the sizes and first differing index, so a mismatch in megabytes of output does
    // not flood the log.
    if (ours == expected) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < ours.size() && i < expected.size() && ours[i] == expected[i]) ++i;
    return ::testing::AssertionFailure() << "sizes " << ours.size() << " and " << expected.size()
                                         << ", first difference at byte " << i;
}

std::string detail_of(const Result<Bytes>& r) { return r.ok() ? "(success)" : r.error().detail; }

// One row of a decoder table: input, limit, and either the output or the error.
struct Case {
    std::string input;
    uint64_t limit;
    std::string output;
    // A null error means the row expects success with output.
    const char* error = nullptr;
};

void check(const char* what, Result<Bytes> (*decode)(ByteView, uint64_t), const Case& c) {
    SCOPED_TRACE(std::string(what) + " of \"" + c.input + "\"");
    auto r = decode(as_bytes(c.input), c.limit);
    if (!c.error) {
        ASSERT_TRUE(r.ok()) << detail_of(r);
        EXPECT_EQ(to_string(*r), c.output);
        return;
    }
    ASSERT_FALSE(r.ok());
    // Any expected detail containing "limit" must be a SecurityLimit and every other one
    // UnsupportedFilter, so new error texts must follow that wording.
    bool limit = std::string(c.error).find("limit") != std::string::npos;
    EXPECT_EQ(r.error().kind, limit ? ErrorKind::SecurityLimit : ErrorKind::UnsupportedFilter);
    EXPECT_EQ(r.error().detail, c.error);
}

// ---- ASCIIHex -----------------------------------------------------------------------------------

TEST(AsciiHex, Cases) {
    // Whitespace, including NUL, is skipped; an odd last digit is padded with 0 ("414>" gives
    // "A@"); bytes after '>' are ignored even when invalid; digits may be either case. "414" fails
    // at limit 1 because the padded byte counts toward the limit.
    const Case cases[] = {
        {"4 1 4 2>", 100, "AB"},
        {"414>", 100, "A@"},
        {"41>zz\x80", 100, "A"},
        {"\0\t\n\f\r 6a6B"s, 100, "jk"},
        {"", 100, ""},
        {"41z2", 100, "", "Invalid ASCIIHex byte 0x7A"},
        {"41\x80", 100, "", "Invalid ASCIIHex byte 0x80"},
        {"4142", 1, "", "ASCIIHex output limit exceeded"},
        {"4142", 2, "AB"},
        {"414", 1, "", "ASCIIHex output limit exceeded"},
    };
    for (const Case& c : cases) check("ASCIIHex", ascii_hex_decode, c);
}

// ---- ASCII85 ------------------------------------------------------------------------------------

TEST(Ascii85, Cases) {
    // 'z' is only valid at a tuple start; '~' must be followed at once by '>'; a one-digit final
    // group is invalid; whitespace is ignored; the end marker may be missing. Two 'z' need exactly
    // 8 output bytes, and "87cURDZ" needs 5.
    const Case cases[] = {
        {"z", 100, std::string(4, '\0')},
        {"!z", 100, "", "'z' inside partial ASCII85 tuple"},
        {"~ >", 100, "", "Invalid ASCII85 '~' without '>'"},
        {"87cUR~", 100, "", "Invalid ASCII85 '~' without '>'"},
        {"uuuuu", 100, "", "ASCII85 32-bit overflow"},
        {"s8W-!", 100, "\xFF\xFF\xFF\xFF"},
        {"87cUR!", 100, "", "Invalid 1-byte trailing ASCII85 group"},
        {"87cURDZ", 100, "Hello"},       // a final group of two digits: one byte
        {"87cURD]j6", 100, "Hello w"},   // of four digits: three bytes
        {"87cUR~>garbage", 100, "Hell"},
        {"8 7\nc\tU R", 100, "Hell"},
        {"87cUR{", 100, "", "Invalid ASCII85 character 0x7B"},
        {"87cUR\x01", 100, "", "Invalid ASCII85 character 0x01"},
        {"uu", 100, "", "ASCII85 final tuple overflow"},
        {"zz", 7, "", "ASCII85 output limit exceeded"},
        {"zz", 8, std::string(8, '\0')},
        {"87cURDZ", 4, "", "ASCII85 output limit exceeded"},
        {"87cURDZ", 5, "Hello"},
    };
    for (const Case& c : cases) check("ASCII85", ascii85_decode, c);
}

TEST(Ascii85, MatchesPython) {
    if (!testing::have_python_modules("base64")) GTEST_SKIP() << "python3 not installed";
    std::mt19937 rng(85);
    testing::TempDir dir;
    std::string data;
    // Roughly a quarter of the bytes are NUL. The 8 extra NULs make at least one 'z' group certain
    // (checked below), and the total of 3011 bytes leaves a 3-byte final group.
    for (int i = 0; i < 3000; ++i) data += rng() % 4 ? char(rng()) : '\0';
    data += std::string(8, '\0');
    data += "end";
    testing::write_file(dir.file("in"), data);
    // wrapcol=64 inserts newlines the decoder must skip; the script appends "~>" itself.
    auto encoded = testing::run_python(
        dir, "import base64, sys; sys.stdout.buffer.write(base64.a85encode(open(sys.argv[1], 'rb').read(), wrapcol=64) + b'~>')",
        dir.file("in"));
    ASSERT_TRUE(encoded.has_value());
    ASSERT_NE(encoded->find('z'), std::string::npos);
    auto ours = ascii85_decode(as_bytes(*encoded), UINT64_MAX);
    ASSERT_TRUE(ours.ok()) << detail_of(ours);
    EXPECT_TRUE(same_bytes(to_string(*ours), data));
}

// ---- RunLength ----------------------------------------------------------------------------------

TEST(RunLength, Cases) {
    // Length byte n up to 127 copies n + 1 bytes, 129 to 255 repeats the next byte 257 - n times,
    // and 128 ends the data, so "\xFF" "Z" gives two Z and "\x81" "B" gives 128 B. The s suffix
    // keeps the leading NUL in the string.
    const Case cases[] = {
        {"\x02" "ABC\xFF" "Z\x80", 100, "ABCZZ"},
        {"\x05" "A", 100, "", "Truncated RunLength literal run"},
        {"\xFF", 100, "", "Truncated RunLength repeat byte"},
        {"\x80" "anything", 100, ""},
        {"\x00" "A\x81" "B"s, 1000, "A" + std::string(128, 'B')},
        {"\x81" "B", 127, "", "RunLength output limit exceeded"},
        {"\x81" "B", 128, std::string(128, 'B')},
        // Truncation is reported before the limit.
        {"\x05" "A", 0, "", "Truncated RunLength literal run"},
    };
    for (const Case& c : cases) check("RunLength", run_length_decode, c);
}

TEST(RunLength, MatchesQpdf) {
    if (!testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    std::mt19937 rng(128);
    std::string data;
    // Each run is either a literal of 1 to 128 random bytes or a repeat with a length byte from
    // 129 to 255, so every length byte value except 128 can occur.
    for (int run = 0; run < 400; ++run) {
        if (rng() % 2) {
            int n = 1 + int(rng() % 128);
            data += char(n - 1);
            for (int i = 0; i < n; ++i) data += char(rng());
        } else {
            data += char(129 + rng() % 127);
            data += char(rng());
        }
    }
    // The end marker closes the data, matching what the decoder expects at the end of a stream.
    data += '\x80';
    auto expected = testing::qpdf_decode("/Filter /RunLengthDecode", data);
    ASSERT_TRUE(expected.has_value());
    auto ours = run_length_decode(as_bytes(data), UINT64_MAX);
    ASSERT_TRUE(ours.ok()) << detail_of(ours);
    EXPECT_TRUE(same_bytes(to_string(*ours), *expected));
}

// ---- LZW ----------------------------------------------------------------------------------------

// Packs codes most significant bit first, widening them as the decoder's dictionary grows.
std::string pack_lzw(const std::vector<unsigned>& codes, bool early_change) {
    // Mirrors the decoder's dictionary: the clear code 256 is written at the old width, then size
    // returns to 258 and width to 9, and the next code adds no entry. Every later code adds one
    // entry while size is below 4096, and the width steps when the entry index plus e reaches 511,
    // 1023 or 2047. Codes after 257 are not packed.
    std::string out;
    uint32_t acc = 0;
    unsigned bits = 0, size = 258, width = 9;
    bool previous = false;
    const unsigned e = early_change ? 1 : 0;
    for (unsigned code : codes) {
        acc = acc << width | code;
        bits += width;
        while (bits >= 8) {
            out += char(acc >> (bits - 8));
            bits -= 8;
        }
        if (code == 256) {
            size = 258;
            width = 9;
            previous = false;
            continue;
        }
        if (code == 257) break;
        if (previous && size < 4096) {
            unsigned c = size++;
            if (c + e == 511 && width == 9) width = 10;
            else if (c + e == 1023 && width == 10) width = 11;
            else if (c + e == 2047 && width == 11) width = 12;
        }
        previous = true;
    }
    if (bits) out += char(acc << (8 - bits));
    return out;
}

// A random valid code sequence: every code known to the decoder or the one it is about to add.
// The dictionary is cleared before it fills up.
std::vector<unsigned> random_lzw_codes(std::mt19937& rng, size_t count, bool with_clears) {
    std::vector<unsigned> codes;
    unsigned size = 258;
    bool previous = false;
    for (size_t i = 0; i < count; ++i) {
        unsigned code;
        // Clearing at size 4000 keeps the dictionary from ever filling; with_clears adds about one
        // clear per 1500 codes.
        if (size == 4000 || (with_clears && rng() % 1500 == 0)) {
            code = 256;
        } else if (!previous) {
            code = rng() % 256;
        } else {
            // Two thirds of codes are literal bytes, and the rest a dictionary code from 258 up to
            // size inclusive, where size is the entry about to be added.
            code = rng() % 3 ? rng() % 256 : 258 + rng() % (size - 258 + 1);
        }
        codes.push_back(code);
        if (code == 256) {
            size = 258;
            previous = false;
            continue;
        }
        // Same growth rule as pack_lzw, so the codes stay valid for the decoder.
        if (previous && size < 4096) ++size;
        previous = true;
    }
    return codes;
}

TEST(Lzw, Cases) {
    auto lzw = [](bool early) {
        return [early](const std::vector<unsigned>& codes) { return to_bytes(pack_lzw(codes, early)); };
    };
    auto on = lzw(true), off = lzw(false);
    struct LzwCase {
        Bytes input;
        uint64_t limit;
        std::string output;
        const char* error = nullptr;
    };
    // Every row is decoded with early change on. The off row still works because two literals
    // never reach a width change.
    const LzwCase cases[] = {
        {{}, 100, ""},
        {{0x80}, 100, ""},
        {on({258, 257}), 100, "", "Invalid initial LZW code"},
        {on({300, 257}), 100, "", "Invalid LZW code 300"},
        {on({'A', 259, 257}), 100, "", "Invalid LZW code 259"},
        // KwKwK: code 258 right after 'A' is "AA".
        {on({'A', 258, 258, 257}), 100, "AAAAA"},
        {on({'A', 'B', 256, 258, 257}), 100, "", "Invalid initial LZW code"},
        {on({'A', 'B', 256, 'C', 258, 257}), 100, "ABCCC"},
        {on({'A', 'B', 258, 257}), 100, "ABAB"},
        {on({'A', 'B', 258, 257}), 3, "", "LZW expanded output exceeds limit"},
        {on({'A', 'B', 258, 257}), 4, "ABAB"},
        // Data after the end code is ignored; fewer bits than a code ends the data quietly.
        {on({'A', 257, 'B'}), 100, "A"},
        {on({'A', 'B'}), 100, "AB"},
        {off({'Q', 'R', 257}), 100, "QR"},
    };
    for (const LzwCase& c : cases) {
        // The error kind is not checked here, only the detail.
        auto r = lzw_decode(c.input, true, c.limit);
        if (!c.error) {
            ASSERT_TRUE(r.ok()) << detail_of(r);
            EXPECT_EQ(to_string(*r), c.output);
        } else {
            ASSERT_FALSE(r.ok()) << c.error;
            EXPECT_EQ(r.error().detail, c.error);
        }
    }
}

TEST(Lzw, CodeWidthGrowsOneCodeEarlyOnlyWithEarlyChange) {
    // 253 codes after the first add entries 258..510; the code after the entry 510 is 10 bits
    // wide with early change, 9 bits without (until entry 511 has been added).
    std::vector<unsigned> codes;
    std::string expected;
    for (int i = 0; i < 255; ++i) {
        codes.push_back('a' + i % 3);
        expected += char('a' + i % 3);
    }
    codes.push_back(257);
    for (bool early : {true, false}) {
        auto r = lzw_decode(as_bytes(pack_lzw(codes, early)), early, 1000);
        ASSERT_TRUE(r.ok()) << detail_of(r);
        EXPECT_EQ(to_string(*r), expected);
        // Decoding with the other setting misreads the widths.
        auto other = lzw_decode(as_bytes(pack_lzw(codes, early)), !early, 1000);
        // The other setting must not reproduce the same output: it may fail or give different
        // bytes.
        EXPECT_FALSE(other.ok() && to_string(*other) == expected);
    }
}

TEST(Lzw, FullDictionaryKeepsTwelveBitCodes) {
    // 'a', then codes 258..4095 each equal to the dictionary size: entry c is 'a' repeated
    // c - 256 times, and the dictionary is full. Later codes stay 12 bits wide and add nothing.
    std::vector<unsigned> codes = {'a'};
    size_t a_count = 1;
    for (unsigned c = 258; c < 4096; ++c) {
        codes.push_back(c);
        a_count += c - 256;
    }
    // With the dictionary full, 'b' adds nothing, 4095 gives 3839 'a' and 4000 gives 3744 'a', all
    // read at 12 bits.
    for (unsigned c : {unsigned('b'), 4095u, 4000u, 257u}) codes.push_back(c);
    for (bool early : {true, false}) {
        auto r = lzw_decode(as_bytes(pack_lzw(codes, early)), early, UINT64_MAX);
        ASSERT_TRUE(r.ok()) << detail_of(r);
        std::string expected = std::string(a_count, 'a') + "b" + std::string(3839, 'a') + std::string(3744, 'a');
        EXPECT_TRUE(same_bytes(to_string(*r), expected));
    }
}

TEST(Lzw, MatchesQpdfOnRandomCodeStreams) {
    if (!testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    std::mt19937 rng(4096);
    for (bool early : {true, false}) {
        // Long enough to reach 12-bit codes several times, with and without random clear codes.
        for (bool clears : {true, false}) {
            // 9000 codes with a clear at size 4000 at the latest reach 12-bit codes more than
            // once.
            std::vector<unsigned> codes = random_lzw_codes(rng, 9000, clears);
            codes.push_back(257);
            std::string data = pack_lzw(codes, early);
            auto expected = testing::qpdf_decode(
                std::string("/Filter /LZWDecode /DecodeParms << /EarlyChange ") + (early ? "1" : "0") + " >>", data);
            ASSERT_TRUE(expected.has_value());
            auto ours = lzw_decode(as_bytes(data), early, UINT64_MAX);
            ASSERT_TRUE(ours.ok()) << detail_of(ours);
            EXPECT_TRUE(same_bytes(to_string(*ours), *expected)) << "early change " << early << " clears " << clears;
        }
    }
}

// Strips of an LZW-compressed TIFF written by libtiff through Pillow (TIFF LZW widens codes early,
// like /EarlyChange 1).
TEST(Lzw, DecodesLibtiffStrips) {
    if (!testing::have_python_modules("PIL")) GTEST_SKIP() << "Pillow not installed";
    // The script writes a 256 by 192 grayscale TIFF mixing random and patterned rows. For each
    // strip it prints the strip's LZW bytes and the matching pixels as two hex fields on one line.
    const char* script = R"(
import io, random, sys
from PIL import Image
random.seed(7)
w, h = 256, 192
rows = []
for y in range(h):
    if y % 3 == 0:
        rows.append(bytes(random.randrange(256) for _ in range(w)))
    else:
        rows.append(bytes((x * (y % 7) + random.randrange(4)) % 256 for x in range(w)))
data = b''.join(rows)
buf = io.BytesIO()
Image.frombytes('L', (w, h), data).save(buf, 'TIFF', compression='tiff_lzw')
im = Image.open(io.BytesIO(buf.getvalue()))
offsets, counts = im.tag_v2[273], im.tag_v2[279]
rps = im.tag_v2.get(278, h)
raw = buf.getvalue()
for i, (o, c) in enumerate(zip(offsets, counts)):
    print(raw[o:o + c].hex(), data[i * rps * w:(i + 1) * rps * w].hex())
)";
    testing::TempDir dir;
    auto out = testing::run_python(dir, script);
    ASSERT_TRUE(out.has_value());
    // Turns two hex digits at a time back into bytes; a trailing odd digit is dropped.
    auto unhex = [](const std::string& h) {
        std::string s;
        for (size_t i = 0; i + 1 < h.size(); i += 2) s += char(std::stoi(h.substr(i, 2), nullptr, 16));
        return s;
    };
    size_t strips = 0, pos = 0;
    while (pos < out->size()) {
        // Each output line is "lzw-hex pixel-hex", split at the first space and the newline.
        size_t space = out->find(' ', pos), eol = out->find('\n', pos);
        std::string lzw = unhex(out->substr(pos, space - pos));
        std::string expected = unhex(out->substr(space + 1, eol - space - 1));
        auto ours = lzw_decode(as_bytes(lzw), true, UINT64_MAX);
        ASSERT_TRUE(ours.ok()) << detail_of(ours);
        EXPECT_TRUE(same_bytes(to_string(*ours), expected)) << "strip " << strips;
        ++strips;
        pos = eol + 1;
    }
    EXPECT_GT(strips, 0u);
}

TEST(Lzw, BombStopsAtLimit) {
    // The longest string the dictionary can build, repeated: a few KiB of codes, megabytes out.
    std::vector<unsigned> codes = {'a'};
    for (unsigned c = 258; c < 4096; ++c) codes.push_back(c);
    // The 3000 repeats of 4095 add 3000 × 3839 bytes to the 3839 × 3840 / 2 of the growing codes,
    // about 18.9 million bytes against a 1 MiB limit.
    for (int i = 0; i < 3000; ++i) codes.push_back(4095);
    std::string data = pack_lzw(codes, true);
    ASSERT_LT(data.size(), 11000u);
    auto r = lzw_decode(as_bytes(data), true, 1 << 20);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().detail, "LZW expanded output exceeds limit");
}

// ---- JPEG ---------------------------------------------------------------------------------------

TEST(JpegProbe, ReadsFrameHeadersOfPillowImages) {
    if (!testing::have_python_modules("PIL")) GTEST_SKIP() << "Pillow not installed";
    // The five images include progressive ones and a width of 65500, near the 16-bit maximum;
    // len(mode) gives the component count (1 for L, 3 for RGB, 4 for CMYK).
    const char* script = R"(
import io, sys
from PIL import Image
for i, (mode, w, h, progressive) in enumerate([('RGB', 300, 200, False), ('L', 17, 999, False),
                                               ('CMYK', 64, 48, False), ('RGB', 640, 1, True),
                                               ('L', 65500, 2, True)]):
    buf = io.BytesIO()
    Image.new(mode, (w, h)).save(buf, 'JPEG', progressive=progressive, quality=50)
    open(sys.argv[1] + '/img%d.jpg' % i, 'wb').write(buf.getvalue())
    print(w, h, len(mode))
)";
    testing::TempDir dir;
    auto out = testing::run_python(dir, script, dir.path());
    ASSERT_TRUE(out.has_value());
    std::istringstream lines(*out);
    int w, h, c, i = 0;
    while (lines >> w >> h >> c) {
        std::string jpeg = testing::read_file(dir.file("img" + std::to_string(i++) + ".jpg"));
        auto header = probe_jpeg_header(as_bytes(jpeg));
        // i has already been incremented, so the message counts images from 1.
        ASSERT_TRUE(header.has_value()) << "image " << i;
        EXPECT_EQ(*header, (JpegHeader{uint16_t(w), uint16_t(h), uint8_t(c)}));
    }
    // Makes sure all five lines were parsed, so an empty script output cannot pass.
    EXPECT_EQ(i, 5);
}

TEST(JpegProbe, EdgeCases) {
    // A baseline frame header: length 17 (2 + 1 + 2 + 2 + 1 + 3 × 3), precision 8, height 32,
    // width 64 and 3 components, then nine component bytes.
    const std::string sof0 = std::string("\xFF\xC0\x00\x11\x08\x00\x20\x00\x40\x03", 10) + std::string(9, '\x01');
    // Its length of 4 covers the two length bytes plus two payload bytes, which the probe must
    // skip.
    const std::string app0 = std::string("\xFF\xE0\x00\x04\xAB\xCD", 6);
    auto probe = [](const std::string& s) { return probe_jpeg_header(as_bytes(s)); };
    const JpegHeader expected{64, 32, 3};
    EXPECT_EQ(probe("\xFF\xD8" + app0 + sof0), expected);
    EXPECT_EQ(probe("\xFF\xD8\xFF\xFF" + sof0), expected);  // fill bytes before the marker
    EXPECT_EQ(probe(std::string("\xFF\xD8\xFF\xD0", 4) + sof0), expected);  // marker without length
    std::string sof2 = sof0;
    sof2[1] = '\xC2';
    EXPECT_EQ(probe("\xFF\xD8" + sof2), expected);
    std::string sof5 = sof0;  // not one of SOF0 to SOF3: skipped
    sof5[1] = '\xC5';
    EXPECT_EQ(probe("\xFF\xD8" + sof5 + sof0), expected);

    // A scan marker before any frame header ends the search with no result.
    EXPECT_FALSE(probe("\xFF\xD8" + std::string("\xFF\xDA\x00\x04\x00\x00", 6) + sof0));  // scan first
    EXPECT_FALSE(probe("\xFF\xD8" + std::string("\xFF\xE0\x00\x01\x00\x00", 6) + sof0));  // length 1
    EXPECT_FALSE(probe(std::string("\xFF\xD8\xFF\xFF\xFF\xFF", 6)));                       // fill to the end
    // A segment length of 256 runs past the end of the data, so the probe must fail rather than
    // read beyond it.
    EXPECT_FALSE(probe("\xFF\xD8" + std::string("\xFF\xE0\x01\x00", 4) + sof0));          // past the end
    EXPECT_FALSE(probe("\xFF\xD8" + std::string("\x00", 1) + sof0));                       // no marker
    EXPECT_FALSE(probe(std::string("\xFF\xD8\xFF\xC0\x00", 5)));                           // too short
    EXPECT_FALSE(probe("\x89PNG\r\n\x1A\n" + sof0));
    // A frame header of length 8 or less is not used.
    EXPECT_FALSE(probe("\xFF\xD8" + std::string("\xFF\xC0\x00\x08\x08\x00\x20\x00\x40\x03", 10)));
}

}  // namespace
}  // namespace ostrivel
