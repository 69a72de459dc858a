/* Opening, counting and saving documents, in both layouts, and reading the saved files back. */
#include <stdlib.h>
#include <string.h>

#include "host.h"
#include "ostrivel.h"

/* Opens a file, checks its page count, then per mode saves twice and reopens the first save; the
   two saves must match byte for byte. Mode 0 is saved as 0 both times, the other mode once with -1
   and once with 2, so both of those values must give the same output. */
static void round_trip(const char* path, int expected_pages) {
    size_t len = 0;
    uint8_t* bytes = read_file(path, &len);
    DocumentHandle doc;
    int mode;
    if (!bytes) return; /* the shared corpus may be absent */
    doc = ostrivel_open(bytes, len, NULL);
    free(bytes);
    CHECK(doc != NULL);
    if (!doc) return;
    CHECK(ostrivel_page_count(doc) == expected_pages);
    for (mode = 0; mode < 2; ++mode) {
        ByteBuffer first = ostrivel_save(doc, mode ? -1 : 0);
        ByteBuffer second = ostrivel_save(doc, mode ? 2 : 0);
        DocumentHandle again;
        CHECK(first.data != NULL && first.len > 0);
        CHECK(first.len == second.len && memcmp(first.data, second.data, first.len) == 0);
        /* Reopening the save proves the written file can be read again with every page kept. */
        again = ostrivel_open(first.data, first.len, NULL);
        CHECK(again != NULL);
        CHECK(ostrivel_page_count(again) == expected_pages);
        ostrivel_doc_free(again);
        ostrivel_free_buffer(first.data, first.len);
        ostrivel_free_buffer(second.data, second.len);
    }
    ostrivel_doc_free(doc);
}

int main(void) {
    round_trip(OSTRIVEL_DATA_DIR "/sample.pdf", 2);
    round_trip(OSTRIVEL_SHARED_DIR "/corpus/sample-files/004-pdflatex-4-pages/pdflatex-4-pages.pdf", 4);
    round_trip(OSTRIVEL_SHARED_DIR "/corpus/sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf", 117);
    return test_result();
}
