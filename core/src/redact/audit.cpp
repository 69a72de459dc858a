// The forensic audit of a redacted file: no trace of any secret in its bytes (outside the file's
// own syntax), its strings, its decoded streams or its page text, compared in Unicode lower case.
#include "ostrivel/filters.hpp"
#include "ostrivel/syntax.hpp"
#include "redact/internal.hpp"

namespace ostrivel {

namespace {

// The secrets as typed (for the messages) and lower-cased (for the search); empty ones take no
// part.
struct Secrets {
    std::vector<std::string_view> typed;
    std::vector<std::string> lowered;

    explicit Secrets(std::span<const std::string> secrets) {
        for (const std::string& secret : secrets) {
            if (secret.empty()) continue;
            typed.push_back(secret);
            lowered.push_back(lowercase_text(secret));
        }
    }

    // The first secret, in order, that one of the lower-cased texts contains.
    std::optional<size_t> found_in(std::initializer_list<std::string_view> texts) const {
        for (size_t k = 0; k < lowered.size(); ++k)
            for (std::string_view text : texts)
                if (text.find(lowered[k]) != std::string_view::npos) return k;
        return std::nullopt;
    }
};

PdfError leak(std::string_view secret, const std::string& where) {
    return PdfError::redaction_audit("Secret token '" + std::string(secret) + "' leaked in " + where);
}

std::string object_name(uint32_t number, uint16_t generation) {
    return std::to_string(number) + " " + std::to_string(generation) + " R";
}

Status audit_tree(const Document& document, uint32_t number, uint16_t generation, const PdfObject& object,
                  const Secrets& secrets) {
    // Depth first, in the order of a recursive walk: arrays in element order, dictionaries in key
    // order, a stream's dictionary before its data.
    struct Item {
        const PdfObject* object;
        bool stream_data;
    };
    std::vector<Item> stack{{&object, false}};
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        const PdfObject& o = *item.object;
        if (item.stream_data) {
            auto decoded = decode_stream_data(*o.as_stream(), document.limits);
            if (!decoded.ok()) continue;  // data that cannot be decoded is left to the raw check
            const std::string text = lowercase_text(as_chars(*decoded));
            if (auto k = secrets.found_in({text}))
                return leak(secrets.typed[*k], "decompressed stream " + object_name(number, generation));
        } else if (const PdfString* s = o.as_string()) {
            const std::string decoded = lowercase_text(decode_text_string(s->bytes));
            const std::string raw = lowercase_text(s->bytes);
            if (auto k = secrets.found_in({decoded, raw}))
                return leak(secrets.typed[*k], "string inside object " + object_name(number, generation));
        } else if (const Array* array = o.as_array()) {
            for (size_t i = array->size(); i-- > 0;) stack.push_back({&(*array)[i], false});
        } else if (const Dictionary* dict = o.as_dict()) {
            for (auto it = dict->end(); it != dict->begin();) stack.push_back({&(--it)->value, false});
        } else if (const PdfStream* stream = o.as_stream()) {
            stack.push_back({&o, true});
            for (auto it = stream->dict.end(); it != stream->dict.begin();) stack.push_back({&(--it)->value, false});
        }
    }
    return {};
}

}  // namespace

Status audit_object(const Document& document, uint32_t number, uint16_t generation, const PdfObject& object,
                    std::span<const std::string> secrets) {
    return audit_tree(document, number, generation, object, Secrets(secrets));
}

Status audit_redaction(ByteView bytes, std::span<const std::string> secret_list) {
    const Secrets secrets(secret_list);
    {
        // Letters of a secret inside the file's own syntax (a number, a keyword, the standard's
        // names, the cross-reference table) leak nothing; anywhere else they do.
        const redact_detail::LoweredFile raw = redact_detail::lower_file(bytes);
        for (size_t k = 0; k < secrets.lowered.size(); ++k)
            if (raw.holds_in_content(secrets.lowered[k])) return leak(secrets.typed[k], "raw serialized PDF bytes!");
    }
    const Document document = OSTRIVEL_TRY(load_document(bytes, Limits{}, true));
    for (const auto& [id, object] : document.object_table)
        OSTRIVEL_CHECK(audit_tree(document, id.number, id.generation, object, secrets));
    auto extraction = OSTRIVEL_TRY(start_text_extraction(document, TextExtractionOptions{.keep_outside_crop_box = true}));
    for (uint64_t index = 0; index < extraction.pages.size(); ++index) {
        const PageText page = OSTRIVEL_TRY(extract_page_text(extraction, index));
        const std::string text = lowercase_text(page.text);
        if (auto k = secrets.found_in({text}))
            return leak(secrets.typed[*k], "extracted text of page " + std::to_string(index) + "!");
    }
    return {};
}

}  // namespace ostrivel
