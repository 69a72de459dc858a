// Page extraction: new documents made of chosen pages of a source.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "assembly.hpp"
#include "ostrivel/ops.hpp"
#include "references.hpp"

namespace ostrivel {

using namespace ops_detail;

namespace {

// Objects copied together under consecutive new numbers, in the order they were reached.
struct CopyGroup {
    std::vector<std::pair<uint32_t, const PdfObject*>> objects;
    uint32_t base = 0;
    RenumberMap map;

    // The first object reached takes the first number.
    ObjectId base_id() const { return ObjectId{base, 0}; }
};

// One listed page: the source objects it needs, the page first.
struct PageCopy {
    const PageInfo* page = nullptr;
    CopyGroup group;
    // The page's resources without what it does not use, when that drops anything.
    std::optional<Dictionary> resources;
};

// Gathers objects into a group: an object and everything it refers to, without the top-level
// /Parent of any object (a page's is replaced; another object's parent is not needed for it) and
// without entering any page but `own_page`: a link to another page must not pull in that page
// and, through its links, the rest of the document.
class Collector {
public:
    Collector(const Document& source, const PageIndex& index, uint64_t& budget, CopyGroup& group, uint32_t own_page)
        : source_(source), index_(index), budget_(budget), group_(group), own_page_(own_page) {}

    // Takes the object into the group and follows its entries except those under `skip`.
    Status take(ObjectId id, std::initializer_list<std::string_view> skip = {"Parent"}) {
        OSTRIVEL_CHECK(take_one(id, skip));
        return drain();
    }

    // Takes everything the value refers to.
    Status follow(const PdfObject& value) {
        collect_references(value, work_);
        return drain();
    }

private:
    Status take_one(ObjectId id, std::initializer_list<std::string_view> skip) {
        if (!visited_.insert(id.number).second) return {};
        if (id.number != own_page_ && index_.numbers.count(id.number)) return {};
        const PdfObject* object = lookup_object(source_, id);
        if (object == &null_object()) return {};
        if (budget_ == 0) return PdfError::security_limit("Extracted pages exceed max_objects");
        --budget_;
        group_.objects.emplace_back(id.number, object);
        if (const Dictionary* dict = object->dict()) {
            for (const auto& entry : *dict)
                if (std::find(skip.begin(), skip.end(), entry.key) == skip.end())
                    collect_references(entry.value, work_);
        } else {
            collect_references(*object, work_);
        }
        return {};
    }

    Status drain() {
        while (!work_.empty()) {
            const ObjectId id = work_.back();
            work_.pop_back();
            OSTRIVEL_CHECK(take_one(id, {"Parent"}));
        }
        return {};
    }

    const Document& source_;
    const PageIndex& index_;
    uint64_t& budget_;
    CopyGroup& group_;
    uint32_t own_page_;
    std::unordered_set<uint32_t> visited_;
    std::vector<ObjectId> work_;
};

Status collect_page(const Document& source, const PageIndex& index, ResourceNames& resource_names, PageCopy& copy,
                    uint64_t& budget) {
    const PageInfo& page = *copy.page;
    const PdfObject* object = lookup_object(source, page.id);
    const Dictionary* dict = object->dict();
    const bool inherits = dict && !dict->contains("Resources");
    if (dict && page.resources) copy.resources = used_resources(source, page, *dict, resource_names);
    Collector collector(source, index, budget, copy.group, page.id.number);
    if (copy.resources) {
        OSTRIVEL_CHECK(collector.take(page.id, {"Parent", "Resources"}));
        return collector.follow(*copy.resources);
    }
    OSTRIVEL_CHECK(collector.take(page.id));
    // What the inherited resources need comes last, after everything else of the page.
    if (inherits && page.resources)
        for (const auto& entry : *page.resources) OSTRIVEL_CHECK(collector.follow(entry.value));
    return {};
}

// A piece of a copied form field tree: a widget, held by the copy of the page it is on, or a
// field node above widgets, held by the form's own group.
struct FieldPiece {
    static constexpr size_t kForm = SIZE_MAX;
    size_t page = kForm;  // the index of the page copy, or kForm
    uint32_t number = 0;  // in the source

    friend bool operator==(const FieldPiece&, const FieldPiece&) = default;
};

struct FieldPieceHash {
    size_t operator()(const FieldPiece& p) const { return std::hash<uint64_t>()(p.page * 0x9E3779B97F4A7C15u ^ p.number); }
};

// The fields whose widgets the listed pages carry: the field nodes above the widgets, copied
// once each, with kids and parents that point at what came along.
struct FormCopy {
    CopyGroup group;
    std::vector<FieldPiece> roots;
    std::unordered_map<FieldPiece, uint32_t, FieldPieceHash> parent;  // piece -> its field node
    std::unordered_map<uint32_t, std::vector<FieldPiece>> kids;       // field node -> pieces below
    const Dictionary* acroform = nullptr;
};

// Finds the field nodes above every widget of the listed pages, through their /Parent chains.
Status collect_fields(const Document& source, const PageIndex& index, const std::vector<PageCopy>& copies,
                      uint64_t& budget, FormCopy& form) {
    Collector collector(source, index, budget, form.group, 0);
    std::unordered_set<uint32_t> known;  // field nodes met so far
    std::unordered_set<FieldPiece, FieldPieceHash> placed;
    std::vector<uint32_t> chain;
    for (size_t k = 0; k < copies.size(); ++k) {
        const PdfObject* page = lookup_object(source, copies[k].page->id);
        const PdfObject* annots = resolve_or_null(source, dict_get(*page, "Annots"));
        if (!annots || !annots->as_array()) continue;
        for (const PdfObject& element : *annots->as_array()) {
            const ObjectId* ref = element.as_reference();
            if (!ref || !copies[k].group.map.count(ref->number)) continue;
            const PdfObject* annot = lookup_object(source, *ref);
            const PdfObject* subtype = dict_get(*annot, "Subtype");
            if (!subtype || !subtype->is_name("Widget")) continue;
            FieldPiece piece{k, ref->number};
            if (!placed.insert(piece).second) continue;
            const Dictionary* node = annot->dict();
            chain.assign(1, ref->number);
            for (;;) {
                const PdfObject* up = node->get("Parent");
                const ObjectId* parent = up ? up->as_reference() : nullptr;
                const PdfObject* parent_object = parent ? lookup_object(source, *parent) : nullptr;
                if (!parent_object || !parent_object->as_dict() || index.numbers.count(parent->number) ||
                    chain.size() > source.limits.max_recursion_depth ||
                    std::find(chain.begin(), chain.end(), parent->number) != chain.end()) {
                    form.roots.push_back(piece);
                    break;
                }
                form.parent[piece] = parent->number;
                form.kids[parent->number].push_back(piece);
                if (!known.insert(parent->number).second) break;  // its ancestors are in place
                chain.push_back(parent->number);
                OSTRIVEL_CHECK(collector.take(*parent, {"Parent", "Kids"}));
                piece = FieldPiece{FieldPiece::kForm, parent->number};
                node = parent_object->as_dict();
            }
        }
    }
    if (form.roots.empty()) return {};
    if (const PdfObject* resources = form.acroform->get("DR")) OSTRIVEL_CHECK(collector.follow(*resources));
    return {};
}

// Numbers the group from `base` on; returns the number after its last.
uint32_t number_group(CopyGroup& group, uint32_t base) {
    group.base = base;
    group.map.reserve(group.objects.size());
    uint32_t number = base;
    for (const auto& entry : group.objects) {
        group.map.emplace(entry.first, ObjectId{number, 0});
        if (number < UINT32_MAX) ++number;
    }
    return number;
}

}  // namespace

Result<PageIndex> index_pages(const Document& source) {
    PageIndex index;
    index.pages = OSTRIVEL_TRY(list_pages(source));
    index.numbers.reserve(index.pages.size());
    for (const PageInfo& page : index.pages) index.numbers.insert(page.id.number);
    index.resource_names = new_resource_names(source);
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
    std::shared_ptr<ResourceNames> own_names;
    if (!index.resource_names) own_names = new_resource_names(source);
    ResourceNames& resource_names = index.resource_names ? *index.resource_names : *own_names;

    // First what every listed page needs and where its copies start, so that a link from one
    // listed page to another can lead to that page's copy.
    std::vector<PageCopy> copies(indices.size());
    std::unordered_map<uint32_t, ObjectId> first_copy;
    uint64_t budget = source.limits.max_objects;
    uint32_t base = next_free_number(out);
    for (size_t k = 0; k < indices.size(); ++k) {
        PageCopy& copy = copies[k];
        copy.page = &index.pages[indices[k]];
        OSTRIVEL_CHECK(collect_page(source, index, resource_names, copy, budget));
        base = number_group(copy.group, base);
        first_copy.try_emplace(copy.page->id.number, copy.group.base_id());
    }

    FormCopy form;
    if (auto catalog = get_catalog(source); catalog.ok()) {
        const PdfObject* acroform = resolve_or_null(source, (*catalog)->get("AcroForm"));
        form.acroform = acroform ? acroform->dict() : nullptr;
    }
    if (form.acroform) {
        OSTRIVEL_CHECK(collect_fields(source, index, copies, budget, form));
        number_group(form.group, base);
    }

    // Own copies first, then the first copy of another listed page; anything else is outside
    // this document and becomes null.
    std::vector<PdfObject*> stack;
    auto remap = [&](PdfObject& value, const RenumberMap& map) {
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
    auto copy_group = [&](CopyGroup& group) {
        for (const auto& [old_number, object] : group.objects) {
            PdfObject value = *object;  // a deep copy; stream data are shared
            remap(value, group.map);
            out.object_table.insert_or_assign(out.object_table.end(), group.map.at(old_number), std::move(value));
        }
        group.objects = {};
    };

    std::vector<ObjectId> page_ids;
    page_ids.reserve(copies.size());
    for (PageCopy& copy : copies) {
        copy_group(copy.group);
        const PageInfo& page = *copy.page;
        const ObjectId page_id = copy.group.base_id();
        if (Dictionary* stored = stored_dictionary(out, page_id)) {
            if (copy.resources) {
                PdfObject resources = std::move(*copy.resources);
                remap(resources, copy.group.map);
                stored->set("Resources", std::move(resources));
            }
            set_page_attributes(*stored, page, false, [&] {
                PdfObject resources = page.resources ? Dictionary(*page.resources) : Dictionary();
                remap(resources, copy.group.map);
                return resources;
            });
        }
        page_ids.push_back(page_id);
    }
    set_page_tree(out, page_ids);

    if (!form.roots.empty()) {
        copy_group(form.group);
        auto new_id = [&](const FieldPiece& piece) -> std::optional<ObjectId> {
            const RenumberMap& map = piece.page == FieldPiece::kForm ? form.group.map : copies[piece.page].group.map;
            auto found = map.find(piece.number);
            return found == map.end() ? std::nullopt : std::optional<ObjectId>(found->second);
        };
        auto stored_piece = [&](const FieldPiece& piece) {
            auto id = new_id(piece);
            return id ? stored_dictionary(out, *id) : nullptr;
        };
        for (const auto& [piece, parent] : form.parent) {
            auto parent_id = new_id(FieldPiece{FieldPiece::kForm, parent});
            if (Dictionary* dict = stored_piece(piece); dict && parent_id) dict->set("Parent", *parent_id);
        }
        for (const auto& [node, pieces] : form.kids) {
            Array kids;
            kids.reserve(pieces.size());
            for (const FieldPiece& piece : pieces)
                if (auto id = new_id(piece)) kids.emplace_back(*id);
            if (Dictionary* dict = stored_piece(FieldPiece{FieldPiece::kForm, node})) dict->set("Kids", std::move(kids));
        }
        Array fields;
        fields.reserve(form.roots.size());
        for (const FieldPiece& root : form.roots) {
            if (auto id = new_id(root)) fields.emplace_back(*id);
            // A field at the top keeps no parent that did not come along.
            if (Dictionary* dict = root.page == FieldPiece::kForm ? stored_piece(root) : nullptr) dict->remove("Parent");
        }
        std::optional<PdfObject> resources;
        if (const PdfObject* given = form.acroform->get("DR")) {
            resources = *given;
            remap(*resources, form.group.map);
        }
        std::optional<PdfObject> appearance;
        if (const PdfObject* given = resolve_or_null(source, form.acroform->get("DA")); given && given->as_string())
            appearance = *given;
        add_acroform(out, std::move(fields), std::move(resources), std::move(appearance),
                     needs_appearances(source, *form.acroform));
    }
    // References to objects the source frees or lacks were not copied: other readers refuse them
    // among a page's contents.
    mend_damaged_pages(out);
    OSTRIVEL_CHECK(renumber_objects(out));
    return out;
}

}  // namespace ostrivel
