// The reference walk shared by renumbering, merging and page extraction.
#pragma once

#include <vector>

#include "ostrivel/object.hpp"

namespace ostrivel::ops_detail {

// Calls `visit(ObjectId&)` for every reference held inside the value, nested containers
// included; stream data are never looked at and references are not followed. Nested containers
// wait on `stack`, so a value built in code may nest as deep as it likes, and a caller that walks
// many values can hand in one stack for all of them.
template <class Visit>
void for_each_reference(PdfObject& value, std::vector<PdfObject*>& stack, Visit&& visit) {
    auto step = [&](PdfObject& element) {
        if (auto* id = std::get_if<ObjectId>(&element.value)) {
            visit(element, *id);
        } else if (element.as_array() || element.dict()) {
            stack.push_back(&element);
        }
    };
    const size_t bottom = stack.size();
    step(value);
    while (stack.size() > bottom) {
        PdfObject* current = stack.back();
        stack.pop_back();
        if (auto* array = current->as_array()) {
            for (PdfObject& element : *array) step(element);
        } else if (auto* dict = current->dict()) {
            for (auto& entry : *dict) step(entry.value);
        }
    }
}

}  // namespace ostrivel::ops_detail
