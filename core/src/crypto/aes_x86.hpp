// AES-CBC on the x86-64 AES instructions, chosen at run time when the processor has them. The
// bytes are the portable code's; only the speed differs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ostrivel/crypto.hpp"

namespace ostrivel {

// True when the processor runs the AES instructions.
bool aes_hardware_available();

// CBC over `blocks` whole blocks, `in` and `out` of blocks * 16 bytes each, with the portable
// code or, when `hardware` is set and available, the instructions. The schedule is a complete
// one from aes_expand_key; a schedule assembled otherwise always takes the portable code.
void aes_cbc_encrypt_blocks(const AesKeySchedule& schedule, const AesBlock& iv, const uint8_t* in, uint8_t* out,
                            size_t blocks, bool hardware);
void aes_cbc_decrypt_blocks(const AesKeySchedule& schedule, const AesBlock& iv, const uint8_t* in, uint8_t* out,
                            size_t blocks, bool hardware);

// The instruction paths themselves; only when available, with a complete schedule.
void aes_cbc_encrypt_hardware(const AesKeySchedule& schedule, const AesBlock& iv, const uint8_t* in, uint8_t* out,
                              size_t blocks);
void aes_cbc_decrypt_hardware(const AesKeySchedule& schedule, const AesBlock& iv, const uint8_t* in, uint8_t* out,
                              size_t blocks);

}  // namespace ostrivel
