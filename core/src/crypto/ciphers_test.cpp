/*
 * Checks the ciphers against published vectors and against OpenSSL, reached through
 * test_oracle.hpp's evp_cipher, with inputs from pseudo_random_bytes. It covers AES block
 * encryption and key expansion, CBC with and without PKCS#7 padding, the portable and instruction
 * paths at block counts around their group sizes, the exact error kinds and texts for bad lengths
 * and padding, and RC4. Small helpers convert between Bytes and AesBlock and expand keys,
 * recording a failure without stopping the test.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/aes_x86.hpp"
#include "crypto/test_oracle.hpp"
#include "ostrivel/crypto.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using oracle::hex_bytes;

// Copies at most 16 bytes: shorter input leaves the rest zero from the value-initialisation, and
// longer input is cut off.
AesBlock block_of(const Bytes& b) {
    AesBlock out{};
    std::memcpy(out.data(), b.data(), std::min<size_t>(b.size(), 16));
    return out;
}
Bytes bytes_of(const AesBlock& b) { return Bytes(b.begin(), b.end()); }

AesKeySchedule expand(const Bytes& key) {
    auto r = aes_expand_key(key);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void; on failure an empty schedule is returned and the later checks fail instead.
    EXPECT_TRUE(r.ok()) << r.error().detail;
    return r.ok() ? r.value() : AesKeySchedule{};
}

// Both the kind and the exact text are compared, so rewording a message in ciphers.cpp breaks
// these tests.
void expect_encryption_error(const PdfError& e, const std::string& detail) {
    EXPECT_EQ(e.kind, ErrorKind::Encryption);
    EXPECT_EQ(e.detail, detail);
}

// ---------------------------------------------------------------------------------------------
// AES blocks and key expansion

// FIPS 197 appendices A (last round key), B and C.
TEST(Aes, PublishedVectors) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
        const char* last_round_key;
    };
    // A null cipher skips the block check and a null last key skips that check; the third case
    // tests only the 32-byte key expansion.
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32", "d014f9a8c9ee2589e13f0cc8b6630ca6"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a", nullptr},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "00112233445566778899aabbccddeeff", nullptr, "fe4890d1e6188d0b046df344706c631e"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089", nullptr},
    };
    for (const Case& c : cases) {
        const Bytes key = hex_bytes(c.key);
        const AesKeySchedule s = expand(key);
        // aes_expand_key takes nk + 6 rounds: a 16-byte key gives nk 4 and 10 rounds, a 32-byte
        // key gives nk 8 and 14.
        ASSERT_EQ(s.rounds, key.size() == 16 ? 10u : 14u);
        ASSERT_EQ(s.round_keys.size(), s.rounds + 1);
        // The first round key is the first 16 key bytes, so a 32-byte key contributes only its
        // first half here.
        EXPECT_EQ(bytes_of(s.round_keys[0]), Bytes(key.begin(), key.begin() + 16));
        if (c.last_round_key) {
            EXPECT_EQ(bytes_of(s.round_keys.back()), hex_bytes(c.last_round_key));
        }
        if (c.cipher) {
            const AesBlock plain = block_of(hex_bytes(c.plain));
            const AesBlock cipher = aes_encrypt_block(s, plain);
            EXPECT_EQ(bytes_of(cipher), hex_bytes(c.cipher)) << c.key;
            // Decrypting the computed ciphertext exercises the reversed, InvMixColumns-transformed
            // keys of decryption_words.
            EXPECT_EQ(aes_decrypt_block(s, cipher), plain) << c.key;
        }
    }
}

TEST(Aes, BlocksMatchOpenSsl) {
    for (size_t key_len : {16, 32}) {
        // ECB on one 16-byte block with no IV is plain block encryption, which aes_encrypt_block
        // must match.
        const EVP_CIPHER* ecb = key_len == 16 ? EVP_aes_128_ecb() : EVP_aes_256_ecb();
        for (uint64_t seed = 0; seed < 64; ++seed) {
            // The seed offsets 100 and 200 keep the key and the plaintext from drawing on the same
            // seed.
            const Bytes key = oracle::pseudo_random_bytes(key_len, 100 + seed);
            const Bytes plain = oracle::pseudo_random_bytes(16, 200 + seed);
            const AesKeySchedule s = expand(key);
            const auto want = oracle::evp_cipher(ecb, key, {}, plain, true, false);
            ASSERT_TRUE(want.ok);
            const AesBlock cipher = aes_encrypt_block(s, block_of(plain));
            ASSERT_EQ(bytes_of(cipher), want.out) << key_len << " " << seed;
            ASSERT_EQ(bytes_of(aes_decrypt_block(s, cipher)), plain) << key_len << " " << seed;
        }
    }
}

TEST(Aes, RefusesKeysOtherThan16Or32Bytes) {
    // 24 bytes is a valid AES-192 key elsewhere but is refused here, like every other length
    // except 16 and 32.
    for (size_t n : {0, 1, 15, 17, 24, 31, 33, 64}) {
        auto r = aes_expand_key(Bytes(n, 7));
        ASSERT_FALSE(r.ok()) << n;
        expect_encryption_error(r.error(),
                                "Invalid AES key length " + std::to_string(n) + " (expected 16 or 32)");
    }
}

// ---------------------------------------------------------------------------------------------
// CBC

struct CbcFixture {
    Bytes key;
    AesKeySchedule schedule;
    AesBlock iv;
    const EVP_CIPHER* cbc;
};

CbcFixture cbc_fixture(size_t key_len) {
    CbcFixture f;
    // The key length doubles as its seed, so the 16- and 32-byte fixtures get different keys; the
    // IV is seeded with 99.
    f.key = oracle::pseudo_random_bytes(key_len, key_len);
    f.schedule = expand(f.key);
    f.iv = block_of(oracle::pseudo_random_bytes(16, 99));
    f.cbc = key_len == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
    return f;
}

// Lengths 0 to 100 cover empty data, every remainder and the whole-block padding of 16 and 32
// bytes; the large buffer covers a long chain.
TEST(AesCbc, Pkcs7MatchesOpenSslAndRoundTrips) {
    // One mebibyte plus 5 bytes leaves a remainder of 5, so the long case also pads a partial
    // block.
    const Bytes data = oracle::pseudo_random_bytes((1 << 20) + 5, 3);
    for (size_t key_len : {16, 32}) {
        const CbcFixture f = cbc_fixture(key_len);
        std::vector<size_t> lengths;
        for (size_t n = 0; n <= 100; ++n) lengths.push_back(n);
        lengths.push_back(data.size());
        for (size_t n : lengths) {
            const ByteView plain(data.data(), n);
            const Bytes ours = aes_cbc_encrypt_pkcs7(f.schedule, f.iv, plain);
            const auto want = oracle::evp_cipher(f.cbc, f.key, f.iv, plain, true, true);
            ASSERT_TRUE(want.ok);
            // The IV, the data, then 1 to 16 padding bytes: n = 0 gives 32, n = 5 gives 32, n = 16
            // gives 48.
            ASSERT_EQ(ours.size(), 16 + n + (16 - n % 16)) << n;
            ASSERT_EQ(Bytes(ours.begin(), ours.begin() + 16), bytes_of(f.iv));
            // OpenSSL's output does not carry the IV, so it is compared with everything after the
            // first 16 bytes.
            ASSERT_EQ(Bytes(ours.begin() + 16, ours.end()), want.out) << key_len << " " << n;

            auto back = aes_cbc_decrypt_pkcs7(f.schedule, ours);
            ASSERT_TRUE(back.ok()) << back.error().detail;
            ASSERT_EQ(back.value(), Bytes(plain.begin(), plain.end())) << key_len << " " << n;
        }
    }
}

TEST(AesCbc, NoPaddingMatchesOpenSsl) {
    const Bytes data = oracle::pseudo_random_bytes((1 << 20), 4);
    for (size_t key_len : {16, 32}) {
        const CbcFixture f = cbc_fixture(key_len);
        // 15296 bytes is 956 blocks, which leaves 4 over after the eight-block groups of the
        // instruction path.
        for (size_t n : {size_t(0), size_t(16), size_t(48), size_t(15296), data.size()}) {
            const ByteView plain(data.data(), n);
            auto enc = aes_cbc_encrypt_nopad(f.schedule, f.iv, plain);
            ASSERT_TRUE(enc.ok());
            const auto want = oracle::evp_cipher(f.cbc, f.key, f.iv, plain, true, false);
            ASSERT_TRUE(want.ok);
            ASSERT_EQ(enc.value(), want.out) << key_len << " " << n;
            // The nopad output does not carry the IV, so the same IV is passed back for
            // decryption.
            auto dec = aes_cbc_decrypt_nopad(f.schedule, f.iv, enc.value());
            ASSERT_TRUE(dec.ok());
            ASSERT_EQ(dec.value(), Bytes(plain.begin(), plain.end()));
        }
    }
}

// The portable code and the processor's instructions each against OpenSSL, at every count of
// blocks around the eight decrypted at a time and over a long chain. Where the processor lacks
// the instructions both runs take the portable code.
TEST(AesCbc, PortableAndInstructionPathsMatchOpenSsl) {
    const Bytes data = oracle::pseudo_random_bytes(1 << 20, 5);
    std::vector<size_t> counts;
    // Counts 0 to 25 reach three full eight-block groups with every remainder from 0 to 7, and
    // likewise for the portable code's four-block groups.
    for (size_t n = 0; n <= 25; ++n) counts.push_back(n);
    counts.push_back(data.size() / 16);
    for (size_t key_len : {16, 32}) {
        const CbcFixture f = cbc_fixture(key_len);
        for (size_t blocks : counts) {
            const ByteView plain(data.data(), 16 * blocks);
            const auto want = oracle::evp_cipher(f.cbc, f.key, f.iv, plain, true, false);
            ASSERT_TRUE(want.ok);
            // False forces the portable code; true takes the instructions only when use_hardware
            // also finds them available and the schedule complete.
            for (bool hardware : {false, true}) {
                SCOPED_TRACE(std::to_string(key_len) + " " + std::to_string(blocks) + (hardware ? " hardware" : " portable"));
                Bytes enc(plain.size()), dec(plain.size());
                aes_cbc_encrypt_blocks(f.schedule, f.iv, plain.data(), enc.data(), blocks, hardware);
                ASSERT_EQ(enc, want.out);
                // Decrypting OpenSSL's ciphertext, not the one just computed, checks decryption on
                // its own rather than only as the inverse of the encryption above.
                aes_cbc_decrypt_blocks(f.schedule, f.iv, want.out.data(), dec.data(), blocks, hardware);
                ASSERT_EQ(dec, Bytes(plain.begin(), plain.end()));
            }
        }
    }
    // Skipping only after the loops lets the portable checks run first; the test is then reported
    // as skipped.
    if (!aes_hardware_available()) GTEST_SKIP() << "no AES instructions: only the portable code ran";
}

TEST(AesCbc, NoPaddingRefusesPartialBlocks) {
    const CbcFixture f = cbc_fixture(16);
    // None of these lengths is a multiple of 16, and the same bytes serve as both plaintext and
    // ciphertext input.
    for (size_t n : {1, 15, 17, 33}) {
        const Bytes data(n, 1);
        auto enc = aes_cbc_encrypt_nopad(f.schedule, f.iv, data);
        ASSERT_FALSE(enc.ok());
        expect_encryption_error(enc.error(), "AES-CBC nopad input must be multiple of 16 bytes");
        auto dec = aes_cbc_decrypt_nopad(f.schedule, f.iv, data);
        ASSERT_FALSE(dec.ok());
        expect_encryption_error(dec.error(), "AES-CBC nopad ciphertext must be multiple of 16 bytes");
    }
}

TEST(AesCbc, Pkcs7RefusesShortOrRaggedPayloads) {
    const CbcFixture f = cbc_fixture(32);
    // Each length is either under 32, too short for an IV and one block (16 is an IV alone), or
    // not a multiple of 16; the strict and lenient forms share this length check.
    for (size_t n : {0, 15, 16, 31, 33, 47, 49}) {
        for (auto decrypt : {aes_cbc_decrypt_pkcs7, aes_cbc_decrypt_lenient}) {
            auto r = decrypt(f.schedule, Bytes(n, 0x10));
            ASSERT_FALSE(r.ok()) << n;
            expect_encryption_error(r.error(), "Invalid AES-CBC PKCS#7 payload length");
        }
    }
}

// A payload whose last plaintext block is chosen: the IV, then the nopad encryption of it. The
// strict form refuses a bad padding; the lenient one keeps every byte, padding or not.
TEST(AesCbc, Pkcs7RefusesBadPadding) {
    const CbcFixture f = cbc_fixture(16);
    struct Case {
        std::vector<uint8_t> tail;  // the last bytes of the 32-byte plaintext
        const char* detail;
    };
    const Case cases[] = {
        {{0}, "Invalid PKCS#7 padding byte"},
        {{17}, "Invalid PKCS#7 padding byte"},
        {{255}, "Invalid PKCS#7 padding byte"},
        {{4, 9, 4, 4}, "Corrupt PKCS#7 padding"},
        {{3, 4, 4, 4}, "Corrupt PKCS#7 padding"},
        {{16}, "Corrupt PKCS#7 padding"},  // 16 needs the whole last block to be 16
        {{}, nullptr},                      // the filler below: a valid padding of 1
    };
    for (const Case& c : cases) {
        // 32 bytes of 0x01 with the case's tail written over the end, so the last byte is the
        // padding length read back.
        Bytes plain(32, 0x01);
        std::copy(c.tail.begin(), c.tail.end(), plain.end() - c.tail.size());
        Bytes payload = bytes_of(f.iv);
        const Bytes cipher = aes_cbc_encrypt_nopad(f.schedule, f.iv, plain).value();
        // The IV followed by its nopad ciphertext is the layout the padded decryption expects.
        payload.insert(payload.end(), cipher.begin(), cipher.end());
        auto r = aes_cbc_decrypt_pkcs7(f.schedule, payload);
        auto lenient = aes_cbc_decrypt_lenient(f.schedule, payload);
        ASSERT_TRUE(lenient.ok());
        if (!c.detail) {
            ASSERT_TRUE(r.ok());
            // The last byte 0x01 is a padding of one byte, so 31 bytes remain.
            EXPECT_EQ(r.value(), Bytes(31, 0x01));
            EXPECT_EQ(lenient.value(), Bytes(31, 0x01));
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.detail;
        expect_encryption_error(r.error(), c.detail);
        // On any padding failure the lenient form returns all 32 decrypted bytes unchanged.
        EXPECT_EQ(lenient.value(), plain);
    }
}

// ---------------------------------------------------------------------------------------------
// RC4

TEST(Rc4, PublishedVectors) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    for (const Case& c : {Case{"Key", "Plaintext", "bbf316e8d940af0ad3"},
                          Case{"Wiki", "pedia", "1021bf0420"},
                          Case{"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"}}) {
        // RC4 XORs with a keystream, so the same call with the same key both encrypts and
        // decrypts.
        const Bytes cipher = rc4_apply(testing::to_bytes(c.key), testing::to_bytes(c.plain));
        EXPECT_EQ(cipher, hex_bytes(c.cipher)) << c.key;
        EXPECT_EQ(rc4_apply(testing::to_bytes(c.key), cipher), testing::to_bytes(c.plain));
    }
}

TEST(Rc4, MatchesOpenSsl) {
    oracle::LegacyRc4 legacy;
    // RC4 lives in OpenSSL's legacy provider, so without it the test is skipped before any
    // comparison.
    if (!legacy.cipher) GTEST_SKIP() << "OpenSSL legacy provider (RC4) not available";
    const Bytes data = oracle::pseudo_random_bytes(70000, 5);
    // Key lengths from 1 to 256, the longest key whose every byte enters the key scheduling.
    for (size_t key_len : {1, 5, 7, 16, 32, 255, 256}) {
        const Bytes key = oracle::pseudo_random_bytes(key_len, 500 + key_len);
        for (size_t n : {size_t(0), size_t(1), size_t(300), data.size()}) {
            const ByteView plain(data.data(), n);
            const auto want = oracle::evp_cipher(legacy.cipher, key, {}, plain, true, false);
            ASSERT_TRUE(want.ok) << key_len;
            ASSERT_EQ(rc4_apply(key, plain), want.out) << key_len << " " << n;
        }
    }
}

// Keys past 256 bytes are allowed: the key scheduling takes key byte i mod length at step i,
// so bytes past 256 never take part.
TEST(Rc4, EdgeKeys) {
    const Bytes data = oracle::pseudo_random_bytes(100, 6);
    // An empty key takes rc4_apply's early return, giving back a copy of the data; empty data
    // gives empty output.
    EXPECT_EQ(rc4_apply({}, data), data);
    EXPECT_TRUE(rc4_apply(Bytes{1, 2, 3}, {}).empty());
    Bytes long_key = oracle::pseudo_random_bytes(300, 7);
    const Bytes via_long = rc4_apply(long_key, data);
    EXPECT_EQ(via_long, rc4_apply(ByteView(long_key.data(), 256), data));
    long_key[0] ^= 1;
    // Flipping the first key byte changes the output, so the long key is used and not refused or
    // ignored.
    EXPECT_NE(rc4_apply(long_key, data), via_long);
}

}  // namespace
}  // namespace ostrivel
