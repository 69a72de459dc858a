// Page text: the glyphs of a page put into reading order, grouped into lines and split into
// words.
#include <algorithm>
#include <cmath>

#include "extract/interpreter_internal.hpp"
#include "object/arithmetic.hpp"

namespace ostrivel {

namespace {

using extract_detail::FrameBox;
using extract_detail::max_of;
using extract_detail::min_of;

using extract_detail::Level;
using extract_detail::PlacedGlyph;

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

// The widest gap within a word, between glyphs of the given effective sizes: 0.22 of the size
// (at least 1.5) between glyphs of one size. Where the size changes by more than a twentieth
// (a superscript or subscript next to its base) the spacing of neither size applies, and a gap
// beyond a tenth of the smaller size (at least 0.5) already ends the word.
double word_gap(double before, double after) {
    if (!(std::fabs(before - after) > 0.05 * max_of(before, after))) return max_of(0.22 * after, 1.5);
    return max_of(0.1 * min_of(before, after), 0.5);
}

// The words of one line, its glyphs in left-to-right order; boxes in page space.
std::vector<TextWord> split_words(const PlacedGlyph* first, const PlacedGlyph* last) {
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
    for (const PlacedGlyph* g = first; g != last; ++g) {
        const TextGlyph& glyph = *g->glyph;
        if (is_blank(glyph.text)) {
            close();
            continue;
        }
        if (open && g->x0 - g[-1].x1 > word_gap(g[-1].size, g->size)) close();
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

// Groups the glyphs of one rotation (in content order) into lines and words, appending them to
// the page.
void lay_out(std::vector<PlacedGlyph>& glyphs, uint16_t rotation, PageText& result) {
    sort_stably(glyphs.begin(), glyphs.end(),
                [](const PlacedGlyph& a, const PlacedGlyph& b) { return reads_before(a.x0, a.level, a.size, b.x0, b.level, b.size); });
    // Only the last line is ever joined, so each line is a run of the sorted glyphs: a glyph joins
    // it when its box bottom or its baseline lies within 0.45 of its own effective size (at least
    // 2) of that of the glyph that opened the line.
    size_t begin = 0;
    while (begin < glyphs.size()) {
        size_t end = begin + 1;
        while (end < glyphs.size() && same_line(glyphs[begin].level, glyphs[end].level, max_of(0.45 * glyphs[end].size, 2.0)))
            ++end;
        PlacedGlyph* first = glyphs.data() + begin;
        PlacedGlyph* last = glyphs.data() + end;
        begin = end;
        sort_stably(first, last, [](const PlacedGlyph& a, const PlacedGlyph& b) { return a.x0 < b.x0; });
        std::vector<TextWord> words = split_words(first, last);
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

}  // namespace

namespace extract_detail {

// The page text of one listed page, with the cache of the whole extraction.
Status page_text(const Document& document, const PageInfo& page, ExtractionCache& cache, PageText& result) {
    result.text.clear();
    result.lines.clear();
    result.words.clear();
    result.glyphs.clear();
    result.rulings.clear();
    result.page_index = page.index;
    if (cache.work_done > cache.work_allowed)
        return PdfError::security_limit("Document content work limit exceeded: more than " +
                                        std::to_string(cache.work_allowed) + " operators and glyphs");
    const Bytes content = OSTRIVEL_TRY(page_content(document, page.id));
    ContentBudget budget;
    // Parsed forms are kept for one page only; fonts stay for the whole document.
    cache.forms.clear();
    Status shown = interpret(document, content, page.resources.get(), AffineMatrix{}, result.glyphs, result.rulings, 0,
                             cache, budget);
    cache.work_done = saturating_add(cache.work_done, budget.work);
    OSTRIVEL_CHECK(shown);

    // The rotations in the order their text is read: first what stands upright once the page is
    // shown turned by its /Rotate (clockwise), then each further quarter turn.
    const uint16_t page_turn = uint16_t(page.rotate % 360 / 90 * 90);
    unsigned present = 0;  // bit r / 90: glyphs of rotation r are on the page
    for (const TextGlyph& g : result.glyphs) present |= 1u << (g.rotation / 90 % 4);
    std::vector<PlacedGlyph>& placed = cache.placed;
    for (uint16_t step = 0; step < 360; step += 90) {
        const uint16_t rotation = uint16_t((page_turn + step) % 360);
        if (!(present & (1u << (rotation / 90)))) continue;
        placed.clear();
        for (const TextGlyph& g : result.glyphs) {
            if (g.rotation != rotation) continue;
            const FrameBox b = to_frame(rotation, box_of(g));
            const double size = effective_size(g);
            placed.push_back(PlacedGlyph{&g, b.x0, b.x1, level(b.y0, size), size});
        }
        lay_out(placed, rotation, result);
    }
    placed.clear();
    return {};
}

}  // namespace extract_detail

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

Result<TextExtraction> start_text_extraction(const Document& document) {
    TextExtraction extraction;
    extraction.document = &document;
    extraction.pages = OSTRIVEL_TRY(list_pages(document));
    extraction.cache = std::make_unique<extract_detail::ExtractionCache>();
    const uint64_t size = document_size(document);
    extraction.cache->work_allowed =
        saturating_add(kMaxContentWork, size > UINT64_MAX / kContentWorkPerDocumentByte
                                            ? UINT64_MAX
                                            : size * kContentWorkPerDocumentByte);
    return extraction;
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
