/* Writes what the library makes of each input PDF into a folder, so that two builds of the library
 * (Linux and Windows) can be compared byte for byte on the same inputs.
 *
 *   ffi_outputs OUTDIR [--password=TEXT] FILE...
 *
 * Each file is opened without a password; when that fails and a --password=TEXT argument stands
 * right before the file, it is opened again with that password. For the i-th file, named NAME, the
 * folder receives one file per output below ("NN-NAME.SUFFIX") and a line per step in
 * "manifest.txt" (page count, output sizes and every error message). Every file is written in
 * binary mode, so the bytes are the library's own on every platform. The folder also receives the
 * documents a builder makes from fixed calls ("builder-*.pdf"). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host.h"
#include "ostrivel.h"

static ByteBuffer save_classic(DocumentHandle doc) { return ostrivel_save(doc, 0); }
static ByteBuffer save_object_streams(DocumentHandle doc) { return ostrivel_save(doc, 1); }
static ByteBuffer first_page(DocumentHandle doc) { return ostrivel_extract_page(doc, 0); }
/* Flattening changes the document: it comes last. */
static ByteBuffer flatten_and_save(DocumentHandle doc) {
    ByteBuffer none = {NULL, 0};
    return ostrivel_form_flatten(doc) < 0 ? none : ostrivel_save(doc, 0);
}

/* Every output made from an opened document. A new document function that returns bytes (a PDF or
 * a JSON text) gets a line here, so that both builds write its result. */
static const struct {
    const char* suffix;
    ByteBuffer (*make)(DocumentHandle doc);
} outputs[] = {
    {"classic.pdf", save_classic},
    {"object-streams.pdf", save_object_streams},
    {"page-1.pdf", first_page},
    {"text.json", ostrivel_extract_text_json},
    {"tables.json", ostrivel_extract_tables_json},
    {"forms.json", ostrivel_form_list_json},
    {"flattened.pdf", flatten_and_save},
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

/* A 3 x 2 RGBA PNG: an image with a soft mask. */
static const uint8_t pixels_png[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x9d, 0x74, 0x66, 0x1a, 0x00,
    0x00, 0x00, 0x1b, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x05, 0xc1, 0x01, 0x01, 0x00, 0x00, 0x08, 0xc3,
    0xa0, 0x45, 0x7b, 0x34, 0x9b, 0x23, 0xa4, 0xa4, 0x2b, 0x45, 0x82, 0xec, 0x01, 0x92, 0xd0, 0x0c, 0xb5,
    0xda, 0xba, 0x41, 0xd4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

static void write_built(const char* outdir, BuilderHandle b, int object_streams, const char* name) {
    char target[4096];
    ByteBuffer out = ostrivel_builder_build(b, object_streams);
    if (!out.data) {
        fprintf(manifest, "%s: error: %s\n", name, error_text());
        return;
    }
    snprintf(target, sizeof target, "%s/%s", outdir, name);
    if (!write_file(target, out.data, out.len)) {
        fprintf(stderr, "cannot write %s\n", target);
        ++failures;
    }
    fprintf(manifest, "%s: %llu bytes\n", name, (unsigned long long)out.len);
    ostrivel_free_buffer(out.data, out.len);
}

/* Numbers of every kind the builder writes (fixed decimals, ties, negative zero), in both layouts,
 * and a PDF/A-3 invoice. */
static void builder_outputs(const char* outdir) {
    const char xml[] = "<invoice/>";
    BuilderHandle b = ostrivel_builder_new();
    ostrivel_builder_set_metadata(b, "Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x94 builder", "Someone", NULL);
    ostrivel_builder_add_page(b, 595.275, 841.885);
    ostrivel_builder_add_page(b, 0, 0);
    ostrivel_builder_fill_rect(b, 0, 0.125, 0.375, 100.005, -0.001, 1.0 / 3.0, 0.00005, 0.99995);
    ostrivel_builder_stroke_line(b, 0, -0.004, 1e6 / 3.0, 12.345, 67.895, 0.05, 0.5, 0.25, 0.125);
    ostrivel_builder_draw_text(b, 0, "Times-Italic", "caf\xc3\xa9 \xe2\x82\xac (1) \\", 10.5, 72.125, 700.875, 0, 0, 0);
    ostrivel_builder_draw_text(b, 1, "Symbol", "abc", 0.25, 1, 2, 0.1, 0.2, 0.3);
    ostrivel_builder_draw_png(b, 1, pixels_png, sizeof pixels_png, 10.555, 20.445, 30, 20);
    ostrivel_builder_add_outline(b, 1, "Second");
    ostrivel_builder_add_text_field(b, 1, "amount", "12.50 \xe2\x82\xac", 100.333, 200.5, 250.125, 222.875, 9.95);
    ostrivel_builder_add_checkbox(b, 1, "paid", 1, 100, 150, 113.5, 163.5);
    ostrivel_builder_attach_file(b, "notes.txt", "text/plain", "Supplement", (const uint8_t*)"notes", 5);
    write_built(outdir, b, 0, "builder-classic.pdf");
    write_built(outdir, b, 1, "builder-object-streams.pdf");
    ostrivel_builder_attach_zugferd_xml(b, (const uint8_t*)xml, sizeof xml - 1, "EXTENDED");
    write_built(outdir, b, 1, "builder-invoice.pdf");
    ostrivel_builder_free(b);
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
    builder_outputs(argv[1]);
    if (fclose(manifest) != 0) ++failures;
    return failures == 0 ? 0 : 1;
}
