// A detected table's texts laid out by row and column, the form that CSV and Markdown need.
#include "ostrivel/extract.hpp"

namespace ostrivel {

Result<TextGrid> table_text_grid(const ExtractedTable& table) {
    const uint64_t cells = table.cells.size();
    const uint64_t allowed =
        cells > kMinGridPositions / kGridPositionsPerCell ? cells * kGridPositionsPerCell : kMinGridPositions;
    // A row without columns still costs a record (and a line of CSV): it counts as one position.
    const uint64_t width = table.col_count ? table.col_count : 1;
    if (table.row_count > allowed / width)
        return PdfError::security_limit("Table grid of " + std::to_string(table.row_count) + " x " +
                                        std::to_string(table.col_count) + " positions exceeds " +
                                        std::to_string(kGridPositionsPerCell) + " per cell");
    TextGrid grid(table.row_count, std::vector<std::string>(table.col_count));
    for (const TableCell& cell : table.cells)
        if (cell.row < table.row_count && cell.col < table.col_count) grid[cell.row][cell.col] = cell.text;
    return grid;
}

}  // namespace ostrivel
