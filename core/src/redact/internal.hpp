// What the redaction steps share: rectangle arithmetic, the page object actually stored under a
// page's id, and the per-page state of a content rewrite.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ostrivel/extract.hpp"
#include "ostrivel/fonts.hpp"
#include "ostrivel/syntax.hpp"
#include "ostrivel/redact.hpp"

namespace ostrivel::redact_detail {

// Whether the text is ASCII alone.
inline bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; });
}

// Min x, min y, max x, max y; a NaN corner gives way to the other one.
inline Rectangle normalized(const Rectangle& r) {
    return Rectangle{std::fmin(r.x0, r.x1), std::fmin(r.y0, r.y1), std::fmax(r.x0, r.x1), std::fmax(r.y0, r.y1)};
}

// Boxes that only touch do not overlap. Both are normalised.
inline bool overlaps(const Rectangle& box, const Rectangle& area) {
    return box.x1 > area.x0 && box.x0 < area.x1 && box.y1 > area.y0 && box.y0 < area.y1;
}

inline bool overlaps_any(const Rectangle& box, std::span<const Rectangle> rects) {
    for (const Rectangle& r : rects)
        if (overlaps(box, r)) return true;
    return false;
}

// Whether an area takes a glyph with this box: whether it reaches into the middle half of the
// box in both directions. A glyph box allows for the ascenders and descenders of any font, and
// an area drawn around words is grown a little beyond their boxes: the boxes of the lines above
// and below reach into it by a sliver where the leading is tight, and must keep their glyphs.
// A glyph whose box does not meet an area never goes; one that an area covers in good part does.
inline bool covers_glyph_any(const Rectangle& box, std::span<const Rectangle> rects) {
    const double qx = (box.x1 - box.x0) / 4, qy = (box.y1 - box.y0) / 4;
    return overlaps_any(Rectangle{box.x0 + qx, box.y0 + qy, box.x1 - qx, box.y1 - qy}, rects);
}

// The id under which the object that get_object(id) finds is stored: the exact id, else another
// generation of the number, following stored references. Pages named with a wrong generation
// are edited there. Fails as get_object does.
Result<ObjectId> stored_id(const Document& document, ObjectId id);

// The editable object a value stands for: the value itself, or the object stored where its
// reference leads (see stored_id); null for a null value, or a reference that leads nowhere.
PdfObject* stored_value(Document& document, PdfObject* value);

// Right-to-left scripts (Hebrew, Arabic and the others written so) are mostly drawn left to right
// in the order they are seen; a reader of the script (pdftotext, anyone typing the word) reads
// them in the opposite order. Whether a character is a letter of such a script:
bool is_right_to_left(char32_t c);
// whether it is a mark that combines with the character before it;
bool is_combining_mark(char32_t c);
// whether UTF-8 text holds a letter of such a script;
bool has_right_to_left(std::string_view text);
// whether UTF-8 text holds such a mark;
bool has_combining_mark(std::string_view text);
// a word (no white space) in the order a reader of the script reads it: each run of letters of
// such a script, with the neutral characters (punctuation, symbols) between them, reversed,
// every character with the marks that follow it; or, `marks_apart`, every character on its own
// (as pdftotext reverses them, a mark then standing before its letter);
std::string logical_order(std::string_view word, bool marks_apart = false);
// and a text whose words of such a script that follow one another change places, their order
// within a line read in logical_order word by word (the white space stays where it was).
std::string reorder_right_to_left_words(std::string_view text);

// A term as marking searches extracted text for it: in its compatibility normal form (NFKC), so
// that a ligature or a full-width letter reads as the letters it stands for, without format
// characters (see is_format_character), which show nothing, and in Unicode lower case when
// letter case does not count; extracted text is searched so too. A term in a right-to-left script is searched both as
// drawn and in the logical order (see reorder_right_to_left_words), and in the glyphs as drawn.
struct SpacelessTerm;
struct TextNeedle {
    TextNeedle(std::string_view term, bool case_insensitive);
    std::string text;
    bool case_insensitive = false;
    // The term with its right-to-left words reordered, searched in logical_order words; empty
    // when the term has no right-to-left word.
    std::string logical;
    std::shared_ptr<const SpacelessTerm> drawn, drawn_logical;
};

// Scripts written without spaces between words (Han, Kana, Hangul, Thai, ...: see the list in
// drawn_text.cpp): whether a character is of one. A line break there is no word break.
bool is_spaceless_script(char32_t c);
// Whether a line ending in `before` and the line that goes on with `after` (the texts on either
// side of the break) read also joined with nothing between them: where a character of a script
// written without spaces, or the punctuation of a web or e-mail address (. / @ _ - : ?), stands
// on either side of the break, and neither is white space. Words of other scripts broken at a
// line's end without a hyphen stay apart.
bool breaks_inside_word(std::string_view before, std::string_view after);

// Whether a reader goes on from the end of `line` to the start of `next`: the same direction, the
// next line below it (no higher than its middle), no further down than a line's height, and
// beside it along the baseline.
bool line_reads_on(const TextLine& line, const TextLine& next);
// Whether the two lines, so read on, read joined with nothing between them too (see
// breaks_inside_word): at a line break inside a word of a script written without spaces or
// inside an address.
bool lines_join_unspaced(const TextLine& line, const TextLine& next);

// Marking in words of scripts written without spaces between their words (see
// extract_detail::writes_without_spaces): page text parts words at spaces and gaps only, so such
// a word is often a whole phrase or line, and an occurrence of a term in it (a Latin one too) is
// marked by its own glyphs, not by the word. The glyphs are told by where the text of each stands
// in the word's (PageText::word_glyphs), read as marking reads the word.
class GlyphMarks {
public:
    // `searchable`: a text as marking searches it (normalised, lower-cased where case does not
    // count), applied to the page's words and to their glyphs' texts.
    GlyphMarks(const PageText& page, std::string (*searchable)(std::string_view, bool), bool case_insensitive);
    ~GlyphMarks();
    GlyphMarks(const GlyphMarks&) = delete;
    GlyphMarks& operator=(const GlyphMarks&) = delete;

    const PageText& page;

    // Whether an occurrence in the word is marked by its glyphs: the word holds a character of a
    // script written without spaces.
    static bool by_glyphs(const TextWord& word);
    // Appends to `out` the glyphs (indices into the page's glyphs) that the bytes [from, to) of
    // `searched` were read from: the word's text as marking searches it, or the start of it (a
    // reading drops a line-end hyphen). Glyphs whose texts normalise into one another (a letter
    // and a combining mark drawn apart) go together. False where they cannot be told (the word has
    // no glyphs noted, `searched` is not so read from it, normalising joins its glyphs' texts
    // otherwise): the word is then marked whole.
    bool glyphs_of(const TextWord& word, std::string_view searched, size_t from, size_t to,
                   std::vector<uint32_t>& out);
    // Appends the areas of some glyphs of one occurrence along one line (`own`: every glyph of the
    // occurrence, these among them, ascending): the union of their boxes, or where that would take
    // (reach the middle half of) a glyph not of the occurrence, of each run of them that takes
    // none (small kana set beside large kanji), grown by 0.5 on every side as words are, but on
    // each side only as far as the growth reaches no other glyph's box. Where the glyphs were
    // placed without widths (a font that gives none: boxes a twentieth of an em wide at their
    // origins), the area runs on along the baseline from the last one to the start of the glyph
    // after it, an em from its origin at the most: the smallest run that holds them. Past
    // kMaxGrowthLook boxes looked at for one area, the glyphs' boxes each, ungrown.
    void areas(std::span<const uint32_t> glyphs, std::span<const uint32_t> own, std::vector<Rectangle>& out);

private:
    struct State;
    std::unique_ptr<State> state_;
    std::string (*searchable_)(std::string_view, bool);
    // The union `u` of glyphs ending in `last`, grown apart from the other glyphs (see areas).
    Rectangle grown_apart(const Rectangle& u, const TextGlyph& last, std::span<const uint32_t> own);
    bool case_insensitive_;
};
// How many boxes of other glyphs GlyphMarks::area looks at for one area, at the most (glyphs
// drawn over one another by the thousand at one place): past it the area is not grown.
inline constexpr uint64_t kMaxGrowthLook = uint64_t(1) << 12;

// The areas of one occurrence of a term, line by line: the boxes of the words it takes whole,
// united per line and grown by 0.5 on every side; and the glyphs it takes of words marked by
// glyphs (see GlyphMarks), one area per line.
class OccurrenceAreas {
public:
    void add_word(uint32_t line, const Rectangle& box);
    void add_glyph(uint32_t line, uint32_t glyph);
    bool empty() const { return words_.empty() && glyphs_.empty(); }
    // Appends the areas, the words' by line in the order the lines were first named, then the
    // glyphs' so; and empties the list.
    void append_to(std::vector<Rectangle>& boxes, GlyphMarks& marks);

private:
    std::vector<std::pair<uint32_t, Rectangle>> words_;
    std::vector<std::pair<uint32_t, uint32_t>> glyphs_;
    std::vector<uint32_t> own_, line_glyphs_;
};

// The occurrences of the needle in a text laid out as a page is, each as the box of the words it
// overlaps, grown by 0.5 on every side (each line's part a box of its own; in words of scripts
// written without spaces, the area of its own glyphs: see GlyphMarks), in line and
// occurrence order. An occurrence lies within one line, or runs from the end of one line into
// the next line that a reader reads after it, the two read joined by a space, and joined by
// nothing where lines_join_unspaced. Besides, the page
// is read as other readers read it (see OtherReading): lines ending in a hyphen joined to the
// line they continue on, single letters set at even gaps as one word, right-to-left words in
// logical order; and its glyphs in the order they are drawn (see read_in_drawing_order), where
// an occurrence whose glyphs no earlier box takes marks the words holding its glyphs (those of
// words marked by glyphs, the glyphs alone). Appended to `boxes`.
// Fails with SecurityLimit past kMaxDrawnMarkingWork.
Status find_term_boxes(const PageText& text, const TextNeedle& needle, std::vector<Rectangle>& boxes);

// A page's text read as pdftotext reads it where that differs from its lines, in pieces of its
// words: a line that ends in a hyphen (a hyphen-minus, soft hyphen or hyphen) is read joined to
// the line it continues on (the nearest below it, beside it along the baseline, no further than
// a few lines down) without the hyphen, chains of such lines included; a line broken inside a
// word of a script written without spaces or inside an address (see breaks_inside_word) is read
// joined so to the line it continues on with nothing between them, and so are two runs of one
// line that a column gap parts (which pdftotext prints as lines of their own), neither in
// `logical` form; lines go on past a line number standing beside their text (a number alone at a
// line's start or end, out of the text's edge, see line_numbers in page_readings.cpp), and read on
// so by a space too, not in `logical` form, as pdftotext reads them where it reads the numbers
// as a column apart; a chain of lines with a hyphen among its joins is read a second time with its
// hyphens kept (ReadPiece::kept_hyphen); a run of two or more single letters of one line is read
// as one word where their gaps are below 1.3 times the smallest of them and 0.4 em (pdftotext's
// rule for letters set apart); and, in `logical` form, the words of right-to-left script in
// logical_order (a second time with marks apart, where a word has combining marks). Each group
// is one reading of one or more lines; lines read no otherwise than as they are make no group.
// Fails with SecurityLimit past kMaxLineJoinWork.
struct ReadPiece {
    std::string text;
    uint32_t line = 0, word = 0;
    bool space_before = false;
    // The piece goes on from the line before it, broken inside a word without a hyphen.
    bool unspaced_join = false;
    // The piece ends in a line-end hyphen that the chain's first reading drops: only what runs on
    // across it is read here alone.
    bool kept_hyphen = false;
};
using OtherReading = std::vector<ReadPiece>;
Status read_otherwise(const PageText& text, bool logical, std::vector<OtherReading>& groups);
// The search for the line a line goes on in looks at the runs of lines (parted by column gaps)
// whose tops lie within reach below it: a page made of a great many runs side by side, each
// ending in a hyphen, would have it look at all of them for each. Past this many looked at in
// one reading of a page it fails with SecurityLimit; real pages look at some thousands.
inline constexpr uint64_t kMaxLineJoinWork = uint64_t(1) << 26;
// The text of such a reading: its pieces, a space where one stands.
std::string reading_text(const OtherReading& group);

// Whether normalising may join a character to the one before it: a combining mark (a letter and
// its accent drawn as two glyphs), a Hangul vowel or final consonant, a kana's sound mark.
bool may_join_the_one_before(char32_t c);

// Unicode's format characters (general category Cf): the soft hyphen, zero-width spaces and
// joiners, the word joiner, direction marks, the byte order mark and the like, which show nothing.
bool is_format_character(char32_t c);
// UTF-8 text without its format characters (bytes that are no UTF-8 stay as they are); none
// where it holds none.
std::optional<std::string> without_format_characters(std::string_view text);

// A term as the audit compares it with glyphs read in drawing order: in its compatibility normal
// form, lower-cased (unless letter case counts, as in marking), without white space and format
// characters (Unicode's Cf: the soft hyphen, zero-width spaces); `joins` are the places in `text`
// where two of its words met.
struct SpacelessTerm {
    explicit SpacelessTerm(std::string_view term, bool lower = true);
    std::string text;
    std::vector<size_t> joins;  // ascending
};

// Glyphs read one after the other in the order they are drawn, as SpacelessTerm folds text, their
// white space and format characters taken out. Glyphs join wherever a reader may read one on
// from the other in one word: along about the same baseline direction, the next no further than
// 0.15 em past the end of the last, nor 0.3 em back from its origin, nor 0.8 em across; text
// objects and grouping into lines do not matter. The letters of one text-showing operator (Tj,
// TJ with its numbers, ', ") that it sets about evenly apart, by character spacing or the numbers
// of a TJ array, read on up to 3 ems apart: a gap no more than 0.15 em wider than most of its
// letters' (the lower median of the gaps of its glyphs drawn one right after the other), beside
// another such gap; a wider one, or one between letters set close to their other neighbours (a
// word space of a justified line, a table's column gap), parts words. A word broken at a hyphen at the end of a line
// goes on, without it, where the next line or column starts; one broken inside a word of a
// script written without spaces or inside an address (see breaks_inside_word) goes on where the
// next line below starts (within 4 ems, no further along), except in the `logical` reading.
// `breaks` are the places in `text` where glyphs stand apart.
struct GlyphPlace {
    size_t start = 0, end = 0;  // in the text
    uint32_t glyph = 0;
};
struct DrawnText {
    std::string text;
    std::vector<size_t> breaks;  // ascending
    // With DrawnReading::glyph_places: where each glyph read stands in the text, in text order.
    std::vector<GlyphPlace> glyphs;
    bool right_to_left = false;  // some glyph shows a right-to-left script
    // Two different letters are drawn at one place one right after the other (a typewriter's
    // strike-over; see struck_letter_readings).
    bool struck = false;
};
struct DrawnReading {
    bool lower = true;          // in lower case (the audit's); else letter case as drawn
    bool logical = false;       // the right-to-left runs of each word reversed, glyph by glyph
    bool glyph_places = false;  // note DrawnText::glyphs
    std::span<const uint8_t> left_out = {};  // when not empty: the glyphs not read (by index), nonzero
};
void read_in_drawing_order(std::span<const TextGlyph> glyphs, DrawnText& out, const DrawnReading& how = {});
// Where letters are struck over one another (DrawnText::struck), the glyphs read in drawing order
// as a reader may read them there: with the first letter struck at each place alone, and with the
// last alone, a copy of a glyph drawn again at its place left out (pdftotext reads a word broken
// at such a place, one letter with the text before it and the other with the text after, either
// way round). Glyphs stand at one place where a typewriter strikes them there: about the same
// size, their baselines within 12 degrees of each other, their origins within a tenth of an em
// along the baseline and a fifth across it.
void struck_letter_readings(std::span<const TextGlyph> glyphs, std::array<DrawnText, 2>& out,
                            const DrawnReading& how = {});

// A box in the upright frame of text of the rotation, where it reads left to right and the lines
// that follow lie below; a line's box so.
Rectangle upright(const Rectangle& box, uint16_t rotation);
Rectangle upright_line(const TextLine& line);

// Whether the term is read in the text: its letters run on unbroken, but where its words meet.
bool holds_term(const DrawnText& text, const SpacelessTerm& term);
// Where in the text it is so read, every place (appended, ascending).
void find_term_places(const DrawnText& text, const SpacelessTerm& term, std::vector<size_t>& places);

// The readings of one page that do not depend on the term, made when first needed and shared by
// the terms searched in it (all with the same letter case rule).
class PageReadings {
public:
    PageReadings(const PageText& text, bool case_insensitive);
    const PageText& text;
    const bool case_insensitive;
    // The page read otherwise (see read_otherwise).
    Result<const std::vector<OtherReading>*> other(bool logical);
    // Its glyphs read in drawing order, letter case as the terms take it, with their places.
    const DrawnText& drawn(bool logical);
    // Those glyphs read with one letter of each struck at one place (see struck_letter_readings);
    // none where no letters are struck so (made with the drawn reading, the first time it is).
    std::span<const DrawnText> struck(bool logical);

private:
    std::optional<std::vector<OtherReading>> groups_, logical_groups_;
    std::optional<DrawnText> drawn_, drawn_logical_;
    std::optional<std::array<DrawnText, 2>> struck_, struck_logical_;
};
// find_term_boxes with readings shared between terms.
Status find_term_boxes(PageReadings& readings, const TextNeedle& needle, std::vector<Rectangle>& boxes);

// The readings of a page besides the first that pdftotext may show, each asked for by a flag of
// the page text read first: a Type 0 font's codes as characters where only its program names
// their glyphs, and simple fonts by their programs' own encodings where they name
// StandardEncoding. Each is an extraction of its own, started when a page first asks for it.
struct SecondReading {
    bool PageText::*asked;
    TextExtractionOptions options;
    const char* named;  // what a place read so is named after
    std::optional<TextExtraction> extraction;

    Result<TextExtraction*> get(const Document& document) {
        if (!extraction) extraction = OSTRIVEL_TRY(start_text_extraction(document, options));
        return &*extraction;
    }
};
using SecondReadings = std::array<SecondReading, 2>;
inline SecondReadings second_readings() {
    return {SecondReading{&PageText::program_text,
                          {.keep_outside_crop_box = true, .codes_as_text = true},
                          ", its codes read as characters (as pdftotext reads them)",
                          {}},
            SecondReading{&PageText::own_encoding_text,
                          {.keep_outside_crop_box = true, .own_encodings = true},
                          ", read by its fonts' own encodings (as pdftotext reads them)",
                          {}}};
}
// Which of them the text asks for (read before the text is read again).
inline std::array<bool, 2> asked_readings(const SecondReadings& readings, const PageText& text) {
    return {text.*readings[0].asked, text.*readings[1].asked};
}

// A page font ready for cutting shown strings: decoded and placed as text extraction does.
using CutFont = LoadedFont;

// Fonts loaded once per font object for a whole redaction. Fonts written directly into a
// form's font dictionary are kept under the stored object holding that dictionary and their
// name: a form drawn thousands of times must not load its fonts (and their CMaps) each time.
struct FontCache {
    std::map<ObjectId, std::unique_ptr<CutFont>> by_id;
    std::map<std::pair<ObjectId, std::string>, std::unique_ptr<CutFont>, std::less<>> direct;
};

// An image's decoded samples, ready to be burned.
struct ImageSamples {
    Dictionary dict;  // the image's own, for the copy
    Bytes data;
    uint64_t width = 0, height = 0;
    int components = 0;
};

struct BurnableImage {
    ImageSamples image;
    std::optional<ImageSamples> mask;  // a soft mask, burned opaque alongside
};

// The image at `image` ready to be burned; none when it cannot be (see burn_image). Fails when
// its data cannot be decoded.
Result<std::optional<BurnableImage>> read_burnable_image(const Document& document, ObjectId image);

// Painted pixels: columns first to last of one row.
struct PaintRun {
    uint64_t row = 0, first = 0, last = 0;
    friend auto operator<=>(const PaintRun&, const PaintRun&) = default;
};

// The pixels of a width x height image drawn with matrix m whose centres lie in a rectangle
// (edges included), one run per row and rectangle.
std::vector<PaintRun> paint_runs(uint64_t width, uint64_t height, const AffineMatrix& m,
                                 std::span<const Rectangle> rects);

// The sample bytes of a burned pixel for the area colour.
std::vector<uint8_t> burn_value(const std::array<double, 3>& color, int components);

// Stores the burned copy (and its burned soft mask) and returns its id.
ObjectId store_burned(Document& document, const BurnableImage& image, std::span<const PaintRun> image_runs,
                      std::span<const PaintRun> mask_runs, std::span<const uint8_t> value);

// A form's content, decoded and parsed once per page.
struct ParsedForm {
    std::vector<ContentOperation> operations;
    uint64_t decoded_size = 0;
};

// What one XObject use turned into.
struct Replacement {
    enum Kind : uint8_t { Unchanged, Replaced, Removed } kind = Unchanged;
    ObjectId copy;  // Replaced: the rewritten form or burned image
};

// The state of one page's rewrite, shared by the page and every form it draws.
struct PageJob {
    Document& document;
    std::span<const Rectangle> rects;
    std::span<const RedactionArea> areas;
    RedactionReport& report;
    FontCache& fonts;
    // Only glyphs are cut; paths and images stay. An occurrence of a term in an appearance goes
    // so: no box is painted over it, and what the appearance draws around its text stays whole.
    bool glyphs_only = false;
    uint64_t work = 0;
    uint64_t copies = 0;
    uint64_t copy_bytes = 0;
    // Graphics states saved and marked-content sequences open now, forms included.
    uint64_t open = 0;
    // Removals and replacements so far: a form whose walk changes it was touched by an area.
    uint64_t changes = 0;
    // Images read and forms parsed for this page (null: the image cannot be burned).
    std::map<ObjectId, std::shared_ptr<const BurnableImage>> images = {};
    std::map<ObjectId, std::shared_ptr<const ParsedForm>> forms = {};
    // Copies with the same content are one object: (image, burned pixels and mask pixels, value)
    // and (form, rewritten content) with the copy's resources.
    using BurnKey = std::tuple<ObjectId, std::vector<PaintRun>, std::vector<PaintRun>, std::vector<uint8_t>>;
    struct BurnKeyHash {
        size_t operator()(const BurnKey& k) const noexcept;
    };
    std::unordered_map<BurnKey, ObjectId, BurnKeyHash> burned = {};
    using FormKey = std::pair<ObjectId, Bytes>;
    struct FormKeyHash {
        size_t operator()(const FormKey& k) const noexcept;
    };
    std::unordered_map<FormKey, std::vector<std::pair<Dictionary, ObjectId>>, FormKeyHash> rewritten_forms = {};
};

// What a rewrite hands back besides its bytes.
struct RewrittenContent {
    Bytes content;
    uint64_t open_saves = 0;  // q without their Q at the end
    bool open_text = false;   // inside BT at the end
};

// redact_content with the page's shared state.
Result<RewrittenContent> rewrite_content(PageJob& job, ByteView content, Dictionary& resources, const AffineMatrix& ctm,
                              uint32_t depth);

// The unit square under the matrix: the box of its four corners.
Rectangle unit_square_box(const AffineMatrix& m);

PdfError budget_error(const char* what, uint64_t bound);

// A term as it is written in each encoding of a text string.
struct TextTerm {
    explicit TextTerm(std::string_view term);
    std::string utf8;
    std::string utf16;                   // big-endian, without a byte order mark
    std::string utf16le;                 // little-endian, without a byte order mark
    std::optional<std::string> pdf_doc;  // none: a character has no code in PDFDocEncoding
    std::u32string visible;              // its characters but its format characters
    bool formatted = false;              // it holds format characters
};

// Cuts the term's occurrences (left to right, not overlapping, letter case as given) out of the
// bytes of a text string, in the string's own encoding: UTF-16 of either byte order or UTF-8
// after their byte order marks, else PDFDocEncoding. In UTF-16 and UTF-8 an occurrence may have
// format characters among its characters (see is_format_character), and the term's own count for
// nothing: from its first character to its last it goes. Returns whether any was cut.
bool cut_term(std::string& bytes, const TextTerm& term);

// The text of a text string as readers show it: UTF-16 after a byte order mark of either order
// (FE FF, or FF FE, which the standard does not name but poppler and MuPDF read), UTF-8 after
// its mark, else PDFDocEncoding.
std::string read_text_string(std::string_view bytes);

// The ways a reader may read bytes as text besides UTF-8: UTF-16 of either byte order, from the
// first or the second byte on, UTF-32 after its byte order mark (of either order), and the
// single-byte code pages Windows-1252 and PDFDocEncoding.
enum class Reading : uint8_t {
    Utf16BigEndian,
    Utf16BigEndianFromSecond,
    Utf16LittleEndian,
    Utf16LittleEndianFromSecond,
    Utf32,
    Windows1252,
    PdfDoc,
};
inline constexpr Reading kReadings[] = {Reading::Utf16BigEndian,    Reading::Utf16BigEndianFromSecond,
                                        Reading::Utf16LittleEndian, Reading::Utf16LittleEndianFromSecond,
                                        Reading::Utf32,             Reading::Windows1252,
                                        Reading::PdfDoc};
// The bytes read so, as UTF-8; none where the reading cannot differ from UTF-8's (too few bytes
// for UTF-16, no byte order mark for UTF-32, bytes of ASCII alone for a code page).
std::optional<std::string> read_as(ByteView data, Reading reading);

// The text of an XML or HTML document as its readers show it: tags, comments, declarations and
// processing instructions removed, character references (numeric, and the names of HTML) decoded,
// CDATA sections and the contents of script and style elements as they stand, runs of white
// space as one space. `joined` gives the pieces of text between tags one after the other (a
// piece of white space alone left out), as a word processor joins the runs of one paragraph;
// `spaced` sets each piece apart by a space, as paragraphs and cells stand apart; `attributes`
// holds the quoted attribute values, decoded, one a line. None where the text holds neither
// markup nor a reference.
struct MarkupText {
    std::string joined, spaced, attributes;
};
std::optional<MarkupText> read_markup(std::string_view text);

// RTF documents as a word processor shows them. Whether data are one: "{\rtf" at their start
// (after a UTF-8 byte order mark and white space).
bool is_rtf(ByteView data);
// Data an RTF document writes in hex digits (pictures, objects, fonts, themes...) or as \binN
// bytes, decoded: each a file of its own.
struct RtfData {
    std::string_view keyword;  // of the destination holding them, "objdata"; or "bin"
    Bytes bytes;
};
// An RTF document's text as one reader shows it, each paragraph (line, cell) on a line of its
// own:
// - `shown`: its body as a word processor shows it: control words and group braces removed, the
//   bytes of hex escapes and unescaped bytes read in the code page of the current font (its
//   \cpg, else its \fcharset's) or of the document (\ansicpg, \mac, \pc, \pca; 1252 where
//   none is given), \uN read as the UTF-16 unit N (signed; surrogate pairs joined) with its \ucN
//   fallback characters skipped (a hex escape and \bin data each one; a brace ends them),
//   control symbols and the control words of characters as the characters (\~ no-break
//   space, \_ non-breaking hyphen, \- nothing, \tab, \emdash, \lquote...), a paragraph's runs
//   joined across groups and fields (their results shown), \upr's alternatives, a list's
//   labels and a field's own text (SYMBOL's character, a document property) joined to what
//   follows them; hidden text (\v) and destinations (groups that begin with \* or a
//   destination's keyword) left out;
// - `hidden`: the same with its hidden text shown (empty where none is hidden);
// - `fallback`: the body as a reader without Unicode shows it, each \uN's fallback in its place
//   (empty where the body has no \uN);
// - `destinations`: the text of its destinations (document information, font, style and list
//   names, field instructions, bookmarks, headers, footnotes, shapes...), each apart.
struct RtfReading {
    std::string shown, hidden, fallback, destinations;
};
// An RTF document's text in each way its readers show it: as LibreOffice Writer does first, then,
// where the document holds anything they show otherwise, as Word does, as readers of the
// format's first versions do (unrtf among them) and as Writer does with a code page kept past
// its group. They part ways over the scope of a code page set in a group (\ansicpg; \fcharset
// and \cpg in the body, which only Writer takes), the code page of a font of \fcharset0
// (1252, or the document's), the characters of a \ucN fallback (control words one each, none,
// or one character whatever N says), \upr's alternatives (the ANSI one, \ud's, or both),
// lists (the labels \listtext and \pntext give, or those \leveltext makes) and fields (SYMBOL's
// character as a code or in the Symbol font, before the result or where there is none; TITLE,
// AUTHOR and the other document properties in place of the result, where there is none, or
// never). A reading's destinations are left empty where they are the first reading's. `data`:
// the data of its hex destinations (\pict, \objdata, \themedata, \datastore...) and its \bin
// data, decoded, each once.
// Their bytes together are kept to `limit`: past it the reading stops, `cut`. Data past the
// first kMaxAuditArchiveMembers + 1 are not kept (the audit reads no more members). Fails where
// text holds bytes of a code page that no table here reads (Johab, the Mac's Asian ones, or any
// other number), and with SecurityLimit where groups nest deeper than kMaxAuditRtfDepth or the
// font table names more than kMaxAuditRtfFonts fonts.
struct RtfText {
    std::vector<RtfReading> readings;
    std::vector<RtfData> data;
    bool cut = false;
};
Result<RtfText> read_rtf(ByteView data, uint64_t limit);

// The parts of an ICC profile that can hold text: the data of its tags of text types ('desc',
// 'text', 'mluc' and any type not known to be numbers), after their type signature, and any
// bytes no tag claims. The header, the tag table and the tags of numeric types (curves,
// matrices, lookup tables...) are no text. Data that are no profile, or whose tag table does
// not fit them, are all text.
std::vector<ByteView> icc_text_parts(ByteView profile);

// The image codecs whose data hold metadata beside their samples.
enum class ImageCodec : uint8_t { None, Jpeg, Jpeg2000 };
// The codec of an image's data once its other filters are undone: that of its last filter.
ImageCodec image_codec(const Dictionary& image);
// The parts of JPEG or JPEG 2000 data that can hold text: of a JPEG its application segments
// (EXIF, XMP, ICC profiles, IPTC...) and comments; of a JPEG 2000 file every box but the
// codestream, and the comments of the codestream's headers; of both any bytes before or after
// the image's own. The rest are samples, no text. Of an ICC profile in a JPEG's APP2 segments
// only its text parts (see icc_text_parts); a profile split across segments is put together in
// `assembled`, which the parts may view. Empty for ImageCodec::None.
std::vector<ByteView> image_text_parts(ByteView data, ImageCodec codec, std::vector<Bytes>& assembled);

// Cuts the terms from the /Title of every item of the catalog's outline.
void cut_terms_from_outlines(Document& document, const Dictionary& catalog, std::span<const TextTerm> terms);
// Cuts the terms from /Contents, /T, /Subj and /TU of every annotation the pages list.
void cut_terms_from_annotations(Document& document, const std::vector<PageInfo>& pages,
                                std::span<const TextTerm> terms);

// Takes from a stored annotation what it shows and says (its values, appearances and /Contents),
// and the values of the fields above it: a value set on a parent is what its widgets show.
void scrub_annotation(Document& document, ObjectId id);

// Cuts the terms (as given: letter case counts) out of the appearance streams (every state of
// /N, /R and /D) of the annotations the pages list, /Redact annotations aside. The text of each
// appearance is read as a viewer draws it, in its own space and resources, and every occurrence
// loses its glyphs, cut by the content rewriter; nothing else of the appearance changes and no
// box is painted. A stream is rewritten once into a copy, which every annotation drawing it then
// draws; the original stays for whatever else uses it. An appearance the rewriter cannot read,
// or whose copy still shows a term, takes its annotations off their pages, scrubbed (widgets
// taken off are added to `touched_widgets`). An appearance whose data or text cannot be read at
// all is left as it is, for the audit to judge.
Status cut_terms_from_appearances(Document& document, const std::vector<PageInfo>& pages,
                                  std::span<const std::string> terms, RedactionReport& report, FontCache& fonts,
                                  std::vector<uint32_t>& touched_widgets);

// The texts a CMap's bfchar and bfrange entries map codes to, as they are written (a range's
// first), each read as text extraction reads it (one byte as Latin-1, else UTF-16BE) and ended by
// a NUL, which no secret holds.
std::string cmap_mapped_texts(ByteView data);

// Removes from the ToUnicode maps of the document's fonts the entries whose text holds a term
// (in any letter case, as the audit compares) for codes that no content stream shows in a font
// using the map; objects no longer reachable are dropped first. Where what a map's codes draw
// cannot be told (content that does not decode or parse, a font selected by a graphics state),
// or an entry cannot be rewritten, the map stays as it is, for the audit to judge.
void drop_undrawn_cmap_texts(Document& document, std::span<const std::string> terms);

// Whether the PDF standard defines the name: a key or a name value of its dictionaries, or one of
// the names it fixes elsewhere (structure types, standard fonts, inline image abbreviations).
bool is_standard_name(std::string_view name);

// Whether the bytes are a list of names in PDF syntax, as a font descriptor's /CharSet gives the
// glyphs of a font subset: each name a slash and one or more regular bytes, white space between
// them or none, at least one name.
bool is_name_list(std::string_view bytes);

// What the forensic audit makes of a stream's data, by the part the stream plays.
enum class StreamRole : uint8_t {
    Data,         // anything else: all of it is content
    // Binary data of a font: its embedded program (/FontFile, /FontFile2, /FontFile3) or the
    // glyph numbers of its /CIDToGIDMap. None of it is text.
    FontProgram,
    CMap,         // a ToUnicode or embedded encoding CMap: only its strings are
    // A content stream (of a page, a form, an appearance, a Type 3 glyph, a tiling pattern): its
    // strings (also decoded from their escapes and hexadecimal digits), comments, and the names
    // and keywords that are not syntax; its numbers, operators, the standard's names and the
    // document's structure names are syntax, and the samples of its inline images no text.
    Content,
    // Samples: of an image (/Subtype /Image, a page's /Thumb), a sampled function (/FunctionType
    // 0) or a mesh shading (/ShadingType 4 to 7). They are numbers, no text; the metadata segments
    // of an image's JPEG and JPEG 2000 data are text (see image_text_parts).
    Samples,
    // An ICC profile (of an /ICCBased colour space, an output intent's /DestOutputProfile): only
    // its text tags are text (see icc_text_parts).
    IccProfile,
    // An object stream (/Type /ObjStm): objects in the file's syntax, read as the file's bytes
    // are (see lower_object_stream).
    Objects,
};

// The parts a document names a stream for, as bits of StreamRoles::Entry::uses. A stream named
// for several is read in each of its parts: a text use (JavaScript, XMP metadata, XFA) reads all
// of it, which covers every other reading; a content use reads it as content syntax, which covers
// a CMap's; samples or a font program hold no text beside them.
enum RoleUse : uint8_t {
    kUsedAsFontProgram = 1,
    kUsedAsCMap = 2,
    kUsedAsContent = 4,
    kUsedAsSamples = 8,
    kUsedAsText = 16,
    kUsedAsIccProfile = 32,
    kUsedAsObjects = 64,  // an object stream, known by its own dictionary
};

// The ways a content stream is drawn, as bits of StreamRoles::Entry::drawn_as.
enum DrawnAs : uint8_t {
    kDrawnAsPageContent = 1,
    kDrawnAsForm = 2,
    kDrawnAsAppearance = 4,
    kDrawnAsGlyphProcedure = 8,
    kDrawnAsPattern = 16,
};

// Names looked up by their bytes.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

// A step from a value down to one inside it: a dictionary's key, or an array's element (by its
// place, the key then empty); and the steps from a stored object's value to a value it holds.
struct PathStep {
    std::string key;
    size_t index = SIZE_MAX;  // SIZE_MAX: a dictionary's key
    friend bool operator==(const PathStep&, const PathStep&) = default;
};
using ValuePath = std::vector<PathStep>;

// The streams of a document that play a part other than plain data, or are embedded files, by
// the id they are stored under; and the names of its structure.
struct StreamRoles {
    struct Entry {
        // How its data are read, from all its uses: Data for a text use or none, else Content,
        // CMap, IccProfile, Samples or FontProgram, the first the stream is used as (Data for a
        // CMap that is an ICC profile too: neither reading covers the other).
        StreamRole role = StreamRole::Data;
        uint8_t uses = 0;  // RoleUse bits
        const PdfStream* stream = nullptr;
        uint8_t drawn_as = 0;  // DrawnAs bits, for content streams
        // A form some /XObject resource dictionary names: the content that uses those resources
        // draws it, and reads it with its own text.
        bool named_form = false;
        // The resources a glyph procedure is drawn with: its Type 3 font's.
        const Dictionary* font_resources = nullptr;
        // An embedded file: the name its file specification gives it (empty when none does).
        std::optional<std::string> attachment;
    };
    std::unordered_map<ObjectId, Entry, ObjectIdHash> streams;
    // Names no reader is shown, beside the standard's: the resource names of every resource
    // dictionary, the structure types of /RoleMap and the classes of /ClassMap, font names
    // (/BaseFont, /FontName); except those that are also a field's or a check box's value or
    // state (/V, /DV, /AS, /Opt, the states of an appearance), which are content.
    NameSet structure_names;
    // Names a reader is shown, the standard's included: the names of named destinations (the
    // keys of the catalog's /Dests and of the /Dests name tree), which pdfinfo lists. They are
    // content wherever they stand.
    NameSet shown_names;
    // The CIDSystemInfo dictionaries (the values of /CIDSystemInfo keys) and the objects holding
    // them: their /Registry and /Ordering strings name a character collection, structure like a
    // font's name.
    std::unordered_set<const Dictionary*> cid_system_info;
    std::unordered_set<ObjectId, ObjectIdHash> cid_system_info_holders;
    // Glyph names, which no reader is shown (a reader shows what a glyph draws, or reads the text
    // its name spells with the page's text), where a font reads them: the names of the
    // /Differences array of a simple font's encoding, the /CharSet string of a simple font's
    // descriptor where it is a list of names (see is_name_list), and the keys of a Type 3 font's
    // /CharProcs. Elsewhere (a dictionary merely typed /Encoding or /FontDescriptor, the encoding
    // of a Type 0 font, /CharProcs in another font) those names are content. By the objects that
    // hold the dictionaries with those keys, the paths from each such object's value to the keys
    // (each path's last step); the objects that are the array, string or dictionary itself (stored
    // on their own and referenced from there); and the /CharSet strings themselves.
    std::unordered_map<ObjectId, std::vector<ValuePath>, ObjectIdHash> glyph_name_paths;
    std::unordered_set<ObjectId, ObjectIdHash> glyph_name_values;
    std::unordered_set<const PdfObject*> glyph_name_strings;

    StreamRole of(ObjectId id) const;
    // Whether a name (decoded) is syntax: the standard's, or one of the structure names, and no
    // name a reader is shown.
    bool is_syntax_name(std::string_view name) const;
};
StreamRoles stream_roles(const Document& document);

// Text as the audit searches it: lower-cased (from lossy UTF-8), the spans of it that are content
// rather than syntax, and decoded texts of content written otherwise: the names written with #XX
// escapes, and in content streams the strings written with escapes or hexadecimal digits (as
// bytes and as text strings), each lower-cased and, where that differs, also in its compatibility
// normal form, lower-cased; and each of those, and each span of content, without its format
// characters where it holds any.
struct LoweredText {
    std::string text;
    std::vector<std::pair<size_t, size_t>> content;  // ascending, disjoint
    std::vector<std::string> decoded;
    // Content streams: whether a name /ActualText stands in it, and where its BDC operators begin.
    bool replacement_text = false;
    std::vector<size_t> property_lists;
    // Content streams whose strings are decoded: the first inline JPEG image whose metadata could
    // not be read, past a bound.
    std::optional<PdfError> unread_image;

    // Whether an occurrence of the (lower-case) needle overlaps content or lies in a decoded text.
    bool holds_in_content(std::string_view needle) const;
};

// A written file as the raw audit reads it. Content: strings, comments, names that are not
// syntax names (the roles' is_syntax_name; without roles the standard's), whatever the scan
// cannot place, and stream data by the stream's role where they are the bytes of the stream
// loaded for them: none of data stored encoded (the audit of the objects reads them decoded), of
// samples or of an embedded font program, the content of a CMap or content stream as
// lower_stream finds it, all of any other. Syntax: numbers, keywords, syntax names, the
// cross-reference table, the hexadecimal file identifiers of the trailer, the /Registry and
// /Ordering strings in objects holding a CIDSystemInfo, and glyph names where the roles place
// them (the names of a /Differences array, a /CharSet string, the keys of a /CharProcs, each at
// the path the roles give in its object, or the whole of an object that is such a list). The
// file is read as the writer lays it out in the classic layout; from a stream laid out otherwise
// on, it is all content. Without a document every stream's data is content.
LoweredText lower_file(ByteView bytes, const Document* document = nullptr, const StreamRoles* roles = nullptr);

// The decoded data of an object stream (`dict` its dictionary) as lower_file reads a file's
// bytes: each object's value, found by the stream's header, is read as that object is in a file.
LoweredText lower_object_stream(ByteView data, const Dictionary& dict, const Document& document,
                                const StreamRoles& roles);

// A stream's decoded data in its role, names judged by the roles (the standard's alone without
// them). Data that do not lex as the role's syntax are all content; a content stream's strings
// and names are decoded up to the end all the same.
LoweredText lower_stream(ByteView data, StreamRole role, const Limits& limits, const StreamRoles* roles = nullptr);

// What lower_stream finds of a content stream's decoded data but their text: the decoded texts,
// whether a replacement text stands in them and where their property lists are. For content
// whose plain text holds no secret, which only its strings written otherwise can hide.
LoweredText content_stream_strings(ByteView data, const Limits& limits, const StreamRoles* roles = nullptr);

// A content stream's data with every BDC operator at `property_lists` (as lower_stream finds
// them) turned into BMC: the sequences stay, their property lists (and replacement texts) go.
Bytes without_property_lists(ByteView data, std::span<const size_t> property_lists);

}  // namespace ostrivel::redact_detail
