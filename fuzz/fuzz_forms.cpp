// The form operations over a loaded document: the field listing and its JSON, filling every
// field (text, check box and radio values alike), flattening, and writing the result.
#include "fuzz_target.hpp"
#include "ostrivel/document.hpp"
#include "ostrivel/forms.hpp"
#include "ostrivel/writer.hpp"

using namespace ostrivel;

OSTRIVEL_FUZZ_TARGET(forms) {
    auto document = load_document(ByteView(data, size), Limits{}, true);
    if (!document.ok()) return 0;
    auto fields = list_form_fields(*document);
    if (!fields.ok()) return 0;
    (void)form_fields_to_json(*fields);
    FormFillValues values;
    for (const FormField& field : *fields)
        values[field.name] = field.options.empty() ? "Yes (x)\nsecond line" : field.options.front().export_value;
    if (!fill_form_fields(*document, values).ok()) return 0;
    if (!flatten_form(*document).ok()) return 0;
    (void)write_document(*document, WriteOptions{});
    return 0;
}
