// The AcroForm field tree read into a flat list of terminal fields.
#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "internal.hpp"
#include "ostrivel/extract.hpp"
#include "ostrivel/forms.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel {

using namespace forms_internal;

namespace {

constexpr std::string_view kDefaultAppearance = "/Helv 11 Tf 0 g";

PdfError depth_exceeded() { return PdfError::security_limit("AcroForm field tree depth exceeded"); }

// A full field name: the parent's, a period, the partial name; an empty part leaves the other.
std::string join_name(std::string_view parent, std::string_view partial) {
    if (parent.empty()) return std::string(partial);
    if (partial.empty()) return std::string(parent);
    std::string name;
    name.reserve(parent.size() + 1 + partial.size());
    name.append(parent).append(".").append(partial);
    return name;
}

// What a node hands down to its child fields. Options are shared: a parent's list is not copied
// for every child.
struct InheritedAttributes {
    std::optional<int64_t> max_len;
    std::string default_appearance;
    std::shared_ptr<const std::vector<FieldOption>> options;
    std::optional<std::string> field_type;
    int64_t quadding = 0;
    uint32_t flags = 0;
    // The nearest /V above: a field without a value of its own shows it, as viewers do.
    const PdfObject* value = nullptr;
};

// Whether a /Parent entry leads to a field above: a dictionary with kids that is no node of the
// page tree (some files name the page there).
bool is_field_parent(const PdfObject& object) {
    const Dictionary* dict = object.as_dict();
    if (!dict || !dict->contains("Kids")) return false;
    const PdfObject* type = dict->get("Type");
    return !type || !type->is_name("Pages");
}

FieldKind kind_of(const std::optional<std::string>& field_type, uint32_t flags) {
    if (!field_type) return FieldKind::Text;
    if (*field_type == "Btn") {
        if (flags & 0x10000) return FieldKind::PushButton;
        if (flags & 0x8000) return FieldKind::Radio;
        return FieldKind::Checkbox;
    }
    if (*field_type == "Ch") return flags & 0x20000 ? FieldKind::ComboBox : FieldKind::ListBox;
    if (*field_type == "Sig") return FieldKind::Signature;
    return FieldKind::Text;
}

// One listing. Every node is walked once: a field shared by several parents (a tree that is
// really a DAG) is listed under the first, and a node met again while it is still being walked
// is a /Kids loop, which fails as nesting without end would. Work and copied text are bounded.
class FieldWalk {
public:
    FieldWalk(const Document& document, std::vector<FormField>& out) : document_(document), out_(out) {}

    Status walk(ObjectId id, const std::string& parent_name, const InheritedAttributes& inherited, uint64_t depth);
    // Lists the fields that the /Fields walk missed but whose widgets sit on the pages.
    Status walk_orphan_widgets(const InheritedAttributes& first);
    Status adopt(ObjectId id, const Dictionary& node, const InheritedAttributes& first);

    Status charge_visits(uint64_t n) {
        visits_ += n;
        if (visits_ > kMaxFieldTreeVisits)
            return PdfError::security_limit("AcroForm field tree exceeds " + std::to_string(kMaxFieldTreeVisits) +
                                            " entries");
        return {};
    }
    Status charge_text(uint64_t n) {
        text_bytes_ += n;
        if (text_bytes_ > kMaxFieldTextBytes)
            return PdfError::security_limit("AcroForm field texts exceed " + std::to_string(kMaxFieldTextBytes) +
                                            " bytes");
        return {};
    }

    // The text of a /V or /DV value: a string, a name, or the strings of an array joined by ", ".
    Result<std::string> value_text(const PdfObject* value);
    Result<std::string> decoded(const PdfString& string) {
        OSTRIVEL_CHECK(charge_text(string.bytes.size()));
        return decode_text_string(string.bytes);
    }

private:
    // What the kids of one field node hold, through its kids without /T.
    struct Members {
        std::vector<ObjectId> widgets;
        bool has_child_fields = false;
        // The first /V and /FT below the node, for a field whose own node lacks them.
        const PdfObject* value = nullptr;
        const Dictionary* typed = nullptr;
    };
    Status gather_kids(const Dictionary& node, const std::string& name, const InheritedAttributes& attributes,
                       uint64_t depth, Members& members);
    Status apply_node_keys(const Dictionary& node, InheritedAttributes& attributes);
    Result<std::shared_ptr<const std::vector<FieldOption>>> read_options(const Array& array);
    // Marks the node as being walked; false when it was met before (a loop when it is still being
    // walked, which fails as nesting without end would).
    Result<bool> enter(ObjectId id, uint64_t depth);

    const Document& document_;
    std::vector<FormField>& out_;
    std::unordered_map<ObjectId, bool, ObjectIdHash> finished_;  // false while the node is walked
    std::unordered_set<ObjectId, ObjectIdHash> listed_widgets_;
    // Where each listed field's record is in the output, by the field's id.
    std::unordered_map<ObjectId, size_t, ObjectIdHash> records_;
    uint64_t visits_ = 0;
    uint64_t text_bytes_ = 0;
};

Result<std::string> FieldWalk::value_text(const PdfObject* value) {
    if (!value) return std::string();
    auto resolved = resolve(document_, *value);
    if (!resolved.ok()) return std::string();
    const PdfObject* object = *resolved;
    if (auto* s = object->as_string()) return decoded(*s);
    if (auto* n = object->as_name()) {
        OSTRIVEL_CHECK(charge_text(n->bytes.size()));
        return n->bytes;
    }
    std::string text;
    if (auto* array = object->as_array()) {
        OSTRIVEL_CHECK(charge_visits(array->size()));
        bool first = true;
        for (const PdfObject& element : *array) {
            auto item = resolve(document_, element);
            if (!item.ok()) continue;
            auto* s = (*item)->as_string();
            if (!s) continue;
            if (!first) text += ", ";
            text += OSTRIVEL_TRY(decoded(*s));
            first = false;
        }
    }
    return text;
}

Result<std::shared_ptr<const std::vector<FieldOption>>> FieldWalk::read_options(const Array& array) {
    OSTRIVEL_CHECK(charge_visits(array.size()));
    auto options = std::make_shared<std::vector<FieldOption>>();
    auto string_of = [&](const PdfObject& object) -> const PdfString* {
        auto r = resolve(document_, object);
        return r.ok() ? (*r)->as_string() : nullptr;
    };
    for (const PdfObject& element : array) {
        auto resolved = resolve(document_, element);
        if (!resolved.ok()) continue;
        if (auto* s = (*resolved)->as_string()) {
            std::string text = OSTRIVEL_TRY(decoded(*s));
            options->push_back({text, text});
        } else if (auto* pair = (*resolved)->as_array(); pair && pair->size() >= 2) {
            FieldOption option;
            if (auto* e = string_of((*pair)[0])) option.export_value = OSTRIVEL_TRY(decoded(*e));
            if (auto* d = string_of((*pair)[1]))
                option.display = OSTRIVEL_TRY(decoded(*d));
            else
                option.display = option.export_value;
            options->push_back(std::move(option));
        }
    }
    return std::shared_ptr<const std::vector<FieldOption>>(std::move(options));
}

Result<bool> FieldWalk::enter(ObjectId id, uint64_t depth) {
    if (depth > document_.limits.max_recursion_depth) return depth_exceeded();
    auto [state, first_visit] = finished_.try_emplace(id, false);
    if (!first_visit) {
        if (!state->second) return depth_exceeded();
        return false;
    }
    OSTRIVEL_CHECK(charge_visits(1));
    return true;
}

Status FieldWalk::apply_node_keys(const Dictionary& node, InheritedAttributes& attributes) {
    if (auto* v = node.get("V")) attributes.value = v;
    if (auto* ft = node.get("FT"); ft && ft->as_name()) attributes.field_type = ft->as_name()->bytes;
    if (auto* ff = node.get("Ff"); ff && ff->as_int()) attributes.flags = uint32_t(uint64_t(*ff->as_int()));
    if (auto* da = node.get("DA"); da && da->as_string())
        attributes.default_appearance = OSTRIVEL_TRY(decoded(*da->as_string()));
    if (auto* q = node.get("Q"); q && q->as_int()) attributes.quadding = *q->as_int();
    if (auto* m = node.get("MaxLen"); m && m->as_int() && *m->as_int() > 0) attributes.max_len = *m->as_int();
    if (auto* opt = node.get("Opt")) {
        const PdfObject* resolved = OSTRIVEL_TRY(resolve(document_, *opt));
        if (auto* array = resolved->as_array()) attributes.options = OSTRIVEL_TRY(read_options(*array));
    }
    return {};
}

// The kids of a field node. A kid with /T is a child field. A kid without /T is no field of its
// own but another piece of this one: a widget, or, when it has kids itself, a node between the
// field and its widgets, whose kids are walked the same way (its attributes reach child fields
// below it; the name passes through it unchanged).
Status FieldWalk::gather_kids(const Dictionary& node, const std::string& name, const InheritedAttributes& attributes,
                              uint64_t depth, Members& members) {
    const PdfObject* kids = node.get("Kids");
    if (!kids) return {};
    const PdfObject* resolved = OSTRIVEL_TRY(resolve(document_, *kids));
    const Array* array = resolved->as_array();
    if (!array) return {};
    OSTRIVEL_CHECK(charge_visits(array->size()));
    for (const PdfObject& element : *array) {
        auto* ref = element.as_reference();
        if (!ref) continue;
        auto kid = object_at(document_, *ref);
        if (!kid.ok()) continue;
        const Dictionary* kid_dict = (*kid)->as_dict();
        if (!kid_dict) continue;
        if (kid_dict->contains("T")) {
            members.has_child_fields = true;
            OSTRIVEL_CHECK(walk(*ref, name, attributes, depth + 1));
            continue;
        }
        if (!members.value) members.value = kid_dict->get("V");
        if (!members.typed && kid_dict->contains("FT")) members.typed = kid_dict;
        const PdfObject* grandkids = kid_dict->get("Kids");
        const Array* grandkid_array = nullptr;
        if (grandkids) {
            const PdfObject* r = OSTRIVEL_TRY(resolve(document_, *grandkids));
            grandkid_array = r->as_array();
        }
        if (!grandkid_array || grandkid_array->empty()) {
            members.widgets.push_back(*ref);
            continue;
        }
        if (!OSTRIVEL_TRY(enter(*ref, depth + 1))) continue;
        InheritedAttributes below = attributes;
        OSTRIVEL_CHECK(apply_node_keys(*kid_dict, below));
        OSTRIVEL_CHECK(gather_kids(*kid_dict, name, below, depth + 1, members));
        finished_[*ref] = true;
    }
    return {};
}

Status FieldWalk::walk(ObjectId id, const std::string& parent_name, const InheritedAttributes& inherited,
                       uint64_t depth) {
    // A widget already shown under its field is not a field of its own as well.
    if (listed_widgets_.count(id)) return {};
    if (!OSTRIVEL_TRY(enter(id, depth))) return {};
    const PdfObject* object = OSTRIVEL_TRY(object_at(document_, id));
    const Dictionary* dict = object->dict();
    if (!dict) {
        finished_[id] = true;
        return {};
    }

    std::string partial;
    if (auto* t = dict->get("T"); t && t->as_string()) partial = OSTRIVEL_TRY(decoded(*t->as_string()));
    std::string full_name = join_name(parent_name, partial);
    OSTRIVEL_CHECK(charge_text(full_name.size()));

    InheritedAttributes attributes = inherited;
    OSTRIVEL_CHECK(apply_node_keys(*dict, attributes));

    Members members;
    OSTRIVEL_CHECK(gather_kids(*dict, full_name, attributes, depth, members));
    // A field with child fields is listed only when widgets of its own show it too.
    if (members.has_child_fields && members.widgets.empty()) {
        finished_[id] = true;
        return {};
    }

    // A field whose own node lacks a type or value takes them from the pieces below it, as
    // viewers looking up from a widget find them.
    if (!attributes.field_type && members.typed) {
        OSTRIVEL_CHECK(apply_node_keys(*members.typed, attributes));
    }
    const PdfObject* value = dict->get("V");
    if (!value) value = members.value;
    if (!value) value = inherited.value;

    FormField field;
    field.name = std::move(full_name);
    field.kind = kind_of(attributes.field_type, attributes.flags);
    field.value = OSTRIVEL_TRY(value_text(value));
    if (auto* dv = dict->get("DV")) {
        std::string text = OSTRIVEL_TRY(value_text(dv));
        if (!text.empty()) field.default_value = std::move(text);
    }
    field.flags = attributes.flags;
    field.quadding = attributes.quadding;
    field.max_len = attributes.max_len;
    OSTRIVEL_CHECK(charge_text(attributes.default_appearance.size()));
    field.default_appearance = attributes.default_appearance;
    if (attributes.options) {
        OSTRIVEL_CHECK(charge_visits(attributes.options->size()));
        for (const FieldOption& option : *attributes.options)
            OSTRIVEL_CHECK(charge_text(option.export_value.size() + option.display.size()));
        field.options = *attributes.options;
    }
    field.id = id;
    field.widgets = members.widgets.empty() ? std::vector<ObjectId>{id} : std::move(members.widgets);
    if (auto widget = object_at(document_, field.widgets.front()); widget.ok()) {
        if (auto* rect = dict_get(**widget, "Rect")) {
            auto r = read_rectangle(document_, *rect);
            if (r.ok()) field.rect = *r;
        }
    }
    listed_widgets_.insert(field.widgets.begin(), field.widgets.end());
    records_.try_emplace(id, out_.size());
    out_.push_back(std::move(field));
    finished_[id] = true;
    return {};
}

// A node that the walk from /Fields did not reach although it belongs to the form: a widget on a
// page (when /Fields is damaged or incomplete), or a /Fields entry that has a parent. The field
// tree above it is found through its /Parent chain and its top is walked as if /Fields named it.
// A node that even that walk misses joins its field's record when it has no /T of its own, or is
// listed as a field named by its chain.
Status FieldWalk::adopt(ObjectId id, const Dictionary& node, const InheritedAttributes& first) {
    if (listed_widgets_.count(id) || finished_.count(id)) return {};
    std::vector<std::pair<ObjectId, const Dictionary*>> chain{{id, &node}};  // the node, then its parents
    for (;;) {
        const PdfObject* parent = chain.back().second->get("Parent");
        const ObjectId* parent_id = parent ? parent->as_reference() : nullptr;
        if (!parent_id || chain.size() > document_.limits.max_recursion_depth) break;
        if (std::any_of(chain.begin(), chain.end(), [&](const auto& n) { return n.first == *parent_id; })) break;
        auto parent_object = object_at(document_, *parent_id);
        if (!parent_object.ok() || !is_field_parent(**parent_object)) break;
        chain.emplace_back(*parent_id, (*parent_object)->as_dict());
    }
    OSTRIVEL_CHECK(charge_visits(chain.size()));
    OSTRIVEL_CHECK(walk(chain.back().first, "", first, 0));
    if (listed_widgets_.count(id) || finished_.count(id)) return {};

    // Still missed: the chain's names and attributes, from the top down.
    std::string name;
    InheritedAttributes attributes = first;
    for (size_t i = chain.size(); i-- > 1;) {
        const Dictionary& above = *chain[i].second;
        OSTRIVEL_CHECK(apply_node_keys(above, attributes));
        if (auto* t = above.get("T"); t && t->as_string()) {
            std::string partial = OSTRIVEL_TRY(decoded(*t->as_string()));
            name = join_name(name, partial);
        }
    }
    if (!node.contains("T")) {
        auto record = std::find_if(chain.begin() + 1, chain.end(), [&](const auto& n) {
            return n.second->contains("T") && records_.count(n.first);
        });
        if (record != chain.end()) {
            out_[records_.at(record->first)].widgets.push_back(id);
            listed_widgets_.insert(id);
            return {};
        }
    }
    return walk(id, name, attributes, chain.size() - 1);
}

Status FieldWalk::walk_orphan_widgets(const InheritedAttributes& first) {
    auto pages = list_pages(document_);
    if (!pages.ok()) {
        // A page that cannot be read fails the listing, which would otherwise lack the widgets
        // of every page; without a usable page tree there are no pages to search.
        if (auto unreadable = unreadable_page(document_)) return *unreadable;
        return {};
    }
    // Each annotation array is read once, however many pages share it: the work stays within
    // the size of the file.
    std::unordered_set<const Array*> read;
    for (const PageInfo& page : *pages) {
        auto page_object = object_at(document_, page.id);
        if (!page_object.ok()) continue;
        const PdfObject* annots = dict_get(**page_object, "Annots");
        if (!annots) continue;
        auto resolved = resolve(document_, *annots);
        if (!resolved.ok() || !(*resolved)->as_array() || !read.insert((*resolved)->as_array()).second) continue;
        for (const PdfObject& element : *(*resolved)->as_array()) {
            auto* ref = element.as_reference();
            if (!ref || listed_widgets_.count(*ref) || finished_.count(*ref)) continue;
            auto annot = object_at(document_, *ref);
            if (!annot.ok() || !(*annot)->as_dict()) continue;
            const PdfObject* subtype = (*annot)->as_dict()->get("Subtype");
            if (subtype && subtype->is_name("Widget")) OSTRIVEL_CHECK(adopt(*ref, *(*annot)->as_dict(), first));
        }
    }
    return {};
}

}  // namespace

std::string_view field_kind_name(FieldKind kind) {
    switch (kind) {
        case FieldKind::Text: return "Text";
        case FieldKind::Checkbox: return "Checkbox";
        case FieldKind::Radio: return "Radio";
        case FieldKind::PushButton: return "PushButton";
        case FieldKind::ComboBox: return "ComboBox";
        case FieldKind::ListBox: return "ListBox";
        case FieldKind::Signature: return "Signature";
    }
    return "Text";
}

Result<std::vector<FormField>> list_form_fields(const Document& document) {
    const Dictionary* catalog = OSTRIVEL_TRY(get_catalog(document));
    std::vector<FormField> fields;
    const PdfObject* acroform_entry = catalog->get("AcroForm");
    if (!acroform_entry) return fields;
    const PdfObject* acroform = OSTRIVEL_TRY(resolve(document, *acroform_entry));
    const Dictionary* form = acroform->dict();
    if (!form) return fields;

    FieldWalk walk(document, fields);
    InheritedAttributes first;
    first.default_appearance = kDefaultAppearance;
    if (auto* da = form->get("DA"); da && da->as_string())
        first.default_appearance = OSTRIVEL_TRY(walk.decoded(*da->as_string()));
    if (auto* q = form->get("Q"); q && q->as_int()) first.quadding = *q->as_int();

    if (const PdfObject* fields_entry = form->get("Fields")) {
        const PdfObject* roots = OSTRIVEL_TRY(resolve(document, *fields_entry));
        if (const Array* array = roots->as_array()) {
            OSTRIVEL_CHECK(walk.charge_visits(array->size()));
            // An entry with a parent is not the top of its tree: it is taken in its place once
            // the others are walked, if their walk did not reach it.
            std::vector<std::pair<ObjectId, const Dictionary*>> nested;
            for (const PdfObject& element : *array) {
                auto* ref = element.as_reference();
                if (!ref) continue;
                auto node = object_at(document, *ref);
                const Dictionary* dict = node.ok() ? (*node)->as_dict() : nullptr;
                const PdfObject* parent = dict ? dict->get("Parent") : nullptr;
                if (parent && parent->as_reference()) {
                    auto above = object_at(document, *parent->as_reference());
                    if (above.ok() && is_field_parent(**above)) {
                        nested.emplace_back(*ref, dict);
                        continue;
                    }
                }
                OSTRIVEL_CHECK(walk.walk(*ref, "", first, 0));
            }
            for (const auto& [id, dict] : nested) OSTRIVEL_CHECK(walk.adopt(id, *dict, first));
        }
    }
    OSTRIVEL_CHECK(walk.walk_orphan_widgets(first));
    return fields;
}

std::string form_fields_to_json(const std::vector<FormField>& fields) {
    std::string out = "[";
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        out += "{\"name\":\"";
        json_escape(fields[i].name, out);
        out += "\",\"kind\":\"";
        out += field_kind_name(fields[i].kind);
        out += "\",\"value\":\"";
        json_escape(fields[i].value, out);
        out += "\"}";
    }
    out += ']';
    return out;
}

}  // namespace ostrivel
