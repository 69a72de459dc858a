// Field appearances: the text and check box streams drawn for widgets, the AcroForm every
// filled or generated form needs, and the small text rules they share.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <system_error>

#include "ostrivel/filters.hpp"
#include "ostrivel/fonts.hpp"
#include "internal.hpp"
#include "ostrivel/forms.hpp"
#include "ostrivel/syntax.hpp"
#include "ostrivel/writer.hpp"

namespace ostrivel {

using namespace forms_internal;

namespace {

void append(std::string& out, std::string_view text) { out += text; }

// Two fixed decimals, as every number of the appearance templates.
void append_number(std::string& out, double value) { out += format_fixed(value, 2); }

// Numbers as append_number writes them, one space between them.
void append_numbers(std::string& out, std::initializer_list<double> values) {
    bool first = true;
    for (double value : values) {
        if (!first) out += ' ';
        append_number(out, value);
        first = false;
    }
}

PdfObject real_box(double w, double h) { return Array{PdfObject(0.0), PdfObject(0.0), PdfObject(w), PdfObject(h)}; }

// The box a widget's appearance is drawn in: width and height along its own axes, and the
// matrix that turns it onto the widget's /Rect.
struct Frame {
    double w = 0, h = 0;
    int rotation = 0;

    // The turned box covers [0 0 page_w page_h] again, so the appearance still lies on the
    // widget's box when it is painted by translation alone.
    std::optional<Array> matrix() const {
        auto m = [](double a, double b, double c, double d, double e, double f) {
            return Array{PdfObject(a), PdfObject(b), PdfObject(c), PdfObject(d), PdfObject(e), PdfObject(f)};
        };
        switch (rotation) {
            case 90: return m(0, 1, -1, 0, h, 0);
            case 180: return m(-1, 0, 0, -1, w, h);
            case 270: return m(0, -1, 1, 0, 0, w);
            default: return std::nullopt;
        }
    }
};

// The frame of a widget box turned by `rotation`: a quarter turn swaps the axes.
Frame frame_of(double box_w, double box_h, int rotation) {
    if (rotation == 90 || rotation == 270) return Frame{box_h, box_w, rotation};
    return Frame{box_w, box_h, rotation};
}

// A Flate-compressed Form XObject of the given content; returns its number.
uint32_t add_form_xobject(Document& document, std::string_view content, const Frame& frame,
                          std::optional<Dictionary> resources) {
    Bytes compressed = flate_encode(as_bytes(content));
    Dictionary dict;
    dict.set("Type", PdfObject::name("XObject"));
    dict.set("Subtype", PdfObject::name("Form"));
    dict.set("BBox", real_box(frame.w, frame.h));
    if (auto matrix = frame.matrix()) dict.set("Matrix", std::move(*matrix));
    if (resources) dict.set("Resources", std::move(*resources));
    dict.set("Filter", PdfObject::name("FlateDecode"));
    dict.set("Length", int64_t(compressed.size()));
    return add_object(document, PdfStream{std::move(dict), SharedBytes(std::move(compressed))});
}

double text_width(std::u32string_view text, double size) {
    double width = 0;
    for (char32_t c : text) width += helvetica_char_width(c);
    return width * size / 1000;
}

// Whether the whole token is a decimal number: optional sign, digits with an optional point
// (at least one digit), optional exponent. Words such as inf and nan are left out: they never
// give a usable size.
bool is_decimal_token(std::string_view t) {
    size_t i = 0, n = t.size();
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        size_t exponent = 0;
        while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == n;
}

std::vector<std::u32string_view> split_white_space(std::u32string_view text) {
    std::vector<std::u32string_view> tokens;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_unicode_white_space(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !is_unicode_white_space(text[i])) ++i;
        if (i > start) tokens.push_back(text.substr(start, i - start));
    }
    return tokens;
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

// The lines of the text appearance, as characters.
std::vector<std::u32string> wrap_chars(std::u32string_view text, double size, double width) {
    double available = width - 6;
    double space = helvetica_char_width(U' ') * size / 1000;
    std::vector<std::u32string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(U'\n', start);
        std::u32string_view paragraph = text.substr(start, end == std::u32string_view::npos ? text.npos : end - start);
        std::u32string current;
        double current_width = 0;
        for (std::u32string_view word : split_white_space(paragraph)) {
            double word_width = text_width(word, size);
            double candidate = current.empty() ? word_width : current_width + space + word_width;
            if (candidate <= available || current.empty()) {
                if (!current.empty()) current += U' ';
                current += word;
                current_width = candidate;
            } else {
                lines.push_back(std::move(current));
                current.assign(word);
                current_width = word_width;
            }
        }
        lines.push_back(std::move(current));
        if (end == std::u32string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// A colour operator for /MK colour components: none for an empty array (transparent), else
// gray, RGB or CMYK by the count, with `fill` choosing the fill or the stroke operator.
void append_colour(std::string& out, const std::vector<double>& components, bool fill) {
    for (double c : components) {
        append(out, format_fixed(c, 4));
        append(out, " ");
    }
    switch (components.size()) {
        case 1: append(out, fill ? "g" : "G"); break;
        case 3: append(out, fill ? "rg" : "RG"); break;
        default: append(out, fill ? "k" : "K"); break;
    }
}

// The background and border of a new appearance: the widget's /MK colours when it has /MK,
// else the default light fill and grey frame.
void append_background_and_border(std::string& out, const Frame& frame, const WidgetLook& look) {
    const double w = frame.w, h = frame.h;
    if (!look.has_mk) {
        append(out, "0.98 0.98 0.99 rg 0 0 ");
        append_numbers(out, {w, h});
        append(out, " re f\n0.4 0.4 0.4 RG 0.75 w 0.375 0.375 ");
        append_numbers(out, {std::max(w - 0.75, 1.0), std::max(h - 0.75, 1.0)});
        append(out, " re S\n");
        return;
    }
    if (!look.background.empty()) {
        append_colour(out, look.background, true);
        append(out, " 0 0 ");
        append_numbers(out, {w, h});
        append(out, " re f\n");
    }
    if (!look.border.empty() && look.border_width > 0) {
        const double bw = look.border_width;
        append_colour(out, look.border, false);
        append(out, " ");
        append(out, format_fixed(bw, 4));
        append(out, " w ");
        append_numbers(out, {bw / 2, bw / 2, std::max(w - bw, 1.0), std::max(h - bw, 1.0)});
        append(out, " re S\n");
    }
}

uint32_t text_appearance(Document& document, const Frame& frame, const WidgetLook& look, std::string_view text,
                         double size, int64_t quadding, uint32_t flags) {
    const double w = frame.w, h = frame.h;
    std::u32string chars = utf8_to_u32(text);
    // A password is never drawn: one asterisk stands for each character.
    if (flags & kPasswordFlag) chars.assign(chars.size(), U'*');
    std::vector<std::u32string> lines;
    double y0;
    if (flags & kMultilineFlag) {
        lines = wrap_chars(chars, size, w);
        y0 = h - size - 3;
    } else {
        lines.push_back(std::move(chars));
        y0 = (h - size) * 0.5 + 2;
    }
    y0 = std::max(y0, 2.0);
    double step = size * 1.25;

    // The widget's own colours are drawn whole, before the text is clipped to the inside of its
    // border; the default look is drawn inside the clip.
    std::string content;
    if (look.has_mk) append_background_and_border(content, frame, look);
    const double inset = look.has_mk ? std::max(look.border.empty() ? 0.0 : look.border_width, 1.0) : 1.0;
    append(content, "/Tx BMC q ");
    if (look.has_mk) {
        append_numbers(content, {inset, inset});
        append(content, " ");
    } else {
        append(content, "1 1 ");
    }
    append_numbers(content, {std::max(w - 2 * inset, 1.0), std::max(h - 2 * inset, 1.0)});
    append(content, " re W n\n");
    if (!look.has_mk) append_background_and_border(content, frame, look);
    append(content, "BT /Helv ");
    append_number(content, size);
    append(content, " Tf 0 g\n");
    for (size_t i = 0; i < lines.size(); ++i) {
        double y = y0 - double(i) * step;
        if (y < -size) break;
        double tw = text_width(lines[i], size);
        double x = quadding == 1 ? std::max((w - tw) * 0.5, 2.0) : quadding == 2 ? std::max(w - tw - 3, 2.0) : 3.0;
        append(content, "1 0 0 1 ");
        append_numbers(content, {x, y});
        append(content, " Tm ");
        Bytes shown;
        serialize_object(PdfObject::string(encode_win_ansi(to_utf8(lines[i]))), shown);
        content.append(shown.begin(), shown.end());
        append(content, " Tj\n");
    }
    append(content, "ET Q EMC\n");

    uint32_t font = add_object(document, standard_font_dictionary(StandardFont::Helvetica));
    Dictionary fonts;
    fonts.set("Helv", ObjectId{font, 0});
    Dictionary resources;
    resources.set("Font", std::move(fonts));
    return add_form_xobject(document, content, frame, std::move(resources));
}

// The quarter turn that a matrix makes (0, 90, 180 or 270 degrees counterclockwise); none for
// any other matrix.
std::optional<int> quarter_turn(const Document& document, const PdfObject* matrix) {
    const PdfObject* value = resolve_or_null(document, matrix);
    const Array* m = value ? value->as_array() : nullptr;
    if (!m || m->size() < 4) return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        auto n = (*m)[i].as_number();
        if (!n) return std::nullopt;
        v[i] = *n;
    }
    // Only the signs of a turn matter: a scaled turn is still that turn.
    auto sign = [](double x) { return x > 1e-9 ? 1 : x < -1e-9 ? -1 : 0; };
    const int a = sign(v[0]), b = sign(v[1]), c = sign(v[2]), d = sign(v[3]);
    if (a > 0 && b == 0 && c == 0 && d > 0) return 0;
    if (a == 0 && b > 0 && c < 0 && d == 0) return 90;
    if (a < 0 && b == 0 && c == 0 && d < 0) return 180;
    if (a == 0 && b < 0 && c > 0 && d == 0) return 270;
    return std::nullopt;
}

// /MK colour components: one (gray), three (RGB) or four (CMYK) numbers, each clamped to 0..1;
// anything else is transparent.
std::vector<double> colour_components(const Document& document, const PdfObject* value) {
    const PdfObject* resolved = resolve_or_null(document, value);
    const Array* array = resolved ? resolved->as_array() : nullptr;
    if (!array || (array->size() != 1 && array->size() != 3 && array->size() != 4)) return {};
    std::vector<double> components;
    for (const PdfObject& element : *array) {
        auto n = element.as_number();
        if (!n || !std::isfinite(*n)) return {};
        components.push_back(std::clamp(*n, 0.0, 1.0));
    }
    return components;
}

// The /Matrix of the appearance a widget shows now: its normal appearance stream, or the first
// stream of its normal state dictionary.
const PdfObject* present_matrix(const Document& document, const PdfObject& widget) {
    const PdfObject* normal = widget_normal_appearance(document, widget);
    if (!normal) return nullptr;
    if (normal->as_stream()) return dict_get(*normal, "Matrix");
    if (const Dictionary* states = normal->as_dict()) {
        for (const auto& state : *states) {
            const PdfObject* stream = resolve_or_null(document, &state.value);
            if (stream && stream->as_stream()) return dict_get(*stream, "Matrix");
        }
    }
    return nullptr;
}

// Thicker borders than this are drawn this thick: no real form comes near it.
constexpr double kMaxBorderWidth = 100;

}  // namespace

WidgetLook forms_internal::widget_look(const Document& document, const PdfObject& widget) {
    WidgetLook look;
    const PdfObject* mk_value = resolve_or_null(document, dict_get(widget, "MK"));
    const Dictionary* mk = mk_value ? mk_value->dict() : nullptr;
    std::optional<int> rotation;
    if (mk) {
        look.has_mk = true;
        look.background = colour_components(document, mk->get("BG"));
        look.border = colour_components(document, mk->get("BC"));
        const PdfObject* r = resolve_or_null(document, mk->get("R"));
        if (auto degrees = r ? r->as_number() : std::nullopt; degrees && std::isfinite(*degrees)) {
            double turn = std::fmod(*degrees, 360.0);
            if (turn < 0) turn += 360;
            if (turn == 0 || turn == 90 || turn == 180 || turn == 270) rotation = int(turn);
        }
    }
    if (!rotation) rotation = quarter_turn(document, present_matrix(document, widget));
    look.rotation = rotation.value_or(0);
    const PdfObject* bs = resolve_or_null(document, dict_get(widget, "BS"));
    const PdfObject* width = bs ? resolve_or_null(document, dict_get(*bs, "W")) : nullptr;
    if (auto w = width ? width->as_number() : std::nullopt; w && std::isfinite(*w) && *w >= 0)
        look.border_width = std::min(*w, kMaxBorderWidth);
    return look;
}

double forms_internal::usable_font_size(double size) {
    if (!std::isfinite(size) || size <= 0) return kDefaultFieldFontSize;
    return std::min(size, kMaxFieldFontSize);
}

namespace {

uint32_t checkbox_stream(Document& document, bool on, const Frame& frame, const WidgetLook& look) {
    const double width = frame.w, height = frame.h;
    std::string content;
    append(content, "q ");
    if (look.has_mk) {
        append_background_and_border(content, frame, look);
    } else {
        append(content, "1 1 1 rg 0 0 ");
        append_numbers(content, {width, height});
        append(content, " re f 0 0 0 RG 1 w 0.5 0.5 ");
        append_numbers(content, {std::max(width - 1, 1.0), std::max(height - 1, 1.0)});
        append(content, " re S ");
    }
    if (on) {
        append(content, look.has_mk ? "0 0 0 RG 1.5 w " : "1.5 w ");
        append_numbers(content, {0.2 * width, 0.5 * height});
        append(content, " m ");
        append_numbers(content, {0.42 * width, 0.25 * height});
        append(content, " l ");
        append_numbers(content, {0.82 * width, 0.78 * height});
        append(content, " l S ");
    }
    append(content, "Q\n");
    return add_form_xobject(document, content, frame, std::nullopt);
}

}  // namespace

uint32_t checkbox_appearance(Document& document, bool on, double width, double height) {
    return checkbox_stream(document, on, Frame{width, height, 0}, WidgetLook{});
}

PdfObject build_field_appearance(Document& document, FieldKind kind, const Rectangle& box, std::string_view text,
                                 double font_size, int64_t quadding, uint32_t flags) {
    return widget_appearance(document, kind, box, text, font_size, quadding, flags, WidgetLook{}, "Yes");
}

PdfObject forms_internal::widget_appearance(Document& document, FieldKind kind, const Rectangle& box,
                                            std::string_view text, double font_size, int64_t quadding, uint32_t flags,
                                            const WidgetLook& look, std::string_view on_state) {
    // Boxes come from files: a non-finite corner gives the smallest box rather than a number
    // that content cannot hold.
    auto extent = [](double a, double b) {
        double d = std::fabs(b - a);
        return std::isfinite(d) ? std::max(d, 4.0) : 4.0;
    };
    const Frame frame = frame_of(extent(box.x0, box.x1), extent(box.y0, box.y1), look.rotation);
    if (kind == FieldKind::Checkbox) {
        uint32_t on = checkbox_stream(document, true, frame, look);
        uint32_t off = checkbox_stream(document, false, frame, look);
        Dictionary states;
        states.set("Off", ObjectId{off, 0});
        states.set(on_state, ObjectId{on, 0});
        return states;
    }
    // The password bit belongs to text fields only; other kinds use bit 14 for nothing.
    if (kind != FieldKind::Text) flags &= ~kPasswordFlag;
    return ObjectId{text_appearance(document, frame, look, text, usable_font_size(font_size), quadding, flags), 0};
}

std::vector<std::string> wrap_field_text(std::string_view text, double size, double width) {
    std::vector<std::string> lines;
    for (const auto& line : wrap_chars(utf8_to_u32(text), size, width)) lines.push_back(to_utf8(line));
    return lines;
}

bool is_checked_value(std::string_view text) {
    std::u32string chars = utf8_to_u32(text);
    size_t begin = 0, end = chars.size();
    while (begin < end && is_unicode_white_space(chars[begin])) ++begin;
    while (end > begin && is_unicode_white_space(chars[end - 1])) --end;
    std::u32string word = chars.substr(begin, end - begin);
    for (char32_t& c : word)
        if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    for (std::u32string_view yes : {U"1", U"x", U"on", U"yes", U"true", U"checked"})
        if (word == yes) return true;
    return false;
}

double font_size_from_da(std::string_view da) {
    std::u32string chars = utf8_to_u32(da);
    auto tokens = split_white_space(chars);
    for (size_t k = 1; k < tokens.size(); ++k) {
        if (tokens[k] != U"Tf") continue;
        std::string number = to_utf8(tokens[k - 1]);
        if (!is_decimal_token(number)) continue;
        std::string_view digits = number;
        if (digits.front() == '+') digits.remove_prefix(1);
        double size = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), size);
        if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) continue;
        if (std::isfinite(size) && size > 0) return std::min(size, kMaxFieldFontSize);
    }
    return kDefaultFieldFontSize;
}

PdfObject form_text_string(std::string_view text) {
    bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
    return PdfObject::string(printable ? std::string(text) : encode_text_string_utf16(text));
}

Result<ObjectId> ensure_acroform(Document& document) {
    ObjectId root = OSTRIVEL_TRY(root_id(document));
    const Dictionary* catalog = OSTRIVEL_TRY(get_catalog(document));
    const PdfObject* entry = catalog->get("AcroForm");
    if (entry) {
        if (auto* ref = entry->as_reference()) {
            ObjectId id = *ref;
            if (Dictionary* form = stored_dictionary(document, id)) form->remove("NeedAppearances");
            return id;
        }
    }
    // A direct AcroForm moves into an object of its own, with its fields and other entries.
    std::optional<Dictionary> direct;
    if (entry && entry->as_dict()) direct = *entry->as_dict();
    ObjectId id;
    if (direct) {
        direct->remove("NeedAppearances");
        id = ObjectId{add_object(document, std::move(*direct)), 0};
    } else {
        uint32_t font = add_object(document, standard_font_dictionary(StandardFont::Helvetica));
        Dictionary fonts;
        fonts.set("Helv", ObjectId{font, 0});
        Dictionary resources;
        resources.set("Font", std::move(fonts));
        Dictionary form;
        form.set("DA", PdfObject::string("/Helv 11 Tf 0 g"));
        form.set("DR", std::move(resources));
        form.set("Fields", Array{});
        id = ObjectId{add_object(document, std::move(form)), 0};
    }
    if (Dictionary* catalog_entry = stored_dictionary(document, root)) catalog_entry->set("AcroForm", id);
    return id;
}

}  // namespace ostrivel
