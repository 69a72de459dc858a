/* An internal failure stops at the boundary: the failure value comes back, never a crash or an
 * exception, and only the four exports that report one say "Internal panic in ...". */
#include <stdlib.h>

#include "host.h"
#include "ostrivel.h"

/* Only in the test build of the library. */
OSTRIVEL_API void ostrivel_testing_inject_failure(const char* export_name);

/* Each block arms one injected failure for a named export, calls that export, and checks both its
   failure value and what ostrivel_last_error holds afterwards. */
int main(void) {
    size_t len = 0;
    uint8_t* bytes = read_file(OSTRIVEL_DATA_DIR "/sample.pdf", &len);
    DocumentHandle doc;
    ByteBuffer saved;
    BuilderHandle builder;

    /* The arming covers one call only: this open fails with the panic message, and the next,
       unarmed open below succeeds on the same bytes. */
    ostrivel_testing_inject_failure("ostrivel_open");
    CHECK(ostrivel_open(bytes, len, NULL) == NULL);
    CHECK(same_text(ostrivel_last_error(), "Internal panic in ostrivel_open"));

    doc = ostrivel_open(bytes, len, NULL);
    CHECK(doc != NULL);

    ostrivel_testing_inject_failure("ostrivel_page_count");
    /* The count's failure value is -1, and the last error is NULL after it, so this export fails
       without leaving a message. */
    CHECK(ostrivel_page_count(doc) == -1);
    CHECK(ostrivel_last_error() == NULL);

    ostrivel_testing_inject_failure("ostrivel_save");
    /* A failed save returns the empty buffer, data NULL and length 0, again with no message. */
    saved = ostrivel_save(doc, 0);
    CHECK(saved.data == NULL && saved.len == 0);
    CHECK(ostrivel_last_error() == NULL);

    /* The four JSON exports share save's empty-buffer failure value, and the two form exports
       below return -1; none of the six leaves a message. */
    ostrivel_testing_inject_failure("ostrivel_extract_text_json");
    saved = ostrivel_extract_text_json(doc);
    CHECK(saved.data == NULL && saved.len == 0);
    CHECK(ostrivel_last_error() == NULL);
    ostrivel_testing_inject_failure("ostrivel_extract_tables_json");
    saved = ostrivel_extract_tables_json(doc);
    CHECK(saved.data == NULL && saved.len == 0);
    CHECK(ostrivel_last_error() == NULL);
    ostrivel_testing_inject_failure("ostrivel_validate_json");
    saved = ostrivel_validate_json(doc);
    CHECK(saved.data == NULL && saved.len == 0);
    CHECK(ostrivel_last_error() == NULL);
    ostrivel_testing_inject_failure("ostrivel_form_list_json");
    saved = ostrivel_form_list_json(doc);
    CHECK(saved.data == NULL && saved.len == 0);
    CHECK(ostrivel_last_error() == NULL);
    ostrivel_testing_inject_failure("ostrivel_form_fill_json");
    CHECK(ostrivel_form_fill_json(doc, "{}") == -1);
    CHECK(ostrivel_last_error() == NULL);
    ostrivel_testing_inject_failure("ostrivel_form_flatten");
    CHECK(ostrivel_form_flatten(doc) == -1);
    CHECK(ostrivel_last_error() == NULL);

    /* Extracting a page does report: the same empty buffer, but with a panic message that names
       the export. */
    ostrivel_testing_inject_failure("ostrivel_extract_page");
    saved = ostrivel_extract_page(doc, 0);
    CHECK(saved.data == NULL && saved.len == 0);
    CHECK(same_text(ostrivel_last_error(), "Internal panic in ostrivel_extract_page"));

    ostrivel_testing_inject_failure("ostrivel_merge_two");
    /* The same bytes serve as both inputs, and the armed failure comes back as an empty buffer
       with its message. */
    saved = ostrivel_merge_two(bytes, len, bytes, len);
    CHECK(saved.data == NULL && saved.len == 0);
    CHECK(same_text(ostrivel_last_error(), "Internal panic in ostrivel_merge_two"));

    /* The handle is still usable. */
    CHECK(ostrivel_page_count(doc) == 2);

    /* A NULL handle sets a message that survives the armed doc_free call, so freeing neither sets
       nor clears the last error. */
    CHECK(ostrivel_page_count(NULL) == -1);
    ostrivel_testing_inject_failure("ostrivel_doc_free");
    ostrivel_doc_free(doc);
    CHECK(same_text(ostrivel_last_error(), "NULL document handle"));
    free(bytes);

    /* The builder: only the build reports; the builder stays usable and is freed all the same. */
    ostrivel_testing_inject_failure("ostrivel_builder_new");
    CHECK(ostrivel_builder_new() == NULL);
    /* The failed builder_new also clears the earlier handle message. */
    CHECK(ostrivel_last_error() == NULL);
    builder = ostrivel_builder_new();
    CHECK(builder != NULL);
    ostrivel_testing_inject_failure("ostrivel_builder_add_page");
    CHECK(ostrivel_builder_add_page(builder, 100, 100) == -1);
    CHECK(ostrivel_last_error() == NULL);
    /* After the failed add_page, the same builder still accepts a 100 by 100 page. */
    CHECK(ostrivel_builder_add_page(builder, 100, 100) == 0);
    ostrivel_testing_inject_failure("ostrivel_builder_embed_ttf");
    CHECK(ostrivel_builder_embed_ttf(builder, (const uint8_t*)"x", 1) == -1);
    CHECK(ostrivel_last_error() == NULL);
    ostrivel_testing_inject_failure("ostrivel_builder_build");
    saved = ostrivel_builder_build(builder, 1);
    CHECK(saved.data == NULL && saved.len == 0);
    CHECK(same_text(ostrivel_last_error(), "Internal panic in ostrivel_builder_build"));
    /* The failed build leaves the builder usable, because the next build with the same argument
       returns data. */
    saved = ostrivel_builder_build(builder, 1);
    CHECK(saved.data != NULL);
    ostrivel_free_buffer(saved.data, saved.len);
    ostrivel_testing_inject_failure("ostrivel_builder_free");
    ostrivel_builder_free(builder);
    return test_result();
}
