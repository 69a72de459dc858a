/*
 * Decodes UTF-8 one code point per call and encodes code points and UTF-16 units back into UTF-8.
 * Every malformed or out-of-range input becomes U+FFFD instead of failing. next_utf8 moves the
 * caller's position forward by at least one byte on each call, so a loop that runs until pos
 * reaches the end always stops.
 */
#include "fonts/utf.hpp"

namespace ostrivel::utf {

char32_t next_utf8(std::string_view text, size_t& pos) {
    auto byte = [&](size_t i) { return uint8_t(text[i]); };
    uint8_t c = byte(pos);
    if (c < 0x80) {
        ++pos;
        return c;
    }
    size_t len;
    // The narrowed second-byte bounds reject overlong forms: E0 needs A0..BF and F0 needs 90..BF.
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3; cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4; cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        // Continuation bytes, C0, C1 and F5..FF can never start a sequence, so each is consumed
        // alone.
        ++pos;
        return kReplacement;
    }
    ++pos;
    for (size_t i = 1; i < len; ++i) {
        // A sequence cut short is replaced as a whole, up to (not including) the offending byte.
        if (pos >= text.size()) return kReplacement;
        uint8_t b = byte(pos);
        // On a bad byte, pos stays on it so the next call decodes it afresh: E2 82 41 gives
        // U+FFFD, then 'A'.
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return kReplacement;
        // Example: C3 A9 starts cp at 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (b & 0x3F);
        ++pos;
    }
    return cp;
}

void append_utf8(std::string& out, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

void append_utf16(std::string& out, std::span<const uint16_t> units) {
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            append_utf8(out, u);  // a lone surrogate becomes U+FFFD there
        }
    }
}

}  // namespace ostrivel::utf
