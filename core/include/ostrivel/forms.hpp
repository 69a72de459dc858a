// Interactive forms (AcroForm): the field tree as a flat list, filling fields with new
// appearances, flattening widgets into page content, and the fields of generated documents.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrivel/document.hpp"
#include "ostrivel/object.hpp"

namespace ostrivel {

// ---------------------------------------------------------------------------------------------
// Field tree and listing

// The kind of a terminal field, from its inherited /FT and /Ff.
enum class FieldKind : uint8_t {
    Text,        // /FT absent, /Tx, or any name not listed below
    Checkbox,    // /Btn with neither the radio (0x8000) nor the push-button (0x10000) flag
    Radio,       // /Btn with 0x8000 and without 0x10000
    PushButton,  // /Btn with 0x10000
    ComboBox,    // /Ch with 0x20000
    ListBox,     // /Ch without 0x20000
    Signature,   // /Sig
};

// "Text", "Checkbox", "Radio", "PushButton", "ComboBox", "ListBox" or "Signature".
std::string_view field_kind_name(FieldKind kind);

// One /Opt entry of a choice field.
struct FieldOption {
    std::string export_value;  // the value a chosen option gives the field
    std::string display;       // the text shown for it
};

// One terminal field as listed. Every text is a copy: nothing refers back into the document.
struct FormField {
    std::string name;  // full dotted name
    FieldKind kind = FieldKind::Text;
    std::string value;  // the text of /V; "" when there is none
    std::optional<std::string> default_value;  // the text of /DV when it is not ""
    uint32_t flags = 0;                          // inherited /Ff
    int64_t quadding = 0;                        // inherited /Q, else the AcroForm's, else 0
    std::optional<int64_t> max_len;              // inherited /MaxLen above 0
    std::string default_appearance;              // inherited /DA, else the AcroForm's, else "/Helv 11 Tf 0 g"
    std::vector<FieldOption> options;            // inherited /Opt
    ObjectId id;                                 // the field dictionary
    std::vector<ObjectId> widgets;  // widget annotations in /Kids order, or the field itself; never empty
    std::optional<Rectangle> rect;  // /Rect of the first widget, as written (not normalised)
};

// A shared field tree is walked once per node: a node met again on another branch lists nothing
// more. The walk is also bounded in total; past these it fails with SecurityLimit.
inline constexpr uint64_t kMaxFieldTreeVisits = uint64_t(1) << 20;  // nodes, kid and option entries
inline constexpr uint64_t kMaxFieldTextBytes = uint64_t(1) << 24;   // texts copied into the list

// The terminal fields of the document's AcroForm, depth first in /Fields and /Kids order. A kid
// without /T is no field of its own but a piece of its parent field: a widget, or a node between
// the field and its widgets. A field with child fields is listed too when widgets of its own show
// it. A field without /V shows the first /V of its pieces, else the nearest one above it. Widgets
// on the pages that /Fields does not reach (a damaged or incomplete /Fields) are listed after,
// with the field tree above them found through /Parent. Only reads. Nesting deeper than
// max_recursion_depth, or a /Kids loop, fails with SecurityLimit "AcroForm field tree depth
// exceeded"; malformed entries are skipped or defaulted.
Result<std::vector<FormField>> list_form_fields(const Document& document);

// The listing as the C interface returns it: [{"name":"…","kind":"…","value":"…"},…], compact.
std::string form_fields_to_json(const std::vector<FormField>& fields);

// ---------------------------------------------------------------------------------------------
// Filling and appearances

// Full field name -> value text.
using FormFillValues = std::map<std::string, std::string>;

// Largest font size an appearance is drawn with; no real form comes near it.
inline constexpr double kMaxFieldFontSize = 10000;
inline constexpr double kDefaultFieldFontSize = 11;

// Writes each named field's value and gives each of its widgets a new normal appearance, drawn in
// the widget's turn (/MK /R, else the /Matrix of its present appearance) and colours (/MK /BG and
// /BC). Check boxes and radio buttons keep their appearances: the value chooses a widget's own on
// state (the name in its /AP /N other than /Off), by that name, by the /Opt export value of its
// position, or, for a check box, by a truthy word (the first on state); /V becomes that name,
// and only the widgets whose on state it is show it (/AS), the others /Off. A check box widget
// without states of its own gets new appearances under that name (Yes when none is known). A
// radio value naming no state is stored as it is. Nodes between the field and its widgets that
// hold a /V get the new one too. Password fields: one asterisk per character, and the value
// itself is never stored. The AcroForm loses /NeedAppearances, or is created. Returns how many
// listed fields were named in `values`; errors leave earlier changes in place.
Result<uint64_t> fill_form_fields(Document& document, const FormFillValues& values);

// The id of the document's indirect AcroForm, without /NeedAppearances: the existing one, a
// direct one moved into its own object, or a new one (/DA, /DR with Helvetica, empty /Fields).
Result<ObjectId> ensure_acroform(Document& document);

// A normal appearance for a widget of the given box: for a check box the dictionary
// << /Off … /Yes … >> of two new streams; otherwise a reference to a new Form XObject showing
// the text in Helvetica (wrapped when flags has the multiline bit 0x1000, asterisks for the
// password bit 0x2000). A size that is not a positive finite number is 11; sizes are capped at
// kMaxFieldFontSize.
PdfObject build_field_appearance(Document& document, FieldKind kind, const Rectangle& box, std::string_view text,
                                 double font_size, int64_t quadding, uint32_t flags);

// A new check box appearance stream of the given size, checked or empty; returns its number.
uint32_t checkbox_appearance(Document& document, bool on, double width, double height);

// Whether a fill value checks a check box: 1, x, on, yes, true or checked, in any ASCII case,
// surrounded by any white space.
bool is_checked_value(std::string_view text);

// The first positive, finite size written before a "Tf" in a /DA text (capped at
// kMaxFieldFontSize), else 11.
double font_size_from_da(std::string_view da);

// A literal String of the text: its own bytes when all are printable ASCII, else UTF-16BE with
// a byte order mark.
PdfObject form_text_string(std::string_view text);

// Lines of a multiline field: paragraphs at each line feed, words joined by single spaces while
// they fit `width` - 6 points of Helvetica at `size`.
std::vector<std::string> wrap_field_text(std::string_view text, double size, double width);

// Reads the form-fill text of the C interface, a flat object of name/value pairs such as
// {"a":"1","b":"2"}, without a JSON parser: braces and quotation marks are trimmed, pieces are
// split at every comma and at their first colon, nothing is unescaped, a later name wins, empty
// names are skipped. Fails with AcroFormError when the text is not valid UTF-8.
Result<FormFillValues> parse_flat_json_object(std::string_view json);

// ---------------------------------------------------------------------------------------------
// Flattening

// Pages can share annotation arrays, resources and content, so one flattening is bounded in
// total: annotation entries examined plus resource values copied, and (by the document's
// max_stream_bytes) decoded page content rewritten.
inline constexpr uint64_t kMaxFlattenEntries = uint64_t(1) << 22;

// Draws every widget's normal appearance into its page as a Form XObject at the lower-left
// corner of its /Rect, after the old content wrapped in q/Q; removes the widgets (and those
// flagged Hidden or NoView, undrawn) from /Annots of each changed page, the catalog's /AcroForm,
// and every object no longer reachable. Returns how many appearances were drawn.
Result<uint64_t> flatten_form(Document& document);

// ---------------------------------------------------------------------------------------------
// Fields of generated documents

// One form field requested through the document builder: a single dictionary that is both the
// terminal field and its widget.
struct BuilderField {
    std::string name;
    std::string value;  // a check box is judged by is_checked_value
    std::vector<std::string> options;
    uint64_t page_index = 0;  // position in list_pages order
    double rect[4] = {0, 0, 0, 0};  // x0 y0 x1 y1, written unaltered
    int64_t quadding = 0;
    double font_size = kDefaultFieldFontSize;  // not a positive finite number: 11
    uint32_t flags = 0;                        // /Ff before the kind's own bit
    FieldKind kind = FieldKind::Text;
};

// Adds the field with its appearance, joins it to the AcroForm's /Fields (creating the AcroForm
// on first use) and to its page's /Annots, and returns its id. A page index past the last page
// fails with AcroFormError "Page index {i} out of bounds" before anything is changed.
Result<ObjectId> add_builder_form_field(Document& document, const BuilderField& field);
// The same with the page objects' ids given in page order (the ids of list_pages), for a caller
// adding many fields: the page tree is then walked once, not once per field.
Result<ObjectId> add_builder_form_field(Document& document, const BuilderField& field,
                                        std::span<const ObjectId> page_ids);

}  // namespace ostrivel
