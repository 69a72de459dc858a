// Page extraction: new documents made of chosen pages of a source.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "assembly.hpp"
#include "ostrivel/ops.hpp"
#include "references.hpp"

namespace ostrivel {

using namespace ops_detail;

namespace {

// One listed page: the source objects it needs, in the order they were reached (the page first),
// and the number of its first copy.
struct PageCopy {
    const PageInfo* page = nullptr;
    std::vector<std::pair<uint32_t, const PdfObject*>> objects;
    uint32_t base = 0;

    // The page is the first object reached, so its copy takes the first number.
    ObjectId base_id() const { return ObjectId{base, 0}; }
};

// The page and everything it refers to, without the top-level /Parent of any object (the page's
// is replaced; another object's parent is not needed by this page) and without entering any other
// page: a link to another page must not pull in that page and, through its links, the rest of the
// document.
Status collect_page(const Document& source, const PageIndex& index, PageCopy& copy, uint64_t& budget) {
    const PageInfo& page = *copy.page;
    std::vector<ObjectId> work{page.id};
    std::unordered_set<uint32_t> visited;
    auto drain = [&]() -> Status {
        while (!work.empty()) {
            const ObjectId id = work.back();
            work.pop_back();
            if (!visited.insert(id.number).second) continue;
            if (id.number != page.id.number && index.numbers.count(id.number)) continue;
            const PdfObject* object = lookup_object(source, id);
            if (object == &null_object()) continue;
            if (budget == 0) return PdfError::security_limit("Extracted pages exceed max_objects");
            --budget;
            copy.objects.emplace_back(id.number, object);
            if (const Dictionary* dict = object->dict()) {
                for (const auto& entry : *dict)
                    if (entry.key != "Parent") collect_references(entry.value, work);
            } else {
                collect_references(*object, work);
            }
        }
        return {};
    };
    OSTRIVEL_CHECK(drain());
    // What the inherited resources need comes last, after everything else of the page.
    const PdfObject* object = lookup_object(source, page.id);
    if (object->dict() && !object->dict()->contains("Resources") && page.resources) {
        for (const auto& entry : *page.resources) collect_references(entry.value, work);
        OSTRIVEL_CHECK(drain());
    }
    return {};
}

}  // namespace

Result<PageIndex> index_pages(const Document& source) {
    PageIndex index;
    index.pages = OSTRIVEL_TRY(list_pages(source));
    index.numbers.reserve(index.pages.size());
    for (const PageInfo& page : index.pages) index.numbers.insert(page.id.number);
    return index;
}

Result<Document> extract_pages(const Document& source, std::span<const uint64_t> indices) {
    const PageIndex index = OSTRIVEL_TRY(index_pages(source));
    return extract_pages(source, index, indices);
}

Result<Document> extract_pages(const Document& source, const PageIndex& index, std::span<const uint64_t> indices) {
    OSTRIVEL_CHECK(require_decrypted(source));
    const uint64_t count = index.pages.size();
    for (uint64_t i : indices) {
        if (i >= count)
            return PdfError::validation("Page index " + std::to_string(i) + " out of bounds (document has " +
                                        std::to_string(count) + " pages)");
    }
    Document out = new_document();
    if (indices.empty()) return out;

    // First what every listed page needs and where its copies start, so that a link from one
    // listed page to another can lead to that page's copy.
    std::vector<PageCopy> copies(indices.size());
    std::unordered_map<uint32_t, ObjectId> first_copy;
    uint64_t budget = source.limits.max_objects;
    uint32_t base = next_free_number(out);
    for (size_t k = 0; k < indices.size(); ++k) {
        PageCopy& copy = copies[k];
        copy.page = &index.pages[indices[k]];
        OSTRIVEL_CHECK(collect_page(source, index, copy, budget));
        copy.base = base;
        first_copy.try_emplace(copy.page->id.number, ObjectId{base, 0});
        base = uint32_t(std::min<uint64_t>(uint64_t(base) + copy.objects.size(), UINT32_MAX));
    }

    std::vector<ObjectId> page_ids;
    page_ids.reserve(copies.size());
    std::vector<PdfObject*> stack;
    for (PageCopy& copy : copies) {
        RenumberMap map;
        map.reserve(copy.objects.size());
        uint32_t number = copy.base;
        for (const auto& [old_number, object] : copy.objects) {
            map.emplace(old_number, ObjectId{number, 0});
            if (number < UINT32_MAX) ++number;
        }
        // Own copies first, then the first copy of another listed page; anything else is outside
        // this document and becomes null.
        auto remap = [&](PdfObject& value) {
            for_each_reference(value, stack, [&](PdfObject& holder, ObjectId& id) {
                if (auto own = map.find(id.number); own != map.end()) {
                    id = own->second;
                } else if (auto other = first_copy.find(id.number); other != first_copy.end()) {
                    id = other->second;
                } else {
                    holder = PdfObject();
                }
            });
        };
        for (const auto& [old_number, object] : copy.objects) {
            PdfObject value = *object;  // a deep copy; stream data are shared
            remap(value);
            out.object_table.insert_or_assign(out.object_table.end(), map.at(old_number), std::move(value));
        }
        const PageInfo& page = *copy.page;
        const ObjectId page_id = copy.base_id();
        auto stored = out.object_table.find(page_id);
        if (stored != out.object_table.end() && stored->second.dict()) {
            set_page_attributes(*stored->second.dict(), page, false, [&] {
                PdfObject resources = page.resources ? Dictionary(*page.resources) : Dictionary();
                remap(resources);
                return resources;
            });
        }
        page_ids.push_back(page_id);
        copy.objects = {};
    }
    set_page_tree(out, page_ids);
    OSTRIVEL_CHECK(renumber_objects(out));
    return out;
}

}  // namespace ostrivel
