// The object parser over a buffer of objects, each one written back out and read again, and
// the text-string decoder on every string met.
#include <vector>

#include "fuzz_target.hpp"
#include "ostrivel/syntax.hpp"
#include "ostrivel/writer.hpp"

using namespace ostrivel;

namespace {

void visit_strings(const PdfObject& object, uint64_t depth) {
    if (depth > 70) return;
    if (auto* s = object.as_string()) (void)decode_text_string(s->bytes);
    if (auto* a = object.as_array())
        for (const PdfObject& item : *a) visit_strings(item, depth + 1);
    if (auto* d = object.as_dict())
        for (const auto& entry : *d) visit_strings(entry.value, depth + 1);
}

}  // namespace

OSTRIVEL_FUZZ_TARGET(object) {
    Limits limits;
    ParseSource source{ByteView(data, size)};
    Lexer lexer(ByteView(data, size), 0, false, &source);
    for (int i = 0; i < 10000; ++i) {
        const uint64_t before = lexer.pos;
        auto object = parse_object(lexer, limits, 0);
        if (!object.ok() || !*object) break;
        visit_strings(**object, 0);
        Bytes out;
        serialize_object(**object, out);
        Lexer again(out, 0, false);
        (void)parse_object(again, limits, 0);
        if (lexer.pos <= before) break;
    }
    return 0;
}
