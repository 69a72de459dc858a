/*
 * Checks the text string codec on fixed byte cases and round trips: decoding of every
 * PDFDocEncoding range and both byte order marks, the forced UTF-8 and UTF-16BE forms, the
 * preference for single bytes with its UTF-16BE fallback, and a sweep of all 256 codes.
 */
#include <gtest/gtest.h>

#include "ostrivel/syntax.hpp"

namespace ostrivel {
namespace {

using namespace std::string_literals;

// Strings holding a NUL are built with an explicit length or the s suffix so they are not cut
// short. The UTF-16 cases cover a high surrogate before a non-surrogate, a lone low surrogate and
// an odd trailing byte.
TEST(TextString, Decode) {
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"Hi", "Hi"},
        {"\x80" "A", "\xE2\x80\xA2" "A"},
        {"\xA0", "\xE2\x82\xAC"},
        {"\xAD", "\xEF\xBF\xBD"},
        {"\x7F\x9F", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\x18\x93", "\xCB\x98\xEF\xAC\x81"},
        {"\xE9", "\xC3\xA9"},
        {std::string("\xFE\xFF\x00H\x00i", 6), "Hi"},
        {"\xFE\xFF\xD8\x3D\xDE\x00"s, "\xF0\x9F\x98\x80"},
        {std::string("\xFE\xFF\xD8\x3D\x00\x41", 6), "\xEF\xBF\xBD" "A"},
        {std::string("\xFE\xFF\xDE\x00\x00\x41", 6), "\xEF\xBF\xBD" "A"},
        {std::string("\xFE\xFF\x00\x41\x00", 5), "A"},
        {"\xFE\xFF", ""},
        {"\xEF\xBB\xBFHi", "Hi"},
        {"\xEF\xBB\xBF\xC3", "\xEF\xBF\xBD"},
        {"\xEF\xBB\xBF", ""},
        {"\xEF\xBB", "\xC3\xAF\xC2\xBB"},
        {"\xFF\xFE", "\xC3\xBF\xC3\xBE"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_text_string(c.bytes), c.text);
}

TEST(TextString, EncodeAndRoundTrip) {
    EXPECT_EQ(encode_text_string_utf8("Hi"), "\xEF\xBB\xBFHi");
    EXPECT_EQ(encode_text_string_utf8(""), "\xEF\xBB\xBF");
    EXPECT_EQ(encode_text_string_utf16("Hi"), std::string("\xFE\xFF\x00H\x00i", 6));
    EXPECT_EQ(encode_text_string_utf16("\xF0\x9F\x98\x80"), "\xFE\xFF\xD8\x3D\xDE\x00"s);
    EXPECT_EQ(encode_text_string_utf16(""), "\xFE\xFF");
    // Samples include a character beyond U+FFFF and CJK text, which PDFDocEncoding cannot hold.
    for (std::string text : {"", "Hi", "caf\xC3\xA9", "\xF0\x9F\x98\x80 \xE2\x82\xAC", "\xE4\xB8\xAD\xE6\x96\x87"}) {
        EXPECT_EQ(decode_text_string(encode_text_string_utf8(text)), text);
        EXPECT_EQ(decode_text_string(encode_text_string_utf16(text)), text);
    }
}

TEST(TextString, EncodePdfDocEncodingWhenTheTextFits) {
    struct Case {
        std::string text, bytes;
    };
    // Falls back to UTF-16BE for CJK text, for U+00AD since code 0xAD decodes to U+FFFD, and for
    // the fifth and sixth cases, whose single bytes would start like a byte order mark.
    const Case cases[] = {
        {"a.xml", "a.xml"},
        {"caf\xC3\xA9.xml", "caf\xE9.xml"},                        // Latin-1 letters are their own code
        {"\xE2\x82\xAC \xE2\x80\xA2 \xC5\x81", "\xA0 \x80 \x95"},  // euro, bullet, L with stroke
        {"\xE4\xB8\xAD.txt", "\xFE\xFF\x4E\x2D\x00.\x00t\x00x\x00t"s},  // CJK: UTF-16BE
        {"\xC3\xBE\xC3\xBFx", "\xFE\xFF\x00\xFE\x00\xFF\x00x"s},      // would look like a BOM
        {"\xC3\xAF\xC2\xBB\xC2\xBF", "\xFE\xFF\x00\xEF\x00\xBB\x00\xBF"s},
        {"\xC2\xAD", "\xFE\xFF\x00\xAD"s},                          // soft hyphen has no code
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_text_string(c.text), c.bytes) << c.text;
        EXPECT_EQ(decode_text_string(encode_text_string(c.text)), c.text) << c.text;
    }
}

TEST(TextString, EncodePdfDocGivesEveryCodeBack) {
    // Each character of the encoding comes back as its code; codes without a character, and
    // characters outside the encoding, make the text unencodable.
    for (int code = 0; code < 0x100; ++code) {
        // Codes decoding to U+FFFD must fail; every other code must come back as itself, which
        // also shows no two codes share a character.
        const char32_t c = pdf_doc_encoding_char(uint8_t(code));
        std::string text;
        append_utf8(text, c);
        const std::optional<std::string> bytes = encode_pdf_doc(text);
        if (c == 0xFFFD)
            EXPECT_FALSE(bytes) << code;
        else
            EXPECT_EQ(bytes, std::string(1, char(code))) << code;
    }
    EXPECT_EQ(encode_pdf_doc("\xC3\xBE\xC3\xBFx"), "\xFE\xFFx");  // no byte order mark check
    EXPECT_EQ(encode_pdf_doc(""), "");
    EXPECT_FALSE(encode_pdf_doc("a\xE4\xB8\xAD"));
    EXPECT_FALSE(encode_pdf_doc("a\xC3"));  // invalid UTF-8 reads as U+FFFD
}

}  // namespace
}  // namespace ostrivel
