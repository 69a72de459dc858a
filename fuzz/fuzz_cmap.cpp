// The ToUnicode CMap parser; the bytes after the first "endcmap" (or the whole input) are then
// decoded as a shown string with the map. The redaction audit's reading of the texts a CMap maps
// codes to, too.
#include <string_view>

#include "fuzz_target.hpp"
#include "ostrivel/extract.hpp"
#include "redact/internal.hpp"

using namespace ostrivel;

OSTRIVEL_FUZZ_TARGET(cmap) {
    ByteView input(data, size);
    ToUnicodeMap map = parse_tounicode_cmap(input);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t end = text.find("endcmap");
    ByteView shown = end == std::string_view::npos ? input : input.subspan(end + 7);
    (void)decode_with_cmap(map, shown);
    (void)cmap_destination_text(as_chars(shown));
    (void)redact_detail::cmap_mapped_texts(input);
    return 0;
}
