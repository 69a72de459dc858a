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

// A copy of a looked-up value, null when it is missing.
inline PdfObject copy_or_null(const PdfObject* value) { return value ? *value : PdfObject(); }

// Removes the object that a reference about to be replaced or dropped points to. The generation
// steps replace only objects they made themselves and that nothing else references (the
// information dictionary, a metadata packet, an invoice); left in the table, such an object
// would be written unreferenced, keeping a replaced title in the file. The catalog and the page
// tree are never removed.
inline void erase_referenced(Document& document, const PdfObject* reference) {
    const ObjectId* id = reference ? reference->as_reference() : nullptr;
    if (id && *id != kCatalog && *id != kPageTree) document.object_table.erase(*id);
}

// The dictionary of object `id` when it is a dictionary or a stream.
inline Dictionary* dictionary_of(Document& document, ObjectId id) {
    auto it = document.object_table.find(id);
    return it == document.object_table.end() ? nullptr : it->second.dict();
}

}  // namespace ostrivel::writer_detail
