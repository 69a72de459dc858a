// Arithmetic on offsets and sizes read from files, which must not wrap.
#pragma once

#include <cstdint>

namespace ostrivel {

// a + b, or the largest value when the sum does not fit.
inline uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace ostrivel
