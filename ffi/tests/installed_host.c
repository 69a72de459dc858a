/* Built against the installed header and library only, through pkg-config. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ostrivel.h>

int main(int argc, char** argv) {
    FILE* f;
    long size;
    unsigned char* data;
    DocumentHandle doc;
    int pages;
    if (argc < 2 || strcmp(ostrivel_version(), "1.0.0") != 0) return 1;
    f = fopen(argv[1], "rb");
    if (!f) return 1;
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fseek(f, 0, SEEK_SET);
    data = malloc((size_t)size);
    if (fread(data, 1, (size_t)size, f) != (size_t)size) return 1;
    fclose(f);
    doc = ostrivel_open(data, (size_t)size, NULL);
    free(data);
    if (!doc) {
        fprintf(stderr, "%s\n", ostrivel_last_error());
        return 1;
    }
    pages = ostrivel_page_count(doc);
    ostrivel_doc_free(doc);
    printf("%d\n", pages);
    return pages == 2 ? 0 : 1;
}
