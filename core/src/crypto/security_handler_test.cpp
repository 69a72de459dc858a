/*
 * Tests for opening password-protected PDF files. Some files are made by qpdf and checked against
 * qpdf's own decryption. Others are built by hand from MD5, RC4 and AES helpers that recompute
 * each key and payload independently, and the rest come from encrypt_document. Each test loads raw
 * bytes with load, deciphers them through decrypt_document and then checks four things: the
 * returned context, the deciphered objects, the error detail text, and that a failed attempt
 * leaves the document unchanged. Tests that need an external tool skip when that tool is not
 * installed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/test_documents.hpp"
#include "crypto/test_oracle.hpp"
#include "ostrivel/crypto.hpp"
#include "ostrivel/filters.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using testing::make_pdf;
using testing::to_bytes;

// Records a failed open as a non-fatal expectation and returns an empty Document, so the calling
// test keeps running and fails on its later checks instead.
Document load(const std::string& file) {
    auto doc = open_document(as_bytes(file));
    EXPECT_TRUE(doc.ok()) << format_error(doc.error());
    return doc.ok() ? std::move(doc).value() : Document{};
}

// Passes the password as raw bytes, with no trimming or encoding, so the tests control exactly
// which bytes take part.
Result<CryptContext> decrypt(Document& doc, std::string_view password) {
    return decrypt_document(doc, as_bytes(password));
}

// The ASSERT only returns from this helper, not from the calling test. On success the caller goes
// on, and the kind and detail checks are skipped.
void expect_failure(const Result<CryptContext>& r, const std::string& detail) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::Encryption);
    EXPECT_EQ(r.error().detail, detail);
}

// Looks up generation 0 only. A null result is how tests check that decryption removed an object,
// such as the encryption dictionary.
const PdfObject* object(const Document& doc, uint32_t number) {
    auto it = doc.object_table.find(ObjectId{number, 0});
    return it == doc.object_table.end() ? nullptr : &it->second;
}

// Writes a PDF hex string with uppercase digits, high nibble first. For example, the bytes 0x0A
// 0xFF give "<0AFF>".
std::string hex(ByteView bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out = "<";
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out + ">";
}

// ---------------------------------------------------------------------------------------------
// Files protected by qpdf, checked against qpdf's own decryption.

struct QpdfCase {
    // Used both as the test name suffix and as the trace label.
    const char* name;
    // qpdf options placed before the input and output paths; every case sets user password "u" and
    // owner password "o".
    const char* arguments;
    // The /R value the decrypted context must report.
    int64_t revision;
    // Expected use_aes of the context.
    bool aes;
    // Expected encrypt_metadata; false only for the --cleartext-metadata cases.
    bool metadata_encrypted;
};

// Covers R2 RC4 40-bit, R3 RC4 128-bit, R4 AES and R4 RC4 with clear metadata, and AES-256 at R5
// and R6.
const QpdfCase kQpdfCases[] = {
    {"Rc4_40", "--allow-weak-crypto --encrypt u o 40 --", 2, false, true},
    {"Rc4_128", "--allow-weak-crypto --encrypt u o 128 --use-aes=n --", 3, false, true},
    {"Aes128", "--encrypt u o 128 --use-aes=y --", 4, true, true},
    {"Aes128ClearMetadata", "--encrypt u o 128 --use-aes=y --cleartext-metadata --", 4, true, false},
    {"Rc4V4ClearMetadata", "--allow-weak-crypto --encrypt u o 128 --use-aes=n --cleartext-metadata --force-V4 --", 4,
     false, false},
    {"Aes256R5", "--encrypt u o 256 --force-R5 --", 5, true, true},
    {"Aes256R6", "--encrypt u o 256 --", 6, true, true},
};

// Makes gtest print only the case name instead of the struct's raw bytes.
void PrintTo(const QpdfCase& c, std::ostream* os) { *os << c.name; }

// The bool says whether qpdf generates object streams or writes every object directly.
class QpdfFiles : public ::testing::TestWithParam<std::tuple<QpdfCase, bool>> {};

TEST_P(QpdfFiles, OpenLikeQpdf) {
    if (!testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    const auto& [c, object_streams] = GetParam();
    testing::TempDir dir;
    testing::write_file(dir.file("plain.pdf"), test_documents::sample_pdf());
    // With object streams, the test also checks that encrypted object streams are read only after
    // they are deciphered.
    const std::string layout = object_streams ? "--object-streams=generate " : "--object-streams=disable ";
    ASSERT_EQ(testing::run_command("qpdf " + layout + c.arguments + " " + dir.file("plain.pdf") + " " +
                                   dir.file("enc.pdf"))
                  .status,
              0);
    // qpdf decrypts without re-encoding streams, so its output holds the same stream bytes our
    // decryption should produce, and the two can be compared object by object.
    ASSERT_EQ(testing::run_command("qpdf --password=u --decrypt --stream-data=preserve " + dir.file("enc.pdf") + " " +
                                   dir.file("dec.pdf"))
                  .status,
              0);
    const auto pages = testing::run_tool("qpdf --password=u --show-npages " + dir.file("enc.pdf"));
    ASSERT_EQ(pages.status, 0) << pages.out;
    const std::string encrypted = testing::read_file(dir.file("enc.pdf"));
    const Document oracle = load(testing::read_file(dir.file("dec.pdf")));

    Document doc = load(encrypted);
    // The compressed entries are non-empty exactly when qpdf generated object streams.
    EXPECT_EQ(!doc.compressed_entries.empty(), object_streams);
    // Copied before decryption, because decryption must keep /ID unchanged while it removes
    // /Encrypt.
    const PdfObject id_before = *doc.trailer.get("ID");
    const ObjectId encrypt_id = *doc.trailer.get("Encrypt")->as_reference();

    // The context reports the revision, the cipher, the metadata flag and the object id of the
    // encryption dictionary, which are checked against the case next.
    auto context = decrypt(doc, "u");
    ASSERT_TRUE(context.ok()) << context.error().detail;
    EXPECT_EQ(context->revision, c.revision);
    EXPECT_EQ(context->use_aes, c.aes);
    EXPECT_EQ(context->encrypt_metadata, c.metadata_encrypted);
    EXPECT_EQ(context->encrypt_id, encrypt_id);
    // A successful decryption removes both the trailer's /Encrypt entry and the dictionary object
    // it pointed to.
    EXPECT_FALSE(doc.trailer.contains("Encrypt"));
    EXPECT_FALSE(doc.object_table.count(encrypt_id));
    EXPECT_EQ(*doc.trailer.get("ID"), id_before);
    auto count = count_pages(doc);
    ASSERT_TRUE(count.ok()) << format_error(count.error());
    EXPECT_EQ(std::to_string(*count) + "\n", pages.out);
    test_documents::expect_same_objects(doc, oracle);
    // After decryption, each stream's /Length must equal its data size. AES data shrinks by its IV
    // and padding, so a /Length left unchanged would disagree.
    for (const auto& [id, object] : doc.object_table) {
        if (const PdfStream* stream = object.as_stream()) {
            const PdfObject* length = stream->dict.get("Length");
            ASSERT_TRUE(length && length->as_int()) << id.number;
            EXPECT_EQ(*length->as_int(), int64_t(stream->data.size())) << id.number;
        }
    }

    // The owner password opens every revision (at 2 to 4 through the user password it gives
    // back); a wrong password opens nothing.
    const bool modern = c.revision >= 5;
    // The error text depends on the revision family: R5 and R6 report a user or owner mismatch,
    // while R2 to R4 report only the user password.
    const std::string wrong =
        modern ? "Invalid user or owner password for PDF 2.0 R6" : "Invalid user password for legacy R2-R4 PDF";
    Document by_owner = load(encrypted);
    auto owner = decrypt(by_owner, "o");
    ASSERT_TRUE(owner.ok()) << owner.error().detail;
    // The owner path must reach the very same file key as the user password.
    EXPECT_EQ(owner->key, context->key);
    test_documents::expect_same_objects(by_owner, oracle);
    // A wrong password must leave the document untouched, with /Encrypt still in the trailer.
    Document by_guess = load(encrypted);
    expect_failure(decrypt(by_guess, "x"), wrong);
    EXPECT_TRUE(by_guess.trailer.contains("Encrypt"));
}

// Runs every qpdf case twice and names each run, for example "Aes256R6ObjectStreams" or
// "Rc4_40Direct".
INSTANTIATE_TEST_SUITE_P(Encryptions, QpdfFiles, ::testing::Combine(::testing::ValuesIn(kQpdfCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "ObjectStreams" : "Direct");
                         });

// Searches the sample corpus; if several file names match, the last match wins, and the test skips
// when no sample is present.
TEST(SecurityHandler, OpensLibreOfficeSample) {
    std::string path;
    int64_t want_pages = -1;
    for (const auto& [file, pages] : testing::corpus_files())
        if (file.find("005-libreoffice-writer-password") != std::string::npos) {
            path = file;
            want_pages = pages;
        }
    if (path.empty()) GTEST_SKIP() << "no sample files";
    const std::string file = testing::read_file(path);
    Document doc = load(file);
    auto context = decrypt(doc, "openpassword");
    ASSERT_TRUE(context.ok()) << context.error().detail;
    // The sample is an R3 file, so it is deciphered with RC4 at 128 bits or less.
    EXPECT_EQ(context->revision, 3);
    auto pages = list_pages(doc);
    ASSERT_TRUE(pages.ok()) << format_error(pages.error());
    ASSERT_EQ(int64_t(pages->size()), want_pages);
    // Reads the first page's content and checks it holds a BT text operator, so real page data was
    // deciphered, not just the page tree.
    auto content = page_content(doc, pages->front().id);
    ASSERT_TRUE(content.ok()) << format_error(content.error());
    EXPECT_NE(testing::to_string(*content).find("BT"), std::string::npos);

    // Its second password is the owner password of a revision 3 file, which opens it as well.
    Document by_owner = load(file);
    // An owner password at R3 must yield the same key as the user password.
    auto owner = decrypt(by_owner, "permissionpassword");
    ASSERT_TRUE(owner.ok()) << owner.error().detail;
    EXPECT_EQ(owner->key, context->key);
    EXPECT_EQ(*count_pages(by_owner), uint64_t(want_pages));
}

// ---------------------------------------------------------------------------------------------
// Revisions 2 to 4 built by hand: ISO 32000-1 Algorithms 1, 2, 4 and 5 written over OpenSSL's
// MD5 and RC4, with the key length stated by each case rather than derived.

struct Legacy {
    // The /R value written to the file; only 2 selects the single-hash key and the single-pass /U.
    int r = 3;
    // Used as given, which lets each test state the key length it expects the reader to derive
    // from /V and /Length.
    size_t n = 16;  // key length in bytes
    // Hashed as four little-endian bytes. For example, -4 gives FC FF FF FF.
    int32_t p = -4;
    // A fixed 32-byte /O from seed 7, not computed from any owner password, so only the user
    // password can open these files.
    Bytes o = oracle::pseudo_random_bytes(32, 7);
    // The first /ID element, used in both the key and /U.
    Bytes id = to_bytes("0123456789abcdef");
};

// MD5 through the OpenSSL EVP digest.
Bytes md5_of(const Bytes& data) { return oracle::digest(EVP_md5(), data); }

// Keeps one LegacyRc4 for the whole run. When the legacy provider is unavailable, the cipher is
// null, so this records a failure and returns empty bytes.
Bytes rc4_of(ByteView key, ByteView data) {
    static oracle::LegacyRc4 rc4;
    EXPECT_NE(rc4.cipher, nullptr) << "OpenSSL legacy provider missing";
    if (!rc4.cipher) return {};
    return oracle::evp_cipher(rc4.cipher, key, {}, data, true, false).out;
}

// A fixed 32-byte table that fills every password out to 32 bytes, and whose bytes the /U
// computation enciphers.
const uint8_t kPad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
                          0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// Builds the file key. For "pw", 2 password bytes and 30 kPad bytes make 32 bytes, then come 32
// bytes of /O, 4 of /P and 16 of /ID: 84 bytes go into MD5.
Bytes legacy_key(const Legacy& l, const std::string& password) {
    // Only the first 32 password bytes take part, so longer passwords open the file with their
    // first 32 bytes alone.
    Bytes in(password.begin(), password.begin() + std::min<ptrdiff_t>(ptrdiff_t(password.size()), 32));
    // Fills the rest up to 32 bytes from the front of kPad; a 32-byte password takes none of it.
    in.insert(in.end(), kPad, kPad + (32 - in.size()));
    in.insert(in.end(), l.o.begin(), l.o.end());
    // Takes the low 32 bits of /P, lowest byte first.
    for (int i = 0; i < 4; ++i) in.push_back(uint8_t(uint32_t(l.p) >> (8 * i)));
    in.insert(in.end(), l.id.begin(), l.id.end());
    Bytes d = md5_of(in);
    if (l.r >= 3)
        for (int i = 0; i < 50; ++i) d = md5_of(Bytes(d.begin(), d.begin() + ptrdiff_t(l.n)));
    return Bytes(d.begin(), d.begin() + ptrdiff_t(l.n));
}

// At R2, /U is kPad enciphered once with the key. From R3 on, it is the MD5 of kPad and /ID,
// enciphered 20 times in all.
Bytes legacy_u(const Legacy& l, const Bytes& key) {
    if (l.r == 2) return rc4_of(key, ByteView(kPad, 32));
    Bytes in(kPad, kPad + 32);
    in.insert(in.end(), l.id.begin(), l.id.end());
    Bytes x = rc4_of(key, md5_of(in));
    // Passes 1 to 19 use the key with every byte XORed by the pass number, as in i = 3, which
    // flips bits 0 and 1 of each key byte.
    for (int i = 1; i <= 19; ++i) {
        Bytes k = key;
        for (auto& b : k) b ^= uint8_t(i);
        x = rc4_of(k, x);
    }
    // The 16-byte R3+ result is extended with 16 zero bytes to the 32 bytes /U holds; readers
    // compare only the first 16.
    x.resize(32, 0);
    return x;
}

// Derives an object's key for generation 0: the file key, the low three bytes of the number, two
// zero generation bytes, and "sAlT" for AES.
Bytes object_key(const Bytes& key, uint32_t number, bool aes) {
    Bytes in = key;
    for (int i = 0; i < 3; ++i) in.push_back(uint8_t(number >> (8 * i)));
    in.push_back(0);
    in.push_back(0);
    if (aes) in.insert(in.end(), {'s', 'A', 'l', 'T'});
    Bytes d = md5_of(in);
    // Keeps key length + 5 bytes, at most 16. A 5-byte file key gives 10 bytes, and a 16-byte one
    // gives 16.
    d.resize(std::min<size_t>(key.size() + 5, 16));
    return d;
}

// Object 3 is the encryption dictionary (its /V, /Length, /P and /CF given as `entries`), or with
// `direct` the trailer holds it and object 3 is an unrelated dictionary; object 4 holds /S, the
// string `body` as stored.
std::string legacy_file(const Legacy& l, const std::string& password, const std::string& entries,
                        const std::string& body, bool direct = false) {
    // Computes /U from the same key the test uses to encipher the body, so the password check and
    // the decryption agree.
    const Bytes key = legacy_key(l, password);
    const std::string dict = "<< /Filter /Standard /R " + std::to_string(l.r) + " " + entries + " /O " + hex(l.o) +
                             " /U " + hex(legacy_u(l, key)) + " >>";
    return make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                     direct ? "<< /Unrelated true >>" : dict, "<< /S " + body + " >>"},
                    "/Encrypt " + (direct ? dict : "3 0 R") + " /ID [" + hex(l.id) + " " + hex(l.id) + "]");
}

// The key length follows /V and /Length: 5 bytes at V 1, otherwise /Length / 8 (a negative one
// counting as very large) within 5 to 16. /P counts by its low 32 bits, -4 when absent.
TEST(SecurityHandler, LegacyKeyLengthAndPermissions) {
    // Each case pairs the dictionary entries with the revision, key length and permissions that
    // the reader should derive from them.
    struct Case {
        const char* entries;
        int r;
        size_t n;
        int32_t p;
    };
    // Worked values: /Length 47 gives 47/8 = 5, and 48 gives 6. /Length 16 gives 2, raised to 5,
    // and 4096 gives 512, lowered to 16. 4294967292 has the low 32 bits of -4, and /V 1 ignores
    // /Length 128.
    const Case cases[] = {
        {"/V 1 /Length 128 /P -4", 2, 5, -4},     {"/V 2 /P -4", 3, 16, -4},
        {"/V 2 /Length 40 /P -4", 3, 5, -4},      {"/V 2 /Length 47 /P -4", 3, 5, -4},
        {"/V 2 /Length 48 /P -4", 3, 6, -4},      {"/V 2 /Length 16 /P -4", 3, 5, -4},
        {"/V 2 /Length 4096 /P -4", 3, 16, -4},   {"/V 2 /Length -8 /P -4", 3, 16, -4},
        {"/V 2 /Length 128 /P 4294967292", 3, 16, -4}, {"/V 2 /Length 128", 3, 16, -4},
        {"/V 2 /Length 128 /P -3904", 2, 16, -3904},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        Legacy l;
        l.r = c.r;
        l.n = c.n;
        l.p = c.p;
        const Bytes plain = to_bytes("Hello, reader");
        // Enciphers object 4's string with its object key, so a wrong derived length would give a
        // wrong key, and the string would fail to decode to "Hello, reader".
        const std::string body = hex(rc4_of(object_key(legacy_key(l, "pw"), 4, false), plain));
        Document doc = load(legacy_file(l, "pw", c.entries, body));
        auto context = decrypt(doc, "pw");
        ASSERT_TRUE(context.ok()) << context.error().detail;
        // The context's key must equal the independently computed key of exactly n bytes.
        EXPECT_EQ(context->key, legacy_key(l, "pw"));
        EXPECT_EQ(context->permissions, c.p);
        EXPECT_FALSE(context->use_aes);
        EXPECT_EQ(dict_get(*object(doc, 4), "S")->as_string()->bytes, "Hello, reader");
        // Object 3 is the indirect encryption dictionary, which decryption removes.
        EXPECT_EQ(object(doc, 3), nullptr);
    }
}

// With the dictionary held directly in the trailer, no object id is recorded. Object 3 is then an
// ordinary object that must stay in place, while /ID still stays.
TEST(SecurityHandler, DirectEncryptionDictionary) {
    Legacy l;
    const std::string body = hex(rc4_of(object_key(legacy_key(l, "pw"), 4, false), to_bytes("plain")));
    Document doc = load(legacy_file(l, "pw", "/V 2 /Length 128", body, true));
    auto context = decrypt(doc, "pw");
    ASSERT_TRUE(context.ok()) << context.error().detail;
    EXPECT_FALSE(context->encrypt_id);
    EXPECT_FALSE(doc.trailer.contains("Encrypt"));
    EXPECT_TRUE(doc.trailer.contains("ID"));
    ASSERT_NE(object(doc, 3), nullptr);
    EXPECT_EQ(dict_get(*object(doc, 4), "S")->as_string()->bytes, "plain");
}

// Passwords take part with their first 32 bytes, exactly as given.
TEST(SecurityHandler, LegacyPasswordIsCutTo32Bytes) {
    // A password of exactly 32 bytes, the longest length that still counts in full.
    Legacy l;
    const std::string password(32, 'k');
    // The body is an empty string, so only the password check decides the outcome.
    const std::string file = legacy_file(l, password, "/V 2 /Length 128", "()");
    // Extra bytes after 32 are ignored. A 31-byte prefix or an empty password differs in the
    // padded input and fails.
    for (const auto& [tried, opens] : {std::pair{password + "ignored!", true}, std::pair{password, true},
                                       std::pair{password.substr(0, 31), false}, std::pair{std::string(), false}}) {
        Document doc = load(file);
        EXPECT_EQ(decrypt(doc, tried).ok(), opens) << tried.size();
    }
}

// The crypt filter decides the cipher only at V 4, only through a direct /CF /StdCF /CFM AESV2.
TEST(SecurityHandler, CryptFilterChoice) {
    // Expected use_aes for each dictionary variant.
    struct Case {
        const char* entries;
        bool aes;
    };
    // Only the first case picks AES. The others use another method name, another filter name, an
    // indirect /CF, or /V 2, where /CF is not read.
    const Case cases[] = {
        {"/V 4 /Length 128 /CF << /StdCF << /CFM /AESV2 >> >>", true},
        {"/V 4 /Length 128 /CF << /StdCF << /CFM /V2 >> >>", false},
        {"/V 4 /Length 128 /CF << /StdCF << /CFM /AESV3 >> >>", false},
        {"/V 4 /Length 128 /CF << /Other << /CFM /AESV2 >> >>", false},
        {"/V 4 /Length 128 /CF 5 0 R", false},
        {"/V 2 /Length 128 /CF << /StdCF << /CFM /AESV2 >> >>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        Legacy l;
        l.r = 4;
        // The file's user password and the tried password are both empty, so every case opens and
        // only the cipher choice varies.
        Document doc = load(legacy_file(l, "", c.entries, "()"));
        auto context = decrypt(doc, "");
        ASSERT_TRUE(context.ok()) << context.error().detail;
        EXPECT_EQ(context->use_aes, c.aes);
    }
}

// AES payloads: the IV in front and PKCS#7 padding; an empty string needs no cipher work.
TEST(SecurityHandler, LegacyAesPayloads) {
    Legacy l;
    l.r = 4;
    const std::string aes = "/V 4 /Length 128 /CF << /StdCF << /CFM /AESV2 >> >>";
    const Bytes iv = oracle::pseudo_random_bytes(16, 9);
    // The AES object key includes "sAlT" in its hash input, unlike the RC4 key of the same object.
    const Bytes key = object_key(legacy_key(l, "pw"), 4, true);
    Bytes payload = iv;
    // Enciphered with padding, so "Hello" fills one 16-byte block after the IV.
    const Bytes cipher = oracle::evp_cipher(EVP_aes_128_cbc(), key, iv, to_bytes("Hello"), true, true).out;
    payload.insert(payload.end(), cipher.begin(), cipher.end());

    Document good = load(legacy_file(l, "pw", aes, hex(payload)));
    ASSERT_TRUE(decrypt(good, "pw").ok());
    EXPECT_EQ(dict_get(*object(good, 4), "S")->as_string()->bytes, "Hello");

    // An empty string has no IV to read and decodes to empty without any cipher call.
    Document empty = load(legacy_file(l, "pw", aes, "()"));
    ASSERT_TRUE(decrypt(empty, "pw").ok());
    EXPECT_EQ(dict_get(*object(empty, 4), "S")->as_string()->bytes, "");

    // 20 bytes are an IV and 4 more, not a whole block, so the payload is refused.
    Document short_payload = load(legacy_file(l, "pw", aes, hex(oracle::pseudo_random_bytes(20, 1))));
    expect_failure(decrypt(short_payload, "pw"), "Invalid AES-CBC PKCS#7 payload length");

    // A 5-byte file key makes a 10-byte object key, which AES refuses.
    l.n = 5;
    Document weak = load(legacy_file(l, "pw", "/V 4 /Length 40 /CF << /StdCF << /CFM /AESV2 >> >>", "(x)"));
    expect_failure(decrypt(weak, "pw"), "Invalid AES key length 10 (expected 16 or 32)");
}

// AES payloads whose last block's padding is not valid (writers that left the padding out or
// damaged it) keep that block whole, as qpdf reads them; valid padding is still removed. The
// password is checked by its own algorithm, never through the padding: a wrong one still fails.
TEST(SecurityHandler, DamagedAesPaddingKeepsTheLastBlock) {
    // qpdf's decryption of the same file is the reference output.
    if (!testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    Legacy l;
    l.r = 4;
    // Every /T string is object 4's, so each one uses this single key.
    const Bytes key = object_key(legacy_key(l, "pw"), 4, true);
    // The IV and the plaintext enciphered as it is, padding or not.
    auto payload = [&](const std::string& plain) {
        // The IV is seeded by the plaintext's length, so cases of equal length share an IV, which
        // has no effect on the check.
        Bytes out = oracle::pseudo_random_bytes(16, plain.size());
        // No padding is added, so each plaintext must already be a whole number of 16-byte blocks.
        const Bytes cipher = oracle::evp_cipher(EVP_aes_128_cbc(), key, out, to_bytes(plain), true, false).out;
        out.insert(out.end(), cipher.begin(), cipher.end());
        return hex(out);
    };
    struct Case {
        std::string plain;  // enciphered as it is, whole blocks
        std::string read;
    };
    // Why each case is kept or trimmed: '!', 'd' and a zero byte are invalid final pad values.
    // 0x04 fails because 0x09 sits among the last four bytes, and 0x11 is 17, above the block
    // size. Only eleven 0x0B bytes are valid and are removed.
    const Case cases[] = {
        {"Missing padding!", "Missing padding!"},
        {"Two blocks, the last is unpadded", "Two blocks, the last is unpadded"},
        {std::string("Zero") + std::string(12, '\0'), std::string("Zero") + std::string(12, '\0')},
        {"Corrupt pad:\x04\x09\x04\x04", "Corrupt pad:\x04\x09\x04\x04"},
        {"Too long pad\x11\x11\x11\x11", "Too long pad\x11\x11\x11\x11"},
        {"Hello" + std::string(11, '\x0B'), "Hello"},
    };
    // Each case becomes /T0, /T1 and so on in the Info dictionary, which is object 4.
    std::string info = "<<";
    for (size_t i = 0; i < std::size(cases); ++i) info += " /T" + std::to_string(i) + " " + payload(cases[i].plain);
    info += " >>";
    // /StmF and /StrF name /StdCF, so strings go through AESV2 with a 16-byte key.
    const std::string dict = "<< /Filter /Standard /V 4 /R 4 /Length 128 /P -4 /CF << /StdCF << /CFM /AESV2 "
                             "/Length 16 >> >> /StmF /StdCF /StrF /StdCF /O " + hex(l.o) + " /U " +
                             hex(legacy_u(l, legacy_key(l, "pw"))) + " >>";
    const std::string file = make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                                       dict, info},
                                      "/Encrypt 3 0 R /Info 4 0 R /ID [" + hex(l.id) + " " + hex(l.id) + "]");
    testing::TempDir dir;
    testing::write_file(dir.file("damaged.pdf"), file);
    // The file must first open in qpdf; then its deciphered Info dictionary is compared entry by
    // entry.
    ASSERT_EQ(testing::run_command("qpdf --password=pw --decrypt " + dir.file("damaged.pdf") + " " + dir.file("dec.pdf"))
                  .status,
              0);
    const Document oracle = load(testing::read_file(dir.file("dec.pdf")));

    Document doc = load(file);
    auto context = decrypt(doc, "pw");
    ASSERT_TRUE(context.ok()) << context.error().detail;
    // Both Info dictionaries are resolved through the trailer, since each file may number them
    // differently.
    const PdfObject& ours = *resolve(doc, *doc.trailer.get("Info")).value();
    const PdfObject& theirs = *resolve(oracle, *oracle.trailer.get("Info")).value();
    EXPECT_TRUE(test_documents::same_value(ours, theirs));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(dict_get(ours, "T" + std::to_string(i))->as_string()->bytes, cases[i].read) << i;

    // The password is checked through /U, so a wrong one fails even though damaged padding would
    // otherwise be accepted.
    Document guessed = load(file);
    expect_failure(decrypt(guessed, "wrong"), "Invalid user password for legacy R2-R4 PDF");
}

// The same for a stream of a file qpdf protected with AES-256: its content stream, enciphered
// again without padding (filled with spaces to the same length), keeps its last block; qpdf and
// pdftotext read it alike.
TEST(SecurityHandler, DamagedAesPaddingInStream) {
    // Needs qpdf for the reference decryption and pdftotext as a second reader.
    if (!testing::have_tool("qpdf") || !testing::have_tool("pdftotext")) GTEST_SKIP() << "qpdf or pdftotext missing";
    testing::TempDir dir;
    testing::write_file(dir.file("plain.pdf"), test_documents::sample_pdf());
    // The user password is empty and streams are left uncompressed, so the content stream
    // deciphers to readable page text.
    ASSERT_EQ(testing::run_command("qpdf --object-streams=disable --compress-streams=n --encrypt \"\" owner 256 -- " +
                                   dir.file("plain.pdf") + " " + dir.file("enc.pdf"))
                  .status,
              0);
    std::string file = testing::read_file(dir.file("enc.pdf"));
    // Two loads: one keeps the stored ciphertext, the other is deciphered, so the same object can
    // be seen both ways.
    Document stored = load(file);
    Document decrypted = load(file);
    auto context = decrypt(decrypted, "");
    ASSERT_TRUE(context.ok()) << context.error().detail;
    const ObjectId page = list_pages(decrypted).value().at(0).id;
    const ObjectId contents = *dict_get(decrypted.object_table.at(page), "Contents")->as_reference();
    // The stored stream bytes: a 16-byte IV followed by ciphertext whose plaintext was padded.
    const ByteView cipher = stored.object_table.at(contents).as_stream()->data.view();
    const std::string plain = testing::to_string(decrypted.object_table.at(contents).as_stream()->data.view());
    ASSERT_NE(plain.find("Hello from page one"), std::string::npos);

    // Fills with spaces to the ciphertext length less the IV. For example, 40 plaintext bytes give
    // 64 stored bytes, so filled has 48 bytes, 8 of them spaces. The result is whole blocks whose
    // last byte, a space, is not a valid pad.
    const std::string filled = plain + std::string(cipher.size() - 16 - plain.size(), ' ');
    const Bytes iv(cipher.begin(), cipher.begin() + 16);
    Bytes damaged = iv;
    // Enciphers with the file key directly and the original IV, without padding; the ASSERT below
    // checks the size is unchanged.
    const Bytes body = oracle::evp_cipher(EVP_aes_256_cbc(), context->key, iv, to_bytes(filled), true, false).out;
    damaged.insert(damaged.end(), body.begin(), body.end());
    ASSERT_EQ(damaged.size(), cipher.size());
    // The replacement has the same length, so every cross-reference offset in the file stays
    // correct.
    const size_t at = file.find(testing::to_string(cipher));
    ASSERT_NE(at, std::string::npos);
    file.replace(at, damaged.size(), testing::to_string(damaged));
    testing::write_file(dir.file("damaged.pdf"), file);

    // Opens with an empty password, the file's user password.
    auto opened = open_decrypted(as_bytes(file), {});
    ASSERT_TRUE(opened.ok()) << format_error(opened.error());
    // The spaces stay, because the last block's padding is invalid.
    EXPECT_EQ(testing::to_string(opened->object_table.at(contents).as_stream()->data.view()), filled);
    ASSERT_EQ(testing::run_command("qpdf --password= --decrypt " + dir.file("damaged.pdf") + " " + dir.file("dec.pdf"))
                  .status,
              0);
    test_documents::expect_same_objects(*opened, load(testing::read_file(dir.file("dec.pdf"))));
    auto text = testing::run_tool("pdftotext -l 1 " + dir.file("damaged.pdf") + " -");
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("Hello from page one"), std::string::npos) << text.out;

    // At R6 a wrong password fails with the R6 message.
    auto guessed = open_decrypted(as_bytes(file), as_bytes("wrong"));
    ASSERT_FALSE(guessed.ok());
    EXPECT_EQ(guessed.error().detail, "Invalid user or owner password for PDF 2.0 R6");
}

// Faults of the encryption dictionary, found before anything is decrypted.
TEST(SecurityHandler, DictionaryFaults) {
    // 48 bytes is the full /U and /O length and 32 the full /UE and /OE length; the short cases
    // are one byte less.
    const std::string u48 = hex(Bytes(48, 1)), s32 = hex(Bytes(32, 1));
    struct Case {
        const char* name;
        // An empty dict means no object 3 is written, and `trailer` supplies the /Encrypt entry
        // itself.
        std::string dict;  // object 3; empty: the trailer holds `trailer`
        std::string trailer;
        std::string detail;
    };
    // Missing /V and /R count as 0. An /O that is not a string is reported as missing. Any one of
    // the four R5 or R6 strings being too short gives the same truncation message.
    const Case cases[] = {
        {"missing object", "", "/Encrypt 9 0 R", "/Encrypt entry is not a dictionary"},
        {"integer", "", "/Encrypt 5", "/Encrypt entry is not a dictionary"},
        {"empty", "<< >>", "", "Unsupported encryption version V=0 R=0"},
        {"V4 R5", "<< /V 4 /R 5 >>", "", "Unsupported encryption version V=4 R=5"},
        {"V5 R4", "<< /V 5 /R 4 >>", "", "Unsupported encryption version V=5 R=4"},
        {"V6 R6", "<< /V 6 /R 6 >>", "", "Unsupported encryption version V=6 R=6"},
        {"no O", "<< /V 2 /R 3 /U (x) >>", "", "Missing /O in R2-R4 /Encrypt"},
        {"no U", "<< /V 2 /R 3 /O (x) >>", "", "Missing /U in R2-R4 /Encrypt"},
        {"O not a string", "<< /V 2 /R 3 /O 5 /U (x) >>", "", "Missing /O in R2-R4 /Encrypt"},
        {"no U at R6", "<< /V 5 /R 6 /O " + u48 + " >>", "", "Missing /U in R5/R6 /Encrypt"},
        {"no O at R6", "<< /V 5 /R 6 /U " + u48 + " >>", "", "Missing /O in R5/R6 /Encrypt"},
        {"no UE", "<< /V 5 /R 6 /U " + u48 + " /O " + u48 + " /OE " + s32 + " >>", "", "Missing /UE in R5/R6 /Encrypt"},
        {"no OE", "<< /V 5 /R 5 /U " + u48 + " /O " + u48 + " /UE " + s32 + " >>", "",
         "Missing /OE in R5/R6 /Encrypt"},
        {"short U", "<< /V 5 /R 6 /U " + hex(Bytes(47, 1)) + " /O " + u48 + " /UE " + s32 + " /OE " + s32 + " >>", "",
         "Truncated R5/R6 /U, /O, /UE, or /OE"},
        {"short OE", "<< /V 5 /R 6 /U " + u48 + " /O " + u48 + " /UE " + s32 + " /OE " + hex(Bytes(31, 1)) + " >>", "",
         "Truncated R5/R6 /U, /O, /UE, or /OE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"};
        if (!c.dict.empty()) objects.push_back(c.dict);
        Document doc = load(make_pdf(objects, c.dict.empty() ? c.trailer : "/Encrypt 3 0 R"));
        // A copy taken first, which shows that a failure changes neither the objects nor the
        // trailer.
        const Document before = doc;
        expect_failure(decrypt(doc, "pw"), c.detail);
        EXPECT_EQ(doc.object_table, before.object_table);
        EXPECT_EQ(doc.trailer, before.trailer);
    }

    // The sample has no /Encrypt, which is a failure of its own.
    Document plain = load(test_documents::sample_pdf());
    expect_failure(decrypt(plain, ""), "Document is not encrypted");

    // Resolution failures pass through unchanged.
    Document cycle = load(make_pdf({"<< /Type /Catalog >>", "2 0 R"}, "/Encrypt 2 0 R"));
    auto r = decrypt(cycle, "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::CyclicReference);
}

// ---------------------------------------------------------------------------------------------
// Revision 6 details, on documents protected by encrypt_document.

Document protected_sample(const EncryptOptions& options) {
    // Expects encrypt_document to succeed and returns the document it encrypted in memory.
    Document doc = load(test_documents::sample_pdf());
    auto id = encrypt_document(doc, options);
    EXPECT_TRUE(id.ok());
    return doc;
}

// A fixed seed of 0x5A bytes makes the random values of encryption repeat from run to run.
EncryptOptions seeded(std::string user, std::string owner) {
    EncryptOptions options;
    options.user_password = std::move(user);
    options.owner_password = std::move(owner);
    options.seed.emplace();
    options.seed->fill(0x5A);
    return options;
}

// Requires /Encrypt to be an indirect reference to a dictionary; at() throws when the object is
// absent.
Dictionary& encryption_dictionary(Document& doc) {
    return *doc.object_table.at(*doc.trailer.get("Encrypt")->as_reference()).as_dict();
}

TEST(SecurityHandler, PermsValidation) {
    const Document original = protected_sample(seeded("u", "o"));

    // /Perms is optional: without it the file still opens.
    Document without = original;
    encryption_dictionary(without).remove("Perms");
    EXPECT_TRUE(decrypt(without, "u").ok());

    // With /Perms intact but /P changed, the permissions held in /Perms disagree, and decryption
    // fails.
    Document other_p = original;
    encryption_dictionary(other_p).set("P", PdfObject(-8));
    expect_failure(decrypt(other_p, "u"), "/Perms permission mismatch with /P");

    // A /Perms shorter than 16 bytes is not checked, so even a changed /P opens.
    Document short_perms = original;
    encryption_dictionary(short_perms).set("P", PdfObject(-8));
    encryption_dictionary(short_perms).set("Perms", PdfObject::string(std::string(15, 'x')));
    EXPECT_TRUE(decrypt(short_perms, "u").ok());

    // 16 bytes of garbage decipher to a block whose tag check fails; the owner password reaches
    // the same check.
    Document bad_tag = original;
    encryption_dictionary(bad_tag).set("Perms", PdfObject::string(std::string(16, 'x')));
    expect_failure(decrypt(bad_tag, "o"), "/Perms validation tag mismatch ('adb')");
}

// Revision 6 passwords count with their first 127 bytes.
TEST(SecurityHandler, ModernPasswordIsCutTo127Bytes) {
    // 200 pseudo-random bytes; only the first 127 are used to protect the file.
    const Bytes long_password = oracle::pseudo_random_bytes(200, 11);
    const std::string password(long_password.begin(), long_password.end());
    const Document original = protected_sample(seeded(password.substr(0, 127), "owner"));
    // The full 200 bytes and the 127-byte prefix both open, which shows bytes past 127 are
    // ignored, while a 126-byte prefix fails.
    for (const auto& [tried, opens] : {std::pair{password, true}, std::pair{password.substr(0, 127), true},
                                       std::pair{password.substr(0, 126), false}}) {
        Document doc = original;
        EXPECT_EQ(decrypt(doc, tried).ok(), opens) << tried.size();
    }
}

// ---------------------------------------------------------------------------------------------
// Object streams are read once they are deciphered.

// A file with a cross-reference stream: `direct` objects numbered from 1, then `compressed`
// objects (object stream number, index) numbered on from there.
std::string file_with_object_streams(const std::vector<std::string>& direct,
                                     const std::vector<std::pair<uint32_t, uint32_t>>& compressed,
                                     const std::string& trailer) {
    // Builds the cross-reference rows. Row 0 is free (type 0, next generation 255); type 1 rows
    // hold file offsets, and type 2 rows hold (object stream, index).
    std::string file = "%PDF-1.5\n";
    std::vector<std::array<uint32_t, 3>> rows{{0, 0, 255}};
    for (size_t i = 0; i < direct.size(); ++i) {
        rows.push_back({1, uint32_t(file.size()), 0});
        file += std::to_string(i + 1) + " 0 obj\n" + direct[i] + "\nendobj\n";
    }
    for (auto [stream, index] : compressed) rows.push_back({2, stream, index});
    std::string data;
    // /W [1 4 1] means each row is one type byte, four big-endian bytes of field 2 and one byte of
    // field 3.
    for (auto [type, f2, f3] : rows) {
        data += char(type);
        for (int s = 24; s >= 0; s -= 8) data += char((f2 >> s) & 0xFF);
        data += char(f3);
    }
    // The offset of the cross-reference stream object, written after startxref.
    const size_t at = file.size();
    // The stream takes the number after every row. For 4 direct and 3 compressed objects, objects
    // 5 to 7 are compressed, the stream is object 8, and /Size is 9.
    file += std::to_string(rows.size()) + " 0 obj\n<< /Type /XRef /W [1 4 1] /Size " + std::to_string(rows.size() + 1) +
            " " + trailer + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
            "\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    return file;
}

// Objects 5 (catalog) and 6 (page tree) live in object stream 2; entry 7 points there too. The
// stream's IV happens to read as an object stream header giving 5 = (x) and 7 = (yz): read while
// still enciphered, the stream would give that noise. Loading leaves the object streams of an
// encrypted file unread, and decryption takes 5 and 6 from the deciphered stream without
// deciphering them again.
TEST(SecurityHandler, ObjectStreamsExpandAfterDecryption) {
    // An encryption dictionary and the file key that opens it.
    Document keys;
    // Encrypting an empty document places its encryption dictionary at object 1, and decrypting it
    // then gives the file key.
    ASSERT_TRUE(encrypt_document(keys, seeded("u", "o")).ok());
    Bytes dict_text;
    serialize_object(keys.object_table.at({1, 0}), dict_text);
    auto context = decrypt(keys, "u");
    ASSERT_TRUE(context.ok());
    // Expands the file key for direct AES-CBC encryption; R6 enciphers every object with the file
    // key itself.
    const AesKeySchedule schedule = *aes_expand_key(context->key);
    // The IV is the first 16 bytes of `noise`, zero-filled when shorter; the data is padded.
    auto enciphered_stream = [&](const std::string& dict, const std::string& noise, const std::string& data) {
        AesBlock iv{};
        std::memcpy(iv.data(), noise.data(), std::min<size_t>(noise.size(), 16));
        const Bytes stored = aes_cbc_encrypt_pkcs7(schedule, iv, as_bytes(data));
        return "<< " + dict + " /Length " + std::to_string(stored.size()) + " >>\nstream\n" +
               testing::to_string(stored) + "\nendstream";
    };

    const std::string catalog = "<< /Type /Catalog /Pages 6 0 R /Version /1.7 >> ";
    const std::string pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 /Note (in the stream) >>";
    // The object stream header lists object 5 at offset 0 and object 6 right after the catalog;
    // /First must be 8.
    const std::string header = "5 0 6 " + std::to_string(catalog.size());
    ASSERT_EQ(header.size(), 8u);
    // Objects 1 to 4 are stored directly: the dictionary, the object stream, the page and its
    // contents. Objects 5 to 7 point into stream 2, and /N 2 gives index 2 (object 7) nothing to
    // find.
    const std::string file = file_with_object_streams(
        {testing::to_string(dict_text),
         enciphered_stream("/Type /ObjStm /N 2 /First 8", "5 0 7 3 (x)(yz) ", header + catalog + pages),
         "<< /Type /Page /Parent 6 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
         enciphered_stream("", "", "BT ET")},
        {{2, 0}, {2, 1}, {2, 2}}, "/Root 5 0 R /Encrypt 1 0 R");

    // Before decryption the compressed objects are absent and only listed, and the version is the
    // header's 1.5.
    Document doc = load(file);
    EXPECT_EQ(object(doc, 5), nullptr);
    EXPECT_EQ(object(doc, 6), nullptr);
    EXPECT_EQ(object(doc, 7), nullptr);
    EXPECT_EQ(doc.compressed_entries.size(), 3u);
    EXPECT_EQ(doc.effective_version, (PdfVersion{1, 5}));

    ASSERT_TRUE(decrypt(doc, "u").ok());
    // Once deciphered, the stream's objects enter the table. Object 7 still has no object, and the
    // catalog's /Version raises the version to 1.7.
    EXPECT_TRUE(doc.compressed_entries.empty());
    EXPECT_EQ(object(doc, 7), nullptr);
    ASSERT_NE(object(doc, 6), nullptr);
    EXPECT_EQ(dict_get(*object(doc, 6), "Note")->as_string()->bytes, "in the stream");
    auto pages_found = list_pages(doc);
    ASSERT_TRUE(pages_found.ok()) << format_error(pages_found.error());
    ASSERT_EQ(pages_found->size(), 1u);
    EXPECT_EQ(testing::to_string(*page_content(doc, pages_found->front().id)), "BT ET");
    EXPECT_EQ(doc.effective_version, (PdfVersion{1, 7}));
}

// ---------------------------------------------------------------------------------------------
// Files that peers open

// A signature value keeps its /Contents unencrypted: qpdf writes it so, and reads it back as
// stored. Every cipher, against qpdf's own decryption; and our encryption leaves it clear too.
TEST(SecurityHandler, SignatureContentsStayAsStored) {
    if (!testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf not installed";
    // 66 hex digits, that is 33 bytes, starting with 3082.
    const std::string signature = "3082" + std::string(60, '0') + "0A";
    const std::string plain = make_pdf({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
        "<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R /V 5 0 R >>",
        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 10 20 30] "
        "/M (D:20240101) /Contents <" + signature + "> >>",
    });
    // Finds the signature dictionary by its /ByteRange and returns its /Contents bytes, or "none".
    auto contents_of = [](const Document& doc) {
        for (const auto& [id, object] : doc.object_table)
            if (auto* d = object.as_dict(); d && d->contains("ByteRange")) return d->get("Contents")->as_string()->bytes;
        return std::string("none");
    };
    const std::string want = testing::to_string(oracle::hex_bytes(signature));
    testing::TempDir dir;
    testing::write_file(dir.file("plain.pdf"), plain);
    // Every qpdf case, each with object streams disabled so the signature dictionary is a direct
    // object.
    for (const QpdfCase& c : kQpdfCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(testing::run_command("qpdf --object-streams=disable " + std::string(c.arguments) + " " +
                                       dir.file("plain.pdf") + " " + dir.file("enc.pdf"))
                      .status,
                  0);
        ASSERT_EQ(testing::run_command("qpdf --password=u --decrypt " + dir.file("enc.pdf") + " " + dir.file("dec.pdf"))
                      .status,
                  0);
        Document doc = load(testing::read_file(dir.file("enc.pdf")));
        ASSERT_TRUE(decrypt(doc, "u").ok());
        test_documents::expect_same_objects(doc, load(testing::read_file(dir.file("dec.pdf"))));
        EXPECT_EQ(contents_of(doc), want);
    }

    Document ours = load(plain);
    // Our own encryption must also leave /Contents as it was, both in memory and in the written
    // file.
    ASSERT_TRUE(encrypt_document(ours, EncryptOptions{"u", "o", -4, true, std::nullopt}).ok());
    EXPECT_EQ(contents_of(ours), want);
    testing::write_file(dir.file("ours.pdf"), testing::to_string(*write_document(ours, {})));
    // qpdf prints the hex string in lowercase; finding the plain bytes there shows they were not
    // enciphered.
    EXPECT_NE(testing::tool_output("qpdf --password=u --show-object=5 " + dir.file("ours.pdf")).find(
                  "/Contents <3082" + std::string(60, '0') + "0a>"),
              std::string::npos);
}

// An AES string or stream of the initialisation vector alone is empty, as qpdf reads it.
TEST(SecurityHandler, AesPayloadOfTheVectorAloneIsEmpty) {
    Document doc = load(test_documents::sample_pdf());
    EncryptOptions options{"u", "o", -4, true, std::array<uint8_t, 32>{}};
    ASSERT_TRUE(encrypt_document(doc, options).ok());
    // Objects 8 and 4 of the sample are its Info dictionary and a stream.
    Dictionary& info = *doc.object_table.at({8, 0}).as_dict();
    // Set after encryption, these 16 bytes are written as the stored payload: an IV with no cipher
    // blocks after it.
    info.set("Title", PdfObject::string(testing::to_string(oracle::pseudo_random_bytes(16, 3)), true));
    doc.object_table.at({4, 0}).as_stream()->data = SharedBytes(oracle::pseudo_random_bytes(16, 4));
    const std::string file = testing::to_string(*write_document(doc, {}));

    Document opened = load(file);
    ASSERT_TRUE(decrypt(opened, "u").ok());
    EXPECT_EQ(dict_get(*object(opened, 8), "Title")->as_string()->bytes, "");
    EXPECT_TRUE(object(opened, 4)->as_stream()->data.empty());
    // The qpdf checks run only when the tool exists; the library checks above always run.
    if (testing::have_tool_or_skip("qpdf")) {
        testing::TempDir dir;
        testing::write_file(dir.file("iv.pdf"), file);
        EXPECT_NE(testing::tool_output("qpdf --password=u --show-object=8 " + dir.file("iv.pdf")).find("/Title ()"),
                  std::string::npos);
        EXPECT_EQ(
            testing::tool_output("qpdf --password=u --show-object=4 --filtered-stream-data " + dir.file("iv.pdf")), "");
    }
}

// Revision 6 files that encipher only their attachments: /StmF and /StrF are /Identity, so
// strings and streams are stored in the clear, and an embedded file is enciphered through /EFF or
// through a /Crypt filter of its own.
TEST(SecurityHandler, OnlyAttachmentsEnciphered) {
    // An encryption dictionary and its file key.
    Document keys;
    // An empty user password, so every later decrypt and qpdf call needs none.
    ASSERT_TRUE(encrypt_document(keys, seeded("", "o")).ok());
    // Copied from object 1, the R6 dictionary, and changed so strings and streams are stored as
    // they are.
    Dictionary dict = *keys.object_table.at({1, 0}).as_dict();
    auto context = decrypt(keys, "");
    ASSERT_TRUE(context.ok());
    dict.set("StmF", PdfObject::name("Identity"));
    dict.set("StrF", PdfObject::name("Identity"));

    const std::string attachment = "Hello attachment";
    const Bytes iv = oracle::pseudo_random_bytes(16, 5);
    Bytes stored = iv;
    // The attachment is enciphered with the file key and padded, after its IV.
    const Bytes cipher = oracle::evp_cipher(EVP_aes_256_cbc(), context->key, iv, as_bytes(attachment), true, true).out;
    stored.insert(stored.end(), cipher.begin(), cipher.end());

    struct Case {
        const char* name;
        std::string eff;          // the /EFF entry, if any
        std::string own_filter;   // the embedded file stream's own /Filter and /DecodeParms
        bool qpdf_deciphers;      // qpdf applies a stream's own crypt filter, not /EFF
    };
    // Only the cases with the stream's own /Crypt filter are expected to be deciphered by qpdf.
    const Case cases[] = {
        {"EFF", "StdCF", "", false},
        {"own Crypt filter", "", "/Filter /Crypt /DecodeParms << /Type /CryptFilterDecodeParms /Name /StdCF >>", true},
        {"own Crypt filter before Flate", "",
         "/Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /StdCF >> null]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dictionary encrypt = dict;
        if (!c.eff.empty()) encrypt.set("EFF", PdfObject::name(c.eff));
        Bytes encrypt_text;
        serialize_object(encrypt, encrypt_text);
        Bytes data = stored;
        // With Flate after Crypt, the data is compressed first and then enciphered, so decoding
        // reverses the two in order.
        if (c.own_filter.find("FlateDecode") != std::string::npos) {
            const Bytes packed = flate_encode(as_bytes(attachment));
            const Bytes packed_cipher = oracle::evp_cipher(EVP_aes_256_cbc(), context->key, iv, packed, true, true).out;
            data = iv;
            data.insert(data.end(), packed_cipher.begin(), packed_cipher.end());
        }
        // The encryption dictionary is object 8 and Info is object 7, and the attachment stream is
        // object 6.
        const std::string file = make_pdf(
            {"<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(a.txt) 5 0 R] >> >> >>",
             "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
             "<< /Length 5 >>\nstream\nBT ET\nendstream",
             "<< /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F 6 0 R >> >>",
             "<< /Type /EmbeddedFile " + c.own_filter + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
                 testing::to_string(data) + "\nendstream",
             "<< /Title (Plain title) >>", testing::to_string(encrypt_text)},
            "/Info 7 0 R /Encrypt 8 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
        Document doc = load(file);
        auto opened = decrypt(doc, "");
        ASSERT_TRUE(opened.ok()) << opened.error().detail;
        // Under /Identity, strings and the page content keep their stored bytes.
        EXPECT_EQ(dict_get(*object(doc, 7), "Title")->as_string()->bytes, "Plain title");
        EXPECT_EQ(testing::to_string(*page_content(doc, {3, 0})), "BT ET");
        const PdfStream& embedded = *object(doc, 6)->as_stream();
        // Decoding object 6 gives the attachment in every case, whether through /EFF or through
        // the stream's own filter chain.
        EXPECT_EQ(testing::to_string(*decode_stream_data(embedded, doc.limits)), attachment);
        if (testing::have_tool_or_skip("qpdf")) {
            testing::TempDir dir;
            testing::write_file(dir.file("a.pdf"), file);
            // qpdf needs no password here, because the user password is empty.
            EXPECT_EQ(testing::tool_output("qpdf --show-npages " + dir.file("a.pdf")), "1\n");
            EXPECT_EQ(testing::tool_output("qpdf --show-object=7 " + dir.file("a.pdf")),
                      "<< /Title (Plain title) >>\n");
            const std::string theirs =
                testing::tool_output("qpdf --show-object=6 --filtered-stream-data " + dir.file("a.pdf"));
            EXPECT_EQ(theirs == attachment, c.qpdf_deciphers);
        }
    }
}

}  // namespace
}  // namespace ostrivel
