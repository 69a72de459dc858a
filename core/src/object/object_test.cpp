/*
 * Checks the object model and the document record through their public calls: how dictionaries are
 * looked up, ordered and filled, that a clone is deep, how object ids order, how strings and
 * errors print, how invalid UTF-8 is replaced, the default limits, and how a new document numbers
 * the objects added to it. Each test builds its values inline and needs no files or outside tools.
 */
#include <gtest/gtest.h>

#include "ostrivel/document.hpp"
#include "ostrivel/object.hpp"

namespace ostrivel {
namespace {

TEST(ObjectModel, DictGetLooksOnlyIntoDictionariesAndStreams) {
    PdfObject dict = Dictionary{{"Type", PdfObject::name("Page")}};
    ASSERT_NE(dict_get(dict, "Type"), nullptr);
    EXPECT_TRUE(dict_get(dict, "Type")->is_name("Page"));
    // Keys match byte for byte, so "type" misses "Type".
    EXPECT_EQ(dict_get(dict, "type"), nullptr);

    PdfObject stream = PdfStream{Dictionary{{"Length", 3}}, SharedBytes(Bytes{1, 2, 3})};
    ASSERT_NE(dict_get(stream, "Length"), nullptr);

    // An array holding a dictionary is not searched, and a reference is not resolved, so all four
    // give null.
    for (const PdfObject& other : {PdfObject(Array{dict}), PdfObject::name("Type"),
                                   PdfObject(ObjectId{1, 0}), PdfObject()})
        EXPECT_EQ(dict_get(other, "Type"), nullptr);
}

TEST(ObjectModel, DictionaryKeepsKeysInByteOrderAndReplacesDuplicates) {
    Dictionary d;
    for (const char* k : {"Type", "Pages", "Kids", "Count", "AB", "A", "\xC3\xA9"}) d.set(k, 1);
    std::vector<std::string> keys;
    for (const auto& e : d) keys.push_back(e.key);
    // Keys come out in byte order: "A" before "AB", and the two-byte key last because its first
    // byte, 0xC3, is above every ASCII byte.
    EXPECT_EQ(keys, (std::vector<std::string>{"A", "AB", "Count", "Kids", "Pages", "Type", "\xC3\xA9"}));

    d.set("Length", 1);
    d.set("Length", 2);
    EXPECT_EQ(*d.get("Length")->as_int(), 2);

    // from_entries keeps the last of duplicate keys, leaving two entries with B at 3.
    auto built = Dictionary::from_entries({{"B", 1}, {"A", 2}, {"B", 3}});
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(*built.get("B")->as_int(), 3);
}

TEST(ObjectModel, CloneOfStreamKeepsReferencesAndIsIndependent) {
    PdfObject stream = PdfStream{Dictionary{{"Font", ObjectId{7, 0}}}, SharedBytes(Bytes{'x'})};
    PdfObject copy = clone_object(stream);
    EXPECT_EQ(copy, stream);
    ASSERT_NE(dict_get(copy, "Font")->as_reference(), nullptr);
    EXPECT_EQ(*dict_get(copy, "Font")->as_reference(), (ObjectId{7, 0}));
    // Changing the copy's /Font leaves the original's reference in place, so the clone shares no
    // dictionary with its source.
    copy.as_stream()->dict.set("Font", 1);
    EXPECT_NE(dict_get(stream, "Font")->as_reference(), nullptr);
}

TEST(ObjectModel, ObjectIdOrder) {
    // Ids order by number first, then by generation.
    EXPECT_LT((ObjectId{5, 0}), (ObjectId{5, 1}));
    EXPECT_LT((ObjectId{5, 1}), (ObjectId{6, 0}));
}

TEST(ObjectModel, DebugStringForm) {
    EXPECT_EQ(debug_string(PdfString{"hi", false}), "PdfString { bytes: [104, 105], is_hex: false }");
    EXPECT_EQ(debug_string(PdfString{"", true}), "PdfString { bytes: [], is_hex: true }");
}

TEST(ObjectModel, LossyUtf8ReplacesEachMaximalInvalidSequence) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xE9", "\xEF\xBF\xBD"},
        {"a\xE2\x82", "a\xEF\xBF\xBD"},            // truncated sequence: one replacement
        {"\xF0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong start: each byte
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
    };
    // A maximal invalid sequence becomes one U+FFFD (EF BF BD). The truncated E2 82 gives one,
    // while F0 80 and ED A0 cannot begin a valid sequence, so each of their three bytes is
    // replaced alone.
    for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

TEST(Errors, FormatEveryKind) {
    struct Case {
        PdfError error;
        const char* text;
    } cases[] = {
        {PdfError::syntax("Unterminated literal string", 17), "PDF syntax error at byte 17: Unterminated literal string"},
        {PdfError::io("disk"), "I/O error: disk"},
        {PdfError::unsupported_filter("x"), "Unsupported or invalid filter: x"},
        {PdfError::security_limit("max_pages limit exceeded"), "Security limit exceeded: max_pages limit exceeded"},
        {PdfError::encryption("x"), "Encryption error: x"},
        {PdfError::invalid_xref("x"), "Invalid cross-reference structure: x"},
        {PdfError::cyclic_reference({12, 0}), "Cyclic indirect reference to 12 0 R"},
        {PdfError::validation("x"), "ISO 32000-2 validation error: x"},
        {PdfError::redaction_audit("x"), "Forensic redaction audit failed: x"},
        {PdfError::acroform("x"), "AcroForm error: x"},
        {PdfError::extraction(""), "Extraction error: "},
    };
    // Only the syntax kind carries a byte offset, and the cyclic kind prints its id as "12 0 R".
    // An empty message still keeps the ": ".
    for (const auto& c : cases) EXPECT_EQ(format_error(c.error), c.text);
}

TEST(Errors, DefaultLimits) {
    Limits l;
    EXPECT_EQ(l.max_file_bytes, 536870912u);
    EXPECT_EQ(l.max_objects, 2000000u);
    EXPECT_EQ(l.max_recursion_depth, 64u);
    EXPECT_EQ(l.max_stream_bytes, 268435456u);
    EXPECT_EQ(l.max_expansion_ratio, 1000u);
    EXPECT_EQ(l.max_pages, 100000u);
}

TEST(DocumentRecord, NewDocumentAndAddObject) {
    Document doc = new_document();
    // A new document holds the catalog at 1 0 and a second object at 2 0, so /Size is 3 and the
    // next added object takes 3.
    ASSERT_EQ(doc.object_table.size(), 2u);
    EXPECT_TRUE(dict_get(doc.object_table.at({1, 0}), "Type")->is_name("Catalog"));
    EXPECT_EQ(*doc.trailer.get("Size")->as_int(), 3);
    EXPECT_EQ(doc.effective_version, (PdfVersion{2, 0}));
    EXPECT_EQ(add_object(doc, 1), 3u);

    Document gap = new_document();
    gap.object_table.erase({2, 0});
    // With 2 0 erased the highest number is 1, so the next is 2.
    EXPECT_EQ(add_object(gap, 1), 2u);

    Document nine = new_document();
    nine.object_table[{9, 0}] = 1;
    // The number follows the highest, 9, not the first gap, 3.
    EXPECT_EQ(add_object(nine, 1), 10u);

    Document top = new_document();
    // There is no number after UINT32_MAX, so add_object takes the first free one, 3, and adds a
    // fourth object instead of overwriting one.
    top.object_table[{UINT32_MAX, 0}] = 1;
    uint32_t n = add_object(top, PdfObject::name("new"));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(top.object_table.size(), 4u);
}

}  // namespace
}  // namespace ostrivel
