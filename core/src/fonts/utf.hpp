// Small UTF-8 and UTF-16 helpers for font names and glyph names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ostrivel::utf {

inline constexpr char32_t kReplacement = 0xFFFD;

// The code point starting at text[pos], advancing pos past it. Each maximal invalid sequence
// reads as one U+FFFD. pos must be below text.size().
char32_t next_utf8(std::string_view text, size_t& pos);

// Appends the UTF-8 form of c; surrogates and values above U+10FFFF append U+FFFD.
void append_utf8(std::string& out, char32_t c);

// Appends UTF-16 code units as UTF-8: a high surrogate followed by a low one is one character,
// any other surrogate becomes U+FFFD.
void append_utf16(std::string& out, std::span<const uint16_t> units);

}  // namespace ostrivel::utf
