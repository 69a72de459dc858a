// Reference resolution, the catalog, the page tree, page content and rectangles.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "ostrivel/document.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/syntax.hpp"
#include "object/stream_type.hpp"

namespace ostrivel {

const PdfObject& null_object() {
    static const PdfObject null;
    return null;
}

const PdfObject* lookup_object(const Document& document, ObjectId id) {
    const auto& table = document.object_table;
    auto it = table.lower_bound(ObjectId{id.number, 0});
    if (it == table.end() || it->first.number != id.number) return &null_object();
    auto exact = table.find(id);
    return exact != table.end() ? &exact->second : &it->second;
}

namespace {

Result<const PdfObject*> follow(const Document& document, const PdfObject* current, bool bound_hops) {
    std::unordered_set<ObjectId, ObjectIdHash> visited;
    uint64_t hops = 0;
    while (auto* ref = current->as_reference()) {
        if (!visited.insert(*ref).second) return PdfError::cyclic_reference(*ref);
        if (bound_hops && ++hops > document.limits.max_recursion_depth)
            return PdfError::security_limit("Indirect reference chain exceeded max_recursion_depth");
        current = lookup_object(document, *ref);
    }
    return current;
}

}  // namespace

Result<const PdfObject*> resolve(const Document& document, const PdfObject& object) {
    return follow(document, &object, true);
}

Result<const PdfObject*> get_object(const Document& document, ObjectId id) {
    PdfObject start(id);
    return follow(document, &start, false);
}

const PdfObject* resolve_or_null(const Document& document, const PdfObject* object) {
    if (!object) return nullptr;
    const ObjectId* ref = object->as_reference();
    if (!ref) return object;
    if (document.limits.max_recursion_depth >= 1) {
        const PdfObject* target = lookup_object(document, *ref);
        if (!target->as_reference()) return target;
    }
    auto r = resolve(document, *object);
    return r.ok() ? *r : nullptr;
}

Dictionary* stored_dictionary(Document& document, ObjectId id) {
    auto it = document.object_table.find(id);
    return it == document.object_table.end() ? nullptr : it->second.dict();
}

Result<const Dictionary*> get_catalog(const Document& document) {
    const PdfObject* root = document.trailer.get("Root");
    if (!root) return PdfError::validation("Trailer missing /Root Catalog reference");
    const PdfObject* catalog = OSTRIVEL_TRY(resolve(document, *root));
    if (!catalog->dict()) return PdfError::validation("/Root object is not a Dictionary");
    return catalog->dict();
}

Result<ObjectId> root_id(const Document& document) {
    const PdfObject* root = document.trailer.get("Root");
    if (!root || !root->as_reference()) return PdfError::validation("Trailer missing indirect /Root reference");
    return *root->as_reference();
}

Result<Rectangle> read_rectangle(const Document& document, const PdfObject& object) {
    const PdfObject* value = OSTRIVEL_TRY(resolve(document, object));
    const Array* array = value->as_array();
    if (!array) return PdfError::validation("Rectangle is not an Array");
    if (array->size() < 4) return PdfError::validation("Rectangle array has fewer than 4 numbers");
    double v[4];
    for (size_t i = 0; i < 4; ++i) {
        const PdfObject* element = OSTRIVEL_TRY(resolve(document, (*array)[i]));
        auto number = element->as_number();
        if (!number) return PdfError::validation("Non-numeric entry in Rectangle");
        v[i] = *number;
    }
    return Rectangle{v[0], v[1], v[2], v[3]};
}

namespace {

using SharedDictionary = std::shared_ptr<const Dictionary>;

struct Inherited {
    Rectangle media_box{0, 0, 612, 792};
    std::optional<Rectangle> crop_box;
    uint32_t rotate = 0;
    SharedDictionary resources;
};

std::string reference_text(ObjectId id) {
    return std::to_string(id.number) + " " + std::to_string(id.generation) + " R";
}

// Whether a dictionary of the page tree is a node above pages.
bool is_tree_node(const Dictionary& dict) {
    const PdfObject* type = dict.get("Type");
    return (type && type->is_name("Pages")) || dict.contains("Kids");
}

// Whether a dictionary is a page: typed so, or holding what a page holds. A tree's root that is
// no node is read as the page it is; any other dictionary there (an action, say) holds no page.
bool is_page_dictionary(const Dictionary& dict) {
    const PdfObject* type = dict.get("Type");
    return (type && type->is_name("Page")) || dict.contains("MediaBox") || dict.contains("Contents") ||
           dict.contains("Resources");
}

// How a walk treats a page that cannot be read.
enum class Unreadable : uint8_t {
    // The walk fails naming it: whatever is made from the list would silently lack that page.
    Fail,
    // It is left out, and so is anything else the walk cannot place in the list (a page held
    // directly in /Kids): the pages that can be counted.
    Skip,
};

class PageWalker {
public:
    PageWalker(const Document& document, Unreadable unreadable) : doc_(document), unreadable_(unreadable) {}

    Status walk(ObjectId id, const Inherited& inherited, uint64_t depth) {
        if (!visited_.insert(id).second) return PdfError::cyclic_reference(id);
        const PdfObject* node = OSTRIVEL_TRY(get_object(doc_, id));
        // A stream is no node of the tree, whatever its dictionary says: a writer keeps no
        // cross-reference stream, so a page read from one would not survive a save.
        const Dictionary* dict = node->as_dict();
        if (!dict || (depth == 0 && !is_tree_node(*dict) && !is_page_dictionary(*dict))) return {};
        return walk_node(*dict, id, inherited, depth);
    }

    std::vector<PageInfo> take_pages() { return std::move(pages_); }
    uint64_t counted() const { return counted_; }
    bool found_unreadable() const { return found_unreadable_; }

private:
    Status walk_node(const Dictionary& dict, ObjectId id, const Inherited& inherited, uint64_t depth) {
        if (depth > doc_.limits.max_recursion_depth) return PdfError::security_limit("Page tree depth exceeded");
        Inherited here = inherited;
        if (auto* box = dict.get("MediaBox"))
            if (auto r = read_rectangle(doc_, *box); r.ok()) here.media_box = *r;
        if (auto* box = dict.get("CropBox"))
            if (auto r = read_rectangle(doc_, *box); r.ok()) here.crop_box = *r;
        if (auto* rotate = dict.get("Rotate"))
            if (auto r = resolve(doc_, *rotate); r.ok() && (*r)->as_int())
                here.rotate = uint32_t(((*(*r)->as_int() % 360) + 360) % 360);
        if (auto* resources = dict.get("Resources"))
            if (auto r = resolve(doc_, *resources); r.ok() && (*r)->dict()) here.resources = shared_copy(**r);

        if (is_tree_node(dict)) {
            const PdfObject* kids = dict.get("Kids");
            if (!kids) return {};
            const PdfObject* resolved = OSTRIVEL_TRY(resolve(doc_, *kids));
            if (auto* array = resolved->as_array())
                for (const PdfObject& kid : *array) OSTRIVEL_CHECK(walk_kid(kid, here, depth + 1));
            return {};
        }
        if (counted_ >= doc_.limits.max_pages) return PdfError::security_limit("max_pages limit exceeded");
        if (unreadable_ == Unreadable::Skip) {
            ++counted_;
            return {};
        }
        OSTRIVEL_CHECK(check_contents(dict));
        PageInfo page;
        page.media_box = here.media_box;
        page.crop_box = here.crop_box.value_or(here.media_box);
        page.index = pages_.size();
        page.id = id;
        page.resources = here.resources ? here.resources : empty_resources();
        page.rotate = here.rotate;
        pages_.push_back(std::move(page));
        ++counted_;
        return {};
    }

    // A reference is walked; a page or node held directly (loading gives those numbers of their
    // own) is counted when skipping, else refused; any other value names no page. A reference
    // that is null names no page either: a later update freed the page and left its entry in
    // /Kids, and the other pages read as they did before.
    Status walk_kid(const PdfObject& kid, const Inherited& inherited, uint64_t depth) {
        if (const ObjectId* ref = kid.as_reference()) {
            if (depth > doc_.limits.max_recursion_depth) return PdfError::security_limit("Page tree depth exceeded");
            if (unreadable_ == Unreadable::Fail) {
                // A cycle is reported as one; anything else that is no dictionary (a stream
                // among them) is unreadable.
                const Target target = OSTRIVEL_TRY(reference_target(kid));
                if (target.null) return {};
                if (!target.object->as_dict()) return unreadable("(object " + reference_text(*ref) + ")");
            }
            return walk(*ref, inherited, depth);
        }
        if (const Dictionary* dict = kid.as_dict()) {
            if (unreadable_ == Unreadable::Fail) return unreadable("(held directly in /Kids)");
            return walk_node(*dict, ObjectId{}, inherited, depth);
        }
        return {};
    }

    // The content streams a page names must be there to be copied or read: a reference among
    // them that leads to no stream is a page that cannot be read. A reference to a free or absent
    // object (or to a stored null) is null, the absence of content: a later update that freed
    // the page's content left it empty. A reference to an object the file lists in use but that
    // could not be read is not.
    Status check_contents(const Dictionary& page) {
        const PdfObject* contents = page.get("Contents");
        if (!contents) return {};
        auto stream_at = [&](const PdfObject& value) -> Status {
            const ObjectId* ref = value.as_reference();
            if (!ref) return {};
            const auto [target, null] = OSTRIVEL_TRY(reference_target(value));
            // A cross-reference stream is the file's own index, which no writer keeps: no content.
            if (null || (target->as_stream() && !stream_has_type(*target, "XRef")) ||
                (target->as_array() && &value == contents))
                return {};
            return unreadable("(content stream " + reference_text(*ref) + ")");
        };
        OSTRIVEL_CHECK(stream_at(*contents));
        const PdfObject* resolved = OSTRIVEL_TRY(resolve(doc_, *contents));
        const Array* parts = resolved->as_array();
        // An array that many pages name is looked through once: the walk stays within the size of
        // the file.
        if (!parts || (resolved != contents && !checked_arrays_.insert(parts).second)) return {};
        for (const PdfObject& part : *parts) OSTRIVEL_CHECK(stream_at(part));
        return {};
    }

    // The object a reference ends at, and whether the reference is null: it ends at a free or
    // absent object, or at a stored null. One that ends at a number the file lists in use but
    // whose object could not be read is not null: it names something the file holds and this
    // reader lost.
    struct Target {
        const PdfObject* object;
        bool null;
    };
    Result<Target> reference_target(const PdfObject& value) {
        ObjectId last = *value.as_reference();
        const PdfObject* target = lookup_object(doc_, last);
        if (target->as_reference()) {
            target = OSTRIVEL_TRY(resolve(doc_, value));
            // The chain is known to end: find the number it ends at.
            for (const PdfObject* hop = lookup_object(doc_, last); hop->as_reference(); hop = lookup_object(doc_, last))
                last = *hop->as_reference();
        }
        return Target{target, target->is_null() && !lost(last.number)};
    }

    bool lost(uint32_t number) const {
        return std::binary_search(doc_.unreadable_objects.begin(), doc_.unreadable_objects.end(), number);
    }

    PdfError unreadable(const std::string& what) {
        found_unreadable_ = true;
        return PdfError::validation("Page " + std::to_string(counted_ + 1) + " cannot be read " + what);
    }

    // One copy per resources object, shared by every page that uses or inherits it: a document
    // of many pages on one large resources dictionary must not copy it once per page.
    SharedDictionary shared_copy(const PdfObject& object) {
        auto [it, fresh] = copies_.try_emplace(&object);
        if (fresh) it->second = std::make_shared<const Dictionary>(*object.dict());
        return it->second;
    }
    SharedDictionary empty_resources() {
        if (!empty_) empty_ = std::make_shared<const Dictionary>();
        return empty_;
    }

    const Document& doc_;
    Unreadable unreadable_;
    std::unordered_set<ObjectId, ObjectIdHash> visited_;
    std::unordered_map<const PdfObject*, SharedDictionary> copies_;
    std::unordered_set<const Array*> checked_arrays_;
    SharedDictionary empty_;
    std::vector<PageInfo> pages_;
    uint64_t counted_ = 0;
    bool found_unreadable_ = false;
};

Result<ObjectId> page_tree_root(const Document& document) {
    const Dictionary* catalog = OSTRIVEL_TRY(get_catalog(document));
    const PdfObject* pages = catalog->get("Pages");
    if (!pages || !pages->as_reference()) return PdfError::validation("Catalog missing /Pages reference");
    return *pages->as_reference();
}

}  // namespace

Result<std::vector<PageInfo>> list_pages(const Document& document) {
    const ObjectId root = OSTRIVEL_TRY(page_tree_root(document));
    PageWalker walker(document, Unreadable::Fail);
    OSTRIVEL_CHECK(walker.walk(root, Inherited{}, 0));
    return walker.take_pages();
}

Result<uint64_t> count_pages(const Document& document) {
    auto pages = OSTRIVEL_TRY(list_pages(document));
    return uint64_t(pages.size());
}

std::optional<PdfError> unreadable_page(const Document& document) {
    auto root = page_tree_root(document);
    if (!root.ok()) return std::nullopt;
    PageWalker walker(document, Unreadable::Fail);
    Status walked = walker.walk(*root, Inherited{}, 0);
    if (walked.ok() || !walker.found_unreadable()) return std::nullopt;
    return walked.error();
}

Result<uint64_t> count_readable_pages(const Document& document) {
    const ObjectId root = OSTRIVEL_TRY(page_tree_root(document));
    PageWalker walker(document, Unreadable::Skip);
    OSTRIVEL_CHECK(walker.walk(root, Inherited{}, 0));
    return walker.counted();
}

namespace {

// lookup_object for an edit: the object stored under the id by the lookup rule, or null.
PdfObject* stored_object(Document& document, ObjectId id) {
    auto& table = document.object_table;
    auto it = table.lower_bound(ObjectId{id.number, 0});
    if (it == table.end() || it->first.number != id.number) return nullptr;
    auto exact = table.find(id);
    return exact != table.end() ? &exact->second : &it->second;
}

// Walks the page tree's nodes as stored, in page order, each once and no deeper than the page
// walk goes. `kids_of(node)` gives the node's /Kids array to go on with, after whatever it changes
// in it, or null.
template <class KidsOf>
void walk_page_nodes(Document& document, const KidsOf& kids_of) {
    auto root = page_tree_root(document);
    if (!root.ok()) return;
    std::vector<std::pair<ObjectId, uint64_t>> stack{{*root, 0}};
    std::unordered_set<ObjectId, ObjectIdHash> visited;
    std::vector<ObjectId> children;
    while (!stack.empty()) {
        const auto [id, depth] = stack.back();
        stack.pop_back();
        if (depth > document.limits.max_recursion_depth || !visited.insert(id).second) continue;
        PdfObject* node = stored_object(document, id);
        Array* array = node ? kids_of(*node) : nullptr;
        if (!array) continue;
        children.clear();
        for (const PdfObject& kid : *array)
            if (const ObjectId* ref = kid.as_reference()) children.push_back(*ref);
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
}

}  // namespace

void number_direct_page_nodes(Document& document) {
    walk_page_nodes(document, [&](PdfObject& node) -> Array* {
        Dictionary* dict = node.dict();
        PdfObject* kids = dict ? dict->get("Kids") : nullptr;
        if (kids && kids->as_reference()) kids = stored_object(document, *kids->as_reference());
        Array* array = kids ? kids->as_array() : nullptr;
        if (!array) return nullptr;
        for (PdfObject& kid : *array) {
            if (kid.as_dict()) {
                // The table is a map: storing the kid leaves `array` where it is.
                const uint32_t number = add_object(document, std::move(kid));
                kid = PdfObject(ObjectId{number, 0});
            }
        }
        return array;
    });
}

namespace {

// A page-tree root that is itself a page gets a node above it, named in the catalog.
void mend_page_tree_root(Document& document) {
    auto root = page_tree_root(document);
    if (!root.ok()) return;
    PdfObject* node = stored_object(document, *root);
    Dictionary* page = node ? node->as_dict() : nullptr;
    if (!page) return;
    if (is_tree_node(*page) || !is_page_dictionary(*page)) return;
    const PdfObject* type = page->get("Type");
    // The catalog, stored or held in the trailer, names the new node.
    PdfObject* catalog = document.trailer.get("Root");
    if (catalog && catalog->as_reference()) catalog = stored_object(document, *catalog->as_reference());
    if (!catalog || !catalog->dict()) return;
    // The table is a map: adding the node leaves `page` and `catalog` where they are.
    const uint32_t tree = add_object(document, Dictionary{{"Type", PdfObject::name("Pages")},
                                                          {"Kids", Array{PdfObject(*root)}},
                                                          {"Count", 1}});
    catalog->dict()->set("Pages", ObjectId{tree, 0});
    page->set("Parent", ObjectId{tree, 0});
    if (!type) page->set("Type", PdfObject::name("Page"));
}

// The object a reference chain ends at, as stored; null at a missing object or a chain that
// cannot be followed.
PdfObject* stored_end(Document& document, const PdfObject& value) {
    if (!resolve_or_null(document, &value)) return nullptr;
    PdfObject* current = nullptr;
    for (const ObjectId* ref = value.as_reference(); ref; ref = current->as_reference()) {
        current = stored_object(document, *ref);
        if (!current) return nullptr;
    }
    return current;
}

// Removes the entries of the page tree's /Kids arrays that are null, which name no page: a
// written copy would otherwise refer to objects it does not hold, or list nulls among its kids.
template <class IsNull>
void drop_null_kids(Document& document, const IsNull& is_null) {
    walk_page_nodes(document, [&](PdfObject& node) -> Array* {
        Dictionary* dict = node.as_dict();
        PdfObject* kids = dict ? dict->get("Kids") : nullptr;
        if (kids && kids->as_reference()) kids = stored_end(document, *kids);
        Array* array = kids ? kids->as_array() : nullptr;
        if (array) std::erase_if(*array, is_null);
        return array;
    });
}

}  // namespace

void mend_damaged_pages(Document& document) {
    mend_page_tree_root(document);
    auto pages = list_pages(document);
    if (!pages.ok()) return;
    // The pages are listed, so every null reference among kids and contents is to a free or
    // absent object (or a stored null), none to an object the file lost.
    auto is_null = [&](const PdfObject& value) {
        const PdfObject* target = resolve_or_null(document, &value);
        return target && target->is_null();
    };
    drop_null_kids(document, is_null);
    // An array that many pages name is cleaned once: the work stays within the size of the file.
    std::unordered_set<const Array*> cleaned;
    for (const PageInfo& info : *pages) {
        PdfObject* object = stored_object(document, info.id);
        Dictionary* page = object ? object->as_dict() : nullptr;
        PdfObject* contents = page ? page->get("Contents") : nullptr;
        if (!contents) continue;
        if (is_null(*contents)) {
            page->remove("Contents");
            continue;
        }
        PdfObject* target = contents->as_reference() ? stored_end(document, *contents) : contents;
        Array* parts = target ? target->as_array() : nullptr;
        if (!parts || !cleaned.insert(parts).second) continue;
        std::erase_if(*parts, is_null);
    }
}

Result<Bytes> page_content(const Document& document, ObjectId page) {
    const PdfObject* object = OSTRIVEL_TRY(get_object(document, page));
    if (!object->dict()) return PdfError::validation("Page reference is not a dictionary");
    const PdfObject* contents = object->dict()->get("Contents");
    if (!contents) return Bytes();
    const PdfObject* resolved = OSTRIVEL_TRY(resolve(document, *contents));
    if (auto* stream = resolved->as_stream()) return decode_stream_data(*stream, document.limits);
    Bytes out;
    if (auto* array = resolved->as_array()) {
        // One stream listed many times is decoded once; the joined content is bounded like any
        // decoded stream.
        std::unordered_map<const PdfStream*, Bytes> decoded;
        ContentJoin join;
        for (const PdfObject& element : *array) {
            const PdfObject* part = OSTRIVEL_TRY(resolve(document, element));
            auto* stream = part->as_stream();
            if (!stream) continue;
            auto it = decoded.find(stream);
            if (it == decoded.end())
                it = decoded.emplace(stream, OSTRIVEL_TRY(decode_stream_data(*stream, document.limits))).first;
            const bool separated = join.separates(out);
            if (out.size() + it->second.size() + (separated ? 1 : 0) > document.limits.max_stream_bytes)
                return PdfError::security_limit("Page content exceeds max_stream_bytes");
            if (separated) out.push_back('\n');
            out.insert(out.end(), it->second.begin(), it->second.end());
        }
    }
    return out;
}

}  // namespace ostrivel
