#include <gtest/gtest.h>

#include "ostrivel/extract.hpp"

namespace ostrivel {
namespace {

TableCell cell(uint64_t row, uint64_t col, std::string text, uint64_t col_span = 1) {
    TableCell c;
    c.row = row;
    c.col = col;
    c.text = std::move(text);
    c.col_span = col_span;
    return c;
}

TEST(TableTextGrid, CellsByPosition) {
    ExtractedTable table;
    table.row_count = 2;
    table.col_count = 3;
    table.cells = {cell(0, 0, "a", 2), cell(0, 2, "first"), cell(1, 1, "d"), cell(0, 2, "later"),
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
    table.cells = {cell(0, 0, "x", kMaxTableColumns), cell(99999, 0, "y")};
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
