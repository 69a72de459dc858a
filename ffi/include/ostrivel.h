/* Ostrivel: the C interface of the PDF toolkit.
 *
 * Conventions. Text arguments are NUL-terminated UTF-8; NULL or invalid UTF-8 counts as the empty
 * text, except the password of ostrivel_open, which is tried as the raw bytes given. Byte
 * arguments are copied before a call returns. Handles are owned by the caller from the call that
 * creates them to the matching free call, which accepts NULL. Byte results come back as a
 * ByteBuffer of exactly `len` bytes (not NUL-terminated), released with ostrivel_free_buffer.
 * Failure values are NULL for handles, {NULL, 0} for buffers and -1 for numbers; the calling
 * thread's last error then holds the message (ostrivel_last_error), except after an internal
 * failure, which ostrivel_open reports as "Internal panic in ostrivel_open" and the other
 * functions with their failure value alone. Every function except ostrivel_version,
 * ostrivel_last_error, ostrivel_free_buffer and the free functions empties the calling thread's
 * last error on entry. No function starts threads or takes locks; one handle is used by one
 * thread at a time. */
#ifndef OSTRIVEL_H
#define OSTRIVEL_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(OSTRIVEL_FFI_BUILD)
#    define OSTRIVEL_API __declspec(dllexport)
#  else
#    define OSTRIVEL_API __declspec(dllimport)
#  endif
#else
#  define OSTRIVEL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A block of bytes owned by the caller until passed back to ostrivel_free_buffer. */
typedef struct ByteBuffer {
    uint8_t* data;
    size_t len;
} ByteBuffer;

/* An opened PDF document. */
typedef struct OstrivelDocument* DocumentHandle;

/* The library version, "1.0.0"; a static text. */
OSTRIVEL_API const char* ostrivel_version(void);

/* The calling thread's last error message, or NULL when the last call succeeded. */
OSTRIVEL_API const char* ostrivel_last_error(void);

/* Releases a buffer returned by the library; NULL data or zero length does nothing. */
OSTRIVEL_API void ostrivel_free_buffer(uint8_t* data, size_t len);

/* Opens a PDF from bytes, decrypting it with `password` when it is encrypted; NULL on failure. */
OSTRIVEL_API DocumentHandle ostrivel_open(const uint8_t* data, size_t len, const char* password);

/* Destroys a document; NULL does nothing. */
OSTRIVEL_API void ostrivel_doc_free(DocumentHandle doc);

/* The number of pages, or -1. */
OSTRIVEL_API int ostrivel_page_count(DocumentHandle doc);

/* Writes the document as a complete PDF file: with one object stream and a cross-reference
 * stream when `use_object_streams` is non-zero, with a cross-reference table otherwise. */
OSTRIVEL_API ByteBuffer ostrivel_save(DocumentHandle doc, int use_object_streams);

/* Redacts every occurrence of the terms, one per line of `terms` (UTF-8; lines trimmed of white
 * space, empty lines skipped; matched case-sensitively in the page text), together with the
 * document's own /Redact annotations: the covered text, paths and image pixels are removed and
 * painted over, overlapped annotations and form fields cleared, metadata and structure texts
 * removed. The handle keeps the redacted document; returns it written as a complete file with a
 * cross-reference table. Terms that are not valid UTF-8 fail. */
OSTRIVEL_API ByteBuffer ostrivel_redact_and_save(DocumentHandle doc, const char* terms);

#ifdef __cplusplus
}
#endif

#endif /* OSTRIVEL_H */
