// Filling fields by full name, and the form-fill text of the C interface.
#include "internal.hpp"
#include "ostrivel/forms.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel {

using namespace forms_internal;

namespace {

// The widget's /Rect, or a default box when it has none that can be read.
Rectangle widget_box(const Document& document, const PdfObject& widget) {
    if (auto* rect = dict_get(widget, "Rect")) {
        auto r = read_rectangle(document, *rect);
        if (r.ok()) return *r;
    }
    return Rectangle{0, 0, 120, 20};
}

// The widget's normal appearance states, when /AP /N is a dictionary of them. (A stream is a
// single appearance for every state, not a set of named states.)
const Dictionary* normal_states(const Document& document, const PdfObject& widget) {
    const PdfObject* normal = widget_normal_appearance(document, widget);
    return normal ? normal->as_dict() : nullptr;
}

// A button widget's own on state: the first name of its normal states other than /Off.
std::optional<std::string> on_state(const Document& document, const PdfObject& widget) {
    const Dictionary* states = normal_states(document, widget);
    if (!states) return std::nullopt;
    for (const auto& state : *states)
        if (state.key != "Off") return state.key;
    return std::nullopt;
}

// The state a fill value selects among a button field's widgets (their on states, in widget
// order): a widget's own state name; the state of the widget whose /Opt export value it is; for
// a check box, any truthy word selects the first on state (Yes when no widget has one). None
// means off. A radio value that names no state stays the value itself, so that /V holds it.
std::optional<std::string> chosen_state(const FormField& field, const std::vector<std::optional<std::string>>& states,
                                        const std::string& value) {
    for (const auto& state : states)
        if (state && *state == value) return value;
    for (size_t i = 0; i < field.options.size() && i < states.size(); ++i)
        if (states[i] && field.options[i].export_value == value) return states[i];
    if (field.kind == FieldKind::Radio) return value;
    if (!is_checked_value(value)) return std::nullopt;
    for (const auto& state : states)
        if (state) return state;
    return std::string("Yes");
}

// Sets the node's /V, or removes it for no value.
void put_value(Dictionary& node, const std::optional<PdfObject>& value) {
    if (value)
        node.set("V", *value);
    else
        node.remove("V");
}

// Nodes between a widget and its field (kids without /T, or the widget itself) that hold a /V
// of their own get the field's new value too, so that a viewer looking up from the widget finds
// it. A password's value is removed from them instead.
void set_member_values(Document& document, const FormField& field, const std::optional<PdfObject>& value) {
    std::vector<Dictionary*> between;
    for (ObjectId node : field.widgets) {
        // Only a chain that reaches the field is between the widget and it.
        between.clear();
        for (uint64_t step = 0; node != field.id; ++step) {
            Dictionary* dict = stored_dictionary(document, node);
            const PdfObject* parent = dict ? dict->get("Parent") : nullptr;
            if (!parent || !parent->as_reference() || step > document.limits.max_recursion_depth) {
                between.clear();
                break;
            }
            between.push_back(dict);
            node = *parent->as_reference();
        }
        for (Dictionary* dict : between)
            if (dict->contains("V")) put_value(*dict, value);
    }
}

void set_value(Document& document, const FormField& field, const std::optional<PdfObject>& value) {
    if (Dictionary* dict = stored_dictionary(document, field.id)) put_value(*dict, value);
    set_member_values(document, field, value);
}

// Check boxes and radio buttons: only the widgets whose own on state is the chosen one are on.
// Their appearances stay; a check box widget without a state dictionary gets new appearances.
Status fill_buttons(Document& document, const FormField& field, const std::string& value) {
    std::vector<std::optional<std::string>> states;
    states.reserve(field.widgets.size());
    for (ObjectId widget_id : field.widgets) {
        const PdfObject* widget = OSTRIVEL_TRY(object_at(document, widget_id));
        states.push_back(on_state(document, *widget));
    }
    const std::optional<std::string> chosen = chosen_state(field, states, value);
    const PdfObject off = PdfObject::name("Off");
    const PdfObject v = chosen ? PdfObject::name(*chosen) : off;
    set_value(document, field, v);

    const double size = font_size_from_da(field.default_appearance);
    for (size_t i = 0; i < field.widgets.size(); ++i) {
        const ObjectId widget_id = field.widgets[i];
        if (states[i]) {
            if (Dictionary* dict = stored_dictionary(document, widget_id)) dict->set("AS", states[i] == chosen ? v : off);
            continue;
        }
        if (field.kind == FieldKind::Radio) {
            // A button without its own states cannot show one.
            if (Dictionary* dict = stored_dictionary(document, widget_id)) dict->set("AS", off);
            continue;
        }
        const PdfObject* widget = OSTRIVEL_TRY(object_at(document, widget_id));
        PdfObject appearance = widget_appearance(document, field.kind, widget_box(document, *widget), value, size,
                                                 field.quadding, field.flags, widget_look(document, *widget),
                                                 chosen ? *chosen : "Yes");
        if (Dictionary* dict = stored_dictionary(document, widget_id)) {
            dict->set("AP", Dictionary{{"N", std::move(appearance)}});
            dict->set("AS", v);
        }
    }
    return {};
}

std::string_view trim_white_space(std::string_view text) {
    std::u32string chars = utf8_to_u32(text);
    // Count bytes of the leading and trailing white space through their UTF-8 lengths.
    auto utf8_length = [](char32_t c) -> size_t { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; };
    size_t begin = 0, end = chars.size(), front = 0, back = 0;
    while (begin < end && is_unicode_white_space(chars[begin])) front += utf8_length(chars[begin++]);
    while (end > begin && is_unicode_white_space(chars[end - 1])) back += utf8_length(chars[--end]);
    return text.substr(front, text.size() - front - back);
}

std::string_view trim_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

}  // namespace

Result<uint64_t> fill_form_fields(Document& document, const FormFillValues& values) {
    // A page that cannot be read fails the fill, form or not: the document written from it would
    // lack that page.
    if (auto unreadable = unreadable_page(document)) return *unreadable;
    std::vector<FormField> fields = OSTRIVEL_TRY(list_form_fields(document));
    // The document is written with every page listed, as other readers will read it.
    mend_damaged_pages(document);
    OSTRIVEL_TRY(ensure_acroform(document));
    uint64_t count = 0;
    for (const FormField& field : fields) {
        auto match = values.find(field.name);
        if (match == values.end()) continue;
        const std::string& value = match->second;
        ++count;
        if (field.kind == FieldKind::Checkbox || field.kind == FieldKind::Radio) {
            OSTRIVEL_CHECK(fill_buttons(document, field, value));
            continue;
        }
        // A password is never stored: only its asterisks are drawn.
        const bool keep_value = !(field.kind == FieldKind::Text && (field.flags & kPasswordFlag));
        set_value(document, field, keep_value ? std::optional<PdfObject>(form_text_string(value)) : std::nullopt);

        const double size = font_size_from_da(field.default_appearance);
        for (ObjectId widget_id : field.widgets) {
            const PdfObject* widget = OSTRIVEL_TRY(object_at(document, widget_id));
            PdfObject appearance = widget_appearance(document, field.kind, widget_box(document, *widget), value, size,
                                                     field.quadding, field.flags, widget_look(document, *widget), "Yes");
            if (Dictionary* dict = stored_dictionary(document, widget_id)) dict->set("AP", Dictionary{{"N", std::move(appearance)}});
        }
    }
    return count;
}

Result<FormFillValues> parse_flat_json_object(std::string_view json) {
    if (lossy_utf8(json) != json) return PdfError::acroform("Form-fill JSON is not valid UTF-8");
    std::string_view body = trim_white_space(json);
    while (!body.empty() && body.front() == '{') body.remove_prefix(1);
    while (!body.empty() && body.back() == '}') body.remove_suffix(1);
    FormFillValues values;
    size_t start = 0;
    for (;;) {
        size_t comma = body.find(',', start);
        std::string_view piece = body.substr(start, comma == body.npos ? body.npos : comma - start);
        if (size_t colon = piece.find(':'); colon != piece.npos) {
            std::string_view key = trim_quotes(trim_white_space(piece.substr(0, colon)));
            std::string_view value = trim_quotes(trim_white_space(piece.substr(colon + 1)));
            if (!key.empty()) values[std::string(key)] = std::string(value);
        }
        if (comma == body.npos) break;
        start = comma + 1;
    }
    return values;
}

}  // namespace ostrivel
