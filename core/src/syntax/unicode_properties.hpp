// Unicode character properties that text layout needs besides normalisation and case.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrivel {

// Unicode's canonical combining class of the character (0 for a starter).
uint8_t unicode_combining_class(char32_t c);

// One character of UTF-8 at p (n bytes left, at least 1); its length in `length`. Valid UTF-8
// is read as written; a sequence cut short by the end reads as U+FFFD, and nothing past the n
// bytes is read.
inline char32_t decode_utf8_at(const unsigned char* p, size_t n, size_t& length) {
    const unsigned char c = p[0];
    if (c < 0x80 || n < 2) {
        length = 1;
        return c;
    }
    if (c < 0xE0) {
        length = 2;
        return char32_t(((c & 0x1F) << 6) | (p[1] & 0x3F));
    }
    if (n < 3) {
        length = n;
        return 0xFFFD;
    }
    if (c < 0xF0 || n < 4) {
        length = 3;
        return char32_t(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
    }
    length = 4;
    return char32_t(((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F));
}

}  // namespace ostrivel
