// TIFF and PNG predictors.
//
// The parameters come from the file, so nothing is sized from them alone: the row length is
// computed with overflow checks, and the only buffers besides the output are bounded by the input.

#include <algorithm>
#include <cstdlib>

#include "filters/decimal.hpp"
#include "ostrivel/filters.hpp"

namespace ostrivel {
namespace {

PdfError invalid_parameters() { return PdfError::unsupported_filter("Invalid predictor parameters"); }

// ceil(colors × columns × bits / 8), or none when the product does not fit in 64 bits.
std::optional<uint64_t> row_length(const DecodeParams& p) {
    uint64_t samples, bits;
    if (__builtin_mul_overflow(uint64_t(p.colors), uint64_t(p.columns), &samples) ||
        __builtin_mul_overflow(samples, uint64_t(p.bits_per_component), &bits))
        return std::nullopt;
    return bits / 8 + (bits % 8 != 0);
}

void tiff_row(uint8_t* row, size_t len, const DecodeParams& p, std::vector<uint32_t>& running) {
    const uint64_t colors = uint64_t(p.colors);
    const int64_t bpc = p.bits_per_component;
    if (bpc == 8) {
        for (uint64_t i = colors; i < len; ++i) row[i] = uint8_t(row[i] + row[i - colors]);
    } else if (bpc == 16) {
        const uint64_t samples = len / 2;  // only samples with both bytes in the row
        for (uint64_t i = colors; i < samples; ++i) {
            uint32_t prev = uint32_t(row[2 * (i - colors)]) << 8 | row[2 * (i - colors) + 1];
            uint32_t cur = uint32_t(row[2 * i]) << 8 | row[2 * i + 1];
            uint32_t sum = (prev + cur) & 0xFFFF;
            row[2 * i] = uint8_t(sum >> 8);
            row[2 * i + 1] = uint8_t(sum);
        }
    } else {
        // 1, 2 or 4 bits, packed from the most significant bit; samples never straddle bytes.
        const unsigned bits = unsigned(bpc);
        const uint32_t mask = (uint32_t(1) << bits) - 1;
        const uint64_t samples =
            std::min<uint64_t>(uint64_t(p.colors) * uint64_t(p.columns), uint64_t(len) * 8 / bits);
        std::fill(running.begin(), running.end(), 0);
        for (uint64_t i = 0; i < samples; ++i) {
            uint64_t bit = i * bits;
            uint8_t& byte = row[bit / 8];
            unsigned shift = 8 - bits - unsigned(bit % 8);
            uint32_t& run = running[i % colors];
            run = (run + ((byte >> shift) & mask)) & mask;
            byte = uint8_t((byte & ~(mask << shift)) | (run << shift));
        }
    }
}

Bytes tiff_predictor(ByteView data, const DecodeParams& p, uint64_t row_len) {
    Bytes out(data.begin(), data.end());
    std::vector<uint32_t> running;
    if (p.bits_per_component < 8) {
        // One running value per component that a row can hold samples for.
        uint64_t max_samples = std::min<uint64_t>(row_len, out.size()) * 8 / uint64_t(p.bits_per_component);
        running.resize(size_t(std::min<uint64_t>(uint64_t(p.colors), max_samples)));
    }
    for (size_t pos = 0; pos < out.size();) {
        size_t len = size_t(std::min<uint64_t>(row_len, out.size() - pos));
        tiff_row(out.data() + pos, len, p, running);
        pos += len;
    }
    return out;
}

Result<Bytes> png_predictor(ByteView data, const DecodeParams& p, uint64_t row_len) {
    // bpp = max(1, ceil(colors × bits / 8)); the product fits since the row length did.
    const uint64_t color_bits = uint64_t(p.colors) * uint64_t(p.bits_per_component);
    const uint64_t bpp = std::max<uint64_t>(1, color_bits / 8 + (color_bits % 8 != 0));
    Bytes out;
    out.reserve(data.size());
    size_t pos = 0;
    bool first_row = true;
    while (pos < data.size()) {
        uint8_t filter = data[pos++];
        if (filter > 4)
            return PdfError::unsupported_filter("Invalid PNG predictor row filter byte " + decimal(filter));
        const size_t len = size_t(std::min<uint64_t>(row_len, data.size() - pos));
        const uint8_t* in = data.data() + pos;
        pos += len;
        const size_t start = out.size();
        out.insert(out.end(), in, in + len);
        uint8_t* row = out.data() + start;
        // Every earlier row is complete, so the row above is the last row_len output bytes.
        const uint8_t* above = first_row ? nullptr : row - row_len;
        first_row = false;
        unfilter_png_row(filter, row, above, len, size_t(bpp));
    }
    return out;
}

}  // namespace

Result<Bytes> apply_predictor(ByteView data, const DecodeParams& params) {
    if (params.predictor == 1) return Bytes(data.begin(), data.end());
    const int64_t bpc = params.bits_per_component;
    if ((bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) || params.colors < 1 ||
        params.columns < 1)
        return invalid_parameters();
    if (params.predictor == 2 || (params.predictor >= 10 && params.predictor <= 15)) {
        auto row_len = row_length(params);
        if (!row_len) return invalid_parameters();
        if (params.predictor == 2) return tiff_predictor(data, params, *row_len);
        return png_predictor(data, params, *row_len);
    }
    return PdfError::unsupported_filter("Unsupported PDF predictor " + decimal(params.predictor));
}

namespace {

inline uint8_t paeth(uint8_t left, uint8_t up, uint8_t upper_left) {
    int pa = std::abs(int(up) - int(upper_left));
    int pb = std::abs(int(left) - int(upper_left));
    int pc = std::abs(int(left) + int(up) - 2 * int(upper_left));
    if (pa <= pb && pa <= pc) return left;
    return pb <= pc ? up : upper_left;
}

// Sub: each byte plus the one a pixel to its left.
void unfilter_sub(uint8_t* row, size_t length, size_t bpp) {
    for (size_t i = bpp; i < length; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
}

}  // namespace

void unfilter_png_row(uint8_t filter, uint8_t* row, const uint8_t* above, size_t length, size_t bpp) {
    // Without a row above, Up adds nothing, Average halves the left byte alone, and Paeth always
    // predicts the left byte, which is Sub.
    switch (filter) {
    case 1: unfilter_sub(row, length, bpp); break;
    case 2:
        if (above)
            for (size_t i = 0; i < length; ++i) row[i] = uint8_t(row[i] + above[i]);
        break;
    case 3:
        for (size_t i = 0; i < length; ++i) {
            const unsigned left = i >= bpp ? row[i - bpp] : 0;
            const unsigned up = above ? above[i] : 0;
            row[i] = uint8_t(row[i] + (left + up) / 2);
        }
        break;
    case 4:
        if (!above) {
            unfilter_sub(row, length, bpp);
            break;
        }
        for (size_t i = 0; i < length; ++i) {
            const uint8_t left = i >= bpp ? row[i - bpp] : 0;
            const uint8_t upper_left = i >= bpp ? above[i - bpp] : 0;
            row[i] = uint8_t(row[i] + paeth(left, above[i], upper_left));
        }
        break;
    default: break;  // 0: None
    }
}

Bytes encode_png_up(ByteView data, size_t columns) {
    Bytes out;
    if (columns == 0) return out;
    out.reserve(data.size() + data.size() / columns + 1);
    for (size_t pos = 0; pos < data.size(); pos += columns) {
        size_t len = std::min(columns, data.size() - pos);
        out.push_back(2);
        for (size_t i = 0; i < len; ++i) {
            uint8_t above = pos >= columns ? data[pos - columns + i] : 0;
            out.push_back(uint8_t(data[pos + i] - above));
        }
    }
    return out;
}

}  // namespace ostrivel
