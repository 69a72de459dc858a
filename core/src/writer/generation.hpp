// What the steps of document generation share: the fixed ids of the catalog and the page tree,
// and adding objects under new numbers.
#pragma once

#include <utility>

#include "ostrivel/document.hpp"

namespace ostrivel::writer_detail {

// As new_document makes them.
inline constexpr ObjectId kCatalog{1, 0};
inline constexpr ObjectId kPageTree{2, 0};

// add_object, as an id of generation 0.
inline ObjectId add(Document& document, PdfObject object) {
    return ObjectId{add_object(document, std::move(object)), 0};
}

// The dictionary of object `id` when it is a dictionary or a stream.
inline Dictionary* dictionary_of(Document& document, ObjectId id) {
    auto it = document.object_table.find(id);
    return it == document.object_table.end() ? nullptr : it->second.dict();
}

}  // namespace ostrivel::writer_detail
