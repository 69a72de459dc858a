/* Ostrivel: the C interface of the PDF toolkit.
 *
 * Conventions. Text arguments are NUL-terminated UTF-8; NULL or invalid UTF-8 counts as the empty
 * text, except the password of ostrivel_open, which is tried as the raw bytes given. Byte
 * arguments are copied before a call returns. Handles are owned by the caller from the call that
 * creates them to the matching free call, which accepts NULL. Byte results come back as a
 * ByteBuffer of exactly `len` bytes (not NUL-terminated), released with ostrivel_free_buffer.
 * Failure values are NULL for handles, {NULL, 0} for buffers and -1 for numbers; the calling
 * thread's last error then holds the message (ostrivel_last_error), except after an internal
 * failure, which ostrivel_open, ostrivel_merge_two and ostrivel_extract_page report as
 * "Internal panic in " followed by the function's name, and the other functions with their
 * failure value alone. Every function except ostrivel_version,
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

/* Assembling documents. Results are complete PDF 2.0 files with a cross-reference table,
 * numbered densely, unencrypted. */

/* Merges two PDF files: the pages of the first, then those of the second, with the objects they
 * need, both files' top-level form fields (a name already taken gets "_doc2" appended, then "_2",
 * "_3", ... until it is unique) and one outline item per file. An encrypted input is opened with
 * the empty user password; when that fails, the call fails with the "Encryption error: " text.
 * {NULL, 0} with "Invalid input PDF buffers for merge" when a pointer is NULL or a length 0. */
OSTRIVEL_API ByteBuffer ostrivel_merge_two(const uint8_t* data1, size_t len1, const uint8_t* data2, size_t len2);

/* One page (0-based) of an opened document as a file of its own, with every object the page
 * needs and its inherited media box, crop box, rotation and resources; the document is not
 * changed. {NULL, 0} with "Invalid document handle or page_index" for a NULL handle or a negative
 * index, or with the validation error text for an index at or past the page count. */
OSTRIVEL_API ByteBuffer ostrivel_extract_page(DocumentHandle doc, int page_index);

#ifdef __cplusplus
}
#endif

#endif /* OSTRIVEL_H */
