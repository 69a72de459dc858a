// Decimal text of integers for error details.
#pragma once

#include <charconv>
#include <concepts>
#include <string>

namespace ostrivel {

template <std::integral T>
std::string decimal(T value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

}  // namespace ostrivel
