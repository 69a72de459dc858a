// inspect: a one-line JSON summary of a file as stored.
#include "cli.hpp"
#include "ostrivel/crypto.hpp"

namespace ostrivel::cli {

CommandResult cmd_inspect(const std::string& input) {
    auto bytes = read_whole_file(input);
    if (!bytes.ok()) return bytes.error().detail;
    auto doc = load_document(*bytes, Limits{}, true);
    if (!doc.ok()) return pdf_error_text(doc.error());
    const bool encrypted = doc->trailer.contains("Encrypt");
    std::string line = "{\"version\":\"" + std::to_string(doc->effective_version.major) + "." +
                       std::to_string(doc->effective_version.minor) + "\",\"pages\":";
    const std::string rest = ",\"objects\":" + std::to_string(doc->object_table.size()) +
                             ",\"revisions\":" + std::to_string(doc->xref_sections) +
                             ",\"encrypted\":" + (encrypted ? "true" : "false") + "}\n";
    // The pages of an encrypted file may sit in object streams, which only decryption opens: when
    // the empty user password opens the file, as every other command does, its pages are counted
    // on the decrypted document. A file that needs a password is counted as stored; decryption
    // that fails part way may have changed the document, so it is loaded again.
    if (encrypted && !decrypt_document(*doc, {}).ok()) doc = load_document(*bytes, Limits{}, true);
    if (!doc.ok()) return pdf_error_text(doc.error());
    // A summary reports the pages it can count; a page that cannot be read is left out here, and
    // the commands that would work on it fail naming it.
    auto pages = count_readable_pages(*doc);
    if (!pages.ok()) return pdf_error_text(pages.error());
    return write_stdout(line + std::to_string(*pages) + rest);
}

}  // namespace ostrivel::cli
