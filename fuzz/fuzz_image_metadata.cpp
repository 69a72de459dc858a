// The redaction audit's readers of what image data hold beside their samples, every input read
// each way: as JPEG data (its application segments and comments, an EXIF thumbnail's own
// metadata, an ICC profile put together from its APP2 pieces), as JPEG 2000 data (its boxes, the
// comments of its codestream's headers) and as an ICC profile (its text tags, the bytes no tag
// claims). Every part found must lie in the input or in a profile put together, and is read
// through, so that the sanitizers see a part that does not.
#include <vector>

#include "fuzz_target.hpp"
#include "redact/internal.hpp"

using namespace ostrivel;
using namespace ostrivel::redact_detail;

namespace {

bool inside(ByteView part, ByteView whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void check(const std::vector<ByteView>& parts, ByteView input, const std::vector<Bytes>& assembled) {
    volatile uint8_t sink = 0;
    for (const ByteView part : parts) {
        bool placed = inside(part, input);
        for (const Bytes& profile : assembled) placed = placed || inside(part, profile);
        if (!placed) __builtin_trap();
        uint8_t sum = 0;
        for (const uint8_t byte : part) sum = uint8_t(sum + byte);
        sink = sink + sum;
    }
}

}  // namespace

OSTRIVEL_FUZZ_TARGET(image_metadata) {
    const ByteView input(data, size);
    for (const ImageCodec codec : {ImageCodec::Jpeg, ImageCodec::Jpeg2000}) {
        std::vector<Bytes> assembled;
        const std::vector<ByteView> parts = image_text_parts(input, codec, assembled);
        check(parts, input, assembled);
    }
    check(icc_text_parts(input), input, {});
    return 0;
}
