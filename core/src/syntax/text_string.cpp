// PDF text strings: UTF-8 or UTF-16BE with a byte order mark, otherwise PDFDocEncoding.
#include "ostrivel/syntax.hpp"

namespace ostrivel {

namespace {

// PDFDocEncoding where it differs from Latin-1.
char32_t pdf_doc_special(uint8_t c) {
    static constexpr char16_t low[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
    static constexpr char16_t high[32] = {
        0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,  // 0x80
        0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,  // 0x88
        0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,  // 0x90
        0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD,  // 0x98
    };
    if (c >= 0x18 && c <= 0x1F) return low[c - 0x18];
    if (c >= 0x80 && c <= 0x9F) return high[c - 0x80];
    if (c == 0x7F || c == 0xAD) return 0xFFFD;
    if (c == 0xA0) return 0x20AC;
    return c;
}

}  // namespace

char32_t pdf_doc_encoding_char(uint8_t code) { return pdf_doc_special(code); }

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
    while (i + 1 < n) {
        char32_t u = char32_t(b[i] << 8 | b[i + 1]);
        i += 2;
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
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return lossy_utf8(bytes.substr(3));
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) return decode_utf16be(bytes.substr(2));
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) append_utf8(out, pdf_doc_special(b[i]));
    return out;
}

std::string encode_text_string(std::string_view text) {
    std::u32string chars = utf8_to_u32(text);
    std::string out;
    out.reserve(chars.size());
    for (char32_t c : chars) {
        // Most characters are their own code; the few others are looked up among the 256.
        int code = c < 0x100 && pdf_doc_special(uint8_t(c)) == c ? int(c) : -1;
        for (int b = 0; code < 0 && b < 0x100; ++b)
            if (pdf_doc_special(uint8_t(b)) == c && c != 0xFFFD) code = b;
        if (code < 0) return encode_text_string_utf16(text);
        out += char(code);
    }
    // Bytes that begin like a byte order mark would be read back as UTF-16 or UTF-8.
    if (out.starts_with("\xFE\xFF") || out.starts_with("\xEF\xBB\xBF"))
        return encode_text_string_utf16(text);
    return out;
}

std::string encode_text_string_utf8(std::string_view text) { return "\xEF\xBB\xBF" + std::string(text); }

std::string encode_text_string_utf16(std::string_view text) {
    std::string out = "\xFE\xFF";
    auto unit = [&](char32_t u) {
        out += char(u >> 8);
        out += char(u & 0xFF);
    };
    for (char32_t c : utf8_to_u32(text)) {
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
