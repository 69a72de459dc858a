// Helpers shared by the form operations.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ostrivel/document.hpp"
#include "ostrivel/forms.hpp"

namespace ostrivel::forms_internal {

inline constexpr uint32_t kMultilineFlag = 0x1000;
inline constexpr uint32_t kPasswordFlag = 0x2000;

// get_object without its bookkeeping in the usual case of an object that is not a reference
// itself: the form walks look up every kid of every field.
inline Result<const PdfObject*> object_at(const Document& document, ObjectId id) {
    const PdfObject* object = lookup_object(document, id);
    if (!object->as_reference()) return object;
    return get_object(document, id);
}

// The widget's normal appearance, /AP /N resolved: a stream, or a dictionary of states; null
// when there is none that can be read.
inline const PdfObject* widget_normal_appearance(const Document& document, const PdfObject& widget) {
    const PdfObject* ap = resolve_or_null(document, dict_get(widget, "AP"));
    return ap ? resolve_or_null(document, dict_get(*ap, "N")) : nullptr;
}

// How a widget is turned and coloured, for the appearances drawn for it.
struct WidgetLook {
    int rotation = 0;  // 0, 90, 180 or 270 degrees counterclockwise
    // With /MK its colours replace the default look: an empty component list is transparent.
    bool has_mk = false;
    std::vector<double> background;  // /MK /BG
    std::vector<double> border;      // /MK /BC
    double border_width = 1;         // /BS /W
};

// The widget's turn from /MK /R, else from the /Matrix of its present normal appearance; its
// colours from /MK /BG and /BC, and its border width from /BS /W.
WidgetLook widget_look(const Document& document, const PdfObject& widget);

// A new normal appearance for a widget: build_field_appearance drawn in the widget's frame, in
// its colours; a check box's on state is named `on_state`.
PdfObject widget_appearance(Document& document, FieldKind kind, const Rectangle& box, std::string_view text,
                            double font_size, int64_t quadding, uint32_t flags, const WidgetLook& look,
                            std::string_view on_state);

// A font size an appearance can be drawn with: a size that is not positive and finite gives the
// default, and sizes are capped at kMaxFieldFontSize.
double usable_font_size(double size);

}  // namespace ostrivel::forms_internal
