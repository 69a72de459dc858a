// Helpers shared by the form operations.
#pragma once

#include <cstdint>

#include "ostrivel/document.hpp"

namespace ostrivel::forms_internal {

inline constexpr uint32_t kMultilineFlag = 0x1000;
inline constexpr uint32_t kPasswordFlag = 0x2000;

// The dictionary stored under exactly `id` (edits never land on another generation), or null.
inline Dictionary* table_dict(Document& document, ObjectId id) {
    auto it = document.object_table.find(id);
    return it == document.object_table.end() ? nullptr : it->second.dict();
}

// get_object without its bookkeeping in the usual case of an object that is not a reference
// itself: the form walks look up every kid of every field.
inline Result<const PdfObject*> object_at(const Document& document, ObjectId id) {
    const PdfObject* object = lookup_object(document, id);
    if (!object->as_reference()) return object;
    return get_object(document, id);
}

// A font size an appearance can be drawn with: a size that is not positive and finite gives the
// default, and sizes are capped at kMaxFieldFontSize.
double usable_font_size(double size);

}  // namespace ostrivel::forms_internal
