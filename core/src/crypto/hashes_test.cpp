#include <gtest/gtest.h>

#include "crypto/sha256_x86.hpp"

#include "crypto/test_oracle.hpp"
#include "ostrivel/crypto.hpp"

namespace ostrivel {
namespace {

Bytes serialise(const Sha512State& state, size_t words) {
    Bytes out;
    for (size_t i = 0; i < words; ++i)
        for (int b = 0; b < 8; ++b) out.push_back(uint8_t(state[i] >> (56 - 8 * b)));
    return out;
}

struct DigestCase {
    const char* name;
    const EVP_MD* (*oracle)();
    Bytes (*ours)(ByteView);
};

const DigestCase kDigests[] = {
    {"MD5", EVP_md5, [](ByteView m) { auto d = md5(m); return Bytes(d.begin(), d.end()); }},
    {"SHA-256", EVP_sha256, [](ByteView m) { auto d = sha256(m); return Bytes(d.begin(), d.end()); }},
    {"SHA-256 portable", EVP_sha256, [](ByteView m) { auto d = sha256_with(m, false); return Bytes(d.begin(), d.end()); }},
    // In pieces of 1, 2, 3, ... bytes, crossing every block boundary at a different place.
    {"SHA-256 in pieces", EVP_sha256,
     [](ByteView m) {
         Sha256Stream hash;
         for (size_t at = 0, step = 1; at < m.size(); at += step, ++step)
             hash.update(m.subspan(at, std::min(step, m.size() - at)));
         auto d = hash.finish();
         return Bytes(d.begin(), d.end());
     }},
    {"SHA-384", EVP_sha384, [](ByteView m) { return serialise(sha512_core(m, sha384_initial_hash), 6); }},
    {"SHA-512", EVP_sha512, [](ByteView m) { return serialise(sha512_core(m, sha512_initial_hash), 8); }},
};

// Every length up to 300 crosses the padding boundaries of both block sizes (55/56 and 64 for
// 64-byte blocks, 111/112 and 128 for 128-byte blocks) more than once, and starts at the empty
// message. SHA-384 from the SHA-384 initial value is checked as such, not as a cut SHA-512.
TEST(Hashes, MatchOpenSslForEveryShortLength) {
    const Bytes data = oracle::pseudo_random_bytes(300, 1);
    for (const DigestCase& c : kDigests)
        for (size_t n = 0; n <= data.size(); ++n) {
            const ByteView m(data.data(), n);
            ASSERT_EQ(c.ours(m), oracle::digest(c.oracle(), m)) << c.name << " length " << n;
        }
}

TEST(Hashes, MatchOpenSslOnLargeBuffers) {
    const Bytes data = oracle::pseudo_random_bytes((3 << 20) + 77, 2);
    for (const DigestCase& c : kDigests) {
        EXPECT_EQ(c.ours(data), oracle::digest(c.oracle(), data)) << c.name;
        const ByteView head(data.data(), (1 << 20) + 128);
        EXPECT_EQ(c.ours(head), oracle::digest(c.oracle(), head)) << c.name;
    }
}

}  // namespace
}  // namespace ostrivel
