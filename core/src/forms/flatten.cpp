// Flattening: widget appearances become page content and the interactive form goes away.
#include <algorithm>
#include <set>
#include <unordered_set>

#include "internal.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/forms.hpp"
#include "ostrivel/writer.hpp"

namespace ostrivel {

using namespace forms_internal;

namespace {

constexpr int64_t kHiddenFlag = 0x2;
constexpr int64_t kNoViewFlag = 0x20;

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The normal appearance stream the widget shows in its current state, if it has one.
std::optional<ObjectId> normal_appearance(const Document& document, const Dictionary& widget) {
    std::string_view state = "Yes";
    if (auto* as = widget.get("AS"); as && as->as_name()) state = as->as_name()->bytes;
    const PdfObject* ap = widget.get("AP");
    if (!ap) return std::nullopt;
    auto appearances = resolve(document, *ap);
    if (!appearances.ok()) return std::nullopt;
    const PdfObject* normal = dict_get(**appearances, "N");
    if (!normal) return std::nullopt;
    const Dictionary* states = nullptr;
    if (auto* ref = normal->as_reference()) {
        auto target = object_at(document, *ref);
        if (!target.ok()) return std::nullopt;
        if ((*target)->as_stream()) return *ref;
        states = (*target)->dict();
    } else {
        states = normal->as_dict();
    }
    if (!states) return std::nullopt;
    const PdfObject* chosen = states->get(state);
    if (!chosen || !chosen->as_reference()) return std::nullopt;
    return *chosen->as_reference();
}

bool hidden(const Dictionary& widget) {
    const PdfObject* f = widget.get("F");
    return f && f->as_int() && (*f->as_int() & (kHiddenFlag | kNoViewFlag));
}

// A resource name for the widget's appearance that the page does not use yet.
std::string xobject_name(uint32_t widget_number, std::set<std::string, std::less<>>& used) {
    std::string base = "FmFlat_" + std::to_string(widget_number);
    std::string name = base;
    for (uint64_t n = 1; used.count(name); ++n) name = base + "_" + std::to_string(n);
    used.insert(name);
    return name;
}

struct Draw {
    uint32_t widget_number = 0;
    ObjectId appearance;
    double x = 0, y = 0;  // lower-left corner of the widget's /Rect
};

PdfError too_many_entries() {
    return PdfError::security_limit("Form flattening exceeds " + std::to_string(kMaxFlattenEntries) + " entries");
}

// How many values lie inside the given ones, themselves included (references are not
// followed); counting stops once past `limit`.
uint64_t value_count(std::vector<const PdfObject*> stack, uint64_t limit) {
    uint64_t count = 0;
    while (!stack.empty() && count <= limit) {
        const PdfObject* current = stack.back();
        stack.pop_back();
        ++count;
        if (auto* array = current->as_array()) {
            for (const PdfObject& element : *array) stack.push_back(&element);
        } else if (auto* dict = current->dict()) {
            for (const auto& entry : *dict) stack.push_back(&entry.value);
        }
    }
    return count;
}

uint64_t value_count(const Dictionary& dictionary, uint64_t limit) {
    std::vector<const PdfObject*> values;
    for (const auto& entry : dictionary) values.push_back(&entry.value);
    return value_count(std::move(values), limit);
}

}  // namespace

Result<uint64_t> flatten_form(Document& document) {
    std::vector<FormField> fields = OSTRIVEL_TRY(list_form_fields(document));
    std::vector<PageInfo> pages = OSTRIVEL_TRY(list_pages(document));
    // The document is written with every page listed, as other readers will read it.
    mend_damaged_pages(document);
    std::unordered_set<uint32_t> widget_numbers;
    for (const FormField& field : fields)
        for (ObjectId widget : field.widgets) widget_numbers.insert(widget.number);

    uint64_t count = 0;
    uint64_t entries_seen = 0;
    uint64_t content_bytes = 0;
    for (const PageInfo& page : pages) {
        const PdfObject* page_object = OSTRIVEL_TRY(object_at(document, page.id));
        const Dictionary* page_dict = page_object->dict();
        if (!page_dict) continue;
        const PdfObject* annots_entry = page_dict->get("Annots");
        if (!annots_entry) continue;
        auto annots = resolve(document, *annots_entry);
        if (!annots.ok() || !(*annots)->as_array() || (*annots)->as_array()->empty()) continue;
        const Array& elements = *(*annots)->as_array();
        // Pages may share one /Annots array: the work of all pages together is bounded.
        entries_seen += elements.size();
        if (entries_seen > kMaxFlattenEntries) return too_many_entries();

        std::vector<const PdfObject*> retained;
        std::vector<Draw> draws;
        bool removed_hidden = false;
        for (const PdfObject& element : elements) {
            const ObjectId* ref = element.as_reference();
            bool is_widget = false;
            if (ref) {
                if (widget_numbers.count(ref->number)) {
                    is_widget = true;
                } else if (auto target = object_at(document, *ref); target.ok()) {
                    const PdfObject* subtype = dict_get(**target, "Subtype");
                    is_widget = subtype && subtype->is_name("Widget");
                }
            }
            if (!is_widget) {
                retained.push_back(&element);
                continue;
            }
            const PdfObject* widget = OSTRIVEL_TRY(object_at(document, *ref));
            const Dictionary* widget_dict = widget->dict();
            if (!widget_dict) continue;
            // A widget that is never shown is dropped without being drawn.
            if (hidden(*widget_dict)) {
                removed_hidden = true;
                continue;
            }
            auto appearance = normal_appearance(document, *widget_dict);
            if (!appearance) continue;
            Draw draw{ref->number, *appearance};
            if (const PdfObject* rect = widget_dict->get("Rect")) {
                auto r = read_rectangle(document, *rect);
                if (r.ok()) {
                    draw.x = std::min(r->x0, r->x1);
                    draw.y = std::min(r->y0, r->y1);
                }
            }
            draws.push_back(draw);
        }
        // Nothing drawn and nothing hidden removed: the page stays exactly as it was.
        if (draws.empty() && !removed_hidden) continue;

        std::optional<uint32_t> content_number;
        Dictionary resources;
        if (!draws.empty()) {
            // Every changed page gets resources of its own; pages that share large ones must not
            // multiply them without bound.
            if (page.resources) {
                entries_seen += value_count(*page.resources, kMaxFlattenEntries - entries_seen);
                if (entries_seen > kMaxFlattenEntries) return too_many_entries();
                resources = *page.resources;
            }
            Dictionary xobjects;
            if (const PdfObject* entry = resources.get("XObject")) {
                auto resolved = resolve(document, *entry);
                if (resolved.ok() && (*resolved)->dict()) {
                    entries_seen += value_count(*(*resolved)->dict(), kMaxFlattenEntries - entries_seen);
                    if (entries_seen > kMaxFlattenEntries) return too_many_entries();
                    xobjects = *(*resolved)->dict();
                }
            }
            std::set<std::string, std::less<>> used_names;
            for (const auto& entry : xobjects) used_names.insert(entry.key);
            Bytes operations;
            for (const Draw& draw : draws) {
                std::string name = xobject_name(draw.widget_number, used_names);
                append(operations, "q 1 0 0 1 ");
                write_fixed(draw.x, 2, operations);
                append(operations, " ");
                write_fixed(draw.y, 2, operations);
                append(operations, " cm /");
                append(operations, name);
                append(operations, " Do Q\n");
                xobjects.set(name, draw.appearance);
                ++count;
            }
            resources.set("XObject", std::move(xobjects));

            Bytes old = OSTRIVEL_TRY(page_content(document, page.id));
            // Pages may share one content stream that decodes large: the rewritten content of
            // all pages together is bounded.
            content_bytes += old.size();
            if (content_bytes > document.limits.max_stream_bytes)
                return PdfError::security_limit("Flattened page content exceeds max_stream_bytes");
            // The old content runs inside q/Q, so that a transform or clip it leaves behind
            // cannot move the appearances drawn after it.
            Bytes content;
            content.reserve(old.size() + operations.size() + 5);
            append(content, "q\n");
            content.insert(content.end(), old.begin(), old.end());
            append(content, "\nQ\n");
            content.insert(content.end(), operations.begin(), operations.end());
            Bytes compressed = flate_encode(content);
            Dictionary stream_dict;
            stream_dict.set("Filter", PdfObject::name("FlateDecode"));
            stream_dict.set("Length", int64_t(compressed.size()));
            content_number = add_object(document, PdfStream{std::move(stream_dict), SharedBytes(std::move(compressed))});
        }
        // The annotations kept are copied into the page's own array; direct ones may be large
        // and shared by many pages.
        Array kept;
        for (const PdfObject* element : retained) {
            if (!element->as_reference()) {
                entries_seen += value_count({element}, kMaxFlattenEntries);
                if (entries_seen > kMaxFlattenEntries) return too_many_entries();
            }
            kept.push_back(*element);
        }
        if (Dictionary* dict = stored_dictionary(document, page.id)) {
            if (content_number) {
                dict->set("Resources", std::move(resources));
                dict->set("Contents", ObjectId{*content_number, 0});
            }
            if (kept.empty())
                dict->remove("Annots");
            else
                dict->set("Annots", std::move(kept));
        }
    }

    ObjectId root = OSTRIVEL_TRY(root_id(document));
    if (Dictionary* catalog = stored_dictionary(document, root)) catalog->remove("AcroForm");
    prune_unreachable(document);
    return count;
}

}  // namespace ostrivel
