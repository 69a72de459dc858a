/* Ostrivel: the C interface of the PDF toolkit.
 *
 * Conventions. Text arguments are NUL-terminated UTF-8; NULL counts as the empty text, and so does
 * invalid UTF-8, except that the builder functions refuse it and the password of ostrivel_open is
 * tried as the raw bytes given. Byte arguments are copied before a call returns. Handles are owned
 * by the caller from the call that creates them to the matching free call, which accepts NULL.
 * Byte results come back as a ByteBuffer of exactly `len` bytes (not NUL-terminated), released
 * with ostrivel_free_buffer. Failure values are NULL for handles, {NULL, 0} for buffers and -1 for
 * numbers; the calling thread's last error then holds the message (ostrivel_last_error), except
 * after an internal failure, which ostrivel_open, ostrivel_merge_two, ostrivel_extract_page and
 * ostrivel_builder_build report as "Internal panic in " and their name, and the other functions
 * with their failure value alone. Every function except ostrivel_version, ostrivel_last_error,
 * ostrivel_free_buffer and the free functions empties the calling thread's last error on entry. No
 * function starts threads or takes locks; one handle is used by one thread at a time. */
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

/* Text and tables. The text of every page as one compact JSON array, one object per page in page
 * order: [{"page":0,"text":"first line\nsecond line"},...] (pages counted from 0, lines joined by
 * line feeds). Fails with the first failing page's error. */
OSTRIVEL_API ByteBuffer ostrivel_extract_text_json(DocumentHandle doc);

/* The tables found in the document as one compact JSON array; each table
 * {"page_index":0,"mode":"tagged_pdf"|"geometric_lattice"|"geometric_stream","row_count":2,
 * "col_count":3,"confidence":1.000,"cells":[{"row":0,"col":0,"row_span":1,"col_span":1,
 * "is_header":true,"text":"..."},...]}. No tables give []. */
OSTRIVEL_API ByteBuffer ostrivel_extract_tables_json(DocumentHandle doc);

/* Document builder. A builder collects pages and what is drawn on them, then writes a new PDF 2.0
 * file (PDF 1.7, PDF/A-3B with an invoice) as often as asked. Text, lines and rectangles in the
 * standard fonts are drawn at once; images, TrueType text, outlines, attachments, form fields, the
 * invoice and passwords are recorded and turned into PDF objects by ostrivel_builder_build, which
 * is the only call that reports a bad image or a field on a missing page. Page indices are
 * 0-based; coordinates and sizes are in points from the lower left corner of the page; colour
 * components are 0 to 1. Every number must be finite, and every text argument NULL (the empty
 * text) or valid UTF-8: anything else fails the call, which then changes nothing. Each function
 * returns 0 (or the index it names) on success and -1 with a message on failure. */
typedef struct OstrivelBuilder* BuilderHandle;

/* A new empty builder, or NULL when memory runs out. */
OSTRIVEL_API BuilderHandle ostrivel_builder_new(void);

/* Destroys a builder; NULL does nothing. */
OSTRIVEL_API void ostrivel_builder_free(BuilderHandle builder);

/* Title and author (empty clears them) and, when not NULL or empty, the producer, which is
 * "Ostrivel 1.0.0" otherwise. A title or an author adds the document information and XMP
 * metadata. */
OSTRIVEL_API int ostrivel_builder_set_metadata(BuilderHandle builder, const char* title, const char* author,
                                               const char* producer);

/* Adds a page and returns its index; a width or height of 0 or less gives an A4 page
 * (595.28 x 841.89). */
OSTRIVEL_API int ostrivel_builder_add_page(BuilderHandle builder, double width, double height);

/* A filled rectangle with its lower left corner at (x, y). */
OSTRIVEL_API int ostrivel_builder_fill_rect(BuilderHandle builder, int page_index, double x, double y, double width,
                                            double height, double r, double g, double b);

/* A straight line; widths up to 0.1 are drawn 0.1 wide. */
OSTRIVEL_API int ostrivel_builder_stroke_line(BuilderHandle builder, int page_index, double x1, double y1, double x2,
                                              double y2, double line_width, double r, double g, double b);

/* One line of text in a standard font ("Helvetica", "Times-Bold", "Courier", ... and aliases such
 * as "Arial"; any other name gives Helvetica), with its baseline starting at (x, y). Characters
 * outside Windows-1252 show as "?"; sizes up to 1 are drawn at 1. */
OSTRIVEL_API int ostrivel_builder_draw_text(BuilderHandle builder, int page_index, const char* font_name,
                                            const char* text, double size, double x, double y, double r, double g,
                                            double b);

/* An outline (bookmark) item showing a page; an item for a page that does not exist when the
 * document is built is left out. */
OSTRIVEL_API int ostrivel_builder_add_outline(BuilderHandle builder, int page_index, const char* title);

/* Attaches a file (NULL data with length 0 is an empty file); `mime_type` and `af_relationship`
 * are written as names, e.g. "text/xml" and "Data". */
OSTRIVEL_API int ostrivel_builder_attach_file(BuilderHandle builder, const char* file_name, const char* mime_type,
                                              const char* af_relationship, const uint8_t* data, size_t len);

/* A text form field with the rectangle (x0, y0)-(x1, y1); a font size of 0 or less gives 11. A
 * field on a page that does not exist fails the build. */
OSTRIVEL_API int ostrivel_builder_add_text_field(BuilderHandle builder, int page_index, const char* name,
                                                 const char* value, double x0, double y0, double x1, double y1,
                                                 double font_size);

/* A check box, checked when `checked` is non-zero. */
OSTRIVEL_API int ostrivel_builder_add_checkbox(BuilderHandle builder, int page_index, const char* name, int checked,
                                               double x0, double y0, double x1, double y1);

/* A JPEG or PNG image (8-bit, not interlaced; grey, RGB, with or without alpha) scaled into the
 * box (x, y, width, height). The bytes are copied and decoded by the build, which fails on an image
 * that does not decode. */
OSTRIVEL_API int ostrivel_builder_draw_jpeg(BuilderHandle builder, int page_index, const uint8_t* data, size_t len,
                                            double x, double y, double width, double height);
OSTRIVEL_API int ostrivel_builder_draw_png(BuilderHandle builder, int page_index, const uint8_t* data, size_t len,
                                           double x, double y, double width, double height);

/* Makes the document a PDF/A-3B Factur-X invoice carrying this XML as "factur-x.xml"; NULL or an
 * empty level is "EN 16931". A second call replaces the first. Such a document cannot have
 * passwords, and carries no document information (its metadata is the PDF/A packet). */
OSTRIVEL_API int ostrivel_builder_attach_zugferd_xml(BuilderHandle builder, const uint8_t* xml, size_t len,
                                                     const char* conformance_level);

/* Embeds a TrueType font for ostrivel_builder_draw_unicode_text and returns its id (0, 1, ...). */
OSTRIVEL_API int ostrivel_builder_embed_ttf(BuilderHandle builder, const uint8_t* data, size_t len);

/* Unicode text in an embedded font; sizes up to 1 are drawn at 1. */
OSTRIVEL_API int ostrivel_builder_draw_unicode_text(BuilderHandle builder, int page_index, int ttf_font_id,
                                                    const char* text, double size, double x, double y, double r,
                                                    double g, double b);

/* Protects the document with AES-256 (revision 6): the user password opens it, the owner password
 * opens it with every permission. The passwords' UTF-8 bytes are used as given. A second call
 * replaces the first. */
OSTRIVEL_API int ostrivel_builder_set_encrypt_r6(BuilderHandle builder, const char* user_password,
                                                 const char* owner_password);

/* Writes the PDF file for everything recorded so far (the builder stays usable): with a
 * cross-reference stream when `use_object_streams` is non-zero (small objects packed into an object
 * stream unless the document has passwords), with a cross-reference table otherwise. Building an
 * unchanged builder again gives the same bytes, except with passwords. */
OSTRIVEL_API ByteBuffer ostrivel_builder_build(BuilderHandle builder, int use_object_streams);

/* Validation. The report of the ISO 32000-2 checks as one compact JSON object:
 * {"is_valid":true,"pdf_version":"2.0","page_count":1,"arlington_models_loaded":0,"findings":[...]},
 * each finding {"severity":"error"|"warning","code":"ISO-32000-2-7.7.2","obj_ref":"1 0 R"|null,
 * "message":"..."}. A document with errors still gives its report; {NULL, 0} only for a NULL
 * handle or an internal failure. */
OSTRIVEL_API ByteBuffer ostrivel_validate_json(DocumentHandle doc);
/* Forms. The listing is a JSON array of {"name","kind","value"} objects, one per terminal field
 * (kinds: Text, Checkbox, Radio, PushButton, ComboBox, ListBox, Signature); "[]" without a form.
 * Filling takes a flat JSON object of full field names and value strings, {"name":"value",...},
 * read without unescaping (a value holds no comma; a later name wins); text that is not valid
 * UTF-8 fails. It draws new appearances, edits the document in place and returns how many fields
 * were named, or -1. Flattening draws every widget's appearance into its page, removes the
 * interactive form and returns how many appearances were drawn, or -1. */
OSTRIVEL_API ByteBuffer ostrivel_form_list_json(DocumentHandle doc);
OSTRIVEL_API int ostrivel_form_fill_json(DocumentHandle doc, const char* json);
OSTRIVEL_API int ostrivel_form_flatten(DocumentHandle doc);

/* Redacts every occurrence of the terms, one per line of `terms` (UTF-8; lines trimmed of white
 * space, empty lines skipped; matched case-sensitively in the page text), together with the
 * document's own /Redact annotations: the covered text, paths and image pixels are removed and
 * painted over, overlapped annotations and form fields cleared, metadata and structure texts
 * removed, and the terms cut from outline titles and the texts of the remaining annotations, and
 * their glyphs from the appearances of the remaining annotations (an annotation whose appearance
 * cannot be cleaned is removed). The handle keeps the redacted document; returns it written as a
 * complete file with a cross-reference table. Terms that are not valid UTF-8 fail. */
OSTRIVEL_API ByteBuffer ostrivel_redact_and_save(DocumentHandle doc, const char* terms);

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
