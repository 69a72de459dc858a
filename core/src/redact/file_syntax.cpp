// A written file's bytes, and the decoded data of its streams, as the forensic audit reads them:
// their text in lower case, and which parts of it are content (strings, stream data, comments,
// names of the producer's choosing) rather than syntax (numbers, keywords, operators, the
// standard's names, the cross-reference table), where a secret's letters can turn up without
// anything being leaked.
#include <algorithm>
#include <charconv>

#include "object/arithmetic.hpp"
#include "ostrivel/filters.hpp"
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

bool is_name_list(std::string_view bytes) {
    bool named = false;
    for (size_t i = 0; i < bytes.size();) {
        const uint8_t c = uint8_t(bytes[i]);
        if (is_pdf_whitespace(c)) {
            ++i;
            continue;
        }
        if (c != '/') return false;
        const size_t start = ++i;
        while (i < bytes.size() && !is_pdf_whitespace(uint8_t(bytes[i])) && !is_pdf_delimiter(uint8_t(bytes[i]))) ++i;
        if (i == start) return false;
        named = true;
    }
    return named;
}

namespace {

bool is_structure_keyword(std::string_view token, bool in_xref) {
    static constexpr std::string_view kKeywords[] = {"obj",  "endobj",    "stream", "endstream", "R",   "xref",
                                                     "trailer", "startxref", "true", "false",     "null"};
    if (in_xref && (token == "f" || token == "n")) return true;
    return std::find(std::begin(kKeywords), std::end(kKeywords), token) != std::end(kKeywords);
}

// A lower-cased form of a text, and that form without its format characters where it holds any
// (see is_format_character: they show nothing).
void add_form(std::string form, std::vector<std::string>& out) {
    if (std::optional<std::string> visible = without_format_characters(form)) out.push_back(std::move(*visible));
    out.push_back(std::move(form));
}

// The lower-cased forms a decoded text is searched in: lower case, and the compatibility normal
// form in lower case where that differs; each also without its format characters.
void add_decoded(std::string_view text, std::vector<std::string>& out) {
    std::string lower = lowercase_text(text);
    if (std::string normal = nfkc_text(text); normal != lossy_utf8(text))
        if (std::string folded = lowercase_text(normal); folded != lower) add_form(std::move(folded), out);
    add_form(std::move(lower), out);
}

// What a scan finds to be content: spans of its bytes, ascending, and the decoded texts of the
// content written otherwise; in content streams, what the replacement texts need.
struct ContentParts {
    std::vector<std::pair<size_t, size_t>> spans;
    // Stream data that hold no text at all (encoded, samples, font programs), ascending, apart
    // from the spans: their bytes are not even lowered, a NUL (which no secret holds) stands for
    // them, so that no search finds a secret across them.
    std::vector<std::pair<size_t, size_t>> unread;
    std::vector<std::string> decoded;
    // The strings of a content stream written otherwise than their bytes, each ended by a NUL
    // (which no secret holds, so none is found across two): their bytes, and their texts as text
    // strings where those differ. They are lower-cased together, once.
    std::string string_bytes, string_texts;
    bool replacement_text = false;
    std::vector<size_t> property_lists;
    // The first inline JPEG image whose metadata could not be read, past a bound.
    std::optional<PdfError> unread_image;

    void mark(size_t begin, size_t end) {
        if (begin >= end) return;
        if (!spans.empty() && spans.back().second >= begin)
            spans.back().second = std::max(spans.back().second, end);
        else
            spans.emplace_back(begin, end);
    }

    // A name token at [begin, end), written as `raw` (after its slash), meaning `decoded`.
    void name(size_t begin, size_t end, std::string_view raw, std::string_view decoded_name, bool syntax) {
        if (syntax) return;
        mark(begin, end);
        if (decoded_name != raw) add_decoded(decoded_name, decoded);
    }

    // A string token at [begin, end), written as `raw`, meaning the bytes `value`: where escapes
    // or hexadecimal digits stand between them, as bytes and as a text string.
    void string(size_t begin, size_t end, std::string_view raw, std::string_view value) {
        mark(begin, end);
        if (raw.size() == value.size() + 2 && raw.substr(1, value.size()) == value) return;
        string_bytes.append(value);
        string_bytes += '\0';
        // A text string differs from its bytes read as UTF-8 only after a byte order mark, or
        // where PDFDocEncoding gives a byte another character.
        const bool plain = !value.starts_with("\xFE\xFF") && std::all_of(value.begin(), value.end(), [](char c) {
            return uint8_t(c) < 0x80 && pdf_doc_encoding_char(uint8_t(c)) == char32_t(uint8_t(c));
        });
        if (plain) return;
        string_texts.append(read_text_string(value));
        string_texts += '\0';
    }

    // The decoded texts, the strings' included.
    std::vector<std::string> all_decoded() && {
        for (const std::string* strings : {&string_bytes, &string_texts})
            if (!strings->empty()) add_decoded(*strings, decoded);
        return std::move(decoded);
    }

    void append(ContentParts&& other) {
        for (const auto& [begin, end] : other.spans) mark(begin, end);
        for (std::string& text : other.decoded) decoded.push_back(std::move(text));
        string_bytes += other.string_bytes;
        string_texts += other.string_texts;
        replacement_text = replacement_text || other.replacement_text;
        property_lists.insert(property_lists.end(), other.property_lists.begin(), other.property_lists.end());
        if (!unread_image) unread_image = std::move(other.unread_image);
    }
};

// The operators of content streams, in byte order.
bool is_content_operator(std::string_view keyword) {
    static constexpr std::string_view kOperators[] = {
        "\"", "'",  "B",  "B*", "BDC", "BI", "BMC", "BT", "BX", "CS", "DP", "Do", "EI", "EMC", "ET", "EX",
        "F",  "G",  "ID", "J",  "K",   "M",  "MP",  "Q",  "RG", "S",  "SC", "SCN", "T*", "TD",  "TJ", "TL",
        "Tc", "Td", "Tf", "Tj", "Tm",  "Tr", "Ts",  "Tw", "Tz", "W",  "W*", "b",   "b*", "c",   "cm", "cs",
        "d",  "d0", "d1", "f",  "f*",  "g",  "gs",  "h",  "i",  "j",  "k",  "l",   "m",  "n",   "q",  "re",
        "rg", "ri", "s",  "sc", "scn", "sh", "v",   "w",  "y"};
    static_assert(std::is_sorted(std::begin(kOperators), std::end(kOperators)));
    return std::binary_search(std::begin(kOperators), std::end(kOperators), keyword);
}

// How a stream's data are read: from the file's bytes, or decoded on their own, when the strings
// of a content stream are decoded too (the file's scan leaves them to the stream's own reading,
// which names the stream).
struct StreamReading {
    const Limits& limits;
    const StreamRoles* roles;
    bool decode_strings;
};

// A JPEG inline image's metadata segments, read in every way some reader may read them, as
// decoded texts: the rest of an inline image is samples, no text.
void inline_image_text(const InlineImage& image, const Limits& limits, ContentParts& parts, size_t base) {
    const PdfStream* stream = image.operation.operands.empty() ? nullptr : image.operation.operands[0].as_stream();
    if (!stream || image_codec(stream->dict) != ImageCodec::Jpeg) return;
    // The filters before DCTDecode undone, as for an image object. A few bytes of content can hold
    // thousands of inline images, each expanding by the expansion bound: each may grow to eight
    // times its stored bytes here, and one that would grow further is read as it is stored.
    Dictionary dict;
    for (const auto& [key, abbreviation] : {std::pair{"Filter", "F"}, std::pair{"DecodeParms", "DP"}}) {
        const PdfObject* value = stream->dict.get(key);
        if (!value) value = stream->dict.get(abbreviation);
        if (value) dict.set(key, *value);
    }
    Limits bounded = limits;
    bounded.max_stream_bytes = std::min<uint64_t>(limits.max_stream_bytes, 8 * uint64_t(stream->data.view().size()));
    auto data = decode_stream_data(PdfStream{std::move(dict), stream->data}, bounded);
    if (!data.ok()) {
        // Past the bound its metadata go unread; an image no reader decodes shows nothing.
        if (data.error().kind == ErrorKind::SecurityLimit && !parts.unread_image)
            parts.unread_image = PdfError::security_limit("inline image at byte " +
                                                          std::to_string(base + image.data_begin) +
                                                          " expands beyond 8 times its stored bytes");
        return;
    }
    std::vector<Bytes> assembled;
    for (const ByteView part : image_text_parts(*data, ImageCodec::Jpeg, assembled)) {
        add_decoded(as_chars(part), parts.decoded);
        for (const Reading reading : kReadings)
            if (auto text = read_as(part, reading)) add_decoded(*text, parts.decoded);
    }
}

// Whether a name is a key of a CIDSystemInfo dictionary whose string value names a character
// collection: structure, like a font's name.
bool is_collection_key(std::string_view name) { return name == "Registry" || name == "Ordering"; }

// The end (after its closing parenthesis) of the literal string opened at `start` when it holds
// no backslash and no carriage return, so that its bytes are what it means; 0 otherwise.
size_t plain_literal_end(ByteView data, size_t start) {
    int depth = 0;
    for (size_t i = start; i < data.size(); ++i) {
        switch (data[i]) {
        case '(': ++depth; break;
        case ')':
            if (--depth == 0) return i + 1;
            break;
        case '\\':
        case '\r': return 0;
        default: break;
        }
    }
    return 0;
}

// Lexes [from, to) of a CMap or content stream's data, adding its content (offset by `base`) to
// `parts`; false when the data do not lex. Lexing goes on after a fault, from the next delimiter
// or white-space, as a reader's parser does, so that the strings and names after it are decoded
// as well. Inline images are read as the content parser reads them, their dictionaries lexed
// like the rest; their data are samples, but for the metadata of JPEG data, which are decoded
// texts when the strings are. In a CMap the strings of its CIDSystemInfo's /Registry and
// /Ordering name its character collection: structure, not content.
bool lex_stream(ByteView data, uint64_t from, uint64_t to, StreamRole role, const StreamReading& reading, size_t base,
                ContentParts& parts, bool inline_images = true) {
    const bool content = role == StreamRole::Content;
    const StreamRoles* roles = reading.roles;
    bool lexed = true;
    bool collection_key = false;  // the token before was /Registry or /Ordering, in a CMap
    Lexer lx(data.first(to), from, false);
    for (;;) {
        while (lx.pos < to && (is_pdf_whitespace(data[lx.pos]) || data[lx.pos] == '%')) {
            if (data[lx.pos] != '%') {
                ++lx.pos;
                continue;
            }
            const uint64_t start = lx.pos;
            while (lx.pos < to && data[lx.pos] != '\n' && data[lx.pos] != '\r') ++lx.pos;
            if (content) parts.mark(base + start, base + lx.pos);
        }
        if (lx.pos >= to) return lexed;
        const uint64_t start = lx.pos;
        const bool collection_value = std::exchange(collection_key, false);
        if (!is_pdf_delimiter(data[start])) {
            // A run of regular bytes, read in place: numbers, true, false and null are syntax.
            lx.pos = pdf_regular_run_end(data.first(to), start);
            if (!content) continue;
            const std::string_view run = as_chars(data.subspan(start, lx.pos - start));
            if (is_pdf_number(run) || run == "true" || run == "false" || run == "null") continue;
            if (!is_content_operator(run)) {
                parts.mark(base + start, base + lx.pos);
            } else if (run == "BDC") {
                parts.property_lists.push_back(base + start);
            } else if (run == "BI" && inline_images) {
                const uint64_t dict = lx.pos;
                auto image = read_inline_image(lx, reading.limits);
                if (!image.ok()) {
                    lexed = false;
                    lx.pos = dict;
                    continue;
                }
                if (!lex_stream(data, dict, image->data_begin, role, reading, base, parts, false)) lexed = false;
                if (reading.decode_strings) inline_image_text(*image, reading.limits, parts, base);
            }
            continue;
        }
        if (data[start] == '(') {
            // A literal string without escapes or carriage returns is its own bytes: its end is
            // found in place.
            if (const size_t end = plain_literal_end(data.first(to), start)) {
                if (!collection_value) parts.mark(base + start, base + end);
                lx.pos = end;
                continue;
            }
        }
        if (content && data[start] == '>' && !(start + 1 < to && data[start + 1] == '>')) {
            // A '>' alone, which content readers step over.
            ++lx.pos;
            continue;
        }
        auto token = content ? next_content_token(lx) : next_token(lx);
        if (!token.ok() || !*token) {
            lexed = false;
            lx.pos = std::max(pdf_regular_run_end(data.first(to), start + 1), start + 1);
            continue;
        }
        switch ((*token)->kind()) {
        case TokenKind::String:
            if (collection_value) break;
            if (content && reading.decode_strings)
                parts.string(base + start, base + lx.pos, as_chars(data.subspan(start, lx.pos - start)),
                             std::get<PdfString>((*token)->value).bytes);
            else
                parts.mark(base + start, base + lx.pos);
            break;
        case TokenKind::Name: {
            const std::string& name = std::get<PdfName>((*token)->value).bytes;
            const std::string_view raw = as_chars(data.subspan(start + 1, lx.pos - start - 1));
            const bool syntax = !content || (roles ? roles->is_syntax_name(name) : is_standard_name(name));
            parts.name(base + start, base + lx.pos, raw, name, syntax);
            if (content && name == "ActualText") parts.replacement_text = true;
            collection_key = role == StreamRole::CMap && is_collection_key(name);
            break;
        }
        case TokenKind::Keyword:
            // A delimiter read as a keyword: ')', '{' or '}' out of place.
            if (content) parts.mark(base + start, base + lx.pos);
            break;
        default: break;  // brackets
        }
    }
}

// Whether a stream's data are binary data of a known role, read (if at all) only in their parts
// that can hold text, which the audit of the objects reads decoded: font programs, samples, ICC
// profiles.
bool is_binary_role(StreamRole role) {
    return role == StreamRole::FontProgram || role == StreamRole::Samples || role == StreamRole::IccProfile;
}

// The content of a stream's data, which stand at `base` in the bytes scanned: none of binary
// data of a known role, all of plain data and of data that do not lex as their role's syntax,
// else what lex_stream finds.
ContentParts stream_parts(ByteView data, StreamRole role, const StreamReading& reading, size_t base) {
    ContentParts parts;
    if (is_binary_role(role)) return parts;
    if (role == StreamRole::Data || !lex_stream(data, 0, data.size(), role, reading, base, parts)) {
        parts.spans.clear();
        parts.mark(base, base + data.size());
    }
    return parts;
}

// One pass over the file's tokens, collecting the spans of content. Stream data are delimited by
// their /Length, as the writer gives it (direct, after the EOL that follows "stream", followed
// by an EOL and "endstream"), and go by the role of the object's stream; a file laid out
// otherwise is content from that stream on. Every span begins and ends next to white-space or a
// delimiter (or at the edge of stream data, next to an EOL), so that lower-casing its text alone
// gives the same text as lower-casing the whole file.
class Scanner {
public:
    // `starts`: where the objects of an object stream's data begin, ascending; their values
    // stand there without headers.
    Scanner(ByteView bytes, const Document* document, const StreamRoles* roles,
            std::span<const std::pair<size_t, ObjectId>> starts = {})
        : d_(bytes), document_(document), limits_(document ? document->limits : Limits{}), roles_(roles),
          starts_(starts) {}

    ContentParts content() {
        const size_t n = d_.size();
        while (pos_ < n) {
            const uint8_t c = d_[pos_];
            if (is_pdf_whitespace(c)) {
                ++pos_;
                continue;
            }
            const size_t start = pos_;
            for (; next_start_ < starts_.size() && starts_[next_start_].first <= start; ++next_start_)
                enter_object(starts_[next_start_].second);
            const bool length_value = std::exchange(length_pending_, false);
            const bool id_value = std::exchange(id_pending_, false);
            const bool collection_value = std::exchange(collection_pending_, false);
            GlyphKey glyph_key = GlyphKey::None;
            if (glyph_object_) {
                glyph_key = std::exchange(glyph_key_, GlyphKey::None);
                // In a dictionary of glyph procedures whatever follows a key (a name aside, which
                // name() judges) is its value, and a name after that a key.
                if (c != '/' && c != '%' && in_glyph_dictionary()) glyph_key_next_ = true;
            }
            ++tokens_;
            // Where the token stands in an object holding glyph names (names and closing
            // brackets aside: name() and the brackets below place them).
            if (glyph_holder_ && c != '/' && c != '%' && c != ']' && !(c == '>' && start + 1 < n && d_[start + 1] == '>'))
                value_read();
            switch (c) {
            case '%': comment(); break;
            case '(':
                pos_ = literal_string_end(start);
                if (!collection_value && !is_char_set(glyph_key, start)) mark(start, pos_);
                break;
            case '<':
                if (start + 1 < n && d_[start + 1] == '<') {
                    pos_ += 2;
                    ++dict_depth_;
                    if (glyph_holder_) open_frame(true);
                    if (glyph_key == GlyphKey::CharProcs || (glyph_value_ && dict_depth_ == 1 && array_depth_ == 0)) {
                        glyph_dictionary_ = {dict_depth_, array_depth_};
                        glyph_key_next_ = true;
                    }
                } else {
                    const size_t close = find_byte('>', start + 1);
                    pos_ = close < n ? close + 1 : n;
                    // The file identifiers: hashes, as the writer makes them in hexadecimal.
                    if (!(in_id_ && array_depth_ == 1) && !collection_value && !is_char_set(glyph_key, start))
                        mark(start, pos_);
                }
                break;
            case '>':
                if (start + 1 < n && d_[start + 1] == '>') {
                    pos_ += 2;
                    if (glyph_holder_) close_frame(true);
                    if (dict_depth_ == glyph_dictionary_.first) glyph_dictionary_ = {};
                    if (dict_depth_ > 0) --dict_depth_;
                } else {
                    mark(start, ++pos_);
                }
                break;
            case '[':
                ++array_depth_;
                if (glyph_holder_) open_frame(false);
                in_id_ = id_value && array_depth_ == 1;
                if (glyph_key == GlyphKey::Differences || (glyph_value_ && array_depth_ == 1 && dict_depth_ == 0))
                    glyph_array_ = {array_depth_, dict_depth_};
                ++pos_;
                break;
            case ']':
                if (glyph_holder_) close_frame(false);
                if (array_depth_ == glyph_array_.first) glyph_array_ = {};
                if (array_depth_ > 0) --array_depth_;
                in_id_ = false;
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
        return std::move(parts_);
    }

private:
    void mark(size_t begin, size_t end) { parts_.mark(begin, end); }

    size_t token_end(size_t from) const { return size_t(pdf_regular_run_end(d_, from)); }

    size_t find_byte(uint8_t byte, size_t from) const {
        const auto it = std::find(d_.begin() + ptrdiff_t(from), d_.end(), byte);
        return size_t(it - d_.begin());
    }

    std::string_view text(size_t begin, size_t end) const { return as_chars(d_.subspan(begin, end - begin)); }

    // The end of the literal string opened at `start`: after its closing parenthesis, or the
    // end of the bytes when it is not closed.
    size_t literal_string_end(size_t start) const {
        if (const size_t end = plain_literal_end(d_, start)) return end;
        Lexer lx(d_, start, false);
        return next_token(lx).ok() ? size_t(lx.pos) : d_.size();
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
        const std::string_view raw = text(start + 1, pos_);
        std::string_view decoded = raw;
        std::string escaped;
        if (decoded.find('#') != std::string_view::npos) decoded = escaped = decode_pdf_name_lenient(decoded);
        const bool glyph = glyph_object_ && is_glyph_name();
        parts_.name(start, pos_, raw, decoded,
                    glyph || (roles_ ? roles_->is_syntax_name(decoded) : is_standard_name(decoded)));
        if (glyph_holder_ && !glyph) {
            if (!frames_.empty() && frames_.back().dict && frames_.back().key_next) {
                frames_.back().key = decoded;
                frames_.back().key_next = false;
                if (decoded == "Differences" || decoded == "CharSet" || decoded == "CharProcs") {
                    if (at_glyph_list()) {
                        if (decoded == "Differences") glyph_key_ = GlyphKey::Differences;
                        if (decoded == "CharSet") glyph_key_ = GlyphKey::CharSet;
                        if (decoded == "CharProcs") glyph_key_ = GlyphKey::CharProcs;
                    }
                }
            } else {
                value_read();
            }
        }
        // The stream's length is the value of /Length in the stream dictionary itself.
        const bool top_level = dict_depth_ == 1 && array_depth_ == 0;
        length_pending_ = top_level && decoded == "Length";
        id_pending_ = top_level && in_trailer_ && decoded == "ID";
        // A CIDSystemInfo's collection, in an object that holds one; the audit of the objects
        // tells the dictionaries apart.
        collection_pending_ = is_collection_key(decoded) && roles_ && object_ &&
                              roles_->cid_system_info_holders.contains(*object_);
    }

    // Glyph names (see StreamRoles::glyph_name_paths), in an object holding them: after a
    // /Differences, /CharSet or /CharProcs key at a path the roles give, or at the top of an
    // object that is the list itself.
    enum class GlyphKey : uint8_t { None, Differences, CharSet, CharProcs };

    // An array or dictionary open in an object holding glyph names: in a dictionary, whether the
    // next name is a key and the last key read (whose value is read after it); in an array, the
    // elements read so far (a reference, three tokens, counts one).
    struct Frame {
        bool dict = true;
        bool key_next = true;
        std::string key;
        size_t elements = 0;
    };

    void open_frame(bool dict) {
        frames_.emplace_back();
        frames_.back().dict = dict;
    }

    // A value, or a token of one, read in the array or dictionary open now.
    void value_read() {
        if (frames_.empty()) return;
        Frame& frame = frames_.back();
        if (frame.dict)
            frame.key_next = true;
        else
            ++frame.elements;
    }

    // Closes the array or dictionary open now; a bracket that closes none, or the other kind,
    // leaves the places of what follows unknown: no glyph names are read there.
    void close_frame(bool dict) {
        if (frames_.empty() || frames_.back().dict != dict) {
            glyph_paths_ = nullptr;
            glyph_holder_ = false;
            frames_.clear();
            return;
        }
        frames_.pop_back();
    }

    // Whether the key just read (the last of the dictionary open now) stands at a path the roles
    // give: the keys and places of the arrays and dictionaries open, from the object's value.
    bool at_glyph_list() const {
        if (!glyph_paths_) return false;
        for (const ValuePath& path : *glyph_paths_) {
            if (path.size() != frames_.size()) continue;
            bool same = true;
            for (size_t i = 0; same && i < path.size(); ++i) {
                const Frame& frame = frames_[i];
                // The step out of frame i: its key, or the place of the element read last.
                same = frame.dict ? path[i].index == SIZE_MAX && path[i].key == frame.key
                                  : path[i].key.empty() && frame.elements > 0 && path[i].index == frame.elements - 1;
            }
            if (same) return true;
        }
        return false;
    }

    bool in_glyph_dictionary() const {
        return glyph_dictionary_.first > 0 && dict_depth_ == glyph_dictionary_.first &&
               array_depth_ == glyph_dictionary_.second;
    }

    // Whether the name just read is a glyph name: an element of the /Differences array read, or a
    // key of the dictionary of glyph procedures read.
    bool is_glyph_name() {
        if (glyph_array_.first > 0 && array_depth_ == glyph_array_.first && dict_depth_ == glyph_array_.second)
            return true;
        if (!in_glyph_dictionary()) return false;
        const bool key = glyph_key_next_;
        glyph_key_next_ = !key;
        return key;
    }

    // Whether the string token just read, from `start`, is a font descriptor's character set: a
    // list of names, after /CharSet or the whole of an object that is one.
    bool is_char_set(GlyphKey key, size_t start) const {
        if (key != GlyphKey::CharSet && !(glyph_value_ && dict_depth_ == 0 && array_depth_ == 0)) return false;
        Lexer lx(d_.first(pos_), start, false);
        auto token = next_token(lx);
        return token.ok() && *token && (*token)->kind() == TokenKind::String &&
               is_name_list(std::get<PdfString>((*token)->value).bytes);
    }

    void regular(bool length_value) {
        const size_t start = pos_;
        pos_ = token_end(start);
        const std::string_view token = text(start, pos_);
        if (is_pdf_number(token)) {
            numbers_[0] = numbers_[1];
            numbers_[1] = {tokens_, token};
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
            in_trailer_ = true;
        } else if (token == "startxref") {
            in_trailer_ = false;
        } else if (token == "obj" || token == "endobj") {
            enter_object(token == "obj" ? header() : std::nullopt);
        } else if (token == "stream") {
            stream_data(start);
        } else if (token == "R" && glyph_holder_ && !frames_.empty() && !frames_.back().dict &&
                   frames_.back().elements >= 3) {
            frames_.back().elements -= 2;
        }
    }

    // The object whose value the next tokens are (none: between objects).
    void enter_object(std::optional<ObjectId> id) {
        dict_depth_ = array_depth_ = 0;
        stream_length_.reset();
        object_ = id;
        glyph_array_ = glyph_dictionary_ = {};
        frames_.clear();
        glyph_paths_ = nullptr;
        if (object_ && roles_ && !roles_->glyph_name_paths.empty())
            if (const auto it = roles_->glyph_name_paths.find(*object_); it != roles_->glyph_name_paths.end())
                glyph_paths_ = &it->second;
        glyph_holder_ = glyph_paths_ != nullptr;
        glyph_value_ = object_ && roles_ && !roles_->glyph_name_values.empty() &&
                       roles_->glyph_name_values.contains(*object_);
        glyph_object_ = glyph_holder_ || glyph_value_;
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
        stream_content(p, size_t(*length));
        pos_ = q;
    }

    // The object whose "obj" keyword was just read: the two numbers right before it.
    std::optional<ObjectId> header() const {
        const auto& [number_at, number] = numbers_[0];
        const auto& [generation_at, generation] = numbers_[1];
        if (number_at + 2 != tokens_ || generation_at + 1 != tokens_) return std::nullopt;
        uint32_t n = 0;
        uint16_t g = 0;
        const auto rn = std::from_chars(number.data(), number.data() + number.size(), n);
        const auto rg = std::from_chars(generation.data(), generation.data() + generation.size(), g);
        if (rn.ec != std::errc() || rn.ptr != number.data() + number.size() || rg.ec != std::errc() ||
            rg.ptr != generation.data() + generation.size())
            return std::nullopt;
        return ObjectId{n, g};
    }

    // The data of the current object's stream, by its role when they are the data loaded for it.
    // Data stored encoded are no text: the audit of the objects reads them decoded (and fails
    // where it cannot), so they are left to it.
    void stream_content(size_t begin, size_t size) {
        const ByteView data = d_.subspan(begin, size);
        StreamRole role = StreamRole::Data;
        if (document_ && object_) {
            const PdfObject* object = lookup_object(*document_, *object_);
            const PdfStream* stream = object ? object->as_stream() : nullptr;
            if (stream && std::ranges::equal(stream->data.view(), data)) {
                if (roles_) role = roles_->of(*object_);
                // An object stream's objects are read by the audit of the objects, as objects.
                if (is_encoded(*stream) || is_binary_role(role) || role == StreamRole::Objects) {
                    parts_.unread.emplace_back(begin, begin + size);
                    return;
                }
            }
        }
        parts_.append(stream_parts(data, role, StreamReading{limits_, roles_, false}, begin));
    }

    // Whether a stream's stored data pass through a filter: not when it has none (absent, null or
    // an empty array).
    static bool is_encoded(const PdfStream& stream) {
        const PdfObject* filter = stream.dict.get("Filter");
        if (!filter || filter->is_null()) return false;
        const Array* chain = filter->as_array();
        return !chain || !chain->empty();
    }

    ByteView d_;
    const Document* document_;
    Limits limits_;
    const StreamRoles* roles_;
    std::span<const std::pair<size_t, ObjectId>> starts_;
    size_t next_start_ = 0;
    size_t pos_ = 0;
    size_t after_header_ = SIZE_MAX;
    int64_t dict_depth_ = 0, array_depth_ = 0;
    bool in_xref_ = false, in_trailer_ = false;
    bool length_pending_ = false;
    bool id_pending_ = false, in_id_ = false;  // the trailer's /ID, its array
    bool collection_pending_ = false;          // a CIDSystemInfo's /Registry or /Ordering was read
    // The object read holds glyph names in dictionaries, or is a list of them itself; the key just
    // read leads to some; the depths (array, dictionary) of the /Differences array and
    // (dictionary, array) of the dictionary of glyph procedures being read (0: none); whether the
    // next name in that dictionary is a key.
    bool glyph_holder_ = false, glyph_value_ = false, glyph_object_ = false;
    const std::vector<ValuePath>* glyph_paths_ = nullptr;  // the holder's (see at_glyph_list)
    std::vector<Frame> frames_;                            // open in a holder
    GlyphKey glyph_key_ = GlyphKey::None;
    std::pair<int64_t, int64_t> glyph_array_, glyph_dictionary_;
    bool glyph_key_next_ = false;
    std::optional<uint64_t> stream_length_;
    // Tokens read so far, and the last two numbers among them (with their token counts): an
    // object header is two numbers right before "obj".
    uint64_t tokens_ = 0;
    std::pair<uint64_t, std::string_view> numbers_[2] = {};
    std::optional<ObjectId> object_;
    ContentParts parts_;
};

// Appends the lower-cased text of the bytes; ASCII without a detour.
void append_lowered(std::string_view bytes, std::string& out) {
    if (is_ascii(bytes)) {
        for (char c : bytes) out += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
        return;
    }
    out += lowercase_text(bytes);
}

LoweredText lowered(ByteView bytes, ContentParts&& parts) {
    LoweredText out;
    out.text.reserve(bytes.size() + bytes.size() / 16);
    size_t at = 0, unread = 0;
    // The bytes from `at` up to `to`, none of them content: lowered but for the unread ones.
    auto syntax = [&](size_t to) {
        for (; unread < parts.unread.size() && parts.unread[unread].first < to; ++unread) {
            const auto [begin, end] = parts.unread[unread];
            if (end <= at) continue;
            if (begin > at) append_lowered(as_chars(bytes.subspan(at, begin - at)), out.text);
            out.text += '\0';
            at = std::min(end, to);
        }
        if (to > at) append_lowered(as_chars(bytes.subspan(at, to - at)), out.text);
        at = std::max(at, to);
    };
    for (const auto& [begin, end] : parts.spans) {
        syntax(begin);
        const size_t lowered_begin = out.text.size();
        append_lowered(as_chars(bytes.subspan(begin, end - begin)), out.text);
        out.content.emplace_back(lowered_begin, out.text.size());
        at = end;
    }
    syntax(bytes.size());
    out.decoded = std::move(parts).all_decoded();
    // Content that holds format characters is read without them too, as a decoded text.
    for (const auto& [begin, end] : out.content)
        if (auto visible = without_format_characters(std::string_view(out.text).substr(begin, end - begin)))
            out.decoded.push_back(std::move(*visible));
    out.replacement_text = parts.replacement_text;
    out.property_lists = std::move(parts.property_lists);
    out.unread_image = std::move(parts.unread_image);
    return out;
}

}  // namespace

LoweredText lower_file(ByteView bytes, const Document* document, const StreamRoles* roles) {
    // Without a document no stream has a role, and the limits go unused.
    return lowered(bytes, Scanner(bytes, document, document ? roles : nullptr).content());
}

LoweredText lower_object_stream(ByteView data, const Dictionary& dict, const Document& document,
                                const StreamRoles& roles) {
    // The header: pairs of object number and offset (from /First), before /First.
    const PdfObject* count = dict.get("N");
    const PdfObject* first = dict.get("First");
    const int64_t n = count && count->as_int() ? *count->as_int() : 0;
    const uint64_t base = first && first->as_int() && *first->as_int() > 0
                              ? std::min<uint64_t>(uint64_t(*first->as_int()), data.size())
                              : 0;
    std::vector<std::pair<size_t, ObjectId>> starts;
    Lexer header(data.first(base), 0, false);
    for (int64_t i = 0; i < n; ++i) {
        auto number = next_token(header);
        if (!number.ok() || !*number || !(*number)->as_int() || *(*number)->as_int() < 1) break;
        auto offset = next_token(header);
        if (!offset.ok() || !*offset || !(*offset)->as_int() || *(*offset)->as_int() < 0) break;
        const uint64_t at = saturating_add(base, uint64_t(*(*offset)->as_int()));
        if (at < data.size()) starts.emplace_back(size_t(at), ObjectId{uint32_t(*(*number)->as_int()), 0});
    }
    std::stable_sort(starts.begin(), starts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return lowered(data, Scanner(data, &document, &roles, starts).content());
}

LoweredText lower_stream(ByteView data, StreamRole role, const Limits& limits, const StreamRoles* roles) {
    return lowered(data, stream_parts(data, role, StreamReading{limits, roles, true}, 0));
}

LoweredText content_stream_strings(ByteView data, const Limits& limits, const StreamRoles* roles) {
    ContentParts parts = stream_parts(data, StreamRole::Content, StreamReading{limits, roles, true}, 0);
    LoweredText out;
    out.replacement_text = parts.replacement_text;
    out.property_lists = std::move(parts.property_lists);
    out.unread_image = std::move(parts.unread_image);
    out.decoded = std::move(parts).all_decoded();
    return out;
}

Bytes without_property_lists(ByteView data, std::span<const size_t> property_lists) {
    Bytes out(data.begin(), data.end());
    for (size_t at : property_lists)
        if (at + 3 <= out.size()) out[at + 1] = 'M';  // BDC -> BMC
    return out;
}

bool LoweredText::holds_in_content(std::string_view needle) const {
    if (needle.empty()) return false;
    for (const std::string& text : decoded)
        if (text.find(needle) != std::string::npos) return true;
    size_t span = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        while (span < content.size() && content[span].second <= at) ++span;
        if (span == content.size()) return false;
        if (content[span].first < at + needle.size()) return true;
    }
    return false;
}

}  // namespace ostrivel::redact_detail
