// Form listing, filling and flattening on an opened document.
#include <climits>

#include "boundary.hpp"
#include "ostrivel/forms.hpp"

using namespace ostrivel;
using namespace ostrivel::ffi;

namespace {

// A count as the C int the interface returns; no form comes near the largest.
int as_int(uint64_t count) { return count > uint64_t(INT_MAX) ? INT_MAX : int(count); }

}  // namespace

extern "C" {

OSTRIVEL_API ByteBuffer ostrivel_form_list_json(DocumentHandle doc) {
    return json_export("ostrivel_form_list_json", doc, [](const Document& document) -> Result<std::string> {
        return form_fields_to_json(OSTRIVEL_TRY(list_form_fields(document)));
    });
}

OSTRIVEL_API int ostrivel_form_fill_json(DocumentHandle doc, const char* json) {
    clear_last_error();
    return guarded("ostrivel_form_fill_json", -1, false, [&] {
        if (!doc || !json) {
            set_last_error("NULL pointer");
            return -1;
        }
        // Unlike other text arguments, a form-fill text that is not UTF-8 is an error: read as
        // empty it would fill nothing and still report success.
        auto values = parse_flat_json_object(json);
        if (!values.ok()) {
            set_last_error(format_error(values.error()));
            return -1;
        }
        auto count = fill_form_fields(doc->document, *values);
        if (!count.ok()) {
            set_last_error(format_error(count.error()));
            return -1;
        }
        return as_int(*count);
    });
}

OSTRIVEL_API int ostrivel_form_flatten(DocumentHandle doc) {
    clear_last_error();
    return guarded("ostrivel_form_flatten", -1, false, [&] {
        if (!doc) {
            set_last_error("NULL document handle");
            return -1;
        }
        auto count = flatten_form(doc->document);
        if (!count.ok()) {
            set_last_error(format_error(count.error()));
            return -1;
        }
        return as_int(*count);
    });
}

}  // extern "C"
