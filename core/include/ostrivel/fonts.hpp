// Fonts for generated documents: the 14 standard fonts with their simplified metrics and WinAnsi
// text, and TrueType font files handed in by a caller.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrivel/document.hpp"
#include "ostrivel/error.hpp"
#include "ostrivel/object.hpp"

namespace ostrivel {

// ---------------------------------------------------------------------------------------------
// Standard fonts

// The 14 standard fonts. The numeric order is relied on: 0-3 Helvetica, 4-7 Times, 8-11 Courier,
// and within each family the second and fourth members are the bold faces.
enum class StandardFont : uint8_t {
    Helvetica,
    HelveticaBold,
    HelveticaOblique,
    HelveticaBoldOblique,
    TimesRoman,
    TimesBold,
    TimesItalic,
    TimesBoldItalic,
    Courier,
    CourierBold,
    CourierOblique,
    CourierBoldOblique,
    Symbol,
    ZapfDingbats,
};

// The PostScript name written as /BaseFont, e.g. "Helvetica-BoldOblique".
std::string_view standard_font_name(StandardFont font);

// Which standard font a document's or caller's font name stands for. A subset prefix ("ABCDEF+")
// is dropped up to the first '+'; the rest must equal one of the standard names or the aliases
// readers know for them (Arial, Arial,Bold, ArialMT, TimesNewRoman, TimesNewRomanPS-BoldMT,
// CourierNew, Symbol,Italic, SymbolMT, ...) exactly.
std::optional<StandardFont> classify_standard_font(std::string_view name);

// A new font dictionary for the font: /Type /Font /Subtype /Type1 /BaseFont, and
// /Encoding /WinAnsiEncoding except for Symbol and ZapfDingbats.
Dictionary standard_font_dictionary(StandardFont font);

// Simplified advance widths in 1/1000 em, used where a page font carries no widths.
double helvetica_char_width(char32_t c);
double times_char_width(char32_t c);

// The advance width (1/1000 em) of the character's glyph in the font's own metrics, as viewers
// measure text in an unembedded standard font that has no /Widths; none when the font has no
// glyph for the character. The glyphs of Symbol and ZapfDingbats are those of the characters
// their own encodings give them.
std::optional<double> standard_font_char_width(StandardFont font, char32_t c);
// UTF-8 text to WinAnsi (Windows-1252) bytes, exactly one byte per character; characters the code
// page lacks, and control characters, become '?'. Invalid UTF-8 counts one character per
// maximal invalid sequence.
std::string encode_win_ansi(std::string_view text);

// The character a WinAnsi (Windows-1252) byte stands for. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D), like every byte outside 0x80..0x9F, read as the
// character of the same value.
char32_t win_ansi_char(uint8_t byte);

// ---------------------------------------------------------------------------------------------
// TrueType fonts

// Character code -> glyph id, in ascending code order.
using TrueTypeCmap = std::map<uint32_t, uint16_t>;

// A caller's font file, read just enough to embed it whole and map characters to glyphs.
struct TrueTypeFont {
    std::string postscript_name;          // name ID 6, or "OstrivelEmbeddedTTF"
    std::vector<uint16_t> advance_widths; // font units, one per glyph
    Bytes data;                           // the whole font file
    std::array<int16_t, 4> bbox{};        // xMin, yMin, xMax, yMax from head
    TrueTypeCmap cmap;
    uint16_t units_per_em = 1;            // never 0
    int16_t ascender = 0;
    int16_t descender = 0;
    uint16_t num_glyphs = 0;
};

// Where one table lies in the font file.
struct TrueTypeTableRecord {
    uint32_t offset = 0;
    uint32_t length = 0;
};

// The font's table directory: 4-byte tag -> record, every record lying within the file.
using TrueTypeDirectory = std::map<std::string, TrueTypeTableRecord, std::less<>>;

// A format-4 or format-12 character map may ask for far more codes than its size suggests
// (65,536 per 12-byte group, or per 8-byte segment); reading stops after this many codes, the
// size of the whole Unicode code space, which no ordinary font reaches.
inline constexpr uint32_t kMaxCmapCodes = 0x110000;

// Reads the font file. Fails with Validation for a file too short or truncated ("Truncated TTF
// table directory", or "Truncated TTF <tag> table" for a table record reaching past the end of
// the data), a missing head, hhea, maxp, hmtx or cmap table, or a truncated head or hhea table.
Result<TrueTypeFont> parse_truetype(ByteView data);

// The bytes of the table with this tag, or Validation "Missing required TTF table '<tag>'".
Result<ByteView> find_truetype_table(const TrueTypeDirectory& directory, ByteView data,
                                     std::string_view tag);

// The character map of a cmap table: its last format-12 subtable of platform 0 or 3, else its
// first format-4 one. Damaged parts are skipped; never fails.
TrueTypeCmap parse_cmap_table(ByteView cmap);

// The PostScript name (name ID 6, platform 1 or 3) of a name table, spaces turned into '-'.
std::optional<std::string> read_postscript_name(ByteView name);

// ---------------------------------------------------------------------------------------------
// Embedded font programs
//
// What the font program embedded in a document tells about the text of its glyphs, for fonts
// whose dictionary does not tell (no ToUnicode map, codes of a symbolic font).

struct TrueTypeGlyphText {
    // Glyphs the program holds: maxp's count, cut to what its loca or hmtx table can back.
    uint16_t glyph_count = 0;
    // post table glyph names (formats 1 and 2) by glyph id; empty for a glyph without one, and
    // shorter than the glyph count (or empty) when the table names fewer.
    std::vector<std::string> names;
    // The glyph of each one-byte code by the (3,0) map (the code itself, or from U+F000, U+F100
    // or U+F200) or else the (1,0) map; 0 for none. `has_byte_map`: the program has either map.
    std::array<uint16_t, 256> byte_glyphs{};
    bool has_byte_map = false;
    // The first character the Unicode map ((3,1), (3,10) or platform 0) takes to each glyph, by
    // glyph id; 0 for none; empty when the program has no Unicode map.
    std::vector<char32_t> characters;
    // The walk of the Unicode map stopped at its bound (below) with glyphs it had not reached:
    // their characters are not known here.
    bool bounded = false;
};

// Reads the glyph names and character maps of a TrueType program. Never fails: a damaged or
// missing table leaves its part empty. The walk of the Unicode map visits at most 4096 codes
// plus 16 for each byte of the program (a map whose parts do not overlap needs no more than a
// program of 70 kB has, however large the map).
TrueTypeGlyphText read_truetype_glyph_text(ByteView font);

// The glyph the program's Unicode map gives the character, if any.
std::optional<uint16_t> truetype_unicode_glyph(ByteView font, char32_t c);

// The built-in encoding of a Type 1 font program (the "dup <code> /<name> put" entries of its
// clear-text part): code -> glyph name. Empty for a program using the standard encoding.
std::map<uint8_t, std::string> read_type1_encoding(ByteView program);
// The same for a CFF (Type 1C) program: the codes of its own encoding with the names its charset
// gives their glyphs. Empty for a program using a standard encoding, and for a CID-keyed one.
std::map<uint8_t, std::string> read_cff_encoding(ByteView program);

// ---------------------------------------------------------------------------------------------
// TrueType embedding
//
// Unicode text in a caller's font is written as a composite font: two-byte glyph ids in the
// content stream (Identity-H), the whole font file embedded, widths for the glyphs in use and a
// ToUnicode CMap so the text can be extracted again.

// Glyph id -> the character it was drawn for, in ascending glyph order; glyph 0 is never a key.
using GlyphUnicodeMap = std::map<uint16_t, char32_t>;

struct GlyphEncoding {
    Bytes bytes;          // two bytes per character: the big-endian glyph id, 0 when unmapped
    GlyphUnicodeMap map;  // each non-zero glyph -> the last character drawn with it
};

// UTF-8 text to glyph ids of the font (invalid UTF-8 counts as U+FFFD). Never fails.
GlyphEncoding encode_glyph_ids(const TrueTypeFont& font, std::string_view text);

// Adds the font's five objects to the document (font file, descriptor, descendant CIDFontType2,
// ToUnicode CMap, Type0 font, in this order) and returns the id of the Type0 font. /W lists the
// glyphs of `map` only; the font file is embedded whole. Never fails.
ObjectId embed_truetype_font(const TrueTypeFont& font, Document& document, const GlyphUnicodeMap& map);

// The text of a ToUnicode CMap mapping each glyph of `map` (as a two-byte code) to its character.
std::string build_to_unicode_cmap(const GlyphUnicodeMap& map);

}  // namespace ostrivel
