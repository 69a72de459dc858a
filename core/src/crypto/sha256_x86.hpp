// SHA-256 on the x86-64 SHA extensions, chosen at run time when the processor has them. The
// digests are the portable code's; only the speed differs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ostrivel {

// The 64 round constants, 16-byte aligned for vector loads.
extern const uint32_t kSha256RoundConstants[64];

// True when the processor runs the SHA extensions (with SSSE3 and SSE4.1).
bool sha256_hardware_available();
// Compresses `count` 64-byte blocks into the state (a, b, ..., h). Only when available.
void sha256_compress_hardware(std::array<uint32_t, 8>& state, const uint8_t* blocks, size_t count);

// SHA-256 with the portable code or, when `hardware` is set and available, the extensions.
std::array<uint8_t, 32> sha256_with(std::span<const uint8_t> message, bool hardware);

}  // namespace ostrivel
