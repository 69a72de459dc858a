#include <gtest/gtest.h>

#include <string>

#include "crypto/test_oracle.hpp"
#include "ostrivel/crypto.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

Bytes concat(std::initializer_list<ByteView> parts) {
    Bytes out;
    for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Algorithm 2.B written independently over OpenSSL's AES and SHA-2, counting its rounds. The
// selector is computed as the 16-byte big-endian number modulo 3, the way the standard states it.
struct Reference {
    Bytes hash;
    unsigned rounds = 0;
};
Reference reference_2b(ByteView password, ByteView salt, ByteView udata) {
    password = password.first(std::min<size_t>(password.size(), 127));
    Bytes k = oracle::digest(EVP_sha256(), concat({password, salt, udata}));
    for (unsigned round = 1;; ++round) {
        Bytes k1;
        for (int i = 0; i < 64; ++i) k1 = concat({k1, password, k, udata});
        const auto e = oracle::evp_cipher(EVP_aes_128_cbc(), ByteView(k.data(), 16),
                                          ByteView(k.data() + 16, 16), k1, true, false);
        if (!e.ok) return {};
        unsigned mod3 = 0;
        for (int i = 0; i < 16; ++i) mod3 = (mod3 * 256 + e.out[i]) % 3;
        const EVP_MD* next[] = {EVP_sha256(), EVP_sha384(), EVP_sha512()};
        k = oracle::digest(next[mod3], e.out);
        if (round >= 64 && e.out.back() <= round - 32) return {Bytes(k.begin(), k.begin() + 32), round};
    }
}

Bytes hash_2b(ByteView password, ByteView salt, ByteView udata) {
    auto r = hash_algorithm_2b(password, salt, udata);
    EXPECT_TRUE(r.ok());
    return r.ok() ? Bytes(r->begin(), r->end()) : Bytes{};
}

// Passwords and user key data of the shapes the security handler passes (none or 48 bytes of
// /U), including the empty password; between them the cases run exactly 64 rounds and more.
TEST(PasswordHash, Algorithm2BMatchesIndependentReference) {
    const Bytes salt = oracle::pseudo_random_bytes(8, 1);
    const Bytes udata = oracle::pseudo_random_bytes(48, 2);
    bool saw_64 = false, saw_more = false;
    for (uint64_t i = 0; i < 24; ++i) {
        const Bytes password = oracle::pseudo_random_bytes(i * 5, 10 + i);
        for (ByteView u : {ByteView(), ByteView(udata)}) {
            const Reference want = reference_2b(password, salt, u);
            ASSERT_EQ(want.hash.size(), 32u);
            ASSERT_EQ(hash_2b(password, salt, u), want.hash) << "password length " << password.size();
            (want.rounds == 64 ? saw_64 : saw_more) = true;
        }
    }
    EXPECT_TRUE(saw_64);
    EXPECT_TRUE(saw_more);
}

TEST(PasswordHash, PasswordIsCutTo127Bytes) {
    const Bytes salt = oracle::pseudo_random_bytes(8, 3);
    const Bytes long_password = oracle::pseudo_random_bytes(200, 4);
    const Bytes cut(long_password.begin(), long_password.begin() + 127);
    EXPECT_EQ(hash_2b(long_password, salt, {}), hash_2b(cut, salt, {}));
    EXPECT_NE(hash_2b(cut, salt, {}), hash_2b(ByteView(cut).first(126), salt, {}));
}

TEST(PasswordHash, RevisionSelectsTheHash) {
    const Bytes password = testing::to_bytes("secret");
    const Bytes salt = oracle::pseudo_random_bytes(8, 5);
    const Bytes udata = oracle::pseudo_random_bytes(48, 6);
    auto r5 = password_hash_r56(5, password, salt, udata);
    ASSERT_TRUE(r5.ok());
    EXPECT_EQ(Bytes(r5->begin(), r5->end()),
              oracle::digest(EVP_sha256(), concat({password, salt, udata})));
    auto r6 = password_hash_r56(6, password, salt, udata);
    ASSERT_TRUE(r6.ok());
    EXPECT_EQ(Bytes(r6->begin(), r6->end()), hash_2b(password, salt, udata));
}

// The revision 6 values qpdf writes: /U and /O validate with our hash, /UE and /OE unwrap to the
// same file key with our AES-256, and /Perms decrypts to the check letters and /P.
TEST(PasswordHash, ValidatesEncryptionDictionariesWrittenByQpdf) {
    if (!testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    // qpdf 11 hashes a password of more than 127 bytes whole when it writes, and then refuses
    // it itself on reading; the longest password both sides agree on is 127 bytes.
    std::string long_user, long_owner;
    for (int i = 0; i < 127; ++i) long_user += char('a' + i % 26);
    for (int i = 0; i < 127; ++i) long_owner += char('A' + i * 7 % 26);
    const std::pair<std::string, std::string> cases[] = {
        {"user", "owner"}, {"", "owner"}, {long_user, long_owner}};

    testing::TempDir dir;
    testing::write_file(dir.file("in.pdf"),
                        testing::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                           "<< /Type /Pages /Kids [] /Count 0 >>"}));
    for (const auto& [user, owner] : cases) {
        const auto run = testing::run_command("qpdf --encrypt '" + user + "' '" + owner +
                                              "' 256 -- " + dir.file("in.pdf") + " " +
                                              dir.file("out.pdf") + " 2>&1");
        ASSERT_EQ(run.status, 0) << run.out;
        const std::string pdf = testing::read_file(dir.file("out.pdf"));
        // qpdf writes the binary strings of the encryption dictionary in hexadecimal.
        auto entry = [&](const std::string& key) {
            const size_t at = pdf.find("/" + key + " <");
            const size_t end = at == std::string::npos ? at : pdf.find('>', at);
            EXPECT_NE(end, std::string::npos) << key;
            if (end == std::string::npos) return Bytes{};
            const size_t start = at + key.size() + 3;
            return oracle::hex_bytes(pdf.substr(start, end - start));
        };
        const Bytes u = entry("U"), o = entry("O"), ue = entry("UE"), oe = entry("OE"),
                    perms = entry("Perms");
        ASSERT_EQ(u.size(), 48u);
        ASSERT_EQ(o.size(), 48u);
        ASSERT_EQ(ue.size(), 32u);
        ASSERT_EQ(oe.size(), 32u);
        ASSERT_EQ(perms.size(), 16u);
        const ByteView uv(u), ov(o);
        const Bytes user_pw = testing::to_bytes(user), owner_pw = testing::to_bytes(owner);

        EXPECT_EQ(hash_2b(user_pw, uv.subspan(32, 8), {}), Bytes(u.begin(), u.begin() + 32)) << user;
        EXPECT_EQ(hash_2b(owner_pw, ov.subspan(32, 8), uv), Bytes(o.begin(), o.begin() + 32)) << owner;

        auto unwrap = [](const Bytes& intermediate, const Bytes& wrapped) {
            const AesKeySchedule s = aes_expand_key(intermediate).value();
            return aes_cbc_decrypt_nopad(s, AesBlock{}, wrapped).value();
        };
        const Bytes key_u = unwrap(hash_2b(user_pw, uv.subspan(40, 8), {}), ue);
        const Bytes key_o = unwrap(hash_2b(owner_pw, ov.subspan(40, 8), uv), oe);
        EXPECT_EQ(key_u, key_o);

        AesBlock block;
        std::copy(perms.begin(), perms.end(), block.begin());
        const AesBlock p = aes_decrypt_block(aes_expand_key(key_u).value(), block);
        EXPECT_EQ(std::string(p.begin() + 9, p.begin() + 12), "adb");
        EXPECT_EQ(int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                          uint32_t(p[3]) << 24),
                  -4);
    }
}

}  // namespace
}  // namespace ostrivel
