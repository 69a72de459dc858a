// Text extraction of every page of a loaded document: fonts, encodings and ToUnicode maps,
// the content interpreter with its forms, and the line and word grouping.
#include "fuzz_target.hpp"
#include "ostrivel/document.hpp"
#include "ostrivel/extract.hpp"

using namespace ostrivel;

OSTRIVEL_FUZZ_TARGET(extract) {
    auto document = load_document(ByteView(data, size), Limits{}, true);
    if (!document.ok()) return 0;
    (void)extract_document_text(*document);
    return 0;
}
