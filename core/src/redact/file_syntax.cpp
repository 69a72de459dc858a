// A written file's bytes as the forensic audit reads them: its text in lower case, and which
// parts of it are content (strings, stream data, comments, names of the producer's choosing)
// rather than the file's own syntax (numbers, keywords, the standard's names, the
// cross-reference table), where a secret's letters can turn up without anything being leaked.
#include <algorithm>
#include <charconv>

#include "ostrivel/syntax.hpp"
#include "redact/internal.hpp"
#include "redact/standard_names.hpp"

namespace ostrivel::redact_detail {

bool is_standard_name(std::string_view name) {
    const auto& groups = standard_names::kByLength;
    const size_t n = name.size();
    if (n == 0 || n >= std::size(groups)) return false;
    const std::string_view group = groups[n];
    size_t low = 0, high = group.size() / n;
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        const int order = group.compare(mid * n, n, name);
        if (order == 0) return true;
        if (order < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return false;
}

namespace {

bool is_number(std::string_view token) {
    size_t i = token.starts_with('+') || token.starts_with('-') ? 1 : 0;
    bool digits = false, point = false;
    for (; i < token.size(); ++i) {
        if (token[i] >= '0' && token[i] <= '9')
            digits = true;
        else if (token[i] == '.' && !point)
            point = true;
        else
            return false;
    }
    return digits;
}

bool is_structure_keyword(std::string_view token, bool in_xref) {
    static constexpr std::string_view kKeywords[] = {"obj",  "endobj",    "stream", "endstream", "R",   "xref",
                                                     "trailer", "startxref", "true", "false",     "null"};
    if (in_xref && (token == "f" || token == "n")) return true;
    return std::find(std::begin(kKeywords), std::end(kKeywords), token) != std::end(kKeywords);
}

int hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A name token's bytes after the slash, its #XX escapes decoded.
std::string decode_name(std::string_view raw) {
    std::string name;
    name.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '#' && i + 2 < raw.size() && hex_digit(uint8_t(raw[i + 1])) >= 0 &&
            hex_digit(uint8_t(raw[i + 2])) >= 0) {
            name += char(hex_digit(uint8_t(raw[i + 1])) << 4 | hex_digit(uint8_t(raw[i + 2])));
            i += 2;
        } else {
            name += raw[i];
        }
    }
    return name;
}

// One pass over the file's tokens, collecting the spans of content. Stream data are skipped by
// their /Length, as the writer gives it (direct, after the EOL that follows "stream", followed
// by an EOL and "endstream"); a file laid out otherwise is content from that stream on. Every
// span begins and ends next to white-space or a delimiter, so that lower-casing its text alone
// gives the same text as lower-casing the whole file.
class Scanner {
public:
    explicit Scanner(ByteView bytes) : d_(bytes) {}

    std::vector<std::pair<size_t, size_t>> content_spans() {
        const size_t n = d_.size();
        while (pos_ < n) {
            const uint8_t c = d_[pos_];
            if (is_pdf_whitespace(c)) {
                ++pos_;
                continue;
            }
            const size_t start = pos_;
            const bool length_value = length_pending_;
            length_pending_ = false;
            switch (c) {
            case '%': comment(); break;
            case '(': mark(start, pos_ = literal_string_end(start)); break;
            case '<':
                if (start + 1 < n && d_[start + 1] == '<') {
                    pos_ += 2;
                    ++dict_depth_;
                } else {
                    const size_t close = find_byte('>', start + 1);
                    mark(start, pos_ = close < n ? close + 1 : n);
                }
                break;
            case '>':
                if (start + 1 < n && d_[start + 1] == '>') {
                    pos_ += 2;
                    if (dict_depth_ > 0) --dict_depth_;
                } else {
                    mark(start, ++pos_);
                }
                break;
            case '[':
                ++array_depth_;
                ++pos_;
                break;
            case ']':
                if (array_depth_ > 0) --array_depth_;
                ++pos_;
                break;
            case '/': name(); break;
            default:
                if (is_pdf_delimiter(c)) {
                    mark(start, ++pos_);  // ')', '{' or '}' out of place
                } else {
                    regular(length_value);
                }
            }
        }
        return std::move(spans_);
    }

private:
    void mark(size_t begin, size_t end) {
        if (begin >= end) return;
        if (!spans_.empty() && spans_.back().second >= begin)
            spans_.back().second = std::max(spans_.back().second, end);
        else
            spans_.emplace_back(begin, end);
    }

    size_t token_end(size_t from) const {
        size_t i = from;
        while (i < d_.size() && !is_pdf_whitespace(d_[i]) && !is_pdf_delimiter(d_[i])) ++i;
        return i;
    }

    size_t find_byte(uint8_t byte, size_t from) const {
        const auto it = std::find(d_.begin() + ptrdiff_t(from), d_.end(), byte);
        return size_t(it - d_.begin());
    }

    std::string_view text(size_t begin, size_t end) const { return as_chars(d_.subspan(begin, end - begin)); }

    size_t literal_string_end(size_t start) const {
        int depth = 0;
        for (size_t i = start; i < d_.size(); ++i) {
            const uint8_t c = d_[i];
            if (c == '\\') {
                ++i;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                return i + 1;
            }
        }
        return d_.size();
    }

    // The file's header line, the line of high bytes the writer puts after it, and the end
    // marker are syntax; every other comment is content.
    void comment() {
        const size_t start = pos_;
        size_t end = start;
        while (end < d_.size() && d_[end] != '\n' && d_[end] != '\r') ++end;
        const std::string_view line = text(start, end);
        const bool header = start == 0 && line.starts_with("%PDF-");
        const bool marker = start == after_header_ && line.size() > 1 &&
                            std::all_of(line.begin() + 1, line.end(), [](char b) { return uint8_t(b) >= 0x80; });
        if (!header && !marker && line != "%%EOF") mark(start, end);
        if (header) {
            after_header_ = end;
            if (after_header_ < d_.size() && d_[after_header_] == '\r') ++after_header_;
            if (after_header_ < d_.size() && d_[after_header_] == '\n') ++after_header_;
        }
        pos_ = end;
    }

    void name() {
        const size_t start = pos_;
        pos_ = token_end(start + 1);
        std::string_view decoded = text(start + 1, pos_);
        std::string escaped;
        if (decoded.find('#') != std::string_view::npos) decoded = escaped = decode_name(decoded);
        if (!is_standard_name(decoded)) mark(start, pos_);
        // The stream's length is the value of /Length in the stream dictionary itself.
        length_pending_ = dict_depth_ == 1 && array_depth_ == 0 && decoded == "Length";
    }

    void regular(bool length_value) {
        const size_t start = pos_;
        pos_ = token_end(start);
        const std::string_view token = text(start, pos_);
        if (is_number(token)) {
            if (length_value) {
                uint64_t value = 0;
                const auto r = std::from_chars(token.data(), token.data() + token.size(), value);
                if (r.ec == std::errc() && r.ptr == token.data() + token.size()) stream_length_ = value;
            }
            return;
        }
        if (!is_structure_keyword(token, in_xref_)) {
            mark(start, pos_);
            return;
        }
        if (token == "xref") {
            in_xref_ = true;
        } else if (token == "trailer") {
            in_xref_ = false;
        } else if (token == "obj" || token == "endobj") {
            dict_depth_ = array_depth_ = 0;
            stream_length_.reset();
        } else if (token == "stream") {
            stream_data(start);
        }
    }

    void stream_data(size_t keyword) {
        const size_t n = d_.size();
        size_t p = pos_;
        if (p < n && d_[p] == '\r') ++p;
        if (p < n && d_[p] == '\n') ++p;
        const std::optional<uint64_t> length = std::exchange(stream_length_, std::nullopt);
        bool laid_out = p > pos_ && length && *length <= n - p;
        size_t q = laid_out ? p + size_t(*length) : p;
        if (laid_out) {
            const size_t data_end = q;
            if (q < n && d_[q] == '\r') ++q;
            if (q < n && d_[q] == '\n') ++q;
            laid_out = (q > data_end || *length == 0) && text(q, n).starts_with("endstream");
        }
        if (!laid_out) {
            mark(keyword, n);
            pos_ = n;
            return;
        }
        mark(p, p + size_t(*length));
        pos_ = q;
    }

    ByteView d_;
    size_t pos_ = 0;
    size_t after_header_ = SIZE_MAX;
    int64_t dict_depth_ = 0, array_depth_ = 0;
    bool in_xref_ = false;
    bool length_pending_ = false;
    std::optional<uint64_t> stream_length_;
    std::vector<std::pair<size_t, size_t>> spans_;
};

// Appends the lower-cased text of the bytes; ASCII without a detour.
void append_lowered(std::string_view bytes, std::string& out) {
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return uint8_t(c) < 0x80; })) {
        for (char c : bytes) out += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
        return;
    }
    out += lowercase_text(bytes);
}

}  // namespace

LoweredFile lower_file(ByteView bytes) {
    const auto spans = Scanner(bytes).content_spans();
    LoweredFile file;
    file.text.reserve(bytes.size() + bytes.size() / 16);
    size_t at = 0;
    for (const auto& [begin, end] : spans) {
        append_lowered(as_chars(bytes.subspan(at, begin - at)), file.text);
        const size_t lowered_begin = file.text.size();
        append_lowered(as_chars(bytes.subspan(begin, end - begin)), file.text);
        file.content.emplace_back(lowered_begin, file.text.size());
        at = end;
    }
    append_lowered(as_chars(bytes.subspan(at)), file.text);
    return file;
}

bool LoweredFile::holds_in_content(std::string_view needle) const {
    if (needle.empty()) return false;
    size_t span = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        while (span < content.size() && content[span].second <= at) ++span;
        if (span == content.size()) return false;
        if (content[span].first < at + needle.size()) return true;
    }
    return false;
}

}  // namespace ostrivel::redact_detail
