// The standard security handler: a loaded document with /Encrypt is opened with a fixed
// password (the empty user password most encrypted files have), then its pages are read.
#include "fuzz_target.hpp"
#include "ostrivel/crypto.hpp"
#include "ostrivel/document.hpp"

using namespace ostrivel;

OSTRIVEL_FUZZ_TARGET(decrypt) {
    auto document = load_document(ByteView(data, size), Limits{}, true);
    if (!document.ok() || !document->trailer.contains("Encrypt")) return 0;
    if (!decrypt_document(*document, ByteView()).ok()) return 0;
    auto pages = list_pages(*document);
    if (pages.ok())
        for (const PageInfo& page : *pages) (void)page_content(*document, page.id);
    return 0;
}
