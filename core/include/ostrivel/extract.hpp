// Content extraction: glyph names, ToUnicode CMaps, fonts and encodings, the content
// interpreter, page text, tables, and the string escaping of every JSON text.
#pragma once

#include <bitset>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrivel/document.hpp"
#include "ostrivel/error.hpp"
#include "ostrivel/fonts.hpp"
#include "ostrivel/object.hpp"

namespace ostrivel {

// ---------------------------------------------------------------------------------------------
// Glyph names

// The text a glyph name of a simple font's /Differences stands for: suffixes after '.' are
// dropped, '_' joins ligature parts, "uniXXXX..." and "uXXXX[XX]" name code points, a one-byte
// ASCII name is itself, and a short list of common names is known. Absent for any other name;
// a present result is never empty.
std::optional<std::string> glyph_name_to_unicode(std::string_view name);

// ---------------------------------------------------------------------------------------------
// ToUnicode CMaps

struct CodespaceRange {
    uint8_t byte_length = 1;  // 1 to 4
    uint32_t low = 0;
    uint32_t high = 0;

    friend bool operator==(const CodespaceRange&, const CodespaceRange&) = default;
};

// A character code of a shown string: its byte length (1 to 4), then its big-endian value.
// Codes order by length first.
struct CmapCode {
    uint8_t byte_length = 1;
    uint32_t code = 0;

    friend auto operator<=>(const CmapCode&, const CmapCode&) = default;
};

struct ToUnicodeMap {
    std::vector<CodespaceRange> codespace;      // in stream order, duplicates kept
    std::map<CmapCode, std::string> mappings;   // code -> UTF-8 text
    // Entries or ranges past the bounds below were ignored: the map says less than its program.
    bool bounded = false;
    // The map takes further entries from a predefined CMap it names by `usecmap` (such as
    // /Adobe-Korea1-UCS2), which is not at hand: the text of a code it does not map itself is
    // unknown.
    bool uses_predefined = false;
};

// A bfrange with a string destination makes one entry per code (up to 65,536: the codes of a
// longer range past that are not read, and the map is bounded), so a few bytes of CMap can ask
// for millions of entries. Every entry a CMap makes (bfchar, array element or range code,
// repeats included) costs its destination's length plus 16 from this budget; once it is spent,
// further entries are ignored and the map is bounded. Ordinary CMaps use a small fraction of it.
inline constexpr uint64_t kToUnicodeBudget = uint64_t(1) << 22;
// Codespace ranges one CMap keeps; later ones are ignored. Every unmapped code is tried against
// them in order, so their number must stay small (real CMaps have a handful).
inline constexpr size_t kMaxCodespaceRanges = 512;

// Codes of a composite font's encoding CMap that select consecutive CIDs: the codes of byte
// length `byte_length` from `low` to `high` select `cid`, `cid` + 1, ...
struct CidRange {
    uint8_t byte_length = 1;  // 1 to 4
    uint32_t low = 0;
    uint32_t high = 0;
    uint32_t cid = 0;

    friend bool operator==(const CidRange&, const CidRange&) = default;
};
// The cidchar and cidrange entries one font's encoding CMaps keep, the CMaps it uses included;
// later ones are ignored. Real CMaps have up to a few tens of thousands.
inline constexpr size_t kMaxCidRanges = size_t(1) << 17;
// How many CMaps deep an encoding CMap's chain of /UseCMap is followed.
inline constexpr size_t kMaxUseCmapDepth = 8;

// Parses the decoded bytes of a /ToUnicode stream: codespace ranges, bfchar and bfrange
// sections, and whether it uses a predefined CMap. Tolerant: never fails; anything unreadable is
// skipped.
ToUnicodeMap parse_tounicode_cmap(ByteView data);

// Splits the bytes of a shown string into codes, longest mapped code first, else by codespace
// range, else one byte; each code with its text (the character of the code's own value when
// it is not mapped).
std::vector<std::pair<std::string, uint32_t>> decode_with_cmap(const ToUnicodeMap& map, ByteView bytes);

// The text of a bfchar or bfrange destination: one byte as Latin-1, otherwise UTF-16BE. A NUL
// stands for no character: it reads as nothing.
std::string cmap_destination_text(std::string_view bytes);

// ---------------------------------------------------------------------------------------------
// Extraction fonts and encodings

// The form the codes of a predefined Unicode CMap take: Uni...-UCS2-H (two bytes), -UTF16-H
// (two, or four for a surrogate pair), -UTF8-H (one to four) and -UTF32-H (four), and their -V.
enum class UnicodeCodes : uint8_t { None, Ucs2, Utf16, Utf8, Utf32 };

// The encodings a simple font's one-byte codes are read through where its ToUnicode map, its
// /Differences and its program say nothing: the named ones a font dictionary can give, and the
// own encodings of the standard fonts (StandardEncoding for the Latin ones).
enum class SimpleEncoding : uint8_t { WinAnsi, MacRoman, Standard, Symbol, ZapfDingbats, MacExpert };

// What text extraction knows about one page font.
struct ExtractionFont {
    std::string base_font = "Helvetica";
    std::string encoding = "WinAnsiEncoding";  // the /Encoding (or /BaseEncoding) name given
    // The encoding a simple font reads its codes through: the one its dictionary names, else its
    // own. A Type 1 font names its own in its program (read into `program_text`) and stands for
    // a standard font otherwise: StandardEncoding, or the Symbol or ZapfDingbats font's own. A
    // TrueType font without a program whose name is a standard font's (an alias included) reads
    // as that font; any other reads as WinAnsi, as does a font that cannot be read.
    SimpleEncoding base_encoding = SimpleEncoding::WinAnsi;
    std::optional<ToUnicodeMap> to_unicode;
    std::map<uint8_t, std::string> differences;
    // Codes of a simple font whose glyph name (in /Differences or the program's encoding) means
    // nothing: they read as the code's own (Latin-1) character, as readers read them, but their
    // glyph is no known space.
    std::bitset<256> unknown_names;
    std::map<uint32_t, double> widths;  // code (a composite font's CID) -> width in 1/1000 em
    // The ranges of a composite font's /W (c_first c_last w): each gives its width to every CID
    // from `first` to `last`, however many, kept as a range. Sorted and not overlapping; where /W
    // names a CID twice, its later entry wins (a range drops the `widths` of its CIDs that
    // entries before it gave, and a later list's `widths` stand over it).
    struct WidthRange {
        uint32_t first = 0, last = 0;
        double width = 0;

        friend bool operator==(const WidthRange&, const WidthRange&) = default;
    };
    std::vector<WidthRange> width_ranges;
    double default_width = 556;  // a composite font's /DW (1000 when it has none)
    bool two_byte = false;  // a Type 0 font's /Identity-H or /Identity-V
    // A Type 0 font (/Subtype /Type0, or /DescendantFonts): its codes are split by its encoding
    // CMap (two bytes for the Identity CMaps, `unicode_codes` for a Unicode one, `code_space` for
    // an embedded CMap), never by the code space of its ToUnicode map. Any other font shows one
    // byte per code, whatever its /Encoding names or its ToUnicode map's code space says.
    bool composite = false;
    std::vector<CodespaceRange> code_space;
    // Which CID each code of a Type 0 font selects, by its embedded encoding CMap (with the CMaps
    // it uses; a later entry wins over an earlier one): sorted by byte length, then low code, and
    // not overlapping. A code no range holds selects CID 0. Empty when the encoding has no such
    // entries (Identity): each code is its own CID. /W widths and program texts are by CID.
    std::vector<CidRange> cids;
    // A Type 0 font whose /Encoding names a predefined Unicode CMap: its codes are characters in
    // that form, read as such where no ToUnicode entry says otherwise. The CIDs they select need
    // the character collection's tables, which are not at hand: their widths are looked up by
    // the character's value.
    UnicodeCodes unicode_codes = UnicodeCodes::None;
    // What the embedded font program says a code stands for, where the font dictionary does not
    // say: a simple font's codes by the built-in encoding of its Type 1 program or by the glyph
    // names and character maps of its symbolic TrueType program; a composite font's codes (CIDs)
    // by the glyphs of its TrueType program. A ToUnicode entry wins, then /Differences, then this,
    // then the base encoding (or, for a composite font, the code read as a character).
    std::map<uint32_t, std::string> program_text;
    // A simple font that names StandardEncoding (as its /Encoding or /BaseEncoding) over an
    // embedded Type 1 or CFF program whose own encoding gives some codes other glyphs: the text
    // of those codes by the program's encoding, where neither a ToUnicode entry nor /Differences
    // tells them. Readers differ there: pdftotext reads such codes by the program's encoding,
    // mutool by the named one, as this reading does (see TextExtractionOptions::own_encodings).
    std::map<uint8_t, std::string> own_encoding_text;
    // The advance of the font's own space (1/1000 em): of the code whose text is a single space;
    // 0 when the font has none with a known width.
    double space_width = 0;
    // How many times its size a glyph of the font stands tall and wide on the page: 1, but for a
    // Type 3 font whose glyph space is far from an em of a thousand units (glyphs a hundred
    // units wide under an identity /FontMatrix, drawn at a size of a quarter point). Guessed from
    // the width of its "m" (an em is about 1.6 of it), else of a letter (about 2), as other
    // readers guess it; a font without letters keeps its size (no sign's width tells an em).
    // Within a factor of 2 of the size it is taken as it is.
    double em_scale = 1;
    // A Type 0 font whose CIDs belong to a registered character collection (Adobe-Japan1, -GB1,
    // -CNS1, -Korea1) and whose codes are not Unicode: the collection's name. Readers take the text
    // of a code its ToUnicode map does not give from the collection's tables, which are not at
    // hand here: such a code reads as what the font program says (a guess), else as nothing.
    std::string collection;
    // A CMap of the font (its ToUnicode map, or its encoding CMap and the CMaps it uses) holds
    // more than the bounds keep: codes may be split or read otherwise than a reader reads them.
    bool cmap_bounded = false;
    // Its /W holds more entries than kMaxWidthEntries: widths past the bound are not read, so its
    // glyphs may stand elsewhere than readers place them.
    bool widths_bounded = false;
    // The data of its program (or of its /CIDToGIDMap) pass the decoding bounds where the program
    // would say what its codes stand for: their text may be read otherwise than readers read it.
    bool program_bounded = false;
    // A Type 0 font written vertically: its encoding CMap's writing mode is 1 (/Identity-V, a
    // predefined CMap named V or ...-V, an embedded CMap of /WMode 1). Its glyphs stand one below
    // the other down a column, each hung from its vertical origin: the advance down the column and
    // how far across the glyph's own origin the vertical one stands are the /W2 entry of its CID,
    // else the second number of /DW2 (-1000) and half the glyph's width.
    bool vertical = false;
    struct VerticalMetric {
        uint32_t first = 0, last = 0;  // CIDs
        double advance = -1000;        // 1/1000 em, negative downward
        double x = 0;                  // the vertical origin across from the glyph's own, 1/1000 em

        friend bool operator==(const VerticalMetric&, const VerticalMetric&) = default;
    };
    double vertical_advance = -1000;  // /DW2
    // /W2, by ranges of CIDs sorted and apart; where it names a CID twice, its later entry wins.
    std::vector<VerticalMetric> vertical_metrics;
    // Its /W2 holds more entries than kMaxVerticalMetrics: the rest are not read, and its glyphs
    // may stand elsewhere than readers place them.
    bool vertical_bounded = false;
};

// The entries of one font's /W2 (each CID of a list, each range), counted with repeats (a list
// reached through a reference can be given again and again by a few bytes each), are read up to
// this many: far beyond a real font. Past it text shown in the font is left unread.
inline constexpr uint64_t kMaxVerticalMetrics = uint64_t(1) << 18;

// A list of /W (c [w1 w2 ...]) reached through a reference can be given again and again by a few
// bytes each, and each of its widths is kept per CID. The widths that the lists of one font's /W
// give, counted with repeats, and its ranges, one each, are read up to this many: far beyond a
// real font (a CID font of every glyph of a 65,536-glyph program lists 65,536). Past it the
// font's widths are not all read, and text shown in it is left unread (PageText::unread and
// PageText::past_bound), as its glyphs may stand elsewhere than readers place them.
inline constexpr uint64_t kMaxWidthEntries = uint64_t(1) << 18;

// The text of a glyph whose character only a table that is not at hand tells (a predefined CMap
// or a character collection's tables): the noncharacter U+FFFF, which no encoding gives a code.
// It stands in its word as a letter does but is left out of the words' text.
inline constexpr std::string_view kUnknownCharacterText = "\xEF\xBF\xBF";

struct DecodedGlyph {
    std::string text;   // possibly several characters, possibly empty
    double width = 0;   // 1/1000 em
    uint32_t code = 0;  // the character code
    // Where the code's bytes lie in the shown string.
    uint32_t offset = 0;
    uint8_t length = 1;
    // In a font written vertically (ExtractionFont::vertical): the glyph's advance down its column
    // (negative) and how far across its own origin its vertical origin stands, in 1/1000 em.
    double vertical_advance = 0, vertical_x = 0;
};

// Reads a font of a /Font resource dictionary (usually a reference). Never fails: what cannot
// be read keeps its default.
ExtractionFont load_extraction_font(const Document& document, const PdfObject& font);

// The glyphs of one shown string, in string order; every byte belongs to one glyph. A simple
// font's codes are single bytes; a composite font's are split by its encoding CMap, and each
// selects a CID (`cids`). The text of a code is its ToUnicode entry (looked up by the code's
// value, whatever byte length the map gives it), else its /Differences name, else what the font
// program says (a composite font: for the CID), else the base encoding's character (a composite
// font: the code read as a character). A code that none of these gives a character has empty
// text, as has one its ToUnicode map leaves to a predefined map (ToUnicodeMap::uses_predefined),
// a composite font's code without ToUnicode entry or program text in a registered collection
// (`collection`), and a control code: no code reads as a character invented for it. A
// composite font's widths are those of the CIDs.
std::vector<DecodedGlyph> decode_shown_string(const ExtractionFont& font, ByteView bytes);

// The advance of one code (of a composite font, one CID): its /Widths or /W entry; else, for a
// composite font, its /DW; else 0 for a code that shows no character (empty text); else
// standard-font metrics by the glyph the text stands for (its first character, or the ligature
// its letters name), else 278 for a space and the default width otherwise. A Type 3 font's
// /Widths are scaled to thousandths of an em by its /FontMatrix.
double glyph_width(const ExtractionFont& font, uint32_t code, std::string_view text);

// ---------------------------------------------------------------------------------------------
// Content interpreter

// A PDF matrix [a b c d e f]: (x, y) maps to (a·x + c·y + e, b·x + d·y + f).
struct AffineMatrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    friend bool operator==(const AffineMatrix&, const AffineMatrix&) = default;
};

// m × n: the mapping that applies m first, then n.
AffineMatrix multiply_matrix(const AffineMatrix& m, const AffineMatrix& n);

// The first six elements as a matrix; a non-number takes the identity's value at its place.
// The caller makes sure there are at least six.
AffineMatrix read_matrix_array(std::span<const PdfObject> elements);

// One painted straight line in page space, endpoints in the order they were drawn.
struct RulingSegment {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    friend bool operator==(const RulingSegment&, const RulingSegment&) = default;
};

// One shown glyph, or one piece of replacement text, boxed in page space.
struct TextGlyph {
    std::optional<int64_t> mcid;
    std::string text;
    std::string font;  // resource name of the font the last Tf selected
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double size = 0;   // the Tf size, unscaled, without its sign
    // The vertical scale of text space in page space (the length of the rendered unit up vector
    // of Tm × CTM, times the font's em_scale): the glyph is seen at size × scale, which the line
    // and word tolerances use.
    double scale = 1;
    // The direction of the baseline in page space, to the nearest quarter turn, counter-clockwise:
    // 0 (left to right), 90 (upward), 180 or 270. Lines are grouped along it.
    uint16_t rotation = 0;
    // Drawn mirrored: the glyph's up direction is its baseline turned clockwise rather than
    // counter-clockwise (a text space flipped by the matrices).
    bool mirrored = false;
    // The text-showing operator (Tj, TJ, ' or ") that drew the glyph, counted in drawing order
    // modulo 256: glyphs drawn one after the other with the same count come from one operator
    // (whatever spacing, or numbers of a TJ array, stand between them).
    uint8_t shown_by = 0;
    // The text object (BT ... ET) that drew the glyph, numbered from 1 in drawing order over one
    // interpretation, forms included (0: shown before any BT). Glyphs of one text object that
    // follow one another along one baseline belong together whatever their positions say.
    uint32_t text_object = 0;
    // The gap a space of this glyph's font leaves here, along the baseline in page units: the
    // font's own space (a quarter of an em where it has none, within 0.15 to 0.4 em) at the
    // glyph's size and scales. Word breaks are judged against it.
    double space = 0;
    // Where the glyph stands on its text line: the origin of its glyph space (on the baseline,
    // raised by the rise) in page space; and the direction its text advances in, as a unit vector
    // in page space (single precision: a page holds many glyphs, and a direction needs no more).
    double origin_x = 0, origin_y = 0;
    float baseline_dx = 1, baseline_dy = 0;
    // The glyph's own width along its baseline in page units (character and word spacing left
    // out): where its box cannot tell, on a baseline that is not a quarter turn.
    double width = 0;

    friend bool operator==(const TextGlyph&, const TextGlyph&) = default;
};

// The size a glyph is seen at: its Tf size times the scale of its text space.
inline double effective_size(const TextGlyph& glyph) { return glyph.size * glyph.scale; }

// One open marked-content sequence. `actual_text_shown` is set once the first shown string
// inside the sequence has carried the replacement text, so that it appears once per sequence.
struct MarkedContentEntry {
    std::optional<int64_t> mcid;
    std::optional<std::string> actual_text;
    bool actual_text_shown = false;
};

// The part of the graphics state that q saves and Q restores.
struct TextState {
    std::string font_name;  // resource name (bytes), empty before the first Tf
    AffineMatrix ctm;
    double font_size = 12.0;  // signed, as Tf gives it
    double char_spacing = 0;
    double word_spacing = 0;
    double horizontal_scaling = 1.0;
    double leading = 0;
    double rise = 0;
};

// ---------------------------------------------------------------------------------------------
// Text state and glyph placement: the one reading of text operators that text extraction and
// content rewriting share, so that a glyph one of them finds is where the other looks for it.

// The content-stream operators that text extraction and content rewriting act on. An operator
// keyword not listed is Other.
enum class ContentOp : uint8_t {
    Other,
    // graphics state
    q, Q, cm, w,
    // text objects, state and positioning
    BT, ET, Tf, Tc, Tw, Tz, TL, Ts, Td, TD, Tm, TStar,
    // text showing
    Tj, Quote, DoubleQuote, TJ,
    // path construction
    m, l, c, v, y, h, re,
    // clipping (W, W*), painting with a stroke (S s B b B* b*) or a fill only (f F f*), ending a
    // path unpainted (n)
    Clip, Stroke, Fill, n,
    // marked content, external objects, inline images
    BMC, BDC, EMC, Do, BI,
};

ContentOp classify_operator(std::string_view op);

// The text state with the matrices of the text object: everything the text operators change.
// q and Q save and restore `state`; the saved states are the caller's, which keeps more beside.
struct TextMachine {
    TextState state;
    AffineMatrix tm, tlm;  // the text matrix and the text line matrix
    // The current font is written vertically (ExtractionFont::vertical): text advances down text
    // space's y axis, by its glyphs' vertical advances and the numbers of a TJ array, without
    // Tz. Set by the caller from the font it shows text in.
    bool vertical = false;
};

// Runs cm, BT, Tf, Tc, Tw, Tz, TL, Ts, Td, TD, Tm and T* on the machine, and for ' and " the
// move to the next line (after setting the word and character spacing of ") that comes before
// their string is shown. An operator without the operands it needs changes nothing; a spacing,
// leading or rise that is no number is 0, a scaling that is no number is 100. Returns false,
// changing nothing, for any other operator.
bool apply_text_operator(TextMachine& machine, ContentOp op, std::span<const PdfObject> operands);

// Moves the text matrix by `tx` along the baseline, in unscaled text space units (in vertical
// writing along text space's y axis).
void advance_text(TextMachine& machine, double tx);

// A number of a TJ array: moves the text matrix by -n / 1000 of the size, times Tz (in vertical
// writing down the column: by n / 1000 of the size, without Tz).
void apply_tj_adjustment(TextMachine& machine, double n);

// A page font ready for decoding shown strings.
struct SimpleCodeTable;
struct LoadedFont {
    ExtractionFont font;
    std::optional<StandardFont> metrics;  // classify_standard_font(font.base_font)
    std::unique_ptr<SimpleCodeTable> codes;  // a simple font's codes, decoded once

    LoadedFont();
    ~LoadedFont();
};

// The font of a /Font resource entry (usually a reference), read with load_extraction_font.
std::unique_ptr<LoadedFont> load_font(const Document& document, const PdfObject& font);

// The glyphs of a string shown in a font the resources do not define: one per byte, read as
// Windows-1252, 556 thousandths of an em wide (278 for a space).
void decode_without_font(ByteView bytes, std::vector<DecodedGlyph>& out);

// The glyphs of a string shown in `font` (null: a font the resources do not define) into `out`
// (cleared first), with their codes, places in the string and widths but without their text:
// what placing them needs.
void decode_for_placing(const LoadedFont* font, ByteView bytes, std::vector<DecodedGlyph>& out);

// How text of one shown string lies in page space: the rendering matrix changes only by
// translation along the string, so this holds for all its glyphs.
struct TextOrientation {
    // The baseline direction to the nearest quarter turn (0, 90, 180, 270, counter-clockwise),
    // and whether the glyphs are mirrored (their up direction is the baseline turned clockwise).
    uint16_t rotation = 0;
    bool mirrored = false;
    // Page units per unit of text space across the baseline (the glyph height scale) and along it.
    double scale = 1;
    double along = 1;
    // The direction the text advances in, as a unit vector in page space ((1, 0) when the
    // baseline is degenerate).
    double dx = 1, dy = 0;
};

// In vertical writing the baseline runs down the column (text space's -y axis), and the glyphs'
// up direction is text space's x axis, toward the columns before (read right to left).
TextOrientation text_orientation(const TextMachine& machine);

// One placed glyph: its box in page space (min/max of the two mapped corners) and the advance
// the text matrix moves by after it, in text space units.
struct GlyphBox {
    double x0, y0, x1, y1;
    double advance;
    double origin_x, origin_y;  // the glyph's origin on its baseline (raised by the rise), page space
    double width;               // the glyph's own width along its baseline, page units
};

// The advance of one decoded glyph: ((width / 1000) x size + Tc + Tw) x Tz, where word spacing
// applies to the one-byte code 32 only, as a viewer applies it (not to another code that maps to
// a space, nor to a two-byte code of that value). In vertical writing: (vertical advance / 1000) x
// size + Tc + Tw, along text space's y axis (negative: down).
double glyph_advance(const DecodedGlyph& glyph, const TextState& state, bool vertical = false);

// Places the decoded glyphs of one string from the text matrix (advanced past the string),
// appending one box per glyph to `boxes` (cleared first). A glyph's box runs from 0.2 of the size
// below the baseline (raised by Ts) to 0.9 above, and over its own width (at least a twentieth of
// the size): the character and word spacing that follow it are gaps. Boxes follow the glyphs'
// rendering matrix [size x Tz 0 0 size 0 rise] x Tm x CTM: a negative size turns the glyph and
// its box by half a turn, a negative Tz mirrors them, and text of size 0 has boxes of no area.
// `em` is the font's ExtractionFont::em_scale: its glyphs' boxes stand that many times taller.
// In vertical writing a glyph stands below its vertical origin, its box over its own width across
// the column and an em down it (its vertical advance where that is less); its origin is the
// vertical one, its width that height.
void place_glyphs(std::span<const DecodedGlyph> decoded, TextMachine& machine, std::vector<GlyphBox>& boxes,
                  double em = 1);

// Fonts of a resource dictionary by resource name.
using FontTable = std::map<std::string, ExtractionFont, std::less<>>;

// A page's content may run a form many times over (a form invoking itself k times runs k^16
// times within the nesting bound). Operators and glyphs interpreted for one page, forms
// included, are bounded by this; going beyond fails the page with SecurityLimit.
inline constexpr uint64_t kMaxContentWork = 10'000'000;
// Pages can share content: a small file of many pages that each run one heavy form would cost
// the work bound once per page. The pages of one TextExtraction together may do kMaxContentWork,
// and this much more for each byte of the document (its file, or its stored streams when it has
// none); once that is spent, further pages fail with SecurityLimit. Real documents stay two orders
// of magnitude below (dense text is a few units of work per byte of file).
inline constexpr uint64_t kContentWorkPerDocumentByte = 256;
// A form's operations are kept for its every run: a form of more operations, or of more operand
// values (array and dictionary elements included), fails with the work bound's error. Page
// content itself is run as it is parsed and kept only a batch at a time.
inline constexpr uint64_t kMaxFormOperations = uint64_t(1) << 21;
inline constexpr uint64_t kMaxFormValues = uint64_t(1) << 23;
// Glyph texts can be long (a ToUnicode entry or a replacement text of many characters) and are
// copied for every glyph that shows them: the bytes of glyph text one page makes are bounded
// too, with the same failure.
inline constexpr uint64_t kMaxContentTextBytes = uint64_t(1) << 26;
// Every glyph and ruling segment a page's interpretation keeps is a record of its own (a glyph
// takes over a hundred bytes), so a few forms run many times over could fill gigabytes within
// the work bound. The records one page keeps are bounded as well, with the same failure; real
// pages stay far below (a dense page of text has some thousands of glyphs).
inline constexpr uint64_t kMaxContentGlyphs = uint64_t(1) << 20;
inline constexpr uint64_t kMaxContentSegments = uint64_t(1) << 22;
// Every q saves the graphics state and every BMC or BDC opens a sequence, each a record kept
// until its Q or EMC: content that never closes them (a few kilobytes of compressed "q" make
// millions) would hold gigabytes within the work bound. The states saved and sequences open at
// once on one page, forms included, are bounded by this, with the same failure; real pages nest
// some dozens deep.
inline constexpr uint64_t kMaxContentNesting = uint64_t(1) << 16;

// Depth bound of Form XObjects: forms down to this level are interpreted, deeper ones skipped (a
// page's text notes one, PageText::unread, unless it is a form drawing itself).
inline constexpr uint32_t kMaxFormDepth = 16;

// Runs one content stream (page or form) from the given matrix, appending its glyphs and
// painted straight segments, forms included at the place of their Do. A syntax error ends the
// stream (page or form) at the fault, keeping what was shown before it. Only a parser bound or
// the work bounds below are errors; everything else unreadable is skipped.
Status interpret_content_stream(const Document& document, ByteView content, const Dictionary* resources,
                                const AffineMatrix& ctm, std::vector<TextGlyph>& glyphs,
                                std::vector<RulingSegment>& rulings, uint32_t depth);

// ---------------------------------------------------------------------------------------------
// Page text

struct TextWord {
    std::optional<int64_t> mcid;  // of the word's first glyph
    std::string text;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Of a word holding a character of a script written without spaces between its words (see
    // PageText::word_glyphs): the glyphs it was read from, entries [glyphs_from, glyphs_from +
    // glyph_count) of its page's word_glyphs. None (0) for any other word.
    uint32_t glyphs_from = 0, glyph_count = 0;

    friend bool operator==(const TextWord&, const TextWord&) = default;
};

// A glyph a word was read from: its index in PageText::glyphs and the end of its text in the
// word's (an accent read with its letter, after its combining mark; a glyph that shows no text
// ends where the one before it does).
struct WordGlyph {
    uint32_t glyph = 0;
    uint32_t end = 0;

    friend bool operator==(const WordGlyph&, const WordGlyph&) = default;
};

struct TextLine {
    std::string text;  // the words' texts joined by one space
    std::vector<TextWord> words;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint16_t rotation = 0;  // of its glyphs' baselines; the words run along it

    friend bool operator==(const TextLine&, const TextLine&) = default;
};

// The text of a page as a viewer shows it: glyphs wholly outside its visible area are left out, a
// glyph drawn again with the same text at nearly the same place (fake bold, a shadow) counts
// once, and words break at white-space glyphs and at gaps wider than half a space of the font
// beyond the letter spacing of their line (where the font or the size changes, at narrower
// gaps). A line is what is printed along one baseline: glyphs drawn one after another along it
// (slanted, waving, with scripts beside them) stay on it, and each such run joins the line whose
// baseline its own lies nearest, measured by its size and the line's, so that a glyph far taller
// than its neighbours never draws their lines together.
struct PageText {
    std::string text;  // the lines' texts joined by line feeds
    // In reading order: the lines of each baseline rotation top to bottom as that text reads,
    // the rotations that read upright on the displayed page (after its /Rotate) first.
    std::vector<TextLine> lines;
    std::vector<TextWord> words;
    std::vector<TextGlyph> glyphs;  // as interpreted: content order, unsorted, every glyph
    // The glyphs of the words that hold a character of a script written without spaces between
    // words (Han, Hiragana, Katakana, Thai, Lao, Khmer, Myanmar, Tibetan...), word by word, each
    // word's in the order its text reads them (see TextWord::glyphs_from). Such a word is often a
    // whole line, and a term in it is its own glyphs, not the word: this tells which glyphs a part
    // of the word's text was read from. Words of other scripts have none.
    std::vector<WordGlyph> word_glyphs;
    std::vector<RulingSegment> rulings;
    uint64_t page_index = 0;
    // Some of its text is the replacement text (/ActualText) of marked content, read in place of
    // the glyphs the content draws there.
    bool replacement_text = false;
    // The first thing the content draws whose text this reading leaves out or can only guess, as a
    // message names it (empty when there is none): a form nested past kMaxFormDepth, a form whose
    // data cannot be decoded, text in a font of ExtractionFont::collection without a ToUnicode
    // entry, or in a font of ExtractionFont::cmap_bounded, widths_bounded or program_bounded.
    // Text extraction goes on without it (but see `past_bound`); a
    // reader that must have read everything (the redaction audit) cannot.
    std::string unread;
    // Some of its text is what the program of a Type 0 font says its glyphs show, for codes the
    // font gives no ToUnicode entry: a reader that does not read the program (pdftotext) shows
    // such codes as characters of their own value (see TextExtractionOptions::codes_as_text).
    bool program_text = false;
    // Some of its codes are shown in a font whose program's own encoding reads them otherwise than
    // the StandardEncoding the font names (ExtractionFont::own_encoding_text): a reader of the
    // program's encoding (pdftotext) shows other text there (see TextExtractionOptions::own_encodings).
    bool own_encoding_text = false;
    // The first bound that this reading passed, as a message naming it (empty when none): past
    // it, text is left out or may be read otherwise than readers read it. It is unread as well;
    // text extraction fails on such a page rather than show it cut.
    std::string past_bound;
};

// The part of the page a viewer shows, in default user space, corners in order: the crop box
// within the media box. A box of no area is ignored: a media box so is 612 x 792, and a crop box
// so is the media box, as is a crop box that does not meet the media box (or only along an edge).
Rectangle visible_page_area(const PageInfo& page);

// The text of every page, in page-tree order; the first failing page fails the whole. It holds
// every page's records at once: work over a whole document that needs one page at a time should
// go through a TextExtraction instead.
Result<std::vector<PageText>> extract_document_text(const Document& document);
// The text of one page (0-based index). It walks the page tree and loads the page's fonts on
// every call: for many pages of one document use a TextExtraction.
Result<PageText> extract_page_text(const Document& document, uint64_t index);

namespace extract_detail {
struct ExtractionCache;
}

// What extracting the text of many pages of one document shares: the page list, walked once,
// and every font and font table, loaded once for all pages. Pages are then made one at a time,
// in any order, each costing only its own content, so a loop over all pages is linear and holds
// one page's glyphs at a time. A page's text is exactly what extract_page_text gives.
//
// The extraction borrows the document: it must outlive the extraction and must not change
// while the extraction is used (the cached fonts point into it).
struct TextExtraction {
    const Document* document = nullptr;
    std::vector<PageInfo> pages;  // list_pages, in page-tree order
    std::unique_ptr<extract_detail::ExtractionCache> cache;

    TextExtraction();
    ~TextExtraction();
    TextExtraction(TextExtraction&&) noexcept;
    TextExtraction& operator=(TextExtraction&&) noexcept;
};

struct TextExtractionOptions {
    // The text of a page leaves out glyphs lying wholly outside its visible area (see
    // visible_page_area): a viewer does not show them. With this set they are laid out too, as
    // redaction needs, which must find every glyph the content holds.
    bool keep_outside_crop_box = false;
    // A Type 0 font's codes without a ToUnicode entry are read as characters of their own value
    // even where the font program names their glyphs: the text pdftotext shows of them, which
    // redaction must find too.
    bool codes_as_text = false;
    // A simple font whose program's own encoding says otherwise than the StandardEncoding its
    // dictionary names (ExtractionFont::own_encoding_text) is read by the program's encoding: the
    // text pdftotext shows of it, which redaction must find too.
    bool own_encodings = false;
};

// Lists the pages once; fails with the error of list_pages.
Result<TextExtraction> start_text_extraction(const Document& document, const TextExtractionOptions& options = {});
// The text of page `index` (0-based) of the extraction's document; fails like extract_page_text.
Result<PageText> extract_page_text(TextExtraction& extraction, uint64_t index);
// The same into `page`, whose vectors are emptied but keep their room: a loop that passes one
// PageText for every page does not allocate each page's records afresh. After a failure `page`
// holds what the page had shown so far, without its lines.
Status extract_page_text(TextExtraction& extraction, uint64_t index, PageText& page);
// The text of one content stream drawn on its own from `ctm` with `resources` (none: null), as a
// viewer draws a form, an annotation's appearance or a Type 3 glyph procedure: interpreted as a
// page's content is, with the extraction's fonts and within its work bounds, and laid out as the
// text of an unturned page that shows every glyph. `text.page_index` is left as it is. After a
// failure `text` holds what the stream had shown so far, without its lines.
Status extract_content_text(TextExtraction& extraction, ByteView content, const Dictionary* resources,
                            const AffineMatrix& ctm, PageText& text);

// Reading order of upright glyphs: on about the same baseline (within 0.45 of the smaller
// effective size, at least 2) left to right, otherwise higher first. Glyphs of another rotation
// are ordered the same way in the frame of their own baseline, where they read upright.
bool glyph_reading_order(const TextGlyph& a, const TextGlyph& b);
// Left to right.
bool glyph_x_order(const TextGlyph& a, const TextGlyph& b);

// ---------------------------------------------------------------------------------------------
// Tables

// How a table was found; the confidence of a table follows from it.
enum class TableMode : uint8_t {
    TaggedPdf = 0,         // from the structure tree (/Table, /TR, /TH, /TD): 1.0
    GeometricLattice = 1,  // from a grid of ruling lines: 0.95
    GeometricStream = 2,   // from text lines broken at wide gaps: 0.8
};

struct TableCell {
    std::optional<Rectangle> bbox;  // lattice cells only: left, bottom, right, top in page space
    std::string text;
    uint64_t row = 0;  // of the cell's top-left position
    uint64_t col = 0;
    uint64_t row_span = 1;
    uint64_t col_span = 1;
    bool is_header = false;

    friend bool operator==(const TableCell&, const TableCell&) = default;
};

struct ExtractedTable {
    std::vector<TableCell> cells;  // row-major, in the order they were found
    uint64_t page_index = 0;
    uint64_t row_count = 0;
    uint64_t col_count = 0;
    double confidence = 0;
    TableMode mode = TableMode::TaggedPdf;

    friend bool operator==(const ExtractedTable&, const ExtractedTable&) = default;
};

// Bounds that keep a small hostile file from asking for huge tables. No real table comes near
// them; below them the results are exactly those of the rules described at each operation.
//
// A tagged cell's /RowSpan and /ColSpan are taken up to this many (a larger value counts as
// this many).
inline constexpr uint64_t kMaxTableSpan = 1000;
// A tagged table has at most this many columns: a cell placed at or beyond it is dropped (with
// the rest of its row), and a span reaching past it is shortened to end there.
inline constexpr uint64_t kMaxTableColumns = 16384;
// The structure walks of one detect_tables call visit at most this many objects; a structure
// tree that shares elements (a DAG) would otherwise be walked once per path. Past it the call
// fails with SecurityLimit.
inline constexpr uint64_t kMaxStructureVisits = uint64_t(1) << 22;
// Each visit makes at most one cell. The bytes of the tagged cells' texts, over all tables of
// one call, are bounded too: a cell's content may name one marked-content sequence many times,
// and every mention copies its text. Past it the call fails with SecurityLimit.
inline constexpr uint64_t kMaxTaggedTextBytes = uint64_t(1) << 26;
// A geometric table makes one cell per grid position (lattice) or per row and column (stream),
// so a few thousand ruling lines or text segments could ask for millions. A page whose grid or
// rows x columns would exceed this many cells has no table of that kind; nor has a grid whose
// lines lie so close (at huge or infinite coordinates, where they round together) that its
// cells would hold more than this many word copies beyond four per word.
inline constexpr uint64_t kMaxGeometricCells = uint64_t(1) << 18;

// Every table of the document: the tables of the structure tree when it has any (pages without
// one get none), otherwise the geometric tables of each page (detect_geometric_tables), in
// page order. Pages are extracted one at a time; a page whose text cannot be made has no tables
// and no marked-content text, and fails nothing else. Fails with the page-list failure, a
// structure element outside the tables that cannot be resolved, or SecurityLimit past the
// bounds above.
Result<std::vector<ExtractedTable>> detect_tables(const Document& document);

// The tables drawn by the page's ruling lines, top down. Lines that touch or cross one another
// (within 2.5) form one grid, and grids apart from each other are separate tables; a grid is a
// table when it has at least three horizontal and three vertical lines after clustering. Each
// grid cell holds the words whose centres fall within it (grown by 1.0 on every side), left to
// right by x0; the top row is the header.
std::vector<ExtractedTable> detect_lattice_tables(const PageText& page);
// The first (topmost) of them.
std::optional<ExtractedTable> detect_lattice_table(const PageText& page);

// The table of upright text lines that break into at least two segments at gaps of 18 or more: at least
// two such lines; the segments' left edges, clustered within 22, give at least two columns; each
// segment goes to its nearest column (the leftmost of equally near ones).
std::optional<ExtractedTable> detect_stream_table(const PageText& page);

// The page's geometric tables: its lattice tables, else its stream table, found in the frame of
// the rotation most of its words are written in, so that a turned table has its rows and
// columns as its text reads (cell boxes stay in page space). Lines of other rotations play no
// part in a stream table.
std::vector<ExtractedTable> detect_geometric_tables(const PageText& page);
// The first of them.
std::optional<ExtractedTable> detect_geometric_table(const PageText& page);

// Sorts `values` ascending and groups them: a value within `tolerance` of the running mean of the
// last group joins it, any other value opens a new one. Returns the groups' means, ascending.
// NaN values sort after all others and each stays a group of its own.
std::vector<double> cluster_coordinates(std::vector<double>& values, double tolerance);

// Left to right by x0 (for a stable sort).
bool word_x_order(const TextWord& a, const TextWord& b);

// ---------------------------------------------------------------------------------------------
// Text grids

// A table's texts by position: row_count rows of col_count texts each.
using TextGrid = std::vector<std::vector<std::string>>;

// A grid spends a text on every position, filled or not, while a table lists only its cells: a
// few tagged cells can claim thousands of columns on millions of rows. A grid holds at most this
// many positions per cell of its table, or kMinGridPositions whatever the cells; real tables stay
// far below (geometric tables have exactly one cell per position).
inline constexpr uint64_t kGridPositionsPerCell = 64;
inline constexpr uint64_t kMinGridPositions = uint64_t(1) << 16;

// The texts of a table laid out by position: each cell's text at its own row and column, a later
// cell at the same place replacing an earlier one; spans are not spread, and a cell outside the
// counts is left out. Positions no cell fills hold the empty text. Fails with SecurityLimit only
// past the bound above.
Result<TextGrid> table_text_grid(const ExtractedTable& table);

// ---------------------------------------------------------------------------------------------
// JSON text

// One table as one compact JSON object: page_index, mode ("tagged_pdf", "geometric_lattice",
// "geometric_stream"), row_count, col_count, confidence with three decimals, and the cells (row,
// col, row_span, col_span, is_header, text); the bbox is not written.
std::string table_to_json(const ExtractedTable& table);

// Text escaped for use between the double quotes of a JSON string: \" \\ \n \r \t, \u00xx
// (lower-case hex) for the other characters below U+0020, everything else unchanged as UTF-8.
// Every JSON text the system writes escapes its strings with this. Input that is not valid UTF-8
// has each invalid sequence replaced by U+FFFD, so the output is always valid JSON.
std::string json_escape(std::string_view text);
void json_escape(std::string_view text, std::string& out);

}  // namespace ostrivel
