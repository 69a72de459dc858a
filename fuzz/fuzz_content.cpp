// The content-stream parser.
#include "fuzz_target.hpp"
#include "ostrivel/syntax.hpp"

using namespace ostrivel;

// Parses the whole input under default Limits and discards the result.
OSTRIVEL_FUZZ_TARGET(content) {
    (void)parse_content_operations(ByteView(data, size), Limits{});
    return 0;
}
