// PDF text strings: UTF-8 or UTF-16BE with a byte order mark, otherwise PDFDocEncoding.
#include "ostrivel/syntax.hpp"

namespace ostrivel {

namespace {

// PDFDocEncoding where it differs from Latin-1: codes 0x18 to 0x1F, 0x80 to 0x9F, 0xA0, and
// 0x7F, 0x9F and 0xAD, which stand for no character (U+FFFD).
constexpr char16_t kLow[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
// Indexed by code minus 0x80, so each row comment gives the code of its row's first entry.
constexpr char16_t kHigh[32] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,  // 0x80
    0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,  // 0x88
    0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,  // 0x90
    0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD,  // 0x98
};
constexpr char16_t kEuro = 0x20AC;  // at 0xA0

// Maps one byte to its character: the differing ranges are looked up, and every other code stands
// for the Latin-1 character of the same number, so 0x41 gives U+0041 while 0x93 reads kHigh[0x13].
char32_t pdf_doc_special(uint8_t c) {
    if (c >= 0x18 && c <= 0x1F) return kLow[c - 0x18];
    if (c >= 0x80 && c <= 0x9F) return kHigh[c - 0x80];
    if (c == 0x7F || c == 0xAD) return 0xFFFD;
    if (c == 0xA0) return kEuro;
    return c;
}

// The PDFDocEncoding code of a character, or -1 when it has none. Every character has at most
// one code; the ones that differ from Latin-1 are all above U+00FF.
int pdf_doc_code(char32_t c) {
    // Below U+0100 the only candidate is the character's own number, kept only if it decodes back:
    // U+00E9 gives 0xE9, but U+0080 gives -1 because code 0x80 decodes to something else.
    if (c < 0x100) return pdf_doc_special(uint8_t(c)) == c ? int(c) : -1;
    // Refused here because kHigh holds U+FFFD for 0x9F, which the search below would otherwise
    // return.
    if (c == 0xFFFD) return -1;
    for (int i = 0; i < 8; ++i)
        if (kLow[i] == c) return 0x18 + i;
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c) return 0x80 + i;
    return c == kEuro ? 0xA0 : -1;
}

}  // namespace

char32_t pdf_doc_encoding_char(uint8_t code) { return pdf_doc_special(code); }

// Surrogates and values past U+10FFFF become U+FFFD first, so the output stays well-formed UTF-8;
// U+00E9, for example, gives 0xC3 0xA9.
void append_utf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::u32string utf8_to_u32(std::string_view text) {
    std::string valid = lossy_utf8(text);
    std::u32string out;
    out.reserve(valid.size());
    // Sequence length comes from the lead byte alone and continuation bytes are read unchecked, so
    // this relies on `valid` holding only complete sequences.
    auto* p = reinterpret_cast<const unsigned char*>(valid.data());
    size_t n = valid.size(), i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            out += char32_t(c);
            i += 1;
        } else if (c < 0xE0) {
            out += char32_t(((c & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
        } else if (c < 0xF0) {
            out += char32_t(((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F));
            i += 3;
        } else {
            out += char32_t(((c & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) |
                            (p[i + 3] & 0x3F));
            i += 4;
        }
    }
    return out;
}

std::string decode_utf16be(std::string_view bytes) {
    auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    std::string out;
    out.reserve(n);
    size_t i = 0;
    // A trailing odd byte is dropped.
    while (i + 1 < n) {
        char32_t u = char32_t(b[i] << 8 | b[i + 1]);
        i += 2;
        // A high surrogate joins a following low one: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = U+1F600. Otherwise the next unit is left to be read by itself.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            char32_t lo = char32_t(b[i] << 8 | b[i + 1]);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        append_utf8(out, u);  // a lone surrogate becomes U+FFFD
    }
    return out;
}

std::string decode_text_string(std::string_view bytes) {
    auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    // The UTF-8 mark needs all three bytes; a bare EF BB falls through to PDFDocEncoding, one
    // character per byte.
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return lossy_utf8(bytes.substr(3));
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) return decode_utf16be(bytes.substr(2));
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) append_utf8(out, pdf_doc_special(b[i]));
    return out;
}

// Returns nullopt as soon as one character has no code; empty input gives an empty string.
std::optional<std::string> encode_pdf_doc(std::string_view utf8) {
    std::u32string chars = utf8_to_u32(utf8);
    std::string out;
    out.reserve(chars.size());
    for (char32_t c : chars) {
        const int code = pdf_doc_code(c);
        if (code < 0) return std::nullopt;
        out += char(code);
    }
    return out;
}

std::string encode_text_string(std::string_view text) {
    // Prefers one byte per character; U+00FE U+00FF x would encode as FE FF 78, so it goes out as
    // UTF-16BE instead.
    std::optional<std::string> out = encode_pdf_doc(text);
    // Bytes that begin like a byte order mark would be read back as UTF-16 or UTF-8.
    if (!out || out->starts_with("\xFE\xFF") || out->starts_with("\xEF\xBB\xBF"))
        return encode_text_string_utf16(text);
    return std::move(*out);
}

// The text is copied after the mark as it stands.
std::string encode_text_string_utf8(std::string_view text) { return "\xEF\xBB\xBF" + std::string(text); }

std::string encode_text_string_utf16(std::string_view text) {
    std::string out = "\xFE\xFF";
    auto unit = [&](char32_t u) {
        out += char(u >> 8);
        out += char(u & 0xFF);
    };
    for (char32_t c : utf8_to_u32(text)) {
        // Above U+FFFF a surrogate pair is written: U+1F600 minus 0x10000 is 0xF600, whose top ten
        // bits 0x3D give D83D and low ten bits 0x200 give DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            unit(0xD800 + (c >> 10));
            unit(0xDC00 + (c & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

}  // namespace ostrivel
