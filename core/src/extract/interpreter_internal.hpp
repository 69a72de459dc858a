// What the content interpreter keeps between the streams of one extraction: fonts loaded once
// per font object, font tables once per /Font dictionary, forms parsed once per stream. All
// keys are addresses of objects the document (or the caller's page list) owns and keeps alive
// for the whole extraction; the document is only read, so a cached result is exactly what
// loading or parsing again would give.
#pragma once

#include <cmath>
#include <compare>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "extract/cmap/font_internal.hpp"
#include "ostrivel/extract.hpp"
#include "ostrivel/fonts.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel::extract_detail {

// Minimum and maximum that take the number when one side is NaN, like fmin and fmax, without
// the library call.
inline double min_of(double a, double b) { return (b < a || a != a) ? b : a; }
inline double max_of(double a, double b) { return (b > a || a != a) ? b : a; }

// A box in page space seen in the upright frame of text whose baseline turns `rotation` (0, 90,
// 180 or 270 degrees counter-clockwise): the page turned back by that much, so that the text
// reads left to right with its lines top to bottom. Quarter turns map boxes to boxes exactly.
struct FrameBox {
    double x0, y0, x1, y1;
};

inline FrameBox to_frame(uint16_t rotation, const FrameBox& b) {
    switch (rotation) {
    case 90: return {b.y0, -b.x1, b.y1, -b.x0};    // (x, y) -> (y, -x)
    case 180: return {-b.x1, -b.y1, -b.x0, -b.y0};  // (x, y) -> (-x, -y)
    case 270: return {-b.y1, b.x0, -b.y0, b.x1};   // (x, y) -> (-y, x)
    default: return b;
    }
}

inline FrameBox from_frame(uint16_t rotation, const FrameBox& b) {
    switch (rotation) {
    case 90: return {-b.y1, b.x0, -b.y0, b.x1};    // (x, y) -> (-y, x)
    case 180: return {-b.x1, -b.y1, -b.x0, -b.y0};
    case 270: return {b.y0, -b.x1, b.y1, -b.x0};   // (x, y) -> (y, -x)
    default: return b;
    }
}

// Resource name -> font, for one /Font dictionary.
using FontRefs = std::map<std::string, const LoadedFont*, std::less<>>;

// What the interpreter reads of one resource dictionary.
struct ResourceInfo {
    const FontRefs* fonts = nullptr;
    const PdfObject* xobjects = nullptr;    // /XObject, resolved
    const PdfObject* properties = nullptr;  // /Properties, resolved
};

// One XObject stream as Do sees it.
struct FormInfo {
    bool is_form = false;  // /Subtype /Form; anything else is skipped
    AffineMatrix matrix;
    const Dictionary* own_resources = nullptr;  // none: the caller's resources
    bool parsed = false;   // content read (on the first run)
    bool decoded = false;  // false: the data could not be decoded, and the Do does nothing
    std::string decode_error;  // why not
    bool decode_bounded = false;  // its data pass the decoding bounds
    std::optional<PdfError> error;  // the content does not parse
    std::vector<ContentOperation> operations;
};

// A line of single letters set apart (no two closer than a tenth of their size) breaks where a
// gap is at least this many times its narrowest, and never wider than this many of its first
// letter's size, as pdftotext reads such lines.
inline constexpr double kSpacedLettersRatio = 1.3;
inline constexpr double kSpacedLettersMaxGap = 0.4;

// Where a glyph stands in its line: the bottom of its box and its baseline, in the upright frame
// of its rotation.
struct Level {
    double bottom, base;
};

// A box seen in the upright frame of mirrored text: turned back by its rotation, then flipped
// top to bottom, so that its up direction is up again.
inline FrameBox to_mirrored_frame(uint16_t rotation, const FrameBox& b) {
    const FrameBox t = to_frame(rotation, b);
    return {t.x0, -t.y1, t.x1, -t.y0};
}

// One glyph seen in the upright frame of its own baseline: there lines run left to right and
// follow each other downward, whatever the glyph's rotation on the page.
struct PlacedGlyph {
    const TextGlyph* glyph;
    double x0, x1;  // of its box in the frame (along the baseline, on a slanted one)
    Level level;
    double size;    // effective
    double space;   // TextGlyph::space
    bool blank;     // its text is empty or white space: it ends a word
    uint32_t chain; // the run of glyphs it was drawn in (see the layout)
    uint32_t line;  // the place of its line in the page's text
    // A letter struck over another at its place, turned a few degrees from it (a typewriter's
    // strike-over): it reads along the line, as a glyph drawn right after that letter.
    bool struck = false;
};

// A run of glyphs drawn one after another along one baseline (see the layout): they read as one
// piece of one line, whatever their boxes say. Its main text sets where it stands.
struct GlyphChain {
    double ox, oy;  // the origin of the glyph its main text starts with, in the frame
    double size;    // the effective size of its main text
    double x0, x1;  // its leftmost and rightmost box edges
    bool slanted;   // its baseline is not a quarter turn: a line of its own
    uint32_t line;
    int size_class; // see the layout
    // The chain it is a superscript or subscript of, drawn apart from it: it goes on that chain's
    // line (kNoChain: none).
    uint32_t script_of;
    // Its glyphs: a chain is drawn in one piece, so they follow one another in content order.
    uint32_t first, count;
    // The line it stood nearest to but left because it stands over a run there (a numerator over
    // its denominator, a subscript under its superscript): it is still part of the text of that
    // line where words are told apart (kNoChain: none).
    uint32_t left_line = UINT32_MAX;
};
inline constexpr uint32_t kNoChain = UINT32_MAX;

// Where a glyph goes in its page's text: its line, then left to right (a NaN edge last), then as
// drawn.
struct GlyphKey {
    uint32_t line;
    bool nan;
    double x0;
    uint32_t index;

    friend auto operator<=>(const GlyphKey&, const GlyphKey&) = default;
};

struct ExtractionCache {
    std::unordered_map<const PdfObject*, std::unique_ptr<LoadedFont>> fonts;
    std::unique_ptr<LoadedFont> unresolvable_font;  // defaults, for a font reference that fails
    std::unordered_map<const Dictionary*, std::unique_ptr<FontRefs>> font_tables;
    std::unordered_map<const Dictionary*, ResourceInfo> resources;
    std::unordered_map<const PdfStream*, std::unique_ptr<FormInfo>> forms;
    // Room for laying out one page, kept from page to page.
    std::vector<PlacedGlyph> placed;
    std::vector<double> gaps;
    std::vector<const PlacedGlyph*> kept;
    std::vector<std::pair<uint32_t, const PlacedGlyph*>> departed;  // glyphs that left a line, by it
    std::vector<GlyphChain> chains;
    std::vector<uint32_t> order;
    std::vector<std::pair<double, uint32_t>> chain_edges;
    std::vector<double> line_bases;
    std::vector<double> line_sizes;
    std::vector<uint32_t> lines_left;
    std::vector<std::vector<uint32_t>> line_chains;
    std::vector<GlyphKey> keys;
    std::vector<PlacedGlyph> sorted;
    // TextExtraction's option: glyphs outside the crop box are laid out too.
    bool keep_outside_crop_box = false;
    // TextExtractionOptions::codes_as_text: Type 0 fonts are loaded without their program's texts.
    bool codes_as_text = false;
    // TextExtractionOptions::own_encodings: simple fonts are read by their program's own encoding.
    bool own_encodings = false;
    // Work done by the pages so far, and what the whole document may do.
    uint64_t work_done = 0;
    uint64_t work_allowed = kMaxContentWork;
};

// What one page has cost so far, forms included: operators and glyphs (bounded by
// kMaxContentWork), bytes of glyph text (bounded by kMaxContentTextBytes), and the graphics
// states saved and marked-content sequences open now (bounded by kMaxContentNesting).
struct ContentBudget {
    uint64_t work = 0;
    uint64_t text_bytes = 0;
    uint64_t open = 0;
    // A string was shown inside marked content that gives a replacement text: the text read
    // stands in for glyphs of other letters.
    bool replacement_text = false;
    // Text objects begun so far (BT), forms included: the number of the one open now.
    uint32_t text_objects = 0;
    // Text-showing operators run so far, forms included, modulo 256 (TextGlyph::shown_by).
    uint8_t shows = 0;
    // The first thing drawn whose text the page's reading leaves out or guesses (PageText::unread).
    std::string unread;
    // Text was read from a Type 0 font's program (PageText::program_text).
    bool program_text = false;
    // Codes were shown that a font's program's own encoding reads otherwise (PageText::own_encoding_text).
    bool own_encoding_text = false;
    // The first bound the page's reading passed (PageText::past_bound).
    std::string past_bound;
};

// interpret_content_stream with a cache shared by the pages of one extraction and the page's
// budget.
Status interpret(const Document& document, ByteView content, const Dictionary* resources, const AffineMatrix& ctm,
                 std::vector<TextGlyph>& glyphs, std::vector<RulingSegment>& rulings, uint32_t depth,
                 ExtractionCache& cache, ContentBudget& budget);

// Whether a character belongs to words (a letter, a digit or a mark of any script), and whether
// a glyph's text is of such characters only.
bool is_word_char(char32_t c);
bool is_word_text(std::string_view text);

// Whether a character is of a script written without spaces between its words, so that a word of
// page text (what stands between spaces and gaps) may be a whole phrase or line: Han (with the
// CJK radicals, strokes, symbols, punctuation, enclosed, compatibility and vertical forms that go
// with it), Hiragana, Katakana (half-width too), Bopomofo, Yi, Thai, Lao, Tibetan, Myanmar, Khmer,
// the Tai scripts, Buginese, Balinese and Javanese. Not Hangul: Korean sets its words apart by
// spaces; nor the full-width forms of Latin letters, digits and signs, which are no script of
// their own. The ideographic space is white space.
bool writes_without_spaces(char32_t c);
// Whether UTF-8 text holds such a character.
bool holds_unspaced_script(std::string_view text);

// The page text of one listed page into `result` (its vectors emptied, their room kept), with
// the cache of the whole extraction.
Status page_text(const Document& document, const PageInfo& page, ExtractionCache& cache, PageText& result);

}  // namespace ostrivel::extract_detail
