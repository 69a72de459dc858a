// Each stream decoder on its own. The first byte picks the decoder (and the predictor's
// parameters); the rest is the encoded data.
#include <algorithm>

#include "fuzz_target.hpp"
#include "ostrivel/filters.hpp"

using namespace ostrivel;

OSTRIVEL_FUZZ_TARGET(decoders) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    ByteView input(data + 1, size - 1);
    // Generous but bounded, as a document's limits would be for a stream of this size.
    const uint64_t limit = std::max<uint64_t>(input.size(), 1024) * 1001;
    switch (selector & 7) {
    case 0: (void)flate_decode(input, limit); break;
    case 1: (void)lzw_decode(input, (selector & 8) != 0, limit); break;
    case 2: (void)ascii_hex_decode(input, limit); break;
    case 3: (void)ascii85_decode(input, limit); break;
    case 4: (void)run_length_decode(input, limit); break;
    case 5: (void)probe_jpeg_header(input); break;
    case 6: {
        // Parameters from the next four bytes, the data after them.
        if (input.size() < 4) return 0;
        DecodeParams params;
        params.predictor = input[0] % 16;
        params.colors = 1 + input[1] % 40;
        params.bits_per_component = int64_t(1) << (input[2] % 5);
        params.columns = 1 + input[3];
        (void)apply_predictor(input.subspan(4), params);
        break;
    }
    case 7: {
        // Round trip: what the encoder writes the decoder must read back unchanged.
        Bytes packed = flate_encode(input);
        auto unpacked = flate_decode(packed, input.size() + 1);
        if (!unpacked.ok() || !std::equal(unpacked->begin(), unpacked->end(), input.begin(), input.end()))
            __builtin_trap();
        Bytes rows = encode_png_up(input, 1 + selector / 8);
        DecodeParams params;
        params.predictor = 12;
        params.columns = 1 + selector / 8;
        (void)apply_predictor(rows, params);
        break;
    }
    }
    return 0;
}
