// The C interface as a caller uses it on untrusted bytes: open (with the empty password), count
// the pages, save in both layouts, and release everything. A failure must leave a message.
#include "fuzz_target.hpp"
#include "ostrivel.h"

OSTRIVEL_FUZZ_TARGET(ffi) {
    DocumentHandle doc = ostrivel_open(data, size, "");
    if (!doc) {
        if (!ostrivel_last_error()) __builtin_trap();
        return 0;
    }
    if (ostrivel_page_count(doc) < 0 && !ostrivel_last_error()) __builtin_trap();
    for (int object_streams = 0; object_streams < 2; ++object_streams) {
        ByteBuffer saved = ostrivel_save(doc, object_streams);
        if (!saved.data && !ostrivel_last_error()) __builtin_trap();
        ostrivel_free_buffer(saved.data, saved.len);
    }
    ostrivel_doc_free(doc);
    return 0;
}
