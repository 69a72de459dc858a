// What the redaction steps share: rectangle arithmetic, the page object actually stored under a
// page's id, and the per-page state of a content rewrite.
#pragma once

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "ostrivel/fonts.hpp"
#include "ostrivel/redact.hpp"

namespace ostrivel::redact_detail {

// Min x, min y, max x, max y; a NaN corner gives way to the other one.
inline Rectangle normalized(const Rectangle& r) {
    return Rectangle{std::fmin(r.x0, r.x1), std::fmin(r.y0, r.y1), std::fmax(r.x0, r.x1), std::fmax(r.y0, r.y1)};
}

// Boxes that only touch do not overlap. Both are normalised.
inline bool overlaps(const Rectangle& box, const Rectangle& area) {
    return box.x1 > area.x0 && box.x0 < area.x1 && box.y1 > area.y0 && box.y0 < area.y1;
}

inline bool overlaps_any(const Rectangle& box, std::span<const Rectangle> rects) {
    for (const Rectangle& r : rects)
        if (overlaps(box, r)) return true;
    return false;
}

// The id under which the object that get_object(id) finds is stored: the exact id, else another
// generation of the number, following stored references. Pages named with a wrong generation
// are edited there. Fails as get_object does.
Result<ObjectId> stored_id(const Document& document, ObjectId id);

// The dictionary of the object stored under exactly `id` (a Dictionary or a Stream's), or null.
Dictionary* stored_dict(Document& document, ObjectId id);

// A page font ready for cutting shown strings.
struct CutFont {
    ExtractionFont font;
    std::optional<StandardFont> metrics;
};

// Fonts loaded once per font object for a whole redaction.
struct FontCache {
    std::map<ObjectId, std::unique_ptr<CutFont>> by_id;
};

// What one XObject use turned into.
struct Replacement {
    enum Kind : uint8_t { Unchanged, Replaced, Removed } kind = Unchanged;
    ObjectId copy;  // Replaced: the rewritten form or burned image
};

// The state of one page's rewrite, shared by the page and every form it draws.
struct PageJob {
    Document& document;
    std::span<const Rectangle> rects;
    std::span<const RedactionArea> areas;
    RedactionReport& report;
    FontCache& fonts;
    uint64_t work = 0;
    uint64_t copies = 0;
    uint64_t copy_bytes = 0;
    // Removals and replacements so far: a form whose walk changes it was touched by an area.
    uint64_t changes = 0;
    uint64_t next_context = 1;
    // (object number, generation, matrix, resources context) -> what the use turned into. The
    // context is 0 for forms with their own resources, and otherwise names the stream whose
    // resources the form inherits.
    using UseKey = std::tuple<uint32_t, uint16_t, double, double, double, double, double, double, uint64_t>;
    std::map<UseKey, Replacement> uses = {};
};

// What a rewrite hands back besides its bytes.
struct RewrittenContent {
    Bytes content;
    uint64_t open_saves = 0;  // q without their Q at the end
    bool open_text = false;   // inside BT at the end
};

// redact_content with the page's shared state.
Result<RewrittenContent> rewrite_content(PageJob& job, ByteView content, Dictionary& resources, const AffineMatrix& ctm,
                              uint32_t depth);

// The unit square under the matrix: the box of its four corners.
Rectangle unit_square_box(const AffineMatrix& m);

PdfError budget_error(const char* what, uint64_t bound);

}  // namespace ostrivel::redact_detail
