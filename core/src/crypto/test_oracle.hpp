// OpenSSL as the independent oracle of the crypto tests and benchmarks (never linked into the
// library itself), and deterministic test data.
#pragma once

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <memory>
#include <string>

#include "ostrivel/object.hpp"

namespace ostrivel::oracle {

// Deterministic pseudo-random bytes (xorshift64*), so failures reproduce.
inline Bytes pseudo_random_bytes(size_t n, uint64_t seed) {
    Bytes out(n);
    uint64_t x = seed * 0x9e3779b97f4a7c15ULL + 1;
    for (auto& b : out) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        b = uint8_t((x * 0x2545f4914f6cdd1dULL) >> 56);
    }
    return out;
}

inline Bytes digest(const EVP_MD* md, ByteView data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1) return {};
    out.resize(len);
    return out;
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// One-shot EVP encryption or decryption; `padding` selects PKCS#7. `ok` is false when OpenSSL
// refuses (for decryption: also a bad padding).
struct CipherResult {
    bool ok = false;
    Bytes out;
};
inline CipherResult evp_cipher(const EVP_CIPHER* cipher, ByteView key, ByteView iv, ByteView data,
                               bool encrypt, bool padding) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    CipherResult r;
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, encrypt) != 1)
        return r;
    if (int(key.size()) != EVP_CIPHER_get_key_length(cipher) &&
        EVP_CIPHER_CTX_set_key_length(ctx.get(), int(key.size())) != 1)
        return r;
    if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                          encrypt) != 1)
        return r;
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
    r.out.resize(data.size() + 32);
    int n = 0, m = 0;
    if (EVP_CipherUpdate(ctx.get(), r.out.data(), &n, data.data(), int(data.size())) != 1) return r;
    if (EVP_CipherFinal_ex(ctx.get(), r.out.data() + n, &m) != 1) return r;
    r.out.resize(size_t(n + m));
    r.ok = true;
    return r;
}

// RC4 lives in OpenSSL 3's legacy provider; it is loaded into a private library context so the
// other tests keep the default configuration. `cipher` is null when the provider is missing.
struct LegacyRc4 {
    OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* provider = lib ? OSSL_PROVIDER_load(lib, "legacy") : nullptr;
    EVP_CIPHER* cipher = provider ? EVP_CIPHER_fetch(lib, "RC4", nullptr) : nullptr;

    LegacyRc4() = default;
    LegacyRc4(const LegacyRc4&) = delete;
    LegacyRc4& operator=(const LegacyRc4&) = delete;
    ~LegacyRc4() {
        EVP_CIPHER_free(cipher);
        if (provider) OSSL_PROVIDER_unload(provider);
        OSSL_LIB_CTX_free(lib);
    }
};

inline Bytes hex_bytes(const std::string& hex) {
    Bytes out;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

}  // namespace ostrivel::oracle
