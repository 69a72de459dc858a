// The standard security handler on open: authenticating a password against the encryption
// dictionary (the MD5/RC4 file key of revisions 2 to 4, the key unwrapped from /UE or /OE and
// checked against /Perms at revisions 5 and 6), and decrypting every string and stream of the
// document with per-object RC4 or AES keys, as the crypt filters say. Decryption is the stage of
// loading between the objects as stored and the object streams.
#include <algorithm>
#include <cstring>
#include <string>

#include "crypto/internal.hpp"
#include "object/append.hpp"
#include "object/stream_type.hpp"
#include "ostrivel/crypto.hpp"

namespace ostrivel {
namespace {

// The bytes that pad a password to 32 bytes at revisions 2 to 4.
constexpr uint8_t kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                  0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                  0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

PdfError failure(std::string detail) { return PdfError::encryption(std::move(detail)); }

ByteView string_bytes(const PdfString& s) { return as_bytes(s.bytes); }

const PdfString* string_entry(const Dictionary& dict, std::string_view key) {
    const PdfObject* value = dict.get(key);
    return value ? value->as_string() : nullptr;
}

int64_t integer_entry(const Dictionary& dict, std::string_view key, int64_t fallback) {
    const PdfObject* value = dict.get(key);
    return value && value->as_int() ? *value->as_int() : fallback;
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
    size_t key_length = 5;  // bytes
};

// The first n bytes of MD5 of `input`, hashed again 50 times at revision 3 and above: over its
// first n bytes for the file key, over all 16 for the owner password's key.
Bytes legacy_digest(ByteView input, size_t n, int64_t revision, size_t rehashed) {
    Md5Digest digest = md5(input);
    if (revision >= 3)
        for (int i = 0; i < 50; ++i) digest = md5(ByteView(digest.data(), rehashed));
    return Bytes(digest.begin(), digest.begin() + ptrdiff_t(n));
}

// RC4 applied 20 times, with the key XOR 0 up to XOR 19 (or down, for `down`).
Bytes rc4_rounds(const Bytes& key, Bytes data, bool down) {
    Bytes round_key(key.size());
    for (int step = 0; step < 20; ++step) {
        const uint8_t i = uint8_t(down ? 19 - step : step);
        for (size_t j = 0; j < key.size(); ++j) round_key[j] = key[j] ^ i;
        data = rc4_apply(round_key, data);
    }
    return data;
}

// Revisions 2 to 4: the file key a user password gives, when /U confirms it.
std::optional<Bytes> legacy_user_key(const LegacyParameters& params, ByteView o, ByteView u, const Bytes& id,
                                     ByteView password) {
    Bytes input;
    append(padded_password(password), input);
    append(o, input);
    for (int i = 0; i < 4; ++i) input.push_back(uint8_t(uint32_t(params.p) >> (8 * i)));
    append(id, input);
    if (params.r >= 4 && !params.encrypt_metadata) input.insert(input.end(), 4, 0xFF);
    Bytes key = legacy_digest(input, params.key_length, params.r, params.key_length);

    bool match = false;
    if (params.r == 2) {
        const Bytes expected = rc4_apply(key, ByteView(kPadding, 32));
        match = u.size() >= 32 && std::equal(expected.begin(), expected.end(), u.begin());
    } else {
        Bytes seed(kPadding, kPadding + 32);
        append(id, seed);
        const Md5Digest hashed = md5(seed);
        // The first round uses the key itself (XOR 0).
        const Bytes x = rc4_rounds(key, Bytes(hashed.begin(), hashed.end()), false);
        match = u.size() >= 16 && std::equal(x.begin(), x.begin() + 16, u.begin());
    }
    if (!match) return std::nullopt;
    return key;
}

// Revisions 2 to 4: the user password an owner password recovers from /O, which holds the padded
// user password enciphered with a key made from the owner password.
Bytes legacy_user_password_from_owner(const LegacyParameters& params, ByteView o, ByteView owner_password) {
    const Bytes key = legacy_digest(padded_password(owner_password), params.key_length, params.r, 16);
    Bytes user(o.begin(), o.begin() + ptrdiff_t(std::min<size_t>(o.size(), 32)));
    return params.r == 2 ? rc4_apply(key, user) : rc4_rounds(key, std::move(user), true);
}

// Revisions 2 to 4: the file key from the user password, or from the owner password through the
// user password it recovers.
Result<Bytes> legacy_file_key(const Document& document, const Dictionary& dict, LegacyParameters params,
                              ByteView password) {
    if (params.v != 1) {
        // A negative /Length counts as a very large one, so it is capped like one.
        const uint64_t bits = uint64_t(integer_entry(dict, "Length", 128));
        params.key_length = size_t(std::clamp<uint64_t>(bits / 8, 5, 16));
    }
    const PdfString* o = string_entry(dict, "O");
    if (!o) return failure("Missing /O in R2-R4 /Encrypt");
    const PdfString* u = string_entry(dict, "U");
    if (!u) return failure("Missing /U in R2-R4 /Encrypt");
    const Bytes id = first_identifier(document);

    if (auto key = legacy_user_key(params, string_bytes(*o), string_bytes(*u), id, password)) return *key;
    const Bytes user = legacy_user_password_from_owner(params, string_bytes(*o), password);
    if (auto key = legacy_user_key(params, string_bytes(*o), string_bytes(*u), id, user)) return *key;
    return failure("Invalid user password for legacy R2-R4 PDF");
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

// The method of the standard filter at V 4: AESV2 only when /CF /StdCF /CFM says so, both
// given directly; RC4 in every other case.
bool legacy_uses_aes(const Dictionary& dict, int64_t v) {
    if (v != 4) return false;
    const PdfObject* cf = dict.get("CF");
    const Dictionary* filters = cf ? cf->dict() : nullptr;
    const PdfObject* std_cf = filters ? filters->get("StdCF") : nullptr;
    const Dictionary* filter = std_cf ? std_cf->dict() : nullptr;
    const PdfObject* cfm = filter ? filter->get("CFM") : nullptr;
    return cfm && cfm->is_name("AESV2");
}

// The crypt filters of V 4 and 5. A filter's /CFM decides its cipher: /None none; at V 5 any
// other AES-256 with the file key; at V 4 /AESV2 AES-128 and anything else RC4. The name
// /Identity is no encryption; a name /CF does not hold is the standard filter.
void read_crypt_filters(const Dictionary& dict, int64_t v, CryptContext& context) {
    if (v != 4 && v != 5) return;
    const CryptMethod standard = context.use_aes ? CryptMethod::Aes : CryptMethod::Rc4;
    const PdfObject* cf = dict.get("CF");
    if (const Dictionary* filters = cf ? cf->dict() : nullptr) {
        for (const auto& [name, value] : *filters) {
            const Dictionary* filter = value.dict();
            if (!filter) continue;
            const PdfObject* cfm = filter->get("CFM");
            CryptMethod method = v == 5 ? CryptMethod::Aes : CryptMethod::Rc4;
            if (cfm && cfm->is_name("None"))
                method = CryptMethod::Identity;
            else if (v == 4 && cfm && cfm->is_name("AESV2"))
                method = CryptMethod::Aes;
            context.named_filters[name] = method;
        }
    }
    context.named_filters.insert_or_assign("Identity", CryptMethod::Identity);
    // The standard filter keeps the cipher it always had, whatever /CF says of it.
    context.named_filters.insert_or_assign("StdCF", standard);
    auto named = [&](std::string_view key) -> std::optional<CryptMethod> {
        const PdfObject* value = dict.get(key);
        if (!value || !value->as_name()) return std::nullopt;
        auto it = context.named_filters.find(value->as_name()->bytes);
        return it == context.named_filters.end() ? standard : it->second;
    };
    context.string_method = named("StrF");
    context.stream_method = named("StmF");
    context.embedded_file_method = named("EFF");
}

CryptMethod string_method(const CryptContext& context) {
    return context.string_method.value_or(context.use_aes ? CryptMethod::Aes : CryptMethod::Rc4);
}

CryptMethod stream_method(const CryptContext& context) {
    return context.stream_method.value_or(context.use_aes ? CryptMethod::Aes : CryptMethod::Rc4);
}

Result<Bytes> decrypt_with(ByteView data, uint32_t number, uint16_t generation, const CryptContext& context,
                           CryptMethod method) {
    if (data.empty() || method == CryptMethod::Identity) return Bytes(data.begin(), data.end());
    const bool aes = method == CryptMethod::Aes;
    // The initialisation vector alone: what some writers store for an empty string.
    if (aes && data.size() == 16) return Bytes{};
    Bytes object_key;
    if (context.revision < 5) {
        Bytes input(context.key);
        input.push_back(uint8_t(number));
        input.push_back(uint8_t(number >> 8));
        input.push_back(uint8_t(number >> 16));
        input.push_back(uint8_t(generation));
        input.push_back(uint8_t(generation >> 8));
        if (aes) append(as_bytes("sAlT"), input);
        const Md5Digest digest = md5(input);
        object_key.assign(digest.begin(), digest.begin() + ptrdiff_t(std::min<size_t>(context.key.size() + 5, 16)));
    } else {
        object_key = context.key;
    }
    if (!aes) return rc4_apply(object_key, data);
    const AesKeySchedule schedule = OSTRIVEL_TRY(aes_expand_key(object_key));
    // A damaged padding costs at most the last block's few padding bytes, which stay in the
    // data, rather than the whole document. Passwords are checked before any of this, so this
    // leniency never lets a wrong password through.
    return aes_cbc_decrypt_lenient(schedule, data);
}

// The strings of a value (not a stream's data), each with the string filter.
Status decrypt_strings(PdfObject& object, uint32_t number, uint16_t generation, const CryptContext& context) {
    if (PdfString* s = object.as_string()) {
        Bytes plain = OSTRIVEL_TRY(decrypt_with(as_bytes(s->bytes), number, generation, context, string_method(context)));
        s->bytes.assign(plain.begin(), plain.end());
    } else if (Array* array = object.as_array()) {
        for (PdfObject& element : *array) OSTRIVEL_CHECK(decrypt_strings(element, number, generation, context));
    } else if (Dictionary* dict = object.dict()) {
        const bool signature = crypto_detail::keeps_contents_clear(*dict);
        for (auto& entry : *dict) {
            if (signature && entry.key == "Contents") continue;
            OSTRIVEL_CHECK(decrypt_strings(entry.value, number, generation, context));
        }
    }
    return {};
}

// A stream's own crypt filter: /Crypt first in its /Filter names one through the /Name of its
// decode parameters (the Identity filter when there is none). Taken out of the stream, as its
// data is plain once deciphered.
std::optional<CryptMethod> take_crypt_filter(Dictionary& dict, const CryptContext& context) {
    PdfObject* filter = dict.get("Filter");
    if (!filter) return std::nullopt;
    Array* filters = filter->as_array();
    const bool first_is_crypt =
        filter->is_name("Crypt") || (filters && !filters->empty() && filters->front().is_name("Crypt"));
    if (!first_is_crypt) return std::nullopt;
    PdfObject* parms = dict.get("DecodeParms");
    const PdfObject* own_parms = parms;
    if (parms && parms->as_array()) own_parms = parms->as_array()->empty() ? nullptr : &parms->as_array()->front();
    const PdfObject* name = own_parms ? dict_get(*own_parms, "Name") : nullptr;
    CryptMethod method = CryptMethod::Identity;
    if (name && name->as_name()) {
        auto it = context.named_filters.find(name->as_name()->bytes);
        method = it != context.named_filters.end() ? it->second : stream_method(context);
    }
    if (filters && filters->size() > 1) {
        filters->erase(filters->begin());
        if (parms && parms->as_array() && !parms->as_array()->empty())
            parms->as_array()->erase(parms->as_array()->begin());
        else if (parms && !parms->as_array())
            dict.remove("DecodeParms");
    } else {
        dict.remove("Filter");
        dict.remove("DecodeParms");
    }
    return method;
}

}  // namespace

Result<Bytes> decrypt_bytes(ByteView data, uint32_t number, uint16_t generation, const CryptContext& context) {
    return decrypt_with(data, number, generation, context, context.use_aes ? CryptMethod::Aes : CryptMethod::Rc4);
}

Status decrypt_object(PdfObject& object, uint32_t number, uint16_t generation, const CryptContext& context) {
    PdfStream* stream = object.as_stream();
    if (!stream) return decrypt_strings(object, number, generation, context);
    std::optional<CryptMethod> method = take_crypt_filter(stream->dict, context);
    if (!method) {
        const PdfObject* type = stream->dict.get("Type");
        method = type && type->is_name("EmbeddedFile") && context.embedded_file_method ? *context.embedded_file_method
                                                                                      : stream_method(context);
    }
    OSTRIVEL_CHECK(decrypt_strings(object, number, generation, context));
    Bytes plain = OSTRIVEL_TRY(decrypt_with(stream->data.view(), number, generation, context, *method));
    const int64_t length = int64_t(plain.size());
    stream->data = SharedBytes(std::move(plain));
    stream->dict.set("Length", PdfObject(length));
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
    read_crypt_filters(*dict, v, context);

    // The objects as stored. Cross-reference streams are never enciphered; object streams are
    // deciphered like any stream and expanded afterwards.
    for (auto& [id, object] : document.object_table) {
        if (id == context.encrypt_id) continue;
        if (stream_has_type(object, "XRef")) continue;
        if (!context.encrypt_metadata && stream_has_type(object, "Metadata")) continue;
        OSTRIVEL_CHECK(decrypt_object(object, id.number, id.generation, context));
    }
    document.trailer.remove("Encrypt");
    if (context.encrypt_id) document.object_table.erase(*context.encrypt_id);

    // The rest of the load, now that the objects are readable.
    expand_object_streams(document);
    number_direct_page_nodes(document);
    document.effective_version = compute_effective_version(document);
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
