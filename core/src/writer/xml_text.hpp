// Text placed in element content of the XMP packets this module writes, and the document
// information elements both kinds of packet hold.
#pragma once

#include <string>
#include <string_view>

#include "ostrivel/syntax.hpp"

namespace ostrivel {

// Whether XML 1.0 allows the character in a document: tab, line feed, carriage return and
// everything from U+0020 except the surrogates, U+FFFE and U+FFFF.
inline bool xml_char_allowed(char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// A caller's text as metadata can hold it: invalid UTF-8 replaced by U+FFFD and the characters
// XML 1.0 forbids (most control characters) dropped. The document information gets the same
// text, so that both say the same.
inline std::string xml_safe_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : utf8_to_u32(text))
        if (xml_char_allowed(c)) append_utf8(out, c);
    return out;
}

// xml_safe_text with &, < and > escaped, and the carriage return written as a reference (a
// parser would otherwise read it as a line feed), so that any text keeps the packet well-formed
// and reads back unchanged.
inline std::string xml_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : xml_safe_text(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

// The document information properties as XMP elements, each text escaped by xml_text.
inline std::string dc_title_element(std::string_view title) {
    return "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xml_text(title) + "</rdf:li></rdf:Alt></dc:title>";
}

inline std::string dc_creator_element(std::string_view author) {
    return "<dc:creator><rdf:Seq><rdf:li>" + xml_text(author) + "</rdf:li></rdf:Seq></dc:creator>";
}

inline std::string pdf_producer_element(std::string_view producer) {
    return "<pdf:Producer>" + xml_text(producer) + "</pdf:Producer>";
}

}  // namespace ostrivel
