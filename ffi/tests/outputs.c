/* Writes what the library makes of each input PDF into a folder, so that two builds of the library
 * (Linux and Windows) can be compared byte for byte on the same inputs.
 *
 *   ffi_outputs OUTDIR [--password=TEXT] FILE...
 *
 * Each file is opened without a password; when that fails and a --password=TEXT argument stands
 * right before the file, it is opened again with that password. For the i-th file, named NAME, the
 * folder receives one file per output below ("NN-NAME.SUFFIX") and a line per step in
 * "manifest.txt" (page count, output sizes and every error message). Every file is written in
 * binary mode, so the bytes are the library's own on every platform. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host.h"
#include "ostrivel.h"

static ByteBuffer save_classic(DocumentHandle doc) { return ostrivel_save(doc, 0); }
static ByteBuffer save_object_streams(DocumentHandle doc) { return ostrivel_save(doc, 1); }
static ByteBuffer first_page(DocumentHandle doc) { return ostrivel_extract_page(doc, 0); }

/* Every output made from an opened document. A new document function that returns bytes (a PDF or
 * a JSON text) gets a line here, so that both builds write its result. */
static const struct {
    const char* suffix;
    ByteBuffer (*make)(DocumentHandle doc);
} outputs[] = {
    {"classic.pdf", save_classic},
    {"object-streams.pdf", save_object_streams},
    {"page-1.pdf", first_page},
};

static FILE* manifest;
static int failures = 0;

static const char* base_name(const char* path) {
    const char* name = path;
    const char* p;
    for (p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

static int write_file(const char* path, const uint8_t* data, size_t len) {
    FILE* f = fopen(path, "wb");
    int ok;
    if (!f) return 0;
    ok = fwrite(data, 1, len, f) == len;
    return fclose(f) == 0 && ok;
}

/* The last error as one manifest line's text. */
static const char* error_text(void) {
    const char* text = ostrivel_last_error();
    return text ? text : "(no message)";
}

static void process(const char* outdir, int index, const char* path, const char* password) {
    char prefix[300];
    char target[4096];
    size_t len = 0, i;
    uint8_t* bytes = read_file(path, &len);
    DocumentHandle doc;
    int pages;

    snprintf(prefix, sizeof prefix, "%02d-%s", index, base_name(path));
    if (!bytes) {
        fprintf(stderr, "cannot read %s\n", path);
        ++failures;
        return;
    }
    doc = ostrivel_open(bytes, len, NULL);
    if (!doc) {
        fprintf(manifest, "%s: open: error: %s\n", prefix, error_text());
        if (password) {
            doc = ostrivel_open(bytes, len, password);
            if (doc)
                fprintf(manifest, "%s: open with password: ok\n", prefix);
            else
                fprintf(manifest, "%s: open with password: error: %s\n", prefix, error_text());
        }
    } else {
        fprintf(manifest, "%s: open: ok\n", prefix);
    }
    free(bytes);
    if (!doc) return;

    pages = ostrivel_page_count(doc);
    if (pages >= 0)
        fprintf(manifest, "%s: pages: %d\n", prefix, pages);
    else
        fprintf(manifest, "%s: pages: error: %s\n", prefix, error_text());

    for (i = 0; i < sizeof outputs / sizeof outputs[0]; ++i) {
        ByteBuffer out = outputs[i].make(doc);
        if (!out.data) {
            fprintf(manifest, "%s: %s: error: %s\n", prefix, outputs[i].suffix, error_text());
            continue;
        }
        snprintf(target, sizeof target, "%s/%s.%s", outdir, prefix, outputs[i].suffix);
        if (!write_file(target, out.data, out.len)) {
            fprintf(stderr, "cannot write %s\n", target);
            ++failures;
        }
        /* The size as an unsigned long long: the C runtimes disagree on %zu. */
        fprintf(manifest, "%s: %s: %llu bytes\n", prefix, outputs[i].suffix, (unsigned long long)out.len);
        ostrivel_free_buffer(out.data, out.len);
    }
    ostrivel_doc_free(doc);
}

int main(int argc, char** argv) {
    char path[4096];
    const char* password = NULL;
    int i, index = 0;
    if (argc < 2) {
        fprintf(stderr, "usage: ffi_outputs OUTDIR [--password=TEXT] FILE...\n");
        return 2;
    }
    snprintf(path, sizeof path, "%s/manifest.txt", argv[1]);
    manifest = fopen(path, "wb");
    if (!manifest) {
        fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    for (i = 2; i < argc; ++i) {
        if (strncmp(argv[i], "--password=", 11) == 0) {
            password = argv[i] + 11;
        } else {
            process(argv[1], ++index, argv[i], password);
            password = NULL;
        }
    }
    if (fclose(manifest) != 0) ++failures;
    return failures == 0 ? 0 : 1;
}
