// Password hash of the standard security handler at revisions 5 (one SHA-256) and 6 (the
// iterated SHA-2/AES hash).
#include <algorithm>
#include <cstring>

#include "ostrivel/crypto.hpp"

namespace ostrivel {
namespace {

// Passwords longer than this take part with their first 127 bytes only.
constexpr size_t kMaxPasswordBytes = 127;
// Each round runs the encryption on 64 copies of password || K || user key data.
constexpr size_t kRepeats = 64;
// Rounds stop by round 287 at the latest (E's last byte is at most 255); the bound below only
// guards the loop should that reasoning ever be broken by a change.
constexpr unsigned kMinRounds = 64;
constexpr unsigned kMaxRounds = 4096;

// Writes the first `words` state words big-endian: 6 for SHA-384, 8 for SHA-512.
size_t serialise_sha512(const Sha512State& state, size_t words, uint8_t* out) {
    for (size_t i = 0; i < words; ++i)
        for (int b = 0; b < 8; ++b) out[8 * i + b] = uint8_t(state[i] >> (56 - 8 * b));
    return 8 * words;
}

// SHA-256 of password, salt and user key data one after another: the whole hash of revision 5
// and the first K of revision 6.
Sha256Digest salted_sha256(ByteView password, ByteView salt, ByteView user_key_data) {
    Bytes input;
    input.reserve(password.size() + salt.size() + user_key_data.size());
    input.insert(input.end(), password.begin(), password.end());
    input.insert(input.end(), salt.begin(), salt.end());
    input.insert(input.end(), user_key_data.begin(), user_key_data.end());
    return sha256(input);
}

}  // namespace

Result<Sha256Digest> hash_algorithm_2b(ByteView password, ByteView salt, ByteView user_key_data) {
    password = password.first(std::min(password.size(), kMaxPasswordBytes));

    // K, the running hash: 32, 48 or 64 bytes.
    uint8_t k[64];
    size_t k_len = 32;
    {
        const Sha256Digest d = salted_sha256(password, salt, user_key_data);
        std::memcpy(k, d.data(), 32);
    }

    // K1 is rebuilt in the same buffer each round.
    Bytes k1;
    k1.reserve(kRepeats * (password.size() + sizeof k + user_key_data.size()));
    for (unsigned round = 1;; ++round) {
        k1.clear();
        for (size_t i = 0; i < kRepeats; ++i) {
            k1.insert(k1.end(), password.begin(), password.end());
            k1.insert(k1.end(), k, k + k_len);
            k1.insert(k1.end(), user_key_data.begin(), user_key_data.end());
        }
        const AesKeySchedule schedule = OSTRIVEL_TRY(aes_expand_key(ByteView(k, 16)));
        AesBlock iv;
        std::memcpy(iv.data(), k + 16, 16);
        const Bytes e = OSTRIVEL_TRY(aes_cbc_encrypt_nopad(schedule, iv, k1));

        // 256 is 1 modulo 3, so the byte sum modulo 3 equals the 16-byte number modulo 3.
        unsigned sum = 0;
        for (size_t i = 0; i < 16; ++i) sum += e[i];
        switch (sum % 3) {
            case 0: {
                const Sha256Digest d = sha256(e);
                std::memcpy(k, d.data(), 32);
                k_len = 32;
                break;
            }
            case 1: k_len = serialise_sha512(sha512_core(e, sha384_initial_hash), 6, k); break;
            default: k_len = serialise_sha512(sha512_core(e, sha512_initial_hash), 8, k); break;
        }

        if (round >= kMinRounds && e.back() <= round - 32) break;
        if (round > kMaxRounds)
            return PdfError::encryption("Algorithm 2.B exceeded safety round bound");
    }

    Sha256Digest out;
    std::memcpy(out.data(), k, 32);
    return out;
}

Result<Sha256Digest> password_hash_r56(int64_t revision, ByteView password, ByteView salt,
                                       ByteView user_key_data) {
    if (revision == 6) return hash_algorithm_2b(password, salt, user_key_data);
    return salted_sha256(password.first(std::min(password.size(), kMaxPasswordBytes)), salt, user_key_data);
}

}  // namespace ostrivel
