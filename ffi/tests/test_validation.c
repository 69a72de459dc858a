/* The validation report through the C interface. */
#include <stdlib.h>
#include <string.h>

#include "host.h"
#include "ostrivel.h"

/* The report is not NUL-terminated, so it is compared by length and bytes against the expected
   text, and a NULL buffer never matches. */
static int same_buffer(ByteBuffer buffer, const char* text) {
    return buffer.data && buffer.len == strlen(text) && memcmp(buffer.data, text, buffer.len) == 0;
}

int main(void) {
    size_t len = 0;
    uint8_t* bytes = read_file(OSTRIVEL_DATA_DIR "/sample.pdf", &len);
    DocumentHandle doc;
    ByteBuffer report;
    /* A catalog without /Type: an error finding, and the report all the same. */
    static const char broken[] =
        "%PDF-2.0\n"
        "1 0 obj\n<< /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 0] >>\nendobj\n"
        "trailer\n<< /Root 1 0 R /Size 4 >>\n%%EOF\n";

    report = ostrivel_validate_json(NULL);
    CHECK(report.data == NULL && report.len == 0);
    CHECK(same_text(ostrivel_last_error(), "NULL document handle"));

    CHECK(bytes != NULL);
    doc = ostrivel_open(bytes, len, NULL);
    CHECK(doc != NULL);
    report = ostrivel_validate_json(doc);
    CHECK(ostrivel_last_error() == NULL);
    /* The sample yields a valid report of version 1.7 with two pages and no findings; no Arlington
       models are loaded through this call. */
    CHECK(same_buffer(report, "{\"is_valid\":true,\"pdf_version\":\"1.7\",\"page_count\":2,"
                              "\"arlington_models_loaded\":0,\"findings\":[]}"));
    ostrivel_free_buffer(report.data, report.len);
    ostrivel_doc_free(doc);
    free(bytes);

    /* (No cross-reference table: the loader rebuilds it by scanning.) */
    doc = ostrivel_open((const uint8_t*)broken, sizeof broken - 1, NULL);
    CHECK(doc != NULL);
    report = ostrivel_validate_json(doc);
    /* There are two error findings, in object order: the catalog without /Type, and page 0, whose
       /MediaBox [0 0 612 0] has zero height. Numbers print with one decimal, and the errors make
       is_valid false. */
    CHECK(same_buffer(report,
                      "{\"is_valid\":false,\"pdf_version\":\"2.0\",\"page_count\":1,\"arlington_models_loaded\":0,"
                      "\"findings\":[{\"severity\":\"error\",\"code\":\"ISO-32000-2-7.7.2\",\"obj_ref\":\"1 0 R\","
                      "\"message\":\"Document Catalog missing required /Type /Catalog\"},{\"severity\":\"error\","
                      "\"code\":\"ISO-32000-2-7.7.3.3\",\"obj_ref\":\"3 0 R\",\"message\":\"Page 0 has degenerate "
                      "/MediaBox [0.0, 0.0, 612.0, 0.0]\"}]}"));
    /* An invalid document is still a successful call, so no message is left. */
    CHECK(ostrivel_last_error() == NULL);
    ostrivel_free_buffer(report.data, report.len);
    ostrivel_doc_free(doc);
    return test_result();
}
