// Text placed in element content of the XMP packets this module writes.
#pragma once

#include <string>
#include <string_view>

namespace ostrivel {

// Escapes &, < and >, so that any text keeps the packet well-formed XML.
inline std::string xml_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace ostrivel
