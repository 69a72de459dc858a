// Page text: the glyphs of a page put into reading order, grouped into lines and split into
// words.
#include <algorithm>
#include <cmath>

#include "extract/interpreter_internal.hpp"

namespace ostrivel {

bool glyph_reading_order(const TextGlyph& a, const TextGlyph& b) {
    // min_of/max_of take the number when one side is NaN; a NaN tolerance falls to the 2.0 floor.
    const double tolerance = extract_detail::max_of(0.45 * extract_detail::min_of(a.size, b.size), 2.0);
    if (std::fabs(a.y0 - b.y0) <= tolerance) return a.x0 < b.x0;
    return a.y0 > b.y0;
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
template <class Less>
void sort_stably(std::vector<const TextGlyph*>& glyphs, Less less) {
    if (!std::is_sorted(glyphs.begin(), glyphs.end(), less)) std::stable_sort(glyphs.begin(), glyphs.end(), less);
}

struct Box {
    double x0, y0, x1, y1;
};

void unite(Box& box, double x0, double y0, double x1, double y1) {
    box.x0 = extract_detail::min_of(box.x0, x0);
    box.y0 = extract_detail::min_of(box.y0, y0);
    box.x1 = extract_detail::max_of(box.x1, x1);
    box.y1 = extract_detail::max_of(box.y1, y1);
}

// The words of one line, its glyphs in left-to-right order.
std::vector<TextWord> split_words(const std::vector<const TextGlyph*>& line) {
    std::vector<TextWord> words;
    TextWord current;
    bool open = false;
    const TextGlyph* previous = nullptr;
    for (const TextGlyph* g : line) {
        const TextGlyph* p = previous;
        previous = g;
        if (is_blank(g->text)) {
            if (open) words.push_back(std::move(current));
            current = TextWord{};
            open = false;
            continue;
        }
        if (open && g->x0 - p->x1 > extract_detail::max_of(0.22 * g->size, 1.5)) {
            words.push_back(std::move(current));
            current = TextWord{};
            open = false;
        }
        if (!open) {
            current.mcid = g->mcid;
            current.x0 = g->x0;
            current.y0 = g->y0;
            current.x1 = g->x1;
            current.y1 = g->y1;
            open = true;
        } else {
            Box box{current.x0, current.y0, current.x1, current.y1};
            unite(box, g->x0, g->y0, g->x1, g->y1);
            current.x0 = box.x0;
            current.y0 = box.y0;
            current.x1 = box.x1;
            current.y1 = box.y1;
        }
        current.text += g->text;
    }
    if (open) words.push_back(std::move(current));
    return words;
}

}  // namespace

namespace extract_detail {

// The page text of one listed page, with the cache of the whole extraction.
Result<PageText> page_text(const Document& document, const PageInfo& page, ExtractionCache& cache) {
    const Bytes content = OSTRIVEL_TRY(page_content(document, page.id));
    PageText result;
    result.page_index = page.index;
    ContentBudget budget;
    // Parsed forms are kept for one page only; fonts stay for the whole document.
    cache.forms.clear();
    OSTRIVEL_CHECK(interpret(document, content, page.resources.get(), AffineMatrix{}, result.glyphs, result.rulings,
                             0, cache, budget));

    // Sort pointers rather than copies; stable_sort stays within bounds even though the
    // reading order is not transitive when lines drift across the tolerance.
    std::vector<const TextGlyph*> order;
    order.reserve(result.glyphs.size());
    for (const TextGlyph& g : result.glyphs) order.push_back(&g);
    sort_stably(order, [](const TextGlyph* a, const TextGlyph* b) { return glyph_reading_order(*a, *b); });

    std::vector<std::vector<const TextGlyph*>> lines;
    for (const TextGlyph* g : order) {
        if (!lines.empty()) {
            const TextGlyph* first = lines.back().front();
            if (std::fabs(first->y0 - g->y0) <= extract_detail::max_of(0.45 * g->size, 2.0)) {
                lines.back().push_back(g);
                continue;
            }
        }
        lines.push_back({g});
    }

    for (auto& line : lines) {
        sort_stably(line, [](const TextGlyph* a, const TextGlyph* b) { return glyph_x_order(*a, *b); });
        std::vector<TextWord> words = split_words(line);
        if (words.empty()) continue;
        TextLine text_line;
        Box box{words[0].x0, words[0].y0, words[0].x1, words[0].y1};
        for (size_t i = 0; i < words.size(); ++i) {
            if (i) text_line.text += ' ';
            text_line.text += words[i].text;
            unite(box, words[i].x0, words[i].y0, words[i].x1, words[i].y1);
        }
        text_line.x0 = box.x0;
        text_line.y0 = box.y0;
        text_line.x1 = box.x1;
        text_line.y1 = box.y1;
        if (!result.text.empty()) result.text += '\n';
        result.text += text_line.text;
        result.words.insert(result.words.end(), words.begin(), words.end());
        text_line.words = std::move(words);
        result.lines.push_back(std::move(text_line));
    }
    return result;
}

}  // namespace extract_detail

TextExtraction::TextExtraction() = default;
TextExtraction::~TextExtraction() = default;
TextExtraction::TextExtraction(TextExtraction&&) noexcept = default;
TextExtraction& TextExtraction::operator=(TextExtraction&&) noexcept = default;

Result<TextExtraction> start_text_extraction(const Document& document) {
    TextExtraction extraction;
    extraction.document = &document;
    extraction.pages = OSTRIVEL_TRY(list_pages(document));
    extraction.cache = std::make_unique<extract_detail::ExtractionCache>();
    return extraction;
}

Result<PageText> extract_page_text(TextExtraction& extraction, uint64_t index) {
    if (index >= extraction.pages.size())
        return PdfError::extraction("Page index " + std::to_string(index) + " out of bounds");
    if (!extraction.cache) extraction.cache = std::make_unique<extract_detail::ExtractionCache>();
    return extract_detail::page_text(*extraction.document, extraction.pages[index], *extraction.cache);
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
