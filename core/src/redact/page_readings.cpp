// A page's text as pdftotext reads it where its lines read otherwise: words broken by a hyphen at
// the end of a line joined, letters set apart read as one word, right-to-left words in the order
// their readers read them. Marking searches these readings as it searches the lines, and the
// audit reads them, so that what a reader finds there is either marked or refused.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <tuple>

#include "extract/interpreter_internal.hpp"
#include "redact/internal.hpp"

namespace ostrivel::redact_detail {

namespace {

// The byte length of the hyphen that ends a word broken at the end of its line (a hyphen-minus,
// a soft hyphen or a hyphen); 0 when it does not end so.
size_t line_end_hyphen(std::string_view word) {
    if (word.empty() || (word.back() != '-' && word.back() != '\xAD' && word.back() != '\x90')) return 0;
    for (std::string_view hyphen : {"-", "\xC2\xAD", "\xE2\x80\x90"})
        if (word.size() >= hyphen.size() && word.ends_with(hyphen)) return hyphen.size();
    return 0;
}

// How far down a hyphenated line may continue, in heights of the line: pdftotext joins the lines
// of a paragraph and the first line of the next one; a hyphen further down ends its line.
constexpr double kHyphenReach = 4;
// How far down a line reads on in the next by a space (as line_reads_on).
constexpr double kLineReach = 1;
// A gap wider than this many heights of its line parts columns: pdftotext reads each apart.
constexpr double kColumnGap = 1;
constexpr double kBrokenColumnGap = 0.5;
// Words whose heights differ more than this many times belong to different blocks.
constexpr double kApartHeights = 1.6;

// Line numbers: a number alone (ASCII digits) that stands at the start or the end of a line
// beside the text, as lineno, legal pleadings and code listings set them.
enum LineNumber : uint8_t {
    kNumberFirst = 1,  // the line's first word is one
    kNumberLast = 2,   // its last word is one
};
// Digits at most: a line number, not a figure of a table.
constexpr size_t kLineNumberDigits = 6;
// Lines before and after a line looked at for where its text starts or ends.
constexpr size_t kLineNumberNeighbours = 3;
// How closely, in heights of the line, the text beside a number lines up with a neighbour's.
constexpr double kLineNumberAlign = 0.25;
// Numbers set apart looked at before and after one for another in its column (verse numbered
// every fifth line), and how far down, in heights of its line.
constexpr size_t kNumberColumnNeighbours = 2;
constexpr double kNumberColumnReach = 12;

bool is_number_word(std::string_view word) {
    if (word.empty() || word.size() > kLineNumberDigits) return false;
    for (char c : word)
        if (c < '0' || c > '9') return false;
    return true;
}

Rectangle word_box(const TextLine& line, size_t w) {
    const TextWord& word = line.words[w];
    return upright({word.x0, word.y0, word.x1, word.y1}, line.rotation);
}

// Which lines begin or end with a line number: a number alone whose line goes on beside it, and
// either the text next to it lines up with where a nearby line's text starts (or ends), past that
// line's own number, or it stands apart from its text by a column gap, lined up with another
// number so set apart a few lines off (ragged lines of verse, numbered at the right). The numbers
// make a column beside the text, which pdftotext may read as a block of its own: "Phasel-" /
// "7 lus" reads "Phasellus" there. A line that merely begins with a number ("7 apples") starts
// where its neighbours' text starts, number and all. Empty when no line does.
std::vector<uint8_t> line_numbers(const PageText& text) {
    const auto& lines = text.lines;
    std::vector<uint8_t> numbers;
    auto number_at = [&](size_t l, bool first) {
        const auto& words = lines[l].words;
        return words.size() >= 2 && is_number_word(first ? words.front().text : words.back().text);
    };
    // Numbers set apart by a column gap: (line, first), the number's box.
    struct Apart {
        uint32_t line;
        bool first;
        Rectangle box;
    };
    std::vector<Apart> apart;
    for (size_t l = 0; l < lines.size(); ++l) {
        for (const bool first : {true, false}) {
            if (!number_at(l, first)) continue;
            const TextLine& line = lines[l];
            const Rectangle own = upright_line(line);
            const double height = own.y1 - own.y0;
            // The edge of the text beside the number.
            const double edge = first ? word_box(line, 1).x0 : word_box(line, line.words.size() - 2).x1;
            bool lined_up = false;
            const size_t from = l > kLineNumberNeighbours ? l - kLineNumberNeighbours : 0;
            for (size_t j = from; j < lines.size() && j <= l + kLineNumberNeighbours && !lined_up; ++j) {
                if (j == l || lines[j].words.empty() || lines[j].rotation != line.rotation) continue;
                const Rectangle other = upright_line(lines[j]);
                if (std::fabs((other.y0 + other.y1) / 2 - (own.y0 + own.y1) / 2) > kHyphenReach * height) continue;
                const size_t n = lines[j].words.size();
                const size_t w = first ? (number_at(j, true) ? 1 : 0) : (number_at(j, false) ? n - 2 : n - 1);
                const Rectangle box = word_box(lines[j], w);
                lined_up = std::fabs((first ? box.x0 : box.x1) - edge) <= kLineNumberAlign * height;
            }
            const Rectangle box = word_box(line, first ? 0 : line.words.size() - 1);
            if (!lined_up) {
                if ((first ? edge - box.x1 : box.x0 - edge) > kColumnGap * height) apart.push_back({uint32_t(l), first, box});
                continue;
            }
            if (numbers.empty()) numbers.assign(lines.size(), 0);
            numbers[l] |= first ? kNumberFirst : kNumberLast;
        }
    }
    for (size_t a = 0; a < apart.size(); ++a) {
        const Apart& one = apart[a];
        const TextLine& line = lines[one.line];
        const double height = one.box.y1 - one.box.y0;
        bool column = false;
        const size_t from = a > 2 * kNumberColumnNeighbours ? a - 2 * kNumberColumnNeighbours : 0;
        for (size_t b = from; b < apart.size() && b <= a + 2 * kNumberColumnNeighbours && !column; ++b) {
            const Apart& other = apart[b];
            if (b == a || other.first != one.first || lines[other.line].rotation != line.rotation) continue;
            if (std::fabs(other.box.y0 - one.box.y0) > kNumberColumnReach * height) continue;
            column = std::fabs(other.box.x0 - one.box.x0) <= kLineNumberAlign * height ||
                     std::fabs(other.box.x1 - one.box.x1) <= kLineNumberAlign * height;
        }
        if (!column) continue;
        if (numbers.empty()) numbers.assign(lines.size(), 0);
        numbers[one.line] |= one.first ? kNumberFirst : kNumberLast;
    }
    return numbers;
}

// A run of words of one line with no column gap among them: a line as pdftotext reads it.
struct Segment {
    uint32_t line = 0, first = 0, last = 0;  // words [first, last)
    Rectangle box;                           // upright
    bool number = false;                     // a line number alone (see line_numbers)
};

// The segments of the page's lines; a line number stands apart from its line's text, as a column
// gap parts them.
std::vector<Segment> segments_of(const PageText& text, const std::vector<uint8_t>& numbers) {
    std::vector<Segment> segments;
    for (size_t l = 0; l < text.lines.size(); ++l) {
        const TextLine& line = text.lines[l];
        if (line.words.empty()) continue;
        const Rectangle whole = upright_line(line);
        const double height = whole.y1 - whole.y0;
        const uint8_t number = numbers.empty() ? 0 : numbers[l];
        Segment current{uint32_t(l), 0, 0, {}, (number & kNumberFirst) != 0};
        double previous_height = 0;
        for (size_t w = 0; w < line.words.size(); ++w) {
            const TextWord& word = line.words[w];
            const Rectangle box = upright({word.x0, word.y0, word.x1, word.y1}, line.rotation);
            // A word broken at a line's end may be followed by the next column across a narrower
            // gap: a hyphen there ends the segment at a wide word space already.
            const double gap = box.x0 - current.box.x1;
            const bool broken = w > 0 && line_end_hyphen(line.words[w - 1].text) != 0;
            // A word far taller or shorter than the one before it (a drop cap, a large number
            // beside its text) stands apart from it, as a block of its own.
            const double own = box.y1 - box.y0;
            const double before = previous_height;
            previous_height = own;
            const bool apart = w > 0 && (before > kApartHeights * own || own > kApartHeights * before);
            const bool last_number = (number & kNumberLast) != 0 && w + 1 == line.words.size();
            const bool after_number = w == 1 && (number & kNumberFirst) != 0;
            if (w > 0 && (apart || after_number || last_number || gap > kColumnGap * height ||
                          (broken && gap > kBrokenColumnGap * height))) {
                segments.push_back(current);
                current = Segment{uint32_t(l), uint32_t(w), uint32_t(w), box, last_number};
            } else if (w == 0) {
                current.box = box;
            } else {
                current.box = Rectangle{std::fmin(current.box.x0, box.x0), std::fmin(current.box.y0, box.y0),
                                        std::fmax(current.box.x1, box.x1), std::fmax(current.box.y1, box.y1)};
            }
            current.last = uint32_t(w + 1);
        }
        segments.push_back(current);
    }
    return segments;
}

const std::string& last_word(const PageText& text, const Segment& s) { return text.lines[s.line].words[s.last - 1].text; }

const std::string& first_word(const PageText& text, const Segment& s) { return text.lines[s.line].words[s.first].text; }

// Whether a line that ends in `text` breaks inside a word whatever the next begins with (see
// breaks_inside_word); whether one that begins with it does whatever the line before ends in.
bool ends_inside_word(std::string_view text) { return breaks_inside_word(text, "a"); }
bool starts_inside_word(std::string_view text) { return breaks_inside_word("a", text); }

// How a segment goes on in the next it continues on.
enum class Join : uint8_t {
    None,
    Hyphen,    // broken at a hyphen: read without it (and, a second time, with it)
    Unspaced,  // broken inside a word of a script written without spaces or an address
    Spaced,    // read on by a space past a line number between them
};

// The segment each segment continues on (npos: none), and how: one that ends in a hyphen, or
// (`unspaced`) that breaks inside a word there (see breaks_inside_word), goes on in the segment of
// the same direction, in the nearest row below it within reach that starts before its end, the one
// that starts furthest along (the start of its column's next line, where columns stand side by
// side). Line numbers are passed over: the text goes on past them. Then (`unspaced` too) a segment
// that goes on in none goes on by a space in the one so placed in the row right below it, where a
// line number stands between them (after it, or before the other), as a reader who reads the
// numbers apart reads the lines on.
Result<std::vector<size_t>> successors(const PageText& text, const std::vector<Segment>& segments,
                                       const std::vector<uint8_t>& numbers, bool unspaced, std::vector<Join>& joins) {
    std::vector<size_t> next(segments.size(), std::string::npos);
    joins.assign(segments.size(), Join::None);
    std::vector<bool> taken(segments.size(), false);
    // Where each segment starts: its first word (a heading further along the same line may stand
    // taller); and the segments by the top of that word, ascending (none that is NaN: no segment
    // goes on in one of those), so that the search below looks only at those that lie within
    // reach below a segment, however many others the page holds. Made when first needed.
    std::vector<Rectangle> starts;
    std::vector<std::pair<double, uint32_t>> by_top;
    auto index = [&] {
        if (!starts.empty()) return;
        starts.reserve(segments.size());
        for (size_t m = 0; m < segments.size(); ++m) {
            const TextLine& line = text.lines[segments[m].line];
            const TextWord& first = line.words[segments[m].first];
            starts.push_back(upright({first.x0, first.y0, first.x1, first.y1}, line.rotation));
            if (!std::isnan(starts.back().y1)) by_top.emplace_back(starts.back().y1, uint32_t(m));
        }
        std::sort(by_top.begin(), by_top.end());
    };
    std::vector<uint32_t> near;
    uint64_t work = 0;
    // The segment that segment k goes on in, within `reach` heights of its line below it: taken
    // ones passed over (`free`), or the one in the nearest row whether taken or not.
    auto find = [&](size_t k, double reach, bool free) -> Result<size_t> {
        size_t found = std::string::npos;
        const Rectangle a = segments[k].box;
        const uint16_t rotation = text.lines[segments[k].line].rotation;
        const double height = a.y1 - a.y0;
        double top = -INFINITY, found_top = -INFINITY;
        index();
        // The segments after it that may go on from it (their tops between its middle and `reach`
        // heights below it, starting before its end), in order: every other the search would pass
        // over, and on these it goes as it would on all the segments after it.
        const auto low = std::partition_point(by_top.begin(), by_top.end(),
                                              [&](const auto& t) { return !(a.y0 - t.first <= reach * height); });
        const auto high = std::partition_point(low, by_top.end(),
                                               [&](const auto& t) { return t.first <= (a.y0 + a.y1) / 2; });
        work += uint64_t(high - low);
        if (work > kMaxLineJoinWork)
            return PdfError::security_limit("reading its lines as pdftotext joins them looks at more than " +
                                            std::to_string(kMaxLineJoinWork) + " segments");
        near.clear();
        for (auto it = low; it != high; ++it) {
            const uint32_t m = it->second;
            const Rectangle& b = starts[m];
            if (m <= k || (free && taken[m]) || segments[m].number || text.lines[segments[m].line].rotation != rotation)
                continue;
            if (b.y1 <= (a.y0 + a.y1) / 2 && b.x0 < a.x1 && a.y0 - b.y1 <= reach * height) near.push_back(m);
        }
        std::sort(near.begin(), near.end());
        for (const uint32_t m : near) {
            const Rectangle& b = starts[m];
            if (b.y1 < top - height) continue;  // below the nearest row
            if (b.y1 > top + height) found = std::string::npos;  // a nearer row
            top = std::fmax(top, b.y1);
            // The one furthest along; of two lines of one column that a tall line's reach takes for
            // one row, the upper.
            bool better = found == std::string::npos;
            if (!better) {
                const double x = segments[found].box.x0;
                better = std::fabs(b.x0 - x) < 0.5 * height ? b.y1 > found_top : b.x0 > x;
            }
            if (better) {
                found = m;
                found_top = b.y1;
            }
        }
        return found;
    };
    // A segment may go on unspaced in one that starts with an address's punctuation (".org")
    // whatever it ends in; else only one that ends in a character that can break a word.
    bool any_start = false;
    for (size_t k = 0; unspaced && k < segments.size() && !any_start; ++k)
        any_start = starts_inside_word(first_word(text, segments[k]));
    for (size_t k = 0; k < segments.size(); ++k) {
        if (segments[k].number) continue;
        const std::string& last = last_word(text, segments[k]);
        const bool hyphen = line_end_hyphen(last) != 0;
        if (!hyphen && !(unspaced && (any_start || ends_inside_word(last)))) continue;
        next[k] = OSTRIVEL_TRY(find(k, kHyphenReach, true));
        if (next[k] == std::string::npos) continue;
        if (hyphen)
            joins[k] = Join::Hyphen;
        else if (breaks_inside_word(last, first_word(text, segments[next[k]])))
            joins[k] = Join::Unspaced;
        else
            next[k] = std::string::npos;
        if (next[k] != std::string::npos) taken[next[k]] = true;
    }
    if (!unspaced || numbers.empty()) return next;
    for (size_t k = 0; k < segments.size(); ++k) {
        const Segment& segment = segments[k];
        if (segment.number || next[k] != std::string::npos) continue;
        const size_t m = OSTRIVEL_TRY(find(k, kLineReach, false));
        if (m == std::string::npos || taken[m]) continue;
        const bool after = (numbers[segment.line] & kNumberLast) && segment.last + 1 == text.lines[segment.line].words.size();
        const bool before = (numbers[segments[m].line] & kNumberFirst) && segments[m].first == 1;
        if (!after && !before) continue;
        next[k] = m;
        joins[k] = Join::Spaced;
        taken[m] = true;
    }
    return next;
}

size_t char_count(std::string_view text) {
    size_t n = 0;
    for (char c : text) n += (uint8_t(c) & 0xC0) != 0x80;
    return n;
}

// pdftotext reads letters set apart as one word: where every gap between single letters of a
// line is below 1.3 times the smallest and 0.4 em of the first letter's size.
using extract_detail::kSpacedLettersRatio;
using extract_detail::kSpacedLettersMaxGap;

// The sizes of single-letter words: that of the word's glyph (the glyph whose box starts where the
// word's does), else the word's height, about an em. The glyphs are sorted by where their boxes
// start once, when first needed: a page may hold a great many single letters.
class LetterSizes {
public:
    explicit LetterSizes(const PageText& text) : text_(text) {}

    double of(const TextWord& word) {
        if (starts_.empty() && !text_.glyphs.empty()) {
            starts_.reserve(text_.glyphs.size());
            for (size_t g = 0; g < text_.glyphs.size(); ++g)
                starts_.push_back({text_.glyphs[g].x0, text_.glyphs[g].y0, uint32_t(g)});
            std::sort(starts_.begin(), starts_.end(), [](const Start& a, const Start& b) {
                return std::tie(a.x, a.y) < std::tie(b.x, b.y);
            });
        }
        auto it = std::lower_bound(starts_.begin(), starts_.end(), Start{word.x0, word.y0, 0},
                                   [](const Start& a, const Start& b) { return std::tie(a.x, a.y) < std::tie(b.x, b.y); });
        for (; it != starts_.end() && it->x == word.x0 && it->y == word.y0; ++it)
            if (text_.glyphs[it->glyph].text == word.text) return effective_size(text_.glyphs[it->glyph]);
        return std::fmin(word.x1 - word.x0, word.y1 - word.y0);
    }

private:
    struct Start {
        double x, y;
        uint32_t glyph;
    };
    const PageText& text_;
    std::vector<Start> starts_;
};

// For each word of the line after the first, whether pdftotext reads it joined to the one before
// as letters set apart. Empty when it joins none.
std::vector<bool> spaced_letter_joins(const TextLine& line, LetterSizes& sizes) {
    std::vector<bool> joined;
    const auto& words = line.words;
    for (size_t i = 0; i + 1 < words.size();) {
        if (char_count(words[i].text) != 1) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < words.size() && char_count(words[j].text) == 1) ++j;
        if (j - i >= 2) {
            auto gap = [&](size_t k) {
                const Rectangle a = upright({words[k].x0, words[k].y0, words[k].x1, words[k].y1}, line.rotation);
                const Rectangle b =
                    upright({words[k + 1].x0, words[k + 1].y0, words[k + 1].x1, words[k + 1].y1}, line.rotation);
                return b.x0 - a.x1;
            };
            double smallest = gap(i);
            for (size_t k = i + 1; k + 1 < j; ++k) smallest = std::fmin(smallest, gap(k));
            // pdftotext reads the letters so only on a line of their own: a word beside them as
            // close as they stand to one another shares their line, and no letter joins.
            const bool apart = (i == 0 || !(gap(i - 1) < kSpacedLettersRatio * smallest)) &&
                               (j == words.size() || !(gap(j - 1) < kSpacedLettersRatio * smallest));
            if (smallest > 0 && apart) {
                const double limit = std::fmin(kSpacedLettersRatio * smallest, kSpacedLettersMaxGap * sizes.of(words[i]));
                for (size_t k = i; k + 1 < j; ++k) {
                    if (!(gap(k) < limit)) continue;
                    if (joined.empty()) joined.assign(words.size(), false);
                    joined[k + 1] = true;
                }
            }
        }
        i = j;
    }
    return joined;
}

// Appends a segment's words as pieces, joined where the letters are read as one word.
void add_segment(const PageText& text, const Segment& segment, const std::vector<bool>& joins, size_t drop_hyphen,
                 bool space_first, OtherReading& group) {
    const TextLine& line = text.lines[segment.line];
    for (size_t w = segment.first; w < segment.last; ++w) {
        std::string piece = line.words[w].text;
        if (w + 1 == segment.last && drop_hyphen) piece.resize(piece.size() - drop_hyphen);
        const bool space = w == segment.first ? space_first : !(joins.size() > w && joins[w]);
        if (piece.empty()) continue;  // a hyphen standing alone: the space before it stays
        group.push_back(ReadPiece{std::move(piece), segment.line, uint32_t(w), space});
    }
}

// The group's words of right-to-left script in logical order: each run of pieces without a space
// between them is one word, whose characters are reordered; the pieces follow, each character
// with the word it came from.
void to_logical(OtherReading& group, bool marks_apart) {
    OtherReading out;
    for (size_t i = 0; i < group.size();) {
        size_t j = i + 1;
        while (j < group.size() && !group[j].space_before) ++j;
        const bool space = group[i].space_before;
        std::string word;
        for (size_t k = i; k < j; ++k) word += group[k].text;
        if (!has_right_to_left(word)) {
            for (size_t k = i; k < j; ++k) out.push_back(std::move(group[k]));
        } else if (j == i + 1) {
            group[i].text = logical_order(group[i].text, marks_apart);
            out.push_back(std::move(group[i]));
        } else {
            // Letters set apart read as one word: the pieces change places as the letters do.
            auto direction = [](const ReadPiece& piece) {
                if (has_right_to_left(piece.text)) return 1;
                for (char ch : piece.text)
                    if (std::isalnum(uint8_t(ch)) || uint8_t(ch) >= 0x80) return 0;
                return 2;  // neutral
            };
            for (size_t a = i; a < j;) {
                if (direction(group[a]) != 1) {
                    ++a;
                    continue;
                }
                size_t last = a, b = a + 1;
                for (; b < j && direction(group[b]) != 0; ++b)
                    if (direction(group[b]) == 1) last = b;
                std::reverse(group.begin() + ptrdiff_t(a), group.begin() + ptrdiff_t(last) + 1);
                a = last + 1;
            }
            for (size_t k = i; k < j; ++k) {
                group[k].text = logical_order(group[k].text, marks_apart);
                group[k].space_before = k == i && space;
                out.push_back(std::move(group[k]));
            }
        }
        i = j;
    }
    group = std::move(out);
}

// Whether any line of the page may read otherwise: a word of it ends in a hyphen, or may break
// inside a word at its start or end, two single letters follow one another, or (for the logical
// reading) it holds a right-to-left script.
bool may_read_otherwise(const PageText& text, bool logical) {
    for (const TextLine& line : text.lines) {
        if (logical) {
            if (!is_ascii(line.text) && has_right_to_left(line.text)) return true;
            continue;
        }
        bool single = false;
        for (const TextWord& word : line.words) {
            if (line_end_hyphen(word.text) != 0) return true;
            if (ends_inside_word(word.text) || starts_inside_word(word.text)) return true;
            const bool one = char_count(word.text) == 1;
            if (one && single) return true;
            single = one;
        }
    }
    return false;
}

}  // namespace

Status read_otherwise(const PageText& text, bool logical, std::vector<OtherReading>& groups) {
    const auto& lines = text.lines;
    if (lines.empty()) return {};
    const std::vector<uint8_t> numbers = line_numbers(text);
    if ((logical || numbers.empty()) && !may_read_otherwise(text, logical)) return {};
    LetterSizes sizes(text);
    std::vector<std::vector<bool>> joins(lines.size());
    std::vector<bool> right_to_left(lines.size(), false);
    for (size_t l = 0; l < lines.size(); ++l) {
        joins[l] = spaced_letter_joins(lines[l], sizes);
        right_to_left[l] = logical && !is_ascii(lines[l].text) && has_right_to_left(lines[l].text);
    }
    const std::vector<Segment> segments = segments_of(text, numbers);
    std::vector<Join> how;
    const std::vector<size_t> next = OSTRIVEL_TRY(successors(text, segments, numbers, !logical, how));
    std::vector<bool> continued(segments.size(), false);
    for (size_t k = 0; k < segments.size(); ++k)
        if (next[k] != std::string::npos) continued[next[k]] = true;
    for (size_t k = 0; k < segments.size(); ++k) {
        if (continued[k]) continue;  // read in the chain of the segment it continues
        const bool chained = next[k] != std::string::npos;
        if (!chained && !right_to_left[segments[k].line] && joins[segments[k].line].empty()) continue;
        // The chain of segments from this one, each going on in the next but the last.
        OtherReading group;
        bool rtl = false, spaced = false, hyphens = false;
        bool lone_hyphen = false;  // the segment before ended in a hyphen standing alone
        bool broken = false;       // the segment before broke inside a word without a hyphen
        bool spaced_on = false;    // the segment before went on by a space past a line number
        for (size_t m = k; m != std::string::npos; m = next[m]) {
            const Segment& segment = segments[m];
            rtl = rtl || right_to_left[segment.line];
            const auto& line_joins = joins[segment.line];
            for (size_t w = segment.first + 1; w < segment.last && !spaced; ++w)
                spaced = line_joins.size() > w && line_joins[w];
            const std::string& last = last_word(text, segment);
            const size_t hyphen = how[m] == Join::Hyphen ? line_end_hyphen(last) : 0;
            hyphens = hyphens || hyphen != 0;
            const size_t first = group.size();
            add_segment(text, segment, line_joins, hyphen, lone_hyphen || spaced_on, group);
            if (broken && group.size() > first) group[first].unspaced_join = true;
            lone_hyphen = hyphen != 0 && hyphen == last.size();
            broken = how[m] == Join::Unspaced;
            spaced_on = how[m] == Join::Spaced;
        }
        if (logical) {
            if (!rtl) continue;  // read as drawn: no other reading
            bool marks = false;
            for (const ReadPiece& piece : group) marks = marks || has_combining_mark(piece.text);
            if (marks) {
                // pdftotext reverses every character alone, marks too.
                OtherReading apart = group;
                to_logical(apart, true);
                if (!apart.empty()) groups.push_back(std::move(apart));
            }
            to_logical(group, false);
        } else if (!chained && !spaced) {
            continue;
        }
        if (!group.empty()) groups.push_back(std::move(group));
        if (hyphens && !logical) {
            // A reader may read the hyphens as part of the words too (a compound, an address).
            OtherReading kept;
            bool spaced_kept = false;
            for (size_t m = k; m != std::string::npos; m = next[m]) {
                add_segment(text, segments[m], joins[segments[m].line], 0, spaced_kept, kept);
                if (how[m] == Join::Hyphen && !kept.empty()) kept.back().kept_hyphen = true;
                spaced_kept = how[m] == Join::Spaced;
            }
            groups.push_back(std::move(kept));
        }
    }
    if (logical) return {};
    // pdftotext prints the runs of a line that a column gap parts as lines of their own, one
    // after the other where it reads the columns row by row: one broken so inside a word reads
    // joined to the next by nothing too.
    for (size_t k = 0; k + 1 < segments.size(); ++k) {
        if (segments[k + 1].line != segments[k].line ||
            !breaks_inside_word(last_word(text, segments[k]), first_word(text, segments[k + 1])))
            continue;
        OtherReading pair;
        add_segment(text, segments[k], joins[segments[k].line], 0, false, pair);
        const size_t first = pair.size();
        add_segment(text, segments[k + 1], joins[segments[k].line], 0, false, pair);
        if (pair.size() > first) pair[first].unspaced_join = true;
        groups.push_back(std::move(pair));
    }
    return {};
}

std::string reading_text(const OtherReading& group) {
    std::string text;
    for (const ReadPiece& piece : group) {
        if (piece.space_before && !text.empty()) text += ' ';
        text += piece.text;
    }
    return text;
}

Rectangle upright(const Rectangle& b, uint16_t rotation) {
    const extract_detail::FrameBox f = extract_detail::to_frame(rotation, {b.x0, b.y0, b.x1, b.y1});
    return Rectangle{f.x0, f.y0, f.x1, f.y1};
}

Rectangle upright_line(const TextLine& line) { return upright({line.x0, line.y0, line.x1, line.y1}, line.rotation); }

bool line_reads_on(const TextLine& line, const TextLine& next) {
    if (line.rotation != next.rotation || line.words.empty() || next.words.empty()) return false;
    const Rectangle a = upright_line(line), b = upright_line(next);
    const double height = a.y1 - a.y0;
    return b.y1 <= (a.y0 + a.y1) / 2 && a.y0 - b.y1 <= height && b.x0 < a.x1 && b.x1 > a.x0;
}

bool lines_join_unspaced(const TextLine& line, const TextLine& next) {
    return line_reads_on(line, next) && breaks_inside_word(line.words.back().text, next.words.front().text);
}

}  // namespace ostrivel::redact_detail
