// Object parser (scalars, references, arrays, dictionaries, streams) and content-stream parser.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string_view>

#include "object/arithmetic.hpp"
#include "ostrivel/syntax.hpp"
#include "syntax/lexer_internal.hpp"

namespace ostrivel {

namespace {

constexpr std::string_view kEndstream = "endstream";
constexpr std::string_view kEndobj = "endobj";

// The first offset >= from of the keyword, lying wholly before `until`.
std::optional<uint64_t> search(ByteView data, std::string_view keyword, uint64_t from, uint64_t until) {
    if (from >= until) return std::nullopt;
    std::string_view hay = as_chars(data.first(until));
    size_t at = hay.find(keyword, from);
    if (at == std::string_view::npos) return std::nullopt;
    return at;
}

// Whether the lexer reads the whole of its source's buffer: searches then go through the source's
// index (many streams may search one long stretch of the file) and stream data are slices of it.
bool reads_source(const Lexer& lx) {
    return lx.source && lx.source->data().data() == lx.data.data() && lx.source->data().size() == lx.data.size();
}
std::optional<uint64_t> find_endstream(const Lexer& lx, uint64_t from) {
    return reads_source(lx) ? lx.source->find_endstream(from) : search(lx.data, kEndstream, from, lx.data.size());
}
// The first endobj from `from` on; one at or after `until` may be given as none.
std::optional<uint64_t> find_endobj(const Lexer& lx, uint64_t from, uint64_t until) {
    return reads_source(lx) ? lx.source->find_endobj(from) : search(lx.data, kEndobj, from, until);
}

// The stream's bytes [start, start + size): a slice of the shared buffer when the lexer reads one.
SharedBytes body_bytes(const Lexer& lx, uint64_t start, uint64_t size) {
    if (reads_source(lx)) return lx.source->slice(start, size);
    return SharedBytes(Bytes(lx.data.begin() + ptrdiff_t(start), lx.data.begin() + ptrdiff_t(start + size)));
}

// Whether a run of regular bytes (a number, keyword, true, false or null) starts at the lexer's
// position; white-space and comments must have been skipped.
bool at_run(const Lexer& lx) { return lx.pos < lx.data.size() && syntax_detail::is_regular(lx.data[lx.pos]); }

// Consumes the run at the lexer's position and returns its bytes; classify_run gives the token
// next_token would, without the wrapping of a full token result.
std::string_view take_run(Lexer& lx) {
    const uint64_t start = lx.pos;
    uint64_t i = start;
    while (i < lx.data.size() && syntax_detail::is_regular(lx.data[i])) ++i;
    lx.pos = i;
    return as_chars(lx.data.subspan(start, i - start));
}

// False when the next two tokens cannot be a generation number and the keyword R: a byte-level
// look that spares the common case (numbers in a row, operators) lexing them twice.
bool may_be_reference(const Lexer& lexer) {
    Lexer lx = lexer;
    skip_whitespace_and_comments(lx);
    ByteView d = lx.data;
    uint64_t i = lx.pos;
    if (i >= d.size() || !((d[i] >= '0' && d[i] <= '9') || d[i] == '+' || d[i] == '-')) return false;
    while (i < d.size() && !is_pdf_whitespace(d[i]) && !is_pdf_delimiter(d[i])) ++i;
    lx.pos = i;
    skip_whitespace_and_comments(lx);
    i = lx.pos;
    return i < d.size() && d[i] == 'R' && (i + 1 == d.size() || is_pdf_whitespace(d[i + 1]) || is_pdf_delimiter(d[i + 1]));
}

// True when the next token would be the keyword `stream` (a cheaper peek than lexing it).
bool next_is_stream_keyword(const Lexer& lexer) {
    Lexer lx = lexer;
    skip_whitespace_and_comments(lx);
    ByteView d = lx.data;
    if (d.size() - lx.pos < 6 || std::memcmp(d.data() + lx.pos, "stream", 6) != 0) return false;
    uint64_t after = lx.pos + 6;
    return after == d.size() || is_pdf_whitespace(d[after]) || is_pdf_delimiter(d[after]);
}

Result<PdfStream> read_stream_body(Lexer& lx, Dictionary dict, uint64_t max_file_bytes,
                                   const StreamLengthLookup* lengths);

// The object parser; `lengths` is set while a file is read, `content` while a content stream is.
class ObjectParser {
public:
    ObjectParser(Lexer& lx, const Limits& limits, const StreamLengthLookup* lengths, bool content = false)
        : lx_(lx), limits_(limits), lengths_(lengths), content_(content) {
        // The source's buffers, unless another parse of it is under way (a lookup inside a parse).
        if (lx.source && !lx.source->scratch().busy) {
            scratch_ = &lx.source->scratch();
            scratch_->busy = true;
        }
    }
    ~ObjectParser() {
        if (scratch_ && !own_scratch_) scratch_->busy = false;
    }
    ObjectParser(const ObjectParser&) = delete;
    ObjectParser& operator=(const ObjectParser&) = delete;

    Result<std::optional<PdfObject>> parse(uint64_t depth) {
        if (depth > limits_.max_recursion_depth)
            return PdfError::security_limit("Recursion depth exceeded limit " +
                                            std::to_string(limits_.max_recursion_depth));
        skip_whitespace_and_comments(lx_);
        if (at_run(lx_)) return from_token(run_token(take_run(lx_)), depth);
        if (content_ && at_hex_string()) return std::optional<PdfObject>(PdfObject(OSTRIVEL_TRY(content_hex_string())));
        auto token = OSTRIVEL_TRY(next_token(lx_));
        if (!token) return std::optional<PdfObject>();
        return from_token(std::move(*token), depth);
    }

    // Builds the object that starts with `token` (already consumed).
    Result<std::optional<PdfObject>> from_token(Token token, uint64_t depth) {
        switch (token.kind()) {
        case TokenKind::Null: return std::optional<PdfObject>(PdfObject());
        case TokenKind::Boolean: return std::optional<PdfObject>(PdfObject(std::get<bool>(token.value)));
        case TokenKind::Real: return std::optional<PdfObject>(PdfObject(std::get<double>(token.value)));
        case TokenKind::String:
            return std::optional<PdfObject>(PdfObject(std::move(std::get<PdfString>(token.value))));
        case TokenKind::Name:
            return std::optional<PdfObject>(PdfObject(std::move(std::get<PdfName>(token.value))));
        case TokenKind::Integer: return std::optional<PdfObject>(integer_or_reference(std::get<int64_t>(token.value)));
        case TokenKind::ArrayStart: return array(depth);
        case TokenKind::DictStart: return dictionary(depth);
        default:
            return PdfError::syntax("Unexpected token " + debug_token(token) + " when parsing PDF object", lx_.pos);
        }
    }

    // Parses the value at the lexer's position (white-space already skipped) straight into
    // `out`, for the values content streams are made of: numbers, true, false, null, literal
    // strings, names without escapes and arrays. Returns false with nothing consumed for
    // anything else, which the caller then reads with parse(); results and errors are those
    // parse() would give, without building a token first and moving the value three times.
    Result<bool> parse_into(std::vector<PdfObject>& out, uint64_t depth) {
        if (depth > limits_.max_recursion_depth) return false;
        ByteView d = lx_.data;
        if (lx_.pos >= d.size()) return false;
        switch (d[lx_.pos]) {
        case '(': {
            auto bytes = OSTRIVEL_TRY(syntax_detail::lex_literal_string_bytes(lx_));
            out.emplace_back(PdfString{std::move(bytes), false});
            return true;
        }
        case '/': {
            uint64_t end = lx_.pos + 1;
            while (end < d.size() && syntax_detail::is_regular(d[end]) && d[end] != '#') ++end;
            if (end < d.size() && d[end] == '#') return false;
            out.emplace_back(PdfName{std::string(as_chars(d.subspan(lx_.pos + 1, end - lx_.pos - 1)))});
            lx_.pos = end;
            return true;
        }
        case '[': {
            ++lx_.pos;
            Array items;
            OSTRIVEL_CHECK(array_items(items, depth));
            out.emplace_back(std::move(items));
            return true;
        }
        case '<':
            if (!content_ || !at_hex_string()) return false;
            out.emplace_back(OSTRIVEL_TRY(content_hex_string()));
            return true;
        default:
            if (!syntax_detail::is_regular(d[lx_.pos])) return false;
            OSTRIVEL_CHECK(push_run(take_run(lx_), out, depth));
            return true;
        }
    }

    // Appends the value of a run (just consumed) as from_token would build it; false, with the
    // token left in `keyword`, when the run is a keyword.
    Result<bool> push_run_or_keyword(std::string_view run, std::vector<PdfObject>& out, std::optional<Token>& keyword) {
        const syntax_detail::ScalarRun number = syntax_detail::scan_number(run);
        if (number.kind == syntax_detail::ScalarRun::Integer) {
            push_integer(number.integer, out);
            return true;
        }
        if (number.kind == syntax_detail::ScalarRun::Real) {
            out.emplace_back(number.real);
            return true;
        }
        Token token = run_token(run);
        if (token.kind() == TokenKind::Keyword) {
            keyword = std::move(token);
            return false;
        }
        OSTRIVEL_CHECK(push_scalar(std::move(token), out, 0));
        return true;
    }

    // Appends the value of a run inside an array. An operator in an array of content is no value:
    // it goes, and the rest of the array stays, as other readers read it.
    Status push_run(std::string_view run, std::vector<PdfObject>& out, uint64_t depth) {
        const syntax_detail::ScalarRun number = syntax_detail::scan_number(run);
        if (number.kind == syntax_detail::ScalarRun::Integer) {
            push_integer(number.integer, out);
            return {};
        }
        if (number.kind == syntax_detail::ScalarRun::Real) {
            out.emplace_back(number.real);
            return {};
        }
        Token token = run_token(run);
        if (content_ && token.kind() == TokenKind::Keyword) return {};
        return push_scalar(std::move(token), out, depth);
    }

    void push_integer(int64_t v, std::vector<PdfObject>& out) {
        if (v >= 1 && v <= int64_t(UINT32_MAX) && may_be_reference(lx_))
            out.push_back(reference_or_integer(v));
        else
            out.emplace_back(v);
    }

    // Appends the value of a run's token (just consumed), as from_token would build it.
    Status push_scalar(Token token, std::vector<PdfObject>& out, uint64_t depth) {
        switch (token.kind()) {
        case TokenKind::Null: out.emplace_back(); return {};
        case TokenKind::Boolean: out.emplace_back(std::get<bool>(token.value)); return {};
        case TokenKind::Real: out.emplace_back(std::get<double>(token.value)); return {};
        case TokenKind::Integer: out.push_back(integer_or_reference(std::get<int64_t>(token.value))); return {};
        default: {
            auto object = OSTRIVEL_TRY(from_token(std::move(token), depth));
            out.push_back(std::move(*object));
            return {};
        }
        }
    }

    // Values placed inside arrays and dictionaries so far.
    uint64_t nested_values() const { return values_; }

private:
    // Whether a hexadecimal string starts at the lexer's position.
    bool at_hex_string() const {
        const ByteView d = lx_.data;
        return lx_.pos < d.size() && d[lx_.pos] == '<' && !(lx_.pos + 1 < d.size() && d[lx_.pos + 1] == '<');
    }
    Result<PdfString> content_hex_string() {
        return PdfString{OSTRIVEL_TRY(syntax_detail::lex_content_hex_string_bytes(lx_)), true};
    }

    // The token of a run: in content a sign or a point alone is the number 0.
    Token run_token(std::string_view run) const {
        if (content_ && syntax_detail::is_lone_number(run)) return run[0] == '.' ? Token{0.0} : Token{int64_t(0)};
        return syntax_detail::classify_run(run);
    }

    PdfObject integer_or_reference(int64_t v) {
        if (v < 1 || v > int64_t(UINT32_MAX) || !may_be_reference(lx_)) return PdfObject(v);
        return reference_or_integer(v);
    }

    // The reference "v G R" when it follows, else the integer v; for a v from 1 to 4294967295
    // that may_be_reference has already let through.
    PdfObject reference_or_integer(int64_t v) {
        // Only an integer and the keyword R can follow, so anything else is refused unread.
        const uint64_t p = lx_.pos;
        auto g = next_regular_token(lx_);
        if (g && g->as_int() && *g->as_int() >= 0 && *g->as_int() <= 65535) {
            auto r = next_regular_token(lx_);
            if (r && r->is_keyword("R")) return PdfObject(ObjectId{uint32_t(v), uint16_t(*g->as_int())});
        }
        lx_.pos = p;
        return PdfObject(v);
    }

    Result<std::optional<PdfObject>> array(uint64_t depth) {
        Array items;
        OSTRIVEL_CHECK(array_items(items, depth));
        return std::optional<PdfObject>(PdfObject(std::move(items)));
    }

    // Values gather in a buffer kept for each depth and move into a container of their exact
    // size: one allocation per array or dictionary instead of one per growth step.
    ParseScratch& buffers() {
        if (!scratch_) {
            own_scratch_ = std::make_unique<ParseScratch>();
            scratch_ = own_scratch_.get();
        }
        return *scratch_;
    }

    template <class T>
    static std::vector<T>& scratch(std::deque<std::vector<T>>& pool, uint64_t depth) {
        // Growing a deque at its end keeps the buffers of lower depths where they are.
        if (pool.size() <= depth) pool.resize(size_t(depth) + 1);
        std::vector<T>& buffer = pool[size_t(depth)];
        buffer.clear();
        return buffer;
    }

    template <class T>
    static std::vector<T> exact(std::vector<T>& buffer) {
        std::vector<T> out;
        out.reserve(buffer.size());
        std::move(buffer.begin(), buffer.end(), std::back_inserter(out));
        buffer.clear();
        return out;
    }

    // The elements of an array whose '[' has been read, up to and including its ']'.
    Status array_items(Array& items, uint64_t depth) {
        Array& gathered = scratch(buffers().arrays, depth);
        for (;;) {
            skip_whitespace_and_comments(lx_);
            if (lx_.pos >= lx_.data.size()) return PdfError::syntax("Unterminated array '['", lx_.data.size());
            if (lx_.data[lx_.pos] == ']') {
                ++lx_.pos;
                items = exact(gathered);
                return {};
            }
            if (gathered.size() >= limits_.max_objects) return PdfError::security_limit("Array length limit exceeded");
            if (content_ && skip_stray_delimiter()) continue;
            const size_t before = gathered.size();
            if (OSTRIVEL_TRY(parse_into(gathered, depth + 1))) {
                values_ += gathered.size() - before;
                continue;
            }
            auto item = OSTRIVEL_TRY(parse(depth + 1));
            if (!item) return PdfError::syntax("Unexpected EOF inside array", lx_.pos);
            gathered.push_back(std::move(*item));
            ++values_;
        }
    }

    // Steps over a delimiter that can start no value, at the lexer's position in an array of
    // content (">>", '>', ')', '{' or '}'): other readers read the rest of the array.
    bool skip_stray_delimiter() {
        const ByteView d = lx_.data;
        switch (d[lx_.pos]) {
        case '>':
            lx_.pos += lx_.pos + 1 < d.size() && d[lx_.pos + 1] == '>' ? 2 : 1;
            return true;
        case ')':
        case '{':
        case '}': ++lx_.pos; return true;
        default: return false;
        }
    }

    Result<std::optional<PdfObject>> dictionary(uint64_t depth) {
        std::vector<DictEntry>& entries = scratch(buffers().dicts, depth);
        for (;;) {
            skip_whitespace_and_comments(lx_);
            if (lx_.data.size() - lx_.pos >= 2 && lx_.data[lx_.pos] == '>' && lx_.data[lx_.pos + 1] == '>') {
                lx_.pos += 2;
                break;
            }
            const uint64_t key_at = lx_.pos;
            auto key = OSTRIVEL_TRY(next_token(lx_));
            if (key && key->kind() == TokenKind::DictEnd) break;
            if (!key || key->kind() != TokenKind::Name)
                return PdfError::syntax("Expected Name key in dictionary, got " + debug_optional_token(key), key_at);
            if (entries.size() >= limits_.max_objects)
                return PdfError::security_limit("Dictionary size limit exceeded");
            std::string name = std::move(std::get<PdfName>(key->value).bytes);
            auto value = OSTRIVEL_TRY(parse(depth + 1));
            if (!value) return PdfError::syntax("Missing value for dictionary key /" + lossy_utf8(name), lx_.pos);
            entries.push_back(DictEntry{std::move(name), std::move(*value)});
            ++values_;
        }
        Dictionary dict = Dictionary::from_entries(exact(entries));
        if (next_is_stream_keyword(lx_)) {
            skip_whitespace_and_comments(lx_);
            lx_.pos += 6;
            auto stream = OSTRIVEL_TRY(read_stream_body(lx_, std::move(dict), limits_.max_file_bytes, lengths_));
            return std::optional<PdfObject>(PdfObject(std::move(stream)));
        }
        return std::optional<PdfObject>(PdfObject(std::move(dict)));
    }

    Lexer& lx_;
    const Limits& limits_;
    const StreamLengthLookup* lengths_;
    const bool content_;
    uint64_t values_ = 0;
    ParseScratch* scratch_ = nullptr;
    std::unique_ptr<ParseScratch> own_scratch_;
};

Result<PdfStream> read_stream_body(Lexer& lx, Dictionary dict, uint64_t max_file_bytes,
                                   const StreamLengthLookup* lengths) {
    ByteView d = lx.data;
    const uint64_t n = d.size();
    // The data start after the end of line that follows the keyword, spaces before it allowed.
    // Files that every reader opens also put a single other white-space byte there, or nothing
    // (data that begin with a comment): the data then start after that byte, or right away.
    uint64_t i = lx.pos;
    while (i < n && d[i] == ' ') ++i;
    if (i < n && d[i] == '\r') {
        ++i;
        if (i < n && d[i] == '\n') ++i;
    } else if (i < n && d[i] == '\n') {
        ++i;
    } else {
        i = lx.pos;
        if (i < n && is_pdf_whitespace(d[i])) ++i;
    }
    const uint64_t body = i;

    std::optional<uint64_t> declared;
    if (const PdfObject* len = dict.get("Length")) {
        if (auto* v = len->as_int(); v && *v >= 0) {
            declared = uint64_t(*v);
        } else if (auto* ref = len->as_reference(); ref && lengths && *lengths) {
            declared = (*lengths)(*ref);
        }
    }
    // The end of the declared data, when they lie within the input.
    std::optional<uint64_t> data_end;
    if (declared) {
        uint64_t len = *declared;
        if (len > max_file_bytes)
            return PdfError::security_limit("Declared stream length " + std::to_string(len) + " exceeds max_file_bytes");
        if (len <= n - body) {
            data_end = body + len;
            uint64_t k = *data_end;
            while (k < n && (d[k] == '\t' || d[k] == '\n' || d[k] == '\r' || d[k] == ' ')) ++k;
            if (n - k >= kEndstream.size() && std::memcmp(d.data() + k, kEndstream.data(), kEndstream.size()) == 0) {
                lx.pos = k + kEndstream.size();
                return PdfStream{std::move(dict), body_bytes(lx, body, len)};
            }
        }
    }

    const std::optional<uint64_t> found = find_endstream(lx, body);
    // The declared data are there but no endstream follows them. When the first endstream from
    // the body on lies before their end, or between their end and the object's endobj, the
    // length is wrong and the body ends at that endstream. When the file has no endstream after
    // the body, or the object ends (endobj) before the next one, the keyword is misspelt or
    // missing: the declared bytes are the data, as other readers take them.
    if (data_end && (!found || *found >= *data_end)) {
        bool misspelt = !found;
        if (!misspelt) {
            const std::optional<uint64_t> object_end = find_endobj(lx, *data_end, *found);
            misspelt = object_end && *object_end < *found;
        }
        if (misspelt) {
            lx.pos = *data_end;
            return PdfStream{std::move(dict), body_bytes(lx, body, *declared)};
        }
    }
    if (!found) return PdfError::syntax("Missing 'endstream' keyword for stream object", body);
    uint64_t e = *found, end = e;
    if (end > body && d[end - 1] == '\n') {
        --end;
        if (end > body && d[end - 1] == '\r') --end;
    } else if (end > body && d[end - 1] == '\r') {
        --end;
    }
    lx.pos = e + kEndstream.size();
    return PdfStream{std::move(dict), body_bytes(lx, body, end - body)};
}

}  // namespace

namespace {

// The first offset >= from in the list of every offset of the keyword in the data, made on the
// first call.
std::optional<uint64_t> find_indexed(ByteView data, std::string_view keyword,
                                     std::optional<std::vector<uint64_t>>& index, uint64_t from) {
    if (!index) {
        std::vector<uint64_t> at;
        std::string_view hay = as_chars(data);
        for (size_t p = hay.find(keyword); p != std::string_view::npos; p = hay.find(keyword, p + 1)) at.push_back(p);
        index = std::move(at);
    }
    auto it = std::lower_bound(index->begin(), index->end(), from);
    if (it == index->end()) return std::nullopt;
    return *it;
}

}  // namespace

std::optional<uint64_t> ParseSource::find_endstream(uint64_t from) const {
    return find_indexed(data_, kEndstream, endstream_at_, from);
}

std::optional<uint64_t> ParseSource::find_endobj(uint64_t from) const {
    return find_indexed(data_, kEndobj, endobj_at_, from);
}

uint64_t ParseSource::line_end(uint64_t from) const {
    // No line end lies in [line_from_, line_end_), so any position in there ends at line_end_.
    if (line_from_ <= from && from <= line_end_) return line_end_;
    uint64_t i = from;
    while (i < data_.size() && data_[i] != '\n' && data_[i] != '\r') ++i;
    line_from_ = from;
    line_end_ = i;
    return i;
}

SharedBytes ParseSource::slice(uint64_t offset, uint64_t size) const {
    if (owner_) return SharedBytes(owner_, offset, size);
    return SharedBytes(Bytes(data_.begin() + ptrdiff_t(offset), data_.begin() + ptrdiff_t(offset + size)));
}

Result<std::optional<PdfObject>> parse_object(Lexer& lexer, const Limits& limits, uint64_t depth) {
    return ObjectParser(lexer, limits, nullptr).parse(depth);
}

Result<std::optional<PdfObject>> parse_object(Lexer& lexer, const Limits& limits, uint64_t depth,
                                              const StreamLengthLookup& lengths) {
    return ObjectParser(lexer, limits, &lengths).parse(depth);
}

// ---------------------------------------------------------------------------------------------
// Content streams

namespace {

bool ends_inline_image(ByteView d, uint64_t after) {
    if (after >= d.size()) return true;
    switch (d[after]) {
    case '\t': case '\n': case '\r': case ' ': case '%': case '(': case '/': case '[': return true;
    default: return false;
    }
}

// Whether "EI" at k ends an inline image's data there.
bool inline_image_end_at(ByteView d, uint64_t k) {
    return k + 1 < d.size() && d[k] == 'E' && d[k + 1] == 'I' && ends_inline_image(d, k + 2);
}

// Where the first "EI" from `from` (at least 1) on ends an inline image's data: after white space
// or a NUL, and followed as ends_inline_image requires; the data's size when none does.
uint64_t find_inline_image_end(ByteView d, uint64_t from) {
    for (uint64_t e = from; e + 1 < d.size(); ++e) {
        if (d[e] != 'E' || d[e + 1] != 'I') continue;
        const uint8_t before = d[e - 1];
        if (!(before == 0 || before == '\t' || before == '\n' || before == '\r' || before == ' ')) continue;
        if (ends_inline_image(d, e + 2)) return e;
    }
    return d.size();
}

// Reads an inline image's dictionary, from just after its BI keyword through its ID keyword (or
// up to whatever else ends it).
Result<Dictionary> read_inline_image_dictionary(Lexer& lx, const Limits& limits) {
    std::vector<DictEntry> entries;
    for (;;) {
        skip_whitespace_and_comments(lx);
        Lexer peek = lx;
        auto token = OSTRIVEL_TRY(next_token(peek));
        if (token && token->kind() == TokenKind::Name) {
            lx = peek;
            auto value = OSTRIVEL_TRY(ObjectParser(lx, limits, nullptr, true).parse(0));
            entries.push_back(DictEntry{std::move(std::get<PdfName>(token->value).bytes),
                                        value ? std::move(*value) : PdfObject()});
            continue;
        }
        if (token && token->is_keyword("ID")) lx = peek;
        break;
    }
    return Dictionary::from_entries(std::move(entries));
}

// An entry of an inline image's dictionary by its full name or, failing that, its short one.
const PdfObject* image_entry(const Dictionary& dict, std::string_view full, std::string_view abbreviated) {
    const PdfObject* value = dict.get(full);
    return value ? value : dict.get(abbreviated);
}

// The colour components of a sample in the colour space an inline image names; none for a space
// named by the resources, whose components the content alone does not tell.
std::optional<uint64_t> image_components(const PdfObject& space) {
    if (space.is_name("G") || space.is_name("DeviceGray")) return 1;
    if (space.is_name("RGB") || space.is_name("DeviceRGB")) return 3;
    if (space.is_name("CMYK") || space.is_name("DeviceCMYK")) return 4;
    const Array* array = space.as_array();
    if (!array || array->empty()) return std::nullopt;
    const PdfObject& family = array->front();
    if (family.is_name("I") || family.is_name("Indexed") || family.is_name("CalGray") || family.is_name("Separation"))
        return 1;
    if (family.is_name("CalRGB") || family.is_name("Lab")) return 3;
    if (family.is_name("DeviceN") && array->size() >= 2 && (*array)[1].as_array() && !(*array)[1].as_array()->empty())
        return (*array)[1].as_array()->size();
    return std::nullopt;
}

// How many bytes an inline image's data take, when its dictionary tells: for unfiltered data the
// rows of samples its size, colour space and bits make, each row padded to a whole byte (as every
// reader takes them, whatever /L says); else its /L. None when nothing tells (filtered data
// without /L): the data then end at the first EI that can end them. A size too large to count is
// the largest one.
std::optional<uint64_t> inline_image_length(const Dictionary& dict) {
    std::optional<uint64_t> declared;
    const PdfObject* length = image_entry(dict, "Length", "L");
    if (length && length->as_int() && *length->as_int() >= 0) declared = uint64_t(*length->as_int());
    const PdfObject* filter = image_entry(dict, "Filter", "F");
    const bool filtered = filter && !filter->is_null() && !(filter->as_array() && filter->as_array()->empty());
    if (filtered) return declared;

    auto positive = [&](std::string_view full, std::string_view abbreviated) -> std::optional<uint64_t> {
        const PdfObject* value = image_entry(dict, full, abbreviated);
        if (!value || !value->as_int() || *value->as_int() <= 0) return std::nullopt;
        return uint64_t(*value->as_int());
    };
    const std::optional<uint64_t> width = positive("Width", "W"), height = positive("Height", "H");
    std::optional<uint64_t> bits, components;
    const PdfObject* mask = image_entry(dict, "ImageMask", "IM");
    if (mask && mask->as_bool() && *mask->as_bool()) {
        bits = 1;
        components = 1;
    } else {
        bits = positive("BitsPerComponent", "BPC");
        if (bits && *bits != 1 && *bits != 2 && *bits != 4 && *bits != 8 && *bits != 16) bits.reset();
        if (const PdfObject* space = image_entry(dict, "ColorSpace", "CS")) components = image_components(*space);
    }
    if (!width || !height || !bits || !components) return declared;
    // The width, the height and the bits of a pixel are each below 2^63: no product overflows.
    const unsigned __int128 row_bits = (unsigned __int128)*width * (*components * *bits);
    const unsigned __int128 row_bytes = row_bits / 8 + (row_bits % 8 != 0);
    if (row_bytes > UINT64_MAX) return UINT64_MAX;
    const unsigned __int128 total = row_bytes * *height;
    return total > UINT64_MAX ? UINT64_MAX : uint64_t(total);
}

// Where an inline image's data that begin at `begin` end, and where reading goes on after them.
struct ImageDataEnd {
    uint64_t data_end, resume;
};
ImageDataEnd inline_image_data_end(ByteView d, uint64_t begin, std::optional<uint64_t> length) {
    const uint64_t n = d.size();
    if (length) {
        // The data run on to the end of the content when it ends before them.
        if (*length > n - begin) return {n, n};
        const uint64_t end = begin + *length;
        uint64_t at = end;
        while (at < n && is_pdf_whitespace(d[at])) ++at;
        if (inline_image_end_at(d, at)) return {end, at + 2};
        // No EI where the length says: the data end at the next EI that can end them, after the
        // length (or run on to the end of the content), as other readers take them.
        const uint64_t e = find_inline_image_end(d, end);
        if (e == n) return {n, n};
        const bool eol = e > end && (d[e - 1] == '\n' || d[e - 1] == '\r' || d[e - 1] == ' ');
        return {eol ? e - 1 : e, e + 2};
    }
    if (inline_image_end_at(d, begin)) return {begin, begin + 2};
    const uint64_t e = find_inline_image_end(d, begin + 1);
    if (e == n) return {n, n};
    const bool eol = e > begin && (d[e - 1] == '\n' || d[e - 1] == '\r' || d[e - 1] == ' ');
    return {eol ? e - 1 : e, e + 2};
}

}  // namespace

Result<InlineImage> read_inline_image(Lexer& lx, const Limits& limits) {
    Dictionary dict = OSTRIVEL_TRY(read_inline_image_dictionary(lx, limits));
    ByteView d = lx.data;
    const uint64_t n = d.size();
    uint64_t k = lx.pos;
    if (k < n && (d[k] == '\t' || d[k] == '\n' || d[k] == ' ')) {
        ++k;
    } else if (k < n && d[k] == '\r') {
        ++k;
        if (k < n && d[k] == '\n') ++k;
    }
    k = std::min(k, n);
    const ImageDataEnd end = inline_image_data_end(d, k, inline_image_length(dict));
    lx.pos = end.resume;
    InlineImage image;
    image.data_begin = k;
    image.data_end = std::max(image.data_begin, end.data_end);
    Bytes bytes(d.begin() + ptrdiff_t(image.data_begin), d.begin() + ptrdiff_t(image.data_end));
    image.operation.op = "BI";
    image.operation.operands.push_back(PdfStream{std::move(dict), SharedBytes(std::move(bytes))});
    return image;
}

bool ContentJoin::separates(ByteView d) {
    const uint64_t n = d.size();
    uint64_t i = pos_;
    while (i < n) {
        switch (mode_) {
        case Mode::Tokens: i = tokens(d, i); break;
        case Mode::Literal: i = literal(d, i); break;
        case Mode::Hex:
            while (i < n && d[i] != '>') ++i;
            if (i < n) {
                mode_ = Mode::Tokens;
                ++i;
            }
            break;
        case Mode::Comment:
            while (i < n && d[i] != '\n' && d[i] != '\r') ++i;
            if (i < n) mode_ = Mode::Tokens;
            break;
        case Mode::ImageData: i = image_data(d); break;
        }
    }
    pos_ = i;
    if (n == 0 || mode_ == Mode::Literal) return false;
    // The line feed ends a comment.
    if (mode_ == Mode::Comment) mode_ = Mode::Tokens;
    return true;
}

// Reads a literal string on from `at` to its end or the end of the content.
uint64_t ContentJoin::literal(ByteView d, uint64_t at) {
    const uint8_t* p = d.data();
    const uint64_t n = d.size();
    uint64_t i = at;
    if (escape_) {
        escape_ = false;
        ++i;
    }
    // The bytes that matter here: parentheses and backslashes.
    static constexpr auto kSpecial = [] {
        std::array<bool, 256> t{};
        t['('] = t[')'] = t['\\'] = true;
        return t;
    }();
    for (; i < n; ++i) {
        const uint8_t c = p[i];
        if (!kSpecial[c]) continue;
        if (c == '\\') {
            // The escaped byte, which may be the first of the next stream.
            if (++i == n) escape_ = true;
        } else if (c == '(') {
            ++depth_;
        } else if (c == ')' && --depth_ == 0) {
            mode_ = Mode::Tokens;
            return i + 1;
        }
    }
    return n;
}

// Reads tokens as the content parser would, from `at` up to where something other than a token
// begins (a string the content ends in, a comment, inline image data) or the content ends. A run
// or a name that the content ends ends there, since a line feed follows it.
uint64_t ContentJoin::tokens(ByteView d, uint64_t at) {
    using syntax_detail::kClass;
    const uint8_t* p = d.data();
    const uint64_t n = d.size();
    uint64_t i = at;
    // An inline image's dictionary ends at the first keyword, ID or another (the data then start
    // at that keyword).
    auto image = [&](bool id, uint64_t start, uint64_t end) {
        image_dict_ = false;
        mode_ = Mode::ImageData;
        image_skip_ = id;
        image_start_ = true;
        image_at_ = id ? end : start;
        // The dictionary is whole: its length is read as read_inline_image reads it.
        Lexer lx(d.first(start), image_dict_at_, false);
        auto dict = read_inline_image_dictionary(lx, Limits{});
        image_length_ = dict.ok() ? inline_image_length(*dict) : std::nullopt;
        image_end_ = image_length_ && !id ? saturating_add(image_at_, *image_length_) : 0;
        return image_at_;
    };
    while (i < n) {
        const uint8_t c = p[i];
        const uint8_t kind = kClass[c];
        if (kind == syntax_detail::kWhite) {
            ++i;
            continue;
        }
        if (kind == syntax_detail::kRegular) {
            const uint64_t start = i;
            i = pdf_regular_run_end(d, i + 1);
            const std::string_view run(reinterpret_cast<const char*>(p + start), i - start);
            if (!image_dict_) {
                image_dict_ = run == "BI";
                image_dict_at_ = i;
                continue;
            }
            if (syntax_detail::is_number_run(run) || syntax_detail::is_lone_number(run) || run == "true" ||
                run == "false" || run == "null")
                continue;
            return image(run == "ID", start, i);
        }
        switch (c) {
        case '(':
            mode_ = Mode::Literal;
            depth_ = 1;
            escape_ = false;
            i = literal(d, i + 1);
            if (mode_ == Mode::Literal) return i;
            continue;
        case '<':
            if (i + 1 < n && p[i + 1] == '<') {
                i += 2;
                continue;
            }
            mode_ = Mode::Hex;
            return i + 1;
        case '%': mode_ = Mode::Comment; return i + 1;
        case '/': i = pdf_regular_run_end(d, i + 1); continue;
        case ')':
        case '{':
        case '}':
            if (image_dict_) return image(false, i, i + 1);
            ++i;
            continue;
        default: ++i; continue;  // [ ] >
        }
    }
    return i;
}

// Searches the inline image's data for their end as read_inline_image does, from where the last
// search stopped: a test that failed with the bytes there were is final, since the next byte that
// comes is a line feed (or none).
uint64_t ContentJoin::image_data(ByteView d) {
    const uint64_t n = d.size();
    if (image_skip_) {
        if (image_at_ >= n) return n;
        const uint8_t c = d[image_at_];
        if (c == '\t' || c == '\n' || c == ' ') {
            ++image_at_;
        } else if (c == '\r') {
            ++image_at_;
            // A carriage return that ends the content is followed by the line feed between streams.
            if (image_at_ == n || d[image_at_] == '\n') ++image_at_;
        }
        image_skip_ = false;
        if (image_length_) image_end_ = saturating_add(image_at_, *image_length_);
    }
    if (image_length_) {
        // Data of a known length, then EI past white-space; the white-space a stream ends in is
        // followed by more (the line feed between streams), so the test waits for the next byte.
        if (n <= image_end_) return n;
        uint64_t at = std::max(image_at_, image_end_);
        while (at < n && is_pdf_whitespace(d[at])) ++at;
        image_at_ = at;
        if (at == n) return n;
        if (inline_image_end_at(d, at)) {
            mode_ = Mode::Tokens;
            return at + 2;
        }
        // No EI there: the search goes on from the end of the data, as read_inline_image's does.
        image_length_.reset();
        image_start_ = false;
        image_at_ = image_end_;
    }
    const uint64_t k = image_at_;
    if (image_start_) {
        if (k >= n) return n;
        if (inline_image_end_at(d, k)) {
            mode_ = Mode::Tokens;
            return k + 2;
        }
        image_start_ = false;
        image_at_ = k + 1;
    }
    if (const uint64_t e = find_inline_image_end(d, image_at_); e < n) {
        mode_ = Mode::Tokens;
        return e + 2;
    }
    image_at_ = std::max(image_at_, n - 1);
    return n;
}

struct ContentStreamReader::State {
    State(ByteView content, const Limits& limits)
        : lx(content, 0, false), limits(limits), parser(lx, limits, nullptr, true) {}
    Lexer lx;
    const Limits& limits;
    ObjectParser parser;
    // Operands gather here and move to each operation in one allocation of the right size.
    std::vector<PdfObject> operands;
    uint64_t operand_values = 0;
    bool ended = false;
};

ContentStreamReader::ContentStreamReader(ByteView content, const Limits& limits)
    : state_(std::make_unique<State>(content, limits)) {}
ContentStreamReader::~ContentStreamReader() = default;

uint64_t ContentStreamReader::values_read() const { return state_->operand_values + state_->parser.nested_values(); }

Result<bool> ContentStreamReader::read(std::vector<ContentOperation>& out, size_t max_operations) {
    State& st = *state_;
    Lexer& lx = st.lx;
    // A call also returns after reading this many values, so that one call holds a bounded amount.
    constexpr uint64_t kValuesPerCall = uint64_t(1) << 20;
    const uint64_t values_at_start = values_read();
    size_t added = 0;
    while (!st.ended && added < max_operations && values_read() - values_at_start < kValuesPerCall) {
        skip_whitespace_and_comments(lx);
        if (lx.pos >= lx.data.size()) break;
        std::optional<Token> token;
        const size_t before = st.operands.size();
        bool value;
        if (at_run(lx)) {
            value = OSTRIVEL_TRY(st.parser.push_run_or_keyword(take_run(lx), st.operands, token));
        } else {
            value = OSTRIVEL_TRY(st.parser.parse_into(st.operands, 0));
            if (!value) {
                // A closing bracket with nothing open can start no operation: it goes with the
                // operands gathered before it, and reading goes on, as other readers read on.
                if (const uint8_t c = lx.data[lx.pos]; c == ']' || c == '>') {
                    lx.pos += c == '>' && lx.pos + 1 < lx.data.size() && lx.data[lx.pos + 1] == '>' ? 2 : 1;
                    st.operands.clear();
                    continue;
                }
                token = OSTRIVEL_TRY(next_token(lx));
                if (!token) break;
                if (!token->as_keyword()) {
                    auto object = OSTRIVEL_TRY(st.parser.from_token(std::move(*token), 0));
                    st.operands.push_back(std::move(*object));
                    value = true;
                }
            }
        }
        if (value) {
            st.operand_values += st.operands.size() - before;
            // Operands without an operator are dropped at the end; they may not pile up without
            // bound before that.
            if (st.operands.size() > st.limits.max_objects)
                return PdfError::security_limit("Content operands without an operator exceed max_objects");
            continue;
        }
        auto* kw = token->as_keyword();
        if (kw->text == "BI") {
            out.push_back(OSTRIVEL_TRY(read_inline_image(lx, st.limits)).operation);
        } else {
            out.push_back(ContentOperation{std::move(kw->text),
                                           std::vector<PdfObject>(std::make_move_iterator(st.operands.begin()),
                                                                  std::make_move_iterator(st.operands.end()))});
        }
        st.operands.clear();
        ++added;
    }
    skip_whitespace_and_comments(lx);
    if (lx.pos >= lx.data.size()) st.ended = true;
    return !st.ended;
}

Result<std::vector<ContentOperation>> parse_content_operations_bounded(ByteView content, const Limits& limits,
                                                                       uint64_t max_operations, uint64_t max_values,
                                                                       bool& truncated) {
    truncated = false;
    std::vector<ContentOperation> ops, discarded;
    ContentStreamReader reader(content, limits);
    for (;;) {
        std::vector<ContentOperation>& into = truncated ? discarded : ops;
        discarded.clear();
        bool more = OSTRIVEL_TRY(reader.read(into, size_t(1) << 16));
        // Once a bound is passed nothing more is kept; parsing goes on only to find syntax errors.
        if (!truncated && (ops.size() > max_operations || reader.values_read() > max_values)) {
            truncated = true;
            ops = {};
        }
        if (!more) break;
    }
    return ops;
}

Result<std::vector<ContentOperation>> parse_content_operations(ByteView content, const Limits& limits) {
    bool truncated = false;
    return parse_content_operations_bounded(content, limits, UINT64_MAX, UINT64_MAX, truncated);
}

}  // namespace ostrivel
