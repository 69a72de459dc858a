/*
 * Keeps one last-error message per thread behind the exports, copies result bytes into malloc'd
 * buffers that ostrivel_free_buffer releases, and checks C text arguments for UTF-8. Each export
 * calls clear_last_error on entry and set_last_error on failure, so the pointer from
 * ostrivel_last_error describes only the latest call on that thread. It stays valid until the next
 * set or clear on that thread. json_export wraps a document-to-JSON function in the same clear,
 * check, guard and buffer sequence. Test builds can make one named export throw once on the
 * calling thread.
 */
#include "boundary.hpp"

#include <cstdlib>
#include <cstring>
#include <stdexcept>


namespace ostrivel::ffi {

namespace {

// One message per thread, freed by the thread's exit. `destroyed` outlives the slot (it is
// trivially destructible), so a call made after the slot's destruction, from another thread-exit
// destructor, neither stores nor reads a message.
struct LastError {
    char* text = nullptr;
    ~LastError();
};
thread_local bool slot_destroyed = false;
thread_local LastError slot;

LastError::~LastError() {
    std::free(text);
    text = nullptr;
    slot_destroyed = true;
}

}  // namespace

void set_last_error(std::string_view message) {
    // After this thread's slot has been destroyed, setting does nothing, so no message leaks past
    // thread exit.
    if (slot_destroyed) return;
    // The new copy is made before the old text is freed. If malloc fails, the previous message is
    // kept rather than lost.
    char* copy = static_cast<char*>(std::malloc(message.size() + 1));
    if (!copy) return;
    // Embedded NUL bytes become spaces so the C string carries the whole message, e.g. "a\0b" is
    // stored as "a b".
    for (size_t i = 0; i < message.size(); ++i) copy[i] = message[i] == '\0' ? ' ' : message[i];
    copy[message.size()] = '\0';
    std::free(slot.text);
    slot.text = copy;
}

void clear_last_error() {
    if (slot_destroyed) return;
    std::free(slot.text);
    slot.text = nullptr;
}

const char* last_error() { return slot_destroyed ? nullptr : slot.text; }

ByteBuffer make_buffer(Bytes bytes) {
    // Empty input gives {nullptr, 0}, the same shape as a failure, so callers tell the two apart
    // by the last error.
    if (bytes.empty()) return ByteBuffer{nullptr, 0};
    auto* data = static_cast<uint8_t*>(std::malloc(bytes.size()));
    // Thrown rather than returned so that the enclosing guarded turns it into the export's failure
    // value.
    if (!data) throw std::bad_alloc();
    std::memcpy(data, bytes.data(), bytes.size());
    return ByteBuffer{data, bytes.size()};
}

std::optional<std::string> utf8_argument(const char* text) {
    if (!text) return std::string();
    std::string_view bytes(text);
    std::string checked = lossy_utf8(bytes);
    // lossy_utf8 replaces invalid sequences, so any difference from the input means the bytes were
    // not valid UTF-8.
    if (checked != bytes) return std::nullopt;
    return checked;
}

#ifdef OSTRIVEL_FFI_TESTING
namespace {
thread_local std::string injected;
}
bool take_injected_failure(const char* export_name) {
    // One-shot: a match clears the name, so only the next call of that export fails.
    if (injected != export_name) return false;
    injected.clear();
    return true;
}
#endif

ByteBuffer json_export(const char* name, DocumentHandle doc, Result<std::string> (*make)(const Document&)) {
    clear_last_error();
    // Report is off: a thrown failure returns the empty buffer with no message, since the slot was
    // just cleared.
    return guarded(name, ByteBuffer{nullptr, 0}, false, [&] {
        if (!doc) {
            set_last_error("NULL document handle");
            return ByteBuffer{nullptr, 0};
        }
        auto json = make(doc->document);
        if (!json.ok()) {
            set_last_error(format_error(json.error()));
            return ByteBuffer{nullptr, 0};
        }
        return make_buffer(Bytes(json->begin(), json->end()));
    });
}

}  // namespace ostrivel::ffi

extern "C" {

OSTRIVEL_API const char* ostrivel_version(void) { return "1.0.0"; }

OSTRIVEL_API const char* ostrivel_last_error(void) { return ostrivel::ffi::last_error(); }

OSTRIVEL_API void ostrivel_free_buffer(uint8_t* data, size_t len) {
    // Null or zero length is a no-op. make_buffer never returns a non-null pointer with length
    // zero, so no allocation it made is skipped here.
    if (!data || len == 0) return;
    std::free(data);
}

#ifdef OSTRIVEL_FFI_TESTING
OSTRIVEL_API void ostrivel_testing_inject_failure(const char* export_name) {
    // NULL clears any pending injection.
    ostrivel::ffi::injected = export_name ? export_name : "";
}
#endif

}  // extern "C"
