// The filter chain as a document runs it: the input is a stream dictionary (/Filter,
// /DecodeParms) followed by the stored bytes after the first "stream" keyword's line end.
#include <string_view>

#include "fuzz_target.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/syntax.hpp"

using namespace ostrivel;

OSTRIVEL_FUZZ_TARGET(filter_chain) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t keyword = text.find("stream\n");
    if (keyword == std::string_view::npos) return 0;
    Limits limits;
    Lexer lexer(as_bytes(text.substr(0, keyword)), 0, false);
    auto head = parse_object(lexer, limits, 0);
    if (!head.ok() || !*head || !(*head)->as_dict()) return 0;
    PdfStream stream;
    stream.dict = *(*head)->as_dict();
    ByteView stored(data + keyword + 7, size - keyword - 7);
    stream.data = SharedBytes(Bytes(stored.begin(), stored.end()));
    (void)decode_stream_data(stream, limits);
    return 0;
}
