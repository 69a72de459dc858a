// Merging two files and extracting one page.
#include <vector>

#include "boundary.hpp"
#include "ostrivel/crypto.hpp"
#include "ostrivel/ops.hpp"
#include "ostrivel/writer.hpp"

using namespace ostrivel;
using namespace ostrivel::ffi;

namespace {

// Writes without object streams. On a write failure the error's text becomes the last error and
// the caller gets {nullptr, 0}, the same value every failed export here returns.
ByteBuffer write_classic(const Document& document) {
    WriteOptions options;
    options.write_mode = WriteMode::Classic;
    auto bytes = write_document(document, options);
    if (!bytes.ok()) {
        set_last_error(format_error(bytes.error()));
        return ByteBuffer{nullptr, 0};
    }
    return make_buffer(std::move(bytes).value());
}

}  // namespace

extern "C" {

OSTRIVEL_API ByteBuffer ostrivel_merge_two(const uint8_t* data1, size_t len1, const uint8_t* data2, size_t len2) {
    clear_last_error();
    // Report is set, so an exception thrown inside leaves "Internal panic in ostrivel_merge_two"
    // as the last error instead of leaving it empty.
    return guarded("ostrivel_merge_two", ByteBuffer{nullptr, 0}, true, [&] {
        // A null pointer or a zero length on either side is refused before any parsing.
        if (!data1 || len1 == 0 || !data2 || len2 == 0) {
            set_last_error("Invalid input PDF buffers for merge");
            return ByteBuffer{nullptr, 0};
        }
        // An encrypted input is opened with the empty user password, as viewers do; copying its
        // enciphered strings and streams into an unencrypted result would write garbage.
        std::vector<Document> inputs;
        inputs.reserve(2);
        // The buffers are opened in argument order. The first one that fails to open ends the
        // call, and its error is the one reported.
        for (ByteView bytes : {ByteView(data1, len1), ByteView(data2, len2)}) {
            auto opened = open_decrypted(bytes, {});
            if (!opened.ok()) {
                set_last_error(format_error(opened.error()));
                return ByteBuffer{nullptr, 0};
            }
            inputs.push_back(std::move(opened).value());
        }
        auto merged = merge_documents(inputs);
        if (!merged.ok()) {
            set_last_error(format_error(merged.error()));
            return ByteBuffer{nullptr, 0};
        }
        // Releases both parsed inputs before serializing, so their memory is not held alongside
        // the output bytes.
        inputs.clear();
        return write_classic(*merged);
    });
}

OSTRIVEL_API ByteBuffer ostrivel_extract_page(DocumentHandle doc, int page_index) {
    clear_last_error();
    return guarded("ostrivel_extract_page", ByteBuffer{nullptr, 0}, true, [&] {
        // Only a negative index is refused here. An index past the last page is left to
        // extract_pages, whose error text then becomes the last error.
        if (!doc || page_index < 0) {
            set_last_error("Invalid document handle or page_index");
            return ByteBuffer{nullptr, 0};
        }
        // A one-element index list, so the written document holds just that page.
        const uint64_t indices[] = {uint64_t(page_index)};
        auto page = extract_pages(doc->document, indices);
        if (!page.ok()) {
            set_last_error(format_error(page.error()));
            return ByteBuffer{nullptr, 0};
        }
        return write_classic(*page);
    });
}

}  // extern "C"
