// The redaction audit's scan of raw bytes for the parts that are content rather than syntax: a
// file's bytes without a document (every stream's data content) and, where they load as one, with
// the document and the parts its streams play; the input as a stream's decoded data in every
// role (content streams with their strings, inline images and property lists, CMaps, ICC
// profiles, samples, font programs, plain data) and as the strings of a content stream; and as
// the decoded data of an object stream whose /N and /First are the two numbers of the input's
// first line, when it starts with them (the data then follow that line). The content found must
// lie within the text, in order and apart.
#include <charconv>
#include <optional>

#include "fuzz_target.hpp"
#include "ostrivel/document.hpp"
#include "redact/internal.hpp"

using namespace ostrivel;
using namespace ostrivel::redact_detail;

namespace {

void check(const LoweredText& lowered) {
    size_t at = 0;
    for (const auto& [begin, end] : lowered.content) {
        if (begin < at || end < begin || end > lowered.text.size()) __builtin_trap();
        at = end;
    }
    (void)lowered.holds_in_content("e");
}

// "N First\n" at the input's start: the two numbers, and where the line ends.
std::optional<std::pair<std::pair<int64_t, int64_t>, size_t>> object_stream_head(std::string_view text) {
    const size_t eol = text.find('\n');
    if (eol == std::string_view::npos || eol > 32) return std::nullopt;
    const std::string_view line = text.substr(0, eol);
    int64_t n = 0, first = 0;
    const auto one = std::from_chars(line.data(), line.data() + line.size(), n);
    if (one.ec != std::errc() || one.ptr == line.data() + line.size() || *one.ptr != ' ') return std::nullopt;
    const auto two = std::from_chars(one.ptr + 1, line.data() + line.size(), first);
    if (two.ec != std::errc()) return std::nullopt;
    return std::pair{std::pair{n, first}, eol + 1};
}

}  // namespace

OSTRIVEL_FUZZ_TARGET(file_syntax) {
    const ByteView input(data, size);
    const Limits limits;
    check(lower_file(input));
    std::optional<Document> document;
    if (auto loaded = load_document(input, limits, true); loaded.ok()) document = std::move(*loaded);
    const StreamRoles roles = document ? stream_roles(*document) : StreamRoles{};
    if (document) check(lower_file(input, &*document, &roles));

    for (const StreamRole role : {StreamRole::Data, StreamRole::FontProgram, StreamRole::CMap, StreamRole::Content,
                                  StreamRole::Samples, StreamRole::IccProfile, StreamRole::Objects}) {
        const LoweredText lowered = lower_stream(input, role, limits, document ? &roles : nullptr);
        check(lowered);
        if (role == StreamRole::Content) (void)without_property_lists(input, lowered.property_lists);
    }
    (void)content_stream_strings(input, limits);

    if (const auto head = object_stream_head(as_chars(input))) {
        Dictionary dict;
        dict.set("Type", PdfObject::name("ObjStm"));
        dict.set("N", PdfObject(head->first.first));
        dict.set("First", PdfObject(head->first.second));
        const Document empty = document ? Document() : new_document();
        check(lower_object_stream(input.subspan(head->second), dict, document ? *document : empty, roles));
    }
    return 0;
}
