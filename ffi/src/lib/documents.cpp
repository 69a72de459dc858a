// Opening, counting, saving and freeing documents.
#include <memory>

#include "boundary.hpp"
#include "ostrivel/crypto.hpp"
#include "ostrivel/document.hpp"
#include "ostrivel/writer.hpp"

using namespace ostrivel;
using namespace ostrivel::ffi;

extern "C" {

// Returns a new handle that the caller frees with ostrivel_doc_free, or NULL with the last error
// set. The input buffer is only read during the call, so a host may free it as soon as this
// returns.
OSTRIVEL_API DocumentHandle ostrivel_open(const uint8_t* data, size_t len, const char* password) {
    clear_last_error();
    return guarded("ostrivel_open", DocumentHandle(nullptr), true, [&]() -> DocumentHandle {
        // A NULL buffer or a zero length is rejected before any parsing, with its own message.
        if (!data || len == 0) {
            set_last_error("Empty or NULL PDF input buffer");
            return nullptr;
        }
        // The password is raw bytes: an older file's Latin-1 password is tried as given.
        std::string_view secret = password ? std::string_view(password) : std::string_view();
        // A NULL password becomes an empty view, so a file with no user password opens without
        // one. A wrong password shows up as an error in the result.
        auto loaded = open_decrypted(ByteView(data, len), as_bytes(secret));
        if (!loaded.ok()) {
            set_last_error(format_error(loaded.error()));
            return nullptr;
        }
        // The handle takes the Document out of the result by move and owns it until
        // ostrivel_doc_free.
        return new OstrivelDocument{std::move(loaded).value()};
    });
}

// A NULL handle is accepted, because a unique_ptr holding null deletes nothing. Unlike the other
// exports, this one leaves the last error as it was.
OSTRIVEL_API void ostrivel_doc_free(DocumentHandle doc) {
    // The memory is released whatever happens inside.
    std::unique_ptr<OstrivelDocument> owner(doc);
    guarded("ostrivel_doc_free", 0, false, [&] {
        owner.reset();
        return 0;
    });
}

// The page count on success, or -1 with the last error set; -1 cannot be a real count.
OSTRIVEL_API int ostrivel_page_count(DocumentHandle doc) {
    clear_last_error();
    return guarded("ostrivel_page_count", -1, false, [&] {
        if (!doc) {
            set_last_error("NULL document handle");
            return -1;
        }
        auto count = count_pages(doc->document);
        if (!count.ok()) {
            set_last_error(format_error(count.error()));
            return -1;
        }
        return int(*count);
    });
}

// Any nonzero use_object_streams selects object streams, and zero selects the classic layout. On
// failure the result is {NULL, 0}. A buffer that comes back is released with ostrivel_free_buffer.
OSTRIVEL_API ByteBuffer ostrivel_save(DocumentHandle doc, int use_object_streams) {
    clear_last_error();
    return guarded("ostrivel_save", ByteBuffer{nullptr, 0}, false, [&] {
        if (!doc) {
            set_last_error("NULL document handle");
            return ByteBuffer{nullptr, 0};
        }
        WriteOptions options;
        options.write_mode = use_object_streams ? WriteMode::ObjectStreams : WriteMode::Classic;
        auto bytes = write_document(doc->document, options);
        if (!bytes.ok()) {
            set_last_error(format_error(bytes.error()));
            return ByteBuffer{nullptr, 0};
        }
        return make_buffer(std::move(bytes).value());
    });
}

}  // extern "C"
