#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <locale>
#include <string>

#include "ostrivel/extract.hpp"

namespace ostrivel {
namespace {

TableCell cell(uint64_t row, uint64_t col, std::string text, bool header = false) {
    TableCell c;
    c.row = row;
    c.col = col;
    c.text = std::move(text);
    c.is_header = header;
    return c;
}

// One lattice row of two cells on page 3: "Name" and "A", a tab, "B".
ExtractedTable lattice_example() {
    ExtractedTable table;
    table.cells = {cell(0, 0, "Name", true), cell(0, 1, "A\tB", true)};
    table.cells[0].bbox = Rectangle{0, 0, 10, 10};  // never written
    table.page_index = 3;
    table.row_count = 1;
    table.col_count = 2;
    table.confidence = 0.95;
    table.mode = TableMode::GeometricLattice;
    return table;
}

const char* const kLatticeExample =
    R"({"page_index":3,"mode":"geometric_lattice","row_count":1,"col_count":2,"confidence":0.950,"cells":[)"
    R"({"row":0,"col":0,"row_span":1,"col_span":1,"is_header":true,"text":"Name"},)"
    R"({"row":0,"col":1,"row_span":1,"col_span":1,"is_header":true,"text":"A\tB"}]})";

TEST(TableJson, OneObjectWithKeysInOrder) {
    EXPECT_EQ(table_to_json(lattice_example()), kLatticeExample);

    ExtractedTable tagged;
    tagged.page_index = 18446744073709551615ull;
    tagged.row_count = 2;
    tagged.confidence = 1.0;
    tagged.mode = TableMode::TaggedPdf;
    EXPECT_EQ(table_to_json(tagged),
              R"({"page_index":18446744073709551615,"mode":"tagged_pdf","row_count":2,"col_count":0,)"
              R"("confidence":1.000,"cells":[]})");

    ExtractedTable stream;
    stream.cells = {cell(1, 2, "x")};
    stream.cells[0].row_span = 3;
    stream.cells[0].col_span = 4;
    stream.row_count = 2;
    stream.col_count = 3;
    stream.confidence = 0.8;
    stream.mode = TableMode::GeometricStream;
    EXPECT_EQ(table_to_json(stream),
              R"({"page_index":0,"mode":"geometric_stream","row_count":2,"col_count":3,"confidence":0.800,)"
              R"("cells":[{"row":1,"col":2,"row_span":3,"col_span":4,"is_header":false,"text":"x"}]})");
}

TEST(JsonEscape, CharactersBelowSpaceQuoteAndBackslash) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain / text", "plain / text"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"a\\b", "a\\\\b"},
        {"1\n2\r3\t4", "1\\n2\\r3\\t4"},
        {std::string("nul\0end", 7), "nul\\u0000end"},
        {"\x08\x0c\x1b\x1f", "\\u0008\\u000c\\u001b\\u001f"},
        {"del\x7f", "del\x7f"},
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82"},
        // Not UTF-8: each invalid sequence becomes U+FFFD, so the JSON stays valid.
        {"a\xFF\"b\xC3", "a\xEF\xBF\xBD\\\"b\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_escape(c.in), c.out) << c.in;
        std::string appended = "[";
        json_escape(c.in, appended);
        EXPECT_EQ(appended, "[" + c.out);
    }
}

// A decimal comma, for the C++ streams.
struct CommaNumpunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

// Number texts never follow the locale: with a German locale in force, C and C++ alike, the
// confidence still has a point.
TEST(TableJson, SameBytesUnderADecimalCommaLocale) {
    const std::string saved_c = std::setlocale(LC_ALL, nullptr);
    const std::locale saved_cpp;
    bool c_locale = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8"})
        if (std::setlocale(LC_ALL, name)) {
            c_locale = true;
            break;
        }
    std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct));

    char printed[16];
    std::snprintf(printed, sizeof printed, "%.3f", 0.95);
    const std::string json = table_to_json(lattice_example());

    std::locale::global(saved_cpp);
    std::setlocale(LC_ALL, saved_c.c_str());
    EXPECT_EQ(json, kLatticeExample);
    if (!c_locale) GTEST_SKIP() << "no locale with a decimal comma installed (locales-all)";
    EXPECT_STREQ(printed, "0,950");  // the locale was in force
}

TableCell spanning(TableCell c, uint64_t col_span) {
    c.col_span = col_span;
    return c;
}

TEST(TableTextGrid, CellsByPosition) {
    ExtractedTable table;
    table.row_count = 2;
    table.col_count = 3;
    table.cells = {spanning(cell(0, 0, "a"), 2), cell(0, 2, "first"), cell(1, 1, "d"), cell(0, 2, "later"),
                   cell(2, 0, "below"), cell(0, 3, "beside")};
    auto grid = table_text_grid(table);
    ASSERT_TRUE(grid.ok());
    // The span is not spread, the later of two cells at one place wins, and cells outside the
    // counts are left out.
    EXPECT_EQ(*grid, (TextGrid{{"a", "", "later"}, {"", "d", ""}}));

    table.cells.clear();
    table.row_count = 3;
    table.col_count = 0;
    grid = table_text_grid(table);
    ASSERT_TRUE(grid.ok());
    EXPECT_EQ(*grid, (TextGrid{{}, {}, {}}));
}

// Two tagged cells may claim the widest table on a hundred thousand rows; the grid of all those
// positions is refused instead of being filled with empty texts.
TEST(TableTextGrid, SparseHugeTableIsRefused) {
    ExtractedTable table;
    table.row_count = 100000;
    table.col_count = kMaxTableColumns;
    table.cells = {spanning(cell(0, 0, "x"), kMaxTableColumns), cell(99999, 0, "y")};
    auto grid = table_text_grid(table);
    ASSERT_FALSE(grid.ok());
    EXPECT_EQ(grid.error().kind, ErrorKind::SecurityLimit);

    // Rows without columns count as one position each.
    table.col_count = 0;
    EXPECT_FALSE(table_text_grid(table).ok());
    // Within the bound, however sparse: 65,536 positions whatever the cells.
    table.row_count = 256;
    table.col_count = 256;
    EXPECT_TRUE(table_text_grid(table).ok());
}

}  // namespace
}  // namespace ostrivel
