// Helpers shared by the font code and the content interpreter: a font's standard-font class is
// worked out once per shown string, not once per glyph, and decoded glyphs reuse one buffer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ostrivel/extract.hpp"
#include "ostrivel/fonts.hpp"

namespace ostrivel {

// glyph_name_to_unicode with the longer list of names that font programs use (accented letters,
// Greek, Cyrillic, punctuation and symbols of the Adobe Glyph List); the same rules otherwise.
std::optional<std::string> font_glyph_name_to_unicode(std::string_view name);

// The text of a code of a simple font's base encoding: a view of a table's text, or of `own`
// where it is made here; empty where the encoding gives the code no character (a control code
// among them).
std::string_view base_text(SimpleEncoding encoding, uint8_t code, std::string& own);

// The standard font whose metrics measure glyphs the font has no width for.
std::optional<StandardFont> font_metrics_class(const ExtractionFont& font);

// glyph_width with the font's class already known.
double glyph_width_with(const ExtractionFont& font, std::optional<StandardFont> metrics, uint32_t code,
                        std::string_view text);

// One code of a shown string, as decode_with_cmap splits it at some position: its byte length,
// its value, and its mapped text (null when the map has none).
struct CmapStep {
    size_t length;
    uint32_t code;
    const std::string* mapped;
};
// The value of the `n` bytes at p, big-endian (the caller has checked that they lie within).
uint32_t code_at(ByteView bytes, size_t p, size_t n);

// The byte length of the code at p by the first of the code space ranges that holds it; 1 when
// none does.
size_t codespace_length(const std::vector<CodespaceRange>& ranges, ByteView bytes, size_t p);

// Which code byte lengths (index 1 to 4) the map has entries of.
std::array<bool, 5> mapped_code_lengths(const ToUnicodeMap& map);
CmapStep cmap_step(const ToUnicodeMap& map, const std::array<bool, 5>& mapped_lengths, ByteView bytes, size_t p);

// The mapped text of a code of known byte length: the entry of that length, else one of another
// length with the same value (a map may give two-byte codes one-byte entries, and the reverse).
const std::string* cmap_text(const ToUnicodeMap& map, size_t length, uint32_t code);

// The codes of a shown string in order, each with its text (valid while the call lasts), as
// decode_with_cmap splits them; stops early, returning false, when `visit` returns false.
bool for_each_cmap_code(const ToUnicodeMap& map, ByteView bytes,
                        const std::function<bool(std::string_view text, uint32_t code)>& visit);

// What an embedded encoding CMap says: its code space ranges, and its cidchar and cidrange
// entries in stream order (up to kMaxCidRanges; a cidchar entry is a range of one code).
struct EncodingCmap {
    std::vector<CodespaceRange> codespace;
    std::vector<CidRange> cids;
    bool bounded = false;  // entries or ranges past the bounds were ignored
    // Its writing mode (/WMode, in its dictionary or its program), or that of the CMap it uses,
    // where one is given: whether it is 1, vertical.
    std::optional<bool> vertical;
};
// Parses the decoded bytes of an encoding CMap stream as parse_tounicode_cmap does a ToUnicode
// map: tolerant, never failing.
EncodingCmap parse_encoding_cmap(ByteView data);

// The CID a composite font's code (of the given byte length) selects.
uint32_t code_cid(const ExtractionFont& font, size_t length, uint32_t code);

// The text and width of every code of a simple font, worked out once for all its strings.
struct SimpleCodeTable {
    std::array<std::string, 256> text;
    std::array<double, 256> width;
};

// Makes the font read its codes by its program's own encoding where that says otherwise than the
// StandardEncoding it names (ExtractionFont::own_encoding_text), as pdftotext reads them.
void read_by_own_encoding(ExtractionFont& font);

// The table of a simple font; none for a composite one.
std::unique_ptr<SimpleCodeTable> simple_code_table(const ExtractionFont& font, std::optional<StandardFont> metrics);

// decode_shown_string into a caller's buffer (cleared first). Glyph texts can be far longer
// than the bytes that show them (a long ToUnicode entry or glyph name, once per code): the
// decoding stops, returning false, as soon as the texts pass `text_limit` bytes.
// A simple font's table, when given, answers for its codes. Without `keep_text` the glyphs get
// their codes, places and widths but no text (nor does text count against the limit): what
// placing them needs.
bool decode_shown_string_into(const ExtractionFont& font, std::optional<StandardFont> metrics, ByteView bytes,
                              std::vector<DecodedGlyph>& out, uint64_t text_limit = UINT64_MAX,
                              const SimpleCodeTable* table = nullptr, bool keep_text = true);

}  // namespace ostrivel
