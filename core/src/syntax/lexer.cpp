// Tokenizer for PDF syntax: white-space, comments, numbers, strings, names, delimiters, keywords.
// GCC 12's optimiser reports moves of std::optional<Token> through Result as possibly
// uninitialized (a known false positive with variants); every value here is constructed.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "ostrivel/syntax.hpp"
#include "syntax/lexer_internal.hpp"

namespace ostrivel {

namespace {

using syntax_detail::kClass;
using syntax_detail::kDelim;
using syntax_detail::kRegular;
using syntax_detail::kWhite;

// Gives the value 0 to 15 of a hexadecimal digit in either case, or -1 for any other byte; callers
// test for a negative result to spot a non-digit.
constexpr int8_t hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return int8_t(c - '0');
    if (c >= 'a' && c <= 'f') return int8_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int8_t(c - 'A' + 10);
    return -1;
}

// Two uppercase hexadecimal digits for a byte, high half first: 0x3C gives "3C". Used to name the
// offending byte in error messages.
std::string hex2(uint8_t b) {
    static const char* digits = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 15]};
}

}  // namespace

// Starts at the byte after '(' with depth 1. Each unescaped '(' raises the depth and each
// unescaped ')' lowers it; the string ends at the ')' that brings it to zero, and the position
// moves just past that ')'. For example, "(a(b)c)" goes to depth 2 and back, and gives "a(b)c". On
// error the position is not moved, and the error carries the offset of the opening '('.
Result<std::string> syntax_detail::lex_literal_string_bytes(Lexer& lx) {
    const uint64_t start = lx.pos;
    const auto* d = lx.data.data();
    const uint64_t n = lx.data.size();
    uint64_t i = start + 1;
    int depth = 1;
    std::string out;
    while (i < n) {
        uint8_t c = d[i];
        // Copy the plain run up to the next special byte in one go.
        if (c != '(' && c != ')' && c != '\\' && c != '\r') {
            uint64_t j = i + 1;
            while (j < n && d[j] != '(' && d[j] != ')' && d[j] != '\\' && d[j] != '\r') ++j;
            out.append(reinterpret_cast<const char*>(d + i), j - i);
            i = j;
            continue;
        }
        ++i;
        switch (c) {
        case '(':
            ++depth;
            out += '(';
            break;
        case ')':
            if (--depth == 0) {
                lx.pos = i;
                return out;
            }
            out += ')';
            break;
        // An unescaped CR, or a CR LF pair, becomes one LF, so a line end in the string reads as
        // '\n' whichever form the writer used. A lone LF is already copied unchanged by the plain
        // run.
        case '\r':
            out += '\n';
            if (i < n && d[i] == '\n') ++i;
            break;
        default: {  // backslash
            // A backslash that is the last byte of the data has nothing to escape, so the string
            // is unterminated.
            if (i >= n) return PdfError::syntax("Unterminated literal string", start);
            uint8_t e = d[i++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            // A backslash before a line end continues the line: nothing is added. CR LF after a
            // backslash is consumed as one line end.
            case '\n': break;
            case '\r':
                if (i < n && d[i] == '\n') ++i;
                break;
            default:
                // Takes up to three octal digits in all and keeps the low 8 bits. So "\101" gives
                // 0x41, "\777" (511) gives 0xFF, and "\0053" reads as \005 followed by '3'.
                if (e >= '0' && e <= '7') {
                    unsigned v = unsigned(e - '0');
                    for (int k = 0; k < 2 && i < n && d[i] >= '0' && d[i] <= '7'; ++k) v = v * 8 + unsigned(d[i++] - '0');
                    out += char(uint8_t(v & 0xFF));
                } else {
                    // Any other escaped byte stands for itself with the backslash dropped. An
                    // escaped '(' or ')' is therefore added without changing the depth.
                    out += char(e);
                }
            }
        }
        }
    }
    // The data ended before the depth got back to zero.
    return PdfError::syntax("Unterminated literal string", start);
}

namespace {

// Wraps the decoded bytes as a string token marked as literal (hex flag false); a failed read
// passes its error on.
Result<std::optional<Token>> lex_literal_string(Lexer& lx) {
    auto bytes = OSTRIVEL_TRY(syntax_detail::lex_literal_string_bytes(lx));
    return std::optional<Token>(Token{PdfString{std::move(bytes), false}});
}

// The bytes of the hexadecimal string whose '<' is at the lexer's position. In content a byte
// that is no digit counts as the digit 0, as other readers take it.
Result<std::string> lex_hex_string_bytes(Lexer& lx, bool content) {
    const uint64_t start = lx.pos;
    const auto* d = lx.data.data();
    const uint64_t n = lx.data.size();
    std::string out;
    // The pending first digit of a byte, or -1 when none is waiting.
    int high = -1;
    for (uint64_t i = start + 1; i < n; ++i) {
        uint8_t c = d[i];
        if (c == '>') {
            // An odd number of digits pads the last one with 0: "<ABC>" gives the bytes 0xAB and
            // 0xC0.
            if (high >= 0) out += char(uint8_t(high << 4));
            lx.pos = i + 1;
            return out;
        }
        // White-space between digits is skipped, so "<4 1>" gives the same byte as "<41>".
        if (kClass[c] == kWhite) continue;
        int v = hex_value(c);
        if (v < 0) {
            // Outside content a non-digit fails, with the offset of that byte; in content it reads
            // as 0.
            if (!content) return PdfError::syntax("Invalid hex digit 0x" + hex2(c) + " in hex string", i);
            v = 0;
        }
        if (high < 0) {
            high = v;
        } else {
            out += char(uint8_t((high << 4) | v));
            high = -1;
        }
    }
    // No '>' was found before the end of the data.
    return PdfError::syntax("Unterminated hexadecimal string", start);
}

Result<std::optional<Token>> lex_hex_string(Lexer& lx) {
    auto bytes = OSTRIVEL_TRY(lex_hex_string_bytes(lx, false));
    return std::optional<Token>(Token{PdfString{std::move(bytes), true}});
}

// A fast scan stops at the first '#' or at the first byte that is not regular. Only when it stops
// at a '#' does the name need decoding.
Result<std::optional<Token>> lex_name(Lexer& lx) {
    const uint64_t slash = lx.pos;
    const auto* d = lx.data.data();
    const uint64_t n = lx.data.size();
    const uint64_t i = slash + 1;
    uint64_t run = i;
    while (run < n && kClass[d[run]] == kRegular && d[run] != '#') ++run;
    // No '#' was met, so the name is exactly the bytes after the slash. A slash followed directly
    // by a delimiter or white-space gives an empty name.
    if (run >= n || kClass[d[run]] != kRegular) {  // no escapes: the common case
        lx.pos = run;
        return std::optional<Token>(Token{PdfName{std::string(reinterpret_cast<const char*>(d + i), run - i)}});
    }
    // Extends the run through the '#' to the real end of the name. Bytes before the first '#' are
    // copied as they are, and only the rest goes through escape decoding.
    uint64_t end = run;
    while (end < n && kClass[d[end]] == kRegular) ++end;
    std::string out(reinterpret_cast<const char*>(d + i), run - i);
    // A '#' that two hex digits do not follow stands for itself, as every reader takes it:
    // refusing the name would lose the whole object around it (a page, with its content).
    syntax_detail::decode_name_escapes(std::string_view(reinterpret_cast<const char*>(d + run), end - run), out,
                                       true);
    // A NUL byte is white-space, so one in the name was escaped.
    if (lx.strict && out.find('\0') != std::string::npos)
        return PdfError::syntax("ISO 32000-2 \xC2\xA7" "7.3.5 forbids #00 (NUL) inside Name objects", slash);
    // The position moves only when the name is accepted, to the first byte after it.
    lx.pos = end;
    return std::optional<Token>(Token{PdfName{std::move(out)}});
}

// Reads a decimal with at most one point; a magnitude beyond the type's range becomes infinity,
// one below it zero.
double parse_real(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // Short decimals take the exact fast path, and the sign is applied afterwards.
    if (auto fast = syntax_detail::short_decimal(text)) return negative ? -*fast : *fast;
    double v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
    // On overflow from_chars leaves v untouched, so the result is chosen here. If the whole part
    // has any nonzero digit the value is too large and becomes infinity; otherwise only fraction
    // digits are present and the value is too small, so it becomes zero. The sign stripped earlier
    // still applies, giving -infinity for a negative run.
    if (r.ec == std::errc::result_out_of_range) {
        size_t point = text.find('.');
        std::string_view whole = text.substr(0, point);
        bool big = whole.find_first_not_of('0') != std::string_view::npos;
        v = big ? INFINITY : 0.0;
    }
    return negative ? -v : v;
}


}  // namespace

// The content form of hex string reading, where a non-digit counts as 0.
Result<std::string> syntax_detail::lex_content_hex_string_bytes(Lexer& lx) { return lex_hex_string_bytes(lx, true); }

// Tries the short-number scan first, then the three literal keywords, then the general number
// test. For example, "99999999999999999999" is too long for the scan and overflows int64, so it
// becomes the Real 1e20. A lone "-" fails is_number_run and stays a keyword.
Token syntax_detail::classify_run(std::string_view run) {
    ScalarRun number = scan_number(run);
    if (number.kind == ScalarRun::Integer) return Token{number.integer};
    if (number.kind == ScalarRun::Real) return Token{number.real};
    if (run == "null") return Token{TokNull{}};
    if (run == "true") return Token{true};
    if (run == "false") return Token{false};
    if (syntax_detail::is_number_run(run)) {
        if (run.find('.') != std::string_view::npos) return Token{parse_real(run)};
        int64_t v = 0;
        // std::from_chars accepts a leading '-' but not '+', so only '+' is stripped here.
        std::string_view digits = run[0] == '+' ? run.substr(1) : run;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) return Token{v};
        return Token{parse_real(run)};
    }
    return Token{TokKeyword{std::string(run)}};
}

// Copies the text between '#' signs unchanged and decodes each '#' followed by two hexadecimal
// digits: "A#20B" gives "A B". A trailing "#4" has too few bytes left, so it is never read as an
// escape.
size_t syntax_detail::decode_name_escapes(std::string_view raw, std::string& out, bool lenient) {
    size_t i = 0;
    while (i < raw.size()) {
        const size_t hash = std::min(raw.find('#', i), raw.size());
        out.append(raw.substr(i, hash - i));
        if (hash == raw.size()) break;
        const int hi = hash + 2 < raw.size() ? hex_value(uint8_t(raw[hash + 1])) : -1;
        const int lo = hash + 2 < raw.size() ? hex_value(uint8_t(raw[hash + 2])) : -1;
        if (hi >= 0 && lo >= 0) {
            out += char(uint8_t(hi << 4 | lo));
            i = hash + 3;
        } else if (lenient) {
            out += '#';
            i = hash + 1;
        } else {
            return hash;
        }
    }
    return std::string_view::npos;
}

bool is_pdf_whitespace(uint8_t c) { return kClass[c] == kWhite; }
bool is_pdf_delimiter(uint8_t c) { return kClass[c] == kDelim; }

// Returns the first index at or after `from` that is white-space, a delimiter or the end of the
// data.
uint64_t pdf_regular_run_end(ByteView data, uint64_t from) {
    while (from < data.size() && kClass[data[from]] == kRegular) ++from;
    return from;
}

bool is_pdf_number(std::string_view run) { return syntax_detail::is_number_run(run); }

std::string decode_pdf_name_lenient(std::string_view raw) {
    std::string name;
    // Decoding never makes a name longer, so raw.size() is enough capacity.
    name.reserve(raw.size());
    syntax_detail::decode_name_escapes(raw, name, true);
    return name;
}

// A comment runs from '%' to the end of its line. The CR or LF that ends it is then consumed as
// white-space on the next pass of the loop.
void skip_whitespace_and_comments(Lexer& lx) {
    const auto* d = lx.data.data();
    const uint64_t n = lx.data.size();
    uint64_t i = lx.pos;
    while (i < n) {
        uint8_t c = d[i];
        if (kClass[c] == kWhite) {
            ++i;
        } else if (c == '%') {
            // Uses the source's own line-end lookup only when the lexer reads that source's whole
            // buffer, with the same start and size. Otherwise it scans for CR or LF.
            if (lx.source && lx.source->data().data() == d && lx.source->data().size() == n) {
                i = lx.source->line_end(i);
            } else {
                while (i < n && d[i] != '\n' && d[i] != '\r') ++i;
            }
        } else {
            break;
        }
    }
    lx.pos = i;
}

Result<std::optional<Token>> next_token(Lexer& lx) {
    skip_whitespace_and_comments(lx);
    const auto* d = lx.data.data();
    const uint64_t n = lx.data.size();
    // An empty optional marks the end of the data; it is not an error.
    if (lx.pos >= n) return std::optional<Token>();
    uint8_t c = d[lx.pos];
    switch (c) {
    case '(':
        return lex_literal_string(lx);
    // These bytes become single-byte keywords. A ')' only reaches here when it stands outside a
    // literal string.
    case ')':
    case '{':
    case '}':
        ++lx.pos;
        return std::optional<Token>(Token{TokKeyword{std::string(1, char(c))}});
    case '/':
        return lex_name(lx);
    case '<':
        // Two '<' bytes start a dictionary; a single one starts a hexadecimal string.
        if (lx.pos + 1 < n && d[lx.pos + 1] == '<') {
            lx.pos += 2;
            return std::optional<Token>(Token{TokDictStart{}});
        }
        return lex_hex_string(lx);
    case '>':
        if (lx.pos + 1 < n && d[lx.pos + 1] == '>') {
            lx.pos += 2;
            return std::optional<Token>(Token{TokDictEnd{}});
        }
        // A single '>' is reported at its own offset, and the position is not moved.
        return PdfError::syntax("Unexpected single '>' delimiter", lx.pos);
    case '[':
        ++lx.pos;
        return std::optional<Token>(Token{TokArrayStart{}});
    case ']':
        ++lx.pos;
        return std::optional<Token>(Token{TokArrayEnd{}});
    // Whitespace and comments have been skipped and every other delimiter has its own case, so
    // this byte is regular and the run is at least one byte long.
    default: {
        uint64_t start = lx.pos, i = start;
        while (i < n && kClass[d[i]] == kRegular) ++i;
        lx.pos = i;
        std::optional<Token> token;
        token.emplace(syntax_detail::classify_run(std::string_view(reinterpret_cast<const char*>(d + start), i - start)));
        return token;
    }
    }
}

Result<std::optional<Token>> next_content_token(Lexer& lx) {
    skip_whitespace_and_comments(lx);
    const ByteView d = lx.data;
    // In content, a hex string is read leniently. Any other token, including "<<", goes through
    // next_token.
    if (lx.pos < d.size() && d[lx.pos] == '<' && !(lx.pos + 1 < d.size() && d[lx.pos + 1] == '<')) {
        auto bytes = OSTRIVEL_TRY(lex_hex_string_bytes(lx, true));
        return std::optional<Token>(Token{PdfString{std::move(bytes), true}});
    }
    return next_token(lx);
}

// Reads only a run of regular bytes. It returns nothing when the next byte is a delimiter or the
// data ends, but white-space and comments before it stay consumed.
std::optional<Token> next_regular_token(Lexer& lx) {
    skip_whitespace_and_comments(lx);
    const auto* d = lx.data.data();
    const uint64_t n = lx.data.size();
    uint64_t start = lx.pos, i = start;
    while (i < n && kClass[d[i]] == kRegular) ++i;
    if (i == start) return std::nullopt;
    lx.pos = i;
    return syntax_detail::classify_run(std::string_view(reinterpret_cast<const char*>(d + start), i - start));
}

// Reads "N G obj", with N from 1 to UINT32_MAX and G from 0 to 65535. On failure, the position
// stays wherever the failed read stopped.
std::optional<ObjectId> read_object_header(Lexer& lx) {
    auto n = next_regular_token(lx);
    if (!n || !n->as_int() || *n->as_int() < 1 || *n->as_int() > int64_t(UINT32_MAX)) return std::nullopt;
    auto g = next_regular_token(lx);
    if (!g || !g->as_int() || *g->as_int() < 0 || *g->as_int() > 65535) return std::nullopt;
    auto k = next_regular_token(lx);
    if (!k || !k->is_keyword("obj")) return std::nullopt;
    return ObjectId{uint32_t(*n->as_int()), uint16_t(*g->as_int())};
}

// ---------------------------------------------------------------------------------------------
// Debug forms for messages

std::string debug_real(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    double mag = std::fabs(v);
    // Uses scientific form only for nonzero magnitudes below 1e-4 or at least 1e16; zero goes
    // through the fixed form and prints "0.0".
    if (mag != 0 && (mag < 1e-4 || mag >= 1e16)) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        std::string s(buf, r.ptr);
        // to_chars writes e+20 / e-05; the message form is e20 / e-5.
        size_t e = s.find('e');
        std::string mant = s.substr(0, e);
        std::string exp = s.substr(e + 1);
        // For example, "1e+20" becomes "1e20" and "5e-05" becomes "5e-5". An exponent made only of
        // zeros is written as "0".
        bool neg = exp[0] == '-';
        exp = exp.substr(1);
        size_t nz = exp.find_first_not_of('0');
        exp = nz == std::string::npos ? "0" : exp.substr(nz);
        return mant + "e" + (neg ? "-" : "") + exp;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    // A whole number gets ".0", so 3 prints "3.0" and cannot be confused with an Integer token.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

namespace {

std::string debug_text(std::string_view bytes) {
    // The bytes are first made into valid UTF-8, losing invalid sequences, so every character can
    // be quoted.
    std::u32string cps = utf8_to_u32(lossy_utf8(bytes));
    std::string out = "\"";
    for (char32_t c : cps) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // NUL has its own case because the hex loop below writes no digits for a value of zero.
        case 0: out += "\\0"; break;
        default:
            if (is_control_character(c)) {
                static const char* digits = "0123456789abcdef";
                std::string hex;
                for (char32_t v = c; v; v >>= 4) hex.insert(hex.begin(), digits[v & 15]);
                out += "\\u{" + hex + "}";
            } else {
                append_utf8(out, c);
            }
        }
    }
    return out + "\"";
}

}  // namespace

std::string debug_token(const Token& t) {
    switch (t.kind()) {
    case TokenKind::Null: return "Null";
    case TokenKind::Boolean: return std::get<bool>(t.value) ? "Boolean(true)" : "Boolean(false)";
    case TokenKind::Integer: return "Integer(" + std::to_string(std::get<int64_t>(t.value)) + ")";
    case TokenKind::Real: return "Real(" + debug_real(std::get<double>(t.value)) + ")";
    case TokenKind::String: return "String(" + debug_string(std::get<PdfString>(t.value)) + ")";
    case TokenKind::Name: return "Name(" + debug_text(std::get<PdfName>(t.value).bytes) + ")";
    case TokenKind::ArrayStart: return "ArrayStart";
    case TokenKind::ArrayEnd: return "ArrayEnd";
    case TokenKind::DictStart: return "DictStart";
    case TokenKind::DictEnd: return "DictEnd";
    case TokenKind::Keyword: return "Keyword(" + debug_text(std::get<TokKeyword>(t.value).text) + ")";
    }
    // Reached only for a kind outside the listed cases, and gives an empty string.
    return {};
}

std::string debug_optional_token(const std::optional<Token>& t) {
    // Wraps a present token as "Some(...)" and an absent one as "None".
    return t ? "Some(" + debug_token(*t) + ")" : "None";
}

}  // namespace ostrivel
