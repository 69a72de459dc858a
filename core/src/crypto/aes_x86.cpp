/*
 * Provides the CBC encryption and decryption paths on the AES-NI instructions, built only for
 * x86-64 under GCC or Clang; other builds get stubs that report no hardware and do nothing. The
 * dispatchers in ciphers.cpp come here only after aes_hardware_available is true and the schedule
 * has 10 or 14 rounds with one more stored key. Each call loads every round key into registers
 * once, then streams the blocks through them.
 */
#include "crypto/aes_x86.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define OSTRIVEL_AES_X86 1
#endif

namespace ostrivel {

#ifdef OSTRIVEL_AES_X86

bool aes_hardware_available() {
    // The CPUID query runs once; the function-local static keeps the answer for every later call,
    // and the language makes its first initialisation thread-safe.
    static const bool available = [] {
        unsigned a, b, c, d;
        // A failed leaf-1 query gives no feature bits to test, so the instructions count as
        // absent.
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        return (c & (1u << 25)) != 0;  // AES-NI
    }();
    return available;
}

namespace {

// The instructions take round keys and blocks in the standard byte order, as stored.
__attribute__((target("aes,sse2"))) inline __m128i load_block(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

__attribute__((target("aes,sse2"))) void aes_cbc_encrypt_hardware(const AesKeySchedule& schedule, const AesBlock& iv,
                                                                  const uint8_t* in, uint8_t* out, size_t blocks) {
    const unsigned rounds = schedule.rounds;
    __m128i key[15];
    // Loads rounds + 1 keys into 15 slots, which fits 14 rounds; a schedule with more rounds would
    // overrun, hence the completeness check in the callers.
    for (unsigned r = 0; r <= rounds; ++r) key[r] = load_block(schedule.round_keys[r].data());
    __m128i chain = load_block(iv.data());
    // Each block depends on the one before: the chain allows no interleaving.
    for (; blocks; --blocks, in += 16, out += 16) {
        // The CBC XOR with the previous ciphertext (the IV for the first block) and the initial
        // AddRoundKey in one expression.
        __m128i x = _mm_xor_si128(_mm_xor_si128(load_block(in), chain), key[0]);
        for (unsigned r = 1; r < rounds; ++r) x = _mm_aesenc_si128(x, key[r]);
        // The last round's result is both the ciphertext stored and the chain for the next block.
        chain = _mm_aesenclast_si128(x, key[rounds]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chain);
    }
}

__attribute__((target("aes,sse2"))) void aes_cbc_decrypt_hardware(const AesKeySchedule& schedule, const AesBlock& iv,
                                                                  const uint8_t* in, uint8_t* out, size_t blocks) {
    // The equivalent inverse cipher: the round keys in reverse order, the inner ones through
    // InvMixColumns.
    const unsigned rounds = schedule.rounds;
    __m128i key[15];
    key[0] = load_block(schedule.round_keys[rounds].data());
    // AESDEC expects the middle decryption keys passed through InvMixColumns, which
    // _mm_aesimc_si128 applies; the first and last keys stay as stored.
    for (unsigned r = 1; r < rounds; ++r) key[r] = _mm_aesimc_si128(load_block(schedule.round_keys[rounds - r].data()));
    key[rounds] = load_block(schedule.round_keys[0].data());
    __m128i chain = load_block(iv.data());
    // Decryptions of different blocks are independent: eight at a time keep the unit busy.
    constexpr size_t kLanes = 8;
    for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
        __m128i c[kLanes], x[kLanes];
        for (size_t i = 0; i < kLanes; ++i) {
            c[i] = load_block(in + 16 * i);
            x[i] = _mm_xor_si128(c[i], key[0]);
        }
        for (unsigned r = 1; r < rounds; ++r)
            for (size_t i = 0; i < kLanes; ++i) x[i] = _mm_aesdec_si128(x[i], key[r]);
        for (size_t i = 0; i < kLanes; ++i) {
            // Lane 0 XORs with the chain carried in from the previous group, every later lane with
            // the ciphertext just before it. For 10 blocks, this loop handles blocks 0 to 7 and
            // the tail loop blocks 8 and 9.
            x[i] = _mm_xor_si128(_mm_aesdeclast_si128(x[i], key[rounds]), i ? c[i - 1] : chain);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), x[i]);
        }
        chain = c[kLanes - 1];
    }
    // The remaining 0 to 7 blocks, one at a time, continuing the same chain.
    for (; blocks; --blocks, in += 16, out += 16) {
        const __m128i c = load_block(in);
        __m128i x = _mm_xor_si128(c, key[0]);
        for (unsigned r = 1; r < rounds; ++r) x = _mm_aesdec_si128(x, key[r]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(_mm_aesdeclast_si128(x, key[rounds]), chain));
        chain = c;
    }
}

#else

// Without the x86 build this always answers false, so use_hardware in ciphers.cpp always chooses
// the portable code.
bool aes_hardware_available() { return false; }
void aes_cbc_encrypt_hardware(const AesKeySchedule&, const AesBlock&, const uint8_t*, uint8_t*, size_t) {}
void aes_cbc_decrypt_hardware(const AesKeySchedule&, const AesBlock&, const uint8_t*, uint8_t*, size_t) {}

#endif

}  // namespace ostrivel
