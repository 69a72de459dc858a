// Loading a whole file with recovery, then everything a reader does with it: the page tree,
// each page's content parsed into operations, and the object graph.
#include "fuzz_target.hpp"
#include "ostrivel/document.hpp"
#include "ostrivel/syntax.hpp"
#include "ostrivel/writer.hpp"

using namespace ostrivel;

// The content parser costs time and memory in proportion to the content (dozens of bytes per
// content byte under the sanitizers), and a page's content may legitimately reach
// max_stream_bytes. Past this size the run would only measure that cost.
constexpr size_t kMaxParsedContent = 1 << 20;

OSTRIVEL_FUZZ_TARGET(load) {
    auto document = load_document(ByteView(data, size), Limits{}, true);
    if (!document.ok()) return 0;
    Document& doc = *document;
    (void)count_pages(doc);
    auto pages = list_pages(doc);
    if (pages.ok()) {
        for (const PageInfo& page : *pages) {
            auto content = page_content(doc, page.id);
            if (content.ok() && content->size() <= kMaxParsedContent)
                (void)parse_content_operations(*content, doc.limits);
        }
    }
    (void)find_signature_objects(doc);
    Bytes out;
    for (const auto& [id, object] : doc.object_table) {
        out.clear();
        serialize_object(object, out);
    }
    (void)prune_unreachable(doc);
    return 0;
}
