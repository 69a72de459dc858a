/*
 * Tests for reference rewriting and dense renumbering. Each test builds a small document or value
 * from PDF text through the shared test helpers, runs rewrite_references or renumber_objects on
 * it, and compares the printed result with the expected text. Whole documents are compared through
 * dump, so a single string covers numbering, order, values and the trailer.
 */
#include <gtest/gtest.h>

#include "ops_test_support.hpp"
#include "ostrivel/ops.hpp"
#include "ostrivel/writer.hpp"

namespace ostrivel {
namespace {

using ops_testing::make_document;
using ops_testing::obj;
using ops_testing::text_of;

// The document as "number generation: text" lines, and its trailer, for whole-table comparisons.
std::string dump(const Document& doc) {
    std::string out;
    // The table is ordered by number, so the expected strings list objects in ascending order.
    for (const auto& [id, value] : doc.object_table)
        out += std::to_string(id.number) + " " + std::to_string(id.generation) + ": " + text_of(value) + "\n";
    return out + "trailer: " + text_of(PdfObject(doc.trailer));
}

TEST(RewriteReferences, RewritesNestedReferencesByNumberAndLeavesTheRestAlone) {
    // Only numbers are looked up: 4 2 R becomes 10 0 R. The string "(4 0 R)" holds no reference,
    // and 1 0 R is not in the map, so both stay as they are.
    PdfObject value = obj("<< /A 4 2 R /B [1 0 R (4 0 R) /N [9 0 R]] /C << /D 9 0 R >> >>");
    RenumberMap map{{4, {10, 0}}, {9, {11, 0}}};
    rewrite_references(value, map);
    EXPECT_EQ(text_of(value), "<</A 10 0 R /B [1 0 R (4 0 R) /N [11 0 R]] /C <</D 11 0 R >> >>");

    PdfObject same = obj("[1 0 R << /K 2 0 R >>]");
    // An empty map with unmapped references kept returns before any walk.
    rewrite_references(same, {});
    EXPECT_EQ(text_of(same), "[1 0 R <</K 2 0 R >>]");
    // With Null, the unmapped 1 0 R is replaced by null while 2 maps to 3.
    rewrite_references(same, {{2, {3, 0}}}, UnmappedReference::Null);
    EXPECT_EQ(text_of(same), "[null <</K 3 0 R >>]");
}

TEST(RewriteReferences, ChangesStreamDictionariesButNeverStreamData) {
    // The data spell the same reference text as /Length, so only the dictionary may change.
    PdfObject stream = PdfStream{Dictionary{{"Length", ObjectId{5, 0}}}, SharedBytes(Bytes{'5', ' ', '0', ' ', 'R'})};
    rewrite_references(stream, {{5, {2, 0}}});
    EXPECT_EQ(*stream.as_stream()->dict.get("Length"), PdfObject(ObjectId{2, 0}));
    EXPECT_EQ(stream.as_stream()->data.as_string(), "5 0 R");
}

TEST(RewriteReferences, DeepValuesDoNotExhaustTheCallStack) {
    PdfObject value = ObjectId{7, 0};
    // 200000 levels of nesting. The walk keeps containers on its own stack, so depth costs heap,
    // not call frames.
    for (int i = 0; i < 200000; ++i) {
        Array wrapper;
        wrapper.push_back(std::move(value));
        value = PdfObject(std::move(wrapper));
    }
    rewrite_references(value, {{7, {1, 0}}});
    const PdfObject* inner = &value;
    while (auto* array = inner->as_array()) inner = &array->front();
    EXPECT_EQ(*inner, PdfObject(ObjectId{1, 0}));
    // Release iteratively as well.
    while (auto* array = value.as_array()) {
        // The inner value is moved out before the wrapper is overwritten, so each step frees one
        // level.
        PdfObject next = std::move(array->front());
        value = std::move(next);
    }
}

TEST(RenumberObjects, Cases) {
    struct Case {
        const char* name;
        std::vector<std::pair<ObjectId, std::string>> objects;
        std::string trailer;
        std::string expected;
    };
    // Worked case two: the root 7 becomes 1, objects 1 to 6 shift to 2 to 7, and 8 keeps 8 because
    // next has reached 8 by then. /Size is next, here 9.
    const Case cases[] = {
        {"already dense keeps its numbers",
         {{{1, 0}, "<< /Type /Catalog /Pages 2 0 R >>"}, {{2, 0}, "<< /Kids [] /Count 0 >>"}},
         "<< /Root 1 0 R /Size 9 >>",
         "1 0: <</Pages 2 0 R /Type /Catalog >>\n2 0: <</Count 0 /Kids [] >>\n"
         "trailer: <</Root 1 0 R /Size 3 >>"},
        {"the catalog moves to 1, lower numbers shift up, higher ones stay",
         {{{1, 0}, "(1)"}, {{2, 0}, "(2)"}, {{3, 0}, "(3)"}, {{4, 0}, "(4)"}, {{5, 0}, "(5)"}, {{6, 0}, "(6)"},
          {{7, 0}, "<< /A [1 0 R 2 0 R 3 0 R 4 0 R 5 0 R 6 0 R 8 0 R] >>"}, {{8, 0}, "(8)"}},
         "<< /Root 7 0 R >>",
         "1 0: <</A [2 0 R 3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] >>\n2 0: (1)\n3 0: (2)\n4 0: (3)\n5 0: (4)\n"
         "6 0: (5)\n7 0: (6)\n8 0: (8)\ntrailer: <</Root 1 0 R /Size 9 >>"},
        {"sparse numbers become dense",
         {{{3, 0}, "(three)"}, {{5, 0}, "<< /X 3 0 R /Y 8 0 R /Z 12 0 R >>"}, {{8, 0}, "(eight)"}, {{12, 0}, "(twelve)"}},
         "<< /Root 5 0 R /Info 12 0 R /ID [<AB> <CD>] >>",
         "1 0: <</X 2 0 R /Y 3 0 R /Z 4 0 R >>\n2 0: (three)\n3 0: (eight)\n4 0: (twelve)\n"
         "trailer: <</ID [<AB> <CD>] /Info 4 0 R /Root 1 0 R /Size 5 >>"},
        {"a reference of another generation takes the new number with generation 0",
         {{{1, 0}, "<< /A 4 2 R >>"}, {{4, 0}, "(four)"}},
         "<< /Root 1 0 R >>",
         "1 0: <</A 2 0 R >>\n2 0: (four)\n"
         "trailer: <</Root 1 0 R /Size 3 >>"},
        {"of two generations the higher one survives",
         {{{1, 0}, "<< /A 6 0 R >>"}, {{6, 0}, "(old)"}, {{6, 1}, "(new)"}},
         "<< /Root 1 0 R >>",
         "1 0: <</A 2 0 R >>\n2 0: (new)\n"
         "trailer: <</Root 1 0 R /Size 3 >>"},
        {"objects only unreachable objects used are dropped",
         {{{1, 0}, "<< /A 3 0 R >>"}, {{2, 0}, "<< /Lost 4 0 R >>"}, {{3, 0}, "(kept)"}, {{4, 0}, "(lost)"}},
         "<< /Root 1 0 R >>",
         "1 0: <</A 2 0 R >>\n2 0: (kept)\n"
         "trailer: <</Root 1 0 R /Size 3 >>"},
        {"a dangling reference becomes null instead of naming another object",
         {{{1, 0}, "<< /A 9 0 R /B [9 0 R 3 0 R] >>"}, {{3, 0}, "(three)"}},
         "<< /Root 1 0 R /Info 9 0 R >>",
         "1 0: <</A null /B [null 2 0 R] >>\n2 0: (three)\n"
         "trailer: <</Info null /Root 1 0 R /Size 3 >>"},
        {"only the catalog gives /Size 2",
         {{{4, 0}, "<< /Type /Catalog >>"}},
         "<< /Root 4 0 R /Size 100 >>",
         "1 0: <</Type /Catalog >>\ntrailer: <</Root 1 0 R /Size 2 >>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc = make_document(c.objects, c.trailer);
        // Unreachable objects are pruned first, so in the "dropped" case 2 and 4 vanish. A
        // reference to 9, which the table lacks, finds no map entry and becomes null.
        ASSERT_TRUE(renumber_objects(doc).ok());
        EXPECT_EQ(dump(doc), c.expected);
        // Renumbering always drops the source, since its offsets refer to the old numbers.
        EXPECT_EQ(doc.source, nullptr);
    }
}

TEST(RenumberObjects, StreamDataStayByteForByte) {
    Document doc = make_document({{{1, 0}, "<< /S 5 0 R >>"}}, "<< /Root 1 0 R >>");
    // The bytes include zero, 0xFF and reference-like text, none of which may change.
    Bytes data{'q', ' ', '5', ' ', '0', ' ', 'R', 0, 0xFF};
    doc.object_table[{5, 0}] = PdfStream{Dictionary{{"Length", ObjectId{6, 0}}}, SharedBytes(data)};
    doc.object_table[{6, 0}] = PdfObject(int64_t(9));
    ASSERT_TRUE(renumber_objects(doc).ok());
    // The root keeps 1, the stream 5 becomes 2 and its length 6 becomes 3.
    const PdfStream* stream = doc.object_table.at({2, 0}).as_stream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->data.to_vector(), data);
    EXPECT_EQ(*stream->dict.get("Length"), PdfObject(ObjectId{3, 0}));
}

TEST(RenumberObjects, ReleasesTheSourceBytes) {
    Document doc = open_document(as_bytes(ops_testing::pages_pdf(2))).value();
    ASSERT_NE(doc.source, nullptr);
    ASSERT_TRUE(renumber_objects(doc).ok());
    EXPECT_EQ(doc.source, nullptr);
    // Pages are still found without the source, through the rewritten references alone.
    EXPECT_EQ(count_pages(doc).value(), 2u);
}

TEST(RenumberObjects, WithoutAnIndirectRootFailsAfterPruning) {
    // One trailer has no /Root and the other has a direct one; neither holds the indirect
    // reference root_id needs.
    for (const char* trailer : {"<< /Info 2 0 R >>", "<< /Root << /Type /Catalog >> /Info 2 0 R >>"}) {
        SCOPED_TRACE(trailer);
        Document doc = make_document({{{1, 0}, "(cut off)"}, {{2, 0}, "<< /Title (t) >>"}}, trailer);
        Status status = renumber_objects(doc);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(format_error(status.error()),
                  "ISO 32000-2 validation error: Trailer missing indirect /Root reference");
        // Pruning runs before the root check, so object 1, unreachable from the trailer, is gone,
        // and only 2, reached through /Info, remains.
        ASSERT_EQ(doc.object_table.size(), 1u);
        EXPECT_EQ(doc.object_table.begin()->first, (ObjectId{2, 0}));
    }
}

}  // namespace
}  // namespace ostrivel
