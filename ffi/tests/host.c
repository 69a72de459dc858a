#include "host.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

uint8_t* read_file(const char* path, size_t* len) {
    FILE* f = fopen(path, "rb");
    uint8_t* data;
    long size;
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fseek(f, 0, SEEK_SET);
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

int test_result(void) { return failures == 0 ? 0 : 1; }

int same_text(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }
