// Unicode character properties that text layout needs besides normalisation and case.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace ostrivel {

// Unicode's canonical combining class of the character (0 for a starter).
uint8_t unicode_combining_class(char32_t c);

// A range of characters, first to last, in a table of ranges ascending and apart.
struct CharRange {
    char32_t first, last;
};

// Whether c lies in one of the table's ranges (of CharRange or of a generated table's kind, with
// `first` and `last`).
template <class Range, size_t N>
bool in_char_ranges(const Range (&ranges)[N], char32_t c) {
    // The last range that starts at or before c.
    const Range* r = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                      [](char32_t v, const Range& range) { return v < range.first; });
    return r != std::begin(ranges) && c <= r[-1].last;
}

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
