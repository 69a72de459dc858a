/*
 * Names, encodes and measures the standard Type 1 fonts. A StandardFont value is used directly as
 * an index into kPostScriptNames and into standard_metrics::kFonts. classify_standard_font maps a
 * written font name onto that enum: it strips any subset tag up to the first '+', then looks the
 * rest up in an exact, case-sensitive alias table. Text for the fonts that declare WinAnsiEncoding
 * goes out as Windows-1252 bytes through encode_win_ansi, and win_ansi_char reads such bytes back.
 * Widths come either from two coarse Latin-1 tables built at compile time or from the per-font
 * metrics, searched by character.
 */
#include <algorithm>
#include <array>

#include "ostrivel/fonts.hpp"
#include "fonts/standard_metrics.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel {

namespace {

// Indexed by size_t(StandardFont), so the order here fixes the name each enum value gets; for
// example, StandardFont(7) is "Times-BoldItalic".
constexpr std::array<std::string_view, 14> kPostScriptNames = {
    "Helvetica",    "Helvetica-Bold",      "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman",  "Times-Bold",          "Times-Italic",      "Times-BoldItalic",
    "Courier",      "Courier-Bold",        "Courier-Oblique",   "Courier-BoldOblique",
    "Symbol",       "ZapfDingbats",
};

// One alias entry: a name compared byte for byte, with no case folding or trimming, and the font
// it stands for.
struct Alias {
    std::string_view name;
    StandardFont font;
};

// The standard names and the aliases producers write for them (the names of the fonts that stand
// in for them on common systems, and the forms with a style after a comma), as readers know them;
// nothing else.
constexpr Alias kAliases[] = {
    {"Helvetica", StandardFont::Helvetica},
    {"Arial", StandardFont::Helvetica},
    {"ArialMT", StandardFont::Helvetica},
    {"Helvetica-Bold", StandardFont::HelveticaBold},
    {"Helvetica,Bold", StandardFont::HelveticaBold},
    {"Arial,Bold", StandardFont::HelveticaBold},
    {"Arial-Bold", StandardFont::HelveticaBold},
    {"Arial-BoldMT", StandardFont::HelveticaBold},
    {"Helvetica-Oblique", StandardFont::HelveticaOblique},
    {"Helvetica-Italic", StandardFont::HelveticaOblique},
    {"Helvetica,Italic", StandardFont::HelveticaOblique},
    {"Arial,Italic", StandardFont::HelveticaOblique},
    {"Arial-Italic", StandardFont::HelveticaOblique},
    {"Arial-ItalicMT", StandardFont::HelveticaOblique},
    {"Helvetica-BoldOblique", StandardFont::HelveticaBoldOblique},
    {"Helvetica-BoldItalic", StandardFont::HelveticaBoldOblique},
    {"Helvetica,BoldItalic", StandardFont::HelveticaBoldOblique},
    {"Arial,BoldItalic", StandardFont::HelveticaBoldOblique},
    {"Arial-BoldItalic", StandardFont::HelveticaBoldOblique},
    {"Arial-BoldItalicMT", StandardFont::HelveticaBoldOblique},
    {"Times-Roman", StandardFont::TimesRoman},
    {"TimesNewRoman", StandardFont::TimesRoman},
    {"TimesNewRomanPS", StandardFont::TimesRoman},
    {"TimesNewRomanPSMT", StandardFont::TimesRoman},
    {"Times-Bold", StandardFont::TimesBold},
    {"TimesNewRoman,Bold", StandardFont::TimesBold},
    {"TimesNewRoman-Bold", StandardFont::TimesBold},
    {"TimesNewRomanPS-Bold", StandardFont::TimesBold},
    {"TimesNewRomanPS-BoldMT", StandardFont::TimesBold},
    {"TimesNewRomanPSMT,Bold", StandardFont::TimesBold},
    {"Times-Italic", StandardFont::TimesItalic},
    {"TimesNewRoman,Italic", StandardFont::TimesItalic},
    {"TimesNewRoman-Italic", StandardFont::TimesItalic},
    {"TimesNewRomanPS-Italic", StandardFont::TimesItalic},
    {"TimesNewRomanPS-ItalicMT", StandardFont::TimesItalic},
    {"TimesNewRomanPSMT,Italic", StandardFont::TimesItalic},
    {"Times-BoldItalic", StandardFont::TimesBoldItalic},
    {"TimesNewRoman,BoldItalic", StandardFont::TimesBoldItalic},
    {"TimesNewRoman-BoldItalic", StandardFont::TimesBoldItalic},
    {"TimesNewRomanPS-BoldItalic", StandardFont::TimesBoldItalic},
    {"TimesNewRomanPS-BoldItalicMT", StandardFont::TimesBoldItalic},
    {"TimesNewRomanPSMT,BoldItalic", StandardFont::TimesBoldItalic},
    {"Courier", StandardFont::Courier},
    {"CourierNew", StandardFont::Courier},
    {"CourierNewPSMT", StandardFont::Courier},
    {"Courier-Bold", StandardFont::CourierBold},
    {"Courier,Bold", StandardFont::CourierBold},
    {"CourierNew,Bold", StandardFont::CourierBold},
    {"CourierNew-Bold", StandardFont::CourierBold},
    {"CourierNewPS-BoldMT", StandardFont::CourierBold},
    {"Courier-Oblique", StandardFont::CourierOblique},
    {"Courier,Italic", StandardFont::CourierOblique},
    {"CourierNew,Italic", StandardFont::CourierOblique},
    {"CourierNew-Italic", StandardFont::CourierOblique},
    {"CourierNewPS-ItalicMT", StandardFont::CourierOblique},
    {"Courier-BoldOblique", StandardFont::CourierBoldOblique},
    {"Courier,BoldItalic", StandardFont::CourierBoldOblique},
    {"CourierNew,BoldItalic", StandardFont::CourierBoldOblique},
    {"CourierNew-BoldItalic", StandardFont::CourierBoldOblique},
    {"CourierNewPS-BoldItalicMT", StandardFont::CourierBoldOblique},
    {"Symbol", StandardFont::Symbol},
    {"Symbol,Bold", StandardFont::Symbol},
    {"Symbol,Italic", StandardFont::Symbol},
    {"Symbol,BoldItalic", StandardFont::Symbol},
    {"SymbolMT", StandardFont::Symbol},
    {"SymbolMT,Bold", StandardFont::Symbol},
    {"SymbolMT,Italic", StandardFont::Symbol},
    {"SymbolMT,BoldItalic", StandardFont::Symbol},
    {"ZapfDingbats", StandardFont::ZapfDingbats},
};

struct WidthGroup {
    uint16_t width;
    std::u32string_view chars;
};

// Widths of U+0000..U+00FF from groups of characters; everything not listed takes the default.
template <size_t N>
constexpr std::array<uint16_t, 256> width_table(const WidthGroup (&groups)[N], uint16_t fallback) {
    // Every slot starts at the fallback and each group then overwrites its characters, so a
    // character listed in two groups takes the later group's width. Each character indexes the
    // 256-slot table directly and must lie below U+0100.
    std::array<uint16_t, 256> table{};
    for (auto& w : table) w = fallback;
    for (const auto& g : groups)
        for (char32_t c : g.chars) table[c] = g.width;
    return table;
}

// Simplified Helvetica widths; anything not listed, such as the digits and most lowercase letters,
// takes 556.
constexpr WidthGroup kHelveticaGroups[] = {
    {278, U" !',.:;|`Ifil"},
    {333, U"\"()-/[]\\_jrt"},
    {389, U"*"},
    {500, U"J"},
    {667, U"&ABEFKLPSTVXYZ\u00C4"},
    {722, U"CDGHNOQRUw\u00D6\u00DC"},
    {833, U"Mm"},
    {889, U"%"},
    {944, U"W"},
    {1015, U"@"},
};
constexpr auto kHelveticaWidths = width_table(kHelveticaGroups, 556);

// Simplified Times widths; anything not listed, such as the digits and 'b' or 'o', takes 500.
constexpr WidthGroup kTimesGroups[] = {
    {250, U" "},
    {278, U"!',.:;|il"},
    {333, U"()-/[]Ifrt"},
    {389, U"J"},
    {444, U"acejsz\u00E4"},
    {611, U"EFLPSTZ"},
    {722, U"ABCDGHKNOQRUVXYw\u00C4\u00D6\u00DC"},
    {778, U"m"},
    {889, U"M"},
    {944, U"W"},
};
constexpr auto kTimesWidths = width_table(kTimesGroups, 500);

// The characters Windows-1252 places at 0x80..0x9F; 0 marks the five positions it leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D).
constexpr char16_t kWinAnsiHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 0x88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 0x98
};

// The byte Windows-1252 gives a character, or '?' when it has none. Controls and DEL have no
// printable byte and U+0080..U+009F are not characters of the code page.
uint8_t win_ansi_byte(char32_t c) {
    // Printable ASCII and U+00A0..U+00FF share their value with their byte; for example, U+00E9 is
    // 0xE9.
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return uint8_t(c);
    // U+0000 has to be refused before the search, because the table marks undefined positions with
    // 0, and the search would otherwise return 0x81 for it. Characters above U+FFFF cannot appear
    // in the 16-bit table.
    if (c > 0xFFFF || c == 0) return '?';
    // Linear search for the rest: U+20AC sits at index 0 and gives 0x80, and U+2122 at index 25
    // gives 0x99. Controls, DEL and U+0080..U+009F match no entry and fall through to '?'.
    for (size_t i = 0; i < 32; ++i)
        if (kWinAnsiHigh[i] == c) return uint8_t(0x80 + i);
    return '?';
}

}  // namespace

// There is no bounds check here, so font must be one of the 14 values the array covers.
std::string_view standard_font_name(StandardFont font) { return kPostScriptNames[size_t(font)]; }

std::optional<StandardFont> classify_standard_font(std::string_view name) {
    // Only the part up to and including the first '+' is dropped. "ABCDEF+Arial" becomes "Arial",
    // but "X+Y+Helvetica" leaves "Y+Helvetica", which matches nothing, and "ABC+" leaves an empty
    // name.
    if (size_t plus = name.find('+'); plus != std::string_view::npos) name.remove_prefix(plus + 1);
    // A linear, exact comparison; the first matching alias decides the font.
    for (const auto& alias : kAliases)
        if (alias.name == name) return alias.font;
    return std::nullopt;
}

Dictionary standard_font_dictionary(StandardFont font) {
    Dictionary dict{
        {"Type", PdfObject::name("Font")},
        {"Subtype", PdfObject::name("Type1")},
        {"BaseFont", PdfObject::name(standard_font_name(font))},
    };
    // Symbol and ZapfDingbats get no Encoding entry and keep only the three entries above. Every
    // other font declares WinAnsiEncoding, the byte mapping that encode_win_ansi produces.
    if (font != StandardFont::Symbol && font != StandardFont::ZapfDingbats)
        dict.set("Encoding", PdfObject::name("WinAnsiEncoding"));
    return dict;
}

double helvetica_char_width(char32_t c) {
    // Characters past U+00FF get 556, the same fallback the table was built with, so the two
    // values have to stay equal.
    return c < kHelveticaWidths.size() ? kHelveticaWidths[c] : 556.0;
}

double times_char_width(char32_t c) { return c < kTimesWidths.size() ? kTimesWidths[c] : 500.0; }

std::optional<double> standard_font_char_width(StandardFont font, char32_t c) {
    const size_t index = size_t(font);
    // Out-of-range enum values and characters above U+FFFF give no width instead of indexing past
    // kFonts.
    if (index >= std::size(standard_metrics::kFonts) || c > 0xFFFF) return std::nullopt;
    const auto table = standard_metrics::kFonts[index];
    // Binary search, so each font's table must be sorted by ascending character, or lower_bound
    // can miss an entry.
    auto it = std::lower_bound(table.begin(), table.end(), c,
                               [](const standard_metrics::Width& w, char32_t v) { return w.character < v; });
    // A character the font's metrics don't list, such as U+4E00 in Helvetica, has no width.
    if (it == table.end() || it->character != c) return std::nullopt;
    return double(it->width);
}

char32_t win_ansi_char(uint8_t byte) {
    // Only the 27 defined characters of 0x80..0x9F differ from their byte. Every other byte,
    // including the five undefined ones, reads as the code point of the same value; for example,
    // 0x81 gives U+0081.
    if (byte >= 0x80 && byte <= 0x9F && kWinAnsiHigh[byte - 0x80] != 0) return kWinAnsiHigh[byte - 0x80];
    return byte;
}

std::string encode_win_ansi(std::string_view text) {
    std::string out;
    // Each decoded character becomes exactly one byte, so valid UTF-8 input never yields more
    // bytes than it has. Characters without a byte become '?'.
    out.reserve(text.size());
    for (char32_t c : utf8_to_u32(text)) out += char(win_ansi_byte(c));
    return out;
}

}  // namespace ostrivel
