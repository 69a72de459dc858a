/*
 * Compresses 64-byte SHA-256 blocks with the x86 SHA extensions, behind a CPU feature check that
 * runs once and is then cached. On other compilers or architectures, stubs report the feature as
 * unavailable and leave the state untouched. The compressor turns the a..h state into the
 * two-register layout the instructions expect, runs sixteen four-round groups per block while
 * computing the message schedule in a rolling four-register window, and converts the state back at
 * the end.
 */
#include "crypto/sha256_x86.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define OSTRIVEL_SHA_X86 1
#endif

namespace ostrivel {

// The 16-byte alignment is required by the aligned _mm_load_si128 in the round loop, which reads
// four constants at offset 16·g bytes.
alignas(16) const uint32_t kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

#ifdef OSTRIVEL_SHA_X86

bool sha256_hardware_available() {
    // A function-local static is initialised once and thread-safely, so cpuid runs only on the
    // first call.
    static const bool available = [] {
        unsigned a, b, c, d;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        const bool sha = b & (1u << 29);
        return ssse3 && sse41 && sha;
    }();
    return available;
}

// The target attribute enables these instructions for this function alone; calling it on a CPU
// without them faults. With count zero the state comes back unchanged.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256_compress_hardware(std::array<uint32_t, 8>& state,
                                                                          const uint8_t* p, size_t count) {
    // Reverses the bytes in each 32-bit lane, turning big-endian message words into native
    // integers.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The instructions keep the state as the pairs ABEF and CDGH.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);

    for (; count; --count, p += 64) {
        // Saved so the block's input state can be added back after its 64 rounds.
        const __m128i abef = state0, cdgh = state1;
        __m128i w[4];
        // Sixteen groups of four rounds; w[g % 4] holds the four schedule words of group g.
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            __m128i& cur = w[g & 3];
            if (g < 4) cur = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), byte_swap);
            __m128i msg = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(&kSha256RoundConstants[4 * g])));
            // Each rnds2 runs two rounds on the low two words of msg; the shuffle below moves the
            // high pair down for the next two rounds.
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            // For example, at g=3 this finishes w[0] into the words for group 4, using w[3] and
            // w[2]. Group 15 needs no later words, so the update stops at g=14.
            if (g >= 3 && g < 15) {
                __m128i& next = w[(g + 1) & 3];
                next = _mm_add_epi32(next, _mm_alignr_epi8(cur, w[(g + 3) & 3], 4));
                next = _mm_sha256msg2_epu32(next, cur);
            }
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
            // msg1 starts words for group g+3, so the last call, at g=12, serves group 15.
            if (g >= 1 && g < 13) {
                __m128i& prev = w[(g + 3) & 3];
                prev = _mm_sha256msg1_epu32(prev, cur);
            }
        }
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }

    // Undoes the ABEF/CDGH layout back to a..h order before storing.
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

#else

bool sha256_hardware_available() { return false; }
void sha256_compress_hardware(std::array<uint32_t, 8>&, const uint8_t*, size_t) {}

#endif

}  // namespace ostrivel
