/* Page text and tables of an opened document as JSON through the C interface. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host.h"
#include "ostrivel.h"

/* A stream object of the given data; the caller frees it. */
static char* stream_object(const char* data) {
    /* The 64 spare bytes hold the dictionary, the keywords and the decimal length; /Length counts
       only the data, not the line breaks around it. */
    char* out = (char*)malloc(strlen(data) + 64);
    sprintf(out, "<< /Length %u >>\nstream\n%s\nendstream", (unsigned)strlen(data), data);
    return out;
}

/* Each fixture refers to its objects as numbered from 1 in array order, as the Pages reference 2 0
   R at index 1 shows. */
static DocumentHandle open_objects(const char* const* objects, size_t count) {
    size_t len = 0;
    uint8_t* pdf = assemble_pdf(objects, count, &len);
    DocumentHandle doc = ostrivel_open(pdf, len, NULL);
    /* The bytes are freed right after the open, so the document must not depend on the caller's
       buffer. */
    free(pdf);
    CHECK(doc != NULL);
    return doc;
}

/* Compares the JSON byte for byte, prints what came back on a mismatch, and frees the buffer
   either way, so each result is passed straight in without a variable. */
static int json_is(ByteBuffer buffer, const char* expected) {
    int same = buffer.data && buffer.len == strlen(expected) && memcmp(buffer.data, expected, buffer.len) == 0;
    if (!same) fprintf(stderr, "got %.*s\n", (int)buffer.len, buffer.data ? (const char*)buffer.data : "(null)");
    ostrivel_free_buffer(buffer.data, buffer.len);
    return same;
}

/* Three pages: one without content, one whose text needs escaping, one plain. */
static void page_text(void) {
    /* The first string holds escaped quotes, an escaped backslash and two octal 351 bytes, which
       the font's WinAnsiEncoding turns into an accented e; the two marked spans give their
       ActualText in place of their shown text, as the expected JSON shows. */
    char* second = stream_object(
        "BT /F1 12 Tf 72 700 Td (say \"hi\" back\\\\slash \\351t\\351) Tj ET "
        "/Span << /ActualText <FEFF001F0078> >> BDC BT /F1 12 Tf 72 680 Td (yy) Tj ET EMC "
        "/Span << /ActualText (a\\tb\\rc) >> BDC BT /F1 12 Tf 72 600 Td (zz) Tj ET EMC");
    char* third = stream_object("BT /F1 12 Tf 72 700 Td (third) Tj ET");
    /* Font F1 sits in the Pages dictionary, so pages 1 and 2 inherit it; page 0 has no Contents at
       all. */
    const char* objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /Resources << /Font << /F1 6 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Contents 8 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        second,
        third,
    };
    DocumentHandle doc = open_objects(objects, sizeof objects / sizeof objects[0]);
    free(second);
    free(third);
    if (!doc) return;
    /* An empty page is 20 bytes; quote, backslash, tab, carriage return and line feed take a
     * backslash, U+001F its \u form, and the e with acute accent stays UTF-8. */
    CHECK(json_is(ostrivel_extract_text_json(doc),
                  "[{\"page\":0,\"text\":\"\"},"
                  "{\"page\":1,\"text\":\"say \\\"hi\\\" back\\\\slash \xC3\xA9t\xC3\xA9\\n\\u001fx\\na\\tb\\rc\"},"
                  "{\"page\":2,\"text\":\"third\"}]"));
    /* A successful extraction clears the last error. */
    CHECK(ostrivel_last_error() == NULL);
    /* This untagged document yields no tables. */
    CHECK(json_is(ostrivel_extract_tables_json(doc), "[]"));
    CHECK(ostrivel_last_error() == NULL);
    ostrivel_doc_free(doc);
}

/* One page whose structure tree holds a Table with one row of a header cell and a data cell; the
   empty content stream shows the table comes from the tags alone, with confidence 1.000 and each
   cell's ActualText as its text. */
static void tagged_table(void) {
    char* content = stream_object("");
    const char* objects[] = {
        "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
        content,
        "<< /Type /StructTreeRoot /K << /S /Table /K [<< /S /TR /K [6 0 R 7 0 R] >>] >> >>",
        "<< /S /TH /ActualText (Name) >>",
        "<< /S /TD /ActualText (tab\\there) >>",
    };
    DocumentHandle doc = open_objects(objects, sizeof objects / sizeof objects[0]);
    free(content);
    if (!doc) return;
    CHECK(json_is(ostrivel_extract_tables_json(doc),
                  "[{\"page_index\":0,\"mode\":\"tagged_pdf\",\"row_count\":1,\"col_count\":2,"
                  "\"confidence\":1.000,\"cells\":["
                  "{\"row\":0,\"col\":0,\"row_span\":1,\"col_span\":1,\"is_header\":true,\"text\":\"Name\"},"
                  "{\"row\":0,\"col\":1,\"row_span\":1,\"col_span\":1,\"is_header\":false,\"text\":\"tab\\there\"}]}]"));
    /* The ActualText in the structure tree does not reach the page text, which stays empty. */
    CHECK(json_is(ostrivel_extract_text_json(doc), "[{\"page\":0,\"text\":\"\"}]"));
    ostrivel_doc_free(doc);
}

/* A page whose content cannot be decoded fails the text, with its error, but not the tables. */
static void failing_page(void) {
    const char* objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
        "<< /Length 2 /Filter /NoSuchFilter >>\nstream\nxx\nendstream",
    };
    /* Opening succeeds; the unknown filter is only met when the page content is decoded. */
    DocumentHandle doc = open_objects(objects, sizeof objects / sizeof objects[0]);
    ByteBuffer text;
    if (!doc) return;
    text = ostrivel_extract_text_json(doc);
    CHECK(text.data == NULL && text.len == 0);
    CHECK(same_text(ostrivel_last_error(), "Unsupported or invalid filter: Unsupported stream filter /NoSuchFilter"));
    /* The table call still succeeds here and clears the error the text call left. */
    CHECK(json_is(ostrivel_extract_tables_json(doc), "[]"));
    CHECK(ostrivel_last_error() == NULL);
    ostrivel_doc_free(doc);
}

int main(void) {
    ByteBuffer none;
    page_text();
    tagged_table();
    failing_page();
    /* Both extraction calls refuse a NULL handle with the empty buffer. */
    none = ostrivel_extract_text_json(NULL);
    CHECK(none.data == NULL && none.len == 0);
    CHECK(same_text(ostrivel_last_error(), "NULL document handle"));
    none = ostrivel_extract_tables_json(NULL);
    CHECK(none.data == NULL && none.len == 0);
    CHECK(same_text(ostrivel_last_error(), "NULL document handle"));
    return test_result();
}
