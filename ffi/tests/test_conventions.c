/* What every export shares: the version, the last error, buffers and argument checks. */
#include <stdlib.h>
#include <string.h>

#include "host.h"
#include "ostrivel.h"

int main(void) {
    const char* v1 = ostrivel_version();
    const char* v2 = ostrivel_version();
    const uint8_t garbage[] = "%PDF-1.7\nnot really a PDF";
    DocumentHandle doc;
    ByteBuffer none;

    CHECK(same_text(v1, "1.0.0"));
    CHECK(v1 == v2);
    CHECK(ostrivel_last_error() == NULL);

    /* Argument checks and their messages. */
    CHECK(ostrivel_open(NULL, 10, "") == NULL);
    CHECK(same_text(ostrivel_last_error(), "Empty or NULL PDF input buffer"));
    CHECK(ostrivel_last_error() == ostrivel_last_error());
    CHECK(ostrivel_open(garbage, 0, NULL) == NULL);
    CHECK(same_text(ostrivel_last_error(), "Empty or NULL PDF input buffer"));
    CHECK(ostrivel_page_count(NULL) == -1);
    CHECK(same_text(ostrivel_last_error(), "NULL document handle"));
    none = ostrivel_save(NULL, 1);
    CHECK(none.data == NULL && none.len == 0);
    CHECK(same_text(ostrivel_last_error(), "NULL document handle"));

    /* The non-clearing functions leave the message readable. */
    ostrivel_version();
    ostrivel_free_buffer(NULL, 5);
    ostrivel_free_buffer((uint8_t*)garbage, 0);
    ostrivel_doc_free(NULL);
    CHECK(same_text(ostrivel_last_error(), "NULL document handle"));

    /* A core error comes back with its kind's prefix. */
    doc = ostrivel_open(garbage, sizeof garbage - 1, NULL);
    CHECK(doc == NULL);
    CHECK(ostrivel_last_error() != NULL &&
          strncmp(ostrivel_last_error(), "Invalid cross-reference structure: ", 35) == 0);

    /* A successful call empties it. */
    CHECK(ostrivel_open(NULL, 0, NULL) == NULL);
    {
        size_t len = 0;
        uint8_t* bytes = read_file(OSTRIVEL_DATA_DIR "/sample.pdf", &len);
        CHECK(bytes != NULL);
        doc = ostrivel_open(bytes, len, "\xff\xfe not utf-8");
        free(bytes); /* the library keeps its own copy */
        CHECK(doc != NULL);
        CHECK(ostrivel_last_error() == NULL);
        CHECK(ostrivel_page_count(doc) == 2);
        ostrivel_doc_free(doc);
    }
    return test_result();
}
