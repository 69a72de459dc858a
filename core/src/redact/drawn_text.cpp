// The glyphs of content read in the order they are drawn, for the audit: readers group glyphs
// into words and lines each in their own way (pdftotext keeps a word whole across a gap of a
// tenth of an em, mutool across three twentieths, and mutool follows a baseline at any angle and
// letters raised or lowered by most of an em), so a term that the page text splits may still be
// read whole by one of them. Read glyph after glyph along the baseline, with white space and
// format characters left out, no such grouping can hide it.
#include <algorithm>
#include <cmath>

#include "ostrivel/syntax.hpp"
#include "redact/internal.hpp"

namespace ostrivel::redact_detail {

namespace {

// Unicode's format characters (general category Cf, 14.0): the soft hyphen, zero-width spaces
// and joiners, direction marks, the byte order mark and the like, which show nothing.
struct Range {
    char32_t first, last;
};
constexpr Range kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool is_format_character(char32_t c) {
    if (c < 0xAD) return false;
    for (const Range& r : kFormatCharacters)
        if (c >= r.first && c <= r.last) return true;
    return false;
}

// The character at byte i of UTF-8 text and its byte length (a stray byte: itself, one byte).
std::pair<char32_t, size_t> char_at(std::string_view text, size_t i) {
    const auto c = uint8_t(text[i]);
    const size_t length = c < 0xC0 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (length == 1 || i + length > text.size()) return {c, 1};
    char32_t cp = length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < length; ++k) cp = cp << 6 | (uint8_t(text[i + k]) & 0x3F);
    return {cp, length};
}

// Appends the text without its white space and format characters.
void append_visible(std::string_view text, std::string& out) {
    for (size_t i = 0; i < text.size();) {
        const auto [c, length] = char_at(text, i);
        if (!is_unicode_white_space(c) && !is_format_character(c)) out.append(text.substr(i, length));
        i += length;
    }
}

// Text as the drawn reading compares it: its compatibility normal form in lower case, without
// white space and format characters (the normal form can make spaces, as of a spacing accent).
void append_folded(std::string_view text, std::string& out) {
    if (is_ascii(text)) {
        for (char c : text)
            if (!is_unicode_white_space(uint8_t(c))) out.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
        return;
    }
    append_visible(lowercase_text(nfkc_text(text)), out);
}

// How far two glyphs drawn one after the other may stand apart and still be read as one word by
// some reader, in ems of the larger: along the baseline, past the end of the first (readers join
// up to 0.1 and 0.15 em), or back from its origin (kerning, accents set over a letter); across it
// (mutool keeps letters raised or lowered by up to three quarters of an em on their line).
constexpr double kMaxGap = 0.15;
constexpr double kMaxBack = 0.3;
constexpr double kMaxAcross = 0.8;
// Baselines within this cosine of each other run the same way (about 15 degrees).
constexpr double kSameDirection = 0.966;

// Whether a reader may read `next` on from `last` in one word.
bool reads_on(const TextGlyph& last, const TextGlyph& next) {
    const double ux = last.baseline_dx, uy = last.baseline_dy;
    if (ux * next.baseline_dx + uy * next.baseline_dy < kSameDirection) return false;
    const double em = std::max(effective_size(last), effective_size(next));
    const double dx = next.origin_x - last.origin_x, dy = next.origin_y - last.origin_y;
    const double along = dx * ux + dy * uy, across = dy * ux - dx * uy;
    // Every comparison fails on NaN: such a glyph stands apart.
    return std::fabs(across) <= kMaxAcross * em && along >= -kMaxBack * em && along - last.width <= kMaxGap * em;
}

}  // namespace

SpacelessTerm::SpacelessTerm(std::string_view term) {
    // Each word alone, so that where they meet is known.
    std::string word;
    auto add_word = [&](std::string_view letters) {
        word.clear();
        append_folded(letters, word);
        if (word.empty()) return;
        if (!text.empty()) joins.push_back(text.size());
        text += word;
    };
    size_t start = 0;
    for (size_t i = 0; i < term.size();) {
        const auto [c, length] = char_at(term, i);
        if (is_unicode_white_space(c)) {
            add_word(term.substr(start, i - start));
            start = i + length;
        }
        i += length;
    }
    add_word(term.substr(start));
}

void read_in_drawing_order(std::span<const TextGlyph> glyphs, DrawnText& out) {
    out.text.clear();
    out.breaks.clear();
    std::string word;
    const TextGlyph* last = nullptr;
    auto flush = [&] {
        if (word.empty()) return;
        if (!out.text.empty()) out.breaks.push_back(out.text.size());
        append_folded(word, out.text);
        word.clear();
    };
    std::string visible;
    for (const TextGlyph& glyph : glyphs) {
        const std::string_view text = glyph.text;
        const bool plain = text.size() == 1 && uint8_t(text[0]) > 0x20 && uint8_t(text[0]) < 0x7F;
        if (!plain) {
            visible.clear();
            append_visible(text, visible);
            if (visible.empty()) continue;  // a space or a format character: only its gap counts
        }
        if (last && !reads_on(*last, glyph)) flush();
        word += plain ? text : std::string_view(visible);
        last = &glyph;
    }
    flush();
}

bool holds_term(const DrawnText& text, const SpacelessTerm& term) {
    const std::string& needle = term.text;
    if (needle.empty()) return false;
    for (size_t at = text.text.find(needle); at != std::string::npos; at = text.text.find(needle, at + 1)) {
        // The glyphs must be read on from one another wherever the term's letters meet; where its
        // words meet they may stand apart.
        bool whole = true;
        for (auto b = std::upper_bound(text.breaks.begin(), text.breaks.end(), at);
             b != text.breaks.end() && *b < at + needle.size(); ++b) {
            if (!std::binary_search(term.joins.begin(), term.joins.end(), *b - at)) {
                whole = false;
                break;
            }
        }
        if (whole) return true;
    }
    return false;
}

}  // namespace ostrivel::redact_detail
