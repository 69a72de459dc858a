// Module-internal parts of the DEFLATE codec.
#pragma once

#include <cstdint>

#include "ostrivel/error.hpp"
#include "ostrivel/object.hpp"

namespace ostrivel {

// The block decoder behind flate_decode: raw DEFLATE data in, at most `output_limit` bytes out.
// With `keep_partial`, data that break off or turn invalid give the bytes decoded before the
// fault, when there are any (a bound exceeded still fails).
Result<Bytes> inflate(ByteView data, uint64_t output_limit, bool keep_partial = false);

// flate_decode, with inflate's `keep_partial`.
Result<Bytes> flate_decode(ByteView data, uint64_t output_limit, bool keep_partial);

// Adler-32 of `data`, continuing from `adler` (1 for a fresh checksum).
uint32_t adler32(ByteView data, uint32_t adler = 1);

}  // namespace ostrivel
