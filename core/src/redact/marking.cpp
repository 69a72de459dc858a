// Marking: /Redact annotations for given areas and for the occurrences of a text in the page
// text. Page content is never touched here.
#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include "extract/interpreter_internal.hpp"
#include "redact/internal.hpp"
#include "ostrivel/syntax.hpp"
#include "syntax/unicode_properties.hpp"

namespace ostrivel {

namespace redact_detail {

Result<ObjectId> stored_id(const Document& document, ObjectId id) {
    std::unordered_set<ObjectId, ObjectIdHash> visited;
    for (;;) {
        if (!visited.insert(id).second) return PdfError::cyclic_reference(id);
        const auto& table = document.object_table;
        auto it = table.find(id);
        if (it == table.end()) {
            it = table.lower_bound(ObjectId{id.number, 0});
            if (it == table.end() || it->first.number != id.number) return id;  // missing: reads as Null
        }
        const ObjectId* next = it->second.as_reference();
        if (!next) return it->first;
        id = *next;
    }
}

PdfObject* stored_value(Document& document, PdfObject* value) {
    const ObjectId* ref = value ? value->as_reference() : nullptr;
    if (!ref) return value;
    auto id = stored_id(document, *ref);
    auto it = id.ok() ? document.object_table.find(*id) : document.object_table.end();
    return it == document.object_table.end() ? nullptr : &it->second;
}

}  // namespace redact_detail

namespace {

using redact_detail::normalized;

PdfObject reals(std::initializer_list<double> values) {
    Array array;
    array.reserve(values.size());
    for (double v : values) array.emplace_back(v);
    return array;
}

Dictionary annotation_dictionary(const RedactionArea& area) {
    const Rectangle r = normalized(area.rect);
    Dictionary annotation{
        {"Type", PdfObject::name("Annot")},
        {"Subtype", PdfObject::name("Redact")},
        {"Rect", reals({r.x0, r.y0, r.x1, r.y1})},
        {"QuadPoints", reals({r.x0, r.y1, r.x1, r.y1, r.x0, r.y0, r.x1, r.y0})},
        {"IC", reals({area.color[0], area.color[1], area.color[2]})},
    };
    if (area.overlay_text)
        annotation.set("OverlayText", PdfObject::string(encode_text_string_utf8(*area.overlay_text)));
    return annotation;
}

// Adds the annotations for one page's areas, in order, and appends them to its /Annots; returns
// their ids. The page is read after its first annotation is stored, so that a page that cannot
// be read leaves that one annotation unreferenced, as adding them one at a time would.
Result<std::vector<ObjectId>> annotate_page(Document& document, const PageInfo& page,
                                            std::span<const RedactionArea> areas) {
    std::vector<ObjectId> ids;
    ids.reserve(areas.size());
    const PdfObject* object = nullptr;  // stays valid: adding objects moves none
    for (const RedactionArea& area : areas) {
        ids.push_back(ObjectId{add_object(document, annotation_dictionary(area)), 0});
        if (!object) object = OSTRIVEL_TRY(get_object(document, page.id));
    }
    Array annots;
    if (const Dictionary* dict = object->dict())
        if (const PdfObject* value = dict->get("Annots"))
            if (auto resolved = resolve(document, *value); resolved.ok())
                if (const Array* existing = (*resolved)->as_array()) annots = *existing;
    annots.reserve(annots.size() + ids.size());
    for (ObjectId id : ids) annots.emplace_back(id);
    const ObjectId target = OSTRIVEL_TRY(redact_detail::stored_id(document, page.id));
    if (Dictionary* dict = stored_dictionary(document, target)) dict->set("Annots", std::move(annots));
    return ids;
}

}  // namespace

Result<ObjectId> add_redact_annotation(Document& document, const RedactionArea& area) {
    const auto pages = OSTRIVEL_TRY(list_pages(document));
    if (area.page_index >= pages.size())
        return PdfError::validation("Page index " + std::to_string(area.page_index) + " out of bounds");
    const auto ids = OSTRIVEL_TRY(annotate_page(document, pages[area.page_index], std::span(&area, 1)));
    return ids.front();
}

namespace {

using redact_detail::is_ascii;
using namespace redact_detail;

// A text as a needle is searched in it (see TextNeedle): format characters (a soft hyphen, a
// zero-width space inside a word) show nothing, and are left out.
std::string searchable(std::string_view text, bool case_insensitive) {
    if (is_ascii(text)) {
        std::string plain(text);
        if (case_insensitive)
            for (char& c : plain) c = char(std::tolower(uint8_t(c)));
        return plain;
    }
    std::string normal = nfkc_text(text);
    if (std::optional<std::string> visible = without_format_characters(normal)) normal = std::move(*visible);
    return case_insensitive ? lowercase_text(normal) : normal;
}

// Whether normalising never joins a character to the one before it: the letters below the
// combining marks, and the ideographs, kana and Hangul syllables of East Asian text.
bool never_joins_the_one_before(char32_t c) {
    return c < 0x300 || (c >= 0x3040 && c <= 0x3098) || (c >= 0x30A0 && c <= 0x30FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || c >= 0x20000;
}

// Whether two texts met with nothing between them normalise otherwise than apart: characters of
// both make one (a Hangul jamo and the vowel after it a syllable, a letter and a mark after it
// one letter), as a reader sees them where a line break parts them.
bool composes(std::string_view a, std::string_view b, bool case_insensitive) {
    if (a.empty() || b.empty() || uint8_t(b[0]) < 0x80) return false;
    size_t length = 0;
    if (never_joins_the_one_before(decode_utf8_at(reinterpret_cast<const unsigned char*>(b.data()), b.size(), length)))
        return false;
    return searchable(std::string(a).append(b), case_insensitive) !=
           searchable(a, case_insensitive) + searchable(b, case_insensitive);
}

Rectangle grown(const Rectangle& box) { return Rectangle{box.x0 - 0.5, box.y0 - 0.5, box.x1 + 0.5, box.y1 + 0.5}; }

Rectangle box_of(const TextWord& word) { return Rectangle{word.x0, word.y0, word.x1, word.y1}; }

// One line as it is searched: its words' searchable forms joined by one space, and the byte range
// of each word in it.
struct SearchedLine {
    const TextLine* line = nullptr;
    std::string text;
    std::vector<std::pair<size_t, size_t>> spans;  // made when first needed

    SearchedLine() = default;
    SearchedLine(const TextLine& l, bool case_insensitive) : line(&l) {
        if (is_ascii(l.text)) {
            text = searchable(l.text, case_insensitive);
            return;
        }
        for (const TextWord& word : l.words) {
            if (&word != &l.words.front()) text += ' ';
            spans.emplace_back(text.size(), 0);
            text += searchable(word.text, case_insensitive);
            spans.back().second = text.size();
        }
    }

    const std::vector<std::pair<size_t, size_t>>& word_spans() {
        if (spans.empty() && !line->words.empty()) {
            // An ASCII line: each word is as long as it is written.
            size_t start = 0;
            for (const TextWord& word : line->words) {
                spans.emplace_back(start, start + word.text.size());
                start += word.text.size() + 1;
            }
        }
        return spans;
    }

    // Adds to `areas` what the byte range [from, to) of the text takes: the words it overlaps,
    // but of a word marked by glyphs the glyphs it overlaps (see GlyphMarks), unless it is word
    // `whole`.
    void mark_range(size_t from, size_t to, OccurrenceAreas& areas, GlyphMarks& marks,
                    size_t whole = std::string::npos) {
        const auto& ranges = word_spans();
        const uint32_t index = uint32_t(line - marks.page.lines.data());
        for (size_t w = 0; w < ranges.size() && w < line->words.size(); ++w) {
            const auto [start, end] = ranges[w];
            if (!(start < to && end > from)) continue;
            const TextWord& word = line->words[w];
            if (w != whole && GlyphMarks::by_glyphs(word)) {
                glyphs_.clear();
                if (marks.glyphs_of(word, std::string_view(text).substr(start, end - start), std::max(from, start) - start,
                                    std::min(to, end) - start, glyphs_)) {
                    for (const uint32_t g : glyphs_) areas.add_glyph(index, g);
                    continue;
                }
            }
            areas.add_word(index, box_of(word));
        }
    }

private:
    std::vector<uint32_t> glyphs_;
};

// Marks the occurrences of the needle in one line, each as the box of the words it overlaps (or
// the area of its glyphs, see mark_range).
void mark_line(SearchedLine& line, const std::string& needle, GlyphMarks& marks, std::vector<Rectangle>& boxes) {
    OccurrenceAreas areas;
    for (size_t at = line.text.find(needle); at != std::string::npos; at = line.text.find(needle, at + needle.size())) {
        line.mark_range(at, at + needle.size(), areas, marks);
        areas.append_to(boxes, marks);
    }
}

// Marks the occurrences of the needle that run from the end of one line into the next, the lines
// read joined by a space, as a reader joins them, and, at a line break inside a word of a script
// written without spaces or inside an address, joined by nothing. Both parts are marked, each by
// an area of its own. (Lines joined at a hyphen are read apart: see read_otherwise.)
void mark_line_break(SearchedLine& line, SearchedLine& next, const redact_detail::TextNeedle& needle, GlyphMarks& marks,
                     std::vector<Rectangle>& boxes) {
    const TextLine& first = *line.line;
    const TextLine& second = *next.line;
    const std::string& n = needle.text;
    if (n.size() < 2 || !redact_detail::line_reads_on(first, second)) return;
    // Only the end of the line and the start of the next can hold an occurrence across the break.
    const size_t tail = std::min(line.text.size(), n.size() - 1);
    const size_t head = std::min(next.text.size(), n.size() - 1);
    const size_t offset = line.text.size() - tail;
    const std::string& last = first.words.back().text;
    const std::string& continued = second.words.front().text;
    const bool unspaced = redact_detail::breaks_inside_word(last, continued);
    OccurrenceAreas areas;
    if (unspaced && composes(last, continued, needle.case_insensitive)) {
        // The two words at the break make a character of both: they are read as one, whose
        // occurrences mark both of them and what else they reach.
        const size_t last_start = line.word_spans().back().first;
        const size_t first_end = next.word_spans().front().second;
        const std::string joined = line.text.substr(0, last_start) + searchable(last + continued, needle.case_insensitive);
        const std::string text = joined + next.text.substr(first_end);
        for (size_t at = text.find(n); at != std::string::npos; at = text.find(n, at + n.size())) {
            const size_t end = at + n.size();
            if (!(at < joined.size() && end > last_start)) continue;
            // The joined word's normal form is neither word's own: both are taken whole.
            line.mark_range(std::min(at, last_start), line.text.size(), areas, marks, first.words.size() - 1);
            const size_t reach = end > joined.size() ? end - joined.size() + first_end : first_end;
            next.mark_range(0, reach, areas, marks, 0);
            areas.append_to(boxes, marks);
        }
    }
    for (const size_t gap : {size_t(1), size_t(0)}) {
        if (gap == 0 && !unspaced) break;
        const std::string joined = line.text.substr(offset) + std::string(gap, ' ') + next.text.substr(0, head);
        for (size_t at = joined.find(n); at != std::string::npos; at = joined.find(n, at + n.size())) {
            const size_t end = at + n.size();
            const bool across = gap ? at <= tail && end > tail + 1 : at < tail && end > tail;
            if (!across) continue;
            if (at < tail) line.mark_range(offset + at, line.text.size(), areas, marks);
            next.mark_range(0, end - tail - gap, areas, marks);
            areas.append_to(boxes, marks);
        }
    }
}

// Drops the boxes from `read` on that equal one before them from `from` on (compared by their
// bits, a total order, NaN included, in a sorted list: a page of many occurrences stays cheap).
void drop_repeated(std::vector<Rectangle>& boxes, size_t from, size_t read) {
    if (boxes.size() <= read) return;
    auto key = [](const Rectangle& box) { return std::bit_cast<std::array<uint64_t, 4>>(box); };
    std::vector<std::array<uint64_t, 4>> seen;
    seen.reserve(boxes.size() - from);
    for (size_t k = from; k < read; ++k) seen.push_back(key(boxes[k]));
    std::sort(seen.begin(), seen.end());
    std::vector<Rectangle> kept;
    for (size_t k = read; k < boxes.size(); ++k) {
        const auto bits = key(boxes[k]);
        const auto it = std::lower_bound(seen.begin(), seen.end(), bits);
        if (it != seen.end() && *it == bits) continue;
        kept.push_back(boxes[k]);
    }
    boxes.resize(read);
    boxes.insert(boxes.end(), kept.begin(), kept.end());
}

}  // namespace

namespace redact_detail {

TextNeedle::TextNeedle(std::string_view term, bool insensitive)
    : text(searchable(term, insensitive)), case_insensitive(insensitive) {
    drawn = std::make_shared<SpacelessTerm>(term, insensitive);
    if (!is_ascii(term) && has_right_to_left(term)) {
        const std::string reordered = reorder_right_to_left_words(term);
        logical = searchable(reordered, insensitive);
        drawn_logical = std::make_shared<SpacelessTerm>(reordered, insensitive);
    }
}

namespace {

// Marks the occurrences of the needle in a page read otherwise: each by the boxes of the words
// its pieces come from, one per line (or the area of its glyphs, where a piece is read from a
// word marked by glyphs as the word is).
void mark_reading(const PageText& page, const OtherReading& group, const std::string& needle, bool case_insensitive,
                  GlyphMarks& marks, std::vector<Rectangle>& boxes) {
    std::string text;
    std::vector<std::pair<size_t, size_t>> spans;  // of each piece
    spans.reserve(group.size());
    bool kept_hyphens = false;
    // The pieces run together since a piece began a run whose characters normalise apart.
    std::string run;
    size_t run_start = 0, run_first = 0;
    for (size_t k = 0; k < group.size(); ++k) {
        const ReadPiece& piece = group[k];
        kept_hyphens = kept_hyphens || piece.kept_hyphen;
        if (piece.space_before && !text.empty()) text += ' ';
        const size_t start = text.size();
        if (k > 0 && start == spans.back().second && composes(group[k - 1].text, piece.text, case_insensitive)) {
            // Pieces met at a line break make a character of both: read as one, each spans it.
            run += piece.text;
            text.resize(run_start);
            text += searchable(run, case_insensitive);
            spans.emplace_back();
            for (size_t m = run_first; m <= k; ++m) spans[m] = {run_start, text.size()};
            continue;
        }
        run = piece.text;
        run_start = start;
        run_first = k;
        text += searchable(piece.text, case_insensitive);
        spans.emplace_back(start, text.size());
    }
    OccurrenceAreas found;
    std::vector<uint32_t> glyphs;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        const size_t end = at + needle.size();
        // The pieces' spans follow one another: the first that ends past the occurrence's start on.
        size_t k = size_t(std::partition_point(spans.begin(), spans.end(),
                                               [&](const auto& span) { return span.second <= at; }) -
                          spans.begin());
        if (kept_hyphens) {
            // A chain read a second time with its hyphens kept: only what runs on across a kept
            // hyphen is its own, the rest its first reading finds.
            bool across = false;
            for (size_t m = k; m < group.size() && spans[m].first < end && !across; ++m)
                across = group[m].kept_hyphen && spans[m].second < end;
            if (!across) continue;
        }
        for (; k < group.size() && spans[k].first < end; ++k) {
            const TextWord& word = page.lines[group[k].line].words[group[k].word];
            const auto [start, stop] = spans[k];
            // Pieces read together as one (they normalise into one another) share their span.
            const bool together = (k > 0 && spans[k - 1] == spans[k]) || (k + 1 < spans.size() && spans[k + 1] == spans[k]);
            if (!together && GlyphMarks::by_glyphs(word)) {
                glyphs.clear();
                if (marks.glyphs_of(word, std::string_view(text).substr(start, stop - start), std::max(at, start) - start,
                                    std::min(end, stop) - start, glyphs)) {
                    for (const uint32_t g : glyphs) found.add_glyph(group[k].line, g);
                    continue;
                }
            }
            found.add_word(group[k].line, box_of(word));
        }
        found.append_to(boxes, marks);
    }
}

// Boxes found again by where they lie: a grid of cells (about as large as the smaller words of the
// page, 16 units at the least) over the page, each listing the boxes that reach into it; a box over many
// cells is listed apart and looked at for every question, as is every box once the cells list
// kMaxListed boxes (the index stays within memory however many large boxes a page holds). Each
// box looked at counts one unit of work.
class BoxIndex {
public:
    BoxIndex(uint64_t& work, double cell) : work_(work), cell_(std::isfinite(cell) ? std::max(cell, 16.0) : 16.0) {}

    void add(const Rectangle& box, uint32_t id) {
        const auto [x0, y0, x1, y1] = cells_of(box);
        if (!(x1 - x0 < kSpan && y1 - y0 < kSpan) || listed_ >= kMaxListed) {
            wide_.emplace_back(box, id);
            return;
        }
        for (int64_t x = x0; x <= x1; ++x)
            for (int64_t y = y0; y <= y1; ++y) cells_[key(x, y)].emplace_back(box, id);
        listed_ += uint64_t(x1 - x0 + 1) * uint64_t(y1 - y0 + 1);
    }

    // Calls `f(box, id)` for every box that may meet `area`, until it returns true; whether one did.
    // Fails past the work bound.
    template <class F>
    Result<bool> any_near(const Rectangle& area, F f) {
        const auto [x0, y0, x1, y1] = cells_of(area);
        auto visit = [&](const std::vector<std::pair<Rectangle, uint32_t>>& list) -> Result<bool> {
            work_ += list.size();
            if (work_ > kMaxDrawnMarkingWork)
                return PdfError::security_limit("Marking the glyphs of a page read in drawing order looks at more than " +
                                                std::to_string(kMaxDrawnMarkingWork) + " boxes");
            for (const auto& [box, id] : list)
                if (f(box, id)) return true;
            return false;
        };
        if (OSTRIVEL_TRY(visit(wide_))) return true;
        for (int64_t x = x0; x <= x1 && x - x0 < kSpan; ++x) {
            for (int64_t y = y0; y <= y1 && y - y0 < kSpan; ++y) {
                const auto it = cells_.find(key(x, y));
                if (it != cells_.end() && OSTRIVEL_TRY(visit(it->second))) return true;
            }
        }
        return false;
    }

private:
    // A box over 16 cells or more in either direction is wide.
    static constexpr int64_t kSpan = 16;
    static constexpr uint64_t kMaxListed = uint64_t(1) << 22;
    std::array<int64_t, 4> cells_of(const Rectangle& r) const {
        auto cell = [&](double v) {
            const double c = std::floor(v / cell_);
            return int64_t(std::clamp(std::isnan(c) ? 0.0 : c, -1e12, 1e12));
        };
        return {cell(r.x0), cell(r.y0), cell(r.x1), cell(r.y1)};
    }
    static uint64_t key(int64_t x, int64_t y) { return uint64_t(x) * 0x9E3779B97F4A7C15ULL ^ uint64_t(y); }

    uint64_t& work_;
    double cell_;
    uint64_t listed_ = 0;  // entries in the cells
    std::unordered_map<uint64_t, std::vector<std::pair<Rectangle, uint32_t>>> cells_;
    std::vector<std::pair<Rectangle, uint32_t>> wide_;
};

Rectangle glyph_box(const TextGlyph& glyph) { return Rectangle{glyph.x0, glyph.y0, glyph.x1, glyph.y1}; }

// The middle half of a glyph's box, which an area must reach into to take the glyph.
Rectangle middle_half(const Rectangle& box) {
    const double qx = (box.x1 - box.x0) / 4, qy = (box.y1 - box.y0) / 4;
    return Rectangle{box.x0 + qx, box.y0 + qy, box.x1 - qx, box.y1 - qy};
}

// Marks the occurrences of the term that the glyphs read in drawing order show (as the audit reads
// them, letter case as marking takes it) and that no box so far takes: each by the words holding
// its glyphs (the word whose box holds the middle of the glyph's), one box per line, but in a word
// marked by glyphs by the area of its glyphs there (see GlyphMarks); and a glyph no word holds
// (outside the visible area, drawn again over another) by its own box.
Status mark_drawn(PageReadings& readings, const TextNeedle& needle, GlyphMarks& marks, std::vector<Rectangle>& boxes) {
    const PageText& page = readings.text;
    if (page.glyphs.empty() || !needle.drawn || needle.drawn->text.empty()) return {};
    std::vector<size_t> places;
    uint64_t work = 0;
    std::optional<BoxIndex> taken, words;  // made when first needed
    std::vector<uint32_t> held;
    std::vector<std::pair<uint32_t, uint32_t>> word_at;  // line and word of each word's id
    bool right_to_left = false;
    double cell = 0;  // the height a quarter of the page's words stay within: the indexes' cell size
    auto cell_size = [&] {
        if (cell > 0) return cell;
        std::vector<double> heights;
        for (const TextLine& line : page.lines)
            for (const TextWord& word : line.words)
                if (const double h = std::fabs(word.y1 - word.y0); std::isfinite(h)) heights.push_back(h);
        if (heights.empty()) return cell = 16;
        std::nth_element(heights.begin(), heights.begin() + ptrdiff_t(heights.size() / 4), heights.end());
        return cell = std::max(heights[heights.size() / 4], 16.0);
    };
    for (const bool logical : {false, true}) {
        const SpacelessTerm* term = logical ? needle.drawn_logical.get() : needle.drawn.get();
        if (!term || (logical && !right_to_left)) continue;
        right_to_left = right_to_left || readings.drawn(logical).right_to_left;
        // The glyphs as drawn, and read again where letters are struck over one another.
        const std::span<const DrawnText> struck = readings.struck(logical);
        for (size_t reading = 0; reading <= struck.size(); ++reading) {
            const DrawnText& drawn = reading == 0 ? readings.drawn(logical) : struck[reading - 1];
            places.clear();
            find_term_places(drawn, *term, places);
            for (const size_t at : places) {
                const size_t end = at + term->text.size();
                // The glyphs read there: their places are in text order, their ends ascending.
                auto first = std::partition_point(drawn.glyphs.begin(), drawn.glyphs.end(),
                                                  [&](const GlyphPlace& p) { return p.end <= at; });
                held.clear();
                for (auto it = first; it != drawn.glyphs.end() && it->start < end; ++it)
                    if (it->end > at || it->start == at) held.push_back(it->glyph);
                if (!taken) {
                    taken.emplace(work, cell_size());
                    for (size_t k = 0; k < boxes.size(); ++k) taken->add(boxes[k], uint32_t(k));
                }
                bool covered = true;
                for (uint32_t g : held) {
                    const Rectangle middle = middle_half(glyph_box(page.glyphs[g]));
                    covered = OSTRIVEL_TRY(taken->any_near(middle, [&](const Rectangle& box, uint32_t) {
                        return overlaps(middle, box);
                    }));
                    if (!covered) break;
                }
                if (covered) continue;
                if (!words) {
                    words.emplace(work, cell_size());
                    uint32_t id = 0;
                    for (const TextLine& line : page.lines)
                        for (const TextWord& word : line.words) words->add(box_of(word), id++);
                    for (uint32_t l = 0; l < page.lines.size(); ++l)
                        for (uint32_t w = 0; w < page.lines[l].words.size(); ++w) word_at.emplace_back(l, w);
                }
                OccurrenceAreas found;
                for (uint32_t g : held) {
                    const Rectangle box = glyph_box(page.glyphs[g]);
                    const double x = (box.x0 + box.x1) / 2, y = (box.y0 + box.y1) / 2;
                    std::optional<uint32_t> holder;
                    OSTRIVEL_CHECK(words->any_near(Rectangle{x, y, x, y}, [&](const Rectangle& b, uint32_t id) {
                        if (!(x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1)) return false;
                        holder = id;
                        return true;
                    }));
                    if (holder) {
                        const auto [l, w] = word_at[*holder];
                        const TextWord& word = page.lines[l].words[w];
                        if (GlyphMarks::by_glyphs(word)) {
                            found.add_glyph(l, g);
                        } else {
                            found.add_word(l, box_of(word));
                            found.add_word(l, box);
                        }
                    } else {
                        if (extract_detail::holds_unspaced_script(page.glyphs[g].text))
                            marks.areas(std::span(&g, 1), std::span(&g, 1), boxes);
                        else
                            boxes.push_back(grown(box));
                        taken->add(boxes.back(), uint32_t(boxes.size() - 1));
                    }
                }
                const size_t from = boxes.size();
                found.append_to(boxes, marks);
                for (size_t k = from; k < boxes.size(); ++k) taken->add(boxes[k], uint32_t(k));
            }
        }
    }
    return {};
}

}  // namespace

PageReadings::PageReadings(const PageText& page, bool insensitive) : text(page), case_insensitive(insensitive) {}

Result<const std::vector<OtherReading>*> PageReadings::other(bool logical) {
    auto& groups = logical ? logical_groups_ : groups_;
    if (!groups) {
        std::vector<OtherReading> read;
        OSTRIVEL_CHECK(read_otherwise(text, logical, read));
        groups = std::move(read);
    }
    return &*groups;
}

const DrawnText& PageReadings::drawn(bool logical) {
    auto& reading = logical ? drawn_logical_ : drawn_;
    if (!reading)
        read_in_drawing_order(text.glyphs, reading.emplace(),
                              DrawnReading{.lower = case_insensitive, .logical = logical, .glyph_places = true});
    return *reading;
}

std::span<const DrawnText> PageReadings::struck(bool logical) {
    if (!drawn(logical).struck) return {};
    auto& readings = logical ? struck_logical_ : struck_;
    if (!readings)
        struck_letter_readings(text.glyphs, readings.emplace(),
                               DrawnReading{.lower = case_insensitive, .logical = logical, .glyph_places = true});
    return *readings;
}

Status find_term_boxes(PageReadings& readings, const TextNeedle& needle, std::vector<Rectangle>& boxes) {
    const PageText& text = readings.text;
    if (needle.text.empty() || text.lines.empty()) return {};
    const size_t before = boxes.size();
    GlyphMarks marks(text, &searchable, needle.case_insensitive);
    SearchedLine line(text.lines[0], needle.case_insensitive), next;
    for (size_t l = 0; l < text.lines.size(); ++l) {
        mark_line(line, needle.text, marks, boxes);
        if (l + 1 == text.lines.size()) break;
        next = SearchedLine(text.lines[l + 1], needle.case_insensitive);
        mark_line_break(line, next, needle, marks, boxes);
        line = std::move(next);
    }
    const size_t read = boxes.size();
    for (const OtherReading& group : *OSTRIVEL_TRY(readings.other(false)))
        mark_reading(text, group, needle.text, needle.case_insensitive, marks, boxes);
    if (!needle.logical.empty())
        for (const OtherReading& group : *OSTRIVEL_TRY(readings.other(true)))
            mark_reading(text, group, needle.logical, needle.case_insensitive, marks, boxes);
    drop_repeated(boxes, before, read);
    return mark_drawn(readings, needle, marks, boxes);
}

Status find_term_boxes(const PageText& text, const TextNeedle& needle, std::vector<Rectangle>& boxes) {
    PageReadings readings(text, needle.case_insensitive);
    return find_term_boxes(readings, needle, boxes);
}

}  // namespace redact_detail

namespace {

// The text of the glyphs that a page's replacement texts stand for, as a reader that shows
// glyphs reads them: the page's content read again with its property lists dropped (the
// sequences stay), as the audit reads it.
Status read_glyphs_under_replacements(TextExtraction& extraction, uint64_t index, PageText& text) {
    const Document& document = *extraction.document;
    const PageInfo& page = extraction.pages[index];
    const Bytes content = OSTRIVEL_TRY(page_content(document, page.id));
    const redact_detail::LoweredText strings = redact_detail::content_stream_strings(content, document.limits);
    const Bytes bare = redact_detail::without_property_lists(content, strings.property_lists);
    return extract_content_text(extraction, bare, page.resources.get(), AffineMatrix{}, text);
}

}  // namespace

Result<std::vector<RedactionArea>> mark_terms_for_redaction(Document& document, std::span<const std::string> terms,
                                                            bool case_insensitive) {
    std::vector<redact_detail::TextNeedle> needles;
    for (const std::string& term : terms)
        if (!term.empty()) needles.emplace_back(term, case_insensitive);
    std::vector<RedactionArea> marked;
    if (needles.empty()) return marked;
    std::vector<std::vector<RedactionArea>> by_term(needles.size());
    // Every page's text is read once for every term, before the first annotation changes the
    // document (annotations change no page's text).
    auto extraction = OSTRIVEL_TRY(start_text_extraction(document, TextExtractionOptions{.keep_outside_crop_box = true}));
    // Pages whose fonts pdftotext may read otherwise are read again as it reads them: an
    // occurrence in any reading goes.
    redact_detail::SecondReadings second = redact_detail::second_readings();
    std::array<PageText, 2> second_text;
    PageText page, under;
    std::vector<Rectangle> boxes;
    for (uint64_t index = 0; index < extraction.pages.size(); ++index) {
        OSTRIVEL_CHECK(extract_page_text(extraction, index, page));
        redact_detail::PageReadings readings(page, case_insensitive);
        std::optional<redact_detail::PageReadings> under_readings;
        std::array<std::optional<redact_detail::PageReadings>, 2> second_pages;
        if (page.replacement_text) {
            // The glyphs under replacement texts are what a viewer draws: an occurrence there goes
            // too (and with it the replacement text of its sequence).
            OSTRIVEL_CHECK(read_glyphs_under_replacements(extraction, index, under));
            under_readings.emplace(under, case_insensitive);
        }
        const std::array<bool, 2> asked = redact_detail::asked_readings(second, page);
        for (size_t r = 0; r < second.size(); ++r) {
            if (!asked[r]) continue;
            OSTRIVEL_CHECK(extract_page_text(*OSTRIVEL_TRY(second[r].get(document)), index, second_text[r]));
            second_pages[r].emplace(second_text[r], case_insensitive);
        }
        for (size_t k = 0; k < needles.size(); ++k) {
            boxes.clear();
            OSTRIVEL_CHECK(redact_detail::find_term_boxes(readings, needles[k], boxes));
            const size_t read = boxes.size();
            if (under_readings) OSTRIVEL_CHECK(redact_detail::find_term_boxes(*under_readings, needles[k], boxes));
            for (auto& other : second_pages)
                if (other) OSTRIVEL_CHECK(redact_detail::find_term_boxes(*other, needles[k], boxes));
            // What several readings find is marked once.
            drop_repeated(boxes, 0, read);
            for (const Rectangle& box : boxes) {
                RedactionArea area;
                area.page_index = page.page_index;
                area.rect = box;
                by_term[k].push_back(std::move(area));
            }
        }
    }
    const std::vector<PageInfo> pages = std::move(extraction.pages);
    extraction = TextExtraction();
    for (redact_detail::SecondReading& reading : second) reading.extraction.reset();
    // Term after term, one /Annots update per page: the same result as adding the annotations one
    // by one, a term at a time.
    for (const std::vector<RedactionArea>& areas : by_term) {
        for (size_t first = 0; first < areas.size();) {
            size_t last = first;
            while (last < areas.size() && areas[last].page_index == areas[first].page_index) ++last;
            OSTRIVEL_TRY(annotate_page(document, pages[areas[first].page_index],
                                       std::span(areas).subspan(first, last - first)));
            first = last;
        }
        marked.insert(marked.end(), areas.begin(), areas.end());
    }
    return marked;
}

Result<std::vector<RedactionArea>> mark_text_for_redaction(Document& document, std::string_view text,
                                                           bool case_insensitive) {
    const std::string term(text);
    return mark_terms_for_redaction(document, std::span(&term, 1), case_insensitive);
}

}  // namespace ostrivel
