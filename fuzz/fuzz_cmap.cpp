// The ToUnicode CMap parser; the bytes after the first "endcmap" (or the whole input) are then
// decoded as a shown string with the map.
#include <string_view>

#include "fuzz_target.hpp"
#include "ostrivel/extract.hpp"

using namespace ostrivel;

OSTRIVEL_FUZZ_TARGET(cmap) {
    ByteView input(data, size);
    ToUnicodeMap map = parse_tounicode_cmap(input);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t end = text.find("endcmap");
    ByteView shown = end == std::string_view::npos ? input : input.subspan(end + 7);
    (void)decode_with_cmap(map, shown);
    (void)cmap_destination_text(as_chars(shown));
    return 0;
}
