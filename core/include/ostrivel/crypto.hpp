// Cryptography of the PDF standard security handler: message digests, the RC4 and AES ciphers,
// the password hash of revisions 5 and 6, decryption of protected documents and AES-256
// encryption on write. Everything here is the system's own code; no cryptographic library is
// linked. Every failure is an `Encryption` error with a fixed text; no password or key ever
// appears in one.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ostrivel/document.hpp"
#include "ostrivel/error.hpp"
#include "ostrivel/object.hpp"

namespace ostrivel {

// ---------------------------------------------------------------------------------------------
// Message digests: MD5, SHA-256, SHA-384 and SHA-512. One-shot and infallible.

using Md5Digest = std::array<uint8_t, 16>;
using Sha256Digest = std::array<uint8_t, 32>;
// The eight working words of SHA-384/SHA-512, before serialisation.
using Sha512State = std::array<uint64_t, 8>;

// The standard initial hash values of SHA-384 and SHA-512, for `sha512_core`.
inline constexpr Sha512State sha384_initial_hash = {
    0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
    0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL, 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
inline constexpr Sha512State sha512_initial_hash = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

Md5Digest md5(ByteView message);
Sha256Digest sha256(ByteView message);

// SHA-256 of a message given in pieces: `finish` gives what sha256 gives for the pieces joined.
class Sha256Stream {
public:
    Sha256Stream();
    void update(ByteView data);
    Sha256Digest finish();

private:
    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> block_{};
    size_t buffered_ = 0;
    uint64_t length_ = 0;
};
// The whole SHA-512 computation from the given initial hash value; returns the final state
// words. SHA-384 is the first six words of the result from `sha384_initial_hash`, SHA-512 all
// eight from `sha512_initial_hash`, each word written big-endian.
Sha512State sha512_core(ByteView message, const Sha512State& initial_hash);

// ---------------------------------------------------------------------------------------------
// Ciphers: RC4, and AES-128/AES-256 by block and in CBC mode.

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
// The same, except that a last block whose padding is not valid keeps all its bytes instead of
// failing: how readers take strings and streams whose writer damaged or left out the padding.
Result<Bytes> aes_cbc_decrypt_lenient(const AesKeySchedule& schedule, ByteView payload);

// ---------------------------------------------------------------------------------------------
// Password hash of the standard security handler, revisions 5 and 6. Passwords are raw bytes,
// without character-set conversion or normalisation.

// The iterated SHA-2/AES hash of revision 6. The password is cut to
// its first 127 bytes; the salt and user key data (none, or the 48 bytes of /U) are used whole.
Result<Sha256Digest> hash_algorithm_2b(ByteView password, ByteView salt, ByteView user_key_data);

// Revision 6: `hash_algorithm_2b`; any other revision: SHA-256 of password, salt and user key
// data concatenated (revision 5). Either way the password counts with its first 127 bytes.
Result<Sha256Digest> password_hash_r56(int64_t revision, ByteView password, ByteView salt,
                                       ByteView user_key_data);

// ---------------------------------------------------------------------------------------------
// Standard security handler: opening protected documents (V 1-4 with R 2-4, V 5 with R 5-6).

// A crypt filter's cipher: none (the Identity filter), RC4, or AES-CBC with the initialisation
// vector in front.
enum class CryptMethod : uint8_t { Identity, Rc4, Aes };

// The key material of a decrypted document.
struct CryptContext {
    Bytes key;             // file key: 5 to 16 bytes for R 2-4, 32 bytes for R 5-6
    int64_t revision = 0;  // /R
    std::optional<ObjectId> encrypt_id;  // the encryption dictionary, when /Encrypt is a reference
    int32_t permissions = -4;            // low 32 bits of /P
    bool use_aes = false;                // the standard crypt filter is AES-CBC; otherwise RC4
    bool encrypt_metadata = true;        // /EncryptMetadata
    // The crypt filters a V 4 or V 5 dictionary names: /StrF for strings, /StmF for streams,
    // /EFF for embedded files, and each filter of /CF by name, for a stream whose own /Crypt
    // filter names one. Absent, strings and streams use the standard filter (`use_aes`), and
    // embedded files the filter of streams.
    std::optional<CryptMethod> string_method, stream_method, embedded_file_method;
    std::map<std::string, CryptMethod> named_filters;
};

// Authenticates `password` (raw bytes) against the trailer's /Encrypt, as the user password and
// then as the owner password (at revisions 2 to 4 the owner password gives the user password
// back). On success every string and stream is decrypted in place, as the crypt filters say, and
// the load is completed: the object streams are expanded from their deciphered data, /Encrypt and
// the encryption dictionary are removed, and the version is settled. A failure before the object
// walk leaves the document untouched; one during it leaves the document partly decrypted, fit
// only to be dropped.
Result<CryptContext> decrypt_document(Document& document, ByteView password);

// Opens a whole file as a reader does: `open_document`, then, when the trailer holds /Encrypt,
// `decrypt_document` with `password` (raw bytes; empty for the password viewers try first). The
// result is always readable plaintext; a password that does not open the file is the Encryption
// error. Every front end that works on document content opens its inputs this way, so no
// enciphered bytes are ever copied into an unencrypted result.
Result<Document> open_decrypted(ByteView input, ByteView password);
// The same, keeping the given bytes as the document's source instead of a copy of them.
Result<Document> open_decrypted(std::shared_ptr<const Bytes> input, ByteView password);

// One string or stream body of object (number, generation), with the standard crypt filter.
// Empty data stays empty, and so does an AES payload of the initialisation vector alone; an AES
// payload whose padding is not valid keeps its last block whole.
Result<Bytes> decrypt_bytes(ByteView data, uint32_t number, uint16_t generation, const CryptContext& context);

// Decrypts every string inside the object and a stream's data, in place, each with the crypt
// filter of its kind; references are not followed. A decrypted stream's /Length becomes its new
// data length, and a /Crypt filter it named is taken out of its /Filter. The /Contents of a
// signature value stays as stored.
Status decrypt_object(PdfObject& object, uint32_t number, uint16_t generation, const CryptContext& context);

// ---------------------------------------------------------------------------------------------
// Encryption on write: the standard security handler at V 5, R 6 (AES-256).

struct EncryptOptions {
    std::string user_password;   // its bytes are used as given, also when empty
    std::string owner_password;  // likewise; an empty one is not replaced by the user password
    int32_t permissions = -4;    // /P
    bool encrypt_metadata = true;
    // The source of the file key, the salts and every initialisation vector. Absent: 32 bytes
    // from the operating system's random source, so no two encryptions share keys. Given: the
    // output is a function of the document and the options, for reproducible files and tests.
    std::optional<std::array<uint8_t, 32>> seed;
};

// Encrypts every string and stream in place (metadata streams stay clear when
// `encrypt_metadata` is false), adds the encryption dictionary as a new object and points the
// trailer's /Encrypt at it. Returns the dictionary's id. Fails only when no random seed can be
// had; the document is then unchanged.
Result<ObjectId> encrypt_document(Document& document, const EncryptOptions& options);

// Encrypts one object in place with AES-256-CBC, depth first (dictionary values in key order, a
// stream's dictionary before its data); the /Contents of a signature value stays clear. Each string or stream body takes the next `counter`
// value for its initialisation vector, derived from `seed`.
void encrypt_object(PdfObject& object, const AesKeySchedule& schedule, const std::array<uint8_t, 32>& seed,
                    uint64_t& counter);

}  // namespace ostrivel
