// Page text: the glyphs of a page put into reading order, grouped into lines and split into
// words.
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <map>

#include "extract/interpreter_internal.hpp"
#include "object/arithmetic.hpp"
#include "syntax/unicode_properties.hpp"

namespace ostrivel {

namespace {

using extract_detail::FrameBox;
using extract_detail::max_of;
using extract_detail::min_of;

using extract_detail::Level;
using extract_detail::GlyphChain;
using extract_detail::GlyphKey;
using extract_detail::kNoChain;
using extract_detail::PlacedGlyph;
using extract_detail::ExtractionCache;
using extract_detail::is_word_text;

// Glyphs of one size are as far apart at their box bottoms as at their baselines (0.2 of the
// effective size above the bottoms); between sizes a subscript's box bottom and a superscript's
// baseline lie nearer to those of the text they belong to, so glyphs are on one line when either
// lies within the tolerance.
Level level(double y0, double size) {
    const double descent = 0.2 * size;
    return {y0, std::isfinite(descent) ? y0 + descent : y0};
}

bool same_line(const Level& a, const Level& b, double tolerance) {
    return std::fabs(a.bottom - b.bottom) <= tolerance || std::fabs(a.base - b.base) <= tolerance;
}

// Reading order in one frame, from the boxes' left edges, the levels and the effective sizes:
// on about the same line left to right, otherwise higher first. min_of/max_of take the number
// when one side is NaN; a NaN tolerance falls to the 2.0 floor.
bool reads_before(double ax0, const Level& a, double asize, double bx0, const Level& b, double bsize) {
    if (same_line(a, b, max_of(0.45 * min_of(asize, bsize), 2.0))) return ax0 < bx0;
    return a.bottom > b.bottom;
}

}  // namespace

bool glyph_reading_order(const TextGlyph& a, const TextGlyph& b) {
    const double asize = effective_size(a), bsize = effective_size(b);
    return reads_before(a.x0, level(a.y0, asize), asize, b.x0, level(b.y0, bsize), bsize);
}

bool glyph_x_order(const TextGlyph& a, const TextGlyph& b) { return a.x0 < b.x0; }

namespace {

// The character of UTF-8 text at `i`, moving `i` past it; none for a four-byte character or a
// malformed sequence (neither white space nor a mark).
std::optional<char32_t> next_char(std::string_view text, size_t& i) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
    const size_t length = p[0] < 0x80 ? 1 : p[0] < 0xE0 ? 2 : p[0] < 0xF0 ? 3 : 4;
    if (length == 4 || length > text.size() - i) return std::nullopt;
    size_t read = 0;
    const char32_t c = decode_utf8_at(p, length, read);
    i += length;
    return c;
}

// Empty text, or text of white space only.
bool is_blank(std::string_view text) {
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    if (n > 0 && p[0] > 0x20 && p[0] < 0x7F) return false;  // most glyphs show a printable ASCII letter
    for (size_t i = 0; i < n;) {
        const std::optional<char32_t> c = next_char(text, i);
        if (!c || !is_unicode_white_space(*c)) return false;
    }
    return true;
}

// Whether a character is drawn over or under a letter rather than beside it: a combining mark,
// a spacing accent or a modifier letter, or a vowel sign or other mark of the Indic, Thai and Lao
// scripts (shaped text draws them as glyphs of their own, on their letters).
bool is_mark_char(char32_t c) {
    switch (c) {
    case '^': case '`': case '~': case 0xA8: case 0xAF: case 0xB4: case 0xB8: return true;
    default: break;
    }
    if (c < 0x2B0) return false;
    if (c <= 0x2FF) return true;  // modifier letters: spacing accents
    if (c >= 0x900 && c <= 0xD7F) {
        const char32_t offset = c & 0x7F;  // the Indic blocks share one layout (Sinhala's does not)
        return (offset >= 0x01 && offset <= 0x03) || offset == 0x3C || (offset >= 0x3E && offset <= 0x4D) ||
               (offset >= 0x55 && offset <= 0x57) || offset == 0x62 || offset == 0x63;
    }
    if ((c >= 0xD81 && c <= 0xD83) || c == 0xDCA || (c >= 0xDCF && c <= 0xDDF) || c == 0xDF2 || c == 0xDF3)
        return true;  // Sinhala
    if (c == 0xE31 || (c >= 0xE34 && c <= 0xE3A) || (c >= 0xE47 && c <= 0xE4E)) return true;  // Thai
    if (c == 0xEB1 || (c >= 0xEB4 && c <= 0xEBC) || (c >= 0xEC8 && c <= 0xECD)) return true;  // Lao
    return unicode_combining_class(c) != 0;
}

// A glyph whose text is marks alone.
bool is_mark(std::string_view text) {
    if (text.empty() || (uint8_t(text[0]) > 0x20 && uint8_t(text[0]) < 0x7F && text[0] != '^' && text[0] != '`' &&
                         text[0] != '~'))
        return false;
    for (size_t i = 0; i < text.size();) {
        const std::optional<char32_t> c = next_char(text, i);
        if (!c || !is_mark_char(*c)) return false;
    }
    return true;
}

// Content usually shows text in reading order already: one pass finds that, and then there is
// nothing to sort (for a consistent order a stable sort of sorted input changes nothing).
template <class It, class Less>
void sort_stably(It first, It last, Less less) {
    if (!std::is_sorted(first, last, less)) std::stable_sort(first, last, less);
}

void unite(FrameBox& box, const FrameBox& other) {
    box.x0 = min_of(box.x0, other.x0);
    box.y0 = min_of(box.y0, other.y0);
    box.x1 = max_of(box.x1, other.x1);
    box.y1 = max_of(box.y1, other.y1);
}

FrameBox box_of(const TextGlyph& g) { return {g.x0, g.y0, g.x1, g.y1}; }

// The glyph's space, or a quarter of its size where it has none (a glyph not made by the
// interpreter).
double space_of(const TextGlyph& g) { return g.space > 0 ? g.space : 0.25 * effective_size(g); }

// Whether two effective sizes differ by more than a twentieth: a superscript or subscript next
// to its base, where the spacing of neither size applies.
bool sizes_differ(double a, double b) { return std::fabs(a - b) > 0.05 * max_of(a, b); }

// A glyph with the same text drawn again at nearly the same place (fake bold, a shadow) is shown
// once: within a tenth of its size (and half its own width) along the line, a fifth across it.
// Text of size 0 draws every glyph at one place: none of it repeats another.
bool repeats(const PlacedGlyph& g, const std::vector<const PlacedGlyph*>& kept) {
    if (g.glyph->text.empty()) return false;
    const double along = min_of(0.1 * g.size, 0.5 * (g.x1 - g.x0)), across = 0.2 * g.size;
    for (size_t k = kept.size(); k-- > 0;) {
        const PlacedGlyph& other = *kept[k];
        if (!(g.x0 - other.x0 <= along)) break;  // sorted by x0: the earlier ones lie further left
        if (other.glyph->text == g.glyph->text && std::fabs(other.level.base - g.level.base) <= across &&
            !sizes_differ(other.size, g.size))
            return g.size > 0;
    }
    return false;
}

}  // namespace

namespace extract_detail {

// Whether a character belongs to words: a letter, a digit or a mark of any script, not a sign
// or punctuation (the blocks of those: Latin-1's signs, general punctuation to the arrows and
// mathematical operators and shapes, the CJK and fullwidth signs, the private use area, the
// pictographs).
bool is_word_char(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;
    if (c == 0xD7 || c == 0xF7) return false;
    if (c < 0x2000) return c != 0x37E && c != 0x387;  // Greek question mark, ano teleia
    if (c < 0x2C00) return false;
    if (c >= 0x2E00 && c < 0x3040) return c >= 0x3005 && c <= 0x3007;  // iteration marks, ideographic zero
    if (c >= 0xE000 && c < 0xF900) return false;
    if (c >= 0xFE00 && c < 0xFE70) return false;
    if (c >= 0xFF00 && c < 0xFFF0)
        return (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A) ||
               c >= 0xFF66;
    if (c >= 0xFFF0 && c < 0x10000) return false;
    if (c >= 0x1F000 && c < 0x20000) return false;
    return true;
}

// Whether a glyph's text is of words only (see is_word_char).
bool is_word_text(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    if (text.empty()) return false;
    for (size_t i = 0; i < text.size();) {
        size_t length = 0;
        if (!is_word_char(decode_utf8_at(p + i, text.size() - i, length))) return false;
        i += length;
    }
    return true;
}

namespace {

// The blocks of the scripts written without spaces (see writes_without_spaces), ascending.
constexpr CharRange kUnspacedScripts[] = {
    {0x0E00, 0x0FFF},   {0x1000, 0x109F},   {0x1780, 0x17FF},   {0x1950, 0x1AAF},   {0x1B00, 0x1B7F},
    {0x2E80, 0x2FFF},   {0x3001, 0x312F},   {0x3190, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA980, 0xA9FF},   {0xAA60, 0xAADF},   {0xF900, 0xFAFF},   {0xFE10, 0xFE1F},   {0xFE30, 0xFE4F},
    {0xFF61, 0xFF9F},   {0x16FE0, 0x16FFF}, {0x1AFF0, 0x1B2FF}, {0x20000, 0x3FFFF},
};

}  // namespace

bool writes_without_spaces(char32_t c) {
    if (c < 0x0E00) return false;
    return in_char_ranges(kUnspacedScripts, c);
}

bool holds_unspaced_script(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size(); ++i) {
        if (p[i] < 0xE0) continue;  // every such character takes three bytes or four
        size_t length = 0;
        if (writes_without_spaces(decode_utf8_at(p + i, text.size() - i, length))) return true;
    }
    return false;
}

}  // namespace extract_detail

namespace {

// How far apart the letters of a line's words stand, in spaces of their fonts: the gap a quarter
// of the line's pairs of letters stay within (none below zero), when the line has pairs enough
// to tell. Letter-spaced text keeps its words whole: a gap breaks a word only when it is half a
// space wider than this. A sign or punctuation beside a letter tells of it only where the two
// stand close (kTightGap: a number's point, a comma after a word): a formula sets its signs apart
// by spaces of its own (a sixth to a third of an em around relations, operators, commas and
// braces), and a line of formulas would otherwise read as letter-spaced, its terms run together
// ("a 6=0" for "a ≠ 0"). Nor does one glyph repeated (the dots of a leader, a rule of dashes): a
// leader of twenty spaced dots after a word of eight letters would otherwise set the measure,
// and the dots would join each other and the word.
constexpr double kTightGap = 0.25;  // in spaces

double letter_spacing(const std::vector<const PlacedGlyph*>& kept, std::vector<double>& gaps) {
    gaps.resize(kept.size());
    size_t count = 0;
    for (size_t k = 1; k < kept.size(); ++k) {
        const PlacedGlyph& p = *kept[k - 1];
        const PlacedGlyph& g = *kept[k];
        if (p.blank || g.blank || sizes_differ(p.size, g.size) || p.glyph->text == g.glyph->text) continue;
        const double gap = (g.x0 - p.x1) / g.space;
        if (!(gap <= kTightGap) && (!is_word_text(p.glyph->text) || !is_word_text(g.glyph->text))) continue;
        if (gap == gap) gaps[count++] = gap;
    }
    gaps.resize(count);
    if (gaps.size() < 3) return 0;
    auto quarter = gaps.begin() + ptrdiff_t(gaps.size() / 4);
    std::nth_element(gaps.begin(), quarter, gaps.end());
    return std::clamp(*quarter, 0.0, 1.0);
}

// Whether the gap from p to g ends a word: more than half a space beyond the line's letter
// spacing; where the size changes (a superscript, a subscript), any gap clearly wider than the
// rounding of positions (three hundredths of the size before it), as pdftotext reads it. Where the
// font changes the narrower space counts: a word set in a proportional font before one in a
// monospaced font is still a word of its own. A change of font where the letters stand apart
// beyond the line's letter spacing is a break too: a word does not change its font across a
// gap (a label and its value set in two fonts and drawn a sliver apart are two words).
bool breaks_word(const PlacedGlyph& p, const PlacedGlyph& g, double spacing) {
    const double gap = g.x0 - p.x1;
    if (sizes_differ(p.size, g.size)) return gap > 0.03 * p.size;
    const double space = min_of(p.space, g.space);
    if (gap > (spacing + 0.5) * space) return true;
    return gap > spacing * space + 0.1 * min_of(p.size, g.size) && p.glyph->font != g.glyph->font;
}

// Whether text holds exactly one character.
bool is_one_char(std::string_view text) {
    size_t i = 0;
    return !text.empty() && next_char(text, i) && i == text.size();
}

// A line of letters set apart from one another (a formula of single symbols, a heading spaced
// out letter by letter): no two of its letters stand closer than a tenth of their size at one
// size. The word breaks of such a line are where its gaps are wide for it: at 1.3 times its
// narrowest gap, but never wider than 0.4 of the size of its first letter, as pdftotext reads
// it ("= x2" for "=", a gap of 3.4, "x" and a superscript 0.7 after it; "ANEXO" for five
// capitals set 0.3 of their size apart). White space still breaks words. None when the line is
// not of that kind.
std::optional<double> single_letter_break(const std::vector<const PlacedGlyph*>& kept) {
    const PlacedGlyph* previous = nullptr;
    const PlacedGlyph* first = nullptr;
    double narrowest = 0;
    size_t letters = 0;
    for (const PlacedGlyph* g : kept) {
        if (g->blank) continue;
        if (!is_one_char(g->glyph->text)) return std::nullopt;
        if (previous) {
            const double gap = g->x0 - previous->x1;
            if (!(gap > 0.1 * previous->size) && !sizes_differ(previous->size, g->size)) return std::nullopt;
            narrowest = letters == 1 ? gap : min_of(narrowest, gap);
        } else {
            first = g;
        }
        previous = g;
        ++letters;
    }
    if (letters < 2) return std::nullopt;
    if (!(narrowest > 0)) return 0.03 * first->size;
    return min_of(extract_detail::kSpacedLettersRatio * narrowest, extract_detail::kSpacedLettersMaxGap * first->size);
}

// Whether a white-space glyph lies over a glyph of another run of the line that shows text:
// spaces that a clip hides, drawn on past the end of their cell over the next column, say
// nothing of the words of that column and must not break them. Its neighbours in left-to-right
// order are the only glyphs it can overlap in good part.
bool lies_over_other_run(const std::vector<const PlacedGlyph*>& line, size_t k) {
    const PlacedGlyph& blank = *line[k];
    auto over = [&](const PlacedGlyph& other) {
        if (other.blank || other.chain == blank.chain) return false;
        const double overlap = min_of(blank.x1, other.x1) - max_of(blank.x0, other.x0);
        return overlap > 0.25 * min_of(blank.x1 - blank.x0, other.x1 - other.x0);
    };
    constexpr size_t kReach = 4;
    for (size_t j = k; j-- > 0 && k - j <= kReach;)
        if (over(*line[j])) return true;
    for (size_t j = k + 1; j < line.size() && j - k <= kReach; ++j)
        if (over(*line[j])) return true;
    return false;
}

// The combining mark that a spacing accent drawn as a glyph of its own stands for; 0 for any
// other text. The ASCII circumflex and tilde, the modifier macron and the ogonek are signs of their
// own to pdftotext, and stay as drawn.
char32_t combining_accent(std::string_view text) {
    size_t i = 0;
    const std::optional<char32_t> c = text.empty() ? std::nullopt : next_char(text, i);
    if (!c || i != text.size()) return 0;
    switch (*c) {
    case 0x60: return 0x300;   // grave
    case 0xB4: return 0x301;   // acute
    case 0x2C6: return 0x302;  // circumflex
    case 0x2DC: return 0x303;  // tilde
    case 0xAF: return 0x304;   // macron
    case 0x2D8: return 0x306;  // breve
    case 0x2D9: return 0x307;  // dot above
    case 0xA8: return 0x308;   // diaeresis
    case 0x2DA: return 0x30A;  // ring above
    case 0x2DD: return 0x30B;  // double acute
    case 0x2C7: return 0x30C;  // caron
    case 0xB8: return 0x327;   // cedilla
    default: return 0;
    }
}

// Whether a glyph shows one letter or digit that an accent can stand on.
bool is_accent_base(std::string_view text) {
    size_t i = 0;
    const std::optional<char32_t> c = text.empty() ? std::nullopt : next_char(text, i);
    if (!c || i != text.size()) return false;
    const char32_t v = *c;
    if (v < 0x80) return (v >= '0' && v <= '9') || (v >= 'A' && v <= 'Z') || (v >= 'a' && v <= 'z');
    return (v >= 0xC0 && v <= 0x24F && v != 0xD7 && v != 0xF7) || (v >= 0x370 && v <= 0x52F && !is_mark_char(v));
}

// An accent drawn as a glyph of its own over (or under) a letter: read as the accented letter.
struct AccentOn {
    const PlacedGlyph* letter;
    const PlacedGlyph* accent;
    char32_t mark;
};

// Takes from a line's glyphs (left to right) the accents that stand on a letter beside them,
// as pdftotext combines them: the middles of the two within 0.3 of the letter's width, their
// baselines within 0.4 of the letter's height (a capital's accent is raised).
void take_accents(std::vector<const PlacedGlyph*>& kept, std::vector<AccentOn>& accents) {
    accents.clear();
    // Most lines hold no glyph that could be an accent (see combining_accent): they are left as
    // they are without a closer look.
    const bool any = std::any_of(kept.begin(), kept.end(), [](const PlacedGlyph* g) {
        const std::string& t = g->glyph->text;
        return t.size() == 1 ? t[0] == '^' || t[0] == '`' || t[0] == '~'
                             : t.size() == 2 && (uint8_t(t[0]) == 0xC2 || uint8_t(t[0]) == 0xCB);
    });
    if (!any) return;
    auto stands_on = [](const PlacedGlyph& accent, const PlacedGlyph& letter) {
        const double width = letter.x1 - letter.x0;
        const double offset = 0.5 * (accent.x0 + accent.x1) - 0.5 * (letter.x0 + letter.x1);
        return std::fabs(offset) < 0.3 * width && std::fabs(accent.level.base - letter.level.base) < 0.44 * letter.size;
    };
    size_t out = 0;
    for (size_t k = 0; k < kept.size(); ++k) {
        const PlacedGlyph& g = *kept[k];
        const char32_t mark = g.blank ? 0 : combining_accent(g.glyph->text);
        const PlacedGlyph* letter = nullptr;
        if (mark) {
            for (size_t n : {k + 1, k - 1}) {  // the glyph after it first: it is usually drawn at the letter's left
                if (n >= kept.size() || combining_accent(kept[n]->glyph->text)) continue;
                if (is_accent_base(kept[n]->glyph->text) && stands_on(g, *kept[n])) {
                    letter = kept[n];
                    break;
                }
            }
        }
        if (letter)
            accents.push_back(AccentOn{letter, &g, mark});
        else
            kept[out++] = &g;
    }
    kept.resize(out);
}

// Appends a glyph's text to its word's. A glyph whose character is unknown stands in its word as
// a letter does, but shows no text. Other control characters stay, as pdftotext prints them: a
// glyph name that means nothing reads as its code, whatever the code.
void append_shown(std::string_view text, std::string& out) {
    if (text != kUnknownCharacterText) out += text;
}

// Left to right, a NaN edge last.
bool further_left(const PlacedGlyph& a, const PlacedGlyph& b) {
    const bool a_nan = a.x0 != a.x0, b_nan = b.x0 != b.x0;
    return a_nan || b_nan ? b_nan && !a_nan : a.x0 < b.x0;
}

// A glyph that left a line (see GlyphChain::left_line), with the line's place in the page's text.
using Departed = std::pair<uint32_t, const PlacedGlyph*>;

// The words of one line, its glyphs in left-to-right order (`one_run`: all of one chain); boxes
// in page space. Of the glyphs that left the line (`departed`, left to right), a script that
// filled a gap from glyph to glyph keeps it from breaking a word: "σ2" where the subscript x under
// the 2 went to a line of its own, as the line reads with it ("σx2").
// The glyphs of each word holding a script written without spaces are appended to `word_glyphs`
// (`page_glyphs`: the page's glyphs, which the placed glyphs point into).
std::vector<TextWord> split_words(const PlacedGlyph* first, const PlacedGlyph* last, bool one_run,
                                  std::span<const Departed> departed, std::vector<const PlacedGlyph*>& kept,
                                  std::vector<double>& gaps, std::vector<AccentOn>& accents,
                                  const TextGlyph* page_glyphs, std::vector<WordGlyph>& word_glyphs) {
    kept.clear();
    for (const PlacedGlyph* g = first; g != last; ++g)
        if (!repeats(*g, kept)) kept.push_back(g);
    take_accents(kept, accents);
    const double spacing = letter_spacing(kept, gaps);
    const std::optional<double> letter_break = single_letter_break(kept);
    auto breaks = [&](const PlacedGlyph& p, const PlacedGlyph& g) {
        return letter_break ? g.x0 - p.x1 >= *letter_break : breaks_word(p, g, spacing);
    };
    // Whether a departed script filled the gap from p to g: smaller than they are, as a script is,
    // and drawn next to one of them (within a few glyphs: other text drawn over the line is
    // drawn elsewhere), it starts where p ends, reaches g, and goes on from p as g goes on from it.
    // The glyphs of a page lie in one array, in the order the content draws them.
    auto drawn_near = [](const PlacedGlyph& a, const PlacedGlyph& b) {
        constexpr ptrdiff_t kNear = 3;
        const ptrdiff_t apart = a.glyph - b.glyph;
        return apart >= -kNear && apart <= kNear;
    };
    auto bridged = [&](const PlacedGlyph& p, const PlacedGlyph& g) {
        auto d = std::lower_bound(departed.begin(), departed.end(), p.x1 - 0.1 * p.size,
                                  [](const Departed& a, double x) { return a.second->x0 < x; });
        constexpr int kReach = 8;  // glyphs of a few scripts stand between two letters, no more
        for (int steps = 0; d != departed.end() && d->second->x0 <= g.x0 && steps < kReach; ++d, ++steps) {
            const PlacedGlyph& script = *d->second;
            if (script.blank || !(script.x1 >= g.x0) || !(script.size <= 0.9 * max_of(p.size, g.size)) ||
                !(drawn_near(script, p) || drawn_near(script, g)))
                continue;
            if (!breaks(p, script) && !breaks(script, g)) return true;
        }
        return false;
    };

    std::vector<TextWord> words;
    // Room for the words a line of letters and spaces makes, so that it is not moved as it grows.
    words.reserve(std::min<size_t>(kept.size() / 4 + 1, 256));
    TextWord current;
    FrameBox box{};
    bool open = false;
    // The glyphs of a word that holds a script written without spaces (`unspaced`) are noted, from
    // `noted` on in `word_glyphs`; those before the first glyph of that script (from `word_first` on
    // in `kept`) are noted when it comes, read again. Other words note nothing.
    size_t noted = word_glyphs.size(), word_first = 0;
    bool unspaced = false;
    std::string again;
    auto note = [&](const TextGlyph& glyph, const std::string& text) {
        word_glyphs.push_back(WordGlyph{uint32_t(&glyph - page_glyphs), uint32_t(text.size())});
    };
    // Appends a glyph's text to `text`, then its accents' marks (as pdftotext writes them; a search
    // in normal form reads them as the accented letter), noting each glyph where `noting`.
    auto read = [&](const PlacedGlyph& g, std::string& text, bool noting) {
        append_shown(g.glyph->text, text);
        if (noting) note(*g.glyph, text);
        if (accents.empty()) return;
        for (const AccentOn& a : accents) {
            if (a.letter != &g) continue;
            append_utf8(text, a.mark);
            if (noting) note(*a.accent->glyph, text);
        }
    };
    auto close = [&] {
        if (!open) return;
        current.x0 = box.x0;
        current.y0 = box.y0;
        current.x1 = box.x1;
        current.y1 = box.y1;
        if (unspaced) {
            if (!current.text.empty()) {
                current.glyphs_from = uint32_t(noted);
                current.glyph_count = uint32_t(word_glyphs.size() - noted);
            } else {
                word_glyphs.resize(noted);
            }
            noted = word_glyphs.size();
            unspaced = false;
        }
        if (!current.text.empty()) words.push_back(std::move(current));  // not of control characters alone
        current = TextWord{};
        open = false;
    };
    const PlacedGlyph* previous = nullptr;  // the word's last glyph
    for (size_t k = 0; k < kept.size(); ++k) {
        const PlacedGlyph& g = *kept[k];
        const TextGlyph& glyph = *g.glyph;
        if (g.blank) {
            if (one_run || !lies_over_other_run(kept, k)) close();
            continue;
        }
        if (open && breaks(*previous, g) && (departed.empty() || !bridged(*previous, g))) close();
        previous = &g;
        if (!open) {
            current.mcid = glyph.mcid;
            box = box_of(glyph);
            open = true;
            word_first = k;
        } else {
            unite(box, box_of(glyph));
        }
        if (!unspaced && glyph.text.size() >= 3 && extract_detail::holds_unspaced_script(glyph.text)) {
            unspaced = true;
            again.clear();
            for (size_t j = word_first; j < k; ++j)
                if (!kept[j]->blank) read(*kept[j], again, true);
        }
        if (accents.empty()) {
            append_shown(glyph.text, current.text);
            if (unspaced) note(glyph, current.text);
            continue;
        }
        read(g, current.text, unspaced);
        for (const AccentOn& a : accents) {
            if (a.letter != &g) continue;
            const TextGlyph& accent = *a.accent->glyph;
            box = FrameBox{min_of(box.x0, accent.x0), min_of(box.y0, accent.y0), max_of(box.x1, accent.x1),
                           max_of(box.y1, accent.y1)};
        }
    }
    close();
    return words;
}

// Whether number a goes before b, larger first and NaN last; `tied` when neither does.
bool larger_first(double a, double b, bool& tied) {
    const bool a_nan = a != a, b_nan = b != b;
    tied = a == b || (a_nan && b_nan);
    return a_nan || b_nan ? b_nan && !a_nan : a > b;
}

// A point (or a direction) in the upright frame of text of this rotation, mirrored or not: as
// to_frame and to_mirrored_frame see boxes.
struct FramePoint {
    double x, y;
};

FramePoint point_in_frame(uint16_t rotation, bool mirrored, double x, double y) {
    FramePoint p{x, y};
    switch (rotation) {
    case 90: p = {y, -x}; break;
    case 180: p = {-x, -y}; break;
    case 270: p = {-y, x}; break;
    default: break;
    }
    if (mirrored) p.y = -p.y;
    return p;
}

// A glyph's origin and the direction of its baseline in the frame of its own rotation.
FramePoint frame_origin(const TextGlyph& g) { return point_in_frame(g.rotation, g.mirrored, g.origin_x, g.origin_y); }
FramePoint frame_direction(const TextGlyph& g) {
    return point_in_frame(g.rotation, g.mirrored, g.baseline_dx, g.baseline_dy);
}

// A baseline further from a quarter turn than this (the sine of about two degrees) is slanted:
// its text reads along it, not along the page's lines.
constexpr double kSlant = 0.035;

// How far a glyph's baseline may lie off that of the glyph drawn before it and still go on with
// it, in sizes of the smaller of the two. A line of text moves up and down within this from
// glyph to glyph (a wavy line, letters raised and lowered); a move to another line goes a whole
// line's height, and text raised by half its size is a line of its own.
constexpr double kOnBaseline = 0.4;

// Whether a glyph of size `small` whose baseline lies `offset` above that of text of size
// `large` beside it is a superscript or subscript of it: a little smaller, raised within the
// text's height or lowered within its descent.
bool is_script(double small, double large, double offset) {
    const double ratio = small / large;
    return ratio >= 0.4 && ratio <= 0.9 && offset >= -0.35 * large && offset <= 0.6 * large;
}

// Whether what would be a script, spanning x0 to x1, stands over (or under) the text beside it,
// spanning tx0 to tx1, rather than beside it: it lies within the text's extent. A script is set
// past its text's end or before its start, kerned into it a little at most; a small sign raised
// over the first letter of a line (a period set over a word) is text of its own.
bool stands_over(double tx0, double tx1, double x0, double x1) { return x0 >= tx0 && x1 <= tx1; }

bool is_slanted(const TextGlyph& g) { return !(std::fabs(frame_direction(g).y) <= kSlant); }

// A placed glyph reads along a slanted baseline of its own, unless it is a letter struck over
// another, which reads along that letter's line.
bool is_slanted(const PlacedGlyph& g) { return !g.struck && is_slanted(*g.glyph); }

GlyphChain chain_from(const PlacedGlyph& g, size_t index) {
    const FramePoint origin = frame_origin(*g.glyph);
    return GlyphChain{origin.x, origin.y, g.size, g.x0, g.x1, is_slanted(g), 0, 0, kNoChain, uint32_t(index), 1};
}

// A chain stands where its main text stands: the first glyph of its largest size.
void take_glyph(GlyphChain& chain, const PlacedGlyph& g, bool turned) {
    chain.x0 = min_of(chain.x0, g.x0);
    chain.x1 = max_of(chain.x1, g.x1);
    chain.slanted = chain.slanted || (turned && is_slanted(g));
    if (g.size > chain.size && sizes_differ(g.size, chain.size)) {
        const FramePoint origin = frame_origin(*g.glyph);
        chain.ox = origin.x;
        chain.oy = origin.y;
        chain.size = g.size;
    }
}

// Whether g, drawn right after p, goes on p's chain: in the same direction, and in the same
// text object on p's baseline, or near p with its baseline near p's; or in another text object,
// on p's baseline right after p (content that draws each glyph or word as a text object of its
// own); or set right beside p as a script of p's text, or as the text that p is a script of (a
// script is often a text object of its own). Text set along a curve turns a little from glyph to glyph: a glyph
// turned from a slanted p by less than about 16 degrees that starts where p ends goes on too.
bool continues_chain(const GlyphChain& chain, const PlacedGlyph& p, const PlacedGlyph& g, bool& turned) {
    // In page space: turns keep distances, a mirror turns what is above below.
    const TextGlyph& a = *p.glyph;
    const TextGlyph& b = *g.glyph;
    const double ux = b.origin_x - a.origin_x, uy = b.origin_y - a.origin_y;
    const double offset = (a.mirrored ? -1 : 1) * (a.baseline_dx * uy - a.baseline_dy * ux);  // of g's baseline above p's
    const double smaller = min_of(p.size, g.size), larger = max_of(p.size, g.size);
    turned = false;
    // Glyphs of one string share their direction exactly. Glyphs that both run along the line
    // (neither slanted: within about two degrees of it) read along it as glyphs of one direction
    // do: a letter struck over another turned a degree or two, as a typewriter strikes it, goes
    // on with the letters typed after it, as readers read it.
    if (!(a.baseline_dx == b.baseline_dx && a.baseline_dy == b.baseline_dy) &&
        !(std::fabs(a.baseline_dx - b.baseline_dx) <= 0.01 && std::fabs(a.baseline_dy - b.baseline_dy) <= 0.01) &&
        (chain.slanted || is_slanted(g))) {
        if (!(a.baseline_dx * b.baseline_dx + a.baseline_dy * b.baseline_dy >= 0.96)) return false;
        const double along = a.baseline_dx * ux + a.baseline_dy * uy - a.width;
        turned = true;
        return std::fabs(offset) <= 0.2 * smaller && along >= -0.3 * larger && along <= 0.6 * larger;
    }
    const double along = a.baseline_dx * ux + a.baseline_dy * uy - a.width;
    if (b.text_object == a.text_object) {
        // Off p's baseline only from near p (an accent drawn before its letter, a script
        // stacked over another): upright text moved far along and a little up or down is other
        // text, the next cell of a table set on a baseline of its own. Text at an angle goes on
        // (its pieces are joined by where they stand, not by baseline heights).
        if (std::fabs(offset) <= max_of(0.1 * smaller, 0.01)) return true;
        if (std::fabs(offset) <= kOnBaseline * smaller && (chain.slanted || std::fabs(along) <= 2 * larger)) return true;
    } else if (std::fabs(offset) <= max_of(0.1 * smaller, 0.01) && along >= -0.5 * larger && along <= larger) {
        return true;
    }
    if (chain.slanted) return false;
    const double gap = g.x0 - p.x1;
    if (!(gap >= -0.2 * larger && gap <= 0.3 * larger)) return false;
    if (g.size < p.size) return is_script(g.size, p.size, offset) && !stands_over(p.x0, p.x1, g.x0, g.x1);
    return g.size > p.size && is_script(p.size, g.size, -offset) && !stands_over(g.x0, g.x1, p.x0, p.x1);
}

// Cuts the glyphs (in content order) into chains.
void build_chains(std::vector<PlacedGlyph>& glyphs, std::vector<GlyphChain>& chains) {
    chains.clear();
    for (size_t i = 0; i < glyphs.size(); ++i) {
        PlacedGlyph& g = glyphs[i];
        bool joins = false, turned = false;
        if (i > 0) {
            // Most glyphs follow one of the same string on a level baseline, at exactly its height:
            // that is told without measuring.
            const PlacedGlyph& p = glyphs[i - 1];
            const TextGlyph& a = *p.glyph;
            const TextGlyph& b = *g.glyph;
            joins = (b.origin_y == a.origin_y && g.size == p.size && a.baseline_dy == 0 && b.baseline_dy == 0 &&
                     a.baseline_dx == b.baseline_dx && b.text_object == a.text_object) ||
                    continues_chain(chains.back(), p, g, turned);
        }
        if (joins) {
            take_glyph(chains.back(), g, turned);
            ++chains.back().count;
        } else {
            chains.push_back(chain_from(g, i));
        }
        g.chain = uint32_t(chains.size() - 1);
    }
}

// Finds the superscripts and subscripts that content draws apart from their text (not right
// before or after it): a short chain of smaller glyphs that touches the start or the end of a
// chain of larger ones, its baseline raised or lowered as a script's is. Each goes on the line of
// the chain it is nearest to.
void attach_scripts(std::vector<GlyphChain>& chains, std::vector<std::pair<double, uint32_t>>& edges) {
    // Chains by their right edges, then by their left edges; only the few nearest a script's own
    // edge are looked at, so that many chains ending at one place (a column) cost no more.
    constexpr size_t kReach = 16;
    auto nearest_host = [&](const GlyphChain& script, bool before) {
        std::optional<uint32_t> host;
        double best = 0;
        const double edge = before ? script.x0 : script.x1;
        auto consider = [&](uint32_t index) {
            const GlyphChain& text = chains[index];
            if (&text == &script || text.slanted || !(script.size < text.size)) return;
            const double gap = before ? script.x0 - text.x1 : text.x0 - script.x1;
            if (!(gap >= -0.2 * text.size && gap <= 0.3 * text.size)) return;
            if (!(script.x1 - script.x0 <= 3 * text.size) || stands_over(text.x0, text.x1, script.x0, script.x1)) return;
            if (!is_script(script.size, text.size, script.oy - text.oy)) return;
            if (!host || std::fabs(gap) < best) {
                host = index;
                best = std::fabs(gap);
            }
        };
        // Hosts' edges within a third of the largest size around the script's edge.
        auto at = std::lower_bound(edges.begin(), edges.end(), std::pair<double, uint32_t>{edge, 0});
        size_t steps = 0;
        for (auto it = at; it != edges.end() && steps < kReach; ++it, ++steps) consider(it->second);
        steps = 0;
        for (auto it = at; it != edges.begin() && steps < kReach; ++steps) consider((--it)->second);
        return std::pair{host, best};
    };
    for (bool before : {true, false}) {
        // Before: hosts that end where a script starts; after: hosts that start where it ends.
        edges.clear();
        for (uint32_t i = 0; i < chains.size(); ++i) {
            const double edge = before ? chains[i].x1 : chains[i].x0;
            if (edge == edge && !chains[i].slanted) edges.emplace_back(edge, i);
        }
        std::sort(edges.begin(), edges.end());
        for (GlyphChain& chain : chains) {
            if (chain.slanted) continue;
            const auto [host, gap] = nearest_host(chain, before);
            if (!host) continue;
            // A script between two pieces of its text goes with the nearer one.
            if (chain.script_of != kNoChain) {
                const GlyphChain& earlier = chains[chain.script_of];
                if (std::fabs(chain.x0 - earlier.x1) <= gap) continue;
            }
            chain.script_of = *host;
        }
    }
    // A script of a script (x to the a to the b) is left to its baseline: the lines are then found
    // in one step, whatever the order of the chains.
    std::vector<bool> attached(chains.size());
    for (size_t i = 0; i < chains.size(); ++i) attached[i] = chains[i].script_of != kNoChain;
    for (GlyphChain& chain : chains)
        if (chain.script_of != kNoChain && attached[chain.script_of]) chain.script_of = kNoChain;
}

// Sizes within about five per cent of each other are one class: the text a page is set in comes
// in a few sizes, each drawn with slightly different scales.
int size_class(double size) {
    if (!(size > 0) || !std::isfinite(size)) return INT32_MIN;
    return int(std::floor(std::log(size) * 20));
}

// Whether a chain whose baseline is `base` and size `size` is on a line whose main text stands at
// `line_base` with size `line_size`. Text of about one size (the smaller at least 0.6 of the
// larger: a label and its value, a superscript, a subscript) is on one line when the baselines
// lie within 0.45 of the mean size of each other, or the bottoms of the boxes (a fifth of the size
// below) within 0.45 of the smaller size: a subscript's box bottom and a superscript's or a
// label's baseline lie near those of the text beside them. A glyph far larger than the text
// beside it (a drop cap, a large number on a form, a bullet) is on a line of that text only when
// their baselines lie within 0.45 of the text's size, so that it never reaches over the lines of
// that text. Never less than 2.
bool within_line(double base, double size, double line_base, double line_size) {
    const double small = min_of(size, line_size), large = max_of(size, line_size);
    const double by_small = max_of(0.45 * small, 2.0);
    if (!(small >= 0.6 * large)) return std::fabs(base - line_base) <= by_small;
    return std::fabs(base - line_base) <= max_of(0.45 * 0.5 * (small + large), 2.0) ||
           std::fabs((base - 0.2 * size) - (line_base - 0.2 * line_size)) <= by_small;
}

// Whether a character is one that tall delimiters are built of, repeated up a column: a bar, a
// double bar, a bracket, a brace, or a piece of one (the bracket pieces and extensions, the
// halves of an integral).
bool is_delimiter_piece(std::string_view text) {
    size_t i = 0;
    const std::optional<char32_t> c = text.empty() ? std::nullopt : next_char(text, i);
    if (!c || i != text.size()) return false;
    switch (*c) {
    case '|': case '(': case ')': case '[': case ']': case '{': case '}':
    case 0x2016: case 0x2223: case 0x2225: case 0x2320: case 0x2321: case 0x23D0:
    case 0x27E8: case 0x27E9: case 0x2502: case 0x2551:
        return true;
    default: return (*c >= 0x2308 && *c <= 0x230B) || (*c >= 0x239B && *c <= 0x23B3);
    }
}

// Whether two glyphs of one text, font and size that stand over one another with their baselines
// `across` apart are pieces of one sign rather than two texts: a tall bar, bracket or brace is
// drawn as one delimiter piece repeated up a column, each piece a little more than half its size
// above the one before (a double bar as two such columns side by side).
bool pieces_of_one_sign(const PlacedGlyph& a, const PlacedGlyph& b, double across) {
    return a.glyph->font == b.glyph->font && across <= 0.7 * max_of(a.size, b.size) &&
           is_delimiter_piece(a.glyph->text);
}

// Whether `script` is a superscript set over `point`, a comma (or semicolon) of the text it is
// raised over: an author's footnote mark with the comma after the name drawn under it. The comma
// stands low on the baseline, the script above the text's middle; they share no ink. (Periods
// under raised text are an ellipsis under a label, which reads apart.)
bool script_over_point(const PlacedGlyph& script, const PlacedGlyph& point) {
    const std::string& t = point.glyph->text;
    if (t.size() != 1 || (t[0] != ',' && t[0] != ';')) return false;
    return script.size < point.size && sizes_differ(script.size, point.size) &&
           script.level.base - point.level.base >= 0.25 * point.size;
}

// Whether two glyphs of different runs stand over one another, so that no printed line holds
// both: their boxes share more than `share` (half) of the narrower one's width. A glyph drawn
// again with the same text at nearly the same place (fake bold, a shadow: read once), an accent
// or mark over its letter and a footnote mark over a comma are no second text there.
bool glyphs_collide(const PlacedGlyph& a, const PlacedGlyph& b, double share = 0.5) {
    if (a.blank || b.blank) return false;
    const double overlap = min_of(a.x1, b.x1) - max_of(a.x0, b.x0);
    if (!(overlap > share * min_of(a.x1 - a.x0, b.x1 - b.x0))) return false;
    const std::string& at = a.glyph->text;
    const std::string& bt = b.glyph->text;
    if (at == bt && !sizes_differ(a.size, b.size)) {
        const double size = max_of(a.size, b.size);
        const double along = std::fabs(a.x0 - b.x0), across = std::fabs(a.level.base - b.level.base);
        if (along <= 0.1 * size && across <= 0.2 * size) return false;
        if (pieces_of_one_sign(a, b, across)) return false;
    }
    if (script_over_point(a, b) || script_over_point(b, a)) return false;
    return !is_mark(at) && !is_mark(bt);
}

// Work the layout may spend on one page telling whether runs stand over one another (chains
// compared, and glyph pairs compared within chains whose extents meet). Past it runs are put on
// lines by their baselines alone, so that content of many runs stacked at one place costs no
// more than this.
constexpr uint64_t kCollisionWork = uint64_t(1) << 22;

// Whether a chain's glyph g, drawn right after p, starts a piece of it of its own: after white
// space, a gap wider than a space or a move of the baseline (a script begins or ends). A piece is
// a word or a script: what the layout moves whole.
bool piece_breaks(const PlacedGlyph& p, const PlacedGlyph& g) {
    if (p.blank || g.blank) return true;
    if (g.x0 - p.x1 > min_of(p.space, g.space)) return true;
    return !(std::fabs(g.level.base - p.level.base) <= 0.1 * min_of(p.size, g.size));
}

// Whether glyph i of chain c ends (`last`) or begins its piece.
bool at_piece_end(const GlyphChain& c, std::span<const PlacedGlyph> glyphs, uint32_t i, bool last) {
    if (last) return i + 1 == c.first + c.count || piece_breaks(glyphs[i], glyphs[i + 1]);
    return i == c.first || piece_breaks(glyphs[i - 1], glyphs[i]);
}

// A glyph of a chain that stands over one of the line (kStacked), or only runs into one, sharing
// a quarter of the narrower one's width or more, where it begins a piece of its chain within the
// last letter of a piece there drawn at its size on its baseline (kRunsInto): where such a glyph
// would stay on the line, it would read glued to a word drawn under the rest of its chain.
constexpr uint8_t kStacked = 1, kRunsInto = 2;
constexpr double kRunsIntoShare = 0.25;

// Whether chain c stands over a chain on the line (chains `on_line`), glyph over glyph, at any
// size: a fraction's numerator over its denominator, a subscript under a superscript, a row over
// the row below it. Two pieces of different sizes side by side that overlap only where the one
// ends and the other begins, at about one height, merely touch (a label running into a smaller
// one, a small raised letter kerned back over the one before it as in the LaTeX logo, a small
// label's first letter standing within the side bearing of a larger value's last one): they
// read on one line. At one size such an overlap is text drawn over text.
// With `stacked` given (c.count entries, cleared), every glyph of c that stands over one there
// is marked kStacked, not only the first, and one that runs into one there kRunsInto.
bool collides_with_line(const GlyphChain& c, std::span<const uint32_t> on_line, const std::vector<GlyphChain>& chains,
                        std::span<const PlacedGlyph> glyphs, uint64_t& work, std::vector<uint8_t>* stacked = nullptr) {
    bool any = false;
    for (uint32_t index : on_line) {
        if (work > kCollisionWork) return false;
        ++work;
        if (index == c.script_of) continue;  // a script set into its text's last or first letter
        const GlyphChain& d = chains[index];
        if (!(c.x0 < d.x1 && d.x0 < c.x1)) continue;
        auto touch = [&](uint32_t i, uint32_t j) {
            const PlacedGlyph& g = glyphs[i];
            const PlacedGlyph& h = glyphs[j];
            if (!sizes_differ(g.size, h.size) || !(std::fabs(g.level.base - h.level.base) <= 0.5 * min_of(g.size, h.size)))
                return false;
            // The glyph that begins its piece (glyph k of chain e) starts after the one that ends
            // the other and ends past it; or, a small letter within the side bearing of a larger
            // one, ends within a tenth of its size of that one's end, the glyph after it going on
            // past.
            auto reaches_past = [&](const GlyphChain& e, uint32_t k, const PlacedGlyph& ends) {
                const PlacedGlyph& begins = glyphs[k];
                if (begins.x1 > ends.x1) return true;
                return begins.x1 > ends.x1 - 0.1 * begins.size && !at_piece_end(e, glyphs, k, true) &&
                       glyphs[k + 1].x1 > ends.x1;
            };
            if (g.x0 < h.x0)
                return at_piece_end(c, glyphs, i, true) && at_piece_end(d, glyphs, j, false) && reaches_past(d, j, g);
            if (h.x0 < g.x0)
                return at_piece_end(d, glyphs, j, true) && at_piece_end(c, glyphs, i, false) && reaches_past(c, i, h);
            return false;
        };
        work += c.count;  // c's glyphs are each looked at
        if (work > kCollisionWork) return false;
        for (uint32_t i = c.first; i < c.first + c.count; ++i) {
            const PlacedGlyph& g = glyphs[i];
            if (g.blank || !(g.x0 < d.x1 && d.x0 < g.x1) || (stacked && (*stacked)[i - c.first] == kStacked)) continue;
            work += d.count;
            if (work > kCollisionWork) return false;
            for (uint32_t j = d.first; j < d.first + d.count; ++j) {
                if (!glyphs_collide(g, glyphs[j], stacked ? kRunsIntoShare : 0.5) || touch(i, j)) continue;
                if (!stacked) return true;
                if (!glyphs_collide(g, glyphs[j])) {
                    // Only a piece that begins within the last letter of a piece there, drawn at
                    // its size on its baseline, runs into it.
                    const PlacedGlyph& h = glyphs[j];
                    if (h.x0 < g.x0 && !sizes_differ(g.size, h.size) &&
                        std::fabs(g.level.base - h.level.base) <= 0.1 * g.size && at_piece_end(c, glyphs, i, false) &&
                        at_piece_end(d, glyphs, j, true))
                        (*stacked)[i - c.first] = kRunsInto;
                    continue;
                }
                (*stacked)[i - c.first] = kStacked;
                any = true;
                break;
            }
        }
    }
    return any;
}

// Cuts chain `index` where the glyphs that stand over the line (`stacked`) end or begin, so that
// only they leave it: a piece (see piece_breaks) holding a glyph marked kStacked goes with it.
// What would stay but falls between the glyphs of a run of the line (`within_run`, of its extent)
// goes too: a row of other text drawn over the line, only its words that meet the line's gaps
// standing over nothing, is not part of the line. Nor is a chain more of which stands over the
// line than not, or one a piece of which would stay though it runs into a run of the line (text
// drawn over a word at its place, its next word starting within that word's last letter): none
// of it stays, and two runs drawn over one another never read as one word.
// The first part keeps the chain's place; the others are appended. Returns whether it was cut,
// with the new chains' indices (those that go) in `leaving` and the others in `staying`.
template <class WithinRun>
bool cut_chain(uint32_t index, std::vector<GlyphChain>& chains, std::span<PlacedGlyph> glyphs,
               std::vector<uint8_t>& stacked, std::vector<uint32_t>& staying, std::vector<uint32_t>& leaving,
               const WithinRun& within_run) {
    const GlyphChain chain = chains[index];
    // Spread the marks over their pieces.
    for (uint32_t begin = 0; begin < chain.count;) {
        uint32_t end = begin + 1;
        while (end < chain.count && !piece_breaks(glyphs[chain.first + end - 1], glyphs[chain.first + end])) ++end;
        const bool goes = std::any_of(stacked.begin() + begin, stacked.begin() + end, [](uint8_t m) { return m == kStacked; });
        if (!goes && std::any_of(stacked.begin() + begin, stacked.begin() + end, [](uint8_t m) { return m == kRunsInto; }))
            return false;
        std::fill(stacked.begin() + begin, stacked.begin() + end, uint8_t(goes));
        begin = end;
    }
    // White space between two pieces that go goes with them.
    for (uint32_t k = 1; k + 1 < chain.count; ++k)
        if (glyphs[chain.first + k].blank && stacked[k - 1] && stacked[k + 1]) stacked[k] = 1;
    for (uint32_t begin = 0; begin < chain.count;) {
        uint32_t end = begin + 1;
        while (end < chain.count && stacked[end] == stacked[begin]) ++end;
        if (!stacked[begin]) {
            double x0 = std::numeric_limits<double>::infinity(), x1 = -x0;
            for (uint32_t k = begin; k < end; ++k) {
                const PlacedGlyph& g = glyphs[chain.first + k];
                if (g.blank) continue;
                x0 = min_of(x0, g.x0);
                x1 = max_of(x1, g.x1);
            }
            if (x0 <= x1 && within_run(x0, x1)) std::fill(stacked.begin() + begin, stacked.begin() + end, uint8_t(1));
        }
        begin = end;
    }
    // A chain cut is one whose text is mostly of the line, some of its pieces stacked: where
    // more of it stands over the line than not, it is other text drawn over the line, and none
    // of it stays.
    size_t going = 0, kept = 0;
    for (uint32_t k = 0; k < chain.count; ++k)
        if (!glyphs[chain.first + k].blank) ++(stacked[k] ? going : kept);
    if (kept == 0 || going > kept) return false;
    staying.clear();
    leaving.clear();
    for (uint32_t begin = 0; begin < chain.count;) {
        uint32_t end = begin + 1;
        while (end < chain.count && stacked[end] == stacked[begin]) ++end;
        const uint32_t first = chain.first + begin;
        GlyphChain part = chain_from(glyphs[first], first);
        for (uint32_t i = first + 1; i < chain.first + end; ++i) take_glyph(part, glyphs[i], false);
        part.count = end - begin;
        part.size_class = chain.size_class;
        const uint32_t at = begin == 0 ? index : uint32_t(chains.size());
        if (begin == 0)
            chains[index] = part;
        else
            chains.push_back(part);
        for (uint32_t i = first; i < chain.first + end; ++i) glyphs[i].chain = at;
        (stacked[begin] ? leaving : staying).push_back(at);
        begin = end;
    }
    return true;
}

// Puts every chain on a line: chains of the larger sizes first (the main text sets the lines,
// and smaller text joins them), top to bottom, left to right; each chain joins the line nearest
// to its baseline that takes it and where it stands over no run already there, or starts one
// (a row of small print between two rows of larger text it does not overlap joins the nearer,
// the next row beneath it at the same place a line of its own). A chain joins one line only,
// and lines never merge: one tall glyph cannot draw the lines beside it together. A slanted chain
// is a line of its own. Returns the lines' baselines (the lines in the order they were started);
// sets each chain's `line`. Which lines come out does not depend on the order the content draws
// them in.
void assign_lines(std::vector<GlyphChain>& chains, std::span<PlacedGlyph> glyphs, ExtractionCache& cache) {
    std::vector<uint32_t>& order = cache.order;
    std::vector<double>& bases = cache.line_bases;
    std::vector<double>& sizes = cache.line_sizes;
    std::vector<std::vector<uint32_t>>& line_chains = cache.line_chains;
    order.resize(chains.size());
    for (uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
        chains[i].size_class = size_class(chains[i].size);
    }
    auto before = [&](uint32_t ia, uint32_t ib) {
        const GlyphChain& a = chains[ia];
        const GlyphChain& b = chains[ib];
        if (a.size_class != b.size_class) return a.size_class > b.size_class;
        bool tied = false;
        const bool higher = larger_first(a.oy, b.oy, tied);
        if (!tied) return higher;
        const bool a_nan = a.x0 != a.x0, b_nan = b.x0 != b.x0;
        return a_nan || b_nan ? b_nan && !a_nan : a.x0 < b.x0;
    };
    sort_stably(order.begin(), order.end(), before);
    bases.clear();
    sizes.clear();
    size_t lines_used = 0;
    // Per line, the line that the chain starting it left (kNoChain: none): a row of numerators
    // or of scripts stacked under others.
    std::vector<uint32_t>& lines_left = cache.lines_left;
    lines_left.clear();
    auto start_line = [&](uint32_t index, double base) {
        const uint32_t line = uint32_t(bases.size());
        bases.push_back(base);
        sizes.push_back(chains[index].size);
        lines_left.push_back(chains[index].left_line);
        if (line_chains.size() <= lines_used) line_chains.emplace_back();
        line_chains[lines_used].assign(1, index);
        ++lines_used;
        chains[index].line = line;
        return line;
    };
    std::multimap<double, uint32_t> by_base;  // lines that others can join, by baseline
    // The lines a chain may join, nearest first.
    std::vector<std::pair<double, uint32_t>> candidates;
    uint64_t work = 0;
    // A line more lines away than this in either direction is not looked at: real lines that a
    // chain can join stand a few apart, and content of many thin lines must not cost a scan of
    // all of them for each chain.
    constexpr int kReach = 16;
    // The lines a chain may join, nearest first, into `candidates`; false for a chain that starts
    // a line of its own (slanted, or placed nowhere).
    auto find_candidates = [&](const GlyphChain& chain) {
        const double base = chain.oy;
        if (chain.slanted || !std::isfinite(base) || !std::isfinite(chain.size)) return false;
        candidates.clear();
        auto consider = [&](std::multimap<double, uint32_t>::const_iterator it) {
            if (within_line(base, chain.size, it->first, sizes[it->second]))
                candidates.emplace_back(std::fabs(it->first - base), it->second);
        };
        const auto at = by_base.lower_bound(base);
        int steps = 0;
        for (auto it = at; it != by_base.end() && steps < kReach; ++it, ++steps) consider(it);
        steps = 0;
        for (auto it = at; it != by_base.begin() && steps < kReach; ++steps) consider(--it);
        std::sort(candidates.begin(), candidates.end());
        return true;
    };
    // A chain that joins a row of what left a line left that line too.
    auto join = [&](uint32_t index, uint32_t line) {
        chains[index].line = line;
        line_chains[line].push_back(index);
        if (chains[index].left_line == kNoChain) chains[index].left_line = lines_left[line];
    };
    // Whether what spans x0 to x1 would fall between the glyphs of a run on the line: within its
    // extent.
    auto falls_within_run = [&](double x0, double x1, uint32_t line) {
        for (uint32_t other : line_chains[line]) {
            if (++work > kCollisionWork) return false;
            if (chains[other].x0 < x0 && x1 < chains[other].x1) return true;
        }
        return false;
    };
    // Puts a chain on the nearest of the candidates from `from` on where it stands over no run, or
    // on a line of its own. A chain that stands over a run of the nearest line leaves it (see
    // GlyphChain::left_line), and then joins no line where it would fall between the glyphs of a
    // run: the text of that line is other text, set around it (a picture of a page drawn over
    // the page's own text, its words reaching into the gaps of the lines beside them).
    auto place_from = [&](uint32_t index, size_t from) {
        if (!candidates.empty() && from > 0) chains[index].left_line = candidates[0].second;
        for (size_t k = from; k < candidates.size(); ++k) {
            const uint32_t line = candidates[k].second;
            if (collides_with_line(chains[index], line_chains[line], chains, glyphs, work)) {
                if (k == 0) chains[index].left_line = candidates[0].second;
                continue;
            }
            if (chains[index].left_line != kNoChain && falls_within_run(chains[index].x0, chains[index].x1, line))
                continue;
            join(index, line);
            return;
        }
        by_base.emplace(chains[index].oy, start_line(index, chains[index].oy));
    };
    auto place_whole = [&](uint32_t index) {
        if (!find_candidates(chains[index]))
            start_line(index, chains[index].oy);
        else
            place_from(index, 0);
    };
    // Whether a chain falls into more than one piece (see piece_breaks).
    auto in_pieces = [&](const GlyphChain& chain) {
        for (uint32_t i = chain.first + 1; i < chain.first + chain.count; ++i)
            if (piece_breaks(glyphs[i - 1], glyphs[i])) return true;
        return false;
    };
    std::vector<uint8_t> stacked;
    std::vector<uint32_t> staying, leaving;
    // The same, but where only some pieces of a chain stand over runs of the nearest line, the
    // chain is cut: those pieces are placed as chains of their own, the others join that line.
    auto place = [&](uint32_t index) {
        if (!find_candidates(chains[index])) {
            start_line(index, chains[index].oy);
            return;
        }
        if (candidates.empty() || !in_pieces(chains[index])) {
            place_from(index, 0);
            return;
        }
        const uint32_t line = candidates[0].second;
        stacked.assign(chains[index].count, 0);
        if (!collides_with_line(chains[index], line_chains[line], chains, glyphs, work, &stacked)) {
            join(index, line);
        } else if (cut_chain(index, chains, glyphs, stacked, staying, leaving,
                             [&](double x0, double x1) { return falls_within_run(x0, x1, line); })) {
            for (uint32_t part : staying) join(part, line);
            for (uint32_t part : leaving) {
                chains[part].left_line = line;
                place_whole(part);
            }
        } else {
            place_from(index, 1);
        }
    };
    for (uint32_t index : order)
        if (chains[index].script_of == kNoChain) place(index);  // a script goes with its text, below
    // A script goes on its text's line (a script's text is no script itself, see attach_scripts),
    // unless it stands over a run already there: a numerator set beside a tall bracket is no
    // script of it when its denominator is on the bracket's line. Slanted runs joined along one
    // baseline go on their leader's line as they were joined.
    for (uint32_t index : order) {
        GlyphChain& chain = chains[index];
        if (chain.script_of == kNoChain) continue;
        const uint32_t line = chains[chain.script_of].line;
        if (chain.slanted || chains[chain.script_of].slanted ||
            !collides_with_line(chain, line_chains[line], chains, glyphs, work)) {
            chain.line = line;
            line_chains[line].push_back(index);
            continue;
        }
        place(index);
        if (chains[index].line != line) chains[index].left_line = line;
    }
}

// Work the layout may spend on one page joining slanted runs along one another's baselines
// (pairs of runs weighed, glyphs looked at). Past it, the runs not yet joined stay lines of their
// own.
constexpr uint64_t kSlantedJoinWork = uint64_t(1) << 22;
// Slanted runs whose baselines run within about five degrees of each other run the same way.
constexpr double kSlantedSameDirection = 0.996;

// Joins slanted chains that run along one baseline into one line, as other readers read them
// (they group glyphs by where they stand): text set on an arc or at an angle is often drawn in
// pieces, the words of a line or the letters of a word in strings of their own and in any order.
// Pieces join into groups, each led by its largest (then first drawn) chain; a group joins
// another whose glyphs run the same way, with the group's start on the other's baseline and its
// extent along that baseline within an em of the other's, unless a glyph of one would stand over
// a glyph of the other. The joined glyphs are placed along the leader's baseline (by its glyph
// nearest the group's start), and each joined chain goes on the leader's line as a script goes
// on its text's. Groups are weighed again until none joins, so the lines do not depend on the
// order the pieces are drawn in. Call after the slanted chains' glyphs are placed along their
// baselines.
void join_slanted_chains(std::vector<GlyphChain>& chains, std::vector<PlacedGlyph>& glyphs,
                         std::vector<uint32_t>& slanted) {
    slanted.clear();
    for (uint32_t i = 0; i < chains.size(); ++i)
        if (chains[i].slanted && chains[i].script_of == kNoChain) slanted.push_back(i);
    if (slanted.size() < 2) return;
    std::stable_sort(slanted.begin(), slanted.end(), [&](uint32_t a, uint32_t b) {
        bool tied = false;
        return larger_first(chains[a].size, chains[b].size, tied);
    });
    // A group: its chains (the leader first), where its glyphs stand along the leader's baseline,
    // the page-space box of their origins, and its largest size.
    struct Group {
        std::vector<uint32_t> members;
        double lo, hi;
        FrameBox origins;
        double em;
        bool leads = true;
    };
    std::vector<Group> groups(slanted.size());
    for (size_t k = 0; k < slanted.size(); ++k) {
        const GlyphChain& chain = chains[slanted[k]];
        Group& group = groups[k];
        group.members.assign(1, slanted[k]);
        group.em = chain.size;
        const double inf = std::numeric_limits<double>::infinity();
        group.lo = inf;
        group.hi = -inf;
        group.origins = {inf, inf, -inf, -inf};
        for (uint32_t i = chain.first; i < chain.first + chain.count; ++i) {
            group.lo = min_of(group.lo, glyphs[i].x0);
            group.hi = max_of(group.hi, glyphs[i].x1);
            const TextGlyph& g = *glyphs[i].glyph;
            unite(group.origins, {g.origin_x, g.origin_y, g.origin_x, g.origin_y});
        }
    }
    auto each_glyph = [&](const Group& group, auto&& visit) {
        for (uint32_t member : group.members)
            for (uint32_t i = chains[member].first; i < chains[member].first + chains[member].count; ++i)
                if (!visit(glyphs[i])) return false;
        return true;
    };
    auto glyph_count = [&](const Group& group) {
        uint64_t n = 0;
        for (uint32_t member : group.members) n += chains[member].count;
        return n;
    };
    uint64_t work = 0;
    auto join_groups = [&] {
        for (bool joined = true; joined;) {
            joined = false;
            for (size_t k = 1; k < groups.size(); ++k) {
                Group& group = groups[k];
                if (!group.leads) continue;
                const TextGlyph& start = *glyphs[chains[group.members[0]].first].glyph;
                const double start_x0 = glyphs[chains[group.members[0]].first].x0;
                for (size_t h = 0; h < k; ++h) {
                    Group& host = groups[h];
                    if (++work > kSlantedJoinWork) return;
                    if (!host.leads) continue;
                    const double reach = host.em + group.em;
                    if (!(group.origins.x0 <= host.origins.x1 + reach && host.origins.x0 <= group.origins.x1 + reach &&
                          group.origins.y0 <= host.origins.y1 + reach && host.origins.y0 <= group.origins.y1 + reach))
                        continue;
                    // The host's glyph nearest the group's start.
                    work += glyph_count(host);
                    if (work > kSlantedJoinWork) return;
                    const PlacedGlyph* nearest = nullptr;
                    double best = std::numeric_limits<double>::infinity();
                    each_glyph(host, [&](const PlacedGlyph& p) {
                        const double gx = p.glyph->origin_x - start.origin_x, gy = p.glyph->origin_y - start.origin_y;
                        const double d = gx * gx + gy * gy;
                        if (d < best) {
                            best = d;
                            nearest = &p;
                        }
                        return true;
                    });
                    if (!nearest) continue;
                    const TextGlyph& near = *nearest->glyph;
                    if (!(near.baseline_dx * start.baseline_dx + near.baseline_dy * start.baseline_dy >= kSlantedSameDirection))
                        continue;
                    const double dx = start.origin_x - near.origin_x, dy = start.origin_y - near.origin_y;
                    const double across = std::fabs(dy * near.baseline_dx - dx * near.baseline_dy);
                    const double shift = nearest->x0 + dx * near.baseline_dx + dy * near.baseline_dy - start_x0;
                    const double em = max_of(host.em, group.em);
                    if (!(across <= 0.45 * min_of(host.em, group.em)) ||
                        !(group.lo + shift <= host.hi + em && host.lo - em <= group.hi + shift))
                        continue;
                    work += glyph_count(host) * glyph_count(group);
                    if (work > kSlantedJoinWork) return;
                    const bool apart = each_glyph(group, [&](const PlacedGlyph& g) {
                        PlacedGlyph moved = g;
                        moved.x0 += shift;
                        moved.x1 += shift;
                        return each_glyph(host, [&](const PlacedGlyph& other) { return !glyphs_collide(moved, other); });
                    });
                    if (!apart) continue;
                    for (uint32_t member : group.members) {
                        for (uint32_t i = chains[member].first; i < chains[member].first + chains[member].count; ++i) {
                            glyphs[i].x0 += shift;
                            glyphs[i].x1 += shift;
                        }
                        host.members.push_back(member);
                    }
                    host.lo = min_of(host.lo, group.lo + shift);
                    host.hi = max_of(host.hi, group.hi + shift);
                    unite(host.origins, group.origins);
                    host.em = max_of(host.em, group.em);
                    group.leads = false;
                    group.members.clear();
                    joined = true;
                    break;
                }
            }
        }
    };
    join_groups();
    for (const Group& group : groups)
        for (size_t m = 1; m < group.members.size(); ++m) chains[group.members[m]].script_of = group.members[0];
}

// Groups the glyphs of one rotation (in content order) into lines and words, appending them to
// the page.
void lay_out(std::vector<PlacedGlyph>& glyphs, uint16_t rotation, ExtractionCache& cache, PageText& result) {
    std::vector<GlyphChain>& chains = cache.chains;
    build_chains(glyphs, chains);
    attach_scripts(chains, cache.chain_edges);
    // A slanted chain's glyphs are placed along its baseline, glyph after glyph as drawn (its
    // boxes overlap there; along a curve the baseline turns).
    const bool any_slanted = std::any_of(chains.begin(), chains.end(), [](const GlyphChain& c) { return c.slanted; });
    for (size_t i = 0; any_slanted && i < glyphs.size(); ++i) {
        PlacedGlyph& g = glyphs[i];
        if (!chains[g.chain].slanted) continue;
        if (i == 0 || glyphs[i - 1].chain != g.chain) {
            g.x0 = 0;
        } else {
            const TextGlyph& a = *glyphs[i - 1].glyph;
            const TextGlyph& b = *g.glyph;
            g.x0 = glyphs[i - 1].x0 + a.baseline_dx * (b.origin_x - a.origin_x) + a.baseline_dy * (b.origin_y - a.origin_y);
        }
        g.x1 = g.x0 + g.glyph->width;
    }
    if (any_slanted) join_slanted_chains(chains, glyphs, cache.order);
    assign_lines(chains, glyphs, cache);
    std::vector<double>& bases = cache.line_bases;
    // Lines top to bottom by their baselines (a NaN one last), then as they were started.
    std::vector<uint32_t>& rank = cache.order;
    rank.resize(bases.size());
    {
        std::vector<uint32_t> lines(bases.size());
        for (uint32_t i = 0; i < lines.size(); ++i) lines[i] = i;
        std::stable_sort(lines.begin(), lines.end(), [&](uint32_t a, uint32_t b) {
            bool tied = false;
            return larger_first(bases[a], bases[b], tied);
        });
        for (uint32_t i = 0; i < lines.size(); ++i) rank[lines[i]] = i;
    }
    for (PlacedGlyph& g : glyphs) g.line = rank[chains[g.chain].line];
    auto line_of = [](const PlacedGlyph& g) { return g.line; };
    // Line by line, each left to right (a NaN edge last), otherwise as drawn. Content mostly
    // draws its text in this order already; otherwise small keys are sorted, not the glyphs.
    auto in_order = [&](const PlacedGlyph& a, const PlacedGlyph& b) {
        const uint32_t la = line_of(a), lb = line_of(b);
        if (la != lb) return la < lb;
        return further_left(a, b);
    };
    if (!std::is_sorted(glyphs.begin(), glyphs.end(), in_order)) {
        std::vector<GlyphKey>& keys = cache.keys;
        keys.clear();
        for (uint32_t i = 0; i < glyphs.size(); ++i) {
            const double x0 = glyphs[i].x0;
            keys.push_back(GlyphKey{line_of(glyphs[i]), x0 != x0, x0 != x0 ? 0.0 : x0, i});
        }
        std::sort(keys.begin(), keys.end());
        std::vector<PlacedGlyph>& sorted = cache.sorted;
        sorted.clear();
        for (const GlyphKey& key : keys) sorted.push_back(glyphs[key.index]);
        glyphs.swap(sorted);
    }
    // The glyphs that left a line, by the line and left to right.
    std::vector<Departed>& departed = cache.departed;
    departed.clear();
    for (const PlacedGlyph& g : glyphs)
        if (const uint32_t left = chains[g.chain].left_line; left != kNoChain) departed.emplace_back(rank[left], &g);
    if (!departed.empty())
        std::sort(departed.begin(), departed.end(), [](const Departed& a, const Departed& b) {
            return a.first != b.first ? a.first < b.first : further_left(*a.second, *b.second);
        });
    auto next_departed = departed.begin();
    std::vector<AccentOn> accents;
    size_t begin = 0;
    while (begin < glyphs.size()) {
        size_t end = begin + 1;
        const uint32_t line_rank = line_of(glyphs[begin]);
        bool one_run = true;  // all the line's glyphs are of one chain
        for (; end < glyphs.size() && line_of(glyphs[end]) == line_rank; ++end)
            one_run = one_run && glyphs[end].chain == glyphs[begin].chain;
        PlacedGlyph* first = glyphs.data() + begin;
        PlacedGlyph* last = glyphs.data() + end;
        begin = end;
        while (next_departed != departed.end() && next_departed->first < line_rank) ++next_departed;
        auto departed_end = next_departed;
        while (departed_end != departed.end() && departed_end->first == line_rank) ++departed_end;
        std::vector<TextWord> words =
            split_words(first, last, one_run, std::span<const Departed>(next_departed, departed_end), cache.kept,
                        cache.gaps, accents, result.glyphs.data(), result.word_glyphs);
        if (words.empty()) continue;
        TextLine line;
        line.rotation = rotation;
        FrameBox box{words[0].x0, words[0].y0, words[0].x1, words[0].y1};
        for (size_t i = 0; i < words.size(); ++i) {
            if (i) line.text += ' ';
            line.text += words[i].text;
            unite(box, {words[i].x0, words[i].y0, words[i].x1, words[i].y1});
        }
        line.x0 = box.x0;
        line.y0 = box.y0;
        line.x1 = box.x1;
        line.y1 = box.y1;
        if (!result.text.empty()) result.text += '\n';
        result.text += line.text;
        result.words.insert(result.words.end(), words.begin(), words.end());
        line.words = std::move(words);
        result.lines.push_back(std::move(line));
    }
}

// Whether glyph g, drawn right after `previous`, is a copy of it at the same place turned a few
// degrees from the line: the same text at the same size, the origins within a tenth of the size
// along the line and a fifth across it, the baselines within 12 degrees of each other and not
// both along the line (upright fake bold is read once where words are split). Returns -1 when g
// is the copy to drop, 1 when `previous` is (g runs nearer the line's own direction), 0 when
// they are no such pair.
int jittered_copy(const TextGlyph& previous, const TextGlyph& g, double size) {
    // Nearer a quarter turn: the larger of the direction's two components is the larger.
    auto straightness = [](const TextGlyph& t) { return max_of(std::fabs(t.baseline_dx), std::fabs(t.baseline_dy)); };
    constexpr double kAlong = 0.99999;  // within a quarter of a degree of a quarter turn
    if (straightness(g) >= kAlong && straightness(previous) >= kAlong) return 0;
    if (previous.text != g.text || is_blank(g.text) || sizes_differ(effective_size(previous), size) || !(size > 0))
        return 0;
    if (!(previous.baseline_dx * g.baseline_dx + previous.baseline_dy * g.baseline_dy > 0.978)) return 0;
    const double dx = g.origin_x - previous.origin_x, dy = g.origin_y - previous.origin_y;
    const double along = std::fabs(dx * previous.baseline_dx + dy * previous.baseline_dy);
    const double across = std::fabs(dy * previous.baseline_dx - dx * previous.baseline_dy);
    if (!(along <= 0.1 * size && across <= 0.2 * size)) return 0;
    return straightness(g) > straightness(previous) ? 1 : -1;
}

// Whether glyph g, drawn right after `previous`, is another letter struck at its place, one of
// the two turned a few degrees from the other (a typewriter's strike-over: "W", then "V" turned
// two degrees): both show a letter, at the same size, their origins within a tenth of the size
// along the line and a fifth across it, their baselines within 12 degrees of each other. Returns
// the one turned further from the line (0: previous, 1: g), or -1 for no such pair.
int struck_letter(const PlacedGlyph& previous, const PlacedGlyph& g) {
    const TextGlyph& a = *previous.glyph;
    const TextGlyph& b = *g.glyph;
    auto straightness = [](const TextGlyph& t) { return max_of(std::fabs(t.baseline_dx), std::fabs(t.baseline_dy)); };
    if (previous.blank || g.blank || a.text == b.text || !is_word_text(a.text) || !is_word_text(b.text) ||
        sizes_differ(previous.size, g.size) || !(g.size > 0) || straightness(a) == straightness(b))
        return -1;
    if (!(a.baseline_dx * b.baseline_dx + a.baseline_dy * b.baseline_dy > 0.978)) return -1;
    const double dx = b.origin_x - a.origin_x, dy = b.origin_y - a.origin_y;
    const double along = std::fabs(dx * a.baseline_dx + dy * a.baseline_dy);
    const double across = std::fabs(dy * a.baseline_dx - dx * a.baseline_dy);
    if (!(along <= 0.1 * g.size && across <= 0.2 * g.size)) return -1;
    return straightness(b) < straightness(a) ? 1 : 0;
}

// Marks the letters struck over others (see struck_letter) among glyphs placed in content order,
// each read along its line and as drawn right after the letter it is struck over, whatever was
// drawn first: it goes on with the letters typed after it, a run drawn over the letter, as
// pdftotext reads it ("Meet W" and "Vornhelm today").
void mark_struck_letters(std::vector<PlacedGlyph>& placed) {
    for (size_t k = 1; k < placed.size(); ++k) {
        if (placed[k - 1].struck) continue;
        const int which = struck_letter(placed[k - 1], placed[k]);
        if (which < 0) continue;
        if (which == 0) std::swap(placed[k - 1], placed[k]);
        placed[k].struck = true;
    }
}

// Lays out the page's glyphs that `visible` keeps, rotation by rotation in reading order: first
// what stands upright once the page is shown turned by `page_turn` (its /Rotate, clockwise), then
// each further quarter turn; mirrored text of a rotation after the upright text of it.
template <typename Visible>
void lay_out_page(uint16_t page_turn, const Visible& visible, ExtractionCache& cache, PageText& result) {
    unsigned present = 0;  // bit r / 90 (+ 4 when mirrored): glyphs of that orientation are shown
    for (const TextGlyph& g : result.glyphs) present |= 1u << (g.rotation / 90 % 4 + (g.mirrored ? 4 : 0));
    std::vector<PlacedGlyph>& placed = cache.placed;
    for (uint16_t step = 0; step < 360; step += 90) {
        const uint16_t rotation = uint16_t((page_turn + step) % 360);
        for (const bool mirrored : {false, true}) {
            if (!(present & (1u << (rotation / 90 + (mirrored ? 4 : 0))))) continue;
            placed.clear();
            bool turned = false;  // a glyph is turned off the quarter turns
            for (const TextGlyph& g : result.glyphs) {
                // A glyph that shows no character (a code no map gives one) leaves its neighbours
                // to be read as if it were not there: it neither ends a word nor belongs to one.
                if (g.rotation != rotation || g.mirrored != mirrored || g.text.empty() || !visible(g)) continue;
                const FrameBox b = mirrored ? extract_detail::to_mirrored_frame(rotation, box_of(g))
                                            : to_frame(rotation, box_of(g));
                const double size = effective_size(g);
                const PlacedGlyph glyph{&g, b.x0, b.x1, level(b.y0, size), size, space_of(g), is_blank(g.text), 0, 0};
                // Overprint at a jittered angle (a typewriter's look: each letter drawn twice, once
                // turned a few degrees): the copy drawn right before or after, at the same place,
                // is one glyph, read in the direction nearer the line's.
                if (!placed.empty() && (g.baseline_dx * g.baseline_dy != 0 ||
                                        placed.back().glyph->baseline_dx * placed.back().glyph->baseline_dy != 0)) {
                    turned = true;
                    if (const int keep = jittered_copy(*placed.back().glyph, g, size); keep != 0) {
                        if (keep > 0) placed.back() = glyph;
                        continue;
                    }
                    // A copy of the letter before one struck over it.
                    if (placed.size() >= 2 && struck_letter(placed.back(), glyph) >= 0) {
                        PlacedGlyph& before = placed[placed.size() - 2];
                        if (const int keep = jittered_copy(*before.glyph, g, size); keep != 0) {
                            if (keep > 0) before = glyph;
                            continue;
                        }
                    }
                }
                placed.push_back(glyph);
            }
            if (turned) mark_struck_letters(placed);
            lay_out(placed, rotation, cache, result);
        }
    }
    placed.clear();
}

void clear_page(PageText& result) {
    result.text.clear();
    result.lines.clear();
    result.words.clear();
    result.glyphs.clear();
    result.word_glyphs.clear();
    result.rulings.clear();
    result.replacement_text = false;
    result.unread.clear();
    result.program_text = false;
    result.own_encoding_text = false;
    result.past_bound.clear();
}

Status check_document_work(const ExtractionCache& cache) {
    if (cache.work_done > cache.work_allowed)
        return PdfError::security_limit("Document content work limit exceeded: more than " +
                                        std::to_string(cache.work_allowed) + " operators and glyphs");
    return {};
}

}  // namespace

namespace extract_detail {

// The page text of one listed page, with the cache of the whole extraction.
Status page_text(const Document& document, const PageInfo& page, ExtractionCache& cache, PageText& result) {
    clear_page(result);
    result.page_index = page.index;
    OSTRIVEL_CHECK(check_document_work(cache));
    const Bytes content = OSTRIVEL_TRY(page_content(document, page.id));
    ContentBudget budget;
    // Parsed forms are kept for one page only; fonts stay for the whole document.
    cache.forms.clear();
    Status shown = interpret(document, content, page.resources.get(), AffineMatrix{}, result.glyphs, result.rulings, 0,
                             cache, budget);
    cache.work_done = saturating_add(cache.work_done, budget.work);
    result.replacement_text = budget.replacement_text;
    result.unread = std::move(budget.unread);
    result.program_text = budget.program_text;
    result.own_encoding_text = budget.own_encoding_text;
    result.past_bound = std::move(budget.past_bound);
    OSTRIVEL_CHECK(shown);

    // Text outside the visible area is not shown: it is no part of the page's text, unless the
    // extraction keeps it (redaction looks for every glyph the content holds).
    const Rectangle area = visible_page_area(page);
    auto visible = [&](const TextGlyph& g) {
        return cache.keep_outside_crop_box || !(g.x1 < area.x0 || g.x0 > area.x1 || g.y1 < area.y0 || g.y0 > area.y1);
    };
    lay_out_page(uint16_t(page.rotate % 360 / 90 * 90), visible, cache, result);
    return {};
}

}  // namespace extract_detail

Rectangle visible_page_area(const PageInfo& page) {
    auto corners_in_order = [](const Rectangle& r) {
        return Rectangle{min_of(r.x0, r.x1), min_of(r.y0, r.y1), max_of(r.x0, r.x1), max_of(r.y0, r.y1)};
    };
    auto has_area = [](const Rectangle& r) { return r.x1 > r.x0 && r.y1 > r.y0; };
    Rectangle media = corners_in_order(page.media_box);
    if (!has_area(media)) media = Rectangle{0, 0, 612, 792};
    const Rectangle crop = corners_in_order(page.crop_box);
    const Rectangle visible{max_of(crop.x0, media.x0), max_of(crop.y0, media.y0), min_of(crop.x1, media.x1),
                            min_of(crop.y1, media.y1)};
    return has_area(visible) ? visible : media;
}

TextExtraction::TextExtraction() = default;
TextExtraction::~TextExtraction() = default;
TextExtraction::TextExtraction(TextExtraction&&) noexcept = default;
TextExtraction& TextExtraction::operator=(TextExtraction&&) noexcept = default;

namespace {

// The size of a document for the work bound: its file, or the stored bytes of its streams.
uint64_t document_size(const Document& document) {
    if (document.source) return document.source->size();
    uint64_t size = 0;
    for (const auto& [id, object] : document.object_table)
        if (const PdfStream* stream = object.as_stream()) size = saturating_add(size, stream->data.size());
    return size;
}

}  // namespace

Result<TextExtraction> start_text_extraction(const Document& document, const TextExtractionOptions& options) {
    TextExtraction extraction;
    extraction.document = &document;
    extraction.pages = OSTRIVEL_TRY(list_pages(document));
    extraction.cache = std::make_unique<extract_detail::ExtractionCache>();
    extraction.cache->keep_outside_crop_box = options.keep_outside_crop_box;
    extraction.cache->codes_as_text = options.codes_as_text;
    extraction.cache->own_encodings = options.own_encodings;
    const uint64_t size = document_size(document);
    extraction.cache->work_allowed =
        saturating_add(kMaxContentWork, size > UINT64_MAX / kContentWorkPerDocumentByte
                                            ? UINT64_MAX
                                            : size * kContentWorkPerDocumentByte);
    return extraction;
}

Status extract_content_text(TextExtraction& extraction, ByteView content, const Dictionary* resources,
                            const AffineMatrix& ctm, PageText& text) {
    if (!extraction.cache) extraction.cache = std::make_unique<extract_detail::ExtractionCache>();
    ExtractionCache& cache = *extraction.cache;
    clear_page(text);
    OSTRIVEL_CHECK(check_document_work(cache));
    extract_detail::ContentBudget budget;
    cache.forms.clear();
    Status shown = extract_detail::interpret(*extraction.document, content, resources, ctm, text.glyphs, text.rulings, 0,
                                             cache, budget);
    cache.work_done = saturating_add(cache.work_done, budget.work);
    text.replacement_text = budget.replacement_text;
    text.unread = std::move(budget.unread);
    text.program_text = budget.program_text;
    text.own_encoding_text = budget.own_encoding_text;
    text.past_bound = std::move(budget.past_bound);
    OSTRIVEL_CHECK(shown);
    lay_out_page(0, [](const TextGlyph&) { return true; }, cache, text);
    return {};
}

Status extract_page_text(TextExtraction& extraction, uint64_t index, PageText& page) {
    if (index >= extraction.pages.size())
        return PdfError::extraction("Page index " + std::to_string(index) + " out of bounds");
    if (!extraction.cache) extraction.cache = std::make_unique<extract_detail::ExtractionCache>();
    return extract_detail::page_text(*extraction.document, extraction.pages[index], *extraction.cache, page);
}

Result<PageText> extract_page_text(TextExtraction& extraction, uint64_t index) {
    PageText page;
    OSTRIVEL_CHECK(extract_page_text(extraction, index, page));
    return page;
}

Result<PageText> extract_page_text(const Document& document, uint64_t index) {
    TextExtraction extraction = OSTRIVEL_TRY(start_text_extraction(document));
    return extract_page_text(extraction, index);
}

Result<std::vector<PageText>> extract_document_text(const Document& document) {
    TextExtraction extraction = OSTRIVEL_TRY(start_text_extraction(document));
    std::vector<PageText> result;
    result.reserve(extraction.pages.size());
    for (uint64_t i = 0; i < extraction.pages.size(); ++i)
        result.push_back(OSTRIVEL_TRY(extract_page_text(extraction, i)));
    return result;
}

}  // namespace ostrivel
