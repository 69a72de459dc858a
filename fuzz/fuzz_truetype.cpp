// The TrueType reader, and its cmap and name readers on the raw input as well.
#include "fuzz_target.hpp"
#include "ostrivel/fonts.hpp"

using namespace ostrivel;

OSTRIVEL_FUZZ_TARGET(truetype) {
    ByteView input(data, size);
    (void)parse_truetype(input);
    (void)parse_cmap_table(input);
    (void)read_postscript_name(input);
    return 0;
}
