// Terms cut out of the text strings that outline items and annotations show a reader: their
// occurrences go, in the string's own encoding, and the rest of the string stays as it was.
#include <unordered_set>

#include "ostrivel/syntax.hpp"
#include "redact/internal.hpp"
#include "syntax/unicode_properties.hpp"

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

// A character of a text string and the bytes [begin, end) it is written in.
struct Written {
    char32_t c;
    size_t begin, end;
};

// The characters of a string's bytes from `from` on, in UTF-16 (big-endian unless `little`;
// a surrogate alone, or a last byte alone, reads as U+FFFD) or, `unit` 1, in UTF-8.
std::vector<Written> characters(std::string_view bytes, size_t from, size_t unit, bool little) {
    std::vector<Written> out;
    if (unit == 1) {
        for (size_t at = from; at < bytes.size();) {
            size_t length = 0;
            const char32_t c =
                decode_utf8_at(reinterpret_cast<const unsigned char*>(bytes.data()) + at, bytes.size() - at, length);
            out.push_back({c, at, at + length});
            at += length;
        }
        return out;
    }
    auto load = [&](size_t at) {
        const auto a = uint8_t(bytes[at]), b = uint8_t(bytes[at + 1]);
        return char32_t(little ? b << 8 | a : a << 8 | b);
    };
    for (size_t at = from; at < bytes.size();) {
        if (at + 2 > bytes.size()) {
            out.push_back({0xFFFD, at, bytes.size()});
            break;
        }
        char32_t c = load(at);
        size_t end = at + 2;
        if (c >= 0xD800 && c <= 0xDBFF && end + 2 <= bytes.size() && load(end) >= 0xDC00 && load(end) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (load(end) - 0xDC00);
            end += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        out.push_back({c, at, end});
        at = end;
    }
    return out;
}

// Cuts, left to right, the occurrences of the term's visible characters with format characters
// among them (or the term's own left out where the string has none): from the first character of
// an occurrence to its last. Returns whether any was cut.
bool cut_across_format_characters(std::string& bytes, size_t from, size_t unit, bool little, const TextTerm& term) {
    const std::u32string& visible = term.visible;
    if (visible.empty()) return false;
    const std::vector<Written> written = characters(bytes, from, unit, little);
    const bool formatted = std::any_of(written.begin(), written.end(), [](const Written& w) {
        return is_format_character(w.c);
    });
    if (!formatted && !term.formatted) return false;
    std::string kept;
    size_t copied = 0;
    bool cut = false;
    for (size_t i = 0; i < written.size();) {
        size_t j = i, t = 0;
        for (; t < visible.size(); ++t, ++j) {
            while (t > 0 && j < written.size() && is_format_character(written[j].c)) ++j;
            if (j == written.size() || written[j].c != visible[t]) break;
        }
        if (t < visible.size()) {
            ++i;
            continue;
        }
        kept.append(bytes, copied, written[i].begin - copied);
        copied = written[j - 1].end;
        cut = true;
        i = j;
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
    for (size_t at = 0; at < term.size();) {
        size_t length = 0;
        const char32_t c = decode_utf8_at(reinterpret_cast<const unsigned char*>(term.data()) + at, term.size() - at, length);
        at += length;
        if (is_format_character(c))
            formatted = true;
        else
            visible.push_back(c);
    }
}

bool cut_term(std::string& bytes, const TextTerm& term) {
    // As written first; then across the format characters of either (PDFDocEncoding has none).
    for (const auto& [bom, unit, little] : {std::tuple{std::string_view("\xFE\xFF"), size_t(2), false},
                                            std::tuple{std::string_view("\xFF\xFE"), size_t(2), true},
                                            std::tuple{std::string_view("\xEF\xBB\xBF"), size_t(1), false}}) {
        if (!bytes.starts_with(bom)) continue;
        const std::string& needle = unit == 1 ? term.utf8 : little ? term.utf16le : term.utf16;
        const bool cut = cut_occurrences(bytes, bom.size(), needle, unit);
        return cut_across_format_characters(bytes, bom.size(), unit, little, term) || cut;
    }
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
