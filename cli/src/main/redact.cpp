// redact: the secrets removed from a file, which is written only once a forensic audit of the
// written bytes finds no trace of them.
#include "cli.hpp"
#include "ostrivel/redact.hpp"

namespace ostrivel::cli {

CommandResult cmd_redact(const std::string& input, const std::string& output, const std::vector<std::string>& secrets) {
    auto document = load_input(input);
    if (!document.ok()) return input_error_text(document.error());
    std::vector<std::string> terms;
    for (const std::string& secret : secrets)
        if (!secret.empty()) terms.push_back(secret);
    // Every secret marked as on its own, the pages read once for all of them.
    if (auto marked = mark_terms_for_redaction(*document, terms, false); !marked.ok())
        return pdf_error_text(marked.error());
    auto applied = apply_redactions(*document, {}, RedactionOptions{true, true, terms});
    if (!applied.ok()) return pdf_error_text(applied.error());
    auto bytes = write_output(*document);
    if (!bytes.ok()) return pdf_error_text(bytes.error());
    if (Status audit = audit_redaction(*bytes, terms); !audit.ok()) return pdf_error_text(audit.error());
    return write_whole_file(output, *bytes);
}

}  // namespace ostrivel::cli
