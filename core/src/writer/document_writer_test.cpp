/*
 * Tests the document writer in its three layouts: a classic cross-reference table, objects packed
 * into an object stream with a cross-reference stream, and an update appended after the source
 * bytes. Each test writes a document, reads the result back with the library's own loaders, and
 * compares objects, trailers and cross-reference rows. Where qpdf, pikepdf or pdftotext are
 * installed, the tests also check the bytes with them. The helpers at the top build documents,
 * write and reload them, and turn objects into their serialized text so that tables can be
 * compared as strings. Tests that need a missing tool skip themselves or their tool checks.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "object/stream_type.hpp"
#include "ostrivel/crypto.hpp"
#include "ostrivel/document.hpp"
#include "ostrivel/syntax.hpp"
#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using testing::have_tool;
using testing::have_tool_or_skip;
using testing::run_command;
using testing::to_bytes;
using testing::to_string;

// Every layout, so that tests looping over it cover each write path.
constexpr WriteMode kModes[] = {WriteMode::Classic, WriteMode::ObjectStreams, WriteMode::Append};

// Gives the label for SCOPED_TRACE and failure messages. The final return covers a value outside
// the three enumerators handled by the switch.
std::string mode_name(WriteMode mode) {
    switch (mode) {
    case WriteMode::Classic: return "Classic";
    case WriteMode::ObjectStreams: return "ObjectStreams";
    case WriteMode::Append: return "Append";
    }
    return "?";
}

// The given mode is forced into the options, so a caller's options.write_mode is always
// overwritten. A failed write records a non-fatal failure naming the mode and the error, and
// yields an empty string. The test then goes on, and any later comparison with that string fails
// as well.
std::string write(const Document& doc, WriteMode mode, WriteOptions options = {}) {
    options.write_mode = mode;
    auto out = write_document(doc, options);
    EXPECT_TRUE(out.ok()) << mode_name(mode) << ": " << (out.ok() ? "" : format_error(out.error()));
    return out.ok() ? to_string(*out) : std::string();
}

// Loads with default Limits. On failure the test is marked failed and an empty Document comes
// back, so later comparisons of its objects fail instead of crashing.
Document load(const std::string& bytes) {
    auto doc = load_document(to_bytes(bytes), Limits{}, false);
    EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : format_error(doc.error()));
    return doc.ok() ? std::move(doc).value() : Document{};
}

// The serialized form of an object, so objects can be compared as strings and printed in messages.
std::string text_of(const PdfObject& object) {
    Bytes out;
    serialize_object(object, out);
    return to_string(out);
}

// Each number's object as written, the later (higher generation) one for a shared number, as
// a reader sees it.
// The objects a rewrite writes: all but number 0 and the cross-reference streams of a loaded file.
std::map<uint32_t, std::string> written_objects(const Document& doc, uint64_t below = UINT64_MAX) {
    // The map is keyed by number only, so objects of different generations under one number
    // collapse to one entry. The below bound drops the object stream and cross-reference stream
    // that a packed rewrite adds after the highest number. For example, a document with objects 1,
    // 2 and 7 gets streams 8 and 9, and below = 8 leaves just 1, 2 and 7 to compare.
    std::map<uint32_t, std::string> objects;
    for (const auto& [id, object] : doc.object_table) {
        if (stream_has_type(object, "XRef")) continue;
        if (id.number != 0 && id.number < below) objects[id.number] = text_of(object);
    }
    return objects;
}

// The numbers whose objects differ between the two tables (at most a few, for the message).
std::string differences(const std::map<uint32_t, std::string>& got, const std::map<uint32_t, std::string>& want) {
    // Returns an empty string when the tables match, so a test can compare it with "" and still
    // see the first differing numbers on failure.
    std::string out;
    int shown = 0;
    // The counter keeps rising past eight, so only the first eight differences are written. Each
    // side of a changed object is cut to 60 characters.
    auto note = [&](uint32_t n, const char* what) {
        if (shown++ < 8) out += std::to_string(n) + " " + what + "; ";
    };
    // The first pass finds numbers that are expected but absent or changed; the second pass finds
    // numbers present only in the result.
    for (const auto& [n, text] : want) {
        auto it = got.find(n);
        if (it == got.end())
            note(n, "missing");
        else if (it->second != text)
            note(n, ("differs: " + it->second.substr(0, 60) + " vs " + text.substr(0, 60)).c_str());
    }
    for (const auto& [n, text] : got) {
        if (!want.count(n)) note(n, "extra");
    }
    return out;
}

// The dictionary after the last "trailer" keyword.
Dictionary last_trailer(const std::string& file) {
    // Searching from the end skips the earlier trailers of an updated file, so the trailer of the
    // appended section is the one read.
    size_t at = file.rfind("trailer");
    EXPECT_NE(at, std::string::npos);
    // Lexing starts at at + 7, just past the seven letters of the keyword, where the dictionary
    // begins.
    Lexer lx(as_bytes(file), at + 7, false);
    auto parsed = parse_object(lx, Limits{}, 0);
    EXPECT_TRUE(parsed.ok() && *parsed && (*parsed)->as_dict());
    // Anything other than a dictionary yields an empty Dictionary, after the expectation above has
    // already failed.
    return parsed.ok() && *parsed && (*parsed)->as_dict() ? *(*parsed)->as_dict() : Dictionary{};
}

// The dictionary of the merged trailer of the file's own cross-reference data.
Dictionary read_trailer(const std::string& file) {
    // Also works for files without a trailer keyword: in the object-stream layout, the trailer
    // entries come from the dictionary of the cross-reference stream.
    auto chain = load_xref_chain(as_bytes(file), Limits{});
    EXPECT_TRUE(chain.ok()) << (chain.ok() ? "" : format_error(chain.error()));
    return chain.ok() ? chain->trailer : Dictionary{};
}

// status stays -1 unless the run sets it. out holds stdout and stderr together, because the
// command redirects 2>&1.
struct QpdfRun {
    int status = -1;
    std::string out;
};

// Writes the bytes to a fresh temporary file and runs qpdf on it. A non-zero status does not fail
// the test, so callers judge it themselves; qpdf uses 3 for a run that succeeded with warnings.
QpdfRun qpdf(const std::string& args, const std::string& file) {
    testing::TempDir dir;
    std::string path = dir.file("in.pdf");
    testing::write_file(path, file);
    auto r = testing::run_tool("qpdf " + args + " " + path + " 2>&1");
    return {r.status, r.out};
}

// What qpdf shows of the file; a failed run fails the test.
std::string qpdf_shows(const std::string& args, const std::string& file) {
    // Uses the same temporary-file steps as qpdf, but the output goes through tool_output.
    testing::TempDir dir;
    std::string path = dir.file("in.pdf");
    testing::write_file(path, file);
    return testing::tool_output("qpdf " + args + " " + path + " 2>&1");
}

Document document_with(std::vector<std::pair<ObjectId, PdfObject>> objects, Dictionary trailer = {}) {
    // Starts from new_document so the other Document fields keep their defaults, then drops its
    // catalog and pages so that only the given objects are present.
    Document doc = new_document();
    doc.object_table.clear();
    for (auto& [id, object] : objects) doc.object_table[id] = std::move(object);
    // An empty trailer argument gives a trailer naming object 1 as /Root. A non-empty one is used
    // as it is, with no /Root added.
    doc.trailer = trailer.empty() ? Dictionary{{"Root", ObjectId{1, 0}}} : std::move(trailer);
    return doc;
}

// A stream with an empty dictionary and the given bytes as its data.
PdfObject stream_of(std::string_view data) {
    return PdfStream{Dictionary{}, SharedBytes(to_bytes(std::string(data)))};
}

// ---------------------------------------------------------------------------------------------

TEST(DocumentWriter, NewDocumentClassicBytes) {
    const std::string expected =
        "%PDF-2.0\n%\xE2\xE3\xCF\xD3\n"
        "1 0 obj\n<</Pages 2 0 R /Type /Catalog >>\nendobj\n"
        "2 0 obj\n<</Count 0 /Kids [] /Type /Pages >>\nendobj\n"
        "xref\n0 3\n"
        "0000000000 65535 f \n"
        "0000000015 00000 n \n"
        "0000000063 00000 n \n"
        "trailer\n"
        "<</ID [<B4D016EFBC202472BBB8FBFFB5E347C4> <B4D016EFBC202472BBB8FBFFB5E347C4>] /Root 1 0 R /Size 3 >>\n"
        "startxref\n114\n%%EOF\n";
    EXPECT_EQ(write(new_document(), WriteMode::Classic), expected);
    // Without source bytes an update is a full rewrite.
    EXPECT_EQ(write(new_document(), WriteMode::Append), expected);
    // Checks externally that these exact bytes form a valid file; skipped without qpdf.
    if (have_tool_or_skip("qpdf")) {
        EXPECT_EQ(qpdf("--check", expected).status, 0);
    }
}

TEST(DocumentWriter, NewDocumentObjectStreams) {
    // Catalog and pages go into object stream 3, and the cross-reference stream is object 4. The
    // file therefore ends with that stream and a startxref pointing at its offset, with no table
    // and no trailer keyword.
    const std::string file = write(new_document(), WriteMode::ObjectStreams);
    const size_t stream_at = file.find("3 0 obj\n");
    const size_t xref_at = file.find("4 0 obj\n");
    ASSERT_NE(xref_at, std::string::npos);
    const std::string end = "\nendobj\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    EXPECT_EQ(file.substr(file.size() - end.size()), end);
    // /N 2 is the object stream's count of packed objects.
    EXPECT_NE(file.find("/N 2 "), std::string::npos);
    EXPECT_EQ(file.find("\nxref\n"), std::string::npos);
    EXPECT_EQ(file.find("trailer"), std::string::npos);
    // /Size 5 covers numbers 0 to 4. /W [1 4 2] gives each row a 1-byte type, a 4-byte second
    // field and a 2-byte third field. /Index is left out because the rows run densely from 0.
    Dictionary trailer = read_trailer(file);
    EXPECT_EQ(text_of(trailer.get("Size") ? *trailer.get("Size") : PdfObject()), "5");
    EXPECT_EQ(text_of(trailer.get("W") ? *trailer.get("W") : PdfObject()), "[1 4 2]");
    EXPECT_FALSE(trailer.contains("Index"));
    // Two writes of a new document give identical bytes.
    EXPECT_EQ(file, write(new_document(), WriteMode::ObjectStreams));
    if (!have_tool_or_skip("qpdf")) return;
    EXPECT_EQ(qpdf("--check", file).status, 0);
    EXPECT_EQ(qpdf_shows("--show-xref", file),
              "1/0: compressed; stream = 3, index = 0\n"
              "2/0: compressed; stream = 3, index = 1\n"
              "3/0: uncompressed; offset = " + std::to_string(stream_at) + "\n"
              "4/0: uncompressed; offset = " + std::to_string(xref_at) + "\n");
    // The rows as qpdf decodes them (PNG Up undone).
    auto be32 = [](size_t v) {
        // Big-endian four bytes, the width of the second field.
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // One 7-byte row per number from 0 to 4: a free row with zero fields and generation 65535, two
    // type-2 rows naming stream 3 with indexes 0 and 1, and two type-1 rows with the offsets found
    // above and generation 0.
    const std::string rows = std::string("\x00\x00\x00\x00\x00\xFF\xFF", 7) +
                             std::string("\x02\x00\x00\x00\x03\x00\x00", 7) +
                             std::string("\x02\x00\x00\x00\x03\x00\x01", 7) + '\x01' + be32(stream_at) +
                             std::string(2, '\0') + '\x01' + be32(xref_at) + std::string(2, '\0');
    EXPECT_EQ(qpdf_shows("--show-object=4 --filtered-stream-data", file), rows);
}

TEST(DocumentWriter, NumbersWithoutObjectAreFree) {
    // Object 7 is added to a document holding 1 and 2, which leaves 3 to 6 unused.
    Document doc = new_document();
    doc.object_table[{7, 0}] = PdfObject::string("seven");
    const std::string classic = write(doc, WriteMode::Classic);
    const std::string table = classic.substr(classic.find("xref\n"));
    std::string expected_free;
    // Free rows for the unused numbers have offset zero and generation 65535.
    for (int i = 3; i <= 6; ++i) expected_free += "0000000000 65535 f \n";
    EXPECT_EQ(table.substr(0, 9), "xref\n0 8\n");
    // The table header "xref\n0 8\n" is 9 bytes and every row is 20. Skipping 9 + 3 * 20 bytes
    // lands on row 3, and 4 * 20 bytes covers rows 3 to 6.
    EXPECT_EQ(table.substr(9 + 3 * 20, 4 * 20), expected_free);

    const std::string packed = write(doc, WriteMode::ObjectStreams);
    auto chain = load_xref_chain(as_bytes(packed), Limits{});
    ASSERT_TRUE(chain.ok());
    // In the packed layout, 0 and 3 to 6 are free, and 1, 2 and 7 are compressed. Number 8 (the
    // object stream) and number 9 (the cross-reference stream) are in use, and no row exists for
    // 10.
    for (uint32_t n = 0; n <= 10; ++n) {
        SCOPED_TRACE(n);
        auto it = chain->entries.find(n);
        ASSERT_EQ(it != chain->entries.end(), n <= 9);
        if (n > 9) continue;
        XrefEntryKind kind = n == 0 || (n >= 3 && n <= 6) ? XrefEntryKind::Free
                             : n <= 7                     ? XrefEntryKind::Compressed
                                                          : XrefEntryKind::InUse;
        EXPECT_EQ(it->second.kind, kind);
        if (kind == XrefEntryKind::Free) {
            EXPECT_EQ(it->second.generation, 65535);
        }
    }
    for (const std::string& file : {classic, packed}) {
        // below = 8 drops the two added streams, so both layouts must read back exactly the
        // objects given.
        EXPECT_EQ(written_objects(load(file), 8), written_objects(doc));
        if (have_tool_or_skip("qpdf")) {
            EXPECT_EQ(qpdf("--check", file).status, 0);
        }
    }
}

TEST(DocumentWriter, WhatIsWrittenDirectlyInObjectStreamsLayout) {
    // Object 3 is a stream and object 4 has generation 1. Neither may go into an object stream,
    // which holds no streams and whose entries have generation 0, so both are written directly.
    Dictionary catalog{{"Type", PdfObject::name("Catalog")}, {"Pages", ObjectId{2, 0}}};
    Dictionary pages{{"Type", PdfObject::name("Pages")}, {"Kids", Array{}}, {"Count", 0}};
    Document plain = document_with({{{1, 0}, catalog},
                                    {{2, 0}, pages},
                                    {{3, 0}, stream_of("data")},
                                    {{4, 1}, Dictionary{{"Gen", 1}}}});
    const std::string file = write(plain, WriteMode::ObjectStreams);
    auto chain = load_xref_chain(as_bytes(file), Limits{});
    ASSERT_TRUE(chain.ok());
    // Only catalog and pages are compressed; 5 is the object stream and 6 the cross-reference
    // stream.
    const std::map<uint32_t, XrefEntryKind> expected = {
        {0, XrefEntryKind::Free},  {1, XrefEntryKind::Compressed}, {2, XrefEntryKind::Compressed},
        {3, XrefEntryKind::InUse}, {4, XrefEntryKind::InUse},      {5, XrefEntryKind::InUse},
        {6, XrefEntryKind::InUse}};
    std::map<uint32_t, XrefEntryKind> kinds;
    for (const auto& [n, e] : chain->entries) kinds[n] = e.kind;
    EXPECT_EQ(kinds, expected);
    // The row for 4 carries its generation 1, and the catalog's row names stream 5.
    EXPECT_EQ(chain->entries.at(4).generation, 1);
    EXPECT_EQ(chain->entries.at(1).stream_number, 5u);
    // below = 5 leaves out the two added streams.
    EXPECT_EQ(written_objects(load(file), 5), written_objects(plain));
    if (have_tool_or_skip("qpdf")) {
        EXPECT_EQ(qpdf("--check", file).status, 0);
    }

    // With /Encrypt in the trailer nothing is packed; the cross-reference stream stays.
    Document encrypted = plain;
    // Object 9 is named as /Encrypt; with it present, every object is written directly.
    encrypted.object_table[{9, 0}] = Dictionary{{"Filter", PdfObject::name("Standard")}};
    encrypted.trailer.set("Encrypt", ObjectId{9, 0});
    const std::string direct = write(encrypted, WriteMode::ObjectStreams);
    EXPECT_EQ(direct.find("/ObjStm"), std::string::npos);
    auto direct_chain = load_xref_chain(as_bytes(direct), Limits{});
    ASSERT_TRUE(direct_chain.ok());
    for (const auto& [n, e] : direct_chain->entries) {
        SCOPED_TRACE(n);
        // Numbers 1 to 4 and 9 are the document's objects, and 10 is the cross-reference stream.
        // Numbers 5 to 8 are free, which makes 11 rows in all, counting 0.
        bool in_use = n == 1 || n == 2 || n == 3 || n == 4 || n == 9 || n == 10;
        EXPECT_EQ(e.kind, in_use ? XrefEntryKind::InUse : XrefEntryKind::Free);
    }
    EXPECT_EQ(direct_chain->entries.size(), 11u);
    // /Encrypt is carried into the stream's dictionary as the same reference, and /Type /XRef
    // shows that the trailer comes from a stream.
    EXPECT_EQ(text_of(*direct_chain->trailer.get("Encrypt")), "9 0 R");
    EXPECT_TRUE(direct_chain->trailer.get("Type")->is_name("XRef"));
}

TEST(DocumentWriter, TrailerEntriesOfTheFormerChain) {
    Document doc = new_document();
    // Fills the trailer with keys of a former cross-reference chain and of a cross-reference
    // stream dictionary, plus an unknown key, to see which ones the writer keeps.
    doc.trailer.set("Prev", 1234);
    doc.trailer.set("XRefStm", 567);
    doc.trailer.set("Index", Array{0, 4, 10, 2});
    doc.trailer.set("Info", ObjectId{2, 0});
    // Entries of the cross-reference stream the trailer was read from.
    doc.trailer.set("Type", PdfObject::name("XRef"));
    doc.trailer.set("W", Array{1, 2, 1});
    doc.trailer.set("Filter", PdfObject::name("ASCIIHexDecode"));
    doc.trailer.set("DecodeParms", Dictionary{{"Predictor", 2}});
    doc.trailer.set("Length", 99);
    doc.trailer.set("DL", 98);
    doc.trailer.set("Private", true);
    Dictionary classic = last_trailer(write(doc, WriteMode::Classic));
    Dictionary packed = read_trailer(write(doc, WriteMode::ObjectStreams));
    // Both rewrites drop the chain links and the stream-only /Index and /DL, keep /Info and the
    // unknown /Private, and add an /ID.
    for (const Dictionary* t : {&classic, &packed}) {
        EXPECT_FALSE(t->contains("Prev"));
        EXPECT_FALSE(t->contains("XRefStm"));
        EXPECT_FALSE(t->contains("Index"));
        EXPECT_FALSE(t->contains("DL"));
        EXPECT_TRUE(t->contains("Info"));
        EXPECT_TRUE(t->contains("ID"));
        EXPECT_TRUE(t->contains("Private"));
    }
    // A classic trailer keeps none of the stream-dictionary keys.
    for (const char* key : {"Type", "W", "Filter", "DecodeParms", "Length"}) EXPECT_FALSE(classic.contains(key)) << key;
    // The packed trailer carries the writer's own values, not the stale ones. /Columns 7 matches
    // the row width 1 + 4 + 2, and predictor 12 is PNG Up.
    EXPECT_EQ(text_of(*packed.get("W")), "[1 4 2]");
    EXPECT_EQ(text_of(*packed.get("DecodeParms")), "<</Columns 7 /Predictor 12 >>");

    // An update keeps /XRefStm and points /Prev at the section it updates.
    Document loaded = load(testing::make_single_page_pdf("BT ET"));
    // The source's startxref is where its last section begins; the update's /Prev must name it
    // instead of the stale 1234.
    auto previous = find_startxref(*loaded.source);
    ASSERT_TRUE(previous.ok());
    loaded.trailer.set("Prev", 1234);
    loaded.trailer.set("XRefStm", 567);
    Dictionary appended = last_trailer(write(loaded, WriteMode::Append));
    EXPECT_EQ(text_of(*appended.get("Prev")), std::to_string(*previous));
    EXPECT_EQ(text_of(*appended.get("XRefStm")), "567");
    // The update also writes no /ID here, unlike the rewrites above.
    EXPECT_EQ(text_of(*appended.get("Size")), "5");
    EXPECT_FALSE(appended.contains("ID"));
}

// Files whose trailer comes from a cross-reference stream: one with only a stream (its rows in
// two subsections), and a hybrid whose table names the stream with /XRefStm. A rewrite with a
// table and an update keep only the trailer's own entries; a rewrite with a stream has its own.
TEST(DocumentWriter, TrailerReadFromACrossReferenceStream) {
    // Object 5000 leaves a gap after 2, so the stream's rows fall into two subsections and its
    // dictionary needs /Index.
    Document made = new_document();
    made.object_table[{5000, 0}] = PdfObject::string("far");
    const std::string packed = write(made, WriteMode::ObjectStreams);
    ASSERT_TRUE(read_trailer(packed).contains("Index"));
    // The same objects, the stream's offset given by a table section after it.
    const std::string stream_at = packed.substr(packed.rfind("startxref\n"));
    const std::string body = packed.substr(0, packed.size() - stream_at.size());
    // From character 10 of the tail, after the 10-byte "startxref\n", up to the next line feed
    // lies the stream's offset, which is reused as /XRefStm. The new table starts at body.size(),
    // which the new startxref names. Its one free row covers only number 0, so every other object
    // is found through the stream.
    const std::string hybrid = body + "xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 5003 /Root 1 0 R /XRefStm " +
                               stream_at.substr(10, stream_at.find('\n', 10) - 10) + " >>\nstartxref\n" +
                               std::to_string(body.size()) + "\n%%EOF\n";
    struct Case {
        bool hybrid;
        WriteMode mode;
        std::string keys;
    };
    // Expected trailer keys in the order they are written, which is alphabetical here.
    const Case cases[] = {
        {false, WriteMode::Classic, "/ID/Root/Size"},
        {true, WriteMode::Classic, "/ID/Root/Size"},
        {false, WriteMode::Append, "/ID/Prev/Root/Size"},
        // The update's /Prev leads to the table, and from there to the same stream.
        {true, WriteMode::Append, "/ID/Prev/Root/Size/XRefStm"},
        {false, WriteMode::ObjectStreams, "/DecodeParms/Filter/ID/Index/Length/Root/Size/Type/W"},
        {true, WriteMode::ObjectStreams, "/DecodeParms/Filter/ID/Index/Length/Root/Size/Type/W"},
    };
    std::vector<std::string> written;
    for (const Case& c : cases) {
        SCOPED_TRACE(mode_name(c.mode) + (c.hybrid ? " hybrid" : ""));
        const Document doc = load(c.hybrid ? hybrid : packed);
        // Both inputs must give a trailer that still carries /Type /XRef from the stream
        // dictionary, which is the case under test.
        ASSERT_TRUE(doc.trailer.get("Type") && doc.trailer.get("Type")->is_name("XRef"));
        const std::string file = write(doc, c.mode);
        // Packed output has no trailer keyword, so its keys come from the dictionary of the
        // cross-reference stream.
        std::string keys;
        for (const auto& entry : c.mode == WriteMode::ObjectStreams ? read_trailer(file) : last_trailer(file))
            keys += "/" + entry.key;
        EXPECT_EQ(keys, c.keys);
        // For a packed rewrite, numbers from 5003 (the loaded /Size) upward are left out of the
        // comparison, which drops the streams the rewrite adds.
        const uint64_t below = c.mode == WriteMode::ObjectStreams ? 5003 : UINT64_MAX;
        EXPECT_EQ(written_objects(load(file), below), written_objects(doc));
        written.push_back(file);
    }
    if (!have_tool("qpdf")) GTEST_SKIP() << "qpdf missing";
    for (const std::string& file : written) {
        auto check = qpdf("--check", file);
        EXPECT_EQ(check.status, 0) << check.out;
        // Each layout must keep object 5000 readable under its own number.
        EXPECT_EQ(qpdf_shows("--show-object=5000", file), "(far)\n");
    }
}

TEST(DocumentWriter, IdentifierAndDeterminism) {
    // Checks the two rewrite layouts: the output is identical on a repeat write, a given file_id
    // is written twice as uppercase hex, and an /ID already in the trailer wins over a given one.
    Document doc = load(testing::make_single_page_pdf("BT ET"));
    WriteOptions given;
    // Its text form below is the 16 bytes in order, as uppercase hex.
    given.file_id = std::array<uint8_t, 16>{0xAB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xCD};
    const std::string given_text = "<AB0102030405060708090A0B0C0D0ECD>";
    for (WriteMode mode : {WriteMode::Classic, WriteMode::ObjectStreams}) {
        SCOPED_TRACE(mode_name(mode));
        const std::string first = write(doc, mode);
        EXPECT_EQ(first, write(doc, mode));
        const std::string with_id = write(doc, mode, given);
        EXPECT_NE(with_id.find("/ID [" + given_text + " " + given_text + "]"), std::string::npos);

        Document has_id = doc;
        has_id.trailer.set("ID", Array{PdfObject::string("a"), PdfObject::string("b")});
        for (const WriteOptions& options : {WriteOptions{}, given}) {
            const std::string kept = write(has_id, mode, options);
            EXPECT_NE(kept.find("/ID [(a) (b)]"), std::string::npos);
            EXPECT_EQ(kept.find(given_text), std::string::npos);
        }
    }
    // An update keeps an existing /ID in its appended trailer, found with rfind as the last one. A
    // given file_id changes nothing in an update, whose output equals the write without it.
    Document has_id = doc;
    has_id.trailer.set("ID", Array{PdfObject::string("a"), PdfObject::string("b")});
    EXPECT_NE(write(has_id, WriteMode::Append).rfind("/ID [(a) (b)]"), std::string::npos);
    const std::string update = write(doc, WriteMode::Append, given);
    EXPECT_EQ(update, write(doc, WriteMode::Append));
    EXPECT_EQ(update.find(given_text), std::string::npos);
}

TEST(DocumentWriter, AppendAfterTheSourceBytes) {
    // Each case alters how the source begins or ends. The update must leave the source bytes
    // untouched and start its first object right after them, adding a line feed only where the
    // source does not end in one.
    const std::string base = testing::make_single_page_pdf("BT ET");
    struct Case {
        std::string prefix, suffix;
        std::string separator;  // what comes between the source and the first new object
    };
    const Case cases[] = {
        {"", "", ""},
        {"", "%%EOF", "\n"},      // the source lost its final line feed
        {"", "\r", "\n"},         // a final carriage return also gets a line feed
        {"junk before the header\n", "", ""},  // offsets count from the header
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix + c.suffix);
        std::string source = c.prefix + base;
        // Cuts the final 6 bytes, the "%%EOF\n" ending, and puts the suffix in their place.
        if (!c.suffix.empty()) source = source.substr(0, source.size() - 6) + c.suffix;
        Document doc = load(source);
        // The header offset is the length of the junk before the header.
        ASSERT_EQ(doc.header_offset, c.prefix.size());
        // Adds a new content stream at 4 and a new dictionary at 5.
        doc.object_table[{4, 0}] = PdfStream{Dictionary{}, SharedBytes(to_bytes("0 0 m 1 1 l S"))};
        doc.object_table[{5, 0}] = Dictionary{{"Added", true}};
        const std::string file = write(doc, WriteMode::Append);
        ASSERT_EQ(file.substr(0, source.size()), source);
        // The appended part begins with object 1, right after the separator.
        EXPECT_EQ(file.substr(source.size(), c.separator.size() + 8), c.separator + "1 0 obj\n");

        Document reread = load(file);
        EXPECT_EQ(written_objects(reread), written_objects(doc));
        // Two sections: the source's and the appended one.
        EXPECT_EQ(reread.xref_sections, 2u);
        // Page object 3 now yields the new stream's data as its content.
        auto content = page_content(reread, {3, 0});
        ASSERT_TRUE(content.ok());
        EXPECT_EQ(to_string(*content), "0 0 m 1 1 l S");
        if (have_tool_or_skip("qpdf")) {
            auto check = qpdf("--check", file);
            EXPECT_EQ(check.status, 0) << check.out;
            EXPECT_EQ(qpdf_shows("--show-object=5", file), "<< /Added true >>\n");
        }
    }
}

TEST(DocumentWriter, AppendNeedsAStartxref) {
    // A source too short to hold a startxref, and one with a trailer but no startxref line. Both
    // must give InvalidXref with these details instead of an update.
    const std::pair<std::string, std::string> cases[] = {
        {"%PDF-1\n", "File too short for startxref"},
        {"%PDF-1.7\n1 0 obj\n<< >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n",
         "Could not locate valid 'startxref' offset"},
    };
    for (const auto& [source, detail] : cases) {
        Document doc = new_document();
        doc.source = std::make_shared<const Bytes>(to_bytes(source));
        // In aggregate order, file_id comes first, then write_mode.
        auto out = write_document(doc, WriteOptions{std::nullopt, WriteMode::Append});
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error().kind, ErrorKind::InvalidXref);
        EXPECT_EQ(out.error().detail, detail);
    }
}

// A hostile file can number an object 4294967295; the cross-reference data must follow the
// objects written, not the numbering.
// Numbers far apart are written as they are up to 2147483646 (the compact layout's two added
// streams included); above that, which other readers cannot take, a full rewrite numbers the
// objects densely, references following them.
TEST(DocumentWriter, NumbersFarApart) {
    // A number is kept when high, plus the packed layout's two added streams, stays at or below
    // 2147483646. So 2147483644 is kept in every layout, 2147483646 only in Classic and Append,
    // and 2147483647 and above in none.
    for (const uint32_t high : {100000u, 2147483644u, 2147483646u, 2147483647u, 4000000000u, 4294967295u}) {
        SCOPED_TRACE(high);
        Document doc = new_document();
        doc.object_table[{3, 0}] = stream_of("abc");
        doc.object_table[{high, 0}] = PdfObject::string("far");
        // Object high - 1 refers to high and to the absent 7.
        doc.object_table[{high - 1, 0}] = Array{ObjectId{high, 0}, ObjectId{7, 0}};
        // Renumbered, the far pair becomes 4 and 5, and the dangling 7 0 R null.
        Document dense = doc;
        dense.object_table.erase({high, 0});
        dense.object_table.erase({high - 1, 0});
        dense.object_table[{4, 0}] = Array{ObjectId{5, 0}, PdfObject()};
        dense.object_table[{5, 0}] = PdfObject::string("far");
        for (WriteMode mode : kModes) {
            SCOPED_TRACE(mode_name(mode));
            // When renumbered, the highest number becomes 5.
            const bool kept = uint64_t(high) + (mode == WriteMode::ObjectStreams ? 2 : 0) <= 2147483646u;
            const uint32_t top = kept ? high : 5;
            auto out = write_document(doc, WriteOptions{std::nullopt, mode});
            ASSERT_TRUE(out.ok()) << format_error(out.error());
            const std::string file = to_string(*out);
            // A size under 2000 bytes shows that no row is written for each unused number in the
            // gap.
            EXPECT_LT(file.size(), 2000u);
            if (mode == WriteMode::Classic) {
                // When kept, the classic table's first subsection holds only 0 to 3, and the far
                // pair gets a subsection of its own. /Size is one past the top number.
                EXPECT_EQ(file.find("xref\n0 4\n0000000000 65535 f \n") != std::string::npos, kept);
                EXPECT_NE(file.find("/Size " + std::to_string(uint64_t(top) + 1) + " "), std::string::npos);
            }
            if (mode == WriteMode::Append) continue;  // no source: the Classic bytes
            // Compares below top + 1, so the packed layout's added streams are left out.
            EXPECT_EQ(written_objects(load(file), uint64_t(top) + 1), written_objects(kept ? doc : dense));
            if (have_tool_or_skip("qpdf")) {
                auto check = qpdf("--check", file);
                EXPECT_EQ(check.status, 0) << check.out;
                EXPECT_EQ(qpdf_shows("--show-object=" + std::to_string(top), file), "(far)\n");
            }
        }
    }
}

// The object stream and the cross-reference stream take numbers above every number the file
// names, so a dangling reference (a page, /Root or /Info one or two past the last object) stays
// dangling instead of coming to point at them.
TEST(DocumentWriter, AddedObjectsStayClearOfDanglingReferences) {
    // first_new is one past the highest number the file names, counting /Size 9 as naming numbers
    // up to 8.
    struct Case {
        const char* name;
        std::string trailer;
        std::string pages;
        uint32_t first_new;
    };
    const Case cases[] = {
        {"page one past the end", "", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", 4},
        {"page two past the end", "", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>", 5},
        {"info past the end", "/Info 4 0 R", "<< /Type /Pages /Kids [] /Count 0 >>", 5},
        {"size above the objects", "/Size 9", "<< /Type /Pages /Kids [] /Count 0 >>", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A second /Size in the trailer replaces the first.
        const std::string file = testing::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", c.pages}, c.trailer);
        const Document doc = load(file);
        // Page count before writing, to compare with the reread file.
        const uint64_t pages = *count_readable_pages(doc);
        const std::string written = write(doc, WriteMode::ObjectStreams);
        auto chain = load_xref_chain(as_bytes(written), Limits{});
        ASSERT_TRUE(chain.ok());
        // Apart from catalog and pages, every row is free or belongs to the added streams at or
        // above first_new.
        for (const auto& [n, e] : chain->entries) {
            if (n == 1 || n == 2) continue;
            EXPECT_TRUE(e.kind == XrefEntryKind::Free || n >= c.first_new) << n;
        }
        const Document reread = load(written);
        EXPECT_EQ(*count_readable_pages(reread), pages);
        // Numbers 3 and 4, where below first_new, must still read as null.
        for (uint32_t dangling : {3u, 4u}) {
            if (dangling < c.first_new) {
                EXPECT_TRUE((*get_object(reread, {dangling, 0}))->is_null()) << dangling;
            }
        }
        if (have_tool_or_skip("qpdf")) {
            const int status = qpdf("--check", written).status;  // warnings (3) about the dangling ones
            EXPECT_TRUE(status == 0 || status == 3) << status;
            EXPECT_EQ(qpdf_shows("--show-object=3", written), "null\n");
        }
    }
}

// Writing to a sink gives the same bytes, in pieces, for every layout and identifier source; a
// failing sink stops the writing with its error.
TEST(DocumentWriter, SinkGetsTheSameBytes) {
    // Four objects: catalog, pages, a 5-byte stream and a string. The variant with /ID covers the
    // kept-identifier path too.
    Document doc = load(testing::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                                           "<< /Length 5 >>\nstream\nhello\nendstream", "(text)"}));
    Document with_id = doc;
    with_id.trailer.set("ID", Array{PdfObject::string("a"), PdfObject::string("b")});
    for (const Document* d : {&doc, &with_id}) {
        for (WriteMode mode : kModes) {
            for (bool given : {false, true}) {
                SCOPED_TRACE(mode_name(mode) + (given ? " given id" : ""));
                WriteOptions options{std::nullopt, mode};
                // A given file_id of sixteen 7s.
                if (given) options.file_id.emplace().fill(7);
                std::string streamed;
                size_t pieces = 0;
                // Collects every piece the sink receives; returning an empty Status accepts the
                // piece.
                ASSERT_TRUE(write_document_to(*d, options, [&](ByteView bytes) -> Status {
                                streamed += to_string(bytes);
                                ++pieces;
                                return {};
                            }).ok());
                EXPECT_EQ(streamed, to_string(*write_document(*d, options)));
                // The sink is called more than once in each case.
                EXPECT_GT(pieces, 1u);
            }
        }
    }
    size_t calls = 0;
    // Uses default options. The sink fails on its second call; a count of 2 shows that no call
    // follows the failure, and the sink's error detail comes back unchanged.
    auto failed = write_document_to(doc, {}, [&](ByteView) -> Status {
        return ++calls == 2 ? Status(PdfError::io("disk full")) : Status();
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().detail, "disk full");
    EXPECT_EQ(calls, 2u);
}

// Stream data are shared buffers: a document can hold one buffer under many numbers, and each
// of them is written out in full.
TEST(DocumentWriter, SharedStreamDataIsBounded) {
    Document doc = new_document();
    // A limit of 1 MiB, or 1048576 bytes.
    doc.limits.max_file_bytes = 1 << 20;
    const SharedBytes shared(Bytes(64 << 10, 'x'));
    // Ten streams share one 64 KiB buffer: 655360 bytes of data, below the limit. Each output must
    // hold all ten copies.
    for (int i = 0; i < 10; ++i) add_object(doc, PdfStream{Dictionary{}, shared});
    for (WriteMode mode : kModes) EXPECT_GT(write(doc, mode).size(), 10u * (64 << 10));

    // 100010 references to the buffer would need about 6.5 GB of output, so every layout must stop
    // with SecurityLimit and name the limit.
    for (int i = 0; i < 100000; ++i) add_object(doc, PdfStream{Dictionary{}, shared});
    for (WriteMode mode : kModes) {
        SCOPED_TRACE(mode_name(mode));
        auto out = write_document(doc, WriteOptions{std::nullopt, mode});
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error().kind, ErrorKind::SecurityLimit);
        EXPECT_NE(out.error().detail.find("max_file_bytes 1048576"), std::string::npos);
    }
}

// Indexes within the object stream beyond 65535 need a wider field than the usual two bytes.
TEST(DocumentWriter, ManyPackedObjects) {
    Document doc = new_document();
    // add_object numbers from 3, so i = 69999 lands at 70002.
    for (int i = 0; i < 70000; ++i) add_object(doc, Array{i, PdfObject::name("N")});
    const std::string file = write(doc, WriteMode::ObjectStreams);
    Dictionary trailer = read_trailer(file);
    // The third field grows to 3 bytes.
    EXPECT_EQ(text_of(*trailer.get("W")), "[1 4 3]");
    Document reread = load(file);
    // below = 70003 leaves out the added streams.
    EXPECT_EQ(written_objects(reread, 70003), written_objects(doc));
    if (have_tool_or_skip("qpdf")) {
        EXPECT_EQ(qpdf("--check", file).status, 0);
        EXPECT_EQ(qpdf_shows("--show-object=70002", file), "[ 69999 /N ]\n");
    }
}

// Reals keep their value through a rewrite: a Type 3 font matrix of 1/2048, a pattern step, tiny
// and large numbers, and doubles spread over many magnitudes. pikepdf reads the numbers of the
// rewritten file and of the source (or the bits the numbers were made from) as the same doubles.
TEST(DocumentWriter, RealsReadBackExactly) {
    // Skips the test when pikepdf cannot be imported.
    if (run_command("/usr/bin/python3 -c 'import pikepdf' 2>/dev/null").status != 0) GTEST_SKIP() << "pikepdf missing";
    // Reals written with a leading dot come out with a 0 before it, as the Classic check below
    // expects.
    const std::string reals = "[.00048828125 0 0 .00048828125 0 0 0.99628 -0.000030517578125 0.0000001 0.00004 "
                              "3.0000004 1234567.0000019 595.28 123456789012.25 -72.5]";
    Document doc = load(testing::make_single_page_pdf("BT ET", "<< >>", {reals}));
    Array spread;
    std::vector<uint64_t> bits;
    // A fixed seed, so the 300 values are the same on each run.
    uint64_t state = 88172645463325252u;
    for (int i = 0; i < 300; ++i) {
        // One xorshift64 round with shifts 13, 7 and 17. The value then takes the top 53 bits over
        // 2^53 as a mantissa in [0, 1), scales it by 2 to the power state % 80 - 40 (from -40 to
        // 39), and takes its sign from the low bit.
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        // Magnitudes from about 1e-12 to 1e12, with full mantissas.
        const double value = std::ldexp(double(state >> 11) / double(1ull << 53), int(state % 80) - 40) *
                             (state & 1 ? -1 : 1);
        spread.emplace_back(value);
        // The exact bit patterns, the reference for what pikepdf reads from object 6.
        bits.push_back(std::bit_cast<uint64_t>(value));
    }
    doc.object_table[{6, 0}] = std::move(spread);
    std::string expected_bits;
    for (uint64_t b : bits) expected_bits += std::to_string(b) + "\n";

    testing::TempDir dir;
    testing::write_file(dir.file("source.pdf"), testing::make_single_page_pdf("BT ET", "<< >>", {reals}));
    // Prints whether the reals of object 5 match between source and output, then the bit pattern
    // of each number of object 6 as read from the output.
    testing::write_file(dir.file("reals.py"), R"(
import struct, sys, pikepdf
source, written = pikepdf.open(sys.argv[1]), pikepdf.open(sys.argv[2])
double = lambda x: float(x)
print([double(x) for x in source.get_object(5, 0)] == [double(x) for x in written.get_object(5, 0)])
for x in written.get_object(6, 0):
    print(struct.unpack('<Q', struct.pack('<d', double(x)))[0])
)");
    for (WriteMode mode : {WriteMode::Classic, WriteMode::ObjectStreams}) {
        SCOPED_TRACE(mode_name(mode));
        const std::string file = write(doc, mode);
        if (mode == WriteMode::Classic) {
            // Checks the decimal text written for the fixed reals.
            EXPECT_NE(file.find("[0.00048828125 0 0 0.00048828125 0 0 0.99628 -0.000030517578125 0.0000001 0.00004 "
                                "3.0000004 1234567.0000019 595.28 123456789012.25 -72.5]"),
                      std::string::npos);
        }
        testing::write_file(dir.file("written.pdf"), file);
        auto read = run_command("/usr/bin/python3 " + dir.file("reals.py") + " " + dir.file("source.pdf") + " " +
                                dir.file("written.pdf") + " 2>&1");
        EXPECT_EQ(read.status, 0);
        EXPECT_EQ(read.out, "True\n" + expected_bits);
    }
}

// A file that qpdf encrypted, with its objects in object streams, opened with its password and
// written plain: the old cross-reference stream, which names the removed encryption dictionary,
// stays behind, so no reader takes the result for an encrypted file or finds a dangling /Encrypt.
TEST(DocumentWriter, DecryptedDocumentKeepsNoTraceOfItsEncryption) {
    if (!have_tool("qpdf") || run_command("/usr/bin/python3 -c 'import pikepdf' 2>/dev/null").status != 0)
        GTEST_SKIP() << "qpdf or pikepdf missing";
    testing::TempDir dir;
    testing::write_file(dir.file("plain.pdf"), testing::make_single_page_pdf(
                                                   "BT /F1 12 Tf 72 720 Td (Secret) Tj ET", "<< /Font << /F1 5 0 R >> >>",
                                                   {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}));
    // Prints whether pikepdf sees the file as encrypted, how many dictionaries or streams have
    // /Type /XRef, and how many carry /Encrypt or /Filter /Standard.
    testing::write_file(dir.file("objects.py"), R"(
import sys, pikepdf
pdf = pikepdf.open(sys.argv[1])
dicts = [o for o in pdf.objects if isinstance(o, (pikepdf.Dictionary, pikepdf.Stream))]
print(pdf.is_encrypted, [str(o.get('/Type')) for o in dicts].count('/XRef'),
      sum('/Encrypt' in o.keys() or o.get('/Filter') == '/Standard' for o in dicts))
)");
    // AES-256 first, then a 128-bit key without AES, which qpdf writes only with
    // --allow-weak-crypto.
    for (const std::string encryption : {"256", "128 --use-aes=n"}) {
        SCOPED_TRACE(encryption);
        auto made = run_command("qpdf --allow-weak-crypto --object-streams=generate --encrypt user owner " + encryption + " -- " +
                                dir.file("plain.pdf") + " " + dir.file("locked.pdf") + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.out;
        // Opened with the user password.
        auto doc = open_decrypted(to_bytes(testing::read_file(dir.file("locked.pdf"))), as_bytes("user"));
        ASSERT_TRUE(doc.ok()) << format_error(doc.error());
        for (WriteMode mode : {WriteMode::Classic, WriteMode::ObjectStreams}) {
            SCOPED_TRACE(mode_name(mode));
            const std::string file = write(*doc, mode);
            EXPECT_EQ(file.find("/Encrypt"), std::string::npos);
            const std::string path = dir.file("open.pdf");
            testing::write_file(path, file);
            auto check = run_command("qpdf --check " + path + " 2>&1");
            EXPECT_EQ(check.status, 0) << check.out;
            EXPECT_NE(check.out.find("File is not encrypted"), std::string::npos) << check.out;
            // Not encrypted, no cross-reference stream but the layout's own, no encryption entry.
            EXPECT_EQ(testing::tool_output("/usr/bin/python3 " + dir.file("objects.py") + " " + path + " 2>&1"),
                      mode == WriteMode::Classic ? "False 0 0\n" : "False 1 0\n");
            // Text extraction finds the page's text, so the content came out decrypted.
            EXPECT_NE(testing::tool_output("pdftotext " + path + " - 2>&1").find("Secret"), std::string::npos);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Real files, and the forms qpdf gives them

TEST(DocumentWriterCorpus, RoundTrip) {
    // Pairs of a path and its expected page count; a negative count skips the page check below.
    auto files = testing::corpus_files();
    if (files.empty() || !have_tool("qpdf")) GTEST_SKIP() << "no corpus or no qpdf";
    testing::TempDir dir;
    int checked = 0;
    for (const auto& [path, pages] : files) {
        if (!std::filesystem::exists(path)) continue;  // listed, but not in this checkout
        const std::string original = testing::read_file(path);
        auto probe = open_document(to_bytes(original));
        // This first open only serves to skip files that fail to open or carry /Encrypt.
        if (!probe.ok() || probe->trailer.contains("Encrypt")) continue;  // the encrypted sample
        // A damaged file (its chain must be rebuilt) may show fewer pages than the list says.
        const bool original_intact = load_document(to_bytes(original), Limits{}, false).ok();

        std::vector<std::pair<std::string, std::string>> inputs = {{"original", original}};
        // qpdf variants of each file: packed objects, linearized, and QDF. Exit status 3 means
        // written with warnings, so those variants are tested too.
        for (const std::string variant : {"--object-streams=generate", "--linearize", "--qdf"}) {
            std::string out = dir.file("variant.pdf");
            auto r = run_command("qpdf " + variant + " '" + path + "' " + out + " 2>&1");
            if (r.status == 0 || r.status == 3) inputs.emplace_back(variant, testing::read_file(out));
        }
        for (const auto& [variant, input] : inputs) {
            SCOPED_TRACE(path + " " + variant);
            auto doc = open_document(to_bytes(input));
            ASSERT_TRUE(doc.ok()) << format_error(doc.error());
            // A damaged input is read by rebuilding its chain; so is an update of it.
            const bool intact = load_document(to_bytes(input), Limits{}, false).ok();
            const int input_status = qpdf("--check", input).status;
            // The highest number in the input, taken from the end of the ordered object table; the
            // streams a rewrite adds go above it.
            const uint32_t highest = doc->object_table.rbegin()->first.number;
            for (WriteMode mode : kModes) {
                SCOPED_TRACE(mode_name(mode));
                const std::string file = write(*doc, mode);
                // qpdf accepts the output as it accepts the input: cleanly, or with warnings
                // (3) about damage the input already had.
                if (input_status == 0 || input_status == 3) {
                    auto check = qpdf("--check", file);
                    EXPECT_TRUE(check.status == 0 || check.status == input_status) << check.out;
                }
                // The third argument is set only for an update of a damaged input, whose reread
                // keeps the damaged bytes.
                auto reread = load_document(to_bytes(file), Limits{}, !intact && mode == WriteMode::Append);
                ASSERT_TRUE(reread.ok()) << format_error(reread.error());
                auto reread_pages = count_pages(*reread);
                auto doc_pages = count_pages(*doc);
                // Page counting must succeed or fail in both documents alike.
                ASSERT_EQ(reread_pages.ok(), doc_pages.ok());
                if (doc_pages.ok()) {
                    EXPECT_EQ(*reread_pages, *doc_pages);
                }
                // The listed page count is compared only when the original loads without
                // rebuilding.
                if (original_intact && pages >= 0) {
                    EXPECT_EQ(doc_pages.ok() ? *doc_pages : 0, uint64_t(pages));
                }
                // An update keeps the damaged bytes, where a rebuilt chain finds more objects.
                if (!intact && mode == WriteMode::Append) continue;
                // The object stream and cross-reference stream take the numbers after the
                // highest; everything else reads back as it was written.
                EXPECT_EQ(differences(written_objects(*reread, highest + 1), written_objects(*doc)), "");
                ++checked;
            }
        }
    }
    // More than 100 comparisons must actually run, so a corpus that is mostly skipped still fails
    // the test.
    EXPECT_GT(checked, 100);
}

}  // namespace
}  // namespace ostrivel
