// The TrueType reader; input that is no font is also read as a bare cmap table and as a bare
// name table, so those readers get fuzzed without a table directory to get past.
#include "fuzz_target.hpp"
#include "ostrivel/fonts.hpp"

using namespace ostrivel;

OSTRIVEL_FUZZ_TARGET(truetype) {
    ByteView input(data, size);
    if (parse_truetype(input).ok()) return 0;
    (void)parse_cmap_table(input);
    (void)read_postscript_name(input);
    return 0;
}
