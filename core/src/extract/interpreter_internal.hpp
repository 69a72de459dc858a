// What the content interpreter keeps between the streams of one extraction: fonts loaded once
// per font object, font tables once per /Font dictionary, forms parsed once per stream. All
// keys are addresses of objects the document (or the caller's page list) owns and keeps alive
// for the whole extraction; the document is only read, so a cached result is exactly what
// loading or parsing again would give.
#pragma once

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ostrivel/extract.hpp"
#include "ostrivel/fonts.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel::extract_detail {

// Minimum and maximum that take the number when one side is NaN, like fmin and fmax, without
// the library call.
inline double min_of(double a, double b) { return (b < a || a != a) ? b : a; }
inline double max_of(double a, double b) { return (b > a || a != a) ? b : a; }

struct LoadedFont {
    ExtractionFont font;
    std::optional<StandardFont> metrics;  // classify_standard_font(font.base_font)
};

// Resource name -> font, for one /Font dictionary.
using FontRefs = std::map<std::string, const LoadedFont*, std::less<>>;

// What the interpreter reads of one resource dictionary.
struct ResourceInfo {
    const FontRefs* fonts = nullptr;
    const PdfObject* xobjects = nullptr;    // /XObject, resolved
    const PdfObject* properties = nullptr;  // /Properties, resolved
};

// One XObject stream as Do sees it.
struct FormInfo {
    bool is_form = false;  // /Subtype /Form; anything else is skipped
    AffineMatrix matrix;
    const Dictionary* own_resources = nullptr;  // none: the caller's resources
    bool parsed = false;   // content read (on the first run)
    bool decoded = false;  // false: the data could not be decoded, and the Do does nothing
    std::optional<PdfError> error;  // the content does not parse
    std::vector<ContentOperation> operations;
};

struct ExtractionCache {
    std::unordered_map<const PdfObject*, std::unique_ptr<LoadedFont>> fonts;
    std::unique_ptr<LoadedFont> unresolvable_font;  // defaults, for a font reference that fails
    std::unordered_map<const Dictionary*, std::unique_ptr<FontRefs>> font_tables;
    std::unordered_map<const Dictionary*, ResourceInfo> resources;
    std::unordered_map<const PdfStream*, std::unique_ptr<FormInfo>> forms;
};

// What one page has cost so far, forms included: operators and glyphs (bounded by
// kMaxContentWork) and bytes of glyph text (bounded by kMaxContentTextBytes).
struct ContentBudget {
    uint64_t work = 0;
    uint64_t text_bytes = 0;
};

// interpret_content_stream with a cache shared by the pages of one extraction and the page's
// budget.
Status interpret(const Document& document, ByteView content, const Dictionary* resources, const AffineMatrix& ctm,
                 std::vector<TextGlyph>& glyphs, std::vector<RulingSegment>& rulings, uint32_t depth,
                 ExtractionCache& cache, ContentBudget& budget);

// The page text of one listed page, with the cache of the whole extraction.
Result<PageText> page_text(const Document& document, const PageInfo& page, ExtractionCache& cache);

}  // namespace ostrivel::extract_detail
