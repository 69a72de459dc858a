// Document merging.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "assembly.hpp"
#include "ostrivel/ops.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel {

using namespace ops_detail;

namespace {

// What a merge gathers across its inputs.
struct MergeState {
    Document out = new_document();
    uint64_t input_number = 0;
    std::vector<ObjectId> page_ids;
    Array fields;
    Array associated_files;
    std::vector<std::pair<std::string, ObjectId>> outline;
    std::unordered_set<std::string> field_names;
    // The next counter to try after "{name}_doc{n}", so that many fields of one name stay linear.
    std::unordered_map<std::string, uint64_t> name_counters;
    // The inputs' form defaults, for the result's /AcroForm.
    Dictionary default_resources;
    std::optional<PdfString> default_appearance;
    bool need_appearances = false;
};

// An inherited resources dictionary larger than this is not copied onto every page that inherits
// it but stored once and referenced: thousands of pages under one huge dictionary must not copy it
// thousands of times.
constexpr size_t kDirectResourcesLimit = 1024;

// The stored object of the highest generation of a number.
const PdfObject* last_generation(const Document& document, uint32_t number) {
    auto it = document.object_table.upper_bound(ObjectId{number, UINT16_MAX});
    if (it == document.object_table.begin()) return nullptr;
    --it;
    return it->first.number == number ? &it->second : nullptr;
}

const Array* resolved_array(const Document& document, const PdfObject* value) {
    if (!value) return nullptr;
    auto resolved = resolve(document, *value);
    return resolved.ok() ? (*resolved)->as_array() : nullptr;
}

// A top-level field name already taken gets "_doc{n}", then "_2", "_3", ... until it is unique.
void make_field_name_unique(MergeState& state, PdfObject& field) {
    const ObjectId* id = field.as_reference();
    if (!id) return;
    auto it = state.out.object_table.find(*id);
    if (it == state.out.object_table.end()) return;
    Dictionary* dict = it->second.dict();
    PdfObject* t = dict ? dict->get("T") : nullptr;
    PdfString* string = t ? t->as_string() : nullptr;
    if (!string) return;
    std::string name = decode_text_string(string->bytes);
    if (state.field_names.insert(name).second) return;
    const std::string base = name + "_doc" + std::to_string(state.input_number);
    name = base;
    if (state.field_names.count(name)) {
        uint64_t& counter = state.name_counters.try_emplace(base, 2).first->second;
        do name = base + "_" + std::to_string(counter++);
        while (state.field_names.count(name));
    }
    state.field_names.insert(name);
    *t = PdfObject::string(encode_text_string_utf8(name));
}

// What the fields of one input need to be shown and edited: the font and other resources their
// default appearances name, the default appearance itself, and the request to regenerate
// appearances. A resource name the result already has keeps its first meaning.
void merge_form_defaults(MergeState& state, const Document& input, const Dictionary& acroform,
                         const Dictionary* default_resources, const RenumberMap& map) {
    if (default_resources) {
        for (const auto& category : *default_resources) {
            auto resolved = resolve(input, category.value);
            if (!resolved.ok()) continue;
            PdfObject* merged = state.default_resources.get(category.key);
            if (const Dictionary* names = (*resolved)->as_dict()) {
                if (!merged || !merged->as_dict()) merged = &state.default_resources.set(category.key, Dictionary());
                for (const auto& name : *names) {
                    if (merged->as_dict()->contains(name.key)) continue;
                    PdfObject copy = name.value;
                    rewrite_references(copy, map, UnmappedReference::Null);
                    merged->as_dict()->set(name.key, std::move(copy));
                }
            } else if (!merged) {
                PdfObject copy = **resolved;
                rewrite_references(copy, map, UnmappedReference::Null);
                state.default_resources.set(category.key, std::move(copy));
            }
        }
    }
    const PdfObject* appearance = acroform.get("DA");
    if (!state.default_appearance && appearance && appearance->as_string())
        state.default_appearance = *appearance->as_string();
    if (needs_appearances(input, acroform)) state.need_appearances = true;
}

Status merge_one(MergeState& state, const Document& input) {
    OSTRIVEL_CHECK(require_decrypted(input));
    const std::vector<PageInfo> pages = OSTRIVEL_TRY(list_pages(input));

    // The catalog and the page-tree root are made anew, never copied, unless the list counts
    // them as pages (a damaged tree whose root is itself a page): every page listed is kept.
    uint32_t catalog_number = 0, tree_number = 0;
    if (auto root = root_id(input); root.ok()) catalog_number = root->number;
    const Dictionary* catalog = nullptr;
    if (auto found = get_catalog(input); found.ok()) {
        catalog = *found;
        if (const PdfObject* tree = catalog->get("Pages"); tree && tree->as_reference())
            tree_number = tree->as_reference()->number;
    }
    ++state.input_number;

    const Dictionary* acroform = nullptr;
    const Array* fields = nullptr;
    const Dictionary* default_resources = nullptr;
    const Array* associated = nullptr;
    if (catalog) {
        if (const PdfObject* entry = catalog->get("AcroForm")) {
            if (auto resolved = resolve(input, *entry); resolved.ok()) acroform = (*resolved)->dict();
        }
        if (acroform) {
            fields = resolved_array(input, acroform->get("Fields"));
            if (const PdfObject* entry = acroform->get("DR")) {
                if (auto resolved = resolve(input, *entry); resolved.ok()) default_resources = (*resolved)->dict();
            }
        }
        associated = resolved_array(input, catalog->get("AF"));
    }

    // Only what the result can reach is copied: the pages (without their old /Parent, which is
    // replaced), the resources they inherit, the fields and the associated files, and everything
    // these refer to. A reference to anything else (the catalog, the page-tree root, an object
    // the input lacks) becomes null, so it can never name an unrelated object of the result.
    std::unordered_set<uint32_t> page_numbers;
    page_numbers.reserve(pages.size());
    for (const PageInfo& page : pages) page_numbers.insert(page.id.number);
    if (page_numbers.count(catalog_number)) catalog_number = 0;
    if (page_numbers.count(tree_number)) tree_number = 0;
    std::vector<ObjectId> work;
    for (const PageInfo& page : pages) {
        work.push_back(page.id);
        const PdfObject* object = lookup_object(input, page.id);
        if (object->dict() && !object->dict()->contains("Resources") && page.resources)
            for (const auto& entry : *page.resources) collect_references(entry.value, work);
    }
    if (fields)
        for (const PdfObject& field : *fields) collect_references(field, work);
    if (default_resources)
        for (const auto& entry : *default_resources) collect_references(entry.value, work);
    if (associated)
        for (const PdfObject& file : *associated) collect_references(file, work);

    std::unordered_set<uint32_t> reached;
    std::vector<uint32_t> copied;
    while (!work.empty()) {
        const uint32_t number = work.back().number;
        work.pop_back();
        if (number == catalog_number || number == tree_number || !reached.insert(number).second) continue;
        const PdfObject* object = last_generation(input, number);
        if (!object) continue;
        copied.push_back(number);
        const Dictionary* dict = object->dict();
        if (dict && page_numbers.count(number)) {
            for (const auto& entry : *dict)
                if (entry.key != "Parent") collect_references(entry.value, work);
        } else {
            collect_references(*object, work);
        }
    }

    // New numbers follow the input's order, so the final renumbering keeps it.
    std::sort(copied.begin(), copied.end());
    RenumberMap map;
    map.reserve(copied.size());
    uint32_t next = next_free_number(state.out);
    for (uint32_t number : copied) {
        map.emplace(number, ObjectId{next, 0});
        if (next < UINT32_MAX) ++next;
    }
    for (uint32_t number : copied) {
        PdfObject copy = *last_generation(input, number);  // a deep copy; stream data are shared
        rewrite_references(copy, map, UnmappedReference::Null);
        state.out.object_table.insert_or_assign(state.out.object_table.end(), map.at(number), std::move(copy));
    }

    // Per inherited dictionary: the object that holds it when it is too large to copy per page,
    // else number 0.
    std::unordered_map<const Dictionary*, ObjectId> shared_resources;
    for (const PageInfo& page : pages) {
        // Every page listed was copied: a result that silently lacked one would be worse than none.
        auto mapped = map.find(page.id.number);
        if (mapped == map.end())
            return PdfError::validation("Page " + std::to_string(page.index + 1) + " of input " +
                                        std::to_string(state.input_number) + " could not be copied");
        auto copy = state.out.object_table.find(mapped->second);
        if (copy != state.out.object_table.end() && copy->second.dict()) {
            set_page_attributes(*copy->second.dict(), page, true, [&]() -> PdfObject {
                if (!page.resources) return Dictionary();
                auto [known, fresh] = shared_resources.try_emplace(page.resources.get());
                if (fresh && node_count_exceeds(*page.resources, kDirectResourcesLimit)) {
                    PdfObject resources = Dictionary(*page.resources);
                    rewrite_references(resources, map, UnmappedReference::Null);
                    known->second = ObjectId{next_free_number(state.out), 0};
                    state.out.object_table.emplace(known->second, std::move(resources));
                }
                if (known->second.number != 0) return known->second;
                PdfObject resources = Dictionary(*page.resources);
                rewrite_references(resources, map, UnmappedReference::Null);
                return resources;
            });
        }
        state.page_ids.push_back(mapped->second);
    }

    if (fields) {
        for (const PdfObject& field : *fields) {
            PdfObject copy = field;
            rewrite_references(copy, map, UnmappedReference::Null);
            make_field_name_unique(state, copy);
            state.fields.push_back(std::move(copy));
        }
        merge_form_defaults(state, input, *acroform, default_resources, map);
    }
    if (associated) {
        for (const PdfObject& file : *associated) {
            PdfObject copy = file;
            rewrite_references(copy, map, UnmappedReference::Null);
            state.associated_files.push_back(std::move(copy));
        }
    }

    if (!pages.empty()) {
        auto first = map.find(pages.front().id.number);
        if (first != map.end()) {
            std::string title = "Document " + std::to_string(state.input_number);
            if (const PdfObject* info = input.trailer.get("Info")) {
                auto resolved = resolve(input, *info);
                const PdfObject* value = resolved.ok() ? dict_get(**resolved, "Title") : nullptr;
                if (value && value->as_string()) title = decode_text_string(value->as_string()->bytes);
            }
            state.outline.emplace_back(std::move(title), first->second);
        }
    }
    return {};
}

// One outline item per merged input, each opening its first page.
void add_outline(MergeState& state) {
    Document& out = state.out;
    const size_t count = state.outline.size();
    const uint32_t root = add_object(out, Dictionary());
    std::vector<uint32_t> items;
    items.reserve(count);
    for (size_t i = 0; i < count; ++i) items.push_back(add_object(out, Dictionary()));
    for (size_t i = 0; i < count; ++i) {
        Dictionary item{{"Title", PdfObject::string(encode_text_string_utf8(state.outline[i].first))},
                        {"Parent", ObjectId{root, 0}},
                        {"Dest", Array{PdfObject(state.outline[i].second), PdfObject::name("Fit")}}};
        if (i > 0) item.set("Prev", ObjectId{items[i - 1], 0});
        if (i + 1 < count) item.set("Next", ObjectId{items[i + 1], 0});
        out.object_table[ObjectId{items[i], 0}] = std::move(item);
    }
    out.object_table[ObjectId{root, 0}] = Dictionary{{"Type", PdfObject::name("Outlines")},
                                                     {"First", ObjectId{items.front(), 0}},
                                                     {"Last", ObjectId{items.back(), 0}},
                                                     {"Count", PdfObject(int64_t(count))}};
    out.object_table[ObjectId{1, 0}].dict()->set("Outlines", ObjectId{root, 0});
}

}  // namespace

Result<Document> merge_documents(std::span<const Document> inputs) {
    MergeState state;
    if (inputs.empty()) return std::move(state.out);
    for (const Document& input : inputs) OSTRIVEL_CHECK(merge_one(state, input));

    Document& out = state.out;
    set_page_tree(out, state.page_ids);
    if (!state.fields.empty()) {
        std::optional<PdfObject> resources, appearance;
        if (!state.default_resources.empty()) resources = std::move(state.default_resources);
        if (state.default_appearance) appearance = PdfObject(std::move(*state.default_appearance));
        add_acroform(out, std::move(state.fields), std::move(resources), std::move(appearance), state.need_appearances);
    }
    if (!state.associated_files.empty())
        out.object_table[ObjectId{1, 0}].dict()->set("AF", std::move(state.associated_files));
    if (!state.outline.empty()) add_outline(state);
    // References to objects an input frees or lacks were not copied: other readers refuse them
    // among a page's contents.
    mend_damaged_pages(out);
    OSTRIVEL_CHECK(renumber_objects(out));
    return std::move(state.out);
}

}  // namespace ostrivel
