// Filling fields by full name, and the form-fill text of the C interface.
#include "internal.hpp"
#include "ostrivel/forms.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel {

using namespace forms_internal;

namespace {

// Whether the widget has a normal appearance for the state `state`.
bool has_normal_state(const Document& document, const PdfObject& widget, std::string_view state) {
    const PdfObject* ap = dict_get(widget, "AP");
    if (!ap) return false;
    auto appearances = resolve(document, *ap);
    if (!appearances.ok()) return false;
    const PdfObject* normal = dict_get(**appearances, "N");
    if (!normal) return false;
    auto states = resolve(document, *normal);
    if (!states.ok()) return false;
    // A stream is a single appearance for every state, not a set of named states.
    const Dictionary* dict = (*states)->as_dict();
    return dict && dict->contains(state);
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
    std::vector<FormField> fields = OSTRIVEL_TRY(list_form_fields(document));
    OSTRIVEL_TRY(ensure_acroform(document));
    uint64_t count = 0;
    for (const FormField& field : fields) {
        auto match = values.find(field.name);
        if (match == values.end()) continue;
        const std::string& value = match->second;
        double size = font_size_from_da(field.default_appearance);

        PdfObject v;
        bool keep_value = true;
        switch (field.kind) {
            case FieldKind::Checkbox:
                v = PdfObject::name(is_checked_value(value) ? "Yes" : "Off");
                break;
            case FieldKind::Radio:
                v = PdfObject::name(value);
                break;
            default:
                // A password is never stored: only its asterisks are drawn.
                keep_value = !(field.kind == FieldKind::Text && (field.flags & kPasswordFlag));
                v = form_text_string(value);
                break;
        }
        if (Dictionary* dict = table_dict(document, field.id)) {
            if (keep_value)
                dict->set("V", v);
            else
                dict->remove("V");
        }

        for (ObjectId widget_id : field.widgets) {
            const PdfObject* widget = OSTRIVEL_TRY(object_at(document, widget_id));
            if (field.kind == FieldKind::Radio) {
                // The buttons keep their own appearances; the one whose on state is the value
                // shows it, every other one is off.
                PdfObject state = has_normal_state(document, *widget, value) ? v : PdfObject::name("Off");
                if (Dictionary* dict = table_dict(document, widget_id)) dict->set("AS", std::move(state));
                continue;
            }
            Rectangle box{0, 0, 120, 20};
            if (auto* rect = dict_get(*widget, "Rect")) {
                auto r = read_rectangle(document, *rect);
                if (r.ok()) box = *r;
            }
            PdfObject appearance =
                build_field_appearance(document, field.kind, box, value, size, field.quadding, field.flags);
            if (Dictionary* dict = table_dict(document, widget_id)) {
                Dictionary ap;
                ap.set("N", std::move(appearance));
                dict->set("AP", std::move(ap));
                if (field.kind == FieldKind::Checkbox) dict->set("AS", v);
            }
        }
        ++count;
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
