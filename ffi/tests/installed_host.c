/* Built against the installed header and library only, through pkg-config.
 *
 *   host SAMPLE.pdf OUTDIR DATADIR FONT.ttf
 *
 * Opens the sample, then builds documents with every builder function and writes them into OUTDIR
 * for other PDF tools to read (check_built.py). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ostrivel.h>

/* Counts failed steps; main exits with 1 when any occurred. */
static int failures = 0;

/* The library's last error is printed next to the step's name, which explains the failure when
   that step was a library call. */
static void check(int ok, const char* what) {
    if (ok) return;
    ++failures;
    fprintf(stderr, "installed host: %s failed: %s\n", what,
            ostrivel_last_error() ? ostrivel_last_error() : "(no message)");
}

/* The same reader as the test helpers use: NULL when the file cannot be opened or read in full,
   and a one-byte block for an empty file. */
static unsigned char* read_all(const char* path, size_t* len) {
    FILE* f = fopen(path, "rb");
    long size;
    unsigned char* data;
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fseek(f, 0, SEEK_SET);
    data = malloc(size > 0 ? (size_t)size : 1);
    if (data && fread(data, 1, (size_t)size, f) != (size_t)size) {
        free(data);
        data = NULL;
    }
    fclose(f);
    *len = (size_t)size;
    return data;
}

/* Builds and writes OUTDIR/NAME; the same builder built again gives the same bytes, except with
 * passwords. */
static void build_to(BuilderHandle b, int object_streams, const char* outdir, const char* name, int encrypted) {
    char path[4096];
    /* The same builder is built twice with the same layout, to show that building only reads it. */
    ByteBuffer out = ostrivel_builder_build(b, object_streams);
    ByteBuffer again = ostrivel_builder_build(b, object_streams);
    FILE* f;
    check(out.data != NULL && again.data != NULL, name);
    if (!out.data || !again.data) return;
    /* Encrypted output is not compared, because password keys are random on every build. */
    if (!encrypted) check(out.len == again.len && memcmp(out.data, again.data, out.len) == 0, "same bytes twice");
    snprintf(path, sizeof path, "%s/%s", outdir, name);
    f = fopen(path, "wb");
    /* The short-circuit means fwrite and fclose run only on a file that opened. The path names the
       step in any failure message. */
    check(f && fwrite(out.data, 1, out.len, f) == out.len && fclose(f) == 0, path);
    ostrivel_free_buffer(out.data, out.len);
    ostrivel_free_buffer(again.data, again.len);
}

/* Reads DATADIR/NAME and counts a missing file as a failure. */
static unsigned char* data_file(const char* dir, const char* name, size_t* len) {
    char path[4096];
    unsigned char* data;
    snprintf(path, sizeof path, "%s/%s", dir, name);
    data = read_all(path, len);
    check(data != NULL, path);
    return data;
}

static void build_documents(const char* outdir, const char* datadir, const char* font_path) {
    size_t png_len = 0, jpeg_len = 0, font_len = 0;
    unsigned char* png = data_file(datadir, "pixels.png", &png_len);
    unsigned char* jpeg = data_file(datadir, "gradient.jpg", &jpeg_len);
    unsigned char* font = read_all(font_path, &font_len);
    const char csv[] = "item;amount\nbook;12.50\n";
    const char xml[] = "<?xml version=\"1.0\"?><rsm:CrossIndustryInvoice "
                       "xmlns:rsm=\"urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100\"/>";
    BuilderHandle b = ostrivel_builder_new();
    int font_id;
    /* A missing font only prints a note, while a missing PNG or JPEG has already been counted as a
       failure by data_file. */
    if (!font) printf("no font at %s: no documents built\n", font_path);
    if (!png || !jpeg || !font) return;

    /* Everything but an invoice and passwords. */
    check(ostrivel_builder_set_metadata(b, "Builder report", "Ostrivel host", "Installed host") == 0, "metadata");
    /* add_page returns the new page's index: 0 for the first page, then 1. A zero size is accepted
       here. */
    check(ostrivel_builder_add_page(b, 0, 0) == 0, "page 0");
    check(ostrivel_builder_add_page(b, 612, 792) == 1, "page 1");
    check(ostrivel_builder_fill_rect(b, 0, 50, 700, 200, 40, 0.9, 0.9, 0.2) == 0, "fill_rect");
    check(ostrivel_builder_stroke_line(b, 0, 50, 690, 545, 690, 1.5, 0.2, 0.3, 0.8) == 0, "stroke_line");
    check(ostrivel_builder_draw_text(b, 0, "Helvetica", "Standard text in Helvetica", 14, 60, 712, 0, 0, 0) == 0, "text");
    check(ostrivel_builder_draw_text(b, 0, "Times-Bold", "Bold Times line", 12, 60, 650, 0.5, 0, 0) == 0, "text");
    check(ostrivel_builder_draw_text(b, 1, "Courier", "Courier on page two", 10, 72, 720, 0, 0, 0) == 0, "text");
    check(ostrivel_builder_add_outline(b, 0, "First page") == 0, "outline");
    check(ostrivel_builder_add_outline(b, 1, "Zweite Seite \xe2\x80\x94 \xc3\xa4") == 0, "outline");
    check(ostrivel_builder_attach_file(b, "data.csv", "text/csv", "Data", (const uint8_t*)csv, sizeof csv - 1) == 0,
          "attach_file");
    check(ostrivel_builder_draw_jpeg(b, 0, jpeg, jpeg_len, 300, 500, 160, 80) == 0, "draw_jpeg");
    check(ostrivel_builder_draw_png(b, 1, png, png_len, 72, 500, 90, 60) == 0, "draw_png");
    /* embed_ttf returns the font's position among the builder's embedded fonts, so the first font
       is 0. draw_unicode_text refers to the font by that number. */
    font_id = ostrivel_builder_embed_ttf(b, font, font_len);
    check(font_id == 0, "embed_ttf");
    check(ostrivel_builder_draw_unicode_text(b, 0, font_id, "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 "
                                                            "\xce\xba\xcf\x8c\xcf\x83\xce\xbc\xce\xb5",
                                             16, 60, 600, 0, 0, 0.4) == 0,
          "draw_unicode_text");
    /* Both form fields go on page 1, which exists, since a field on a missing page would make the
       build fail. */
    check(ostrivel_builder_add_text_field(b, 1, "name", "Zo\xc3\xab", 72, 400, 272, 420, 12) == 0, "add_text_field");
    check(ostrivel_builder_add_checkbox(b, 1, "subscribe", 1, 72, 360, 86, 374) == 0, "add_checkbox");
    build_to(b, 1, outdir, "everything.pdf", 0);
    build_to(b, 0, outdir, "everything-classic.pdf", 0);

    /* Passwords. */
    check(ostrivel_builder_set_encrypt_r6(b, "user-\xc3\xbc", "owner-\xe2\x82\xac") == 0, "set_encrypt_r6");
    build_to(b, 1, outdir, "protected.pdf", 1);
    build_to(b, 0, outdir, "protected-classic.pdf", 1);
    ostrivel_builder_free(b);

    /* A PDF/A-3 invoice. */
    b = ostrivel_builder_new();
    check(ostrivel_builder_add_page(b, 0, 0) == 0, "invoice page");
    check(ostrivel_builder_draw_text(b, 0, "Helvetica", "Invoice 2026-001", 18, 60, 760, 0, 0, 0) == 0, "invoice text");
    /* The conformance level is passed with surrounding spaces, and the call must still return 0. */
    check(ostrivel_builder_attach_zugferd_xml(b, (const uint8_t*)xml, sizeof xml - 1, " BASIC ") == 0, "zugferd");
    build_to(b, 1, outdir, "invoice.pdf", 0);
    ostrivel_builder_free(b);
    free(png);
    free(jpeg);
    free(font);
}

/* Expects SAMPLE OUTDIR DATADIR FONT. A library whose version string is not exactly "1.0.0" ends
   the run with 1 and no message. */
int main(int argc, char** argv) {
    size_t size = 0;
    unsigned char* data;
    DocumentHandle doc;
    int pages;
    if (argc < 5 || strcmp(ostrivel_version(), "1.0.0") != 0) return 1;
    data = read_all(argv[1], &size);
    if (!data) return 1;
    /* The sample buffer is freed right after opening, since the handle does not depend on it. */
    doc = ostrivel_open(data, size, NULL);
    free(data);
    if (!doc) {
        fprintf(stderr, "%s\n", ostrivel_last_error());
        return 1;
    }
    pages = ostrivel_page_count(doc);
    ostrivel_doc_free(doc);
    /* The sample is expected to have two pages. */
    check(pages == 2, "page count of the sample");
    build_documents(argv[2], argv[3], argv[4]);
    return failures == 0 ? 0 : 1;
}
