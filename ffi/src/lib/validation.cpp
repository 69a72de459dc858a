// The validation report of an opened document, as JSON.
#include "boundary.hpp"
#include "ostrivel/validate.hpp"

using namespace ostrivel;
using namespace ostrivel::ffi;

extern "C" {

OSTRIVEL_API ByteBuffer ostrivel_validate_json(DocumentHandle doc) {
    // The C interface checks against ISO 32000-2 alone: it takes no model files.
    return json_export("ostrivel_validate_json", doc, [](const Document& document) -> Result<std::string> {
        return validation_report_to_json(validate_document(document, nullptr));
    });
}

}  // extern "C"
