// The content-stream operators that text extraction and content rewriting act on, classified
// once for both. An operator keyword not listed is Other.
#pragma once

#include <cstdint>
#include <string_view>

namespace ostrivel::extract_detail {

enum class ContentOp : uint8_t {
    Other,
    // graphics state
    q, Q, cm, w,
    // text objects, state and positioning
    BT, ET, Tf, Tc, Tw, Tz, TL, Ts, Td, TD, Tm, TStar,
    // text showing
    Tj, Quote, DoubleQuote, TJ,
    // path construction
    m, l, c, v, y, h, re,
    // clipping (W, W*), painting with a stroke (S s B b B* b*) or a fill only (f F f*), ending a
    // path unpainted (n)
    Clip, Stroke, Fill, n,
    // marked content, external objects, inline images
    BMC, BDC, EMC, Do, BI,
};

ContentOp classify_operator(std::string_view op);

// Whether the operator shows text (Tj, ', ", TJ).
inline bool shows_text(ContentOp op) {
    return op == ContentOp::Tj || op == ContentOp::Quote || op == ContentOp::DoubleQuote || op == ContentOp::TJ;
}

// Whether the operator paints the current path (a stroke or a fill).
inline bool paints(ContentOp op) { return op == ContentOp::Stroke || op == ContentOp::Fill; }

}  // namespace ostrivel::extract_detail
