// The ways the redaction audit reads data of no declared encoding as text: read_markup (tags,
// comments, CDATA, scripts, character references numeric and named) on the bytes as they stand
// and on each other reading of them (UTF-16 of either order from either byte, UTF-32 after its
// mark, Windows-1252, PDFDocEncoding), and those readings without their format characters; and
// the bytes as a text string.
#include <string>
#include <string_view>

#include "fuzz_target.hpp"
#include "redact/internal.hpp"

using namespace ostrivel;
using namespace ostrivel::redact_detail;

namespace {

void read_text(std::string_view text) {
    (void)without_format_characters(text);
    const std::optional<MarkupText> markup = read_markup(text);
    if (!markup) return;
    (void)without_format_characters(markup->joined);
    (void)without_format_characters(markup->attributes);
}

}  // namespace

OSTRIVEL_FUZZ_TARGET(markup) {
    const ByteView input(data, size);
    read_text(as_chars(input));
    for (const Reading reading : kReadings)
        if (const std::optional<std::string> text = read_as(input, reading)) read_text(*text);
    (void)read_text_string(as_chars(input));
    return 0;
}
