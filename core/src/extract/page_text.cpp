// Page text: the glyphs of a page put into reading order, grouped into lines and split into
// words.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "extract/interpreter_internal.hpp"
#include "object/arithmetic.hpp"

namespace ostrivel {

namespace {

using extract_detail::FrameBox;
using extract_detail::max_of;
using extract_detail::min_of;

using extract_detail::Level;
using extract_detail::PlacedGlyph;
using extract_detail::ExtractionCache;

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

// Empty text, or text of white space only.
bool is_blank(std::string_view text) {
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        char32_t cp;
        if (c < 0x80) {
            cp = c;
            i += 1;
        } else if (c < 0xE0 && i + 1 < n) {
            cp = char32_t(((c & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
        } else if (c < 0xF0 && i + 2 < n) {
            cp = char32_t(((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F));
            i += 3;
        } else {
            return false;  // four-byte characters (and anything malformed) are not white space
        }
        if (!is_unicode_white_space(cp)) return false;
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

// How far apart the letters of a line's words stand, in spaces of their fonts: the gap a quarter
// of the line's letter pairs stay within (none below zero), when the line has pairs enough to
// tell. Letter-spaced text keeps its words whole: a gap breaks a word only when it is half a
// space wider than this. One glyph repeated (the dots of a leader, a rule of dashes) tells
// nothing of the spacing of the words: a leader of twenty spaced dots after a word of eight
// letters would otherwise set the measure, and the dots would join each other and the word.
double letter_spacing(const std::vector<const PlacedGlyph*>& kept, std::vector<double>& gaps) {
    gaps.clear();
    for (size_t k = 1; k < kept.size(); ++k) {
        const PlacedGlyph& p = *kept[k - 1];
        const PlacedGlyph& g = *kept[k];
        if (p.blank || g.blank || sizes_differ(p.size, g.size) || p.glyph->text == g.glyph->text) continue;
        const double gap = (g.x0 - p.x1) / g.space;
        if (gap == gap) gaps.push_back(gap);
    }
    if (gaps.size() < 3) return 0;
    auto quarter = gaps.begin() + ptrdiff_t(gaps.size() / 4);
    std::nth_element(gaps.begin(), quarter, gaps.end());
    return std::clamp(*quarter, 0.0, 1.0);
}

// Whether the gap from p to g ends a word: more than half a space beyond the line's letter
// spacing; between glyphs of different sizes, more than a tenth of the smaller size. Where the
// font changes the narrower space counts: a word set in a proportional font before one in a
// monospaced font is still a word of its own.
bool breaks_word(const PlacedGlyph& p, const PlacedGlyph& g, double spacing) {
    const double gap = g.x0 - p.x1;
    if (sizes_differ(p.size, g.size)) return gap > 0.1 * min_of(p.size, g.size);
    return gap > (spacing + 0.5) * min_of(p.space, g.space);
}

// The words of one line, its glyphs in left-to-right order; boxes in page space.
std::vector<TextWord> split_words(const PlacedGlyph* first, const PlacedGlyph* last,
                                  std::vector<const PlacedGlyph*>& kept, std::vector<double>& gaps) {
    kept.clear();
    for (const PlacedGlyph* g = first; g != last; ++g)
        if (!repeats(*g, kept)) kept.push_back(g);
    const double spacing = letter_spacing(kept, gaps);

    std::vector<TextWord> words;
    TextWord current;
    FrameBox box{};
    bool open = false;
    auto close = [&] {
        if (!open) return;
        current.x0 = box.x0;
        current.y0 = box.y0;
        current.x1 = box.x1;
        current.y1 = box.y1;
        words.push_back(std::move(current));
        current = TextWord{};
        open = false;
    };
    for (size_t k = 0; k < kept.size(); ++k) {
        const PlacedGlyph& g = *kept[k];
        const TextGlyph& glyph = *g.glyph;
        if (g.blank) {
            close();
            continue;
        }
        if (open && breaks_word(*kept[k - 1], g, spacing)) close();
        if (!open) {
            current.mcid = glyph.mcid;
            box = box_of(glyph);
            open = true;
        } else {
            unite(box, box_of(glyph));
        }
        current.text += glyph.text;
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

// Top to bottom by baseline, on one baseline the larger glyphs first: a consistent order. The
// reading order of two glyphs (on about one line left to right, otherwise higher first) is not
// one: a cell set a little higher than its row is on the line of each neighbour while they are
// not on one line, and sorting by it gives an order that depends on where the content draws the
// glyphs, which tears words apart.
bool higher(const PlacedGlyph& a, const PlacedGlyph& b) {
    bool tied = false;
    const bool before = larger_first(a.level.base, b.level.base, tied);
    if (!tied) return before;
    return larger_first(a.size, b.size, tied);
}

// Left to right, a NaN edge last.
bool further_left(const PlacedGlyph& a, const PlacedGlyph& b) {
    const bool a_nan = a.x0 != a.x0, b_nan = b.x0 != b.x0;
    return a_nan || b_nan ? b_nan && !a_nan : a.x0 < b.x0;
}

// Groups the glyphs of one rotation (in content order) into lines and words, appending them to
// the page.
void lay_out(std::vector<PlacedGlyph>& glyphs, uint16_t rotation, ExtractionCache& cache, PageText& result) {
    sort_stably(glyphs.begin(), glyphs.end(), higher);
    // Each line is a run of the sorted glyphs, measured from its main text: a glyph joins it when
    // its box bottom or its baseline lies within 0.45 of its own effective size (at least 2) of
    // that of the line's measure, the highest of its largest glyphs that show text so far. A
    // superscript that opens a line gives way to the text it belongs to, and a raised piece of a
    // large bracket, which shows no text, does not take its place, so a subscript further on
    // still finds the line. The lines are the same in whatever order the content draws the
    // glyphs.
    size_t begin = 0;
    while (begin < glyphs.size()) {
        size_t end = begin + 1;
        const PlacedGlyph* measure = &glyphs[begin];
        for (; end < glyphs.size(); ++end) {
            const PlacedGlyph& g = glyphs[end];
            if (!same_line(measure->level, g.level, max_of(0.45 * g.size, 2.0))) break;
            if (!g.blank && (measure->blank || (g.size > measure->size && sizes_differ(g.size, measure->size))))
                measure = &g;
        }
        PlacedGlyph* first = glyphs.data() + begin;
        PlacedGlyph* last = glyphs.data() + end;
        begin = end;
        sort_stably(first, last, further_left);
        std::vector<TextWord> words = split_words(first, last, cache.kept, cache.gaps);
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

bool off_quarter(const TextGlyph& g) { return extract_detail::off_quarter(g.baseline_dx, g.baseline_dy); }

// Lays out the glyphs (shown, in content order) of text at an angle other than a quarter turn:
// those of each direction (within half a degree), in the frame where their baseline runs left to
// right, the lines of each direction after one another.
void lay_out_angled(const std::vector<const TextGlyph*>& glyphs, ExtractionCache& cache, PageText& result) {
    struct Angled {
        bool mirrored;
        double angle;  // of the baseline, in degrees
        const TextGlyph* glyph;
    };
    std::vector<Angled> angled;
    constexpr double kDegrees = 180 / std::numbers::pi;
    for (const TextGlyph* g : glyphs)
        angled.push_back(Angled{g->mirrored, std::atan2(g->baseline_dy, g->baseline_dx) * kDegrees, g});
    std::stable_sort(angled.begin(), angled.end(), [](const Angled& a, const Angled& b) {
        return a.mirrored != b.mirrored ? b.mirrored : a.angle < b.angle;
    });
    std::vector<PlacedGlyph>& placed = cache.placed;
    for (size_t first = 0; first < angled.size();) {
        size_t last = first + 1;
        while (last < angled.size() && angled[last].mirrored == angled[first].mirrored &&
               angled[last].angle - angled[last - 1].angle <= 0.5)
            ++last;
        // Content order within the direction, as the other lines are laid out from.
        std::sort(angled.begin() + ptrdiff_t(first), angled.begin() + ptrdiff_t(last),
                  [](const Angled& a, const Angled& b) { return a.glyph < b.glyph; });
        const TextGlyph& lead = *angled[first].glyph;
        const double ux = lead.baseline_dx, uy = lead.baseline_dy;
        // Up is the baseline turned a quarter counter-clockwise, clockwise when mirrored.
        const double vx = lead.mirrored ? uy : -uy, vy = lead.mirrored ? -ux : ux;
        placed.clear();
        for (size_t k = first; k < last; ++k) {
            const TextGlyph& g = *angled[k].glyph;
            const double along = g.origin_x * ux + g.origin_y * uy, up = g.origin_x * vx + g.origin_y * vy;
            const double size = effective_size(g);
            placed.push_back(PlacedGlyph{&g, along, along + g.width, level(up - 0.2 * size, size), size, space_of(g),
                                         is_blank(g.text)});
        }
        lay_out(placed, lead.rotation, cache, result);
        first = last;
    }
    placed.clear();
}

// Lays out the page's glyphs that `visible` keeps, rotation by rotation in reading order: first
// what stands upright once the page is shown turned by `page_turn` (its /Rotate, clockwise), then
// each further quarter turn; mirrored text of a rotation after the upright text of it; then text
// at other angles.
template <typename Visible>
void lay_out_page(uint16_t page_turn, const Visible& visible, ExtractionCache& cache, PageText& result) {
    unsigned present = 0;  // bit r / 90 (+ 4 when mirrored): glyphs of that orientation are shown
    for (const TextGlyph& g : result.glyphs) present |= 1u << (g.rotation / 90 % 4 + (g.mirrored ? 4 : 0));
    const bool angled = cache.angled;
    std::vector<PlacedGlyph>& placed = cache.placed;
    for (uint16_t step = 0; step < 360; step += 90) {
        const uint16_t rotation = uint16_t((page_turn + step) % 360);
        for (const bool mirrored : {false, true}) {
            if (!(present & (1u << (rotation / 90 + (mirrored ? 4 : 0))))) continue;
            placed.clear();
            for (const TextGlyph& g : result.glyphs) {
                if (g.rotation != rotation || g.mirrored != mirrored || (angled && off_quarter(g)) || !visible(g))
                    continue;
                const FrameBox b = mirrored ? extract_detail::to_mirrored_frame(rotation, box_of(g))
                                            : to_frame(rotation, box_of(g));
                const double size = effective_size(g);
                placed.push_back(PlacedGlyph{&g, b.x0, b.x1, level(b.y0, size), size, space_of(g), is_blank(g.text)});
            }
            lay_out(placed, rotation, cache, result);
        }
    }
    placed.clear();
    if (!angled) return;
    std::vector<const TextGlyph*> shown;
    for (const TextGlyph& g : result.glyphs)
        if (off_quarter(g) && visible(g)) shown.push_back(&g);
    lay_out_angled(shown, cache, result);
}

void clear_page(PageText& result) {
    result.text.clear();
    result.lines.clear();
    result.words.clear();
    result.glyphs.clear();
    result.rulings.clear();
    result.replacement_text = false;
    result.unread.clear();
    result.program_text = false;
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
    cache.angled = budget.angled;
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
    cache.angled = budget.angled;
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
