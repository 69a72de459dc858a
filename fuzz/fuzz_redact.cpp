// Redaction of a loaded document: marking a common letter on every page, an area over the lower
// left of the first page, the content rewrite with its forms, images and paths, the letter cut
// from the annotations' appearances, the clean-up and renumbering, and the written result; and
// the forensic audit of the bytes given.
#include "fuzz_target.hpp"
#include "ostrivel/document.hpp"
#include "ostrivel/redact.hpp"
#include "ostrivel/writer.hpp"

using namespace ostrivel;

OSTRIVEL_FUZZ_TARGET(redact) {
    // The audit's scan of a file's syntax meets whatever bytes it is given.
    (void)audit_redaction(ByteView(data, size), std::vector<std::string>{"e", "obj"});
    auto document = load_document(ByteView(data, size), Limits{}, true);
    if (!document.ok()) return 0;
    if (!mark_text_for_redaction(*document, "e", true).ok()) return 0;
    const RedactionArea area{std::string("X"), 0, Rectangle{0, 0, 300, 400}, {0.5, 0.5, 0.5}};
    if (!apply_redactions(*document, {area}, RedactionOptions{.terms = {"e"}}).ok()) return 0;
    (void)write_document(*document, WriteOptions{});
    return 0;
}
