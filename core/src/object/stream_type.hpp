// Whether an object is a stream of a given /Type (cross-reference, object or metadata stream).
#pragma once

#include <string_view>

#include "ostrivel/object.hpp"

namespace ostrivel {

inline bool stream_has_type(const PdfObject& object, std::string_view type) {
    const PdfStream* stream = object.as_stream();
    const PdfObject* value = stream ? stream->dict.get("Type") : nullptr;
    return value && value->is_name(type);
}

}  // namespace ostrivel
