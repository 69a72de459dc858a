// inspect: a one-line JSON summary of a file as stored.
#include <cstdio>

#include "cli.hpp"

namespace ostrivel::cli {

CommandResult cmd_inspect(const std::string& input) {
    auto bytes = read_whole_file(input);
    if (!bytes.ok()) return bytes.error().detail;
    auto doc = load_document(*bytes, Limits{}, true);
    if (!doc.ok()) return pdf_error_text(doc.error());
    auto pages = list_pages(*doc);
    if (!pages.ok()) return pdf_error_text(pages.error());
    std::printf("{\"version\":\"%u.%u\",\"pages\":%zu,\"objects\":%zu,\"revisions\":%llu,\"encrypted\":%s}\n",
                unsigned(doc->effective_version.major), unsigned(doc->effective_version.minor), pages->size(),
                doc->object_table.size(), static_cast<unsigned long long>(doc->xref_sections),
                doc->trailer.contains("Encrypt") ? "true" : "false");
    return std::nullopt;
}

}  // namespace ostrivel::cli
