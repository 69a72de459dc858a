// Redacting a list of terms in an opened document and saving the result.
#include <string>
#include <string_view>
#include <vector>

#include "boundary.hpp"
#include "ostrivel/redact.hpp"
#include "ostrivel/syntax.hpp"
#include "ostrivel/writer.hpp"

using namespace ostrivel;
using namespace ostrivel::ffi;

namespace ostrivel::ffi {

// The terms of a text holding one per line: a carriage return before a line feed goes with it,
// white space at both ends of a line is trimmed, and empty lines are skipped; duplicates stay.
std::vector<std::string> split_redaction_terms(std::string_view text) {
    std::vector<std::string> terms;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::u32string chars = utf8_to_u32(line);
        size_t first = 0, last = chars.size();
        while (first < last && is_unicode_white_space(chars[first])) ++first;
        while (last > first && is_unicode_white_space(chars[last - 1])) --last;
        if (first == last) continue;
        std::string term;
        for (size_t i = first; i < last; ++i) append_utf8(term, chars[i]);
        terms.push_back(std::move(term));
    }
    return terms;
}

}  // namespace ostrivel::ffi

extern "C" {

OSTRIVEL_API ByteBuffer ostrivel_redact_and_save(DocumentHandle doc, const char* terms) {
    clear_last_error();
    return guarded("ostrivel_redact_and_save", ByteBuffer{nullptr, 0}, false, [&] {
        const ByteBuffer failure{nullptr, 0};
        if (!doc) {
            set_last_error("NULL document handle");
            return failure;
        }
        const std::string_view text = terms ? std::string_view(terms) : std::string_view();
        // Terms that cannot be read must not turn into a redaction of nothing.
        if (lossy_utf8(text) != text) {
            set_last_error("Redaction terms are not valid UTF-8");
            return failure;
        }
        std::vector<std::string> term_list = split_redaction_terms(text);
        // Every term marked as on its own, the pages read once for all of them.
        if (auto marked = mark_terms_for_redaction(doc->document, term_list, false); !marked.ok()) {
            set_last_error(format_error(marked.error()));
            return failure;
        }
        auto applied = apply_redactions(doc->document, {}, RedactionOptions{true, true, std::move(term_list)});
        if (!applied.ok()) {
            set_last_error(format_error(applied.error()));
            return failure;
        }
        WriteOptions options;
        options.write_mode = WriteMode::Classic;
        auto bytes = write_document(doc->document, options);
        if (!bytes.ok()) {
            set_last_error(format_error(bytes.error()));
            return failure;
        }
        return make_buffer(std::move(bytes).value());
    });
}

}  // extern "C"
