// Encryption on write: the standard security handler at V 5, R 6 (AES-256): /U and /UE, /O and
// /OE, and /Perms.
//
// Everything secret or unique comes from one 32-byte seed: the file key, the four salts and
// every initialisation vector are SHA-256 of the seed with a distinct label or counter. The seed
// is drawn from the operating system's random source unless the caller fixes it, so each
// document gets its own key and salts, and a password guess costs the full revision 6 hash.
#include <cstring>
#include <exception>
#include <random>
#include <string_view>

#include "crypto/internal.hpp"
#include "object/stream_type.hpp"
#include "ostrivel/crypto.hpp"

namespace ostrivel {
namespace {

using Seed = std::array<uint8_t, 32>;

// Labels keeping the values derived from one seed apart. Any fixed, distinct choice works: a
// reader needs only the values, never how they were made.
constexpr std::string_view kFileKeyLabel = "file-key";     // 8 bytes
constexpr std::string_view kUserCheckLabel = "u-validate";  // 10 bytes each
constexpr std::string_view kUserKeyLabel = "u-key-salt";
constexpr std::string_view kOwnerCheckLabel = "o-validate";
constexpr std::string_view kOwnerKeyLabel = "o-key-salt";

Sha256Digest labelled_hash(const Seed& seed, std::string_view label) {
    Bytes input(seed.begin(), seed.end());
    input.insert(input.end(), label.begin(), label.end());
    return sha256(input);
}

std::array<uint8_t, 8> salt(const Seed& seed, std::string_view label) {
    const Sha256Digest h = labelled_hash(seed, label);
    std::array<uint8_t, 8> out;
    std::memcpy(out.data(), h.data(), 8);
    return out;
}

// 32 bytes from the operating system (getrandom, /dev/urandom, or the platform's own source
// through the runtime's default device). The C++ runtime reports a missing source by throwing;
// that is turned into an error here.
Result<Seed> random_seed() {
    for (const char* token : {"getentropy", "/dev/urandom", "default"}) {
        try {
            std::random_device device(token);
            Seed seed;
            for (size_t i = 0; i < seed.size(); i += 4) {
                const uint32_t word = uint32_t(device());
                for (size_t j = 0; j < 4; ++j) seed[i + j] = uint8_t(word >> (8 * j));
            }
            return seed;
        } catch (const std::exception&) {
            // This source is not available here; try the next one.
        }
    }
    return PdfError::encryption("No random source available for the encryption key");
}

PdfString hex_string(ByteView bytes) { return PdfString{std::string(as_chars(bytes)), true}; }

template <size_t N>
Bytes joined(const Sha256Digest& hash, const std::array<uint8_t, N>& a, const std::array<uint8_t, N>& b) {
    Bytes out(hash.begin(), hash.end());
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes encrypt_value(ByteView plain, const AesKeySchedule& schedule, const Seed& seed, uint64_t& counter) {
    Bytes input(seed.begin(), seed.end());
    for (int shift = 56; shift >= 0; shift -= 8) input.push_back(uint8_t(counter >> shift));
    ++counter;
    const Sha256Digest h = sha256(input);
    AesBlock iv;
    std::memcpy(iv.data(), h.data(), 16);
    return aes_cbc_encrypt_pkcs7(schedule, iv, plain);
}

// The values of a dictionary, except the /Contents of a signature value, which stays clear.
void encrypt_entries(Dictionary& dict, const AesKeySchedule& schedule, const Seed& seed, uint64_t& counter) {
    const bool signature = crypto_detail::keeps_contents_clear(dict);
    for (auto& entry : dict) {
        if (signature && entry.key == "Contents") continue;
        encrypt_object(entry.value, schedule, seed, counter);
    }
}

}  // namespace

void encrypt_object(PdfObject& object, const AesKeySchedule& schedule, const Seed& seed, uint64_t& counter) {
    if (PdfString* s = object.as_string()) {
        const Bytes cipher = encrypt_value(as_bytes(s->bytes), schedule, seed, counter);
        s->bytes.assign(cipher.begin(), cipher.end());
        s->is_hex = true;
    } else if (Array* array = object.as_array()) {
        for (PdfObject& element : *array) encrypt_object(element, schedule, seed, counter);
    } else if (Dictionary* dict = object.as_dict()) {
        encrypt_entries(*dict, schedule, seed, counter);
    } else if (PdfStream* stream = object.as_stream()) {
        encrypt_entries(stream->dict, schedule, seed, counter);
        Bytes cipher = encrypt_value(stream->data.view(), schedule, seed, counter);
        const int64_t length = int64_t(cipher.size());
        stream->data = SharedBytes(std::move(cipher));
        stream->dict.set("Length", PdfObject(length));
    }
}

Result<ObjectId> encrypt_document(Document& document, const EncryptOptions& options) {
    const Seed seed = options.seed ? *options.seed : OSTRIVEL_TRY(random_seed());
    const Sha256Digest file_key = labelled_hash(seed, kFileKeyLabel);
    const auto user_check_salt = salt(seed, kUserCheckLabel);
    const auto user_key_salt = salt(seed, kUserKeyLabel);
    const auto owner_check_salt = salt(seed, kOwnerCheckLabel);
    const auto owner_key_salt = salt(seed, kOwnerKeyLabel);
    const ByteView user = as_bytes(options.user_password);
    const ByteView owner = as_bytes(options.owner_password);

    // /U and /UE.
    const Sha256Digest user_hash = OSTRIVEL_TRY(hash_algorithm_2b(user, user_check_salt, {}));
    const Bytes u = joined(user_hash, user_check_salt, user_key_salt);
    const Sha256Digest user_wrap = OSTRIVEL_TRY(hash_algorithm_2b(user, user_key_salt, {}));
    const Bytes ue = OSTRIVEL_TRY(aes_cbc_encrypt_nopad(OSTRIVEL_TRY(aes_expand_key(user_wrap)), AesBlock{}, file_key));

    // /O and /OE, bound to /U.
    const Sha256Digest owner_hash = OSTRIVEL_TRY(hash_algorithm_2b(owner, owner_check_salt, u));
    const Bytes o = joined(owner_hash, owner_check_salt, owner_key_salt);
    const Sha256Digest owner_wrap = OSTRIVEL_TRY(hash_algorithm_2b(owner, owner_key_salt, u));
    const Bytes oe =
        OSTRIVEL_TRY(aes_cbc_encrypt_nopad(OSTRIVEL_TRY(aes_expand_key(owner_wrap)), AesBlock{}, file_key));

    // /Perms: the permissions, the metadata flag and the tag 'adb', enciphered with the file key.
    const AesKeySchedule schedule = OSTRIVEL_TRY(aes_expand_key(file_key));
    AesBlock perms;
    for (int i = 0; i < 4; ++i) perms[size_t(i)] = uint8_t(uint32_t(options.permissions) >> (8 * i));
    std::memset(perms.data() + 4, 0xFF, 4);
    perms[8] = options.encrypt_metadata ? 'T' : 'F';
    perms[9] = 'a';
    perms[10] = 'd';
    perms[11] = 'b';
    std::memcpy(perms.data() + 12, seed.data(), 4);
    const AesBlock perms_cipher = aes_encrypt_block(schedule, perms);

    uint64_t counter = 1;
    for (auto& [id, object] : document.object_table) {
        if (!options.encrypt_metadata && stream_has_type(object, "Metadata")) continue;
        encrypt_object(object, schedule, seed, counter);
    }

    Dictionary std_cf{{"Type", PdfObject::name("CryptFilter")},
                      {"CFM", PdfObject::name("AESV3")},
                      {"AuthEvent", PdfObject::name("DocOpen")},
                      {"Length", PdfObject(32)}};
    Dictionary dict{{"Filter", PdfObject::name("Standard")},
                    {"V", PdfObject(5)},
                    {"R", PdfObject(6)},
                    {"Length", PdfObject(256)},
                    {"CF", Dictionary{{"StdCF", std::move(std_cf)}}},
                    {"StmF", PdfObject::name("StdCF")},
                    {"StrF", PdfObject::name("StdCF")},
                    {"EncryptMetadata", PdfObject(options.encrypt_metadata)},
                    {"P", PdfObject(int64_t(options.permissions))},
                    {"U", hex_string(u)},
                    {"O", hex_string(o)},
                    {"UE", hex_string(ue)},
                    {"OE", hex_string(oe)},
                    {"Perms", hex_string(perms_cipher)}};
    const ObjectId id{add_object(document, std::move(dict)), 0};
    document.trailer.set("Encrypt", PdfObject(id));
    return id;
}

}  // namespace ostrivel
