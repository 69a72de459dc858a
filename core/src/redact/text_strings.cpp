// Terms cut out of the text strings that outline items and annotations show a reader: their
// occurrences go, in the string's own encoding, and the rest of the string stays as it was.
#include <unordered_set>

#include "ostrivel/syntax.hpp"
#include "redact/internal.hpp"

namespace ostrivel::redact_detail {

namespace {

// Cuts the non-overlapping occurrences of `needle` that start on a character boundary
// (every `unit` bytes from `from`), left to right. Returns whether any was cut.
bool cut_occurrences(std::string& bytes, size_t from, std::string_view needle, size_t unit) {
    if (needle.empty()) return false;
    std::string kept;
    size_t copied = 0;
    bool cut = false;
    for (size_t at = bytes.find(needle, from); at != std::string::npos; at = bytes.find(needle, at)) {
        if ((at - from) % unit != 0) {
            ++at;
            continue;
        }
        kept.append(bytes, copied, at - copied);
        at += needle.size();
        copied = at;
        cut = true;
    }
    if (!cut) return false;
    kept.append(bytes, copied);
    bytes = std::move(kept);
    return true;
}

}  // namespace

TextTerm::TextTerm(std::string_view term)
    : utf8(term), utf16(encode_text_string_utf16(term).substr(2)), utf16le(utf16), pdf_doc(encode_pdf_doc(term)) {
    for (size_t i = 0; i + 1 < utf16le.size(); i += 2) std::swap(utf16le[i], utf16le[i + 1]);
}

bool cut_term(std::string& bytes, const TextTerm& term) {
    if (bytes.starts_with("\xFE\xFF")) return cut_occurrences(bytes, 2, term.utf16, 2);
    if (bytes.starts_with("\xFF\xFE")) return cut_occurrences(bytes, 2, term.utf16le, 2);
    if (bytes.starts_with("\xEF\xBB\xBF")) return cut_occurrences(bytes, 3, term.utf8, 1);
    return term.pdf_doc && cut_occurrences(bytes, 0, *term.pdf_doc, 1);
}

namespace {

// Cuts the terms from the string held under `key`, directly or in an object of its own.
void cut_terms_in_entry(Document& document, Dictionary& dict, std::string_view key, std::span<const TextTerm> terms) {
    PdfObject* value = stored_value(document, dict.get(key));
    PdfString* string = value ? value->as_string() : nullptr;
    if (!string) return;
    for (const TextTerm& term : terms) cut_term(string->bytes, term);
}

// The dictionary an element of an array refers to: in an object of its own, or inside the array.
Dictionary* element_dict(Document& document, PdfObject& element) {
    if (!element.as_reference()) return element.as_dict();
    PdfObject* stored = stored_value(document, &element);
    return stored ? stored->dict() : nullptr;
}

}  // namespace

void cut_terms_from_outlines(Document& document, const Dictionary& catalog, std::span<const TextTerm> terms) {
    const PdfObject* outlines = catalog.get("Outlines");
    const ObjectId* root = outlines ? outlines->as_reference() : nullptr;
    if (!root || terms.empty()) return;
    // Items are indirect objects linked by /First and /Next; each is visited once, so a cycle
    // ends the walk.
    std::unordered_set<ObjectId, ObjectIdHash> seen;
    std::vector<ObjectId> pending{*root};
    while (!pending.empty()) {
        auto id = stored_id(document, pending.back());
        pending.pop_back();
        if (!id.ok() || !seen.insert(*id).second) continue;
        Dictionary* item = stored_dictionary(document, *id);
        if (!item) continue;
        if (*id != *root) cut_terms_in_entry(document, *item, "Title", terms);
        for (std::string_view link : {"Next", "First"})
            if (const PdfObject* next = item->get(link); next && next->as_reference())
                pending.push_back(*next->as_reference());
    }
}

void cut_terms_from_annotations(Document& document, const std::vector<PageInfo>& pages,
                                std::span<const TextTerm> terms) {
    if (terms.empty()) return;
    for (const PageInfo& page : pages) {
        auto page_id = stored_id(document, page.id);
        Dictionary* dict = page_id.ok() ? stored_dictionary(document, *page_id) : nullptr;
        PdfObject* annots = stored_value(document, dict ? dict->get("Annots") : nullptr);
        Array* list = annots ? annots->as_array() : nullptr;
        if (!list) continue;
        for (PdfObject& element : *list)
            if (Dictionary* annotation = element_dict(document, element))
                for (std::string_view key : {"Contents", "T", "Subj", "TU"})
                    cut_terms_in_entry(document, *annotation, key, terms);
    }
}

}  // namespace ostrivel::redact_detail
