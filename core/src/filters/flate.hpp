// Module-internal parts of the DEFLATE codec.
#pragma once

#include <cstdint>

#include "ostrivel/error.hpp"
#include "ostrivel/object.hpp"

namespace ostrivel {

// The block decoder behind flate_decode: raw DEFLATE data in, at most `output_limit` bytes out.
Result<Bytes> inflate(ByteView data, uint64_t output_limit);

// Adler-32 of `data`, continuing from `adler` (1 for a fresh checksum).
uint32_t adler32(ByteView data, uint32_t adler = 1);

}  // namespace ostrivel
