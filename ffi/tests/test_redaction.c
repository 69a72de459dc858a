/* Redacting terms through the C interface: the term list, the messages, and the redacted file. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host.h"
#include "ostrivel.h"

/* Slides a window of strlen(text) bytes over the data, and the bound i + n <= len keeps every
   memcmp inside it; for len 5 and a 2-byte text, i runs from 0 to 3. */
static int contains(const uint8_t* data, size_t len, const char* text) {
    size_t n = strlen(text), i;
    for (i = 0; i + n <= len; ++i)
        if (memcmp(data + i, text, n) == 0) return 1;
    return 0;
}

/* The page text pdftotext reads from the bytes, or NULL when the tool is not there (the test
 * is skipped) or failed (a failed check). */
static char* pdftotext(const uint8_t* data, size_t len) {
    /* Both files go to the working directory under fixed names, the same ones the pdftotext
       command line below uses. */
    const char* pdf = "test_redaction_out.pdf";
    const char* txt = "test_redaction_out.txt";
    FILE* f;
    char* text;
    size_t n;
    /* Asking for the tool's version only tests that it runs; a nonzero exit status marks the test
       skipped rather than failed. */
    if (system("pdftotext -v > /dev/null 2>&1") != 0) {
        skip("pdftotext missing");
        return NULL;
    }
    f = fopen(pdf, "wb");
    if (!f) return NULL;
    fwrite(data, 1, len, f);
    fclose(f);
    if (system("pdftotext test_redaction_out.pdf test_redaction_out.txt") != 0) {
        check(0, "pdftotext reads the redacted file", __FILE__, __LINE__);
        return NULL;
    }
    text = (char*)read_file(txt, &n);
    if (!text) return NULL;
    /* Growing the buffer by one byte makes room for a terminating NUL, so callers can search the
       text with strstr. */
    text = (char*)realloc(text, n + 1);
    text[n] = 0;
    remove(pdf);
    remove(txt);
    return text;
}

int main(void) {
    size_t len = 0;
    uint8_t* bytes = read_file(OSTRIVEL_DATA_DIR "/sample.pdf", &len);
    DocumentHandle doc;
    ByteBuffer out, saved;
    char* text;
    CHECK(bytes != NULL);
    if (!bytes) return test_result();

    out = ostrivel_redact_and_save(NULL, "x");
    CHECK(out.data == NULL && out.len == 0);
    CHECK(same_text(ostrivel_last_error(), "NULL document handle"));

    doc = ostrivel_open(bytes, len, NULL);
    CHECK(doc != NULL);
    /* The byte 0xFF never occurs in UTF-8, so the whole term list is refused and no buffer comes
       back. */
    out = ostrivel_redact_and_save(doc, "bad \xff term");
    CHECK(out.data == NULL);
    CHECK(same_text(ostrivel_last_error(), "Redaction terms are not valid UTF-8"));

    /* Two terms, one ended by CR LF, and a blank line between them. */
    out = ostrivel_redact_and_save(doc, "sample\r\n  \n  bundled for  \n");
    CHECK(out.data != NULL && out.len > 0);
    /* The message from the refused terms is gone after this successful call. */
    CHECK(ostrivel_last_error() == NULL);
    if (out.data) {
        /* Besides the terms, the saved bytes must carry no /Info key, and the phrase that contains
           the first term must be absent from the raw file as well. */
        CHECK(!contains(out.data, out.len, "/Info"));
        CHECK(!contains(out.data, out.len, "Ostrivel sample"));
        /* The handle holds the redacted document. */
        saved = ostrivel_save(doc, 0);
        /* Saving the handle again gives the same bytes as the redaction's own output, so the
           redaction replaced the handle's document rather than working on a copy. */
        CHECK(saved.len == out.len && memcmp(saved.data, out.data, out.len) == 0);
        ostrivel_free_buffer(saved.data, saved.len);
        CHECK(ostrivel_page_count(doc) == 2);
        text = pdftotext(out.data, out.len);
        if (text) {
            /* The extracted text loses both terms, the second of which spans two words, while the
               words around them stay. */
            CHECK(strstr(text, "sample") == NULL);
            CHECK(strstr(text, "bundled") == NULL);
            CHECK(strstr(text, "Ostrivel") != NULL);
            CHECK(strstr(text, "Second page.") != NULL);
            free(text);
        }
    }
    ostrivel_free_buffer(out.data, out.len);

    /* No terms: the document's own /Redact annotations are applied, and nothing else fails. */
    out = ostrivel_redact_and_save(doc, NULL);
    CHECK(out.data != NULL);
    ostrivel_free_buffer(out.data, out.len);
    ostrivel_doc_free(doc);
    free(bytes);

    /* The terms also leave the outline titles. */
    {
        /* The references assume the five objects are numbered 1 to 5 in list order, with the
           outline item last. */
        static const char* const objects[] = {
            "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
            "<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>",
            "<< /Title (Basics of Machine Learning) /Parent 4 0 R /Dest [3 0 R /Fit] >>",
        };
        uint8_t* pdf = assemble_pdf(objects, sizeof objects / sizeof objects[0], &len);
        doc = ostrivel_open(pdf, len, NULL);
        CHECK(doc != NULL);
        out = ostrivel_redact_and_save(doc, "Learning");
        CHECK(out.data != NULL);
        if (out.data) {
            /* Only the term's characters leave the title; the space before the term stays inside
               the string. */
            CHECK(contains(out.data, out.len, "/Title (Basics of Machine )"));
            CHECK(!contains(out.data, out.len, "Learning"));
        }
        ostrivel_free_buffer(out.data, out.len);
        ostrivel_doc_free(doc);
        free(pdf);
    }

    /* The terms also leave the appearances of the annotations that stay: their glyphs go, the
     * rest of the appearance stays. */
    {
        /* The appearance stream's /Length 52 is the byte count of its one content line, and that
           line draws the term with the font in the last object. */
        static const char* const objects[] = {
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
            "<< /Type /Annot /Subtype /FreeText /Rect [10 10 190 40] /DA (/F1 12 Tf) /AP << /N 5 0 R >> >>",
            "<< /Type /XObject /Subtype /Form /BBox [0 0 180 30] /Resources << /Font << /F1 6 0 R >> >> "
            "/Length 52 >>\nstream\nBT /F1 12 Tf 2 10 Td (Notes on Learning today) Tj ET\nendstream",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        };
        uint8_t* pdf = assemble_pdf(objects, sizeof objects / sizeof objects[0], &len);
        doc = ostrivel_open(pdf, len, NULL);
        CHECK(doc != NULL);
        out = ostrivel_redact_and_save(doc, "Learning");
        CHECK(out.data != NULL);
        text = out.data ? pdftotext(out.data, out.len) : NULL;
        if (text) {
            /* The term's glyphs go, while the text on both sides of it stays. */
            CHECK(strstr(text, "Learning") == NULL);
            CHECK(strstr(text, "Notes on") != NULL);
            CHECK(strstr(text, "today") != NULL);
            free(text);
        }
        ostrivel_free_buffer(out.data, out.len);
        ostrivel_doc_free(doc);
        free(pdf);
    }
    return test_result();
}
