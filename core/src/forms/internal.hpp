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

// A font size an appearance can be drawn with: a size that is not positive and finite gives the
// default, and sizes are capped at kMaxFieldFontSize.
double usable_font_size(double size);

}  // namespace ostrivel::forms_internal
