// Steps shared by merging and page extraction.
#include "assembly.hpp"

namespace ostrivel::ops_detail {

// Ids sort by number first, so the last key holds the highest number. At UINT32_MAX the result
// stays UINT32_MAX rather than wrapping to 0.
uint32_t next_free_number(const Document& document) {
    if (document.object_table.empty()) return 1;
    const uint32_t highest = document.object_table.rbegin()->first.number;
    return highest == UINT32_MAX ? highest : highest + 1;
}

Status require_decrypted(const Document& document) {
    // Only the presence of /Encrypt in the trailer counts, whatever its value.
    if (document.trailer.contains("Encrypt"))
        return PdfError::encryption("Cannot copy objects out of an encrypted document before it is decrypted");
    return {};
}

bool needs_appearances(const Document& source, const Dictionary& acroform) {
    const PdfObject* need = resolve_or_null(source, acroform.get("NeedAppearances"));
    // A missing or unresolvable entry, or one that is not a boolean, counts as false.
    return need && need->as_bool() && *need->as_bool();
}

void add_acroform(Document& out, Array fields, std::optional<PdfObject> default_resources,
                  std::optional<PdfObject> default_appearance, bool need_appearances) {
    Dictionary form{{"Fields", std::move(fields)}};
    if (default_resources) form.set("DR", std::move(*default_resources));
    if (default_appearance) form.set("DA", std::move(*default_appearance));
    if (need_appearances) form.set("NeedAppearances", true);
    const uint32_t number = add_object(out, std::move(form));
    // The form is stored either way, but the catalog names it only when 1 0 is a stored
    // dictionary.
    if (Dictionary* catalog = stored_dictionary(out, ObjectId{1, 0})) catalog->set("AcroForm", ObjectId{number, 0});
}

Array rectangle_array(const Rectangle& box) {
    return Array{PdfObject(box.x0), PdfObject(box.y0), PdfObject(box.x1), PdfObject(box.y1)};
}

bool same_rectangle(const Rectangle& a, const Rectangle& b) {
    // A NaN differs from everything, itself included.
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

namespace {

// Counted as values are pushed, so a huge array is rejected before its elements are stacked.
bool count_exceeds(std::vector<const PdfObject*> stack, size_t count, size_t limit) {
    // Each container adds its entry count before its children are pushed. For a limit of 3 and [[1
    // 2]], the count goes 1, then 2 after the outer array, then 4 after the inner one, which ends
    // the loop with true.
    while (!stack.empty() && count <= limit) {
        const PdfObject* current = stack.back();
        stack.pop_back();
        if (auto* array = current->as_array()) {
            if ((count += array->size()) > limit) break;
            for (const PdfObject& element : *array) stack.push_back(&element);
        } else if (auto* dict = current->dict()) {
            if ((count += dict->size()) > limit) break;
            for (const auto& entry : *dict) stack.push_back(&entry.value);
        }
    }
    return count > limit;
}

}  // namespace

bool node_count_exceeds(const PdfObject& value, size_t limit) { return count_exceeds({&value}, 1, limit); }

bool node_count_exceeds(const Dictionary& value, size_t limit) {
    // The dictionary counts itself plus its entries before anything is stacked, so three entries
    // against a limit of 3 give 4, which is already over.
    if (value.size() + 1 > limit) return true;
    std::vector<const PdfObject*> stack;
    stack.reserve(value.size());
    for (const auto& entry : value) stack.push_back(&entry.value);
    return count_exceeds(std::move(stack), value.size() + 1, limit);
}

void set_page_tree(Document& out, const std::vector<ObjectId>& pages) {
    // Nothing is set unless 2 0 is stored and is a dictionary. /Kids is replaced whole, and /Count
    // is the length of `pages`.
    auto it = out.object_table.find(ObjectId{2, 0});
    if (it == out.object_table.end()) return;
    Dictionary* tree = it->second.dict();
    if (!tree) return;
    Array kids;
    kids.reserve(pages.size());
    for (ObjectId id : pages) kids.emplace_back(id);
    tree->set("Kids", std::move(kids));
    tree->set("Count", PdfObject(int64_t(pages.size())));
}

}  // namespace ostrivel::ops_detail
