// The text and the tables of an opened document, as JSON.
#include "boundary.hpp"
#include "ostrivel/extract.hpp"

using namespace ostrivel;
using namespace ostrivel::ffi;

namespace {

// The page-text JSON: [{"page":0,"text":"..."},...], one object per page in page-tree order.
// Pages are extracted one at a time and only their text is kept, so a long document costs its
// JSON and one page's records. The first page that fails fails the whole.
Result<std::string> text_pages_to_json(const Document& document) {
    TextExtraction extraction = OSTRIVEL_TRY(start_text_extraction(document));
    PageText page;
    std::string json = "[";
    for (uint64_t i = 0; i < extraction.pages.size(); ++i) {
        OSTRIVEL_CHECK(extract_page_text(extraction, i, page));
        if (i) json += ',';
        json += "{\"page\":";
        json += std::to_string(page.page_index);
        json += ",\"text\":\"";
        json_escape(page.text, json);
        json += "\"}";
    }
    json += ']';
    return json;
}

// The tables of the document, each as table_to_json writes it, in one array.
Result<std::string> tables_to_json(const Document& document) {
    const std::vector<ExtractedTable> tables = OSTRIVEL_TRY(detect_tables(document));
    std::string json = "[";
    for (size_t i = 0; i < tables.size(); ++i) {
        if (i) json += ',';
        json += table_to_json(tables[i]);
    }
    json += ']';
    return json;
}

}  // namespace

extern "C" {

OSTRIVEL_API ByteBuffer ostrivel_extract_text_json(DocumentHandle doc) {
    return json_export("ostrivel_extract_text_json", doc, text_pages_to_json);
}

OSTRIVEL_API ByteBuffer ostrivel_extract_tables_json(DocumentHandle doc) {
    return json_export("ostrivel_extract_tables_json", doc, tables_to_json);
}

}  // extern "C"
