/*
 * Tests encrypt_document by decrypting the result with each password, by rebuilding the encryption
 * dictionary and each encrypted value with OpenSSL's EVP routines through `oracle`, and by
 * checking /Perms, seeded versus random output, the empty document and, when installed, qpdf and
 * pdftotext. The helpers form a chain: `sample` parses the fixture, `options` builds
 * EncryptOptions, `encrypted` encrypts a copy, `open_with` decrypts a further copy, and `written`
 * serialises. `readable_content` reduces a document to text that does not depend on object
 * numbers, so files renumbered by another tool can still be compared.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/test_documents.hpp"
#include "crypto/test_oracle.hpp"
#include "ostrivel/crypto.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using test_documents::expect_same_objects;

// A parse failure is recorded and an empty Document is returned, so callers fail on their own
// expectations instead of crashing.
Document sample() {
    auto doc = open_document(as_bytes(test_documents::sample_pdf()));
    EXPECT_TRUE(doc.ok());
    return doc.ok() ? std::move(doc).value() : Document{};
}

// The seed holds seed_byte, seed_byte + 1, and so on, wrapping in uint8_t: the default 0x11 gives
// 0x11 through 0x30. Passing std::nullopt leaves `seed` empty, so encrypt_document draws it from
// the system.
EncryptOptions options(std::string user, std::string owner, std::optional<uint8_t> seed_byte = 0x11) {
    EncryptOptions o;
    o.user_password = std::move(user);
    o.owner_password = std::move(owner);
    if (seed_byte) {
        o.seed.emplace();
        for (size_t i = 0; i < 32; ++i) (*o.seed)[i] = uint8_t(*seed_byte + i);
    }
    return o;
}

// The document is taken by value because encrypt_document changes it in place. The caller's
// original stays in the clear for later comparisons.
Document encrypted(Document doc, const EncryptOptions& o) {
    auto id = encrypt_document(doc, o);
    EXPECT_TRUE(id.ok()) << format_error(id.error());
    return doc;
}

// Follows the trailer's /Encrypt reference into object_table. It dereferences without checks, so
// it is only valid after an encryption has succeeded.
const Dictionary& encryption_dictionary(const Document& doc) {
    return *doc.object_table.at(*doc.trailer.get("Encrypt")->as_reference()).as_dict();
}

// Opens a copy with `password`; returns the context, the document decrypted in `out`.
CryptContext open_with(const Document& doc, const std::string& password, Document* out = nullptr) {
    // The copy is needed because decrypt_document rewrites its argument, and `doc` must stay
    // encrypted for the checks that follow.
    Document copy = doc;
    auto context = decrypt_document(copy, as_bytes(password));
    EXPECT_TRUE(context.ok()) << password << ": " << format_error(context.error());
    if (out) *out = std::move(copy);
    // On failure a default CryptContext comes back, so the caller's comparisons fail rather than
    // read a missing value.
    return context.ok() ? *context : CryptContext{};
}

// Serialises with the given layout and returns empty bytes on failure, so two failed writes still
// compare equal only when both failed.
Bytes written(const Document& doc, WriteMode mode) {
    WriteOptions options;
    options.write_mode = mode;
    auto bytes = write_document(doc, options);
    EXPECT_TRUE(bytes.ok()) << format_error(bytes.error());
    return bytes.ok() ? *bytes : Bytes{};
}

// What a reader sees of the sample, whatever the numbering: page contents, the annotation's
// text, the information dictionary and the metadata.
std::string readable_content(const Document& doc) {
    // Works from the page list, the trailer and the catalog rather than from object numbers. That
    // lets a copy renumbered by qpdf be compared with the original.
    std::string out;
    auto text = [&](const PdfObject* value) {
        // A missing value resolves to the null object, which falls through to "-". A reference
        // that cannot be resolved gives "?".
        auto resolved = value ? resolve(doc, *value) : Result<const PdfObject*>(&null_object());
        if (!resolved.ok()) return std::string("?");
        if (auto* s = (*resolved)->as_string()) return s->bytes;
        if (auto* stream = (*resolved)->as_stream()) {
            // Streams are decoded through their filters under the document's limits, so compressed
            // XMP reads as text.
            auto data = decode_stream_data(*stream, doc.limits);
            return data.ok() ? testing::to_string(*data) : "?";
        }
        return std::string("-");
    };
    auto pages = list_pages(doc);
    // If the pages cannot be listed, the error text becomes the whole result, so any comparison
    // with a good document fails.
    if (!pages.ok()) return format_error(pages.error());
    for (const PageInfo& page : *pages) {
        auto content = page_content(doc, page.id);
        out += (content.ok() ? testing::to_string(*content) : "?") + "\n";
        // /Annots counts only when it is an array. Each annotation contributes its /Contents,
        // resolved through `text`.
        if (auto* annots = dict_get(*lookup_object(doc, page.id), "Annots"); annots && annots->as_array())
            for (const PdfObject& annot : *annots->as_array()) out += text(dict_get(annot, "Contents")) + "\n";
    }
    const PdfObject* info = doc.trailer.get("Info");
    auto info_dict = info ? resolve(doc, *info) : Result<const PdfObject*>(&null_object());
    // Title and Author are read from /Info, one line each.
    if (info_dict.ok())
        for (const char* key : {"Title", "Author"}) out += text(dict_get(**info_dict, key)) + "\n";
    auto catalog = get_catalog(doc);
    // The catalog's /Metadata stream is appended last, with no newline after it.
    if (catalog.ok()) out += text((*catalog)->get("Metadata"));
    return out;
}

// Both passwords give back every string and stream as it was, including empty passwords.
TEST(Encrypt, OpensAgainWithEitherPassword) {
    const Document original = sample();
    // The pairs cover distinct passwords, an empty user password, both empty, and two equal
    // passwords.
    for (const auto& [user, owner] : {std::pair<std::string, std::string>{"user", "owner"}, {"", "owner"}, {"", ""},
                                      {"same", "same"}}) {
        // Each pair is run once with a fixed seed (7) and once with a seed from the system.
        for (std::optional<uint8_t> seed : {std::optional<uint8_t>(7), std::optional<uint8_t>()}) {
            SCOPED_TRACE(user + "/" + owner + (seed ? " seeded" : " random"));
            const Document doc = encrypted(original, options(user, owner, seed));
            // Both the user and the owner password must open the file. With equal passwords the
            // same string is simply tried twice.
            for (const std::string& password : {user, owner}) {
                Document opened;
                const CryptContext context = open_with(doc, password, &opened);
                EXPECT_EQ(context.revision, 6);
                // `options` never sets permissions, so -4 is the value the default EncryptOptions
                // must produce, read back through /Perms.
                EXPECT_EQ(context.permissions, -4);
                expect_same_objects(opened, original);
                // The trailer comparison requires decryption to remove /Encrypt, leaving the
                // trailer exactly as it was before encryption.
                EXPECT_EQ(opened.trailer, original.trailer);
            }
            // A wrong password is tried only when neither password is empty.
            if (!user.empty() && !owner.empty()) {
                Document copy = doc;
                EXPECT_FALSE(decrypt_document(copy, as_bytes("guess")).ok());
            }
        }
    }
}

// The encryption dictionary and the layout of every encrypted value: the IV of the k-th value
// is the first half of SHA-256(seed, k as 64-bit big-endian), the values counted depth first
// with a stream's dictionary before its data; the ciphertext opens with AES-256-CBC.
TEST(Encrypt, DictionaryAndValueLayout) {
    // Two hand-built objects fix the counter order. Object 1's dictionary string /S takes counter
    // 1 and its data takes counter 2. Object 2's empty string takes 3, the integer consumes none,
    // and "second" takes 4.
    Document doc;
    doc.object_table[{1, 0}] = PdfObject(PdfStream{Dictionary{{"S", PdfObject::string("in dict")}},
                                                   SharedBytes(testing::to_bytes("stream data"))});
    doc.object_table[{2, 0}] = PdfObject(Array{PdfObject::string(""), PdfObject(3), PdfObject::string("second")});
    const EncryptOptions o = options("u", "o");
    auto id = encrypt_document(doc, o);
    ASSERT_TRUE(id.ok());
    // The encryption dictionary takes the next free object number, 3, after the two objects
    // already present.
    EXPECT_EQ(*id, (ObjectId{3, 0}));
    EXPECT_EQ(*doc.trailer.get("Encrypt"), PdfObject(ObjectId{3, 0}));

    const Dictionary& dict = encryption_dictionary(doc);
    std::vector<std::string> keys;
    for (const auto& e : dict) keys.push_back(e.key);
    // Keys come back sorted, whatever order encrypt_document inserted them in.
    EXPECT_EQ(keys, (std::vector<std::string>{"CF", "EncryptMetadata", "Filter", "Length", "O", "OE", "P", "Perms",
                                              "R", "StmF", "StrF", "U", "UE", "V"}));
    EXPECT_EQ(*dict.get("CF"), PdfObject(Dictionary{{"StdCF", Dictionary{{"Type", PdfObject::name("CryptFilter")},
                                                                         {"CFM", PdfObject::name("AESV3")},
                                                                         {"AuthEvent", PdfObject::name("DocOpen")},
                                                                         {"Length", PdfObject(32)}}}}));
    EXPECT_TRUE(dict.get("Filter")->is_name("Standard"));
    EXPECT_TRUE(dict.get("StmF")->is_name("StdCF"));
    EXPECT_TRUE(dict.get("StrF")->is_name("StdCF"));
    EXPECT_EQ(*dict.get("V")->as_int(), 5);
    EXPECT_EQ(*dict.get("R")->as_int(), 6);
    EXPECT_EQ(*dict.get("Length")->as_int(), 256);
    EXPECT_EQ(*dict.get("P")->as_int(), -4);
    EXPECT_EQ(*dict.get("EncryptMetadata")->as_bool(), true);
    // /U and /O are a 32-byte hash plus two 8-byte salts (48 bytes). /UE and /OE are the 32-byte
    // file key wrapped without padding. /Perms is one 16-byte AES block.
    for (const auto& [key, size] : {std::pair{"U", 48u}, {"O", 48u}, {"UE", 32u}, {"OE", 32u}, {"Perms", 16u}}) {
        EXPECT_EQ(dict.get(key)->as_string()->bytes.size(), size) << key;
        EXPECT_TRUE(dict.get(key)->as_string()->is_hex) << key;
    }

    // The file key is read from the context returned by decrypting a copy; `doc` itself stays
    // encrypted.
    const Bytes key = open_with(doc, "u").key;
    const PdfStream& stream = *doc.object_table.at({1, 0}).as_stream();
    const Array& array = *doc.object_table.at({2, 0}).as_array();
    struct Value {
        std::string stored;
        std::string plain;
    };
    // Listed in counter order 1 to 4, pairing each stored value with its plaintext.
    const Value values[] = {{stream.dict.get("S")->as_string()->bytes, "in dict"},
                            {std::string(stream.data.as_string()), "stream data"},
                            {array[0].as_string()->bytes, ""},
                            {array[2].as_string()->bytes, "second"}};
    for (uint64_t k = 1; k <= 4; ++k) {
        const Value& v = values[k - 1];
        // The IV is recomputed independently: the 32 seed bytes followed by k as 8 big-endian
        // bytes, hashed with SHA-256 and cut to 16 bytes. For k = 1 the suffix is 00 00 00 00 00
        // 00 00 01.
        Bytes counter_input(o.seed->begin(), o.seed->end());
        for (int s = 56; s >= 0; s -= 8) counter_input.push_back(uint8_t(k >> s));
        Bytes iv = oracle::digest(EVP_sha256(), counter_input);
        iv.resize(16);
        // The stored value is the IV plus padded CBC ciphertext, so it is at least 32 bytes. Even
        // "" gives 16 bytes of IV and one full padding block.
        ASSERT_GE(v.stored.size(), 32u) << k;
        EXPECT_EQ(testing::to_bytes(v.stored.substr(0, 16)), iv) << k;
        // The bytes after the IV are decrypted with the file key, undoing the PKCS#7 padding that
        // encrypt_value added.
        const auto plain = oracle::evp_cipher(EVP_aes_256_cbc(), key, iv, as_bytes(v.stored).subspan(16), false, true);
        ASSERT_TRUE(plain.ok) << k;
        EXPECT_EQ(testing::to_string(plain.out), v.plain) << k;
    }
    // /Length must follow the stored data, which now includes the IV and the padding.
    EXPECT_EQ(*stream.dict.get("Length")->as_int(), int64_t(stream.data.size()));
    // Values that are not strings are left as they were and take no counter value.
    EXPECT_EQ(array[1], PdfObject(3));
}

// The /Perms block, and metadata left in the clear on request.
TEST(Encrypt, PermissionsAndClearMetadata) {
    const Document original = sample();
    EncryptOptions o = options("u", "o");
    // As a 32-bit word, -3904 is 0xFFFFF0C0, which gives the bytes C0 F0 FF FF in /Perms.
    o.permissions = -3904;
    o.encrypt_metadata = false;
    const Document doc = encrypted(original, o);
    const Dictionary& dict = encryption_dictionary(doc);
    EXPECT_EQ(*dict.get("P")->as_int(), -3904);
    EXPECT_EQ(*dict.get("EncryptMetadata")->as_bool(), false);
    // With encrypt_metadata off, the XMP stream is skipped entirely. Object 4 proves that other
    // objects were still encrypted.
    EXPECT_EQ(doc.object_table.at({9, 0}), original.object_table.at({9, 0}));  // the XMP stream
    EXPECT_NE(doc.object_table.at({4, 0}), original.object_table.at({4, 0}));

    // Opening with the owner password must yield the same file key that enciphered /Perms.
    const CryptContext context = open_with(doc, "o");
    EXPECT_EQ(context.permissions, -3904);
    EXPECT_FALSE(context.encrypt_metadata);
    // /Perms is a single block enciphered directly with the file key, so ECB with no IV and no
    // padding inverts it.
    const auto perms = oracle::evp_cipher(EVP_aes_256_ecb(), context.key, {}, as_bytes(dict.get("Perms")->as_string()->bytes),
                                          false, false);
    ASSERT_TRUE(perms.ok);
    const uint32_t p = uint32_t(int32_t(-3904));
    // Expected layout: the permissions in little-endian order, four 0xFF bytes, 'F' because
    // metadata is clear, "adb", then the first four seed bytes.
    const Bytes want = {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24), 0xFF, 0xFF, 0xFF, 0xFF,
                        'F', 'a', 'd', 'b', (*o.seed)[0], (*o.seed)[1], (*o.seed)[2], (*o.seed)[3]};
    EXPECT_EQ(perms.out, want);
}

// With a seed the output is fixed, and the passwords reach only /U, /UE, /O and /OE. Without
// one, every encryption has its own key, salts and IVs.
TEST(Encrypt, SeedFixesTheOutputRandomnessOtherwise) {
    const Document original = sample();
    // Both encryptions use the default seed, so serialising them must give identical bytes.
    const Document a = encrypted(original, options("u", "o"));
    const Document b = encrypted(original, options("u", "o"));
    EXPECT_EQ(written(a, WriteMode::Classic), written(b, WriteMode::Classic));

    // Only the passwords change here. The file key, the salts and the IVs come from the seed
    // alone, so every object except the encryption dictionary must match.
    const Document other_passwords = encrypted(original, options("user2", "owner2"));
    for (const auto& [id, object] : a.object_table) {
        if (id == *a.trailer.get("Encrypt")->as_reference()) continue;
        EXPECT_EQ(object, other_passwords.object_table.at(id)) << id.number;
    }
    Dictionary da = encryption_dictionary(a), dp = encryption_dictionary(other_passwords);
    // Only the four password-derived entries may differ. Once they are removed the dictionaries
    // must be equal, /Perms included, since /Perms depends only on the file key, the permissions
    // and the seed.
    for (const char* key : {"U", "UE", "O", "OE"}) {
        EXPECT_NE(*da.get(key), *dp.get(key)) << key;
        da.remove(key);
        dp.remove(key);
    }
    EXPECT_EQ(da, dp);

    // Two encryptions with seeds from the system must differ in the file key and in every derived
    // entry.
    const Document r1 = encrypted(original, options("u", "o", std::nullopt));
    const Document r2 = encrypted(original, options("u", "o", std::nullopt));
    EXPECT_NE(open_with(r1, "u").key, open_with(r2, "u").key);
    for (const char* key : {"U", "O", "UE", "OE", "Perms"})
        EXPECT_NE(*encryption_dictionary(r1).get(key), *encryption_dictionary(r2).get(key)) << key;
    // The first 16 bytes of an encrypted stream are its IV. Different seeds must give object 4
    // different IVs.
    EXPECT_NE(r1.object_table.at({4, 0}).as_stream()->data.as_string().substr(0, 16),
              r2.object_table.at({4, 0}).as_stream()->data.as_string().substr(0, 16));
}

// With no objects to encrypt the counter never advances, and the dictionary becomes object 1, the
// only entry in the table.
TEST(Encrypt, EmptyDocumentGetsOnlyTheDictionary) {
    Document doc;
    auto id = encrypt_document(doc, options("", ""));
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(*id, (ObjectId{1, 0}));
    EXPECT_EQ(doc.object_table.size(), 1u);
    EXPECT_TRUE(doc.object_table.at({1, 0}).as_dict()->contains("Perms"));
}

// Files written from encrypted documents, in both full layouts, checked by qpdf and poppler.
TEST(Encrypt, OtherReadersOpenTheFile) {
    if (!testing::have_tool("qpdf") || !testing::have_tool("pdftotext")) GTEST_SKIP() << "qpdf or pdftotext missing";
    const Document original = sample();
    // The markers are asserted first so that the later equality checks cannot pass on empty text.
    const std::string seen = readable_content(original);
    for (const char* part : {"Hello from page one", "A note", "Secret title", "xmpmeta"})
        ASSERT_NE(seen.find(part), std::string::npos) << seen;
    // Three combinations: Classic layout with metadata encrypted and with it clear, and the
    // object-stream layout with metadata encrypted.
    for (const auto& [mode, encrypt_metadata] :
         {std::pair{WriteMode::Classic, true}, {WriteMode::Classic, false}, {WriteMode::ObjectStreams, true}}) {
        SCOPED_TRACE(std::to_string(int(mode)) + (encrypt_metadata ? " metadata encrypted" : " metadata clear"));
        // A seed from the system, so each run writes a different file.
        EncryptOptions o = options("user pw", "owner pw", std::nullopt);
        o.encrypt_metadata = encrypt_metadata;
        testing::TempDir dir;
        const std::string file = dir.file("enc.pdf");
        testing::write_file(file, testing::to_string(written(encrypted(original, o), mode)));

        for (const char* password : {"user pw", "owner pw"}) {
            // The passwords contain spaces, so they are single-quoted for the shell.
            const auto check = testing::run_command("qpdf --check '--password=" + std::string(password) + "' " + file);
            EXPECT_EQ(check.status, 0) << check.out;
            EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos) << check.out;
        }
        const auto shown = testing::run_tool("qpdf --show-encryption '--password=owner pw' " + file);
        EXPECT_EQ(shown.status, 0);
        EXPECT_NE(shown.out.find("R = 6"), std::string::npos) << shown.out;
        // qpdf must recognise the owner password as the owner password, not merely accept it.
        EXPECT_NE(shown.out.find("Supplied password is owner password"), std::string::npos) << shown.out;
        // stderr is merged into the captured output; only a non-zero exit status is required.
        EXPECT_NE(testing::run_command("qpdf --check --password=wrong " + file + " 2>&1").status, 0);

        // pdftotext opens the file with the user password, and text from both pages must appear.
        const auto text = testing::run_tool("pdftotext -upw 'user pw' " + file + " -");
        EXPECT_EQ(text.status, 0);
        EXPECT_NE(text.out.find("Hello from page one"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("Second page text"), std::string::npos) << text.out;

        // The file opens here again, and qpdf's decryption (which renumbers objects) gives back the
        // original content too.
        auto reopened = open_document(as_bytes(testing::read_file(file)));
        // The written file is parsed back, decrypted with the owner password, and must read the
        // same as the original.
        ASSERT_TRUE(reopened.ok());
        ASSERT_TRUE(decrypt_document(*reopened, as_bytes("owner pw")).ok());
        EXPECT_EQ(readable_content(*reopened), seen);
        // qpdf decrypts with the stream data kept as it is. Because it renumbers objects, the
        // result is compared through readable_content.
        ASSERT_EQ(testing::run_command("qpdf '--password=user pw' --decrypt --stream-data=preserve " + file + " " +
                                       dir.file("dec.pdf"))
                      .status,
                  0);
        auto decrypted = open_document(as_bytes(testing::read_file(dir.file("dec.pdf"))));
        ASSERT_TRUE(decrypted.ok());
        EXPECT_EQ(readable_content(*decrypted), readable_content(original));
    }
}

}  // namespace
}  // namespace ostrivel
