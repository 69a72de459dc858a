// Unicode character properties that text layout needs besides normalisation and case.
#pragma once

#include <cstdint>

namespace ostrivel {

// Unicode's canonical combining class of the character (0 for a starter).
uint8_t unicode_combining_class(char32_t c);

}  // namespace ostrivel
