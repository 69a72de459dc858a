// Cryptography of the PDF standard security handler: message digests, the RC4 and AES ciphers,
// and the password hash of revisions 5 and 6. Everything here is the system's own code; no
// cryptographic library is linked. Every failure is an `Encryption` error with a fixed text.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ostrivel/error.hpp"
#include "ostrivel/object.hpp"

namespace ostrivel {

// ---------------------------------------------------------------------------------------------
// Message digests (RFC 1321, FIPS 180-4). One-shot and infallible.

using Md5Digest = std::array<uint8_t, 16>;
using Sha256Digest = std::array<uint8_t, 32>;
// The eight working words of SHA-384/SHA-512, before serialisation.
using Sha512State = std::array<uint64_t, 8>;

// FIPS 180-4 initial hash values for `sha512_core`.
inline constexpr Sha512State sha384_initial_hash = {
    0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
    0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL, 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
inline constexpr Sha512State sha512_initial_hash = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

Md5Digest md5(ByteView message);
Sha256Digest sha256(ByteView message);
// The whole SHA-512 computation from the given initial hash value; returns the final state
// words. SHA-384 is the first six words of the result from `sha384_initial_hash`, SHA-512 all
// eight from `sha512_initial_hash`, each word written big-endian.
Sha512State sha512_core(ByteView message, const Sha512State& initial_hash);

// ---------------------------------------------------------------------------------------------
// Ciphers: RC4, and AES-128/AES-256 (FIPS 197) by block and in CBC mode.

using AesBlock = std::array<uint8_t, 16>;

// An expanded AES key: rounds + 1 round keys, the first being the cipher key's first 16 bytes.
struct AesKeySchedule {
    std::vector<AesBlock> round_keys;
    unsigned rounds = 0;  // 10 for a 16-byte key, 14 for a 32-byte key
};

// Data XOR the RC4 keystream of the key; encryption and decryption alike. An empty key returns
// the data unchanged.
Bytes rc4_apply(ByteView key, ByteView data);

// A 16-byte key gives AES-128, a 32-byte key AES-256; any other length fails.
Result<AesKeySchedule> aes_expand_key(ByteView key);
AesBlock aes_encrypt_block(const AesKeySchedule& schedule, const AesBlock& block);
AesBlock aes_decrypt_block(const AesKeySchedule& schedule, const AesBlock& block);

// CBC without padding: the data length must be a multiple of 16 (empty gives empty).
Result<Bytes> aes_cbc_encrypt_nopad(const AesKeySchedule& schedule, const AesBlock& iv, ByteView data);
Result<Bytes> aes_cbc_decrypt_nopad(const AesKeySchedule& schedule, const AesBlock& iv, ByteView data);

// CBC with PKCS#7 padding. Encryption returns the initialisation vector followed by the
// ciphertext; decryption takes that form and returns the plaintext without its padding.
Bytes aes_cbc_encrypt_pkcs7(const AesKeySchedule& schedule, const AesBlock& iv, ByteView data);
Result<Bytes> aes_cbc_decrypt_pkcs7(const AesKeySchedule& schedule, ByteView payload);

// ---------------------------------------------------------------------------------------------
// Password hash of the standard security handler, revisions 5 and 6. Passwords are raw bytes,
// without character-set conversion or normalisation.

// ISO 32000-2 Algorithm 2.B: the iterated SHA-2/AES hash of revision 6. The password is cut to
// its first 127 bytes; the salt and user key data (none, or the 48 bytes of /U) are used whole.
Result<Sha256Digest> hash_algorithm_2b(ByteView password, ByteView salt, ByteView user_key_data);

// Revision 6: `hash_algorithm_2b`; any other revision: SHA-256 of password, salt and user key
// data concatenated (revision 5).
Result<Sha256Digest> password_hash_r56(int64_t revision, ByteView password, ByteView salt,
                                       ByteView user_key_data);

}  // namespace ostrivel
