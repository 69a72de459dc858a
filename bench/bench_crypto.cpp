// Digests and ciphers beside OpenSSL in the same run. OpenSSL uses the processor's SHA and AES
// instructions where present; ours is portable C++, so the OpenSSL figures are an upper mark.
// Set OPENSSL_ia32cap to mask those instructions for a software-against-software comparison.
#include <benchmark/benchmark.h>

#include <memory>

#include "crypto/test_oracle.hpp"
#include "ostrivel/crypto.hpp"

namespace ostrivel {
namespace {

constexpr size_t kBufferBytes = 4 << 20;

const Bytes& buffer() {
    static const Bytes data = oracle::pseudo_random_bytes(kBufferBytes, 42);
    return data;
}

void BM_Sha256_Ostrivel(benchmark::State& state) {
    const Bytes& data = buffer();
    for (auto _ : state) benchmark::DoNotOptimize(sha256(data));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Sha256_Ostrivel);

void BM_Sha256_OpenSsl(benchmark::State& state) {
    const Bytes& data = buffer();
    for (auto _ : state) benchmark::DoNotOptimize(oracle::digest(EVP_sha256(), data));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Sha256_OpenSsl);

void BM_Sha512_Ostrivel(benchmark::State& state) {
    const Bytes& data = buffer();
    for (auto _ : state) benchmark::DoNotOptimize(sha512_core(data, sha512_initial_hash));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Sha512_Ostrivel);

void BM_Sha512_OpenSsl(benchmark::State& state) {
    const Bytes& data = buffer();
    for (auto _ : state) benchmark::DoNotOptimize(oracle::digest(EVP_sha512(), data));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Sha512_OpenSsl);

void BM_Md5_Ostrivel(benchmark::State& state) {
    const Bytes& data = buffer();
    for (auto _ : state) benchmark::DoNotOptimize(md5(data));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Md5_Ostrivel);

void BM_Md5_OpenSsl(benchmark::State& state) {
    const Bytes& data = buffer();
    for (auto _ : state) benchmark::DoNotOptimize(oracle::digest(EVP_md5(), data));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Md5_OpenSsl);

// AES-CBC without padding over the whole buffer; the argument is the key length in bytes.
void BM_AesCbcEncrypt_Ostrivel(benchmark::State& state) {
    const Bytes& data = buffer();
    const AesKeySchedule schedule =
        aes_expand_key(oracle::pseudo_random_bytes(size_t(state.range(0)), 1)).value();
    const AesBlock iv{};
    for (auto _ : state) benchmark::DoNotOptimize(aes_cbc_encrypt_nopad(schedule, iv, data));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_AesCbcEncrypt_Ostrivel)->Arg(16)->Arg(32);

void BM_AesCbcDecrypt_Ostrivel(benchmark::State& state) {
    const Bytes& data = buffer();
    const AesKeySchedule schedule =
        aes_expand_key(oracle::pseudo_random_bytes(size_t(state.range(0)), 1)).value();
    const AesBlock iv{};
    for (auto _ : state) benchmark::DoNotOptimize(aes_cbc_decrypt_nopad(schedule, iv, data));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_AesCbcDecrypt_Ostrivel)->Arg(16)->Arg(32);

// OpenSSL with one context set up outside the loop, writing into a fresh buffer each time as
// our functions do.
void openssl_cbc(benchmark::State& state, bool encrypt) {
    const Bytes& data = buffer();
    const Bytes key = oracle::pseudo_random_bytes(size_t(state.range(0)), 1);
    const uint8_t iv[16] = {};
    std::unique_ptr<EVP_CIPHER_CTX, oracle::CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    const EVP_CIPHER* cipher = state.range(0) == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
    for (auto _ : state) {
        Bytes out(data.size());
        int n = 0;
        EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv, encrypt ? 1 : 0);
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
        EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), int(data.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
void BM_AesCbcEncrypt_OpenSsl(benchmark::State& state) { openssl_cbc(state, true); }
void BM_AesCbcDecrypt_OpenSsl(benchmark::State& state) { openssl_cbc(state, false); }
BENCHMARK(BM_AesCbcEncrypt_OpenSsl)->Arg(16)->Arg(32);
BENCHMARK(BM_AesCbcDecrypt_OpenSsl)->Arg(16)->Arg(32);

void BM_Rc4_Ostrivel(benchmark::State& state) {
    const Bytes& data = buffer();
    const Bytes key = oracle::pseudo_random_bytes(16, 1);
    for (auto _ : state) benchmark::DoNotOptimize(rc4_apply(key, data));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Rc4_Ostrivel);

// One revision 6 password hash as the security handler computes it (8-byte password, 8-byte
// salt, the 48 bytes of /U); a password check costs two or three of these.
void BM_Algorithm2B(benchmark::State& state) {
    const Bytes password = oracle::pseudo_random_bytes(8, 1);
    const Bytes salt = oracle::pseudo_random_bytes(8, 2);
    const Bytes udata = oracle::pseudo_random_bytes(48, 3);
    for (auto _ : state) benchmark::DoNotOptimize(hash_algorithm_2b(password, salt, udata));
}
BENCHMARK(BM_Algorithm2B)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ostrivel

BENCHMARK_MAIN();
