// Content-stream operators classified once for text extraction and content rewriting.
#include "ostrivel/extract.hpp"

namespace ostrivel {

namespace {

// Packs two bytes into one value so that a two-letter operator switches on a single constant; for
// example, pair('T', 'j') is 0x546A.
constexpr uint32_t pair(char a, char b) { return uint32_t(uint8_t(a)) << 8 | uint8_t(b); }

}  // namespace

// Switches on length and then on bytes, so each keyword takes at most two switches. Anything
// unlisted, including the empty string, is Other. Several keywords share one class: S s B b B* b*
// are Stroke, f F f* are Fill, and W W* are Clip.
ContentOp classify_operator(std::string_view op) {
    switch (op.size()) {
    case 1:
        switch (op[0]) {
        case 'q': return ContentOp::q;
        case 'Q': return ContentOp::Q;
        case 'w': return ContentOp::w;
        case '\'': return ContentOp::Quote;
        case '"': return ContentOp::DoubleQuote;
        case 'm': return ContentOp::m;
        case 'l': return ContentOp::l;
        case 'c': return ContentOp::c;
        case 'v': return ContentOp::v;
        case 'y': return ContentOp::y;
        case 'h': return ContentOp::h;
        case 'W': return ContentOp::Clip;
        case 'S': case 's': case 'B': case 'b': return ContentOp::Stroke;
        case 'f': case 'F': return ContentOp::Fill;
        case 'n': return ContentOp::n;
        default: return ContentOp::Other;
        }
    case 2:
        switch (pair(op[0], op[1])) {
        case pair('T', 'j'): return ContentOp::Tj;
        case pair('T', 'J'): return ContentOp::TJ;
        case pair('T', 'd'): return ContentOp::Td;
        case pair('T', 'D'): return ContentOp::TD;
        case pair('T', 'f'): return ContentOp::Tf;
        case pair('T', 'm'): return ContentOp::Tm;
        case pair('T', '*'): return ContentOp::TStar;
        case pair('T', 'c'): return ContentOp::Tc;
        case pair('T', 'w'): return ContentOp::Tw;
        case pair('T', 'z'): return ContentOp::Tz;
        case pair('T', 'L'): return ContentOp::TL;
        case pair('T', 's'): return ContentOp::Ts;
        case pair('c', 'm'): return ContentOp::cm;
        case pair('B', 'T'): return ContentOp::BT;
        case pair('E', 'T'): return ContentOp::ET;
        case pair('r', 'e'): return ContentOp::re;
        case pair('W', '*'): return ContentOp::Clip;
        case pair('B', '*'): case pair('b', '*'): return ContentOp::Stroke;
        case pair('f', '*'): return ContentOp::Fill;
        case pair('D', 'o'): return ContentOp::Do;
        case pair('B', 'I'): return ContentOp::BI;
        default: return ContentOp::Other;
        }
    case 3:
        // Every three-letter operator listed ends in C, so testing the last byte first lets the
        // first two go through the same pair switch.
        if (op[2] != 'C') return ContentOp::Other;
        switch (pair(op[0], op[1])) {
        case pair('B', 'D'): return ContentOp::BDC;
        case pair('E', 'M'): return ContentOp::EMC;
        case pair('B', 'M'): return ContentOp::BMC;
        default: return ContentOp::Other;
        }
    default: return ContentOp::Other;
    }
}

}  // namespace ostrivel
