/*
 * Tests for finding the PDF header and the last usable startxref, for loading the cross-reference
 * chain (classic tables, cross-reference streams, hybrid files and /Prev chains) and for
 * rebuilding a chain by scanning object headers. The files are built by hand, so each offset a
 * test needs is taken from the string's size at the moment the text is appended. A loaded chain
 * exposes entries by object number, a merged trailer, a section count and the header offset. Error
 * cases compare the full formatted message, so any change to a message must be matched here.
 */
#include <gtest/gtest.h>

#include "ostrivel/document.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using testing::make_pdf;

// The view refers to the bytes of `s`, so `s` must outlive every use of the view; a temporary
// argument lasts only until the end of its full expression.
ByteView view(const std::string& s) { return as_bytes(s); }

// Collapses success to "ok" and failure to the formatted error, so a table of cases can compare
// one string per file.
std::string xref_error(const std::string& file) {
    auto chain = load_xref_chain(view(file), Limits{});
    return chain.ok() ? "ok" : format_error(chain.error());
}

// A cross-reference stream object (no filter) holding `rows` of w1 w2 w3 = 1 2 1 bytes.
std::string xref_stream_object(uint32_t number, const std::vector<std::array<uint32_t, 3>>& rows,
                               const std::string& extra_keys) {
    // Each row packs into four bytes: the type, the second field big-endian in two bytes, then the
    // low byte of the third field. For example, {1, 300, 0} becomes 01 01 2C 00.
    std::string data;
    for (auto [type, f2, f3] : rows) {
        data += char(type);
        data += char(f2 >> 8);
        data += char(f2 & 0xFF);
        data += char(f3);
    }
    // /Length is four bytes times the number of rows, and `extra_keys` (/Index, /Size) go inside
    // the same dictionary.
    return std::to_string(number) + " 0 obj\n<< /Type /XRef /W [1 2 1] /Length " + std::to_string(data.size()) + " " +
           extra_keys + " >>\nstream\n" + data + "\nendstream\nendobj\n";
}

// The header may begin at byte 1019 at the latest, so its "%PDF-" still ends within the first 1024
// bytes. An unreadable version falls back to 1.7, and "1.10" reads as 1.1 because only one minor
// digit is taken.
TEST(Header, FindsVersionAndOffset) {
    struct Case {
        std::string file;
        uint64_t offset;
        PdfVersion version;
    } cases[] = {
        {"%PDF-1.7\n", 0, {1, 7}},
        {"0123456789%PDF-2.0\n", 10, {2, 0}},
        {std::string(1019, ' ') + "%PDF-1.4", 1019, {1, 4}},
        {"%PDF-x.y", 0, {1, 7}},
        {"%PDF-1.10", 0, {1, 1}},
        {"%PDF-", 0, {1, 7}},
    };
    for (const auto& c : cases) {
        auto h = find_header(view(c.file));
        ASSERT_TRUE(h.ok()) << c.file;
        EXPECT_EQ(h->first, c.offset);
        EXPECT_EQ(h->second, c.version);
    }
    // With 1020 leading spaces, "%PDF-" would end past byte 1024, and the error is reported at
    // byte 0.
    auto late = find_header(view(std::string(1020, ' ') + "%PDF-1.4"));
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(format_error(late.error()), "PDF syntax error at byte 0: Missing '%PDF-X.Y' header within first 1024 bytes");
}

// The last startxref followed by a non-negative integer wins. A later one followed by a name or a
// negative number is passed over in favour of the earlier valid one.
TEST(Startxref, LastUsableOccurrence) {
    EXPECT_EQ(*find_startxref(view("%PDF-1.7\nstartxref\n123\nstartxref /Name\n%%EOF")), 123u);
    EXPECT_EQ(*find_startxref(view("%PDF-1.7\nstartxref\n77\nstartxref -5\n")), 77u);
    // The keyword is matched even when glued to the text before it and to the digits after it.
    EXPECT_EQ(*find_startxref(view("%PDF-1.7\nxxstartxref99")), 99u);
    EXPECT_EQ(format_error(find_startxref(view("12345678")).error()),
              "Invalid cross-reference structure: File too short for startxref");
    EXPECT_EQ(format_error(find_startxref(view("%PDF-1.7\nstartxref -1\n")).error()),
              "Invalid cross-reference structure: Could not locate valid 'startxref' offset");
}

// make_pdf numbers its objects from 1, so the table holds the free head entry 0 (generation 65535,
// next 0) and objects 1 and 2. The XrefEntry factories take the generation first.
TEST(XrefChain, ClassicTableAndTrailer) {
    std::string file = make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
    auto chain = load_xref_chain(view(file), Limits{});
    ASSERT_TRUE(chain.ok()) << format_error(chain.error());
    EXPECT_EQ(chain->sections, 1u);
    ASSERT_EQ(chain->entries.size(), 3u);
    EXPECT_EQ(chain->entries.at(0), XrefEntry::free(65535, 0));
    EXPECT_EQ(chain->entries.at(1).kind, XrefEntryKind::InUse);
    EXPECT_EQ(file.substr(chain->entries.at(1).offset, 7), "1 0 obj");
    EXPECT_EQ(*chain->trailer.get("Root")->as_reference(), (ObjectId{1, 0}));

    // Junk before the header moves every offset.
    auto shifted = load_xref_chain(view("0123456789" + file), Limits{});
    ASSERT_TRUE(shifted.ok());
    // Offsets are kept as written in the file: the ten-byte prefix shows up only in header_offset,
    // and entry 1 keeps the same value as in the unshifted file.
    EXPECT_EQ(shifted->header_offset, 10u);
    EXPECT_EQ(shifted->entries.at(1).offset, chain->entries.at(1).offset);
}

TEST(XrefChain, ClassicErrors) {
    // The section is the last thing in the file; startxref (zero-padded) stands before it.
    auto with_table = [](const std::string& table) {
        // The prefix is exactly 30 bytes ("%PDF-1.7\n" is 9, the startxref line is 21), so the
        // table starts at byte 30.
        std::string prefix = "%PDF-1.7\nstartxref 0000000000\n";
        std::string at = std::to_string(prefix.size());
        // The offset is written right-aligned over the zero padding, so the prefix length, and
        // with it the table's position, does not change: "0000000000" becomes "0000000030".
        prefix.replace(prefix.find("0000000000") + 10 - at.size(), at.size(), at);
        return prefix + table;
    };
    struct Case {
        std::string file, error;
    } cases[] = {
        {with_table("xref\n0 3\n0000000000 65535 f \n0000000009 00000 n \ntrailer\n<< >>"),
         "Invalid cross-reference structure: Invalid xref entry offset Some(Keyword(\"trailer\"))"},
        {with_table("xref\n-1 1\n0 0 f\ntrailer << >>"), "Invalid cross-reference structure: Invalid xref subsection start"},
        {with_table("xref\n0 -1\ntrailer << >>"), "Invalid cross-reference structure: Invalid xref subsection count"},
        {with_table("xref\n0 2000001\ntrailer << >>"), "Invalid cross-reference structure: Invalid xref subsection count"},
        {with_table("xref\n0 1\n0 70000 f\ntrailer << >>"),
         "Invalid cross-reference structure: Invalid xref entry generation Some(Integer(70000))"},
        {with_table("xref\n0 1\n0 0 7\ntrailer << >>"),
         "Invalid cross-reference structure: Invalid xref entry flag Some(Integer(7))"},
        {with_table("xref\n0 1\n0 0 x"), "Invalid cross-reference structure: Invalid xref entry flag Some(Keyword(\"x\"))"},
        {with_table("xref\n0 0\ntrailer"), "Invalid cross-reference structure: Missing trailer dictionary after 'trailer'"},
        {with_table("xref\n0 0\ntrailer [1]"), "Invalid cross-reference structure: Trailer object is not a dictionary"},
        {with_table("xref\n0 0\n/Name"),
         "Invalid cross-reference structure: Unexpected token in classic xref section: Some(Name(\"Name\"))"},
        {with_table("xref\n0 0\n"), "Invalid cross-reference structure: Unexpected token in classic xref section: None"},
        {with_table("xref <<"), "Invalid cross-reference structure: Unexpected token in classic xref section: Some(DictStart)"},
        {"%PDF-1.7\nstartxref\n5000\n%%EOF\n", "Invalid cross-reference structure: XRef offset 5000 out of bounds (file len 30)"},
        {with_table("1 0 obj\n<< /W [1 2] >>\nstream\n\nendstream"), "Invalid cross-reference structure: /W array must have 3 elements"},
        {with_table("1 0 obj\n<< /W 5 >>\nstream\n\nendstream"), "Invalid cross-reference structure: XRef stream missing /W array"},
        {with_table("1 0 obj\n<< /W [0 0 0] /Length 0 >>\nstream\n\nendstream"),
         "Invalid cross-reference structure: XRef /W widths sum to zero"},
        {with_table("1 0 obj\n5\nendobj"),
         "Invalid cross-reference structure: Object at startxref is neither classic xref nor XRef stream"},
        {with_table("/x 0 obj"), "PDF syntax error at byte 30: Expected positive object number, got Some(Name(\"x\"))"},
        {with_table("1 x obj"), "PDF syntax error at byte 33: Expected generation number, got Some(Keyword(\"x\"))"},
        {with_table("1 0 x"), "PDF syntax error at byte 35: Expected 'obj' keyword, got Some(Keyword(\"x\"))"},
    };
    for (const auto& c : cases) EXPECT_EQ(xref_error(c.file), c.error) << c.file;

    // With max_objects at 2, the third entry (from subsection "5 1") exceeds the limit, and
    // loading fails instead of truncating.
    Limits few;
    few.max_objects = 2;
    auto full = load_xref_chain(view(with_table("xref\n0 2\n0 0 f\n1 0 n\n5 1\n2 0 n\ntrailer << >>")), few);
    EXPECT_EQ(format_error(full.error()), "Security limit exceeded: XRef object count exceeded");
}

TEST(XrefChain, IncrementalUpdatesAndHybridSections) {
    // Newest first: the update's entries and trailer keys win; a /Prev loop is read once.
    std::string base = make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
    // Skips "startxref\n" (10 bytes) and reads the base file's own xref offset, which the update's
    // /Prev must name.
    size_t prev = std::stoul(base.substr(base.rfind("startxref") + 10));
    std::string file = base;
    size_t obj2 = file.size();
    file += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 /Updated true >>\nendobj\n";
    size_t xref2 = file.size();
    char line[32];
    // A classic entry line is a ten-digit zero-padded offset, a five-digit generation and a flag,
    // 20 bytes with its newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", obj2);
    file += "xref\n2 1\n" + std::string(line) + "trailer\n<< /Size 3 /Root 1 0 R /Prev " + std::to_string(prev) +
            " /Extra 1 >>\nstartxref\n" + std::to_string(xref2) + "\n%%EOF\n";
    auto chain = load_xref_chain(view(file), Limits{});
    ASSERT_TRUE(chain.ok()) << format_error(chain.error());
    EXPECT_EQ(chain->sections, 2u);
    EXPECT_EQ(chain->entries.at(2).offset, obj2);
    EXPECT_TRUE(chain->trailer.contains("Extra"));
    EXPECT_EQ(*chain->trailer.get("Prev")->as_int(), int64_t(prev));

    // A section whose /Prev points at itself.
    std::string loop = "%PDF-1.7\n";
    size_t at = loop.size();
    loop += "xref\n0 1\n0000000000 65535 f \ntrailer << /Prev 0 >>\nstartxref\n" + std::to_string(at) + "\n%%EOF";
    // The placeholder is replaced after startxref is written. This only changes text after `at`,
    // where the section itself begins, so /Prev ends up naming its own section.
    loop.replace(loop.find("/Prev 0"), 7, "/Prev " + std::to_string(at));
    auto looped = load_xref_chain(view(loop), Limits{});
    ASSERT_TRUE(looped.ok());
    EXPECT_EQ(looped->sections, 1u);

    // Hybrid: table, then its /XRefStm stream, then /Prev; object 5 is listed in all three.
    std::string h = "%PDF-1.7\n";
    size_t prev_at = h.size();
    h += "xref\n5 2\n0000000100 00000 n \n0000000101 00000 n \ntrailer << /FromPrev 1 >>\n";
    size_t stm_at = h.size();
    // /Index [5 3] maps the three rows to objects 5, 6 and 7 at offsets 200, 201 and 202.
    h += xref_stream_object(9, {{1, 200, 0}, {1, 201, 0}, {1, 202, 0}}, "/Index [5 3] /Size 8");
    size_t table_at = h.size();
    h += "xref\n5 1\n0000000300 00000 n \ntrailer << /XRefStm " + std::to_string(stm_at) + " /Prev " +
         std::to_string(prev_at) + " >>\nstartxref\n" + std::to_string(table_at) + "\n%%EOF\n";
    auto hybrid = load_xref_chain(view(h), Limits{});
    ASSERT_TRUE(hybrid.ok()) << format_error(hybrid.error());
    EXPECT_EQ(hybrid->sections, 3u);
    // Precedence is table over its /XRefStm stream over /Prev. Object 5 takes 300 from the table,
    // object 6 takes 201 from the stream (not 101), and object 7 exists only in the stream. The
    // trailer merges the stream's /Type and the older section's /FromPrev.
    EXPECT_EQ(hybrid->entries.at(5).offset, 300u);
    EXPECT_EQ(hybrid->entries.at(6).offset, 201u);
    EXPECT_EQ(hybrid->entries.at(7).offset, 202u);
    EXPECT_TRUE(hybrid->trailer.get("Type")->is_name("XRef"));
    EXPECT_TRUE(hybrid->trailer.contains("FromPrev"));
}

TEST(XrefChain, StreamEntries) {
    std::string file = "%PDF-1.7\n";
    size_t at = file.size();
    // /Index [5 2 10 2] assigns the four rows to objects 5, 6, 10 and 11. The type 2 row becomes a
    // compressed entry in stream 12 at index 4, and the type 0 row becomes a free entry with
    // generation 1 and next 7.
    file += xref_stream_object(3, {{1, 9, 0}, {2, 12, 4}, {0, 7, 1}, {5, 1, 1}}, "/Index [5 2 10 2] /Size 12");
    file += "startxref\n" + std::to_string(at) + "\n%%EOF\n";
    auto chain = load_xref_chain(view(file), Limits{});
    ASSERT_TRUE(chain.ok()) << format_error(chain.error());
    EXPECT_EQ(chain->entries.at(5), XrefEntry::in_use(0, 9));
    EXPECT_EQ(chain->entries.at(6), XrefEntry::compressed(12, 4));
    EXPECT_EQ(chain->entries.at(10), XrefEntry::free(1, 7));
    EXPECT_FALSE(chain->entries.count(11));  // type 5 is skipped
    // For a cross-reference stream, the stream dictionary itself serves as the trailer, so /W
    // appears there.
    EXPECT_TRUE(chain->trailer.get("W"));

    // Data one byte short of the last entry: that entry is dropped without error.
    std::string shortened = file;
    // Lowers /Length to 15 and removes both the newline and the last data byte before endstream,
    // leaving the final row three bytes long.
    shortened.replace(shortened.find("/Length 16"), 10, "/Length 15");
    shortened.replace(shortened.find("\nendstream"), 1, "");
    shortened.erase(shortened.find("endstream") - 1, 1);
    auto cut = load_xref_chain(view(shortened), Limits{});
    ASSERT_TRUE(cut.ok()) << format_error(cut.error());
    EXPECT_EQ(cut->entries.size(), 3u);
}

TEST(XrefChain, SectionBound) {
    // n sections chained by /Prev, newest last in the file.
    auto chain_of = [](int n) {
        std::string file = "%PDF-1.7\n";
        size_t prev = 0;
        for (int i = 0; i < n; ++i) {
            size_t at = file.size();
            // The first section appended has no /Prev; each later one points at the section
            // appended before it, and startxref names the last.
            file += "xref\n0 0\ntrailer << " + (i ? "/Prev " + std::to_string(prev) : std::string()) + " >>\n";
            prev = at;
        }
        return file + "startxref\n" + std::to_string(prev) + "\n%%EOF\n";
    };
    // 1024 chained sections load, while a 1025th exceeds the depth bound.
    EXPECT_EQ(xref_error(chain_of(1024)), "ok");
    EXPECT_EQ(xref_error(chain_of(1025)), "Security limit exceeded: Excessive XRef /Prev chain depth");
}

// Many sections naming offsets in the white-space before one large cross-reference stream: each
// offset counts as a section, but the stream is read and decoded once.
TEST(XrefChain, OffsetsIntoOneSectionReadItOnce) {
    // The 400 spaces leave room for the 300 distinct /XRefStm offsets, 1 to 300 bytes before the
    // stream, all of which lead through whitespace to the same object.
    std::string file = "%PDF-1.7\n" + std::string(400, ' ');
    size_t stream_at = file.size();
    std::vector<std::array<uint32_t, 3>> rows(50000, {1, 7, 0});
    file += xref_stream_object(1, rows, "/Size 50000");
    size_t prev = 0;
    for (int i = 0; i < 300; ++i) {
        size_t at = file.size();
        file += "xref\n0 0\ntrailer << /XRefStm " + std::to_string(stream_at - 1 - i) +
                (i ? " /Prev " + std::to_string(prev) : std::string()) + " >>\n";
        prev = at;
    }
    file += "startxref\n" + std::to_string(prev) + "\n%%EOF\n";
    auto chain = load_xref_chain(view(file), Limits{});
    ASSERT_TRUE(chain.ok()) << format_error(chain.error());
    // Each of the 300 tables counts once and its /XRefStm once more, giving 600. The stream's
    // 50000 rows carry no /Index, so they fill objects 0 to 49999.
    EXPECT_EQ(chain->sections, 600u);
    EXPECT_EQ(chain->entries.size(), 50000u);
}

TEST(Recovery, ScansHeadersAndTrailers) {
    std::string file =
        "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n5 0 obj 1 endobj\n5 0 obj 2 endobj\n"
        "x6 0 obj 3 endobj\n\f7 0 obj 4 endobj\n\t8 0 obj 5 endobj\n112 0 obj 6 endobj\n"
        "trailer << /Root 1 0 R /Size 10 >>\ntrailer << /Size 12 >>\n";
    // Recovery returns a chain directly rather than a result: it cannot fail, only find less.
    auto chain = reconstruct_xref(view(file), Limits{});
    EXPECT_EQ(chain.sections, 1u);
    EXPECT_EQ(chain.header_offset, 0u);
    // A repeated object number keeps the later header's offset.
    EXPECT_EQ(file.substr(chain.entries.at(5).offset, 12), "5 0 obj 2 en");
    // Object 6 is missed because a header preceded by a non-whitespace byte is not counted. A form
    // feed before object 7 also blocks it, while a tab before object 8 does not.
    EXPECT_FALSE(chain.entries.count(6));
    EXPECT_FALSE(chain.entries.count(7));
    EXPECT_TRUE(chain.entries.count(8));
    EXPECT_TRUE(chain.entries.count(112));
    EXPECT_FALSE(chain.entries.count(12));
    EXPECT_FALSE(chain.entries.count(2));
    // Trailers merge with later keys winning: /Size comes from the second trailer and /Root from
    // the first.
    EXPECT_EQ(*chain.trailer.get("Size")->as_int(), 12);
    EXPECT_EQ(*chain.trailer.get("Root")->as_reference(), (ObjectId{1, 0}));

    // No trailer: the first catalog in object order becomes /Root; generations are kept.
    std::string no_trailer = "3 0 obj << /Type /Page >> endobj\n9 0 obj << /Type /Catalog >> endobj\n"
                             "4 2 obj << /Type /Catalog >> endobj\n";
    auto rebuilt = reconstruct_xref(view(no_trailer), Limits{});
    // With no header, the version defaults to 1.7.
    EXPECT_EQ(rebuilt.header_version, (PdfVersion{1, 7}));
    // Catalogs are 9 0 and 4 2; ordering by object number picks 4, and its generation 2 is kept.
    EXPECT_EQ(*rebuilt.trailer.get("Root")->as_reference(), (ObjectId{4, 2}));

    EXPECT_TRUE(reconstruct_xref(view("%PDF-1.7\nnothing here\n"), Limits{}).entries.empty());

    Limits two;
    two.max_objects = 2;
    // Once two objects are held, object 3 is not added and the later copy of object 1 does not
    // replace its offset of 0.
    auto full = reconstruct_xref(view("1 0 obj 1 endobj\n2 0 obj 2 endobj\n3 0 obj 3 endobj\n1 0 obj 4 endobj\n"), two);
    EXPECT_EQ(full.entries.size(), 2u);
    EXPECT_EQ(full.entries.at(1).offset, 0u);
}

// Every position holds a digit after white-space and a "trailer" opening a dictionary that never
// closes: the scan must not read ahead to the end of the file at each of them.
TEST(Recovery, ScanStaysLinear) {
    std::string file = "%PDF-1.7\n";
    // Each repetition offers a digit after a newline and a "trailer <<" whose string is never
    // closed. Neither may cost a scan to the end of the file.
    for (int i = 0; i < 40000; ++i) file += "\n1 (trailer << /A (";
    auto chain = reconstruct_xref(view(file), Limits{});
    EXPECT_TRUE(chain.entries.empty());

    // One long comment line holding many candidate headers: each would skip the rest of it.
    std::string comment_line = "%PDF-1.7\n";
    // Every " 1 0 " is followed by a '%' comment that runs to the end of the one long line, so no
    // header completes and nothing is found.
    for (int i = 0; i < 100000; ++i) comment_line += " 1 0 %";
    EXPECT_TRUE(reconstruct_xref(view(comment_line), Limits{}).entries.empty());
}

}  // namespace
}  // namespace ostrivel
