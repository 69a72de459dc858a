// Appending to byte buffers: raw bytes, text, and unsigned decimals (through std::to_chars, so no
// locale can change a byte).
#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>

#include "ostrivel/object.hpp"

namespace ostrivel {

inline void append(ByteView bytes, Bytes& out) { out.insert(out.end(), bytes.begin(), bytes.end()); }
inline void append(std::string_view text, Bytes& out) { out.insert(out.end(), text.begin(), text.end()); }

// The decimal digits of `value`, to a byte buffer or a string.
template <class Out>
void append_unsigned(uint64_t value, Out& out) {
    char buf[20];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.insert(out.end(), buf, r.ptr);
}

}  // namespace ostrivel
