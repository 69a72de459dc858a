// Marking in scripts written without spaces between words: page text parts its words at spaces
// and gaps, so a Chinese, Japanese or Thai "word" is a phrase or a whole line, and marking an
// occurrence by its word would take the text around it. There an occurrence is its own glyphs,
// told by where each glyph's text stands in the word's, and its area reaches no other glyph.
#include <cmath>
#include <unordered_map>
#include <vector>

#include "extract/interpreter_internal.hpp"
#include "redact/internal.hpp"
#include "syntax/unicode_properties.hpp"

namespace ostrivel::redact_detail {

namespace {

Rectangle glyph_box(const TextGlyph& g) { return Rectangle{g.x0, g.y0, g.x1, g.y1}; }

Rectangle united(const Rectangle& a, const Rectangle& b) {
    return Rectangle{std::fmin(a.x0, b.x0), std::fmin(a.y0, b.y0), std::fmax(a.x1, b.x1), std::fmax(a.y1, b.y1)};
}

bool is_finite(const Rectangle& r) {
    return std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1);
}

// How far a word's area is grown on every side.
constexpr double kGrowth = 0.5;

// A glyph at most this many ems wide was placed without a width of its own: a glyph box is a
// twentieth of an em wide at the least (see place_glyphs).
constexpr double kNoWidth = 0.06;

// The first character of UTF-8 text (not empty).
char32_t first_char(std::string_view text) {
    size_t length = 0;
    return decode_utf8_at(reinterpret_cast<const unsigned char*>(text.data()), text.size(), length);
}

}  // namespace

bool may_join_the_one_before(char32_t c) {
    return (c >= 0x1160 && c <= 0x11FF) || c == 0x3099 || c == 0x309A || c == 0xFF9E || c == 0xFF9F ||
           unicode_combining_class(c) != 0;
}

struct GlyphMarks::State {
    // Where a word's glyphs stand in its searchable text, by TextWord::glyphs_from.
    struct Parts {
        std::string text;                                    // the word's searchable text
        std::vector<std::pair<uint32_t, uint32_t>> at;       // each glyph's part of it
        bool told = false;                                   // the parts add up to the text
    };
    std::unordered_map<uint32_t, Parts> parts;

    // The page's glyph boxes by where they lie: a grid of cells about twice as large as the
    // smaller glyphs, each glyph listed under the cells it reaches into (sorted by cell, looked up
    // by halving); a glyph over many cells (or past kMaxListed listed) is listed apart and looked
    // at for every area.
    bool indexed = false;
    double cell = 0;
    std::vector<std::pair<uint64_t, uint32_t>> cells;  // cell, glyph
    std::vector<uint32_t> wide;
    static constexpr int64_t kSpan = 16;
    static constexpr uint64_t kMaxListed = uint64_t(1) << 22;

    std::array<int64_t, 4> cells_of(const Rectangle& r) const {
        auto at = [&](double v) { return int64_t(std::clamp(std::floor(v / cell), -1e12, 1e12)); };
        return {at(r.x0), at(r.y0), at(r.x1), at(r.y1)};
    }
    static uint64_t key(int64_t x, int64_t y) { return uint64_t(x) * 0x9E3779B97F4A7C15ULL ^ uint64_t(y); }

    void index(const PageText& page) {
        indexed = true;
        std::vector<double> heights;
        for (const TextGlyph& g : page.glyphs)
            if (const double h = g.y1 - g.y0; std::isfinite(h) && h > 0) heights.push_back(h);
        cell = 16;
        if (!heights.empty()) {
            std::nth_element(heights.begin(), heights.begin() + ptrdiff_t(heights.size() / 4), heights.end());
            cell = std::max(2 * heights[heights.size() / 4], 1.0);
        }
        for (uint32_t i = 0; i < page.glyphs.size(); ++i) {
            const Rectangle box = glyph_box(page.glyphs[i]);
            if (!is_finite(box)) continue;  // meets no area
            const auto [x0, y0, x1, y1] = cells_of(box);
            if (!(x1 - x0 < kSpan && y1 - y0 < kSpan) || cells.size() >= kMaxListed) {
                wide.push_back(i);
                continue;
            }
            for (int64_t x = x0; x <= x1; ++x)
                for (int64_t y = y0; y <= y1; ++y) cells.emplace_back(key(x, y), i);
        }
        std::sort(cells.begin(), cells.end());
    }

    // Calls `f(glyph)` for every glyph that may meet `area` (some more than once); false past
    // kMaxGrowthLook glyphs looked at.
    template <class F>
    bool each_near(const PageText& page, const Rectangle& area, F f) {
        if (!indexed) index(page);
        uint64_t looked = wide.size();
        if (looked > kMaxGrowthLook) return false;
        for (uint32_t i : wide) f(i);
        const auto [x0, y0, x1, y1] = cells_of(area);
        if (!(x1 - x0 < kSpan && y1 - y0 < kSpan)) return false;  // an area as large as that is not grown
        for (int64_t x = x0; x <= x1; ++x) {
            for (int64_t y = y0; y <= y1; ++y) {
                const uint64_t k = key(x, y);
                auto it = std::lower_bound(cells.begin(), cells.end(), std::pair<uint64_t, uint32_t>{k, 0});
                for (; it != cells.end() && it->first == k; ++it) {
                    if (++looked > kMaxGrowthLook) return false;
                    f(it->second);
                }
            }
        }
        return true;
    }
};

GlyphMarks::GlyphMarks(const PageText& text, std::string (*searchable)(std::string_view, bool), bool case_insensitive)
    : page(text), state_(std::make_unique<State>()), searchable_(searchable), case_insensitive_(case_insensitive) {}

GlyphMarks::~GlyphMarks() = default;

bool GlyphMarks::by_glyphs(const TextWord& word) { return extract_detail::holds_unspaced_script(word.text); }

bool GlyphMarks::glyphs_of(const TextWord& word, std::string_view searched, size_t from, size_t to,
                           std::vector<uint32_t>& out) {
    if (word.glyph_count == 0 || word.glyphs_from > page.word_glyphs.size() ||
        word.glyph_count > page.word_glyphs.size() - word.glyphs_from)
        return false;
    auto [it, made] = state_->parts.try_emplace(word.glyphs_from);
    State::Parts& parts = it->second;
    const std::span<const WordGlyph> glyphs(page.word_glyphs.data() + word.glyphs_from, word.glyph_count);
    if (made) {
        // The noted glyphs must spell the word, their ends ascending.
        bool spelled = glyphs.back().end == word.text.size();
        for (size_t k = 0; k < glyphs.size() && spelled; ++k)
            spelled = glyphs[k].glyph < page.glyphs.size() && (k == 0 || glyphs[k - 1].end <= glyphs[k].end);
        if (!spelled) return false;
        parts.text = searchable_(word.text, case_insensitive_);
        // Each glyph's text read alone; where that reads otherwise than the word (normalising
        // joins a character to the one before it), such glyphs are read together with the one
        // before them and share its part.
        for (const bool grouped : {false, true}) {
            std::string read;
            parts.at.assign(glyphs.size(), {0, 0});
            size_t group = 0, group_raw = 0, group_read = 0;  // the group's first glyph, where it starts
            for (size_t k = 0; k < glyphs.size(); ++k) {
                const size_t raw_start = k == 0 ? 0 : glyphs[k - 1].end;
                const std::string_view raw = std::string_view(word.text).substr(raw_start, glyphs[k].end - raw_start);
                if (grouped && k > 0 && !raw.empty() && may_join_the_one_before(first_char(raw))) {
                    read.resize(group_read);
                    read += searchable_(std::string_view(word.text).substr(group_raw, glyphs[k].end - group_raw),
                                        case_insensitive_);
                } else {
                    group = k;
                    group_raw = raw_start;
                    group_read = read.size();
                    read += searchable_(raw, case_insensitive_);
                }
                for (size_t m = group; m <= k; ++m) parts.at[m] = {uint32_t(group_read), uint32_t(read.size())};
            }
            parts.told = read == parts.text;
            if (parts.told) break;
        }
    }
    if (!parts.told || searched.size() > parts.text.size() || parts.text.compare(0, searched.size(), searched) != 0)
        return false;
    to = std::min(to, searched.size());
    const size_t before = out.size();
    for (size_t k = 0; k < glyphs.size(); ++k) {
        const auto [start, end] = parts.at[k];
        // A glyph that shows no text goes with the glyphs around it.
        if ((start < to && end > from) || (start == end && start > from && start < to)) out.push_back(glyphs[k].glyph);
    }
    return out.size() > before;
}

Rectangle GlyphMarks::grown_apart(const Rectangle& u, const TextGlyph& last, std::span<const uint32_t> own) {
    // How far to grow each side: left, bottom, right, top.
    double grow[4] = {kGrowth, kGrowth, kGrowth, kGrowth};
    const double em = effective_size(last);
    if (std::isfinite(em) && em > 0 && last.width <= kNoWidth * em) {
        // Drawn without a width: its ink runs on from its origin along the baseline.
        const double dx = last.baseline_dx, dy = last.baseline_dy;
        const int forward = std::fabs(dx) >= std::fabs(dy) ? (dx < 0 ? 0 : 2) : (dy < 0 ? 1 : 3);
        grow[forward] = std::fmax(kGrowth, em - last.width);
    }
    auto reach = [&] { return Rectangle{u.x0 - grow[0], u.y0 - grow[1], u.x1 + grow[2], u.y1 + grow[3]}; };
    // Each side's growth stops where it would meet another glyph's box: a glyph beyond that side
    // stops it at its edge, one that already reaches past it keeps it from growing at all. The
    // strips only shrink, so one look at each glyph suffices.
    const bool looked = state_->each_near(page, reach(), [&](uint32_t g) {
        const Rectangle b = glyph_box(page.glyphs[g]);
        const Rectangle r = reach();
        if (!overlaps(b, r) || std::binary_search(own.begin(), own.end(), g)) return;
        if (overlaps(b, Rectangle{r.x0, r.y0, u.x0, r.y1})) grow[0] = b.x1 <= u.x0 ? u.x0 - b.x1 : 0;
        if (overlaps(b, Rectangle{u.x1, r.y0, r.x1, r.y1})) grow[2] = b.x0 >= u.x1 ? b.x0 - u.x1 : 0;
        if (overlaps(b, Rectangle{u.x0, r.y0, u.x1, u.y0})) grow[1] = b.y1 <= u.y0 ? u.y0 - b.y1 : 0;
        if (overlaps(b, Rectangle{u.x0, u.y1, u.x1, r.y1})) grow[3] = b.y0 >= u.y1 ? b.y0 - u.y1 : 0;
    });
    return looked ? reach() : u;
}

void GlyphMarks::areas(std::span<const uint32_t> glyphs, std::span<const uint32_t> own, std::vector<Rectangle>& out) {
    // Whether a box takes a glyph not of the occurrence (reaches the middle half of its box), or
    // that cannot be told.
    auto takes_other = [&](const Rectangle& box) {
        bool other = false;
        const bool looked = state_->each_near(page, box, [&](uint32_t g) {
            if (other || std::binary_search(own.begin(), own.end(), g)) return;
            const Rectangle b = glyph_box(page.glyphs[g]);
            other = covers_glyph_any(b, std::span(&box, 1));
        });
        return other || !looked;
    };
    for (size_t begin = 0; begin < glyphs.size();) {
        Rectangle u = glyph_box(page.glyphs[glyphs[begin]]);
        size_t end = begin + 1;
        for (; end < glyphs.size(); ++end) {
            const Rectangle both = united(u, glyph_box(page.glyphs[glyphs[end]]));
            if (takes_other(both)) break;
            u = both;
        }
        out.push_back(is_finite(u) ? grown_apart(u, page.glyphs[glyphs[end - 1]], own) : u);
        begin = end;
    }
}

void OccurrenceAreas::add_word(uint32_t line, const Rectangle& box) {
    for (auto& [l, b] : words_) {
        if (l == line) {
            b = united(b, box);
            return;
        }
    }
    words_.emplace_back(line, box);
}

void OccurrenceAreas::add_glyph(uint32_t line, uint32_t glyph) { glyphs_.emplace_back(line, glyph); }

void OccurrenceAreas::append_to(std::vector<Rectangle>& boxes, GlyphMarks& marks) {
    for (const auto& [line, box] : words_)
        boxes.push_back(Rectangle{box.x0 - kGrowth, box.y0 - kGrowth, box.x1 + kGrowth, box.y1 + kGrowth});
    own_.clear();
    for (const auto& [line, glyph] : glyphs_) own_.push_back(glyph);
    std::sort(own_.begin(), own_.end());
    for (size_t k = 0; k < glyphs_.size(); ++k) {
        const uint32_t line = glyphs_[k].first;
        bool named = false;  // the line's glyphs went with an earlier one's
        for (size_t j = 0; j < k && !named; ++j) named = glyphs_[j].first == line;
        if (named) continue;
        line_glyphs_.clear();
        for (size_t j = k; j < glyphs_.size(); ++j)
            if (glyphs_[j].first == line) line_glyphs_.push_back(glyphs_[j].second);
        marks.areas(line_glyphs_, own_, boxes);
    }
    words_.clear();
    glyphs_.clear();
}

}  // namespace ostrivel::redact_detail
