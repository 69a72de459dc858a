// The forensic audit of a redacted file: no trace of any secret in its bytes, its strings, its
// decoded streams or its page text, compared in Unicode lower case. The file's own syntax (in its
// bytes, and in the decoded data of CMaps and content streams) and embedded font programs are no
// trace.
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

    // The first secret, in order, in the content of the text.
    std::optional<size_t> found_in(const redact_detail::LoweredText& text) const {
        for (size_t k = 0; k < lowered.size(); ++k)
            if (text.holds_in_content(lowered[k])) return k;
        return std::nullopt;
    }
};

using redact_detail::StreamRole;

// The first secret in a stream's decoded data, searched by the stream's role. The syntax of CMaps
// and content streams is only told apart where the plain text holds a secret or a name escape; a
// font program, whose data the audit does not decode, would hold none.
std::optional<size_t> secret_in_stream(ByteView data, StreamRole role, const Limits& limits, const Secrets& secrets) {
    const std::string text = lowercase_text(as_chars(data));
    const std::optional<size_t> found = secrets.found_in({text});
    if (role == StreamRole::Data) return found;
    if (!found && text.find('#') == std::string::npos) return std::nullopt;
    return secrets.found_in(redact_detail::lower_stream(data, role, limits));
}

PdfError leak(std::string_view secret, const std::string& where) {
    return PdfError::redaction_audit("Secret token '" + std::string(secret) + "' leaked in " + where);
}

std::string object_name(uint32_t number, uint16_t generation) {
    return std::to_string(number) + " " + std::to_string(generation) + " R";
}

Status audit_tree(const Document& document, uint32_t number, uint16_t generation, const PdfObject& object,
                  const Secrets& secrets, StreamRole role) {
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
            if (role == StreamRole::FontProgram) continue;
            auto decoded = decode_stream_data(*o.as_stream(), document.limits);
            if (!decoded.ok()) continue;  // data that cannot be decoded is left to the raw check
            if (auto k = secret_in_stream(*decoded, role, document.limits, secrets))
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
    return audit_tree(document, number, generation, object, Secrets(secrets), StreamRole::Data);
}

Status audit_redaction(ByteView bytes, std::span<const std::string> secret_list) {
    const Secrets secrets(secret_list);
    // The raw check reads stream data by the part the stream plays in the document loaded from
    // the bytes; a file that does not load fails after it, with every stream's data content.
    Result<Document> loaded = load_document(bytes, Limits{}, true);
    const auto roles = loaded.ok() ? redact_detail::stream_roles(*loaded) : redact_detail::StreamRoles{};
    {
        // Letters of a secret inside the file's own syntax (a number, a keyword, the standard's
        // names, the cross-reference table, the syntax of CMaps and content streams) or inside an
        // embedded font program leak nothing; anywhere else they do.
        const auto raw = redact_detail::lower_file(bytes, loaded.ok() ? &*loaded : nullptr, &roles);
        if (auto k = secrets.found_in(raw)) return leak(secrets.typed[*k], "raw serialized PDF bytes!");
    }
    if (!loaded.ok()) return loaded.error();
    const Document& document = *loaded;
    for (const auto& [id, object] : document.object_table)
        OSTRIVEL_CHECK(audit_tree(document, id.number, id.generation, object, secrets, roles.of(id)));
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
