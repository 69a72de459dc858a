// MD5, SHA-256 and the SHA-512 family.
//
// Whole blocks are compressed straight from the caller's bytes; only the tail (the last partial
// block, the 0x80 marker and the length field, at most two blocks) is copied into a buffer on
// the stack. The compression functions keep the message schedule in a rolling 16-word window
// and unroll the rounds, so a block costs no memory traffic beyond its own words.
#include <algorithm>
#include <bit>
#include <cstring>

#include "ostrivel/crypto.hpp"

#include "crypto/sha256_x86.hpp"
#include "object/byte_order.hpp"

namespace ostrivel {
namespace {

// Runs `compress(state, blocks, count)` over the message: its whole blocks in place, then the
// padded tail. The length field takes the last `kLengthBytes` bytes of the final block; only its
// low 16 bytes can be non-zero (a message length in bits fits in 67 bits).
template <size_t kBlock, size_t kLengthBytes, bool kBigEndian, class State, class Compress>
void run_digest(State& state, ByteView message, Compress compress) {
    // Whole blocks are compressed straight from the caller's memory. Only the remainder of fewer
    // than kBlock bytes goes through `tail`.
    const size_t whole = message.size() / kBlock;
    if (whole) compress(state, message.data(), whole);

    // The zero initialisation supplies the padding zeros and the unused high bytes of the length
    // field.
    uint8_t tail[2 * kBlock] = {};
    const size_t rest = message.size() % kBlock;
    // When the message is a whole number of blocks, `rest` is 0 and the 0x80 marker goes into
    // tail[0].
    if (rest) std::memcpy(tail, message.data() + whole * kBlock, rest);
    tail[rest] = 0x80;
    // The marker and the length field must fit after the remainder. For 64-byte blocks with an
    // 8-byte field, rest 55 needs 55 + 1 + 8 = 64 bytes, so one block; rest 56 needs two. For
    // SHA-512, rest 111 fits in one block and 112 needs two.
    const size_t blocks = rest + 1 + kLengthBytes <= kBlock ? 1 : 2;
    // The length field is written backwards from the end of the last block that is used.
    uint8_t* end = tail + blocks * kBlock;

    // The bit length is the byte count times 8. `bits_low` keeps its low 64 bits and `bits_high`
    // the 3 bits shifted out. A message of 2^61 bytes gives bits_low 0 and bits_high 1.
    const uint64_t bits_low = uint64_t(message.size()) << 3;
    const uint64_t bits_high = uint64_t(message.size()) >> 61;
    if constexpr (kBigEndian) {
        store_be64(end - 8, bits_low);
        // Only SHA-512's 16-byte field takes the high part. With an 8-byte field the length is
        // kept modulo 2^64.
        if constexpr (kLengthBytes == 16) store_be64(end - 16, bits_high);
    } else {
        // MD5 stores its 64-bit length little-endian, as the low word then the high word.
        // `bits_high` is not used.
        store_le32(end - 8, uint32_t(bits_low));
        store_le32(end - 4, uint32_t(bits_low >> 32));
    }
    // The one or two padded tail blocks are compressed last. This also happens for an empty
    // message, which gives one block holding only the marker.
    compress(state, tail, blocks);
}

// ---------------------------------------------------------------------------------------------
// MD5

using Md5State = std::array<uint32_t, 4>;

template <int kShift>
inline void md5_step(uint32_t& a, uint32_t b, uint32_t f, uint32_t x, uint32_t t) {
    // Adds the round function, the message word and the constant to `a`, rotates left by the
    // compile-time shift, then adds `b`. Callers rotate the roles of a, d, c and b from step to
    // step instead of moving the values.
    a = b + std::rotl(a + f + x + t, kShift);
}

void md5_compress(Md5State& s, const uint8_t* p, size_t count) {
    // The chaining value is kept in locals across all `count` blocks and stored back once, after
    // the loop.
    uint32_t a0 = s[0], b0 = s[1], c0 = s[2], d0 = s[3];
    for (; count; --count, p += 64) {
        uint32_t x[16];
        // MD5 reads its message words little-endian.
        for (int i = 0; i < 16; ++i) x[i] = load_le32(p + 4 * i);
        uint32_t a = a0, b = b0, c = c0, d = d0;
// F picks c where b has a bit set and d elsewhere, written as XOR and AND to save an operation. G
// does the same with d as the selector, choosing b where d is set and c elsewhere.
#define F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define G(b, c, d) ((c) ^ ((d) & ((b) ^ (c))))
#define H(b, c, d) ((b) ^ (c) ^ (d))
#define I(b, c, d) ((c) ^ ((b) | ~(d)))
        // The first group reads words 0 to 15 in order.
        md5_step<7>(a, b, F(b, c, d), x[0], 0xd76aa478);
        md5_step<12>(d, a, F(a, b, c), x[1], 0xe8c7b756);
        md5_step<17>(c, d, F(d, a, b), x[2], 0x242070db);
        md5_step<22>(b, c, F(c, d, a), x[3], 0xc1bdceee);
        md5_step<7>(a, b, F(b, c, d), x[4], 0xf57c0faf);
        md5_step<12>(d, a, F(a, b, c), x[5], 0x4787c62a);
        md5_step<17>(c, d, F(d, a, b), x[6], 0xa8304613);
        md5_step<22>(b, c, F(c, d, a), x[7], 0xfd469501);
        md5_step<7>(a, b, F(b, c, d), x[8], 0x698098d8);
        md5_step<12>(d, a, F(a, b, c), x[9], 0x8b44f7af);
        md5_step<17>(c, d, F(d, a, b), x[10], 0xffff5bb1);
        md5_step<22>(b, c, F(c, d, a), x[11], 0x895cd7be);
        md5_step<7>(a, b, F(b, c, d), x[12], 0x6b901122);
        md5_step<12>(d, a, F(a, b, c), x[13], 0xfd987193);
        md5_step<17>(c, d, F(d, a, b), x[14], 0xa679438e);
        md5_step<22>(b, c, F(c, d, a), x[15], 0x49b40821);

        // The second group reads words at (1 + 5i) mod 16: 1, 6, 11, 0, ...
        md5_step<5>(a, b, G(b, c, d), x[1], 0xf61e2562);
        md5_step<9>(d, a, G(a, b, c), x[6], 0xc040b340);
        md5_step<14>(c, d, G(d, a, b), x[11], 0x265e5a51);
        md5_step<20>(b, c, G(c, d, a), x[0], 0xe9b6c7aa);
        md5_step<5>(a, b, G(b, c, d), x[5], 0xd62f105d);
        md5_step<9>(d, a, G(a, b, c), x[10], 0x02441453);
        md5_step<14>(c, d, G(d, a, b), x[15], 0xd8a1e681);
        md5_step<20>(b, c, G(c, d, a), x[4], 0xe7d3fbc8);
        md5_step<5>(a, b, G(b, c, d), x[9], 0x21e1cde6);
        md5_step<9>(d, a, G(a, b, c), x[14], 0xc33707d6);
        md5_step<14>(c, d, G(d, a, b), x[3], 0xf4d50d87);
        md5_step<20>(b, c, G(c, d, a), x[8], 0x455a14ed);
        md5_step<5>(a, b, G(b, c, d), x[13], 0xa9e3e905);
        md5_step<9>(d, a, G(a, b, c), x[2], 0xfcefa3f8);
        md5_step<14>(c, d, G(d, a, b), x[7], 0x676f02d9);
        md5_step<20>(b, c, G(c, d, a), x[12], 0x8d2a4c8a);

        // The third group reads words at (5 + 3i) mod 16: 5, 8, 11, 14, ...
        md5_step<4>(a, b, H(b, c, d), x[5], 0xfffa3942);
        md5_step<11>(d, a, H(a, b, c), x[8], 0x8771f681);
        md5_step<16>(c, d, H(d, a, b), x[11], 0x6d9d6122);
        md5_step<23>(b, c, H(c, d, a), x[14], 0xfde5380c);
        md5_step<4>(a, b, H(b, c, d), x[1], 0xa4beea44);
        md5_step<11>(d, a, H(a, b, c), x[4], 0x4bdecfa9);
        md5_step<16>(c, d, H(d, a, b), x[7], 0xf6bb4b60);
        md5_step<23>(b, c, H(c, d, a), x[10], 0xbebfbc70);
        md5_step<4>(a, b, H(b, c, d), x[13], 0x289b7ec6);
        md5_step<11>(d, a, H(a, b, c), x[0], 0xeaa127fa);
        md5_step<16>(c, d, H(d, a, b), x[3], 0xd4ef3085);
        md5_step<23>(b, c, H(c, d, a), x[6], 0x04881d05);
        md5_step<4>(a, b, H(b, c, d), x[9], 0xd9d4d039);
        md5_step<11>(d, a, H(a, b, c), x[12], 0xe6db99e5);
        md5_step<16>(c, d, H(d, a, b), x[15], 0x1fa27cf8);
        md5_step<23>(b, c, H(c, d, a), x[2], 0xc4ac5665);

        // The fourth group reads words at 7i mod 16: 0, 7, 14, 5, ...
        md5_step<6>(a, b, I(b, c, d), x[0], 0xf4292244);
        md5_step<10>(d, a, I(a, b, c), x[7], 0x432aff97);
        md5_step<15>(c, d, I(d, a, b), x[14], 0xab9423a7);
        md5_step<21>(b, c, I(c, d, a), x[5], 0xfc93a039);
        md5_step<6>(a, b, I(b, c, d), x[12], 0x655b59c3);
        md5_step<10>(d, a, I(a, b, c), x[3], 0x8f0ccc92);
        md5_step<15>(c, d, I(d, a, b), x[10], 0xffeff47d);
        md5_step<21>(b, c, I(c, d, a), x[1], 0x85845dd1);
        md5_step<6>(a, b, I(b, c, d), x[8], 0x6fa87e4f);
        md5_step<10>(d, a, I(a, b, c), x[15], 0xfe2ce6e0);
        md5_step<15>(c, d, I(d, a, b), x[6], 0xa3014314);
        md5_step<21>(b, c, I(c, d, a), x[13], 0x4e0811a1);
        md5_step<6>(a, b, I(b, c, d), x[4], 0xf7537e82);
        md5_step<10>(d, a, I(a, b, c), x[11], 0xbd3af235);
        md5_step<15>(c, d, I(d, a, b), x[2], 0x2ad7d2bb);
        md5_step<21>(b, c, I(c, d, a), x[9], 0xeb86d391);
#undef F
#undef G
#undef H
#undef I
        // Each block's result is added to the chaining value it started from.
        a0 += a;
        b0 += b;
        c0 += c;
        d0 += d;
    }
    s = {a0, b0, c0, d0};
}

// ---------------------------------------------------------------------------------------------
// SHA-256

constexpr const uint32_t* kSha256K = kSha256RoundConstants;

using Sha256State = std::array<uint32_t, 8>;

// One round; the caller rotates the roles of the eight working variables instead of moving them.
// The sigma functions are nested rotations (three rotations, two XORs, no copies), and the
// majority is b ^ ((a ^ b) & (b ^ c)), where b ^ c is the a ^ b of the round before, carried in
// `bc` from round to round.
inline void sha256_round(uint32_t a, uint32_t b, uint32_t& d, uint32_t e, uint32_t f, uint32_t g,
                         uint32_t& h, uint32_t kw, uint32_t& bc) {
    // The nested rotations equal rotr(e,25) ^ rotr(e,11) ^ rotr(e,6). The choice function is g ^
    // (e & (f ^ g)). `kw` carries the round constant and the schedule word already summed. The sum
    // accumulates in `h`.
    h += std::rotr(std::rotr(std::rotr(e, 14) ^ e, 5) ^ e, 6) + (g ^ (e & (f ^ g))) + kw;
    // Adding T1 to `d` produces the next round's `e` in its rotated role.
    d += h;
    const uint32_t ab = a ^ b;
    // The rotations equal rotr(a,22) ^ rotr(a,13) ^ rotr(a,2). After this addition `h` holds the
    // next round's `a`.
    h += std::rotr(std::rotr(std::rotr(a, 9) ^ a, 11) ^ a, 2) + (b ^ (ab & bc));
    // The next round's b and c are this round's a and b, so their XOR is `ab`, and no extra XOR is
    // needed.
    bc = ab;
}

// Next word of the message schedule, in place in the rolling window.
inline uint32_t sha256_schedule(uint32_t* w, int j) {
    // Slot j holds W[t-16]. Slot (j+1)&15 holds W[t-15], (j+9)&15 holds W[t-7] and (j+14)&15 holds
    // W[t-2]. The σ1 term equals rotr(x,19) ^ rotr(x,17) ^ (x>>10), and σ0 equals rotr(x,18) ^
    // rotr(x,7) ^ (x>>3).
    const uint32_t w15 = w[(j + 1) & 15], w2 = w[(j + 14) & 15];
    w[j] += (std::rotr(std::rotr(w2, 2) ^ w2, 17) ^ (w2 >> 10)) + w[(j + 9) & 15] +
            (std::rotr(std::rotr(w15, 11) ^ w15, 7) ^ (w15 >> 3));
    return w[j];
}

void sha256_compress(Sha256State& s, const uint8_t* p, size_t count) {
    for (; count; --count, p += 64) {
        uint32_t w[16];
        // SHA-256 reads its message words big-endian.
        for (int j = 0; j < 16; ++j) w[j] = load_be32(p + 4 * j);
        uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
        // Seeds the XOR that the majority step carries from round to round, for the first round of
        // the block.
        uint32_t bc = b ^ c;

        // Eight rounds starting at round i; W(j) yields the schedule word of round i + j.
#define SHA256_EIGHT(i, W)                                         \
    sha256_round(a, b, d, e, f, g, h, kSha256K[i + 0] + W(0), bc); \
    sha256_round(h, a, c, d, e, f, g, kSha256K[i + 1] + W(1), bc); \
    sha256_round(g, h, b, c, d, e, f, kSha256K[i + 2] + W(2), bc); \
    sha256_round(f, g, a, b, c, d, e, kSha256K[i + 3] + W(3), bc); \
    sha256_round(e, f, h, a, b, c, d, kSha256K[i + 4] + W(4), bc); \
    sha256_round(d, e, g, h, a, b, c, kSha256K[i + 5] + W(5), bc); \
    sha256_round(c, d, f, g, h, a, b, kSha256K[i + 6] + W(6), bc); \
    sha256_round(b, c, e, f, g, h, a, kSha256K[i + 7] + W(7), bc);
// Rounds 0 to 15 use the loaded words directly. Later rounds compute each word in place, in the
// slot given by the round number mod 16. The roles shift by one per call, so after eight calls the
// names line up again and the macro can repeat.
#define LOADED_LO(j) w[j]
#define LOADED_HI(j) w[8 + j]
#define NEXT_LO(j) sha256_schedule(w, j)
#define NEXT_HI(j) sha256_schedule(w, 8 + j)
        SHA256_EIGHT(0, LOADED_LO)
        SHA256_EIGHT(8, LOADED_HI)
        for (int i = 16; i < 64; i += 16) {
            // Runs for i = 16, 32 and 48, covering rounds 16 to 63.
            SHA256_EIGHT(i, NEXT_LO)
            SHA256_EIGHT(i + 8, NEXT_HI)
        }
#undef SHA256_EIGHT
#undef LOADED_LO
#undef LOADED_HI
#undef NEXT_LO
#undef NEXT_HI
        // Feed-forward: the block's result is added to the incoming state.
        s[0] += a;
        s[1] += b;
        s[2] += c;
        s[3] += d;
        s[4] += e;
        s[5] += f;
        s[6] += g;
        s[7] += h;
    }
}

// ---------------------------------------------------------------------------------------------
// SHA-512 family

constexpr uint64_t kSha512K[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

inline void sha512_round(uint64_t a, uint64_t b, uint64_t& d, uint64_t e, uint64_t f, uint64_t g,
                         uint64_t& h, uint64_t kw, uint64_t& bc) {
    // The nested rotations equal rotr(e,41) ^ rotr(e,18) ^ rotr(e,14).
    h += std::rotr(std::rotr(std::rotr(e, 23) ^ e, 4) ^ e, 14) + (g ^ (e & (f ^ g))) + kw;
    d += h;
    const uint64_t ab = a ^ b;
    // The nested rotations equal rotr(a,39) ^ rotr(a,34) ^ rotr(a,28).
    h += std::rotr(std::rotr(std::rotr(a, 5) ^ a, 6) ^ a, 28) + (b ^ (ab & bc));
    bc = ab;
}

inline uint64_t sha512_schedule(uint64_t* w, int j) {
    const uint64_t w15 = w[(j + 1) & 15], w2 = w[(j + 14) & 15];
    // σ1 equals rotr(x,61) ^ rotr(x,19) ^ (x>>6), and σ0 equals rotr(x,8) ^ rotr(x,1) ^ (x>>7),
    // with the same window slots as in SHA-256.
    w[j] += (std::rotr(std::rotr(w2, 42) ^ w2, 19) ^ (w2 >> 6)) + w[(j + 9) & 15] +
            (std::rotr(std::rotr(w15, 7) ^ w15, 1) ^ (w15 >> 7));
    return w[j];
}

void sha512_compress(Sha512State& s, const uint8_t* p, size_t count) {
    // Blocks are 128 bytes of 64-bit big-endian words.
    for (; count; --count, p += 128) {
        uint64_t w[16];
        for (int j = 0; j < 16; ++j) w[j] = load_be64(p + 8 * j);
        uint64_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
        uint64_t bc = b ^ c;
#define SHA512_EIGHT(i, W)                                         \
    sha512_round(a, b, d, e, f, g, h, kSha512K[i + 0] + W(0), bc); \
    sha512_round(h, a, c, d, e, f, g, kSha512K[i + 1] + W(1), bc); \
    sha512_round(g, h, b, c, d, e, f, kSha512K[i + 2] + W(2), bc); \
    sha512_round(f, g, a, b, c, d, e, kSha512K[i + 3] + W(3), bc); \
    sha512_round(e, f, h, a, b, c, d, kSha512K[i + 4] + W(4), bc); \
    sha512_round(d, e, g, h, a, b, c, kSha512K[i + 5] + W(5), bc); \
    sha512_round(c, d, f, g, h, a, b, kSha512K[i + 6] + W(6), bc); \
    sha512_round(b, c, e, f, g, h, a, kSha512K[i + 7] + W(7), bc);
#define LOADED_LO(j) w[j]
#define LOADED_HI(j) w[8 + j]
#define NEXT_LO(j) sha512_schedule(w, j)
#define NEXT_HI(j) sha512_schedule(w, 8 + j)
        SHA512_EIGHT(0, LOADED_LO)
        SHA512_EIGHT(8, LOADED_HI)
        for (int i = 16; i < 80; i += 16) {
            // Runs for i = 16, 32, 48 and 64, covering rounds 16 to 79.
            SHA512_EIGHT(i, NEXT_LO)
            SHA512_EIGHT(i + 8, NEXT_HI)
        }
#undef SHA512_EIGHT
#undef LOADED_LO
#undef LOADED_HI
#undef NEXT_LO
#undef NEXT_HI
        s[0] += a;
        s[1] += b;
        s[2] += c;
        s[3] += d;
        s[4] += e;
        s[5] += f;
        s[6] += g;
        s[7] += h;
    }
}

}  // namespace

Md5Digest md5(ByteView message) {
    // MD5 uses 64-byte blocks with an 8-byte little-endian length field, and its state words are
    // written out little-endian.
    Md5State state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    run_digest<64, 8, false>(state, message, md5_compress);
    Md5Digest out;
    for (int i = 0; i < 4; ++i) store_le32(out.data() + 4 * i, state[i]);
    return out;
}

Sha256Digest sha256_with(ByteView message, bool hardware) {
    Sha256State state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // Asking for hardware on a machine without it falls back to the portable rounds. Passing false
    // forces the portable path, so the two paths can be compared.
    if (hardware && sha256_hardware_available())
        run_digest<64, 8, true>(state, message, sha256_compress_hardware);
    else
        run_digest<64, 8, true>(state, message, sha256_compress);
    Sha256Digest out;
    // The state words are written out big-endian.
    for (int i = 0; i < 8; ++i) store_be32(out.data() + 4 * i, state[i]);
    return out;
}

Sha256Digest sha256(ByteView message) { return sha256_with(message, sha256_hardware_available()); }

namespace {

void sha256_blocks(Sha256State& state, const uint8_t* blocks, size_t count) {
    // The check is repeated on each call, so streaming follows the same choice as one-shot
    // hashing.
    if (sha256_hardware_available())
        sha256_compress_hardware(state, blocks, count);
    else
        sha256_compress(state, blocks, count);
}

}  // namespace

Sha256Stream::Sha256Stream()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256Stream::update(ByteView data) {
    // `length_` counts every byte ever passed in, for the length field written by finish.
    length_ += data.size();
    if (buffered_) {
        const size_t take = std::min(data.size(), 64 - buffered_);
        std::memcpy(block_.data() + buffered_, data.data(), take);
        buffered_ += take;
        data = data.subspan(take);
        // A partial block that is still not full means nothing is compressed yet. For example, 10
        // buffered bytes plus 20 new ones leave buffered_ at 30.
        if (buffered_ < 64) return;
        sha256_blocks(state_, block_.data(), 1);
        buffered_ = 0;
    }
    // Whole blocks straight from the caller's bytes.
    if (const size_t whole = data.size() / 64) {
        sha256_blocks(state_, data.data(), whole);
        data = data.subspan(whole * 64);
    }
    // Fewer than 64 bytes remain. They start a new buffered block, and `buffered_` may end up at
    // 0.
    if (!data.empty()) std::memcpy(block_.data(), data.data(), data.size());
    buffered_ = data.size();
}

Sha256Digest Sha256Stream::finish() {
    uint8_t tail[128] = {};
    std::memcpy(tail, block_.data(), buffered_);
    tail[buffered_] = 0x80;
    // Same padding rule as run_digest: 55 buffered bytes fit in one block, 56 need two.
    const size_t blocks = buffered_ + 1 + 8 <= 64 ? 1 : 2;
    // Shifting the byte count left by 3 keeps the bit length modulo 2^64.
    store_be64(tail + 64 * blocks - 8, length_ << 3);
    sha256_blocks(state_, tail, blocks);
    Sha256Digest out;
    for (int i = 0; i < 8; ++i) store_be32(out.data() + 4 * i, state_[i]);
    return out;
}

Sha512State sha512_core(ByteView message, const Sha512State& initial_hash) {
    // The caller supplies the initial hash and gets the raw state back, so the SHA-512 variants
    // share this core and each serialises or truncates the state itself.
    Sha512State state = initial_hash;
    run_digest<128, 16, true>(state, message, sha512_compress);
    return state;
}

}  // namespace ostrivel
