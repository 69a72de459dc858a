// Table detection over a loaded document: the structure tree's tables, or the lattice and
// stream tables of each page's text and ruling lines; each table then as JSON.
#include "fuzz_target.hpp"
#include "ostrivel/document.hpp"
#include "ostrivel/extract.hpp"

using namespace ostrivel;

OSTRIVEL_FUZZ_TARGET(tables) {
    auto document = load_document(ByteView(data, size), Limits{}, true);
    if (!document.ok()) return 0;
    auto tables = detect_tables(*document);
    if (tables.ok())
        for (const ExtractedTable& table : *tables) (void)table_to_json(table);
    return 0;
}
