// What every export shares: the per-thread last error, result buffers, argument decoding, and the
// boundary that keeps internal failures from reaching the caller.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ostrivel.h"
#include "ostrivel/document.hpp"
#include "ostrivel/error.hpp"
#include "ostrivel/object.hpp"

// What a DocumentHandle points to: every export that takes one reads or edits this document.
struct OstrivelDocument {
    ostrivel::Document document;
};

namespace ostrivel::ffi {

void set_last_error(std::string_view message);
void clear_last_error();
const char* last_error();

// A result buffer holding exactly the given bytes.
ByteBuffer make_buffer(Bytes bytes);

// An export that reads the handle's document into JSON: `make`'s text as the buffer, or the
// error's text as the last error and an empty buffer.
ByteBuffer json_export(const char* name, DocumentHandle doc, Result<std::string> (*make)(const Document&));

// A text argument: NULL is the empty text, bytes that are not UTF-8 are no text at all (a caller
// must not mistake them for the empty text).
std::optional<std::string> utf8_argument(const char* text);

#ifdef OSTRIVEL_FFI_TESTING
// Test builds only: makes the named export fail internally on its next call on this thread.
bool take_injected_failure(const char* export_name);
#endif

// Runs an export's body; an internal failure (anything thrown) becomes `failure`, with
// "Internal panic in <name>" stored when `report` is set.
template <class T, class Body>
T guarded(const char* name, T failure, bool report, Body&& body) noexcept {
    try {
#ifdef OSTRIVEL_FFI_TESTING
        if (take_injected_failure(name)) throw std::runtime_error("injected");
#endif
        return body();
    } catch (...) {
        if (report) {
            try {
                set_last_error(std::string("Internal panic in ") + name);
            } catch (...) {
            }
        }
        return failure;
    }
}

}  // namespace ostrivel::ffi
