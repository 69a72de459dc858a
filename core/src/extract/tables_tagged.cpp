// Tables of a document: those its structure tree tags (/Table, /TR, /TH, /TD), with cell texts
// from /ActualText or from the page words of the cells' marked content; without any, the
// geometric tables of each page.
#include <algorithm>
#include <unordered_map>

#include "extract/interpreter_internal.hpp"
#include "ostrivel/extract.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel {
namespace {

// Depth bounds of the walks: each bound is the last depth still looked at.
constexpr uint32_t kMaxElementDepth = 32;
constexpr uint32_t kMaxRowDepth = 16;
constexpr uint32_t kMaxCellDepth = 8;
constexpr uint32_t kMaxContentDepth = 12;

// Page object number -> page index.
using PageIndexMap = std::unordered_map<uint32_t, uint64_t>;

struct McidKey {
    uint64_t page;
    int64_t mcid;
    friend bool operator==(const McidKey&, const McidKey&) = default;
};
struct McidKeyHash {
    size_t operator()(const McidKey& k) const noexcept {
        return std::hash<uint64_t>{}(k.page * 0x9E3779B97F4A7C15ull ^ uint64_t(k.mcid));
    }
};
// (page index, MCID) -> the texts of the words carrying it on that page, joined by spaces.
using McidTextMap = std::unordered_map<McidKey, std::string, McidKeyHash>;

// What the walks of one call have used. Once a bound is passed the walks stop where they are and
// the call fails with `error`.
struct WalkBudget {
    uint64_t visits = 0;
    uint64_t text_bytes = 0;
    std::optional<PdfError> error;

    // Counts one more object visited; false once the budget is spent.
    bool visit() {
        if (error) return false;
        if (++visits > kMaxStructureVisits) {
            error = PdfError::security_limit("Structure tree walk exceeds " + std::to_string(kMaxStructureVisits) +
                                             " objects");
            return false;
        }
        return true;
    }
    bool add_text(uint64_t bytes) {
        if (error) return false;
        text_bytes += bytes;
        if (text_bytes > kMaxTaggedTextBytes) {
            error = PdfError::security_limit("Tagged table text exceeds " + std::to_string(kMaxTaggedTextBytes) +
                                             " bytes");
            return false;
        }
        return true;
    }
};

struct Walk {
    const Document& document;
    const PageIndexMap& pages;
    const McidTextMap& mcid_texts;
    WalkBudget& budget;
};

// The page index of a dictionary's /Pg when it is (as stored) a reference to a listed page.
std::optional<uint64_t> page_of(const Walk& walk, const Dictionary& dict) {
    const PdfObject* pg = dict.get("Pg");
    const ObjectId* id = pg ? pg->as_reference() : nullptr;
    if (!id) return std::nullopt;
    auto it = walk.pages.find(id->number);
    if (it == walk.pages.end()) return std::nullopt;
    return it->second;
}

// A resolved object that is a non-empty dictionary (streams excluded).
const Dictionary* element(const PdfObject* object) {
    const Dictionary* dict = object->as_dict();
    return dict && !dict->empty() ? dict : nullptr;
}

void collect_table_rows(const Walk& walk, const PdfObject& object, std::vector<const Dictionary*>& rows,
                        uint32_t depth) {
    if (depth > kMaxRowDepth || !walk.budget.visit()) return;
    auto resolved = resolve(walk.document, object);
    if (!resolved.ok()) return;
    if (const Array* array = (*resolved)->as_array()) {
        for (const PdfObject& item : *array) collect_table_rows(walk, item, rows, depth + 1);
    } else if (const Dictionary* dict = element(*resolved)) {
        const PdfObject* s = dict->get("S");
        if (s && s->is_name("TR")) {
            rows.push_back(dict);
        } else if (const PdfObject* k = dict->get("K")) {
            collect_table_rows(walk, *k, rows, depth + 1);
        }
    }
}

void collect_row_cells(const Walk& walk, const PdfObject& object, std::vector<const Dictionary*>& cells,
                       uint32_t depth) {
    if (depth > kMaxCellDepth || !walk.budget.visit()) return;
    auto resolved = resolve(walk.document, object);
    if (!resolved.ok()) return;
    if (const Array* array = (*resolved)->as_array()) {
        for (const PdfObject& item : *array) collect_row_cells(walk, item, cells, depth + 1);
    } else if (const Dictionary* dict = element(*resolved)) {
        const PdfObject* s = dict->get("S");
        if (s && (s->is_name("TH") || s->is_name("TD"))) cells.push_back(dict);
    }
}

void append_mcid_text(const Walk& walk, uint64_t page, int64_t mcid, std::vector<std::string>& texts) {
    auto it = walk.mcid_texts.find({page, mcid});
    if (it == walk.mcid_texts.end() || !walk.budget.add_text(it->second.size())) return;
    texts.push_back(it->second);
}

void collect_cell_text(const Walk& walk, const PdfObject& object, uint64_t page, std::vector<std::string>& texts,
                       uint32_t depth) {
    if (depth > kMaxContentDepth || !walk.budget.visit()) return;
    auto resolved = resolve(walk.document, object);
    if (!resolved.ok()) return;
    const PdfObject& value = **resolved;
    if (const Dictionary* dict = element(&value)) {
        if (auto pg = page_of(walk, *dict)) page = *pg;
        const PdfObject* mcid = dict->get("MCID");
        if (mcid && mcid->as_int()) return append_mcid_text(walk, page, *mcid->as_int(), texts);
        if (const PdfObject* k = dict->get("K")) collect_cell_text(walk, *k, page, texts, depth + 1);
    } else if (const int64_t* mcid = value.as_int()) {
        append_mcid_text(walk, page, *mcid, texts);
    } else if (const Array* array = value.as_array()) {
        for (const PdfObject& item : *array) collect_cell_text(walk, item, page, texts, depth + 1);
    }
}

// A span from /RowSpan or /ColSpan as stored: an Integer of 2 or more counts (up to the cap),
// anything else leaves the span as it was.
void read_span(const Dictionary& attributes, std::string_view key, uint64_t& span) {
    const PdfObject* value = attributes.get(key);
    const int64_t* v = value ? value->as_int() : nullptr;
    if (!v) return;
    span = *v >= 2 ? std::min(uint64_t(*v), kMaxTableSpan) : 1;
}

void read_spans(const Walk& walk, const Dictionary& cell, uint64_t& row_span, uint64_t& col_span) {
    const PdfObject* a = cell.get("A");
    if (!a) return;
    auto resolved = resolve(walk.document, *a);
    if (!resolved.ok()) return;
    if (const Dictionary* dict = (*resolved)->as_dict()) {
        read_span(*dict, "RowSpan", row_span);
        read_span(*dict, "ColSpan", col_span);
    } else if (const Array* array = (*resolved)->as_array()) {
        for (const PdfObject& item : *array) {
            auto attributes = resolve(walk.document, item);
            if (!attributes.ok()) continue;
            if (const Dictionary* dict = (*attributes)->as_dict()) {
                read_span(*dict, "RowSpan", row_span);
                read_span(*dict, "ColSpan", col_span);
            }
        }
    }
}

// The positions that cells spanning several rows hold in the rows below their own, as "held
// until row" per column: a position (row, column) is taken when the value of the column is
// above the row. Only cells with a row span of 2 or more are recorded; a cell holds nothing else
// that a later cell could look at, since the next cell of its own row starts after it.
//
// A segment tree over the columns with a "raise to at least v" mark per node and the minimum
// below it: recording a span and finding the first free column from a given one each take
// O(log columns), whatever the spans' sizes. Rows are numbered on from one table to the next
// (each table starting past every row recorded before), so the tree is made once per call and
// never cleared.
class HeldColumns {
public:
    static constexpr uint64_t kLeaves = kMaxTableColumns;  // a power of two
    static_assert((kLeaves & (kLeaves - 1)) == 0);

    // The first column >= from not held at `row`; kLeaves when there is none.
    uint64_t first_free(uint64_t from, uint64_t row) const {
        if (raise_.empty()) return from;
        return first_free(1, 0, kLeaves, from, row, 0);
    }

    // Holds the columns [first, last) until `until_row` (exclusive).
    void hold(uint64_t first, uint64_t last, uint64_t until_row) {
        if (raise_.empty()) {
            raise_.assign(2 * kLeaves, 0);
            min_.assign(2 * kLeaves, 0);
        }
        hold(1, 0, kLeaves, first, last, until_row);
        highest_ = std::max(highest_, until_row);
    }

    // A row number above every one held so far.
    uint64_t next_table_base() const { return highest_; }

private:
    uint64_t first_free(size_t node, uint64_t lo, uint64_t hi, uint64_t from, uint64_t row, uint64_t above) const {
        if (hi <= from || std::max(above, min_[node]) > row) return kLeaves;
        if (hi - lo == 1) return lo;
        above = std::max(above, raise_[node]);
        const uint64_t mid = lo + (hi - lo) / 2;
        uint64_t found = first_free(2 * node, lo, mid, from, row, above);
        return found != kLeaves ? found : first_free(2 * node + 1, mid, hi, from, row, above);
    }

    void hold(size_t node, uint64_t lo, uint64_t hi, uint64_t first, uint64_t last, uint64_t until) {
        if (last <= lo || hi <= first) return;
        if (first <= lo && hi <= last) {
            raise_[node] = std::max(raise_[node], until);
            min_[node] = std::max(min_[node], until);
            return;
        }
        const uint64_t mid = lo + (hi - lo) / 2;
        hold(2 * node, lo, mid, first, last, until);
        hold(2 * node + 1, mid, hi, first, last, until);
        min_[node] = std::max(raise_[node], std::min(min_[2 * node], min_[2 * node + 1]));
    }

    std::vector<uint64_t> raise_;  // every column below the node is held until at least this
    std::vector<uint64_t> min_;    // the least held-until among the node's columns
    uint64_t highest_ = 0;
};

// The table of a /Table element, or nothing when it has no rows. Stops early (and the caller
// fails) once the budget is spent.
std::optional<ExtractedTable> build_table(const Walk& walk, const Dictionary& table_element, HeldColumns& held) {
    const PdfObject* k = table_element.get("K");
    if (!k) return std::nullopt;
    std::vector<const Dictionary*> rows;
    collect_table_rows(walk, *k, rows, 0);
    if (rows.empty() || walk.budget.error) return std::nullopt;

    ExtractedTable table;
    table.row_count = rows.size();
    table.confidence = 1.0;
    table.mode = TableMode::TaggedPdf;
    const uint64_t base = held.next_table_base();
    uint64_t page = 0;
    std::vector<const Dictionary*> cells;
    std::vector<std::string> texts;
    for (uint64_t r = 0; r < rows.size(); ++r) {
        cells.clear();
        if (const PdfObject* row_k = rows[r]->get("K")) collect_row_cells(walk, *row_k, cells, 0);
        uint64_t col = 0;
        for (const Dictionary* cell : cells) {
            col = held.first_free(col, base + r);
            if (col >= kMaxTableColumns) break;  // this cell and the rest of the row are dropped

            TableCell out;
            out.row = r;
            out.col = col;
            const PdfObject* s = cell->get("S");
            out.is_header = s && s->is_name("TH");
            read_spans(walk, *cell, out.row_span, out.col_span);
            out.col_span = std::min(out.col_span, kMaxTableColumns - col);
            if (auto pg = page_of(walk, *cell)) page = *pg;

            const PdfObject* actual = cell->get("ActualText");
            if (actual && actual->as_string()) {
                out.text = decode_text_string(actual->as_string()->bytes);
                if (!walk.budget.add_text(out.text.size())) return std::nullopt;
            } else if (const PdfObject* content = cell->get("K")) {
                texts.clear();
                collect_cell_text(walk, *content, page, texts, 0);
                for (size_t i = 0; i < texts.size(); ++i) {
                    if (i) out.text += ' ';
                    out.text += texts[i];
                }
            }
            if (walk.budget.error) return std::nullopt;

            if (out.row_span > 1) held.hold(col, col + out.col_span, base + r + out.row_span);
            col += out.col_span;
            table.col_count = std::max(table.col_count, col);
            table.cells.push_back(std::move(out));
        }
        if (walk.budget.error) return std::nullopt;
    }
    table.page_index = page;
    return table;
}

Status collect_tagged_tables(const Walk& walk, const PdfObject& object, std::vector<ExtractedTable>& tables,
                             HeldColumns& held, uint32_t depth) {
    if (depth > kMaxElementDepth) return {};
    if (!walk.budget.visit()) return *walk.budget.error;
    const PdfObject* value = OSTRIVEL_TRY(resolve(walk.document, object));
    if (const Array* array = value->as_array()) {
        for (const PdfObject& item : *array) OSTRIVEL_CHECK(collect_tagged_tables(walk, item, tables, held, depth + 1));
    } else if (const Dictionary* dict = element(value)) {
        const PdfObject* s = dict->get("S");
        if (s && s->is_name("Table")) {
            auto table = build_table(walk, *dict, held);
            if (walk.budget.error) return *walk.budget.error;
            if (table) tables.push_back(std::move(*table));
        } else if (const PdfObject* k = dict->get("K")) {
            OSTRIVEL_CHECK(collect_tagged_tables(walk, *k, tables, held, depth + 1));
        }
    }
    return {};
}

// The structure tree root, when the catalog has a readable one.
const Dictionary* structure_tree_root(const Document& document) {
    auto catalog = get_catalog(document);
    if (!catalog.ok()) return nullptr;
    const PdfObject* root_entry = (*catalog)->get("StructTreeRoot");
    if (!root_entry) return nullptr;
    auto root = resolve(document, *root_entry);
    if (!root.ok()) return nullptr;
    return (*root)->as_dict();
}

// Adds the words of one page that carry an MCID to the texts by (page, MCID).
void add_mcid_texts(const PageText& text, McidTextMap& mcid_texts) {
    for (const TextWord& word : text.words) {
        if (!word.mcid) continue;
        std::string& joined = mcid_texts[{text.page_index, *word.mcid}];
        if (!joined.empty()) joined += ' ';
        joined += word.text;
    }
}

// The tables of the structure tree under `root`.
Result<std::vector<ExtractedTable>> tagged_tables(const Document& document, const Dictionary& root,
                                                  const std::vector<PageInfo>& pages, const McidTextMap& mcid_texts) {
    PageIndexMap page_map;
    for (const PageInfo& page : pages) page_map[page.id.number] = page.index;
    std::vector<ExtractedTable> tables;
    const PdfObject* k = root.get("K");
    if (!k) return tables;
    WalkBudget budget;
    HeldColumns held;
    const Walk walk{document, page_map, mcid_texts, budget};
    OSTRIVEL_CHECK(collect_tagged_tables(walk, *k, tables, held, 0));
    return tables;
}

}  // namespace

Result<std::vector<ExtractedTable>> detect_tables(const Document& document) {
    // One page at a time: only the marked-content texts (for a tagged document) and each page's
    // geometric table outlive the page's own text.
    TextExtraction extraction = OSTRIVEL_TRY(start_text_extraction(document));
    const Dictionary* root = structure_tree_root(document);
    McidTextMap mcid_texts;
    std::vector<ExtractedTable> geometric;
    PageText page;
    for (uint64_t i = 0; i < extraction.pages.size(); ++i) {
        // A page whose text cannot be made has no tables; the other pages still have theirs.
        if (!extract_page_text(extraction, i, page).ok()) continue;
        if (root) add_mcid_texts(page, mcid_texts);
        for (ExtractedTable& table : detect_geometric_tables(page)) geometric.push_back(std::move(table));
    }
    if (root) {
        std::vector<ExtractedTable> tagged = OSTRIVEL_TRY(tagged_tables(document, *root, extraction.pages, mcid_texts));
        if (!tagged.empty()) return tagged;
    }
    return geometric;
}

}  // namespace ostrivel
