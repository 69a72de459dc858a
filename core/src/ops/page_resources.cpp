// The resources a page really uses, so that a page copied out of a document whose pages share
// one large resource dictionary takes only its own fonts and images along.
#include <algorithm>
#include <array>
#include <string>

#include "assembly.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel {

namespace ops_detail {

using NameSet = std::unordered_set<std::string>;

}  // namespace ops_detail

// Names found in the forms and appearance streams of a source, by object number, shared by its
// pages; a null entry is a stream that could not be read or parsed. The parsing of all pages
// together is bounded: once the budget is spent, further pages keep all their resources.
struct ResourceNames {
    std::unordered_map<uint32_t, std::shared_ptr<const ops_detail::NameSet>> by_stream;
    uint64_t budget = 0;  // decoded bytes that may still be parsed
    // What resources that many pages share (an indirect /Resources, or an inherited one) weigh,
    // by the one copy of them that the page list holds for all those pages.
    std::unordered_map<const Dictionary*, uint64_t> shared_weight;
};

namespace ops_detail {

namespace {

// The resource categories whose entries content names; any other key stays as it is.
constexpr std::array<std::string_view, 7> kNamedCategories = {"ColorSpace", "ExtGState", "Font",   "Pattern",
                                                                "Properties", "Shading",   "XObject"};

// Parsing budget for the pages of one source: this much, and more for each byte of the source.
constexpr uint64_t kNameScanBytes = uint64_t(64) << 20;
constexpr uint64_t kNameScanBytesPerSourceByte = 64;

void add_names(const PdfObject& value, NameSet& names, std::vector<const PdfObject*>& stack) {
    stack.assign(1, &value);
    while (!stack.empty()) {
        const PdfObject* current = stack.back();
        stack.pop_back();
        if (auto* name = current->as_name()) {
            names.insert(name->bytes);
        } else if (auto* array = current->as_array()) {
            for (const PdfObject& element : *array) stack.push_back(&element);
        } else if (auto* dict = current->dict()) {
            for (const auto& entry : *dict) stack.push_back(&entry.value);
        }
    }
}

// Every name among the operands of the content (inside arrays, dictionaries and inline images
// too); none when the content does not parse.
std::shared_ptr<const NameSet> content_names(ByteView content, const Limits& limits) {
    auto names = std::make_shared<NameSet>();
    ContentStreamReader reader(content, limits);
    std::vector<ContentOperation> batch;
    std::vector<const PdfObject*> stack;
    for (;;) {
        batch.clear();
        auto more = reader.read(batch, 4096);
        if (!more.ok()) return nullptr;
        for (const ContentOperation& op : batch)
            for (const PdfObject& operand : op.operands) add_names(operand, *names, stack);
        if (!*more) break;
    }
    return names;
}

class PageNames {
public:
    PageNames(const Document& source, ResourceNames& cache) : source_(source), cache_(cache) {}

    // Adds the names of a content; false when it cannot be read, or when the budget is spent.
    template <class Decode>
    bool add(Decode&& decode) {
        auto found = read(decode);
        if (found) names.insert(found->begin(), found->end());
        return found != nullptr;
    }

    // The names of a form or appearance stream stored under `number`, which many pages may
    // share: read once, then taken from the cache. Null when it cannot be read, or when the
    // budget is spent.
    const NameSet* stream_names(uint32_t number, const PdfStream& stream) {
        auto known = cache_.by_stream.find(number);
        if (known == cache_.by_stream.end()) {
            // A spent budget caches nothing: the content was not judged.
            if (cache_.budget == 0) return nullptr;
            auto found = read([&] { return decode_stream_data(stream, source_.limits); });
            if (cache_.budget == 0 && !found) return nullptr;
            known = cache_.by_stream.emplace(number, std::move(found)).first;
        }
        return known->second.get();
    }

    // Adds the names of such a stream; false as stream_names gives null.
    bool add_stream(uint32_t number, const PdfStream& stream) {
        const NameSet* found = stream_names(number, stream);
        if (found) names.insert(found->begin(), found->end());
        return found != nullptr;
    }

    NameSet names;

private:
    // The names of a decoded content within the budget; null when it cannot be read or parsed, or
    // when it would overrun the budget, which is then spent: nothing more is read.
    template <class Decode>
    std::shared_ptr<const NameSet> read(Decode&& decode) {
        if (cache_.budget == 0) return nullptr;
        auto bytes = decode();
        if (!bytes.ok()) return nullptr;
        if (bytes->size() > cache_.budget) {
            cache_.budget = 0;
            return nullptr;
        }
        cache_.budget -= bytes->size();
        return content_names(*bytes, source_.limits);
    }

    const Document& source_;
    ResourceNames& cache_;
};

// The content of the page. Pages seldom share theirs, so it is not kept for others.
bool add_page_content(const Document& source, ObjectId page_id, const Dictionary& page, PageNames& names) {
    if (!page.contains("Contents")) return true;
    return names.add([&] { return page_content(source, page_id); });
}

// The appearance streams of the page's annotations that have no resources of their own: viewers
// find their names in the page's.
bool add_appearances(const Document& source, const Dictionary& page, PageNames& names) {
    const PdfObject* annots = resolve_or_null(source, page.get("Annots"));
    if (!annots || !annots->as_array()) return true;
    auto add_if_bare = [&](const PdfObject& value) {
        const ObjectId* ref = value.as_reference();
        const PdfObject* target = resolve_or_null(source, &value);
        const PdfStream* stream = target ? target->as_stream() : nullptr;
        if (!stream || stream->dict.contains("Resources")) return true;
        return ref && names.add_stream(ref->number, *stream);
    };
    for (const PdfObject& element : *annots->as_array()) {
        const PdfObject* annot = resolve_or_null(source, &element);
        const PdfObject* ap = annot ? resolve_or_null(source, dict_get(*annot, "AP")) : nullptr;
        const Dictionary* appearances = ap ? ap->as_dict() : nullptr;
        if (!appearances) continue;
        for (const auto& kind : *appearances) {
            const PdfObject* value = resolve_or_null(source, &kind.value);
            if (!value) continue;
            if (value->as_stream()) {
                if (!add_if_bare(kind.value)) return false;
            } else if (const Dictionary* states = value->as_dict()) {
                for (const auto& state : *states)
                    if (!add_if_bare(state.value)) return false;
            }
        }
    }
    return true;
}

// Form XObjects without resources of their own draw with the page's: their names count too, and
// so do those of the forms they draw in turn.
bool add_bare_forms(const Document& source, const Dictionary& resources, PageNames& names) {
    const PdfObject* xobjects_value = resolve_or_null(source, resources.get("XObject"));
    const Dictionary* xobjects = xobjects_value ? xobjects_value->as_dict() : nullptr;
    if (!xobjects) return true;
    // Every name is looked up once: those of the page, then each one a form adds. The names
    // stay in the set's nodes, which do not move as it grows.
    std::vector<std::string_view> work(names.names.begin(), names.names.end());
    while (!work.empty()) {
        const PdfObject* entry = xobjects->get(work.back());
        work.pop_back();
        const PdfObject* target = resolve_or_null(source, entry);
        const PdfStream* stream = target ? target->as_stream() : nullptr;
        if (!stream || stream->dict.contains("Resources")) continue;
        const PdfObject* subtype = stream->dict.get("Subtype");
        if (!subtype || !subtype->is_name("Form")) continue;
        const ObjectId* ref = entry->as_reference();
        const NameSet* found = ref ? names.stream_names(ref->number, *stream) : nullptr;
        if (!found) return false;
        for (const std::string& name : *found)
            if (auto [it, fresh] = names.names.insert(name); fresh) work.emplace_back(*it);
    }
    return true;
}

// Kept entries that would look in the page's resources themselves (a Type 3 font or a tiling
// pattern without resources of its own) make the trimming unsafe.
bool kept_entries_are_self_contained(const Document& source, const Dictionary& resources, const NameSet& names) {
    for (std::string_view category : {std::string_view("Font"), std::string_view("Pattern")}) {
        const PdfObject* value = resolve_or_null(source, resources.get(category));
        const Dictionary* entries = value ? value->as_dict() : nullptr;
        if (!entries) continue;
        for (const auto& entry : *entries) {
            if (!names.count(entry.key)) continue;
            const PdfObject* target = resolve_or_null(source, &entry.value);
            if (!target || !target->dict() || target->dict()->contains("Resources")) continue;
            const PdfObject* subtype = target->dict()->get("Subtype");
            if (category == "Font" ? subtype && subtype->is_name("Type3") : target->as_stream() != nullptr)
                return false;
        }
    }
    return true;
}

// What a value's references reach weighs, as stored: each object a little, a stream by its data
// too. Counting stops once past `limit`.
uint64_t reached_weight(const Document& source, std::vector<ObjectId> work, uint64_t limit) {
    constexpr uint64_t kObjectWeight = 64;
    // Most walks meet a handful of objects: a short list is searched, a set only for long walks.
    constexpr size_t kShortWalk = 32;
    std::vector<uint32_t> seen_first;
    std::unordered_set<uint32_t> seen_rest;
    auto first_visit = [&](uint32_t number) {
        if (std::find(seen_first.begin(), seen_first.end(), number) != seen_first.end()) return false;
        if (seen_first.size() < kShortWalk) {
            seen_first.push_back(number);
            return true;
        }
        return seen_rest.insert(number).second;
    };
    uint64_t weight = 0;
    while (!work.empty() && weight <= limit) {
        const ObjectId id = work.back();
        work.pop_back();
        if (!first_visit(id.number)) continue;
        const PdfObject* object = lookup_object(source, id);
        weight += kObjectWeight;
        if (const PdfStream* stream = object->as_stream()) weight += stream->data.size();
        collect_references(*object, work);
    }
    return weight;
}

uint64_t resources_weight(const Document& source, const Dictionary& resources, uint64_t limit) {
    std::vector<ObjectId> work;
    for (const auto& entry : resources)
        if (std::find(kNamedCategories.begin(), kNamedCategories.end(), entry.key) != kNamedCategories.end())
            collect_references(entry.value, work);
    return reached_weight(source, std::move(work), limit);
}

// Whether the resources could weigh much beside the page: more than its content streams. Below
// that, a page file holding all of them is at most about twice the size it could be, and the
// page's content is not read at all.
bool worth_trimming(const Document& source, const PageInfo& page, const Dictionary& page_dict, ResourceNames& cache) {
    std::vector<ObjectId> work;
    if (const PdfObject* contents = page_dict.get("Contents")) collect_references(*contents, work);
    const uint64_t content = reached_weight(source, std::move(work), UINT64_MAX);
    // Shared resources are weighed once, whole; a page's own only as far as the comparison needs.
    const Dictionary& resources = *page.resources;
    const PdfObject* own = page_dict.get("Resources");
    if (!own || own->as_reference()) {
        auto [known, fresh] = cache.shared_weight.try_emplace(&resources);
        if (fresh) known->second = resources_weight(source, resources, UINT64_MAX);
        return known->second > content;
    }
    return resources_weight(source, resources, content) > content;
}

}  // namespace

std::shared_ptr<ResourceNames> new_resource_names(const Document& source) {
    auto names = std::make_shared<ResourceNames>();
    const uint64_t size = source.source ? source.source->size() : 0;
    names->budget = kNameScanBytes + std::min(size, UINT64_MAX / kNameScanBytesPerSourceByte / 2) *
                                         kNameScanBytesPerSourceByte;
    return names;
}

std::optional<Dictionary> used_resources(const Document& source, const PageInfo& page, const Dictionary& page_dict,
                                         ResourceNames& cache) {
    if (!worth_trimming(source, page, page_dict, cache)) return std::nullopt;
    const Dictionary& resources = *page.resources;
    PageNames names(source, cache);
    if (!add_page_content(source, page.id, page_dict, names) || !add_appearances(source, page_dict, names) ||
        !add_bare_forms(source, resources, names) || !kept_entries_are_self_contained(source, resources, names.names))
        return std::nullopt;

    Dictionary trimmed;
    bool dropped = false;
    for (const auto& entry : resources) {
        const bool named = std::find(kNamedCategories.begin(), kNamedCategories.end(), entry.key) !=
                           kNamedCategories.end();
        const PdfObject* value = named ? resolve_or_null(source, &entry.value) : nullptr;
        const Dictionary* category = value ? value->as_dict() : nullptr;
        if (!category) {
            trimmed.set(entry.key, entry.value);
            continue;
        }
        Dictionary kept;
        for (const auto& resource : *category) {
            // Default colour spaces apply without being named.
            if (names.names.count(resource.key) ||
                (entry.key == "ColorSpace" && resource.key.starts_with("Default")))
                kept.set(resource.key, resource.value);
            else
                dropped = true;
        }
        trimmed.set(entry.key, std::move(kept));
    }
    if (!dropped) return std::nullopt;
    return trimmed;
}

}  // namespace ops_detail
}  // namespace ostrivel
