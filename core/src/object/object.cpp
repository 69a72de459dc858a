/*
 * Turns error records into message text and checks and repairs UTF-8. The one decoder,
 * utf8_sequence, measures one sequence at a time. valid_utf8_prefix runs it until the first
 * invalid byte. is_valid_utf8 compares that prefix with the whole input. lossy_utf8 copies the
 * valid prefix, then alternates between copying valid sequences and writing one U+FFFD for each
 * maximal invalid run.
 */
#include <cstring>

#include "ostrivel/object.hpp"

namespace ostrivel {

std::string format_error(const PdfError& e) {
    switch (e.kind) {
    case ErrorKind::Syntax:
        // Syntax is the only kind whose message carries a byte offset.
        return "PDF syntax error at byte " + std::to_string(e.offset) + ": " + e.detail;
    case ErrorKind::Io: return "I/O error: " + e.detail;
    case ErrorKind::UnsupportedFilter: return "Unsupported or invalid filter: " + e.detail;
    case ErrorKind::SecurityLimit: return "Security limit exceeded: " + e.detail;
    case ErrorKind::Encryption: return "Encryption error: " + e.detail;
    case ErrorKind::InvalidXref: return "Invalid cross-reference structure: " + e.detail;
    case ErrorKind::CyclicReference:
        // A cyclic reference is reported by its object id alone, and its detail text is dropped.
        return "Cyclic indirect reference to " + std::to_string(e.id.number) + " " +
               std::to_string(e.id.generation) + " R";
    case ErrorKind::Validation: return "ISO 32000-2 validation error: " + e.detail;
    case ErrorKind::RedactionAudit: return "Forensic redaction audit failed: " + e.detail;
    case ErrorKind::AcroFormError: return "AcroForm error: " + e.detail;
    case ErrorKind::Extraction: return "Extraction error: " + e.detail;
    }
    // Reached only by a kind value outside the listed enumerators; the bare detail is then the
    // message.
    return e.detail;
}

std::string io_error_text(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::string debug_string(const PdfString& s) {
    std::string out = "PdfString { bytes: [";
    for (size_t i = 0; i < s.bytes.size(); ++i) {
        if (i) out += ", ";
        // The cast keeps bytes above 127 from printing as negative numbers: bytes 0x41 0xFF print
        // as "65, 255".
        out += std::to_string(uint8_t(s.bytes[i]));
    }
    out += "], is_hex: ";
    out += s.is_hex ? "true" : "false";
    out += " }";
    return out;
}

namespace {

// Length of the valid UTF-8 sequence starting at p, or 0 when invalid; `bad` receives the length
// of the maximal invalid subsequence to replace by one U+FFFD (the WHATWG/Unicode practice).
size_t utf8_sequence(const unsigned char* p, size_t n, size_t& bad) {
    unsigned char c = p[0];
    bad = 1;
    if (c < 0x80) return 1;
    size_t len;
    // lo and hi bound only the second byte. E0 needs A0 to BF, which rules out overlong forms; ED
    // stops at 9F, which rules out surrogates. F0 starts at 90, and F4 stops at 8F to cap at
    // U+10FFFF. C0, C1, F5 and up, and stray continuation bytes return 0 with bad = 1.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    else return 0;
    for (size_t i = 1; i < len; ++i) {
        // A sequence cut off by the end of input is invalid; bad then covers the bytes that did
        // match.
        if (i >= n) return 0;
        unsigned char b = p[i];
        unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) return 0;
        // bad grows with each fitting continuation byte. For E2 82 followed by 'A', bad is 2, so
        // both bytes become one U+FFFD and the 'A' is kept.
        bad = i + 1;
    }
    return len;
}

}  // namespace

namespace {

// Length of the longest valid UTF-8 prefix.
size_t valid_utf8_prefix(std::string_view bytes) {
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size(), i = 0;
    while (i < n) {
        size_t bad;
        size_t len = utf8_sequence(p + i, n - i, bad);
        if (!len) break;
        i += len;
    }
    return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

std::string lossy_utf8(std::string_view bytes) {
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    // Fast path: plain ASCII or valid UTF-8 is returned as is.
    std::string out;
    size_t i = valid_utf8_prefix(bytes);
    if (i == n) return std::string(bytes);
    out.reserve(n + 8);
    out.append(bytes.data(), i);
    while (i < n) {
        size_t bad;
        size_t len = utf8_sequence(p + i, n - i, bad);
        if (len) {
            out.append(bytes.data() + i, len);
            i += len;
        } else {
            // The UTF-8 encoding of U+FFFD.
            out += "\xEF\xBF\xBD";
            i += bad;
        }
    }
    return out;
}

}  // namespace ostrivel
