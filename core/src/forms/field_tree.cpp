// The AcroForm field tree read into a flat list of terminal fields.
#include <memory>
#include <unordered_map>

#include "internal.hpp"
#include "ostrivel/extract.hpp"
#include "ostrivel/forms.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel {

using namespace forms_internal;

namespace {

constexpr std::string_view kDefaultAppearance = "/Helv 11 Tf 0 g";

PdfError depth_exceeded() { return PdfError::security_limit("AcroForm field tree depth exceeded"); }

// What a node hands down to its child fields. Options are shared: a parent's list is not copied
// for every child.
struct InheritedAttributes {
    std::optional<int64_t> max_len;
    std::string default_appearance;
    std::shared_ptr<const std::vector<FieldOption>> options;
    std::optional<std::string> field_type;
    int64_t quadding = 0;
    uint32_t flags = 0;
};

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
    Result<std::shared_ptr<const std::vector<FieldOption>>> read_options(const Array& array);

    const Document& document_;
    std::vector<FormField>& out_;
    std::unordered_map<ObjectId, bool, ObjectIdHash> finished_;  // false while the node is walked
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

Status FieldWalk::walk(ObjectId id, const std::string& parent_name, const InheritedAttributes& inherited,
                       uint64_t depth) {
    if (depth > document_.limits.max_recursion_depth) return depth_exceeded();
    auto [state, first_visit] = finished_.try_emplace(id, false);
    if (!first_visit) {
        if (!state->second) return depth_exceeded();
        return {};
    }
    OSTRIVEL_CHECK(charge_visits(1));
    const PdfObject* object = OSTRIVEL_TRY(object_at(document_, id));
    const Dictionary* dict = object->dict();
    if (!dict) {
        finished_[id] = true;
        return {};
    }

    std::string partial;
    if (auto* t = dict->get("T"); t && t->as_string()) partial = OSTRIVEL_TRY(decoded(*t->as_string()));
    std::string full_name;
    if (parent_name.empty()) {
        full_name = std::move(partial);
    } else if (partial.empty()) {
        full_name = parent_name;
    } else {
        full_name = parent_name + "." + partial;
    }
    OSTRIVEL_CHECK(charge_text(full_name.size()));

    InheritedAttributes attributes = inherited;
    if (auto* ft = dict->get("FT"); ft && ft->as_name()) attributes.field_type = ft->as_name()->bytes;
    if (auto* ff = dict->get("Ff"); ff && ff->as_int()) attributes.flags = uint32_t(uint64_t(*ff->as_int()));
    if (auto* da = dict->get("DA"); da && da->as_string())
        attributes.default_appearance = OSTRIVEL_TRY(decoded(*da->as_string()));
    if (auto* q = dict->get("Q"); q && q->as_int()) attributes.quadding = *q->as_int();
    if (auto* m = dict->get("MaxLen"); m && m->as_int() && *m->as_int() > 0) attributes.max_len = *m->as_int();
    if (auto* opt = dict->get("Opt")) {
        const PdfObject* resolved = OSTRIVEL_TRY(resolve(document_, *opt));
        if (auto* array = resolved->as_array()) attributes.options = OSTRIVEL_TRY(read_options(*array));
    }

    std::vector<ObjectId> widget_kids;
    std::vector<ObjectId> child_fields;
    if (auto* kids = dict->get("Kids")) {
        const PdfObject* resolved = OSTRIVEL_TRY(resolve(document_, *kids));
        if (auto* array = resolved->as_array()) {
            OSTRIVEL_CHECK(charge_visits(array->size()));
            for (const PdfObject& element : *array) {
                auto* ref = element.as_reference();
                if (!ref) continue;
                auto kid = object_at(document_, *ref);
                if (!kid.ok()) continue;
                const Dictionary* kid_dict = (*kid)->as_dict();
                if (!kid_dict) continue;
                if (!kid_dict->contains("T")) {
                    auto* subtype = kid_dict->get("Subtype");
                    if (subtype && subtype->is_name("Widget")) {
                        widget_kids.push_back(*ref);
                        continue;
                    }
                }
                child_fields.push_back(*ref);
            }
        }
    }

    if (!child_fields.empty()) {
        for (ObjectId child : child_fields) OSTRIVEL_CHECK(walk(child, full_name, attributes, depth + 1));
        finished_[id] = true;
        return {};
    }

    FormField field;
    field.name = std::move(full_name);
    field.kind = kind_of(attributes.field_type, attributes.flags);
    field.value = OSTRIVEL_TRY(value_text(dict->get("V")));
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
    field.widgets = widget_kids.empty() ? std::vector<ObjectId>{id} : std::move(widget_kids);
    if (auto widget = object_at(document_, field.widgets.front()); widget.ok()) {
        if (auto* rect = dict_get(**widget, "Rect")) {
            auto r = read_rectangle(document_, *rect);
            if (r.ok()) field.rect = *r;
        }
    }
    out_.push_back(std::move(field));
    finished_[id] = true;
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

    const PdfObject* fields_entry = form->get("Fields");
    if (!fields_entry) return fields;
    const PdfObject* roots = OSTRIVEL_TRY(resolve(document, *fields_entry));
    const Array* array = roots->as_array();
    if (!array) return fields;
    OSTRIVEL_CHECK(walk.charge_visits(array->size()));
    for (const PdfObject& element : *array) {
        auto* ref = element.as_reference();
        if (!ref) continue;
        OSTRIVEL_CHECK(walk.walk(*ref, "", first, 0));
    }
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
