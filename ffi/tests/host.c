/*
 * Helpers that let the C tests read files, record failed checks without stopping, and turn the
 * results into an exit status. They can also assemble a minimal PDF from object bodies. The
 * failures and skipped counters are shared by check, skip and test_result, so test_result belongs
 * at the end of a test program.
 */
#include "host.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;
static int skipped = 0;

uint8_t* read_file(const char* path, size_t* len) {
    FILE* f = fopen(path, "rb");
    uint8_t* data;
    long size;
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fseek(f, 0, SEEK_SET);
    /* At least one byte is allocated, so an empty file still yields a non-NULL block. */
    data = (uint8_t*)malloc(size > 0 ? (size_t)size : 1);
    if (data && fread(data, 1, (size_t)size, f) != (size_t)size) {
        free(data);
        data = NULL;
    }
    fclose(f);
    *len = (size_t)size;
    return data;
}

void check(int condition, const char* what, const char* file, int line) {
    if (condition) return;
    ++failures;
    fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
}

void skip(const char* why) {
    ++skipped;
    printf("skipped: %s\n", why);
}

/* A failure outranks skips: one failure plus any number of skips gives 1, not 77. */
int test_result(void) { return failures ? 1 : skipped ? 77 : 0; }

int same_text(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

uint8_t* assemble_pdf(const char* const* objects, size_t count, size_t* len) {
    /* The size is an upper estimate: 64 bytes for the header, and for each object its body plus 32
       for the "N 0 obj" frame and 32 for its xref entry. Another 128 bytes cover the trailer. */
    size_t i, size = 64 + 32 * count, at = 0, xref;
    size_t* offsets = (size_t*)malloc((count ? count : 1) * sizeof(size_t));
    char* out;
    for (i = 0; i < count; ++i) size += strlen(objects[i]) + 32;
    out = (char*)malloc(size + 128);
    at += (size_t)sprintf(out + at, "%%PDF-1.7\n");
    for (i = 0; i < count; ++i) {
        /* Each offset marks where "N 0 obj" begins, which is the byte position its xref entry must
           name. */
        offsets[i] = at;
        at += (size_t)sprintf(out + at, "%u 0 obj\n%s\nendobj\n", (unsigned)(i + 1), objects[i]);
    }
    xref = at;
    at += (size_t)sprintf(out + at, "xref\n0 %u\n0000000000 65535 f \n", (unsigned)(count + 1));
    /* Each entry is exactly 20 bytes, as the xref table needs. For example, offset 9 becomes
       "0000000009 00000 n \n". */
    for (i = 0; i < count; ++i) at += (size_t)sprintf(out + at, "%010lu 00000 n \n", (unsigned long)offsets[i]);
    at += (size_t)sprintf(out + at, "trailer\n<< /Size %u /Root 1 0 R >>\nstartxref\n%lu\n%%%%EOF\n",
                          (unsigned)(count + 1), (unsigned long)xref);
    free(offsets);
    *len = at;
    return (uint8_t*)out;
}
