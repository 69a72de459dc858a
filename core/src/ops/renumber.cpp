// Reference rewriting and dense renumbering.
#include "ostrivel/ops.hpp"
#include "references.hpp"

namespace ostrivel {

using ops_detail::for_each_reference;

namespace {

void rewrite_with(PdfObject& value, const RenumberMap& map, UnmappedReference unmapped,
                  std::vector<PdfObject*>& stack) {
    if (map.empty() && unmapped == UnmappedReference::Keep) return;
    for_each_reference(value, stack, [&](PdfObject& holder, ObjectId& id) {
        auto it = map.find(id.number);
        if (it != map.end())
            id = it->second;
        else if (unmapped == UnmappedReference::Null)
            holder = PdfObject();
    });
}

}  // namespace

void rewrite_references(PdfObject& value, const RenumberMap& map, UnmappedReference unmapped) {
    std::vector<PdfObject*> stack;
    rewrite_with(value, map, unmapped, stack);
}

Status renumber_objects(Document& document) {
    prune_unreachable(document);
    const ObjectId root = OSTRIVEL_TRY(root_id(document));

    // The table is ordered by number, so its distinct numbers come out ascending.
    size_t distinct = 0;
    uint32_t previous = 0;
    for (const auto& entry : document.object_table) {
        if (distinct == 0 || entry.first.number != previous) ++distinct;
        previous = entry.first.number;
    }
    RenumberMap map;
    map.reserve(distinct + 1);
    map.emplace(root.number, ObjectId{1, 0});
    uint32_t next = 2;
    for (const auto& entry : document.object_table) {
        if (entry.first.number == root.number) continue;
        if (map.emplace(entry.first.number, ObjectId{next, 0}).second) ++next;
    }

    // Each object is rewritten once and moved, not copied. Apart from the catalog, new numbers
    // rise with the old ones, so every insertion lands at the end of the new table. A reference
    // to an object the table does not hold becomes null rather than keep a number that now
    // names something else.
    ObjectTable old = std::move(document.object_table);
    document.object_table.clear();
    ObjectTable& table = document.object_table;
    std::vector<PdfObject*> stack;
    for (auto& [id, value] : old) {
        rewrite_with(value, map, UnmappedReference::Null, stack);
        const ObjectId target = map.at(id.number);
        // Of several generations of one number the later, higher one wins.
        table.insert_or_assign(table.end(), target, std::move(value));
    }
    old.clear();

    for (auto& entry : document.trailer) rewrite_with(entry.value, map, UnmappedReference::Null, stack);
    document.trailer.set("Size", PdfObject(int64_t(next)));
    document.source.reset();
    // Object-stream membership and lost objects were recorded under the old numbers; references
    // to lost objects are null now.
    document.compressed_entries.clear();
    document.unreadable_objects.clear();
    document.lost_at_bound.clear();
    return {};
}

}  // namespace ostrivel
