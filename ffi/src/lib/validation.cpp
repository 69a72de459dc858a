// The validation report of an opened document, as JSON.
#include "boundary.hpp"
#include "ostrivel/validate.hpp"

using namespace ostrivel;
using namespace ostrivel::ffi;

extern "C" {

OSTRIVEL_API ByteBuffer ostrivel_validate_json(DocumentHandle doc) {
    clear_last_error();
    return guarded("ostrivel_validate_json", ByteBuffer{nullptr, 0}, false, [&] {
        if (!doc) {
            set_last_error("NULL document handle");
            return ByteBuffer{nullptr, 0};
        }
        // The C interface checks against ISO 32000-2 alone: it takes no model files.
        std::string json = validation_report_to_json(validate_document(doc->document, nullptr));
        return make_buffer(Bytes(json.begin(), json.end()));
    });
}

}  // extern "C"
