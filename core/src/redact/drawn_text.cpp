// The glyphs of content read in the order they are drawn, for the audit: readers group glyphs
// into words and lines each in their own way (pdftotext keeps a word whole across a gap of a
// tenth of an em, mutool across three twentieths, and mutool follows a baseline at any angle and
// letters raised or lowered by most of an em), so a term that the page text splits may still be
// read whole by one of them. Read glyph after glyph along the baseline, with white space and
// format characters left out, no such grouping can hide it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "extract/interpreter_internal.hpp"
#include "ostrivel/syntax.hpp"
#include "redact/internal.hpp"
#include "syntax/unicode_properties.hpp"

namespace ostrivel::redact_detail {

namespace {

// Unicode's format characters (general category Cf, 14.0): the soft hyphen, zero-width spaces
// and joiners, direction marks, the byte order mark and the like, which show nothing.
constexpr CharRange kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// The character at byte i of UTF-8 text and its byte length (a stray byte: itself, one byte).
std::pair<char32_t, size_t> char_at(std::string_view text, size_t i) {
    const auto c = uint8_t(text[i]);
    const size_t length = c < 0xC0 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (length == 1 || i + length > text.size()) return {c, 1};
    size_t read = 0;
    return {decode_utf8_at(reinterpret_cast<const unsigned char*>(text.data()) + i, length, read), length};
}

// A control character, or the noncharacter a glyph's text holds for a character only tables not
// at hand tell: it shows nothing that can be read.
bool shows_nothing(char32_t c) { return is_control_character(c) || c == 0xFFFF; }

// Appends the text without its white space, format and control characters.
void append_visible(std::string_view text, std::string& out) {
    for (size_t i = 0; i < text.size();) {
        const auto [c, length] = char_at(text, i);
        if (!is_unicode_white_space(c) && !is_format_character(c) && !shows_nothing(c))
            out.append(text.substr(i, length));
        i += length;
    }
}

// Whether the text shows anything: a character that is no white space, format or control
// character.
bool shows_text(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto [c, length] = char_at(text, i);
        if (!is_unicode_white_space(c) && !is_format_character(c) && !shows_nothing(c)) return true;
        i += length;
    }
    return false;
}

// Text as the drawn reading compares it: its compatibility normal form, in lower case unless
// letter case counts, without white space, format and control characters (the normal form can
// make spaces, as of a spacing accent).
void append_folded(std::string_view text, std::string& out, bool lower = true) {
    if (is_ascii(text)) {
        for (char c : text)
            if (!is_unicode_white_space(uint8_t(c)) && !shows_nothing(uint8_t(c)))
                out.push_back(lower && c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
        return;
    }
    append_visible(lower ? lowercase_text(nfkc_text(text)) : nfkc_text(text), out);
}

// The scripts written right to left: Hebrew, Arabic, Syriac, Thaana, N'Ko, Samaritan, Mandaic
// and their presentation forms, and the right-to-left blocks beyond the first plane.
constexpr CharRange kRightToLeft[] = {
    {0x0590, 0x08FF}, {0xFB1D, 0xFDFF}, {0xFE70, 0xFEFF}, {0x10800, 0x10FFF}, {0x1E800, 0x1EFFF},
};
// Marks that combine with the character before them, in those scripts and in general.
constexpr CharRange kCombiningMarks[] = {
    {0x0300, 0x036F}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
    {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC},
    {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0711, 0x0711}, {0x0730, 0x074A},
    {0x07A6, 0x07B0}, {0x07EB, 0x07F3}, {0x0816, 0x082D}, {0x0859, 0x085B}, {0x0898, 0x089F},
    {0x08CA, 0x08E1}, {0x08E3, 0x0902}, {0xFB1E, 0xFB1E}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

// How a character takes part in reordering: letters of a right-to-left script, characters that
// keep their order (letters of other scripts, digits of any), and neutral ones (white space,
// punctuation, symbols), which go with the letters around them.
enum class Direction : uint8_t { RightToLeft, Kept, Neutral };

Direction direction_of(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                             ? Direction::Kept
                             : Direction::Neutral;
    if (in_char_ranges(kRightToLeft, c))
        return (c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9) ? Direction::Kept
                                                                              : Direction::RightToLeft;
    if ((c >= 0x2000 && c <= 0x206F) || (c >= 0xA0 && c <= 0xBF) || c == 0xD7 || c == 0xF7 ||
        is_unicode_white_space(c))
        return Direction::Neutral;
    return Direction::Kept;
}

// Reverses, in place, each run of units that runs from a right-to-left unit to another through
// neutral ones only: the order a reader of the script reads units drawn left to right in.
template <class Unit, class DirectionOf>
void reverse_right_to_left_runs(std::vector<Unit>& units, DirectionOf direction) {
    size_t i = 0;
    while (i < units.size()) {
        if (direction(units[i]) != Direction::RightToLeft) {
            ++i;
            continue;
        }
        size_t last = i, j = i + 1;
        for (; j < units.size(); ++j) {
            const Direction d = direction(units[j]);
            if (d == Direction::Kept) break;
            if (d == Direction::RightToLeft) last = j;
        }
        std::reverse(units.begin() + ptrdiff_t(i), units.begin() + ptrdiff_t(last) + 1);
        i = last + 1;
    }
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

// How far apart the letters of one text-showing operator (Tj, TJ, ' or ") may stand along their
// baseline and still be one word, in ems, where the operator sets them apart evenly: an operator
// is read whole by whatever reads the content's strings, however wide its character spacing or the
// numbers of a TJ array track its letters (white space in it still parts its words). Only a gap
// about as wide as most of the operator's letters stand apart by reads on so: a TJ array that sets
// a line's words apart by its numbers, their letters close, keeps them apart.
constexpr double kMaxSpacedGap = 3;
// How much wider than the gap most of such letters stand apart by a gap may be and still read on,
// in ems: kerning varies tracked letters' gaps a little; a word space adds a quarter em or more.
constexpr double kSpacedGapSlack = 0.15;

// Where `next` stands from `last` along and across `last`'s baseline, and the larger size of the
// two; none when they run different ways.
struct Step {
    double along, across, em;
};

std::optional<Step> step_between(const TextGlyph& last, const TextGlyph& next) {
    const double ux = last.baseline_dx, uy = last.baseline_dy;
    if (ux * next.baseline_dx + uy * next.baseline_dy < kSameDirection) return std::nullopt;
    const double dx = next.origin_x - last.origin_x, dy = next.origin_y - last.origin_y;
    return Step{dx * ux + dy * uy, dy * ux - dx * uy, std::max(effective_size(last), effective_size(next))};
}

// Whether a reader may read `next` on from `last` in one word, `s` the step between them, where
// glyphs read on no further than `gap` ems past the end of the last.
bool reads_on(const std::optional<Step>& s, const TextGlyph& last, double gap = kMaxGap) {
    if (!s) return false;
    // Every comparison fails on NaN: such a glyph stands apart.
    return std::fabs(s->across) <= kMaxAcross * s->em && s->along >= -kMaxBack * s->em &&
           s->along - last.width <= gap * s->em;
}

// The glyphs one text-showing operator draws one right after the other, no white space between
// them, and the gap most of them stand apart by (the lower median of their gaps, in ems): where
// it is wider than readers join letters across, the operator sets its letters apart evenly.
class SpacedLetters {
public:
    explicit SpacedLetters(std::span<const TextGlyph> glyphs) : glyphs_(glyphs) {}

    // Whether glyph `index` reads on from the one right before it, drawn by the same operator
    // `gap` ems past its end: the operator's run of glyphs there sets its letters apart evenly,
    // this gap is about as wide as most of theirs, and one of the two glyphs stands far from its
    // other neighbour in the run, where either has one (where both stand close to theirs, the gap
    // is a word space).
    bool read_on(size_t index, double gap) {
        if (!(index >= start_ && index < end_)) {
            // A wide gap between letters that stand close to their other neighbours is a word
            // space: no need to measure the run.
            const bool before = index >= 2 && in_run(index - 2, index);
            const bool after = index + 1 < glyphs_.size() && in_run(index + 1, index);
            const bool wide_before = before && !(gap_at(index - 1) <= kMaxGap);
            const bool wide_after = after && !(gap_at(index + 1) <= kMaxGap);
            if ((before || after) && !wide_before && !wide_after) return false;
            measure(index);
        }
        return typical_ > kMaxGap && gap <= typical_ + kSpacedGapSlack;
    }

private:
    // The gap between glyph k - 1 and glyph k along the first's baseline, in ems.
    double gap_at(size_t k) const {
        const TextGlyph &a = glyphs_[k - 1], &b = glyphs_[k];
        const double ux = a.baseline_dx, uy = a.baseline_dy;
        const double em = std::max(effective_size(a), effective_size(b));
        const double along = (b.origin_x - a.origin_x) * ux + (b.origin_y - a.origin_y) * uy;
        const double gap = (along - a.width) / em;
        return std::isfinite(gap) ? gap : INFINITY;
    }

    bool in_run(size_t k, size_t index) const {
        const TextGlyph& g = glyphs_[k];
        if (g.shown_by != glyphs_[index].shown_by) return false;
        const std::string_view text = g.text;
        return text.size() == 1 ? uint8_t(text[0]) > 0x20 && uint8_t(text[0]) != 0x7F : shows_text(text);
    }

    void measure(size_t index) {
        start_ = index;
        while (start_ > 0 && in_run(start_ - 1, index)) --start_;
        end_ = index + 1;
        while (end_ < glyphs_.size() && in_run(end_, index)) ++end_;
        gaps_.clear();
        size_t wide = 0;
        for (size_t k = start_ + 1; k < end_; ++k) {
            gaps_.push_back(gap_at(k));
            wide += !(gaps_.back() <= kMaxGap);
        }
        // Most of a line's letters stand close (a wide gap there is a word space): no median needed.
        typical_ = 0;
        if (gaps_.empty() || 2 * wide < gaps_.size()) return;
        const auto middle = gaps_.begin() + ptrdiff_t((gaps_.size() - 1) / 2);
        std::nth_element(gaps_.begin(), middle, gaps_.end());
        typical_ = *middle;
    }

    std::span<const TextGlyph> glyphs_;
    size_t start_ = 0, end_ = 0;
    double typical_ = 0;
    std::vector<double> gaps_;
};

// How far apart along and across the baseline, in ems, and how far turned (the cosine) glyphs
// may stand and be drawn at one place (see struck_letter_readings).
constexpr double kSamePlaceAlong = 0.1;
constexpr double kSamePlaceAcross = 0.2;
constexpr double kSamePlaceTurn = 0.978;

// Whether the step leads to a glyph drawn at the place of the one before (its size and turn aside).
bool steps_in_place(const Step& s) {
    return std::fabs(s.along) <= kSamePlaceAlong * s.em && std::fabs(s.across) <= kSamePlaceAcross * s.em;
}

// Whether `next` is drawn at the place of `first`: in place, about as large, turned little from it.
bool at_same_place(const TextGlyph& first, const TextGlyph& next) {
    const std::optional<Step> s = step_between(first, next);
    const double a = effective_size(first), b = effective_size(next);
    return s && steps_in_place(*s) && first.baseline_dx * next.baseline_dx + first.baseline_dy * next.baseline_dy >=
                                          kSamePlaceTurn &&
           std::fabs(a - b) <= 0.1 * s->em && s->em > 0;
}

// Whether a glyph's text shows letters or digits alone: no sign or punctuation (a slash struck
// over a sign negates it, a bar before an arrow makes another arrow), nor an accent set over a
// letter at its place (a combining mark, or a spacing one as TeX sets its accents).
bool is_letter_text(std::string_view text) {
    if (!extract_detail::is_word_text(text)) return false;
    if (is_ascii(text)) return true;
    for (size_t i = 0; i < text.size();) {
        const auto [c, length] = char_at(text, i);
        if (is_combining_mark(c) || (c >= 0x2B0 && c <= 0x2FF)) return false;
        i += length;
    }
    return true;
}

// The least advance of a struck letter, in ems: a glyph of less is a part set at its letter's
// place (the jamo of an Old Hangul syllable, a mark), not a letter of its own.
constexpr double kMinStruckAdvance = 0.15;
// How much of the smaller of the two boxes of letters struck at one place the other covers: a
// glyph drawn from the origin of another and away from it (right-to-left letters in some fonts)
// covers less.
constexpr double kStruckCover = 0.75;

// Whether `next`, drawn at the place of the letter `first` (see at_same_place), is another letter
// struck there: letters both, each with an advance of its own, their boxes much the same.
bool strikes_over(const TextGlyph& first, const TextGlyph& next) {
    const double em = std::max(effective_size(first), effective_size(next));
    if (!(std::fabs(first.width) >= kMinStruckAdvance * em && std::fabs(next.width) >= kMinStruckAdvance * em))
        return false;
    const double w = std::fmin(first.x1, next.x1) - std::fmax(first.x0, next.x0);
    const double h = std::fmin(first.y1, next.y1) - std::fmax(first.y0, next.y0);
    const double smaller =
        std::fmin((first.x1 - first.x0) * (first.y1 - first.y0), (next.x1 - next.x0) * (next.y1 - next.y0));
    return w > 0 && h > 0 && w * h >= kStruckCover * smaller && is_letter_text(first.text) && is_letter_text(next.text);
}

// Whether `next`, drawn right after `last`, is another letter struck at its place.
bool struck_over(const TextGlyph& last, const TextGlyph& next) {
    return last.text != next.text && at_same_place(last, next) && strikes_over(last, next);
}

// A hyphen that ends a word broken at the end of its line: a hyphen-minus or a hyphen.
bool is_line_end_hyphen(std::string_view text) { return text == "-" || text == "\xE2\x80\x90"; }

// How far below a line the next one may start and still continue a word broken at the end of the
// line without a hyphen, in ems of the larger glyph (a paragraph's leading, a little more).
constexpr double kMaxLineStep = 4;

// Whether `next`, drawn after `last` and not read on from it, starts the line below it: further
// across than a raised letter, within a few ems, at or before `last` along the baseline.
bool starts_next_line(const TextGlyph& last, const TextGlyph& next) {
    const std::optional<Step> s = step_between(last, next);
    return s && s->across < -kMaxAcross * s->em && s->across >= -kMaxLineStep * s->em && s->along <= 0;
}

// Whether `next`, drawn after `last` and not read on from it, starts another line: the next one
// below, or the top of the next column. Readers join a word broken there at its hyphen (pdftotext
// drops the hyphen of the next line's word and reads the two parts as one; a person reading the
// columns reads it so as well).
bool starts_another_line(const TextGlyph& last, const TextGlyph& next) {
    const std::optional<Step> s = step_between(last, next);
    return s && (s->across < -kMaxAcross * s->em || (s->across > kMaxAcross * s->em && s->along > last.width));
}

// Scripts written without spaces between their words, where a line may break between any two
// characters and a reader reads on across the break as within a line: Han (ideographs, radicals,
// strokes, and the CJK symbols, punctuation, enclosed and compatibility forms that go with them),
// Hiragana and Katakana, Bopomofo, Hangul (Korean sets words apart by spaces, but breaks a line
// inside a word as readily), Yi, Thai, Lao, Khmer, Myanmar, Tibetan, the Tai scripts (Tai Le, New
// Tai Lue, Tai Tham, Tai Viet), Buginese, Balinese and Javanese, and the fullwidth and halfwidth
// forms of East Asian text. The ideographic space (U+3000) is white space.
constexpr CharRange kSpacelessScripts[] = {
    {0x0E00, 0x0FFF},   {0x1000, 0x109F},   {0x1100, 0x11FF},   {0x1780, 0x17FF},   {0x1950, 0x1A1F},
    {0x1A20, 0x1AAF},   {0x1B00, 0x1B7F},   {0x2E80, 0x2FFF},   {0x3001, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xA980, 0xA9FF},   {0xAA60, 0xAADF},
    {0xAC00, 0xD7FF},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF01, 0xFFEE},   {0x16FE0, 0x16FFF},
    {0x1AFF0, 0x1B2FF}, {0x20000, 0x3FFFF},
};

// The punctuation of web and e-mail addresses, at which an address breaks across lines.
bool is_address_punctuation(char32_t c) {
    return c == '.' || c == '/' || c == '@' || c == '_' || c == '-' || c == ':' || c == '?';
}

// The last character of UTF-8 text (not empty).
char32_t last_char(std::string_view text) {
    size_t i = text.size() - 1;
    while (i > 0 && (uint8_t(text[i]) & 0xC0) == 0x80 && text.size() - i < 4) --i;
    return char_at(text, i).first;
}

}  // namespace

bool is_format_character(char32_t c) {
    if (c < 0xAD) return false;
    return in_char_ranges(kFormatCharacters, c);
}

std::optional<std::string> without_format_characters(std::string_view text) {
    std::optional<std::string> out;
    size_t kept = 0;  // the bytes before this are in `out`, where it is made
    for (size_t i = 0; i < text.size();) {
        // ASCII holds none: eight bytes of it at a time are passed over.
        uint64_t eight = 0;
        if (i + 8 <= text.size() && (std::memcpy(&eight, text.data() + i, 8), (eight & 0x8080808080808080u) == 0)) {
            i += 8;
            continue;
        }
        // Only these bytes lead a format character; no other byte (a continuation byte neither)
        // needs decoding.
        const auto lead = uint8_t(text[i]);
        if (!(lead == 0xC2 || lead == 0xD8 || lead == 0xDB || lead == 0xDC || (lead >= 0xE0 && lead <= 0xE2) ||
              lead == 0xEF || lead == 0xF0 || lead == 0xF3)) {
            ++i;
            continue;
        }
        const size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        bool valid = i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) valid = (uint8_t(text[i + k]) & 0xC0) == 0x80;
        if (!valid) {
            ++i;
            continue;
        }
        size_t read = 0;
        if (is_format_character(decode_utf8_at(reinterpret_cast<const unsigned char*>(text.data()) + i, length, read))) {
            if (!out) out.emplace();
            out->append(text.substr(kept, i - kept));
            kept = i + length;
        }
        i += length;
    }
    if (out) out->append(text.substr(kept));
    return out;
}

bool is_spaceless_script(char32_t c) { return c >= 0xE00 && in_char_ranges(kSpacelessScripts, c); }

bool breaks_inside_word(std::string_view before, std::string_view after) {
    if (before.empty() || after.empty()) return false;
    const char32_t a = last_char(before), b = char_at(after, 0).first;
    if (is_unicode_white_space(a) || is_unicode_white_space(b)) return false;
    return is_spaceless_script(a) || is_spaceless_script(b) || is_address_punctuation(a) || is_address_punctuation(b);
}

bool is_right_to_left(char32_t c) { return direction_of(c) == Direction::RightToLeft; }

bool is_combining_mark(char32_t c) { return c >= 0x300 && in_char_ranges(kCombiningMarks, c); }

namespace {

// Whether a character of the text passes the test; bytes below `first_lead` (the least lead byte
// of a character that can) are skipped without decoding.
template <class Test>
bool has_char(std::string_view text, uint8_t first_lead, Test test) {
    for (size_t i = 0; i < text.size();) {
        if (uint8_t(text[i]) < first_lead) {
            ++i;
            continue;
        }
        const auto [c, length] = char_at(text, i);
        if (test(c)) return true;
        i += length;
    }
    return false;
}

}  // namespace

bool has_combining_mark(std::string_view text) { return has_char(text, 0xCC, is_combining_mark); }

bool has_right_to_left(std::string_view text) { return has_char(text, 0xD6, is_right_to_left); }

std::string logical_order(std::string_view text, bool marks_apart) {
    // Clusters: a character with the marks that follow it (or each character alone, marks as
    // neutral characters).
    struct Cluster {
        std::string_view text;
        Direction direction;
    };
    std::vector<Cluster> clusters;
    for (size_t i = 0; i < text.size();) {
        const auto [c, length] = char_at(text, i);
        if (marks_apart && is_combining_mark(c)) {
            // A mark takes the direction of the character it follows.
            const Direction d = clusters.empty() ? Direction::Neutral : clusters.back().direction;
            clusters.push_back(Cluster{text.substr(i, length), d});
        } else if (!clusters.empty() && is_combining_mark(c)) {
            const Cluster& last = clusters.back();
            clusters.back().text = text.substr(size_t(last.text.data() - text.data()), last.text.size() + length);
        } else {
            clusters.push_back(Cluster{text.substr(i, length), direction_of(c)});
        }
        i += length;
    }
    reverse_right_to_left_runs(clusters, [](const Cluster& c) { return c.direction; });
    std::string out;
    out.reserve(text.size());
    for (const Cluster& c : clusters) out += c.text;
    return out;
}

std::string reorder_right_to_left_words(std::string_view term) {
    // Words and the white space between them; the words of right-to-left script that follow one
    // another change places, the white space stays where it is.
    std::vector<std::string_view> words, gaps;
    size_t i = 0;
    while (i < term.size()) {
        size_t start = i;
        while (i < term.size()) {
            const auto [c, length] = char_at(term, i);
            if (!is_unicode_white_space(c)) break;
            i += length;
        }
        gaps.push_back(term.substr(start, i - start));
        start = i;
        while (i < term.size()) {
            const auto [c, length] = char_at(term, i);
            if (is_unicode_white_space(c)) break;
            i += length;
        }
        if (i > start) words.push_back(term.substr(start, i - start));
    }
    auto word_direction = [](std::string_view word) {
        bool right_to_left = false;
        for (size_t k = 0; k < word.size();) {
            const auto [c, length] = char_at(word, k);
            const Direction d = direction_of(c);
            if (d == Direction::Kept) return Direction::Kept;
            right_to_left = right_to_left || d == Direction::RightToLeft;
            k += length;
        }
        return right_to_left ? Direction::RightToLeft : Direction::Neutral;
    };
    reverse_right_to_left_runs(words, word_direction);
    std::string out;
    for (size_t k = 0; k < gaps.size(); ++k) {
        out += gaps[k];
        if (k < words.size()) out += words[k];
    }
    return out;
}

SpacelessTerm::SpacelessTerm(std::string_view term, bool lower) {
    // Each word alone, so that where they meet is known.
    std::string word;
    auto add_word = [&](std::string_view letters) {
        word.clear();
        append_folded(letters, word, lower);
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

void read_in_drawing_order(std::span<const TextGlyph> glyphs, DrawnText& out, const DrawnReading& how) {
    out.text.clear();
    out.breaks.clear();
    out.glyphs.clear();
    out.right_to_left = false;
    out.struck = false;
    // The glyphs of the word being read, each with its visible text (short: kept in place).
    struct Unit {
        uint32_t glyph;
        Direction direction;
        std::string text;
    };
    const bool by_glyph = how.logical;
    std::vector<Unit> units;
    std::vector<std::vector<Unit>> clusters;
    std::string word, one, visible;
    const TextGlyph* last = nullptr;
    out.text.reserve(glyphs.size());
    auto is_mark_only = [](std::string_view text) {
        for (size_t i = 0; i < text.size();) {
            const auto [c, length] = char_at(text, i);
            if (!is_combining_mark(c)) return false;
            i += length;
        }
        return !text.empty();
    };
    // The places of the glyphs of a word folded whole from `raw` (their places so far in it): each
    // its own folded text where folding glyph by glyph gives the same text; else, where folding
    // them so with the glyphs whose text may normalise into the one before (a mark drawn apart
    // from its letter, a kana's sound mark) taken together does, each group's; else the whole
    // word's.
    std::string apart;
    auto place_folded_word = [&](const std::string& raw, size_t start) {
        auto first = out.glyphs.end();
        while (first != out.glyphs.begin() && std::prev(first)->start >= start) --first;
        std::vector<std::pair<size_t, size_t>> folded;
        bool same = false;
        for (const bool grouped : {false, true}) {
            apart.clear();
            folded.clear();
            size_t group = 0, group_raw = 0, group_at = 0;  // the group's first glyph, where it starts
            for (auto it = first; it != out.glyphs.end(); ++it) {
                const std::string_view part = std::string_view(raw).substr(it->start - start, it->end - it->start);
                if (grouped && !folded.empty() && !part.empty() && may_join_the_one_before(char_at(part, 0).first)) {
                    apart.resize(group_at);
                    append_folded(std::string_view(raw).substr(group_raw, it->end - start - group_raw), apart, how.lower);
                } else {
                    group = folded.size();
                    group_raw = it->start - start;
                    group_at = apart.size();
                    append_folded(part, apart, how.lower);
                }
                folded.emplace_back();
                for (size_t m = group; m < folded.size(); ++m) folded[m] = {start + group_at, start + apart.size()};
            }
            same = out.text.compare(start, std::string::npos, apart) == 0;
            if (same) break;
        }
        size_t k = 0;
        for (auto it = first; it != out.glyphs.end(); ++it, ++k) {
            it->start = same ? folded[k].first : start;
            it->end = same ? folded[k].second : out.text.size();
        }
    };
    // Without glyph units the word is read straight into the text, its plain letters folded as
    // they come; a word with other glyphs is folded whole at its end.
    size_t word_start = 0;
    bool open_word = false, fold_word = false;
    auto flush = [&] {
        if (!by_glyph) {
            if (!open_word) return;
            open_word = false;
            if (fold_word) {
                word.assign(out.text, word_start, std::string::npos);
                out.text.resize(word_start);
                append_folded(word, out.text, how.lower);
                fold_word = false;
                if (how.glyph_places) place_folded_word(word, word_start);
            }
            if (out.text.size() == word_start) {  // folded to nothing
                if (!out.breaks.empty() && out.breaks.back() == word_start) out.breaks.pop_back();
            }
            return;
        }
        if (units.empty()) return;
        if (!out.text.empty()) out.breaks.push_back(out.text.size());
        if (how.logical && out.right_to_left) {
            // A glyph that is a mark alone goes with the glyph before it.
            clusters.clear();
            for (Unit& u : units) {
                if (clusters.empty() || !is_mark_only(u.text)) clusters.emplace_back();
                clusters.back().push_back(std::move(u));
            }
            reverse_right_to_left_runs(clusters, [](const std::vector<Unit>& c) { return c.front().direction; });
            units.clear();
            for (auto& c : clusters)
                for (Unit& u : c) units.push_back(std::move(u));
        }
        const size_t start = out.text.size();
        if (!how.glyph_places) {
            word.clear();
            for (const Unit& u : units) word += u.text;
            append_folded(word, out.text, how.lower);
            units.clear();
            return;
        }
        // Each glyph's place in the text, where folding the word keeps the glyphs apart; where it
        // joins them (a letter and a mark drawn apart, composed), every glyph of the word takes the
        // whole word's place.
        bool ascii = true;
        for (const Unit& u : units) {
            const size_t at = out.text.size();
            append_folded(u.text, out.text, how.lower);
            out.glyphs.push_back(GlyphPlace{at, out.text.size(), u.glyph});
            ascii = ascii && is_ascii(u.text);
        }
        if (!ascii) {
            word.clear();
            for (const Unit& u : units) word += u.text;
            one.clear();
            append_folded(word, one, how.lower);
            if (out.text.compare(start, std::string::npos, one) != 0) {
                out.text.resize(start);
                out.text += one;
                for (size_t k = out.glyphs.size() - units.size(); k < out.glyphs.size(); ++k)
                    out.glyphs[k] = GlyphPlace{start, out.text.size(), out.glyphs[k].glyph};
            }
        }
        units.clear();
    };
    // The word read so far ends in a hyphen (its text, shown: `shown_hyphen`), or a soft hyphen
    // follows its last glyph: a word broken at the end of its line, which readers join there.
    bool ends_in_hyphen = false;
    size_t shown_hyphen = 0;
    auto drop_hyphen = [&] {
        if (shown_hyphen == 0) return;
        if (by_glyph) {
            units.pop_back();
            return;
        }
        out.text.resize(out.text.size() - shown_hyphen);
        if (how.glyph_places) out.glyphs.pop_back();
    };
    const std::span<const uint8_t> left_out = how.left_out;
    SpacedLetters spaced(glyphs);
    bool struck = false;  // kept apart from `out` until the end: the loop reads no flag of it
    for (size_t index = 0; index < glyphs.size(); ++index) {
        if (!left_out.empty() && index < left_out.size() && left_out[index]) continue;
        const TextGlyph& glyph = glyphs[index];
        const std::string_view text = glyph.text;
        const bool plain = text.size() == 1 && uint8_t(text[0]) > 0x20 && uint8_t(text[0]) < 0x7F;
        if (text.size() == 1 && text[0] == ' ') continue;  // the commonest glyph that shows nothing
        if (!plain) {
            visible.clear();
            append_visible(text, visible);
            if (visible.empty()) {  // a space or a format character: only its gap counts
                const bool soft_hyphen = text == "\xC2\xAD";
                ends_in_hyphen = soft_hyphen && last;
                if (soft_hyphen) shown_hyphen = 0;
                continue;
            }
            if (!out.right_to_left && has_right_to_left(visible)) out.right_to_left = true;
        }
        if (last) {
            const std::optional<Step> step = step_between(*last, glyph);
            // Drawn right after the last glyph read, by the same operator: no white space between
            // them, and its letters may be set apart evenly.
            bool on = reads_on(step, *last);
            if (!on && &glyph == last + 1 && last->shown_by == glyph.shown_by && reads_on(step, *last, kMaxSpacedGap))
                on = spaced.read_on(index, (step->along - last->width) / step->em);
            if (!on) {
                if (ends_in_hyphen && starts_another_line(*last, glyph))
                    drop_hyphen();  // the word goes on in the next line
                // A line broken inside a word of a script written without spaces, or inside an
                // address, goes on in the next line as a reader reads it (in the reading as drawn).
                else if (by_glyph || !starts_next_line(*last, glyph) || !breaks_inside_word(last->text, text))
                    flush();
            } else if (!struck && steps_in_place(*step)) {
                struck = struck_over(*last, glyph);
            }
        }
        last = &glyph;
        ends_in_hyphen = is_line_end_hyphen(text);
        shown_hyphen = ends_in_hyphen ? (plain ? 1 : visible.size()) : 0;
        const std::string_view shown = plain ? text : std::string_view(visible);
        if (!by_glyph) {
            if (!open_word) {
                open_word = true;
                if (!out.text.empty()) out.breaks.push_back(out.text.size());
                word_start = out.text.size();
            }
            const size_t at = out.text.size();
            if (plain) {
                const char c = text[0];
                out.text.push_back(how.lower && c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
            } else {
                out.text += shown;
                fold_word = true;
            }
            if (how.glyph_places) out.glyphs.push_back(GlyphPlace{at, out.text.size(), uint32_t(index)});
            continue;
        }
        Direction direction = plain ? direction_of(char32_t(text[0])) : direction_of(char_at(visible, 0).first);
        if (direction != Direction::RightToLeft && !plain && has_right_to_left(visible))
            direction = Direction::RightToLeft;
        units.push_back(Unit{uint32_t(index), direction, std::string(shown)});
    }
    flush();
    out.struck = struck;
}

void struck_letter_readings(std::span<const TextGlyph> glyphs, std::array<DrawnText, 2>& out,
                            const DrawnReading& how) {
    // The glyphs that the reading with the first letter at each place leaves out, and the one with
    // the last.
    std::vector<uint8_t> first(glyphs.size(), 0), last(glyphs.size(), 0);
    // The glyph read of each text drawn at one place, in the order first drawn. Of copies of one
    // text, the one that runs nearest a quarter turn is read, as the page's lines read it; a glyph
    // drawn at the place of any glyph read there is drawn there. Only the first kMaxStruck such
    // texts are looked at for a place or a copy (glyphs drawn over one another by the thousand
    // would cost their square): the letters struck after them are the place's all the same, a
    // copy of one of theirs read as another letter (the last of the place, or none).
    constexpr size_t kMaxStruck = 8;
    auto straightness = [](const TextGlyph& g) {
        return std::fmax(std::fabs(g.baseline_dx), std::fabs(g.baseline_dy));
    };
    std::vector<size_t> texts;
    size_t latest = 0;  // the letter last struck at the place
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const TextGlyph& g = glyphs[i];
        if (g.text.empty() || g.text == " ") continue;
        if (std::any_of(texts.begin(), texts.end(), [&](size_t t) { return at_same_place(glyphs[t], g); })) {
            auto copy = std::find_if(texts.begin(), texts.end(), [&](size_t t) { return glyphs[t].text == g.text; });
            if (copy != texts.end()) {
                if (straightness(g) > straightness(glyphs[*copy])) {
                    // The copy read in its place: as the first letter, the last, or neither.
                    first[i] = first[*copy];
                    last[i] = last[*copy];
                    first[*copy] = last[*copy] = 1;
                    if (latest == *copy) latest = i;
                    *copy = i;
                } else {
                    first[i] = last[i] = 1;
                }
                continue;
            }
            if (strikes_over(glyphs[texts[0]], g)) {
                if (texts.size() < kMaxStruck) texts.push_back(i);
                first[i] = 1;
                last[latest] = 1;
                latest = i;
                continue;
            }
        }
        texts.assign(1, i);
        latest = i;
    }
    DrawnReading reading = how;
    reading.left_out = first;
    read_in_drawing_order(glyphs, out[0], reading);
    reading.left_out = last;
    read_in_drawing_order(glyphs, out[1], reading);
}

namespace {

// Whether the term read at `at` is read whole: its glyphs read on from one another wherever its
// letters meet; where its words meet they may stand apart.
bool whole_at(const DrawnText& text, const SpacelessTerm& term, size_t at) {
    const size_t end = at + term.text.size();
    for (auto b = std::upper_bound(text.breaks.begin(), text.breaks.end(), at); b != text.breaks.end() && *b < end; ++b)
        if (!std::binary_search(term.joins.begin(), term.joins.end(), *b - at)) return false;
    return true;
}

}  // namespace

bool holds_term(const DrawnText& text, const SpacelessTerm& term) {
    const std::string& needle = term.text;
    if (needle.empty()) return false;
    for (size_t at = text.text.find(needle); at != std::string::npos; at = text.text.find(needle, at + 1))
        if (whole_at(text, term, at)) return true;
    return false;
}

void find_term_places(const DrawnText& text, const SpacelessTerm& term, std::vector<size_t>& places) {
    const std::string& needle = term.text;
    if (needle.empty()) return;
    for (size_t at = text.text.find(needle); at != std::string::npos; at = text.text.find(needle, at + 1))
        if (whole_at(text, term, at)) places.push_back(at);
}

}  // namespace ostrivel::redact_detail
