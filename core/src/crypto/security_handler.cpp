// The standard security handler on open: authenticating a password against the encryption
// dictionary (the MD5/RC4 file key of revisions 2 to 4, the key unwrapped from /UE or /OE and
// checked against /Perms at revisions 5 and 6), and decrypting every string and stream of the
// document with per-object RC4 or AES keys.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "ostrivel/crypto.hpp"

namespace ostrivel {
namespace {

// The bytes that pad a password to 32 bytes at revisions 2 to 4.
constexpr uint8_t kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                  0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                  0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
// Revisions 5 and 6 take at most this much of a password.
constexpr size_t kMaxPasswordBytes = 127;

PdfError failure(std::string detail) { return PdfError::encryption(std::move(detail)); }

void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

ByteView string_bytes(const PdfString& s) { return as_bytes(s.bytes); }

const PdfString* string_entry(const Dictionary& dict, std::string_view key) {
    const PdfObject* value = dict.get(key);
    return value ? value->as_string() : nullptr;
}

int64_t integer_entry(const Dictionary& dict, std::string_view key, int64_t fallback) {
    const PdfObject* value = dict.get(key);
    return value && value->as_int() ? *value->as_int() : fallback;
}

bool has_type(const PdfObject& object, std::string_view type) {
    const PdfStream* stream = object.as_stream();
    if (!stream) return false;
    const PdfObject* value = stream->dict.get("Type");
    return value && value->is_name(type);
}

// The first string of the trailer's /ID; empty when there is none or it cannot be read.
Bytes first_identifier(const Document& document) {
    const PdfObject* id = document.trailer.get("ID");
    if (!id) return {};
    auto resolved = resolve(document, *id);
    if (!resolved.ok()) return {};
    const Array* array = (*resolved)->as_array();
    if (!array || array->empty() || !array->front().as_string()) return {};
    ByteView bytes = string_bytes(*array->front().as_string());
    return Bytes(bytes.begin(), bytes.end());
}

// The password cut or padded to exactly 32 bytes.
std::array<uint8_t, 32> padded_password(ByteView password) {
    std::array<uint8_t, 32> out;
    const size_t n = std::min<size_t>(password.size(), 32);
    std::copy_n(password.begin(), n, out.begin());
    std::copy_n(kPadding, 32 - n, out.begin() + n);
    return out;
}

struct LegacyParameters {
    int64_t v = 0, r = 0;
    int32_t p = -4;
    bool encrypt_metadata = true;
};

// Revisions 2 to 4: the file key from the user password, checked against /U.
Result<Bytes> legacy_file_key(const Document& document, const Dictionary& dict, const LegacyParameters& params,
                              ByteView password) {
    size_t n = 5;
    if (params.v != 1) {
        // A negative /Length counts as a very large one, so it is capped like one.
        const uint64_t bits = uint64_t(integer_entry(dict, "Length", 128));
        n = size_t(std::clamp<uint64_t>(bits / 8, 5, 16));
    }
    const PdfString* o = string_entry(dict, "O");
    if (!o) return failure("Missing /O in R2-R4 /Encrypt");
    const PdfString* u = string_entry(dict, "U");
    if (!u) return failure("Missing /U in R2-R4 /Encrypt");
    const Bytes id = first_identifier(document);

    Bytes input;
    const auto padded = padded_password(password);
    append(input, padded);
    append(input, string_bytes(*o));
    for (int i = 0; i < 4; ++i) input.push_back(uint8_t(uint32_t(params.p) >> (8 * i)));
    append(input, id);
    if (params.r >= 4 && !params.encrypt_metadata) input.insert(input.end(), 4, 0xFF);
    Md5Digest digest = md5(input);
    if (params.r >= 3)
        for (int i = 0; i < 50; ++i) digest = md5(ByteView(digest.data(), n));
    Bytes key(digest.begin(), digest.begin() + ptrdiff_t(n));

    const ByteView stored = string_bytes(*u);
    bool match = false;
    if (params.r == 2) {
        const Bytes expected = rc4_apply(key, ByteView(kPadding, 32));
        match = stored.size() >= 32 && std::equal(expected.begin(), expected.end(), stored.begin());
    } else {
        Bytes seed(kPadding, kPadding + 32);
        append(seed, id);
        const Md5Digest hashed = md5(seed);
        Bytes x = rc4_apply(key, hashed);
        Bytes round_key(key.size());
        for (uint8_t i = 1; i <= 19; ++i) {
            for (size_t j = 0; j < key.size(); ++j) round_key[j] = key[j] ^ i;
            x = rc4_apply(round_key, x);
        }
        match = stored.size() >= 16 && std::equal(x.begin(), x.begin() + 16, stored.begin());
    }
    if (!match) return failure("Invalid user password for legacy R2-R4 PDF");
    return key;
}

// AESV2 only when /CF /StdCF /CFM says so, both given directly; RC4 in every other case.
bool legacy_uses_aes(const Dictionary& dict, int64_t v) {
    if (v != 4) return false;
    const PdfObject* cf = dict.get("CF");
    const Dictionary* filters = cf ? cf->dict() : nullptr;
    const PdfObject* std_cf = filters ? filters->get("StdCF") : nullptr;
    const Dictionary* filter = std_cf ? std_cf->dict() : nullptr;
    const PdfObject* cfm = filter ? filter->get("CFM") : nullptr;
    return cfm && cfm->is_name("AESV2");
}

// Revisions 5 and 6: the file key unwrapped from /UE (user password) or /OE (owner password),
// then /Perms checked against /P.
Result<Bytes> modern_file_key(const Dictionary& dict, int64_t revision, int32_t permissions, ByteView password) {
    const PdfString* u = string_entry(dict, "U");
    if (!u) return failure("Missing /U in R5/R6 /Encrypt");
    const PdfString* o = string_entry(dict, "O");
    if (!o) return failure("Missing /O in R5/R6 /Encrypt");
    const PdfString* ue = string_entry(dict, "UE");
    if (!ue) return failure("Missing /UE in R5/R6 /Encrypt");
    const PdfString* oe = string_entry(dict, "OE");
    if (!oe) return failure("Missing /OE in R5/R6 /Encrypt");
    const ByteView ub = string_bytes(*u), ob = string_bytes(*o), ueb = string_bytes(*ue), oeb = string_bytes(*oe);
    if (ub.size() < 48 || ob.size() < 48 || ueb.size() < 32 || oeb.size() < 32)
        return failure("Truncated R5/R6 /U, /O, /UE, or /OE");

    password = password.first(std::min(password.size(), kMaxPasswordBytes));
    const ByteView user_key_data = ub.first(48);
    auto matches = [](const Sha256Digest& hash, ByteView stored) {
        return std::equal(hash.begin(), hash.end(), stored.begin());
    };
    ByteView wrapped;
    Sha256Digest intermediate;
    const Sha256Digest user_check = OSTRIVEL_TRY(password_hash_r56(revision, password, ub.subspan(32, 8), {}));
    if (matches(user_check, ub.first(32))) {
        intermediate = OSTRIVEL_TRY(password_hash_r56(revision, password, ub.subspan(40, 8), {}));
        wrapped = ueb.first(32);
    } else {
        const Sha256Digest owner_check =
            OSTRIVEL_TRY(password_hash_r56(revision, password, ob.subspan(32, 8), user_key_data));
        if (!matches(owner_check, ob.first(32))) return failure("Invalid user or owner password for PDF 2.0 R6");
        intermediate = OSTRIVEL_TRY(password_hash_r56(revision, password, ob.subspan(40, 8), user_key_data));
        wrapped = oeb.first(32);
    }
    const AesKeySchedule unwrap = OSTRIVEL_TRY(aes_expand_key(intermediate));
    Bytes key = OSTRIVEL_TRY(aes_cbc_decrypt_nopad(unwrap, AesBlock{}, wrapped));

    if (const PdfString* perms = string_entry(dict, "Perms"); perms && perms->bytes.size() >= 16) {
        const AesKeySchedule schedule = OSTRIVEL_TRY(aes_expand_key(key));
        AesBlock block;
        std::memcpy(block.data(), perms->bytes.data(), 16);
        const AesBlock plain = aes_decrypt_block(schedule, block);
        if (plain[9] != 'a' || plain[10] != 'd' || plain[11] != 'b')
            return failure("/Perms validation tag mismatch ('adb')");
        const int32_t stored =
            int32_t(uint32_t(plain[0]) | uint32_t(plain[1]) << 8 | uint32_t(plain[2]) << 16 | uint32_t(plain[3]) << 24);
        if (stored != permissions) return failure("/Perms permission mismatch with /P");
    }
    return key;
}

// The objects the loader took from object streams while their data was still enciphered: what
// expanding the streams as they are now yields. They are noise, to be replaced once the streams
// are deciphered, and must not go through decryption themselves.
std::set<ObjectId> enciphered_expansions(const Document& document) {
    std::set<ObjectId> found;
    if (document.compressed_entries.empty()) return found;
    Document scratch;
    scratch.limits = document.limits;
    scratch.compressed_entries = document.compressed_entries;
    for (const auto& [id, object] : document.object_table)
        if (id.generation == 0 && object.as_stream()) scratch.object_table.emplace(id, object);  // data shared
    expand_object_streams(scratch);
    for (const auto& [number, stream] : document.compressed_entries) {
        const ObjectId id{number, 0};
        auto now = scratch.object_table.find(id);
        if (now == scratch.object_table.end()) continue;
        auto before = document.object_table.find(id);
        const bool copied = before != document.object_table.end() && before->second.as_stream();
        if (!copied || !(before->second == now->second)) found.insert(id);
    }
    return found;
}

}  // namespace

Result<Bytes> decrypt_bytes(ByteView data, uint32_t number, uint16_t generation, const CryptContext& context) {
    if (data.empty()) return Bytes{};
    Bytes object_key;
    if (context.revision < 5) {
        Bytes input(context.key);
        input.push_back(uint8_t(number));
        input.push_back(uint8_t(number >> 8));
        input.push_back(uint8_t(number >> 16));
        input.push_back(uint8_t(generation));
        input.push_back(uint8_t(generation >> 8));
        if (context.use_aes) append(input, as_bytes("sAlT"));
        const Md5Digest digest = md5(input);
        object_key.assign(digest.begin(), digest.begin() + ptrdiff_t(std::min<size_t>(context.key.size() + 5, 16)));
    } else {
        object_key = context.key;
    }
    if (!context.use_aes) return rc4_apply(object_key, data);
    const AesKeySchedule schedule = OSTRIVEL_TRY(aes_expand_key(object_key));
    return aes_cbc_decrypt_pkcs7(schedule, data);
}

Status decrypt_object(PdfObject& object, uint32_t number, uint16_t generation, const CryptContext& context) {
    if (PdfString* s = object.as_string()) {
        Bytes plain = OSTRIVEL_TRY(decrypt_bytes(as_bytes(s->bytes), number, generation, context));
        s->bytes.assign(plain.begin(), plain.end());
    } else if (Array* array = object.as_array()) {
        for (PdfObject& element : *array) OSTRIVEL_CHECK(decrypt_object(element, number, generation, context));
    } else if (Dictionary* dict = object.as_dict()) {
        for (auto& entry : *dict) OSTRIVEL_CHECK(decrypt_object(entry.value, number, generation, context));
    } else if (PdfStream* stream = object.as_stream()) {
        for (auto& entry : stream->dict) OSTRIVEL_CHECK(decrypt_object(entry.value, number, generation, context));
        Bytes plain = OSTRIVEL_TRY(decrypt_bytes(stream->data.view(), number, generation, context));
        const int64_t length = int64_t(plain.size());
        stream->data = SharedBytes(std::move(plain));
        stream->dict.set("Length", PdfObject(length));
    }
    return {};
}

Result<CryptContext> decrypt_document(Document& document, ByteView password) {
    const PdfObject* entry = document.trailer.get("Encrypt");
    if (!entry) return failure("Document is not encrypted");
    CryptContext context;
    if (const ObjectId* ref = entry->as_reference()) context.encrypt_id = *ref;
    const PdfObject* resolved = OSTRIVEL_TRY(resolve(document, *entry));
    const Dictionary* dict = resolved->dict();
    if (!dict) return failure("/Encrypt entry is not a dictionary");

    const int64_t v = integer_entry(*dict, "V", 0);
    const int64_t r = integer_entry(*dict, "R", 0);
    context.revision = r;
    context.permissions = int32_t(uint32_t(uint64_t(integer_entry(*dict, "P", -4))));
    if (const PdfObject* em = dict->get("EncryptMetadata"); em && em->as_bool())
        context.encrypt_metadata = *em->as_bool();

    const bool modern = v == 5;
    if (modern ? (r != 5 && r != 6) : (v < 1 || v > 4 || r < 2 || r > 4))
        return failure("Unsupported encryption version V=" + std::to_string(v) + " R=" + std::to_string(r));
    if (modern) {
        context.key = OSTRIVEL_TRY(modern_file_key(*dict, r, context.permissions, password));
        context.use_aes = true;
    } else {
        const LegacyParameters params{v, r, context.permissions, context.encrypt_metadata};
        context.key = OSTRIVEL_TRY(legacy_file_key(document, *dict, params, password));
        context.use_aes = legacy_uses_aes(*dict, v);
    }

    // Object streams are deciphered like any stream and expanded afterwards, so the objects they
    // hold are not deciphered a second time. Cross-reference streams are never enciphered.
    const std::set<ObjectId> noise = enciphered_expansions(document);
    for (auto& [id, object] : document.object_table) {
        if (id == context.encrypt_id || noise.count(id)) continue;
        if (has_type(object, "XRef")) continue;
        if (!context.encrypt_metadata && has_type(object, "Metadata")) continue;
        OSTRIVEL_CHECK(decrypt_object(object, id.number, id.generation, context));
    }

    document.trailer.remove("Encrypt");
    if (context.encrypt_id) document.object_table.erase(*context.encrypt_id);
    for (const ObjectId& id : noise) document.object_table.erase(id);
    if (!document.compressed_entries.empty()) {
        expand_object_streams(document);
        // The catalog may have come out of an object stream only now.
        document.effective_version = compute_effective_version(document);
    }
    return context;
}

namespace {

Result<Document> decrypted(Result<Document> opened, ByteView password) {
    Document document = OSTRIVEL_TRY(std::move(opened));
    if (document.trailer.contains("Encrypt")) OSTRIVEL_TRY(decrypt_document(document, password));
    return document;
}

}  // namespace

Result<Document> open_decrypted(ByteView input, ByteView password) {
    return decrypted(open_document(input), password);
}

Result<Document> open_decrypted(std::shared_ptr<const Bytes> input, ByteView password) {
    return decrypted(load_document(std::move(input), Limits{}, true), password);
}

}  // namespace ostrivel
