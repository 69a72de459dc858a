/* Merging two files and extracting single pages, read back through the library. */
#include <stdlib.h>
#include <string.h>

#include "host.h"
#include "ostrivel.h"

/* An encrypted sample with a user password. The checks that use it are left out when it cannot be
   read. */
static const char* const kPassworded =
    OSTRIVEL_SHARED_DIR "/corpus/sample-files/005-libreoffice-writer-password/libreoffice-writer-password.pdf";

/* The page count of a returned file, or -1. */
static int pages_of(ByteBuffer file) {
    /* Returns -1 for a NULL buffer. For bytes that do not open, the NULL handle makes
       ostrivel_page_count return -1, and ostrivel_doc_free accepts NULL. */
    DocumentHandle doc;
    int pages;
    if (!file.data) return -1;
    doc = ostrivel_open(file.data, file.len, NULL);
    pages = ostrivel_page_count(doc);
    ostrivel_doc_free(doc);
    return pages;
}

/* A plain byte search; a NULL buffer or a text longer than the file gives 0. */
static int contains(ByteBuffer file, const char* text) {
    size_t n = strlen(text), i;
    for (i = 0; file.data && i + n <= file.len; ++i)
        if (memcmp(file.data + i, text, n) == 0) return 1;
    return 0;
}

/* A NULL text never matches, so an unset last error counts as a mismatch. */
static int starts_with(const char* text, const char* prefix) {
    return text && strncmp(text, prefix, strlen(prefix)) == 0;
}

static void merging(const uint8_t* sample, size_t len) {
    static const uint8_t damaged[] = "%PDF-1.7\nnothing here\n";
    /* Merging the two-page sample with itself should give four pages, a %PDF-2.0 header and no
       error left set. */
    ByteBuffer merged = ostrivel_merge_two(sample, len, sample, len);
    ByteBuffer failed;
    size_t locked_len = 0;
    uint8_t* locked = read_file(kPassworded, &locked_len);

    CHECK(merged.data != NULL && merged.len > 0);
    CHECK(ostrivel_last_error() == NULL);
    CHECK(memcmp(merged.data, "%PDF-2.0", 8) == 0);
    CHECK(pages_of(merged) == 4);
    ostrivel_free_buffer(merged.data, merged.len);

    /* A zero length or a NULL buffer on either side gets the same fixed message, before any
       parsing. */
    failed = ostrivel_merge_two(sample, len, sample, 0);
    CHECK(failed.data == NULL && failed.len == 0);
    CHECK(same_text(ostrivel_last_error(), "Invalid input PDF buffers for merge"));
    failed = ostrivel_merge_two(NULL, 5, sample, len);
    CHECK(failed.data == NULL && same_text(ostrivel_last_error(), "Invalid input PDF buffers for merge"));

    /* Bytes that start like a PDF but hold no objects fail while parsing, with a message other
       than the argument one. */
    failed = ostrivel_merge_two(damaged, sizeof damaged - 1, sample, len);
    CHECK(failed.data == NULL);
    CHECK(ostrivel_last_error() != NULL && !same_text(ostrivel_last_error(), "Invalid input PDF buffers for merge"));

    /* A file with a user password cannot be opened with the empty one: nothing is merged. */
    if (locked) {
        /* Merge opens its inputs with no password, so the locked file makes the whole merge fail
           with an encryption error. */
        failed = ostrivel_merge_two(sample, len, locked, locked_len);
        CHECK(failed.data == NULL && failed.len == 0);
        CHECK(starts_with(ostrivel_last_error(), "Encryption error: "));
        free(locked);
    }
}

static void extracting(const uint8_t* sample, size_t len) {
    DocumentHandle doc = ostrivel_open(sample, len, NULL);
    ByteBuffer page, failed;
    int i;
    size_t locked_len = 0;
    uint8_t* locked = read_file(kPassworded, &locked_len);

    for (i = 0; i < 2; ++i) {
        /* Each page comes back as a stand-alone one-page file, and the last error stays NULL on
           success. */
        page = ostrivel_extract_page(doc, i);
        CHECK(page.data != NULL && ostrivel_last_error() == NULL);
        CHECK(pages_of(page) == 1);
        ostrivel_free_buffer(page.data, page.len);
    }
    CHECK(ostrivel_page_count(doc) == 2); /* the handle is unchanged */

    /* A negative index and a NULL handle share the argument message. Index 2 passes that check and
       fails later against the page count, which the message names. */
    failed = ostrivel_extract_page(doc, -1);
    CHECK(failed.data == NULL && same_text(ostrivel_last_error(), "Invalid document handle or page_index"));
    failed = ostrivel_extract_page(NULL, 0);
    CHECK(failed.data == NULL && same_text(ostrivel_last_error(), "Invalid document handle or page_index"));
    failed = ostrivel_extract_page(doc, 2);
    CHECK(failed.data == NULL);
    CHECK(same_text(ostrivel_last_error(),
                    "ISO 32000-2 validation error: Page index 2 out of bounds (document has 2 pages)"));
    ostrivel_doc_free(doc);

    /* A document opened with its password gives unencrypted pages. */
    if (locked) {
        /* The document is opened with its password. The extracted page must carry no /Encrypt
           entry. */
        doc = ostrivel_open(locked, locked_len, "openpassword");
        CHECK(doc != NULL);
        page = ostrivel_extract_page(doc, 0);
        CHECK(pages_of(page) == 1);
        CHECK(page.data && !contains(page, "/Encrypt"));
        ostrivel_free_buffer(page.data, page.len);
        ostrivel_doc_free(doc);
        free(locked);
    }
}

int main(void) {
    size_t len = 0;
    /* A missing sample counts as a failure and ends the test, since every later check needs it. */
    uint8_t* sample = read_file(OSTRIVEL_DATA_DIR "/sample.pdf", &len);
    CHECK(sample != NULL);
    if (!sample) return test_result();
    merging(sample, len);
    extracting(sample, len);
    free(sample);
    return test_result();
}
