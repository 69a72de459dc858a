// RC4 and AES with CBC chaining, portable C++; CBC runs on the processor's AES instructions
// where it has them (aes_x86.cpp), with the same bytes.
//
// AES runs on 32-bit words with the usual combined SubBytes/ShiftRows/MixColumns tables, built
// at compile time from the S-box; decryption uses the equivalent inverse cipher, whose round
// keys are the encryption round keys in reverse order passed through InvMixColumns. The
// schedule keeps the standard byte form; each call turns it into words once, which is
// negligible beside the blocks it then processes. Like every table-driven AES, the lookups are
// indexed by key-dependent bytes, so the timing is not constant.
#include <algorithm>
#include <cstring>
#include <string>

#include "crypto/aes_x86.hpp"
#include "object/byte_order.hpp"
#include "ostrivel/crypto.hpp"

namespace ostrivel {
namespace {

// ---------------------------------------------------------------------------------------------
// Tables

constexpr uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

constexpr uint8_t rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }

struct AesTables {
    uint8_t sbox[256] = {};
    uint8_t inv_sbox[256] = {};
    uint32_t te[4][256] = {};  // te[k][x]: column contribution of S-box output x from row k
    uint32_t td[4][256] = {};  // td[k][x]: the same for the inverse cipher
};

// The S-box is the multiplicative inverse in GF(2^8) followed by AES's affine map; inverses come
// from powers of the generator 3.
constexpr AesTables make_aes_tables() {
    AesTables t;
    uint8_t exp[256] = {}, log[256] = {};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
        exp[i] = x;
        log[x] = uint8_t(i);
        x = gf_mul(x, 3);
    }
    for (int v = 0; v < 256; ++v) {
        const uint8_t inv = v == 0 ? 0 : exp[(255 - log[v]) % 255];
        const uint8_t s = uint8_t(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^
                                  rotl8(inv, 4) ^ 0x63);
        t.sbox[v] = s;
        t.inv_sbox[s] = uint8_t(v);
    }
    for (int v = 0; v < 256; ++v) {
        const uint8_t s = t.sbox[v];
        const uint32_t e = uint32_t(gf_mul(s, 2)) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 |
                           gf_mul(s, 3);
        const uint8_t si = t.inv_sbox[v];
        const uint32_t d = uint32_t(gf_mul(si, 14)) << 24 | uint32_t(gf_mul(si, 9)) << 16 |
                           uint32_t(gf_mul(si, 13)) << 8 | gf_mul(si, 11);
        for (int k = 0; k < 4; ++k) {
            t.te[k][v] = k ? (e >> (8 * k)) | (e << (32 - 8 * k)) : e;
            t.td[k][v] = k ? (d >> (8 * k)) | (d << (32 - 8 * k)) : d;
        }
    }
    return t;
}

constexpr AesTables kAes = make_aes_tables();

// Round constants of the key expansion: the powers of 2 in GF(2^8).
constexpr uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

inline uint32_t sub_word(uint32_t w) {
    return uint32_t(kAes.sbox[w >> 24]) << 24 | uint32_t(kAes.sbox[(w >> 16) & 0xff]) << 16 |
           uint32_t(kAes.sbox[(w >> 8) & 0xff]) << 8 | kAes.sbox[w & 0xff];
}

inline uint32_t inv_mix_column(uint32_t w) {
    // td[k][sbox[x]] is InvMixColumns of byte x in row k.
    return kAes.td[0][kAes.sbox[w >> 24]] ^ kAes.td[1][kAes.sbox[(w >> 16) & 0xff]] ^
           kAes.td[2][kAes.sbox[(w >> 8) & 0xff]] ^ kAes.td[3][kAes.sbox[w & 0xff]];
}

// ---------------------------------------------------------------------------------------------
// Block functions on words

constexpr unsigned kMaxRounds = 14;

struct WordKeys {
    uint32_t w[4 * (kMaxRounds + 1)];
    unsigned rounds;
};

// The schedule as words. The round count is bounded by the stored round keys, so a schedule
// assembled by hand cannot make the block functions read past it.
WordKeys encryption_words(const AesKeySchedule& schedule) {
    WordKeys k{};
    const size_t stored = schedule.round_keys.size();
    k.rounds = unsigned(std::min<size_t>({schedule.rounds, stored ? stored - 1 : 0, kMaxRounds}));
    for (unsigned r = 0; r < stored && r <= kMaxRounds; ++r)
        for (int c = 0; c < 4; ++c) k.w[4 * r + c] = load_be32(schedule.round_keys[r].data() + 4 * c);
    return k;
}

WordKeys decryption_words(const AesKeySchedule& schedule) {
    const WordKeys e = encryption_words(schedule);
    WordKeys d{};
    d.rounds = e.rounds;
    const unsigned n = e.rounds;
    for (unsigned r = 0; r <= n; ++r)
        for (int c = 0; c < 4; ++c) {
            const uint32_t w = e.w[4 * (n - r) + c];
            d.w[4 * r + c] = (r == 0 || r == n) ? w : inv_mix_column(w);
        }
    return d;
}

struct State {
    uint32_t s0, s1, s2, s3;
};

inline State encrypt_words(const WordKeys& k, State in) {
    const uint32_t* rk = k.w;
    uint32_t s0 = in.s0 ^ rk[0], s1 = in.s1 ^ rk[1], s2 = in.s2 ^ rk[2], s3 = in.s3 ^ rk[3];
    const auto& te = kAes.te;
    for (unsigned r = 1; r < k.rounds; ++r) {
        rk += 4;
        const uint32_t t0 = te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 0xff] ^ te[2][(s2 >> 8) & 0xff] ^
                            te[3][s3 & 0xff] ^ rk[0];
        const uint32_t t1 = te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 0xff] ^ te[2][(s3 >> 8) & 0xff] ^
                            te[3][s0 & 0xff] ^ rk[1];
        const uint32_t t2 = te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 0xff] ^ te[2][(s0 >> 8) & 0xff] ^
                            te[3][s1 & 0xff] ^ rk[2];
        const uint32_t t3 = te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 0xff] ^ te[2][(s1 >> 8) & 0xff] ^
                            te[3][s2 & 0xff] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const uint8_t* sb = kAes.sbox;
    auto last = [sb](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return uint32_t(sb[a >> 24]) << 24 | uint32_t(sb[(b >> 16) & 0xff]) << 16 |
               uint32_t(sb[(c >> 8) & 0xff]) << 8 | sb[d & 0xff];
    };
    return {last(s0, s1, s2, s3) ^ rk[0], last(s1, s2, s3, s0) ^ rk[1],
            last(s2, s3, s0, s1) ^ rk[2], last(s3, s0, s1, s2) ^ rk[3]};
}

inline State load_state(const uint8_t* p) {
    return {load_be32(p), load_be32(p + 4), load_be32(p + 8), load_be32(p + 12)};
}
inline void store_state(uint8_t* p, State s) {
    store_be32(p, s.s0);
    store_be32(p + 4, s.s1);
    store_be32(p + 8, s.s2);
    store_be32(p + 12, s.s3);
}
inline State xor_state(State a, State b) {
    return {a.s0 ^ b.s0, a.s1 ^ b.s1, a.s2 ^ b.s2, a.s3 ^ b.s3};
}

// CBC over whole blocks, `in` and `out` of `blocks` * 16 bytes each.
void cbc_encrypt(const WordKeys& k, const AesBlock& iv, const uint8_t* in, uint8_t* out,
                 size_t blocks) {
    State chain = load_state(iv.data());
    for (; blocks; --blocks, in += 16, out += 16) {
        chain = encrypt_words(k, xor_state(load_state(in), chain));
        store_state(out, chain);
    }
}

// The inverse cipher on kLanes independent blocks at once. CBC decryption has no chain between
// the block decryptions, and interleaving them lets the table lookups of one block overlap the
// dependent XORs of another.
template <int kLanes>
inline void decrypt_lanes(const WordKeys& k, State* st) {
    const uint32_t* rk = k.w;
    uint32_t s[kLanes][4];
    for (int n = 0; n < kLanes; ++n) {
        s[n][0] = st[n].s0 ^ rk[0];
        s[n][1] = st[n].s1 ^ rk[1];
        s[n][2] = st[n].s2 ^ rk[2];
        s[n][3] = st[n].s3 ^ rk[3];
    }
    const auto& td = kAes.td;
    for (unsigned r = 1; r < k.rounds; ++r) {
        rk += 4;
        for (int n = 0; n < kLanes; ++n) {
            const uint32_t s0 = s[n][0], s1 = s[n][1], s2 = s[n][2], s3 = s[n][3];
            s[n][0] = td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 0xff] ^ td[2][(s2 >> 8) & 0xff] ^
                      td[3][s1 & 0xff] ^ rk[0];
            s[n][1] = td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 0xff] ^ td[2][(s3 >> 8) & 0xff] ^
                      td[3][s2 & 0xff] ^ rk[1];
            s[n][2] = td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 0xff] ^ td[2][(s0 >> 8) & 0xff] ^
                      td[3][s3 & 0xff] ^ rk[2];
            s[n][3] = td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 0xff] ^ td[2][(s1 >> 8) & 0xff] ^
                      td[3][s0 & 0xff] ^ rk[3];
        }
    }
    rk += 4;
    const uint8_t* sb = kAes.inv_sbox;
    auto last = [sb](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return uint32_t(sb[a >> 24]) << 24 | uint32_t(sb[(b >> 16) & 0xff]) << 16 |
               uint32_t(sb[(c >> 8) & 0xff]) << 8 | sb[d & 0xff];
    };
    for (int n = 0; n < kLanes; ++n) {
        const uint32_t s0 = s[n][0], s1 = s[n][1], s2 = s[n][2], s3 = s[n][3];
        st[n] = {last(s0, s3, s2, s1) ^ rk[0], last(s1, s0, s3, s2) ^ rk[1],
                 last(s2, s1, s0, s3) ^ rk[2], last(s3, s2, s1, s0) ^ rk[3]};
    }
}

inline State decrypt_words(const WordKeys& k, State in) {
    decrypt_lanes<1>(k, &in);
    return in;
}

void cbc_decrypt(const WordKeys& k, const AesBlock& iv, const uint8_t* in, uint8_t* out,
                 size_t blocks) {
    constexpr int kLanes = 4;
    State chain = load_state(iv.data());
    for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
        State st[kLanes];
        for (int n = 0; n < kLanes; ++n) st[n] = load_state(in + 16 * n);
        decrypt_lanes<kLanes>(k, st);
        for (int n = 0; n < kLanes; ++n) {
            store_state(out + 16 * n, xor_state(st[n], chain));
            chain = load_state(in + 16 * n);
        }
    }
    for (; blocks; --blocks, in += 16, out += 16) {
        const State c = load_state(in);
        store_state(out, xor_state(decrypt_words(k, c), chain));
        chain = c;
    }
}

// A schedule as aes_expand_key makes it, which the instructions can take as it is.
bool complete(const AesKeySchedule& schedule) {
    return (schedule.rounds == 10 || schedule.rounds == 14) && schedule.round_keys.size() == schedule.rounds + 1;
}

bool use_hardware(const AesKeySchedule& schedule, bool hardware) {
    return hardware && complete(schedule) && aes_hardware_available();
}

}  // namespace

void aes_cbc_encrypt_blocks(const AesKeySchedule& schedule, const AesBlock& iv, const uint8_t* in, uint8_t* out,
                            size_t blocks, bool hardware) {
    if (use_hardware(schedule, hardware))
        aes_cbc_encrypt_hardware(schedule, iv, in, out, blocks);
    else
        cbc_encrypt(encryption_words(schedule), iv, in, out, blocks);
}

void aes_cbc_decrypt_blocks(const AesKeySchedule& schedule, const AesBlock& iv, const uint8_t* in, uint8_t* out,
                            size_t blocks, bool hardware) {
    if (use_hardware(schedule, hardware))
        aes_cbc_decrypt_hardware(schedule, iv, in, out, blocks);
    else
        cbc_decrypt(decryption_words(schedule), iv, in, out, blocks);
}

// ---------------------------------------------------------------------------------------------
// RC4

Bytes rc4_apply(ByteView key, ByteView data) {
    Bytes out(data.begin(), data.end());
    if (key.empty()) return out;
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = uint8_t(i);
    uint8_t j = 0;
    size_t k = 0;
    for (int i = 0; i < 256; ++i) {
        j = uint8_t(j + s[i] + key[k]);
        if (++k == key.size()) k = 0;
        std::swap(s[i], s[j]);
    }
    uint8_t x = 0, y = 0;
    for (uint8_t& b : out) {
        x = uint8_t(x + 1);
        y = uint8_t(y + s[x]);
        std::swap(s[x], s[y]);
        b ^= s[uint8_t(s[x] + s[y])];
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// AES

Result<AesKeySchedule> aes_expand_key(ByteView key) {
    if (key.size() != 16 && key.size() != 32)
        return PdfError::encryption("Invalid AES key length " + std::to_string(key.size()) +
                                    " (expected 16 or 32)");
    const size_t nk = key.size() / 4;
    const unsigned rounds = unsigned(nk + 6);
    const size_t total = 4 * (rounds + 1);
    uint32_t w[4 * (kMaxRounds + 1)];
    for (size_t i = 0; i < nk; ++i) w[i] = load_be32(key.data() + 4 * i);
    for (size_t i = nk; i < total; ++i) {
        uint32_t t = w[i - 1];
        if (i % nk == 0)
            t = sub_word((t << 8) | (t >> 24)) ^ (uint32_t(kRcon[i / nk - 1]) << 24);
        else if (nk > 6 && i % nk == 4)
            t = sub_word(t);
        w[i] = w[i - nk] ^ t;
    }
    AesKeySchedule schedule;
    schedule.rounds = rounds;
    schedule.round_keys.resize(rounds + 1);
    for (unsigned r = 0; r <= rounds; ++r)
        for (int c = 0; c < 4; ++c) store_be32(schedule.round_keys[r].data() + 4 * c, w[4 * r + c]);
    return schedule;
}

AesBlock aes_encrypt_block(const AesKeySchedule& schedule, const AesBlock& block) {
    AesBlock out;
    store_state(out.data(), encrypt_words(encryption_words(schedule), load_state(block.data())));
    return out;
}

AesBlock aes_decrypt_block(const AesKeySchedule& schedule, const AesBlock& block) {
    AesBlock out;
    store_state(out.data(), decrypt_words(decryption_words(schedule), load_state(block.data())));
    return out;
}

Result<Bytes> aes_cbc_encrypt_nopad(const AesKeySchedule& schedule, const AesBlock& iv,
                                    ByteView data) {
    if (data.size() % 16 != 0)
        return PdfError::encryption("AES-CBC nopad input must be multiple of 16 bytes");
    Bytes out(data.size());
    aes_cbc_encrypt_blocks(schedule, iv, data.data(), out.data(), data.size() / 16, true);
    return out;
}

Result<Bytes> aes_cbc_decrypt_nopad(const AesKeySchedule& schedule, const AesBlock& iv,
                                    ByteView data) {
    if (data.size() % 16 != 0)
        return PdfError::encryption("AES-CBC nopad ciphertext must be multiple of 16 bytes");
    Bytes out(data.size());
    aes_cbc_decrypt_blocks(schedule, iv, data.data(), out.data(), data.size() / 16, true);
    return out;
}

Bytes aes_cbc_encrypt_pkcs7(const AesKeySchedule& schedule, const AesBlock& iv, ByteView data) {
    // Initialisation vector, the whole blocks of the data, then the last partial block with
    // 1 to 16 padding bytes of value p (a whole block of 16 when the data is block-aligned).
    const size_t whole = data.size() / 16;
    const size_t rest = data.size() % 16;
    const uint8_t pad = uint8_t(16 - rest);
    Bytes out(16 + 16 * whole + 16);
    std::memcpy(out.data(), iv.data(), 16);
    aes_cbc_encrypt_blocks(schedule, iv, data.data(), out.data() + 16, whole, true);

    AesBlock last;
    std::fill(last.begin(), last.end(), pad);
    if (rest) std::memcpy(last.data(), data.data() + 16 * whole, rest);
    AesBlock chain;
    std::memcpy(chain.data(), out.data() + 16 * whole, 16);  // the previous ciphertext or the IV
    aes_cbc_encrypt_blocks(schedule, chain, last.data(), out.data() + 16 + 16 * whole, 1, true);
    return out;
}

namespace {

Result<Bytes> aes_cbc_decrypt_padded(const AesKeySchedule& schedule, ByteView payload, bool strict) {
    if (payload.size() < 32 || payload.size() % 16 != 0)
        return PdfError::encryption("Invalid AES-CBC PKCS#7 payload length");
    AesBlock iv;
    std::memcpy(iv.data(), payload.data(), 16);
    Bytes plain(payload.size() - 16);
    aes_cbc_decrypt_blocks(schedule, iv, payload.data() + 16, plain.data(), plain.size() / 16, true);

    const uint8_t pad = plain.back();
    if (pad == 0 || pad > 16) {
        if (!strict) return plain;
        return PdfError::encryption("Invalid PKCS#7 padding byte");
    }
    for (size_t i = plain.size() - pad; i < plain.size(); ++i) {
        if (plain[i] == pad) continue;
        if (!strict) return plain;
        return PdfError::encryption("Corrupt PKCS#7 padding");
    }
    plain.resize(plain.size() - pad);
    return plain;
}

}  // namespace

Result<Bytes> aes_cbc_decrypt_pkcs7(const AesKeySchedule& schedule, ByteView payload) {
    return aes_cbc_decrypt_padded(schedule, payload, true);
}

Result<Bytes> aes_cbc_decrypt_lenient(const AesKeySchedule& schedule, ByteView payload) {
    return aes_cbc_decrypt_padded(schedule, payload, false);
}

}  // namespace ostrivel
