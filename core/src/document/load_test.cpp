#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cctype>
#include <functional>
#include <map>

#include <set>

#include "document/object_streams.hpp"
#include "ostrivel/document.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/syntax.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using testing::make_pdf;

Result<Document> load(const std::string& file, bool recover = true, const Limits& limits = {}) {
    return load_document(as_bytes(file), limits, recover);
}

// An object stream holding `objects` (number, text) with the header written as given.
std::string object_stream(const std::vector<std::pair<uint32_t, std::string>>& objects, const std::string& extra = "",
                          const std::string& header_override = "") {
    std::string header, body;
    for (const auto& [number, text] : objects) {
        header += std::to_string(number) + " " + std::to_string(body.size()) + " ";
        body += text + " ";
    }
    if (!header_override.empty()) header = header_override;
    std::string data = header + body;
    return "<< /Type /ObjStm /N " + std::to_string(objects.size()) + " /First " + std::to_string(header.size()) +
           " /Length " + std::to_string(data.size()) + " " + extra + " >>\nstream\n" + data + "\nendstream";
}

// A file whose cross-reference stream lists `in_use` objects (numbered 1..) and compressed ones.
std::string file_with_xref_stream(const std::vector<std::string>& objects,
                                  const std::vector<std::array<uint32_t, 3>>& compressed, const std::string& extra = "") {
    std::string file = "%PDF-1.7\n";
    std::vector<std::array<uint32_t, 3>> rows{{0, 0, 255}};
    for (size_t i = 0; i < objects.size(); ++i) {
        rows.push_back({1, uint32_t(file.size()), 0});
        file += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    uint32_t first_compressed = uint32_t(objects.size() + 1);
    for (auto c : compressed) rows.push_back(c);
    std::string data;
    for (auto [t, f2, f3] : rows) {
        data += char(t);
        for (int s = 24; s >= 0; s -= 8) data += char((f2 >> s) & 0xFF);
        data += char(f3);
    }
    uint32_t xref_number = first_compressed + uint32_t(compressed.size());
    size_t at = file.size();
    file += std::to_string(xref_number) + " 0 obj\n<< /Type /XRef /W [1 4 1] /Size " + std::to_string(rows.size()) +
            " /Root 1 0 R /Length " + std::to_string(data.size()) + " " + extra + " >>\nstream\n" + data +
            "\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    return file;
}

const PdfObject* object(const Document& doc, uint32_t number, uint16_t generation = 0) {
    auto it = doc.object_table.find({number, generation});
    return it == doc.object_table.end() ? nullptr : &it->second;
}

TEST(Load, SizeBound) {
    std::string file = make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
    Limits exact;
    exact.max_file_bytes = file.size();
    EXPECT_TRUE(load(file, true, exact).ok());
    Limits smaller;
    smaller.max_file_bytes = file.size() - 1;
    auto r = load(file, true, smaller);
    EXPECT_EQ(format_error(r.error()), "Security limit exceeded: Input size " + std::to_string(file.size()) +
                                           " exceeds max_file_bytes " + std::to_string(file.size() - 1));
    // Bytes handed over become the source itself, under the same bound.
    auto bytes = std::make_shared<const Bytes>(file.begin(), file.end());
    auto kept = load_document(bytes, exact, true);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept->source, bytes);
    EXPECT_EQ(load_document(bytes, smaller, true).error().detail, r.error().detail);
}

TEST(Load, ObjectsAreStoredUnderTheirHeaders) {
    // Entry 2 points at the header of object 7; entries 3 and 4 share one offset; 5 is empty.
    std::string file = "%PDF-1.7\n";
    size_t at1 = file.size();
    file += "1 0 obj << /Type /Catalog /Pages 9 0 R >> endobj\n";
    size_t at7 = file.size();
    file += "7 0 obj 42 endobj\n";
    size_t at3 = file.size();
    file += "3 0 obj (three) endobj\n";
    size_t at4 = file.size();
    file += "4 0 obj endobj\n";
    size_t at_bad = file.size();
    file += "0 0 obj 1 endobj\n";
    size_t at_open = file.size();
    file += "6 0 obj << /A [1 2 endobj\n";
    size_t xref = file.size();
    auto line = [](size_t off) {
        char b[32];
        std::snprintf(b, sizeof b, "%010zu 00000 n \n", off);
        return std::string(b);
    };
    file += "xref\n0 10\n0000000000 65535 f \n" + line(at1) + line(at7) + line(at3) + line(at3) + line(at4) +
            line(at_bad) + line(at_open) + line(999999) + "0000000000 00000 f \ntrailer << /Size 10 /Root 1 0 R >>\n"
            "startxref\n" + std::to_string(xref) + "\n%%EOF";
    auto doc = load(file, false);
    ASSERT_TRUE(doc.ok()) << format_error(doc.error());
    EXPECT_EQ(*object(*doc, 7)->as_int(), 42);
    EXPECT_EQ(object(*doc, 2), nullptr);
    EXPECT_EQ(object(*doc, 3)->as_string()->bytes, "three");
    EXPECT_TRUE(object(*doc, 4)->is_null());
    EXPECT_EQ(object(*doc, 6), nullptr);
    EXPECT_EQ(doc->object_table.size(), 4u);
    EXPECT_EQ(doc->xref_sections, 1u);
    EXPECT_EQ(doc->source->size(), file.size());
}

TEST(Load, RecoveryAndChainErrors) {
    std::string good = make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
    std::string broken = good;
    broken.replace(broken.rfind("startxref") + 10, 1, "9");  // offset now past the end
    EXPECT_EQ(load(broken, false).error().kind, ErrorKind::InvalidXref);
    auto rebuilt = load(broken, true);
    ASSERT_TRUE(rebuilt.ok());
    EXPECT_EQ(rebuilt->xref_sections, 1u);
    EXPECT_EQ(*count_pages(*rebuilt), 0u);

    auto nothing = load("%PDF-1.7\nno objects at all\nstartxref\n99999\n%%EOF");
    EXPECT_EQ(format_error(nothing.error()), "Invalid cross-reference structure: XRef offset 99999 out of bounds (file len 48)");
}

TEST(Load, Versions) {
    struct Case {
        std::string header, catalog_version;
        PdfVersion header_version, effective;
    } cases[] = {
        {"1.4", "/Version /1.7", {1, 4}, {1, 7}},
        {"1.7", "/Version /1.4", {1, 7}, {1, 7}},
        {"1.7", "/Version /1.10", {1, 7}, {1, 10}},
        {"1.4", "/Version /1.7.3", {1, 4}, {1, 7}},
        {"1.4", "/Version /300.0", {1, 4}, {1, 4}},
        {"1.4", "/Version /2", {1, 4}, {1, 4}},
        {"1.4", "/Version (2.0)", {1, 4}, {1, 4}},
        {"1.4", "/Version /+2.+0", {1, 4}, {2, 0}},
    };
    for (const auto& c : cases) {
        auto doc = load(make_pdf({"<< /Type /Catalog " + c.catalog_version + " >>"}, "", c.header));
        ASSERT_TRUE(doc.ok());
        EXPECT_EQ(doc->header_version, c.header_version) << c.catalog_version;
        EXPECT_EQ(doc->effective_version, c.effective) << c.catalog_version;
    }
}

TEST(ObjectStreams, LoadedThroughCompressedEntries) {
    std::string file = file_with_xref_stream(
        {"<< /Type /Catalog /Pages 3 0 R >>", object_stream({{3, "<< /Type /Pages /Kids [] /Count 0 >>"}, {4, "[1 2]"}, {5, "(five)"}})},
        {{2, 2, 0}, {2, 2, 1}, {2, 2, 2}});
    auto doc = load(file, false);
    ASSERT_TRUE(doc.ok()) << format_error(doc.error());
    EXPECT_TRUE(object(*doc, 3));
    EXPECT_EQ(*object(*doc, 4), PdfObject(Array{1, 2}));
    EXPECT_TRUE(doc->trailer.get("Type")->is_name("XRef"));
    EXPECT_EQ(*count_pages(*doc), 0u);
}

TEST(ObjectStreams, HeaderAndExtendsRules) {
    auto table_with = [](std::vector<std::pair<uint32_t, std::string>> streams) {
        ObjectTable table;
        for (auto& [number, text] : streams) {
            Lexer lx(as_bytes(text), 0, false);
            table[{number, 0}] = **parse_object(lx, Limits{}, 0);
        }
        return table;
    };
    // What compressed entries for `numbers` in object stream `stream` receive.
    auto objects_of = [](const ObjectTable& table, uint32_t stream, const std::vector<uint32_t>& numbers) {
        Document doc;
        doc.object_table = table;
        for (uint32_t n : numbers) doc.compressed_entries[n] = stream;
        expand_object_streams(doc);
        EXPECT_TRUE(doc.compressed_entries.empty());
        std::map<uint32_t, PdfObject> got;
        for (const auto& [id, object] : doc.object_table)
            if (!table.count(id)) got[id.number] = object;
        return got;
    };
    // /N larger than the pairs present; a pair repeating a number.
    auto t = table_with({{10, object_stream({{1, "11"}, {2, "22"}}, "", "1 0 2 3 ")},
                         {11, object_stream({{7, "70"}, {7, "71"}})}});
    EXPECT_EQ(objects_of(t, 10, {1, 2, 3}).size(), 2u);
    EXPECT_EQ(*objects_of(t, 11, {7}).at(7).as_int(), 71);

    // A number that wraps to 0 is skipped; a negative offset ends the header.
    auto w = table_with({{20, object_stream({{1, "5"}, {2, "6"}, {3, "7"}}, "", "4294967296 0 2 2 3 -1 ")}});
    auto r20 = objects_of(w, 20, {1, 2, 3});
    ASSERT_EQ(r20.size(), 1u);
    EXPECT_EQ(*r20.at(2).as_int(), 6);

    // Extends in a cycle: A gets B's objects and its own (A's win); B's extension of A is ignored.
    auto e = table_with({{30, object_stream({{1, "(a1)"}, {2, "(a2)"}}, "/Extends 31 0 R")},
                         {31, object_stream({{2, "(b2)"}, {3, "(b3)"}}, "/Extends 30 0 R")}});
    auto r30 = objects_of(e, 30, {1, 2, 3});
    ASSERT_EQ(r30.size(), 3u);
    EXPECT_EQ(r30.at(2).as_string()->bytes, "a2");
    EXPECT_EQ(r30.at(3).as_string()->bytes, "b3");

    // A missing stream, one of generation 1, and a /First beyond the data give nothing; /First at
    // the very end is no error but holds no object.
    EXPECT_TRUE(objects_of(e, 99, {1}).empty());
    ObjectTable gen1;
    gen1[{12, 1}] = t.at({10, 0});
    EXPECT_TRUE(objects_of(gen1, 12, {1}).empty());
    auto bad_first = table_with({{40, "<< /N 1 /First 99 /Length 3 >>\nstream\n1 0\nendstream"}});
    EXPECT_EQ(format_error(parse_object_stream(*bad_first.at({40, 0}).as_stream(), Limits{}).error()),
              "Invalid cross-reference structure: /ObjStm /First offset out of bounds");
    EXPECT_TRUE(objects_of(bad_first, 40, {1}).empty());
    auto first_at_end = table_with({{41, "<< /N 1 /First 4 /Length 4 >>\nstream\n1 0 \nendstream"}});
    EXPECT_TRUE(parse_object_stream(*first_at_end.at({41, 0}).as_stream(), Limits{})->empty());
}

TEST(ObjectStreams, UndecodableStreamContributesNothing) {
    std::string file = file_with_xref_stream(
        {"<< /Type /Catalog /Pages 3 0 R >>",
         "<< /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /Length 8 >>\nstream\nnotflate\nendstream"},
        {{2, 2, 0}});
    auto doc = load(file, false);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(object(*doc, 3), nullptr);
    EXPECT_EQ(*count_pages(*doc), 0u);  // the missing page tree reads as Null and holds nothing
}

// ---------------------------------------------------------------------------------------------
// Real-world damage that peers read: each fixture gives 0 pages or loses objects without the
// mend, and the page count and objects the peers see with it.

// A file whose objects 1 (catalog), 2 (page tree) and 3 (page) live in object stream 5, with a
// cross-reference stream (object 6) compressed by `compress`; with `trailer` a classic section
// after it names the stream (a hybrid file) and holds the trailer.
std::string object_stream_file(const std::function<std::string(const std::string&)>& compress, bool trailer) {
    const std::string content = "BT /F1 12 Tf 72 700 Td (Hello) Tj ET";
    std::string file = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::map<uint32_t, std::array<uint32_t, 3>> rows{{0, {0, 0, 65535}}};
    rows[4] = {1, uint32_t(file.size()), 0};
    file += "4 0 obj\n<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream\nendobj\n";
    rows[5] = {1, uint32_t(file.size()), 0};
    file += "5 0 obj\n" +
            object_stream({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                           {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                           {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>"}}) +
            "\nendobj\n";
    for (uint32_t i = 0; i < 3; ++i) rows[i + 1] = {2, 5, i};
    const size_t xref_at = file.size();
    rows[6] = {1, uint32_t(xref_at), 0};
    std::string data;
    for (const auto& [n, row] : rows) {
        data += char(row[0]);
        for (int shift = 24; shift >= 0; shift -= 8) data += char((row[1] >> shift) & 0xFF);
        data += char(row[2] >> 8);
        data += char(row[2] & 0xFF);
    }
    const std::string encoded = compress(data);
    file += "6 0 obj\n<< /Type /XRef /Size 7 /W [1 4 2] " + std::string(trailer ? "" : "/Root 1 0 R ") +
            "/Filter /FlateDecode /Length " + std::to_string(encoded.size()) + " >>\nstream\n" + encoded +
            "\nendstream\nendobj\n";
    size_t startxref = xref_at;
    if (trailer) {
        startxref = file.size();
        char line[32];
        std::snprintf(line, sizeof line, "%010u 00000 n \n", rows[4][1]);
        file += "xref\n0 1\n0000000000 65535 f \n4 1\n" + std::string(line) + "trailer\n<< /Size 7 /Root 1 0 R /XRefStm " +
                std::to_string(xref_at) + " >>\n";
    }
    return file + "startxref\n" + std::to_string(startxref) + "\n%%EOF\n";
}

std::string zlib_with(const std::string& data, int flush) {
    z_stream z{};
    deflateInit(&z, 6);
    std::string out(deflateBound(&z, uLong(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, flush);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// What qpdf says of a file: its page count, and (with --show-xref) its objects in use.
struct QpdfView {
    std::string pages;
    size_t objects = 0;
};
QpdfView qpdf_view(const std::string& file) {
    testing::TempDir dir;
    testing::write_file(dir.file("in.pdf"), file);
    QpdfView view;
    view.pages = testing::tool_output("qpdf --show-npages " + dir.file("in.pdf") + " 2>/dev/null", {0, 3});
    const std::string xref = testing::tool_output("qpdf --show-xref " + dir.file("in.pdf") + " 2>/dev/null", {0, 3});
    for (size_t p = 0; (p = xref.find("uncompressed", p)) != std::string::npos; ++p) ++view.objects;
    for (size_t p = 0; (p = xref.find("compressed; stream", p)) != std::string::npos; ++p) ++view.objects;
    return view;
}

// A cross-reference stream that an annotation tool flushed and never finished: its Flate data
// ends right after a complete block. The chain reads, instead of failing over to a rebuild that
// loses the objects of the object stream.
TEST(RealFiles, UnfinishedFlateCrossReferenceStream) {
    const std::string file = object_stream_file([](const std::string& d) { return zlib_with(d, Z_SYNC_FLUSH); }, false);
    auto doc = load(file, false);
    ASSERT_TRUE(doc.ok()) << format_error(doc.error());
    EXPECT_EQ(*count_pages(*doc), 1u);
    EXPECT_EQ(doc->object_table.size(), 6u);
    if (testing::have_tool_or_skip("qpdf")) {
        const QpdfView qpdf = qpdf_view(file);
        EXPECT_EQ(qpdf.pages, "1\n");
        EXPECT_EQ(doc->object_table.size(), qpdf.objects);
    }
}

// Offsets that do not lead to their objects: a whole table shifted by a few bytes, an entry
// pointing at another object's header, one past the end of the file. Each object is found by
// its header instead; an entry whose object has no header anywhere still contributes what its
// offset holds.
TEST(RealFiles, StaleOffsetsFindTheirObjects) {
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        "<< /Length 5 0 R >>\nstream\nBT ET\nendstream", "5"};
    const std::string good = make_pdf(objects);
    const Document want = *load(good);
    auto shifted = [&](const std::function<std::string(size_t, const std::string&)>& entry) {
        std::string file = good;
        const size_t table = file.find("xref\n0 6\n") + 9 + 20;
        for (size_t i = 0; i < objects.size(); ++i) {
            const size_t at = table + 20 * i;
            file.replace(at, 20, entry(i, file.substr(at, 20)));
        }
        return file;
    };
    auto plus = [](size_t delta) {
        return [delta](size_t, const std::string& line) {
            char b[32];
            std::snprintf(b, sizeof b, "%010llu 00000 n \n", std::stoull(line.substr(0, 10)) + delta);
            return std::string(b);
        };
    };
    const std::string by_three = shifted(plus(3));
    const std::string rotated = shifted([&](size_t i, const std::string&) {
        // Each entry names the next object's offset; the last one points past the end.
        const size_t table = good.find("xref\n0 6\n") + 9 + 20;
        if (i + 1 == objects.size()) return std::string("0099999999 00000 n \n");
        return good.substr(table + 20 * (i + 1), 20);
    });
    for (const std::string& file : {by_three, rotated}) {
        auto doc = load(file, false);
        ASSERT_TRUE(doc.ok()) << format_error(doc.error());
        EXPECT_EQ(doc->object_table, want.object_table);
        EXPECT_EQ(*count_pages(*doc), 1u);
        if (testing::have_tool_or_skip("qpdf")) {
            const QpdfView qpdf = qpdf_view(file);
            EXPECT_EQ(qpdf.pages, "1\n");
            EXPECT_EQ(qpdf_view(good).objects, doc->object_table.size());
        }
    }
    // The header scan is built once and shared: a table of many stale entries stays linear.
    std::vector<std::string> many{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"};
    for (int i = 0; i < 50000; ++i) many.push_back("[" + std::to_string(i) + "]");
    std::string big = make_pdf(many);
    const size_t table = big.find("xref\n0 ") + big.substr(big.find("xref\n0 ")).find('\n', 5) + 1 + 20;
    for (size_t i = 0; i < many.size(); ++i) big[table + 20 * i + 9] = big[table + 20 * i + 9] == '9' ? '0' : '9';
    auto doc = load(big, false);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->object_table.size(), many.size());
}

// A damaged file that keeps its objects in object streams: the scan finds the streams, and their
// objects fill in the numbers no object header defines, so the pages come back. The rebuilt
// document holds the same objects as the intact file; MuPDF finds the page too (qpdf 11 does not
// look into object streams when it rebuilds).
TEST(RealFiles, RecoveryReadsObjectStreams) {
    auto compress = [](const std::string& d) { return zlib_with(d, Z_FINISH); };
    for (bool trailer : {true, false}) {
        SCOPED_TRACE(trailer ? "trailer" : "no trailer");
        const std::string intact = object_stream_file(compress, trailer);
        const Document want = *load(intact, false);
        std::string damaged = intact;
        damaged.replace(damaged.rfind("startxref") + 10, std::string::npos, "99999999\n%%EOF\n");
        EXPECT_FALSE(load(damaged, false).ok());
        auto doc = load(damaged, true);
        ASSERT_TRUE(doc.ok()) << format_error(doc.error());
        EXPECT_EQ(doc->object_table, want.object_table);
        EXPECT_EQ(*count_pages(*doc), 1u);
        EXPECT_EQ(*doc->trailer.get("Root")->as_reference(), (ObjectId{1, 0}));
        if (testing::have_tool_or_skip("mutool")) {
            testing::TempDir dir;
            testing::write_file(dir.file("d.pdf"), damaged);
            EXPECT_NE(testing::tool_output("mutool info " + dir.file("d.pdf") + " 2>/dev/null").find("Pages: 1\n"),
                      std::string::npos);
        }
    }

    // An object with a header of its own keeps it; of two streams holding one number the later
    // one in the file wins; max_objects bounds what the streams add.
    std::string file = "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
    file += "8 0 obj " + object_stream({{1, "(stream one)"}, {2, "(early)"}, {3, "(three)"}}) + " endobj\n";
    file += "9 0 obj " + object_stream({{2, "<< /Type /Pages /Kids [] /Count 0 >>"}, {4, "(four)"}}) + " endobj\n";
    file += "trailer << /Root 1 0 R >>\n%%EOF\n";
    auto doc = load(file);
    ASSERT_TRUE(doc.ok());
    EXPECT_TRUE(object(*doc, 1)->as_dict());
    EXPECT_TRUE(object(*doc, 2)->as_dict());
    EXPECT_EQ(object(*doc, 3)->as_string()->bytes, "three");
    EXPECT_EQ(object(*doc, 4)->as_string()->bytes, "four");
    Limits few;
    few.max_objects = 4;
    auto bounded = load(file, true, few);
    ASSERT_TRUE(bounded.ok());
    EXPECT_EQ(bounded->object_table.size(), 4u);
}

// Resolution and the page tree over a small document.
Document doc_of(const std::vector<std::string>& objects) {
    auto doc = load(make_pdf(objects));
    EXPECT_TRUE(doc.ok()) << format_error(doc.error());
    return doc.ok() ? std::move(doc).value() : new_document();
}

TEST(Resolve, ReferencesAndCycles) {
    Document doc = doc_of({"<< /Type /Catalog >>", "3 0 R", "2 0 R", "5 0 R", "(five)"});
    EXPECT_TRUE((*resolve(doc, PdfObject(ObjectId{9, 0})))->is_null());
    EXPECT_EQ((*resolve(doc, PdfObject(ObjectId{5, 1})))->as_string()->bytes, "five");
    EXPECT_EQ(format_error(resolve(doc, PdfObject(ObjectId{3, 0})).error()), "Cyclic indirect reference to 3 0 R");
    EXPECT_EQ((*resolve(doc, PdfObject(ObjectId{4, 0})))->as_string()->bytes, "five");

    // A chain of 64 references resolves, 65 fails with the hop bound.
    Document chain = new_document();
    for (uint32_t i = 10; i < 10 + 65; ++i) chain.object_table[{i, 0}] = ObjectId{i + 1, 0};
    chain.object_table[{75, 0}] = 1;
    EXPECT_TRUE(resolve(chain, PdfObject(ObjectId{12, 0})).ok());
    EXPECT_EQ(format_error(resolve(chain, PdfObject(ObjectId{11, 0})).error()),
              "Security limit exceeded: Indirect reference chain exceeded max_recursion_depth");
    EXPECT_TRUE(get_object(chain, {10, 0}).ok());
}

TEST(Resolve, CatalogAndRectangles) {
    Document doc = new_document();
    doc.trailer.remove("Root");
    EXPECT_EQ(format_error(get_catalog(doc).error()), "ISO 32000-2 validation error: Trailer missing /Root Catalog reference");
    EXPECT_EQ(format_error(root_id(doc).error()), "ISO 32000-2 validation error: Trailer missing indirect /Root reference");
    doc.trailer.set("Root", 5);
    EXPECT_EQ(format_error(get_catalog(doc).error()), "ISO 32000-2 validation error: /Root object is not a Dictionary");

    struct Case {
        PdfObject value;
        std::string result;
    } cases[] = {
        {Array{1, 2, 3}, "ISO 32000-2 validation error: Rectangle array has fewer than 4 numbers"},
        {Array{1, 2, 3, 4, 5}, "1 2 3 4"},
        {Array{0, 0, 612.5, 792}, "0 0 612.5 792"},
        {Array{10, 20, 5, 5}, "10 20 5 5"},
        {Array{1, 2, PdfObject::string("x"), 4}, "ISO 32000-2 validation error: Non-numeric entry in Rectangle"},
        {PdfObject::name("R"), "ISO 32000-2 validation error: Rectangle is not an Array"},
    };
    for (const auto& c : cases) {
        auto r = read_rectangle(doc, c.value);
        std::string text = r.ok() ? std::to_string(int(r->x0)) + " " + std::to_string(int(r->y0)) + " " +
                                        (r->x1 == 612.5 ? "612.5" : std::to_string(int(r->x1))) + " " +
                                        std::to_string(int(r->y1))
                                  : format_error(r.error());
        EXPECT_EQ(text, c.result);
    }
}

TEST(PageTree, InheritanceAndShapes) {
    Document doc = doc_of({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 7 5 0 R 6 0 R] /MediaBox [0 0 595 842] /Rotate -90 "
        "/Resources << /Font << /F1 9 0 R >> >> >>",
        "<< /Type /Page >>",
        "<< /Type /Page /MediaBox [0 0 (x) 1] /Rotate 90.0 /CropBox [1 1 2 2] /Resources 8 0 R >>",
        "<< /Kids [] >>",
        "<< /Type /Pages >>",
        "<< /Type /Page >>",
        "<< /XObject << >> >>",
    });
    auto pages = list_pages(doc);
    ASSERT_TRUE(pages.ok()) << format_error(pages.error());
    ASSERT_EQ(pages->size(), 2u);
    const PageInfo& p = (*pages)[0];
    EXPECT_EQ(p.media_box, (Rectangle{0, 0, 595, 842}));
    EXPECT_EQ(p.crop_box, p.media_box);
    EXPECT_EQ(p.rotate, 270u);
    EXPECT_EQ(p.id, (ObjectId{3, 0}));
    EXPECT_TRUE(p.resources->contains("Font"));
    const PageInfo& q = (*pages)[1];
    EXPECT_EQ(q.index, 1u);
    EXPECT_EQ(q.media_box, (Rectangle{0, 0, 595, 842}));
    EXPECT_EQ(q.crop_box, (Rectangle{1, 1, 2, 2}));
    EXPECT_EQ(q.rotate, 270u);
    EXPECT_TRUE(q.resources->contains("XObject"));

    Document twice = doc_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 3 0 R] >>",
                             "<< /Type /Page >>"});
    EXPECT_EQ(format_error(list_pages(twice).error()), "Cyclic indirect reference to 3 0 R");
    Document direct = doc_of({"<< /Type /Catalog /Pages << /Kids [] >> >>"});
    EXPECT_EQ(format_error(list_pages(direct).error()), "ISO 32000-2 validation error: Catalog missing /Pages reference");
}

// The catalog's /Pages names the root of the tree. A root that is itself a page is read as that
// page; any other dictionary there (a JavaScript action, say) holds no page, as qpdf reads it,
// and the mending of damaged pages leaves it alone.
TEST(PageTree, ARootThatIsNoNodeHoldsNoPage) {
    const struct {
        std::string root;
        uint64_t pages;
    } cases[] = {
        {"<< /Type /Action /S /JavaScript /JS (app.alert\\(1\\);) >>", 0},
        {"<< /S /JavaScript /JS (app.alert\\(1\\);) >>", 0},
        {"<< /Foo 1 >>", 0},
        {"<< >>", 0},
        {"<< /Type /Page >>", 1},
        {"<< /MediaBox [0 0 200 200] >>", 1},
        {"<< /Contents 3 0 R >>", 1},
        {"<< /Resources << >> >>", 1},
        {"<< /Type /Pages /Kids [] >>", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        const std::string file =
            make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", c.root, "<< /Length 0 >>\nstream\n\nendstream"});
        auto doc = load(file);
        ASSERT_TRUE(doc.ok());
        EXPECT_EQ(*count_pages(*doc), c.pages);
        EXPECT_EQ(*count_readable_pages(*doc), c.pages);
        mend_damaged_pages(*doc);
        EXPECT_EQ(*count_pages(*doc), c.pages);
        EXPECT_EQ(doc->object_table.size(), c.pages ? 4u : 3u);
        if (c.pages == 0 && testing::have_tool("qpdf")) {
            testing::TempDir dir;
            testing::write_file(dir.file("in.pdf"), file);
            auto qpdf = testing::run_command("qpdf --show-npages " + dir.file("in.pdf") + " 2>/dev/null");
            EXPECT_TRUE(qpdf.status == 0 || qpdf.status == 3) << qpdf.status;
            EXPECT_EQ(qpdf.out, "0\n");
        }
    }
}

TEST(PageTree, DirectKidsGetNumbersWhenLoaded) {
    // A page and a node holding a page, both held directly in /Kids, between two numbered pages.
    Document doc = doc_of({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R << /Type /Page /Rotate 90 >> << /Kids [<< /Type /Page /Tag 1 >>] >> 3 0 R] >>",
        "<< /Type /Page >>",
    });
    Document twice = doc_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 3 0 R] >>",
                             "<< /Type /Page >>"});
    const Array& kids = *doc.object_table.at({2, 0}).dict()->get("Kids")->as_array();
    ASSERT_EQ(kids.size(), 4u);
    for (const PdfObject& kid : kids) EXPECT_TRUE(kid.as_reference());
    EXPECT_EQ(*kids[1].as_reference(), (ObjectId{4, 0}));
    EXPECT_EQ(*kids[2].as_reference(), (ObjectId{5, 0}));
    // Page 3 is listed twice, so the walk fails as it does for any page listed twice; the numbers
    // are given before any walk.
    EXPECT_EQ(format_error(list_pages(doc).error()), "Cyclic indirect reference to 3 0 R");
    doc.object_table.at({2, 0}).dict()->get("Kids")->as_array()->pop_back();
    auto pages = list_pages(doc);
    ASSERT_TRUE(pages.ok()) << format_error(pages.error());
    ASSERT_EQ(pages->size(), 3u);
    EXPECT_EQ((*pages)[1].id, (ObjectId{4, 0}));
    EXPECT_EQ((*pages)[1].rotate, 90u);
    EXPECT_EQ((*pages)[2].id, (ObjectId{6, 0}));
    EXPECT_TRUE(doc.object_table.at({6, 0}).dict()->contains("Tag"));
    if (testing::have_tool("qpdf")) {
        testing::TempDir dir;
        testing::write_file(dir.file("direct.pdf"), make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                              "<< /Type /Pages /Count 2 /Kids [<< /Type /Page >> "
                                                              "<< /Type /Page >>] >>"}));
        auto qpdf = testing::run_command("qpdf --show-npages " + dir.file("direct.pdf") + " 2>/dev/null");
        EXPECT_EQ(qpdf.status, 0);
        auto loaded = load(testing::read_file(dir.file("direct.pdf")));
        EXPECT_EQ(std::to_string(*count_pages(*loaded)) + "\n", qpdf.out);
    } else {
        GTEST_SKIP() << "qpdf is not installed";
    }
}

TEST(PageTree, UnreadablePagesAreNamed) {
    // Page 2 (5 0) does not parse; page 3 names a content stream that is not there.
    const std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 5 0 R 6 0 R 7 null] >>",
        "<< /Type /Page /Contents [4 0 R null] >>",
        "<< /Length 0 >>\nstream\n\nendstream",
        "<< /Type /Page /Bad <4G> >>",
        "<< /Type /Page /Contents [4 0 R 9 0 R] >>",
    };
    Document doc = doc_of(objects);
    EXPECT_EQ(format_error(list_pages(doc).error()), "ISO 32000-2 validation error: Page 2 cannot be read (object 5 0 R)");
    EXPECT_EQ(format_error(*unreadable_page(doc)), format_error(list_pages(doc).error()));
    EXPECT_EQ(*count_readable_pages(doc), 2u);
    EXPECT_EQ(doc.unreadable_objects, std::vector<uint32_t>{5});
    // Object 9 is absent, which makes the reference null: no content, not an unreadable page.
    doc.object_table.at({2, 0}).dict()->set("Kids", Array{ObjectId{3, 0}, ObjectId{6, 0}});
    EXPECT_EQ(list_pages(doc)->size(), 2u);
    // Object 5 is listed in use and could not be read.
    doc.object_table.at({6, 0}).dict()->set("Contents", ObjectId{5, 0});
    EXPECT_EQ(format_error(list_pages(doc).error()),
              "ISO 32000-2 validation error: Page 2 cannot be read (content stream 5 0 R)");
    // Nor is a cross-reference stream a content stream.
    doc.object_table.at({4, 0}).dict()->set("Type", PdfObject::name("XRef"));
    EXPECT_EQ(format_error(list_pages(doc).error()),
              "ISO 32000-2 validation error: Page 1 cannot be read (content stream 4 0 R)");
    // A stream is no page, even one whose dictionary says it is.
    doc.object_table.at({4, 0}).dict()->set("Type", PdfObject::name("Page"));
    doc.object_table.at({2, 0}).dict()->set("Kids", Array{ObjectId{3, 0}, ObjectId{4, 0}});
    EXPECT_EQ(format_error(list_pages(doc).error()), "ISO 32000-2 validation error: Page 2 cannot be read (object 4 0 R)");
    EXPECT_EQ(*count_readable_pages(doc), 1u);
    // Other faults of the tree are no unreadable page.
    doc.object_table.at({2, 0}).dict()->set("Kids", Array{ObjectId{3, 0}, ObjectId{3, 0}});
    EXPECT_FALSE(unreadable_page(doc));
    doc.object_table.at({2, 0}).dict()->set("Kids", Array{ObjectId{3, 0}});
    EXPECT_EQ(list_pages(doc)->size(), 1u);
    EXPECT_FALSE(unreadable_page(doc));
    // A kid that leads into a loop of references resolves to nothing and is reported as the
    // loop, like a page listed twice.
    doc.object_table[{10, 0}] = PdfObject(ObjectId{11, 0});
    doc.object_table[{11, 0}] = PdfObject(ObjectId{10, 0});
    doc.object_table.at({2, 0}).dict()->set("Kids", Array{ObjectId{3, 0}, ObjectId{10, 0}});
    EXPECT_EQ(format_error(list_pages(doc).error()), "Cyclic indirect reference to 10 0 R");
    EXPECT_EQ(format_error(count_readable_pages(doc).error()), "Cyclic indirect reference to 10 0 R");
    EXPECT_FALSE(unreadable_page(doc));
}

// A one-page file whose page names `contents`, object 4 ("One") and 6 ("Two") being content
// streams and 7 a stored null, with an update appended that frees object 4.
std::string file_freeing_4(const std::string& contents) {
    auto stream = [](const std::string& text) {
        const std::string data = "BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET";
        return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    std::string file = make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [5 0 R] /Count 1 >>",
                                 "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", stream("One"),
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
                                 ">> >> /Contents " + contents + " >>",
                                 stream("Two"), "null"});
    const std::string prev = file.substr(file.rfind("startxref") + 10, file.rfind("%%EOF") - file.rfind("startxref") - 11);
    const size_t at = file.size();
    return file + "xref\n0 1\n0000000000 65535 f \n4 1\n0000000000 00001 f \ntrailer\n<< /Size 8 /Root 1 0 R /Prev " +
           prev + " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
}

TEST(PageTree, FreedOrAbsentContentIsNoContent) {
    // A reference to a freed, absent (9 0 R) or null object is null: the page reads without it.
    const struct {
        std::string contents, content;
    } cases[] = {
        {"4 0 R", ""},
        {"[4 0 R 6 0 R]", "BT /F1 12 Tf 72 700 Td (Two) Tj ET"},
        {"[6 0 R 4 0 R 6 0 R]", "BT /F1 12 Tf 72 700 Td (Two) Tj ET\nBT /F1 12 Tf 72 700 Td (Two) Tj ET"},
        {"9 0 R", ""},
        {"[9 0 R 6 0 R]", "BT /F1 12 Tf 72 700 Td (Two) Tj ET"},
        {"7 0 R", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        auto doc = load(file_freeing_4(c.contents), false);
        ASSERT_TRUE(doc.ok()) << format_error(doc.error());
        EXPECT_EQ(doc->xref_sections, 2u);
        EXPECT_TRUE(doc->unreadable_objects.empty());
        auto pages = list_pages(*doc);
        ASSERT_TRUE(pages.ok()) << format_error(pages.error());
        ASSERT_EQ(pages->size(), 1u);
        EXPECT_FALSE(unreadable_page(*doc));
        auto content = page_content(*doc, (*pages)[0].id);
        ASSERT_TRUE(content.ok()) << format_error(content.error());
        EXPECT_EQ(testing::to_string(*content), c.content);
    }
    // mutool reads a freed content stream as none (pdftotext rebuilds the table when a page needs a
    // freed object, and finds the old stream again).
    if (!testing::have_tool("mutool")) GTEST_SKIP() << "mutool is not installed";
    testing::TempDir dir;
    for (const auto& [contents, words] : {std::pair<std::string, std::string>{"4 0 R", ""}, {"[4 0 R 6 0 R]", "Two"}}) {
        testing::write_file(dir.file("freed.pdf"), file_freeing_4(contents));
        auto mutool = testing::run_command("mutool draw -q -F txt " + dir.file("freed.pdf") + " 2>/dev/null");
        EXPECT_EQ(mutool.status, 0);
        std::string text;
        for (char ch : mutool.out)
            if (!std::isspace(static_cast<unsigned char>(ch))) text += ch;
        EXPECT_EQ(text, words) << contents;
    }
}

TEST(PageTree, FreedOrAbsentKidsAreNoPage) {
    // Pages 3 and 5, under the root and under node 10; among their siblings object 4 (a page an
    // update frees), 9 (absent), 6 (a stored null) and 7 (a reference to 4).
    std::string file = make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                 "<< /Type /Pages /Kids [10 0 R 9 0 R 5 0 R] /Count 2 >>",
                                 "<< /Type /Page /Parent 10 0 R >>", "<< /Type /Page /Parent 10 0 R >>",
                                 "<< /Type /Page /Parent 2 0 R >>", "null", "4 0 R", "<< >>", "<< >>",
                                 "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 3 0 R 6 0 R 7 0 R] /Count 1 >>"});
    const size_t startxref = file.rfind("startxref");
    const std::string prev = file.substr(startxref + 10, file.rfind("%%EOF") - startxref - 11);
    const size_t at = file.size();
    file += "xref\n0 1\n0000000000 65535 f \n4 1\n0000000000 00001 f \n9 1\n0000000000 00001 f \n"
            "trailer\n<< /Size 11 /Root 1 0 R /Prev " + prev + " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    auto loaded = load(file, false);
    ASSERT_TRUE(loaded.ok()) << format_error(loaded.error());
    Document& doc = *loaded;
    auto pages = list_pages(doc);
    ASSERT_TRUE(pages.ok()) << format_error(pages.error());
    ASSERT_EQ(pages->size(), 2u);
    EXPECT_EQ((*pages)[0].id, (ObjectId{3, 0}));
    EXPECT_EQ((*pages)[1].id, (ObjectId{5, 0}));
    EXPECT_EQ((*pages)[1].index, 1u);
    EXPECT_EQ(*count_readable_pages(doc), 2u);
    EXPECT_FALSE(unreadable_page(doc));
    // A written copy lists no null among the kids.
    mend_damaged_pages(doc);
    EXPECT_EQ(*doc.object_table.at({2, 0}).dict()->get("Kids"), PdfObject(Array{ObjectId{10, 0}, ObjectId{5, 0}}));
    EXPECT_EQ(*doc.object_table.at({10, 0}).dict()->get("Kids"), PdfObject(Array{ObjectId{3, 0}}));
    EXPECT_EQ(list_pages(doc)->size(), 2u);
    // A kid that is there and is no page still makes a page that cannot be read.
    doc.object_table.at({10, 0}).dict()->set("Kids", Array{ObjectId{3, 0}, ObjectId{8, 0}});
    doc.object_table.at({8, 0}) = PdfObject(int64_t(12));
    EXPECT_EQ(format_error(list_pages(doc).error()), "ISO 32000-2 validation error: Page 2 cannot be read (object 8 0 R)");
}

TEST(PageTree, ObjectsListedButLostAreUnreadable) {
    // Object 4 is listed in use but its header is neither where the table says nor anywhere else
    // in the file; object 7 is listed in object stream 5, which holds only object 6.
    std::string file = file_with_xref_stream(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /Contents [4 0 R 7 0 R] >>", "<< /Length 1 >>\nstream\nq\nendstream",
         object_stream({{6, "(six)"}})},
        {{2, 5, 0}, {2, 5, 1}});
    file.replace(file.find("4 0 obj"), 7, "4 0 jbo");
    auto doc = load(file, false);
    ASSERT_TRUE(doc.ok()) << format_error(doc.error());
    EXPECT_EQ(doc->unreadable_objects, (std::vector<uint32_t>{4, 7}));
    EXPECT_EQ(format_error(list_pages(*doc).error()),
              "ISO 32000-2 validation error: Page 1 cannot be read (content stream 4 0 R)");
    doc->object_table.at({3, 0}).dict()->set("Contents", ObjectId{7, 0});
    EXPECT_EQ(format_error(list_pages(*doc).error()),
              "ISO 32000-2 validation error: Page 1 cannot be read (content stream 7 0 R)");
}

// An object that a bound of the limits keeps from being read (nested deeper than
// max_recursion_depth), in the file or in an object stream, is lost like a damaged one, and the
// document says which bound cost it: a reader whose bounds are wider reads it. An object lost to
// damage, or a deep one the file does not list in use, says nothing.
TEST(Load, ObjectsLostAtABoundAreNamed) {
    const std::string deep = std::string(70, '[') + "(Halvorsen)" + std::string(70, ']');
    const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>", pages = "<< /Type /Pages /Kids [] /Count 0 >>";
    struct Case {
        const char* what;
        std::string file;
        std::string lost;
    } cases[] = {
        {"in the file", file_with_xref_stream({catalog, pages, deep}, {}),
         "object 3: Recursion depth exceeded limit 64"},
        {"in an object stream", file_with_xref_stream({catalog, pages, object_stream({{4, deep}, {5, "(five)"}})}, {{2, 3, 0}, {2, 3, 1}}),
         "object 4 of object stream 3: Recursion depth exceeded limit 64"},
        {"damaged", file_with_xref_stream({catalog, pages, "[(Halvorsen) 1 0 R >>"}, {}), ""},
        {"within the bound", file_with_xref_stream({catalog, pages, std::string(60, '[') + std::string(60, ']')}, {}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = load(c.file, false);
        ASSERT_TRUE(doc.ok()) << format_error(doc.error());
        EXPECT_EQ(doc->lost_at_bound, c.lost);
    }
}

TEST(PageTree, PageAndDepthBounds) {
    auto flat = [](uint32_t pages) {
        Document doc = new_document();
        Array kids;
        for (uint32_t i = 0; i < pages; ++i) {
            uint32_t id = add_object(doc, Dictionary{{"Type", PdfObject::name("Page")}});
            kids.push_back(ObjectId{id, 0});
        }
        doc.object_table[{2, 0}].as_dict()->set("Kids", std::move(kids));
        return doc;
    };
    EXPECT_EQ(*count_pages(flat(100000)), 100000u);
    EXPECT_EQ(format_error(count_pages(flat(100001)).error()), "Security limit exceeded: max_pages limit exceeded");

    auto deep = [](uint32_t levels) {
        Document doc = new_document();
        uint32_t parent = 2;
        for (uint32_t i = 0; i < levels; ++i) {
            uint32_t id = add_object(doc, Dictionary{{"Type", PdfObject::name("Pages")}});
            doc.object_table[{parent, 0}].as_dict()->set("Kids", Array{ObjectId{id, 0}});
            parent = id;
        }
        doc.object_table[{parent, 0}] = Dictionary{{"Type", PdfObject::name("Page")}};
        return doc;
    };
    EXPECT_EQ(*count_pages(deep(64)), 1u);
    EXPECT_EQ(format_error(count_pages(deep(65)).error()), "Security limit exceeded: Page tree depth exceeded");
}

TEST(PageContent, JoinsStreams) {
    auto with_contents = [](const std::string& contents) {
        return doc_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>",
                       "<< /Type /Page " + contents + " >>", "<< /Length 1 >>\nstream\nq\nendstream",
                       "<< /Length 1 >>\nstream\nQ\nendstream", "<< /Length 0 >>\nstream\n\nendstream",
                       "<< /Length 4 >>\nstream\n(Pot\nendstream", "<< /Length 7 >>\nstream\nato) Tj\nendstream"});
    };
    auto text = [](const Document& doc) {
        auto c = page_content(doc, {3, 0});
        return c.ok() ? std::string(c->begin(), c->end()) : format_error(c.error());
    };
    EXPECT_EQ(text(with_contents("/Contents [4 0 R 5 0 R]")), "q\nQ");
    EXPECT_EQ(text(with_contents("/Contents [6 0 R 4 0 R 9 0 R]")), "q");
    EXPECT_EQ(text(with_contents("/Contents 5 0 R")), "Q");
    // A string that runs on from one stream into the next continues there.
    EXPECT_EQ(text(with_contents("/Contents [7 0 R 6 0 R 8 0 R 4 0 R]")), "(Potato) Tj\nq");
    EXPECT_EQ(text(with_contents("")), "");
    EXPECT_EQ(text(with_contents("/Contents 12")), "");
    EXPECT_EQ(format_error(page_content(with_contents(""), {9, 0}).error()),
              "ISO 32000-2 validation error: Page reference is not a dictionary");
}

TEST(Graph, ReferencesPruningSignatures) {
    std::vector<ObjectId> refs;
    Lexer lx(as_bytes("[1 0 R << /B [3 0 R 1 0 R] /A 2 0 R >>]"), 0, false);
    collect_references(**parse_object(lx, Limits{}, 0), refs);
    EXPECT_EQ(refs, (std::vector<ObjectId>{{1, 0}, {2, 0}, {3, 0}, {1, 0}}));
    refs.clear();
    collect_references(PdfStream{Dictionary{}, SharedBytes(testing::to_bytes("9 0 R"))}, refs);
    EXPECT_TRUE(refs.empty());

    Document doc;
    doc.trailer = Dictionary{{"Root", ObjectId{1, 0}}, {"Size", 5}, {"Prev", ObjectId{4, 0}}};
    doc.object_table[{1, 0}] = Dictionary{{"Kid", ObjectId{2, 1}}, {"Self", ObjectId{1, 0}}};
    doc.object_table[{2, 0}] = Dictionary{{"Back", ObjectId{1, 0}}};
    doc.object_table[{3, 0}] = Dictionary{{"Orphan", ObjectId{4, 0}}};
    doc.object_table[{4, 0}] = 1;
    EXPECT_EQ(prune_unreachable(doc), 2u);
    EXPECT_EQ(doc.object_table.size(), 2u);

    Document sig = new_document();
    sig.object_table[{5, 0}] = Dictionary{{"FT", PdfObject::name("Sig")}};
    sig.object_table[{6, 0}] = Dictionary{{"Type", PdfObject::name("Sig")}};
    sig.object_table[{7, 0}] = Dictionary{{"ByteRange", Array{}}};
    sig.object_table[{8, 0}] = Dictionary{{"FT", PdfObject::string("Sig")}};
    EXPECT_EQ(find_signature_objects(sig), (std::vector<ObjectId>{{5, 0}, {6, 0}, {7, 0}}));
}

// ---------------------------------------------------------------------------------------------
// Hostile files: each must stay near its own size in time and memory.

// A file of one object, `object` (header included), and 200,000 table entries all at its offset.
std::string many_entries_at(const std::string& object) {
    std::string file = "%PDF-1.7\n";
    size_t at = file.size();
    file += object;
    size_t xref = file.size();
    const int entries = 200000;
    file += "xref\n0 " + std::to_string(entries) + "\n";
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    for (int i = 0; i < entries; ++i) file += line;
    file += "trailer << /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF";
    return file;
}

TEST(LoadBombs, ManyEntriesAtOneOffset) {
    std::string big = "[" + std::string(200000, '1').replace(0, 199999, std::string(199999, ' ')) + "]";
    auto doc = load(many_entries_at("1 0 obj\n<< /Type /Catalog /Big " + big + " >>\nendobj\n"), false);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->object_table.size(), 1u);
}

TEST(LoadBombs, ManyEntriesAtOneLongHeader) {
    // The header itself spans 200 KB of whitespace: every entry leads there, and it is read once.
    auto doc = load(many_entries_at("1" + std::string(200000, ' ') + "0 obj\n<< /Type /Catalog >>\nendobj\n"), false);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->object_table.size(), 1u);
}

TEST(LoadBombs, ManyObjectStreamPairsAtOneOffset) {
    // 100,000 header pairs naming different objects at one 100 KB array.
    const int pairs = 100000;
    std::string header;
    for (int i = 0; i < pairs; ++i) header += std::to_string(i + 10) + " 0 ";
    std::string body = "[" + std::string(100000, ' ') + "]";
    std::string data = header + body;
    std::vector<std::array<uint32_t, 3>> compressed;
    std::string file = "%PDF-1.7\n";
    std::string stream = "<< /Type /ObjStm /N " + std::to_string(pairs) + " /First " + std::to_string(header.size()) +
                         " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    Lexer lx(as_bytes(stream), 0, false);
    auto objects = parse_object_stream(*(*parse_object(lx, Limits{}, 0))->as_stream(), Limits{});
    ASSERT_FALSE(objects.ok());
    EXPECT_EQ(objects.error().kind, ErrorKind::SecurityLimit);
}

TEST(LoadBombs, NestedStringsAtObjectOffsets) {
    // Every object opens a string holding all later objects: parsing each would read to the end.
    std::string file = "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
    std::vector<size_t> offsets;
    const int count = 60000;
    for (int i = 0; i < count; ++i) {
        offsets.push_back(file.size());
        file += std::to_string(i + 3) + " 0 obj (\n";
    }
    size_t xref = file.size();
    file += "xref\n3 " + std::to_string(count) + "\n";
    char line[32];
    for (size_t off : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        file += line;
    }
    file += "trailer << /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF";
    auto doc = load(file, false);
    EXPECT_TRUE(doc.ok() || doc.error().kind == ErrorKind::SecurityLimit);
}

TEST(LoadBombs, RepeatedContentsAndSharedResources) {
    // One 64 KB content stream listed 2,000 times, and 5,000 pages inheriting one large resources
    // dictionary.
    Document doc = new_document();
    Dictionary resources;
    Array many;
    for (int i = 0; i < 100000; ++i) many.push_back(i);
    resources.set("Big", std::move(many));
    uint32_t content = add_object(doc, PdfStream{Dictionary{}, SharedBytes(Bytes(1 << 16, 'q'))});
    Array contents(2000, PdfObject(ObjectId{content, 0}));
    Array kids;
    for (int i = 0; i < 5000; ++i)
        kids.push_back(ObjectId{add_object(doc, Dictionary{{"Type", PdfObject::name("Page")}, {"Contents", contents}}), 0});
    Dictionary& root = *doc.object_table[{2, 0}].as_dict();
    root.set("Kids", std::move(kids));
    root.set("Resources", std::move(resources));

    auto pages = list_pages(doc);
    ASSERT_TRUE(pages.ok());
    EXPECT_EQ((*pages)[0].resources.get(), (*pages)[4999].resources.get());
    doc.limits.max_stream_bytes = 2000u * (1 << 16) + 1999;
    auto joined = page_content(doc, (*pages)[0].id);
    ASSERT_TRUE(joined.ok());
    EXPECT_EQ(joined->size(), doc.limits.max_stream_bytes);
    doc.limits.max_stream_bytes -= 1;
    EXPECT_EQ(format_error(page_content(doc, (*pages)[0].id).error()),
              "Security limit exceeded: Page content exceeds max_stream_bytes");
}

TEST(LoadBombs, ManyPagesNameOneLargeContentsArray) {
    // 100,000 pages whose /Contents is one array of 100,000 references: every reference is
    // checked once, not once for each page.
    Document doc = new_document();
    const uint32_t content = add_object(doc, PdfStream{Dictionary{}, SharedBytes(Bytes{'q'})});
    const uint32_t array = add_object(doc, Array(100000, PdfObject(ObjectId{content, 0})));
    Array kids;
    for (int i = 0; i < 100000; ++i)
        kids.push_back(ObjectId{add_object(doc, Dictionary{{"Contents", ObjectId{array, 0}}}), 0});
    doc.object_table[{2, 0}].as_dict()->set("Kids", std::move(kids));
    auto pages = list_pages(doc);
    ASSERT_TRUE(pages.ok()) << format_error(pages.error());
    EXPECT_EQ(pages->size(), 100000u);
}

// ---------------------------------------------------------------------------------------------
// Real files

TEST(Corpus, EverySampleLoadsWithItsPageCount) {
    auto files = testing::corpus_files();
    if (files.empty()) GTEST_SKIP() << "no shared corpus beside this checkout";
    for (auto [path, pages] : files) {
        std::string bytes = testing::read_file(path);
        auto doc = open_document(as_bytes(bytes));
        ASSERT_TRUE(doc.ok()) << path << ": " << format_error(doc.error());
        if (doc->trailer.contains("Encrypt")) continue;  // counted once decrypted
        auto count = count_pages(*doc);
        ASSERT_TRUE(count.ok()) << path << ": " << format_error(count.error());
        // This file's page tree root (172 0) is missing: its pages hang from nothing, and the
        // tree holds none (qpdf counts 0 as well; the list's 4 comes from scanning for pages).
        if (path.find("unreadablemetadata.pdf") != std::string::npos) pages = 0;
        EXPECT_EQ(int64_t(*count), pages) << path;
    }
}

// Variants of one file made by qpdf: page and object counts agree with qpdf's own view.
TEST(Corpus, QpdfVariantsAgreeWithQpdf) {
    if (!testing::have_tool("qpdf") || testing::corpus_dir().empty()) GTEST_SKIP() << "qpdf or corpus missing";
    testing::TempDir dir;
    std::string source = testing::corpus_dir() + "/004-pdflatex-4-pages/pdflatex-4-pages.pdf";
    struct Variant {
        std::string name, args;
    } variants[] = {
        {"classic", "--object-streams=disable"},
        {"objstm", "--object-streams=generate"},
        {"linear", "--linearize"},
        {"qdf", "--qdf --object-streams=disable"},
    };
    auto qpdf_objects = [](const std::string& file) {
        auto out = testing::run_tool("qpdf --show-xref " + file);
        EXPECT_EQ(out.status, 0) << file;
        size_t n = 0;
        for (size_t p = 0; (p = out.out.find("uncompressed", p)) != std::string::npos; ++p) ++n;
        for (size_t p = 0; (p = out.out.find("compressed; stream", p)) != std::string::npos; ++p) ++n;
        return n;
    };
    std::vector<std::string> files;
    for (const auto& v : variants) {
        std::string out = dir.file(v.name + ".pdf");
        ASSERT_EQ(testing::run_command("qpdf " + v.args + " " + source + " " + out).status, 0);
        files.push_back(out);
    }
    // Junk before the header, an incremental update with /Prev, and a broken startxref.
    std::string base = testing::read_file(files[0]);
    testing::write_file(dir.file("junk.pdf"), "JUNK JUNK\n" + base);
    files.push_back(dir.file("junk.pdf"));
    std::string broken = base;
    broken.replace(broken.rfind("startxref") + 10, 1, "x");
    testing::write_file(dir.file("broken.pdf"), broken);
    files.push_back(dir.file("broken.pdf"));

    std::string expected_pages = testing::tool_output("qpdf --show-npages " + source);
    for (const auto& file : files) {
        std::string bytes = testing::read_file(file);
        auto doc = open_document(as_bytes(bytes));
        ASSERT_TRUE(doc.ok()) << file << ": " << format_error(doc.error());
        EXPECT_EQ(std::to_string(*count_pages(*doc)) + "\n", expected_pages) << file;
        if (file.find("junk") == std::string::npos && file.find("broken") == std::string::npos) {
            // Objects in use: qpdf lists them with --show-xref; the cross-reference streams
            // themselves are in qpdf's list but are objects of ours too.
            EXPECT_EQ(doc->object_table.size(), qpdf_objects(file)) << file;
        }
    }
}

// Three updates appended to a one-page file, each replacing the page's content, whose oldest
// update's /Prev leads back to a later one: the original section is never reached by /Prev.
TEST(Corpus, PrevLoopKeepsWhatWasReadAndFindsTheRest) {
    auto stream = [](const std::string& text) {
        const std::string data = "BT /F1 12 Tf (" + text + ") Tj ET";
        return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    std::string file = make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>", stream("Rev0")});
    std::vector<size_t> sections{std::stoul(file.substr(file.rfind("startxref") + 10))}, prev_at;
    for (int update = 1; update <= 3; ++update) {
        const size_t object_at = file.size();
        file += "4 0 obj\n" + stream("Rev" + std::to_string(update)) + "\nendobj\n";
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", object_at);
        sections.push_back(file.size());
        file += "xref\n4 1\n" + std::string(entry) + "trailer\n<< /Size 5 /Root 1 0 R /Prev ";
        prev_at.push_back(file.size());
        file += "0000000000 >>\nstartxref\n" + std::to_string(sections.back()) + "\n%%EOF\n";
    }
    const size_t targets[] = {sections[2], sections[1], sections[2]};
    for (size_t i = 0; i < 3; ++i) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%010zu", targets[i]);
        file.replace(prev_at[i], 10, digits);
    }
    auto doc = load(file, false);
    ASSERT_TRUE(doc.ok()) << format_error(doc.error());
    EXPECT_EQ(doc->xref_sections, 3u);
    EXPECT_EQ(*count_pages(*doc), 1u);
    EXPECT_EQ(testing::to_string(*page_content(*doc, ObjectId{3, 0})), "BT /F1 12 Tf (Rev3) Tj ET");
    if (!testing::have_tool("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    testing::TempDir dir;
    testing::write_file(dir.file("loop.pdf"), file);
    auto qpdf = testing::run_command("qpdf --show-npages " + dir.file("loop.pdf") + " 2>/dev/null");
    EXPECT_EQ(qpdf.status, 3);  // read with warnings about the loop
    EXPECT_EQ(qpdf.out, "1\n");
}

TEST(Corpus, HandMadeIncrementalUpdate) {
    std::string base = make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
    size_t prev = std::stoul(base.substr(base.rfind("startxref") + 10));
    std::string file = base;
    size_t page_at = file.size();
    file += "3 0 obj << /Type /Page /Parent 2 0 R >> endobj\n";
    size_t pages_at = file.size();
    file += "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n";
    size_t xref = file.size();
    char l2[32], l3[32];
    std::snprintf(l2, sizeof l2, "%010zu 00000 n \n", pages_at);
    std::snprintf(l3, sizeof l3, "%010zu 00000 n \n", page_at);
    file += "xref\n2 2\n" + std::string(l2) + l3 + "trailer << /Size 4 /Root 1 0 R /Prev " + std::to_string(prev) +
            " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    auto doc = load(file, false);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->xref_sections, 2u);
    EXPECT_EQ(*count_pages(*doc), 1u);
    if (testing::have_tool_or_skip("qpdf")) {
        testing::TempDir dir;
        testing::write_file(dir.file("inc.pdf"), file);
        EXPECT_EQ(testing::tool_output("qpdf --show-npages " + dir.file("inc.pdf")), "1\n");
    }
}

}  // namespace
}  // namespace ostrivel
