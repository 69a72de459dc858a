/* Listing, filling and flattening forms through the C interface. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host.h"
#include "ostrivel.h"

/* A one-page form: a text field "name" and a check box "ok", both their own widgets. */
static const char* const objects[] = {
    "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R] /NeedAppearances true >> >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 5 0 R] >>",
    "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (old) /Rect [100 700 300 720] >>",
    "<< /Type /Annot /Subtype /Widget /FT /Btn /T (ok) /V /Off /Rect [100 650 112 662] >>",
};

/* The file with its cross-reference table; the caller frees it. */
static char* form_pdf(size_t* len) {
    /* offsets holds at most 8 entries and out 4096 bytes, enough for the five objects above; a
       longer fixture needs both raised. */
    size_t count = sizeof objects / sizeof objects[0], i, offsets[8], size = 0;
    char* out = (char*)malloc(4096);
    /* %% prints one percent sign; each object's byte offset is recorded before it is written, for
       the cross-reference table. */
    size += (size_t)sprintf(out + size, "%%PDF-1.7\n");
    for (i = 0; i < count; ++i) {
        offsets[i] = size;
        size += (size_t)sprintf(out + size, "%u 0 obj\n%s\nendobj\n", (unsigned)(i + 1), objects[i]);
    }
    {
        size_t xref = size;
        /* The table starts with the free entry for object 0, and each entry is exactly 20 bytes: a
           ten-digit offset, a space, a five-digit generation, a space, the type letter and a
           two-character line end. */
        size += (size_t)sprintf(out + size, "xref\n0 %u\n0000000000 65535 f \n", (unsigned)(count + 1));
        for (i = 0; i < count; ++i) size += (size_t)sprintf(out + size, "%010u 00000 n \n", (unsigned)offsets[i]);
        /* startxref gives the offset where the xref keyword begins; the format %%%%EOF prints
           %%EOF. */
        size += (size_t)sprintf(out + size, "trailer\n<< /Size %u /Root 1 0 R >>\nstartxref\n%u\n%%%%EOF\n",
                                (unsigned)(count + 1), (unsigned)xref);
    }
    *len = size;
    return out;
}

static int json_is(ByteBuffer buffer, const char* expected) {
    int same = buffer.data && buffer.len == strlen(expected) && memcmp(buffer.data, expected, buffer.len) == 0;
    if (!same) fprintf(stderr, "got %.*s\n", (int)buffer.len, buffer.data ? (const char*)buffer.data : "(null)");
    ostrivel_free_buffer(buffer.data, buffer.len);
    return same;
}

int main(void) {
    size_t len = 0;
    char* pdf = form_pdf(&len);
    /* pdf is freed straight after the open because the library keeps its own copy of the bytes. */
    DocumentHandle doc = ostrivel_open((const uint8_t*)pdf, len, NULL);
    DocumentHandle again;
    ByteBuffer saved, none;
    uint8_t* sample;
    free(pdf);
    CHECK(doc != NULL);
    if (!doc) return test_result();

    /* Fields are listed in /Fields order, and the check box value is its state name without the
       slash. */
    CHECK(json_is(ostrivel_form_list_json(doc),
                  "[{\"name\":\"name\",\"kind\":\"Text\",\"value\":\"old\"},"
                  "{\"name\":\"ok\",\"kind\":\"Checkbox\",\"value\":\"Off\"}]"));
    CHECK(ostrivel_last_error() == NULL);

    /* Argument checks. */
    none = ostrivel_form_list_json(NULL);
    CHECK(none.data == NULL && none.len == 0);
    CHECK(same_text(ostrivel_last_error(), "NULL document handle"));
    /* fill_json reports a NULL handle or NULL JSON with the generic NULL pointer message, unlike
       the other form calls. */
    CHECK(ostrivel_form_fill_json(NULL, "{}") == -1);
    CHECK(same_text(ostrivel_last_error(), "NULL pointer"));
    CHECK(ostrivel_form_fill_json(doc, NULL) == -1);
    CHECK(same_text(ostrivel_last_error(), "NULL pointer"));
    CHECK(ostrivel_form_flatten(NULL) == -1);
    CHECK(same_text(ostrivel_last_error(), "NULL document handle"));

    /* Text that is not UTF-8 is refused rather than read as nothing to fill. */
    CHECK(ostrivel_form_fill_json(doc, "{\"name\":\"\xff\"}") == -1);
    CHECK(same_text(ostrivel_last_error(), "AcroForm error: Form-fill JSON is not valid UTF-8"));

    /* An empty object fills nothing, returns 0 and clears the error. */
    CHECK(ostrivel_form_fill_json(doc, "{}") == 0);
    CHECK(ostrivel_last_error() == NULL);
    /* The return counts only fields that exist, so the unknown "none" is skipped and the result is
       2; "yes" sets the check box to its Yes state, as the listing shows. */
    CHECK(ostrivel_form_fill_json(doc, "{\"name\":\"Zo\xc3\xab\", \"ok\":\"yes\", \"none\":\"x\"}") == 2);
    CHECK(json_is(ostrivel_form_list_json(doc),
                  "[{\"name\":\"name\",\"kind\":\"Text\",\"value\":\"Zo\xc3\xab\"},"
                  "{\"name\":\"ok\",\"kind\":\"Checkbox\",\"value\":\"Yes\"}]"));

    /* The filled state is what a save writes and what flattening draws. */
    saved = ostrivel_save(doc, 0);
    CHECK(saved.data != NULL);
    again = ostrivel_open(saved.data, saved.len, NULL);
    ostrivel_free_buffer(saved.data, saved.len);
    CHECK(again != NULL);
    CHECK(json_is(ostrivel_form_list_json(again),
                  "[{\"name\":\"name\",\"kind\":\"Text\",\"value\":\"Zo\xc3\xab\"},"
                  "{\"name\":\"ok\",\"kind\":\"Checkbox\",\"value\":\"Yes\"}]"));
    ostrivel_doc_free(again);

    /* Flattening returns the number of fields drawn into the page, here 2, and removes them, so
       the listing is empty and a second flatten finds nothing. */
    CHECK(ostrivel_form_flatten(doc) == 2);
    CHECK(ostrivel_last_error() == NULL);
    CHECK(json_is(ostrivel_form_list_json(doc), "[]"));
    CHECK(ostrivel_form_flatten(doc) == 0);
    ostrivel_doc_free(doc);

    /* A document without a form. */
    sample = read_file(OSTRIVEL_DATA_DIR "/sample.pdf", &len);
    CHECK(sample != NULL);
    doc = ostrivel_open(sample, len, NULL);
    free(sample);
    /* A document without an AcroForm lists as an empty array, not as an error. */
    CHECK(json_is(ostrivel_form_list_json(doc), "[]"));
    ostrivel_doc_free(doc);
    return test_result();
}
