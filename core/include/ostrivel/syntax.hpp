// PDF syntax: the lexer, the object and content-stream parsers, and text strings.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrivel/object.hpp"

namespace ostrivel {

// ---------------------------------------------------------------------------------------------
// Lexer

struct TokNull {};
struct TokArrayStart {};
struct TokArrayEnd {};
struct TokDictStart {};
struct TokDictEnd {};
struct TokKeyword {
    std::string text;
};

enum class TokenKind : uint8_t {
    Null, Boolean, Integer, Real, String, Name, ArrayStart, ArrayEnd, DictStart, DictEnd, Keyword
};

struct Token {
    using Value = std::variant<TokNull, bool, int64_t, double, PdfString, PdfName, TokArrayStart,
                               TokArrayEnd, TokDictStart, TokDictEnd, TokKeyword>;
    Value value;

    TokenKind kind() const { return TokenKind(value.index()); }
    bool is_keyword(std::string_view k) const {
        auto* p = std::get_if<TokKeyword>(&value);
        return p && p->text == k;
    }
    const int64_t* as_int() const { return std::get_if<int64_t>(&value); }
    const TokKeyword* as_keyword() const { return std::get_if<TokKeyword>(&value); }
};

// Buffers the object parser gathers the values of arrays and dictionaries in, one per depth,
// kept for reuse so that a container costs one allocation of its exact size.
struct ParseScratch {
    std::deque<Array> arrays;
    std::deque<std::vector<DictEntry>> dicts;
    bool busy = false;  // a parse is using them
};

// The bytes a lexer reads from, when many objects are read from one buffer (a whole file, a
// decoded object stream). With an owner, stream bodies become slices of the buffer instead of
// copies; and the fallback searches for "endstream" and "endobj" are answered from an index of the
// buffer instead of a scan per stream, so a buffer of many streams without their endstream stays
// linear.
// The parses of its objects share one ParseScratch.
class ParseSource {
public:
    explicit ParseSource(std::shared_ptr<const Bytes> owner)
        : owner_(std::move(owner)), data_(owner_ ? ByteView(*owner_) : ByteView()) {}
    explicit ParseSource(ByteView data) : data_(data) {}

    ByteView data() const { return data_; }
    const std::shared_ptr<const Bytes>& owner() const { return owner_; }
    // First offset >= from at which "endstream" starts.
    std::optional<uint64_t> find_endstream(uint64_t from) const;
    // First offset >= from at which "endobj" starts.
    std::optional<uint64_t> find_endobj(uint64_t from) const;
    // The bytes [offset, offset + size) of the buffer, shared when there is an owner.
    SharedBytes slice(uint64_t offset, uint64_t size) const;
    // First offset >= from holding LF or CR (the end of a comment), or the buffer's size. The
    // last answer is remembered: scans that try every position of one long comment line (the
    // recovery scan, offsets into a comment) then read it once, not once per position.
    uint64_t line_end(uint64_t from) const;
    ParseScratch& scratch() const { return scratch_; }

private:
    std::shared_ptr<const Bytes> owner_;
    ByteView data_;
    mutable std::optional<std::vector<uint64_t>> endstream_at_, endobj_at_;
    mutable uint64_t line_from_ = 1, line_end_ = 0;  // no line known yet
    mutable ParseScratch scratch_;
};

struct Lexer {
    ByteView data;
    uint64_t pos = 0;
    bool strict = false;
    // Optional: the buffer `data` views (the same range); see ParseSource.
    const ParseSource* source = nullptr;

    Lexer() = default;
    Lexer(ByteView data, uint64_t pos, bool strict, const ParseSource* source = nullptr)
        : data(data), pos(pos), strict(strict), source(source) {}
};

bool is_pdf_whitespace(uint8_t c);
bool is_pdf_delimiter(uint8_t c);
// The end of the run of regular bytes (neither white-space nor delimiters) that begins at `from`.
uint64_t pdf_regular_run_end(ByteView data, uint64_t from);
// Whether a run of regular bytes is written as a number: an optional sign, then digits with at
// most one point, at least one digit ("+.5" and "3." are, "--1", "1.2.3" and "." are not).
bool is_pdf_number(std::string_view run);
// The bytes of a name written as `raw` after its slash, its #XX escapes decoded; a '#' that two
// hexadecimal digits do not follow stays as written, as a lenient reader takes it.
std::string decode_pdf_name_lenient(std::string_view raw);

// Skips white-space and comments.
void skip_whitespace_and_comments(Lexer& lexer);

// The next token; none at the end of the input; a Syntax error for malformed input.
Result<std::optional<Token>> next_token(Lexer& lexer);
// The same, as content streams are read: a byte of a hexadecimal string that is no hexadecimal
// digit counts as the digit 0, as other readers take it.
Result<std::optional<Token>> next_content_token(Lexer& lexer);

// The next token when it is a regular run (a number, keyword, true, false or null); none, with
// only white-space and comments consumed, when the input ends or a delimiter comes next. For
// look-aheads that can only match numbers and keywords: a string or name there is never lexed.
std::optional<Token> next_regular_token(Lexer& lexer);

// Reads an object header "N G obj" (N from 1 to 4294967295, G from 0 to 65535) at the lexer's
// position; none when the bytes there are anything else. Only numbers and keywords are lexed.
std::optional<ObjectId> read_object_header(Lexer& lexer);

// Debug forms used inside error messages: Integer(42), Name("Type"), Some(Real(1e20)), None.
std::string debug_token(const Token& token);
std::string debug_optional_token(const std::optional<Token>& token);
std::string debug_real(double value);

// ---------------------------------------------------------------------------------------------
// Object parser

// While a file is read, the value of a stream's indirect /Length: the loader knows where the
// length object lies. None when it cannot be had; the stream's end is then found by its
// endstream keyword.
using StreamLengthLookup = std::function<std::optional<uint64_t>(ObjectId)>;

Result<std::optional<PdfObject>> parse_object(Lexer& lexer, const Limits& limits, uint64_t depth);
// The same, with indirect stream lengths looked up through `lengths`.
Result<std::optional<PdfObject>> parse_object(Lexer& lexer, const Limits& limits, uint64_t depth,
                                              const StreamLengthLookup& lengths);

// ---------------------------------------------------------------------------------------------
// Content streams

struct ContentOperation {
    std::string op;  // the operator keyword as written
    std::vector<PdfObject> operands;
};

Result<std::vector<ContentOperation>> parse_content_operations(ByteView content, const Limits& limits);

// An inline image as the content parsers read it: the BI operation (its dictionary and data as
// one Stream operand) and where its data lie in the content.
struct InlineImage {
    ContentOperation operation;
    uint64_t data_begin = 0, data_end = 0;
};
// Reads the inline image whose BI keyword the lexer has just read, through its EI.
Result<InlineImage> read_inline_image(Lexer& lexer, const Limits& limits);

// The same parse, a batch of operations at a time, for readers that act on operations as they
// come instead of holding a whole stream's at once.
class ContentStreamReader {
public:
    ContentStreamReader(ByteView content, const Limits& limits);
    ~ContentStreamReader();
    ContentStreamReader(const ContentStreamReader&) = delete;
    ContentStreamReader& operator=(const ContentStreamReader&) = delete;

    // Appends the next operations to `out`, at most `max_operations` (fewer when many values come
    // first); false once the content has ended. Errors are those of parse_content_operations.
    Result<bool> read(std::vector<ContentOperation>& out, size_t max_operations);
    // Values read so far: operands, with the elements of arrays and dictionaries inside them.
    uint64_t values_read() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Where the decoded streams of a page's /Contents array meet once joined into the one content
// they make. Streams divide their content between tokens, so a line feed goes between two of
// them, keeping a keyword or number that ends one apart from one that starts the next; but a
// literal string that one stream leaves open runs on into the next, whose bytes continue it
// without a break, as other readers take them: "(Pot" and "ato) Tj" show "Potato". (A line feed
// that falls in a hexadecimal string, a comment or inline image data is white-space there, the
// comment's end, a data byte.)
class ContentJoin {
public:
    // Whether a line feed goes between `content`, the streams joined so far, and the next stream:
    // yes unless `content` is empty or ends inside a literal string. Each call reads `content` on
    // from where the last one stopped, so that a page's content is read once whatever the number
    // of its streams.
    bool separates(ByteView content);

private:
    enum class Mode : uint8_t { Tokens, Literal, Hex, Comment, ImageData };
    uint64_t tokens(ByteView content, uint64_t at);
    uint64_t literal(ByteView content, uint64_t at);
    uint64_t image_data(ByteView content);

    Mode mode_ = Mode::Tokens;
    bool escape_ = false;       // in a literal string, after a backslash
    bool image_dict_ = false;   // between BI and the keyword that ends the inline image's dictionary
    bool image_skip_ = false;   // the end of line after ID, at image_at_, is still to be skipped
    bool image_start_ = false;  // the inline image's data start at image_at_: EI may stand there
    uint64_t depth_ = 0;        // nesting of the literal string
    uint64_t image_at_ = 0;     // where the inline image's data start, then where the EI search goes on
    uint64_t image_dict_at_ = 0;  // where the inline image's dictionary starts, after BI
    // The length of the inline image's data, when its dictionary tells it, and where they then end.
    std::optional<uint64_t> image_length_;
    uint64_t image_end_ = 0;
    uint64_t pos_ = 0;  // the next byte to read
};

// The same parse, keeping at most `max_operations` operations and `max_values` values (operands,
// with the elements of arrays and dictionaries inside them). Past either bound `truncated` is set
// and nothing more is kept, but the rest of the content is still parsed, so that a syntax error
// anywhere fails as it would unbounded. For readers that cannot use more than so many operations
// anyway: a small compressed stream can decode to hundreds of millions of tiny operations.
Result<std::vector<ContentOperation>> parse_content_operations_bounded(ByteView content, const Limits& limits,
                                                                       uint64_t max_operations, uint64_t max_values,
                                                                       bool& truncated);

// ---------------------------------------------------------------------------------------------
// Text strings

// PDF text string bytes (UTF-8 with BOM, UTF-16BE with BOM, or PDFDocEncoding) to UTF-8 text.
std::string decode_text_string(std::string_view bytes);
// UTF-16BE code units without a byte order mark to UTF-8 text: surrogate pairs combine, a lone
// surrogate becomes U+FFFD and an odd last byte is dropped.
std::string decode_utf16be(std::string_view bytes);
// PDFDocEncoding when every character has a code there (and the bytes cannot be mistaken for a
// byte order mark), else UTF-16BE with its byte order mark; decode_text_string gives the text back.
std::string encode_text_string(std::string_view text);
// The text in PDFDocEncoding; none when a character has no code there. Unlike
// encode_text_string, the bytes may begin like a byte order mark.
std::optional<std::string> encode_pdf_doc(std::string_view utf8);
// EF BB BF followed by the UTF-8 text.
std::string encode_text_string_utf8(std::string_view text);
// FE FF followed by UTF-16BE code units.
std::string encode_text_string_utf16(std::string_view text);
// The Unicode code point of one PDFDocEncoding byte.
char32_t pdf_doc_encoding_char(uint8_t code);

// Appends the UTF-8 form of one code point (surrogates and values above U+10FFFF give U+FFFD).
void append_utf8(std::string& out, char32_t cp);
// Decodes UTF-8 text into code points, lossily.
std::u32string utf8_to_u32(std::string_view text);
// Unicode's full lower-case mapping of the text (the default case conversion: one character may
// become several, and a capital sigma ending a word becomes the final sigma). Invalid UTF-8 reads
// as U+FFFD, one per maximal invalid sequence.
std::string lowercase_text(std::string_view text);
// Unicode's compatibility normalisation (NFKC) of the text: ligatures, full-width and other
// compatibility forms become their plain characters (U+FB03 becomes "ffi"), and marks combine
// with their letters. Invalid UTF-8 reads as U+FFFD, as in lowercase_text. A search that compares
// the normal forms of a text and a term finds the term however either writes its characters.
std::string nfkc_text(std::string_view text);
// Whether the character has Unicode's White_Space property.
inline bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}
// Whether the character is a control character (C0, DEL or C1): no text a glyph can show.
inline bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace ostrivel
