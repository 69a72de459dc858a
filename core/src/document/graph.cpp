// The document as a graph of references: edges, reachability and signature objects.
#include <unordered_set>

#include "ostrivel/document.hpp"

namespace ostrivel {

// References are appended depth-first in the order they appear. Array elements and dictionary
// values are pushed last-to-first so that popping visits them first-to-last.
void collect_references(const PdfObject& object, std::vector<ObjectId>& out) {
    // An explicit stack: values built in code have no depth bound.
    std::vector<const PdfObject*> stack{&object};
    while (!stack.empty()) {
        const PdfObject* current = stack.back();
        stack.pop_back();
        if (auto* ref = current->as_reference()) {
            out.push_back(*ref);
        } else if (auto* array = current->as_array()) {
            for (auto it = array->rbegin(); it != array->rend(); ++it) stack.push_back(&*it);
        } else if (auto* dict = current->dict()) {
            for (auto it = dict->end(); it != dict->begin();) stack.push_back(&(--it)->value);
        }
    }
}

// The roots are the trailer's values, except /Prev and /XRefStm. Reachability is kept by object
// number only, so every generation of a reached number survives. Returns how many table entries
// were erased.
uint64_t prune_unreachable(Document& document) {
    std::unordered_set<uint32_t> reached;
    std::vector<ObjectId> stack;
    for (const auto& entry : document.trailer)
        if (entry.key != "Prev" && entry.key != "XRefStm") collect_references(entry.value, stack);
    while (!stack.empty()) {
        ObjectId id = stack.back();
        stack.pop_back();
        // A number already reached is skipped, which stops cycles and repeated references.
        if (!reached.insert(id.number).second) continue;
        const PdfObject* object = lookup_object(document, id);
        // A reference that resolves to the shared null object adds no edges.
        if (object != &null_object()) collect_references(*object, stack);
    }
    uint64_t removed = 0;
    for (auto it = document.object_table.begin(); it != document.object_table.end();) {
        if (reached.count(it->first.number)) {
            ++it;
        } else {
            it = document.object_table.erase(it);
            ++removed;
        }
    }
    return removed;
}

// Flags a dictionary with /FT /Sig or /Type /Sig, or any dictionary holding a /ByteRange key,
// whatever its value. Ids come back in table order.
std::vector<ObjectId> find_signature_objects(const Document& document) {
    std::vector<ObjectId> ids;
    for (const auto& [id, object] : document.object_table) {
        const Dictionary* dict = object.dict();
        if (!dict) continue;
        const PdfObject* ft = dict->get("FT");
        const PdfObject* type = dict->get("Type");
        if ((ft && ft->is_name("Sig")) || (type && type->is_name("Sig")) || dict->contains("ByteRange"))
            ids.push_back(id);
    }
    return ids;
}

}  // namespace ostrivel
