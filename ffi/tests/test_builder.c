/* The document builder: every argument check and build error with its message, what a failed call
 * leaves behind, repeated builds, and passwords read back through ostrivel_open. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "host.h"
#include "ostrivel.h"

/* A system TrueType font; when read_file cannot load it, indices_and_repeated_builds skips the
   embedding and Unicode-text steps. */
#define FONT_PATH "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

/* The call fails with -1 and exactly this message. */
#define EXPECT_FAIL(call, message)                            \
    do {                                                      \
        CHECK((call) == -1);                                  \
        CHECK(same_text(ostrivel_last_error(), (message)));   \
    } while (0)

/* Two buffers match only when both hold data and have equal length and bytes, so a failed build
   (NULL data) never matches anything, not even another failed build. */
static int same_buffer(ByteBuffer a, ByteBuffer b) {
    return a.data && b.data && a.len == b.len && memcmp(a.data, b.data, a.len) == 0;
}

/* Builds, checks that the build failed with this message. */
static void expect_build_error(BuilderHandle b, const char* message) {
    /* A failed build returns the empty buffer {NULL, 0}, so there is nothing to free here; the
       second argument is the output mode, here 0. */
    ByteBuffer out = ostrivel_builder_build(b, 0);
    CHECK(out.data == NULL && out.len == 0);
    CHECK(same_text(ostrivel_last_error(), message));
}

/* Opens built bytes with a password; returns the page count or -1. */
static int open_pages(ByteBuffer file, const char* password) {
    /* The document is freed before returning, so callers get only the count; on -1
       ostrivel_last_error still holds the reason, which passwords reads after a wrong password. */
    DocumentHandle doc = ostrivel_open(file.data, file.len, password);
    int pages;
    if (!doc) return -1;
    pages = ostrivel_page_count(doc);
    ostrivel_doc_free(doc);
    return pages;
}

/* Sets up one builder with a single 100 by 100 page and takes a snapshot build, then calls each
   export with bad arguments; the final rebuild must equal the snapshot, so no failed call may
   leave anything in the builder. */
static void argument_checks(void) {
    /* sizeof garbage counts the terminating NUL, 13 bytes; most calls below pass a length of 3
       instead. */
    const uint8_t garbage[] = "not an image";
    /* A lone 0xE9 byte with nothing after it is not a valid UTF-8 sequence, so every text argument
       given bad_utf8 must be refused. */
    const char* bad_utf8 = "caf\xe9";
    /* strtod gives a NaN at run time; HUGE_VAL is positive infinity on IEEE doubles, and -inf is
       used below as well. */
    double nan = strtod("nan", NULL);
    double inf = HUGE_VAL;
    BuilderHandle b = ostrivel_builder_new();
    ByteBuffer before, after;
    CHECK(b != NULL);
    /* The first page gets index 0, so page index 1 and above are out of bounds for the checks
       below. */
    CHECK(ostrivel_builder_add_page(b, 100, 100) == 0);
    /* A rejected font is not registered, so no TTF font id 0 exists and draw_unicode_text with
       font 0 fails later as out of bounds. */
    CHECK(ostrivel_builder_embed_ttf(b, garbage, 3) == -1);
    /* Snapshot of the builder before any failing call, compared with a rebuild at the end. */
    before = ostrivel_builder_build(b, 0);
    CHECK(before.data != NULL);

    /* The messages, in the order the checks run. */
    EXPECT_FAIL(ostrivel_builder_set_metadata(NULL, "t", "a", "p"), "NULL builder handle");
    EXPECT_FAIL(ostrivel_builder_add_page(NULL, 10, 10), "NULL builder handle");
    EXPECT_FAIL(ostrivel_builder_set_encrypt_r6(NULL, "u", "o"), "NULL builder handle");
    /* For drawing calls a NULL handle and a negative index share one message; only a non-negative
       index past the last page gets the separate out-of-bounds message. */
    EXPECT_FAIL(ostrivel_builder_fill_rect(NULL, 0, 0, 0, 1, 1, 0, 0, 0), "Invalid builder or page_index");
    EXPECT_FAIL(ostrivel_builder_fill_rect(b, -1, 0, 0, 1, 1, 0, 0, 0), "Invalid builder or page_index");
    EXPECT_FAIL(ostrivel_builder_fill_rect(b, 1, 0, 0, 1, 1, 0, 0, 0), "page_index out of bounds");
    EXPECT_FAIL(ostrivel_builder_stroke_line(NULL, 0, 0, 0, 1, 1, 1, 0, 0, 0), "Invalid builder or page_index");
    EXPECT_FAIL(ostrivel_builder_stroke_line(b, -1, 0, 0, 1, 1, 1, 0, 0, 0), "Invalid builder or page_index");
    EXPECT_FAIL(ostrivel_builder_stroke_line(b, 1, 0, 0, 1, 1, 1, 0, 0, 0), "page_index out of bounds");
    EXPECT_FAIL(ostrivel_builder_draw_text(NULL, 0, "Helvetica", "x", 12, 0, 0, 0, 0, 0), "Invalid builder or page_index");
    EXPECT_FAIL(ostrivel_builder_draw_text(b, -1, "Helvetica", "x", 12, 0, 0, 0, 0, 0), "Invalid builder or page_index");
    EXPECT_FAIL(ostrivel_builder_draw_text(b, 1, "Helvetica", "x", 12, 0, 0, 0, 0, 0), "page_index out of bounds");
    /* add_outline and the form-field calls are checked here only for NULL and a negative index; an
       index past the last page is accepted and dealt with at build time, where an outline is
       dropped and a text field fails the build. */
    EXPECT_FAIL(ostrivel_builder_add_outline(NULL, 0, "t"), "Invalid builder or page_index");
    EXPECT_FAIL(ostrivel_builder_add_outline(b, -1, "t"), "Invalid builder or page_index");
    EXPECT_FAIL(ostrivel_builder_add_text_field(NULL, 0, "n", "v", 0, 0, 10, 10, 0), "Invalid builder or page_index");
    EXPECT_FAIL(ostrivel_builder_add_text_field(b, -1, "n", "v", 0, 0, 10, 10, 0), "Invalid builder or page_index");
    EXPECT_FAIL(ostrivel_builder_add_checkbox(NULL, 0, "n", 1, 0, 0, 10, 10), "Invalid builder or page_index");
    EXPECT_FAIL(ostrivel_builder_add_checkbox(b, -1, "n", 1, 0, 0, 10, 10), "Invalid builder or page_index");
    EXPECT_FAIL(ostrivel_builder_attach_file(NULL, "a", "text/plain", "Data", garbage, 3),
                "Invalid builder or attachment buffer");
    EXPECT_FAIL(ostrivel_builder_attach_file(b, "a", "text/plain", "Data", NULL, 3), "Invalid builder or attachment buffer");
    EXPECT_FAIL(ostrivel_builder_draw_jpeg(NULL, 0, garbage, 3, 0, 0, 1, 1), "Invalid builder, page_index, or JPEG buffer");
    EXPECT_FAIL(ostrivel_builder_draw_jpeg(b, -1, garbage, 3, 0, 0, 1, 1), "Invalid builder, page_index, or JPEG buffer");
    /* Image calls also refuse a NULL buffer or a zero length, under the same combined message as a
       bad handle or negative index. */
    EXPECT_FAIL(ostrivel_builder_draw_jpeg(b, 0, NULL, 3, 0, 0, 1, 1), "Invalid builder, page_index, or JPEG buffer");
    EXPECT_FAIL(ostrivel_builder_draw_jpeg(b, 0, garbage, 0, 0, 0, 1, 1), "Invalid builder, page_index, or JPEG buffer");
    EXPECT_FAIL(ostrivel_builder_draw_jpeg(b, 1, garbage, 3, 0, 0, 1, 1), "page_index out of bounds");
    EXPECT_FAIL(ostrivel_builder_draw_png(NULL, 0, garbage, 3, 0, 0, 1, 1), "Invalid builder, page_index, or PNG buffer");
    EXPECT_FAIL(ostrivel_builder_draw_png(b, -1, garbage, 3, 0, 0, 1, 1), "Invalid builder, page_index, or PNG buffer");
    EXPECT_FAIL(ostrivel_builder_draw_png(b, 0, NULL, 3, 0, 0, 1, 1), "Invalid builder, page_index, or PNG buffer");
    EXPECT_FAIL(ostrivel_builder_draw_png(b, 0, garbage, 0, 0, 0, 1, 1), "Invalid builder, page_index, or PNG buffer");
    EXPECT_FAIL(ostrivel_builder_draw_png(b, 1, garbage, 3, 0, 0, 1, 1), "page_index out of bounds");
    EXPECT_FAIL(ostrivel_builder_attach_zugferd_xml(NULL, garbage, 3, "BASIC"), "Invalid builder or XML buffer");
    EXPECT_FAIL(ostrivel_builder_attach_zugferd_xml(b, NULL, 3, "BASIC"), "Invalid builder or XML buffer");
    EXPECT_FAIL(ostrivel_builder_attach_zugferd_xml(b, garbage, 0, "BASIC"), "Invalid builder or XML buffer");
    EXPECT_FAIL(ostrivel_builder_embed_ttf(NULL, garbage, 3), "Invalid builder or TTF buffer");
    EXPECT_FAIL(ostrivel_builder_embed_ttf(b, NULL, 3), "Invalid builder or TTF buffer");
    EXPECT_FAIL(ostrivel_builder_embed_ttf(b, garbage, 0), "Invalid builder or TTF buffer");
    /* A non-empty font buffer is parsed at once, so three bytes fail here, unlike images, whose
       bytes are accepted when drawn and only fail at build. */
    EXPECT_FAIL(ostrivel_builder_embed_ttf(b, garbage, 3), "ISO 32000-2 validation error: TTF data too short");
    EXPECT_FAIL(ostrivel_builder_draw_unicode_text(NULL, 0, 0, "x", 12, 0, 0, 0, 0, 0),
                "Invalid builder, page_index, or ttf_font_id");
    EXPECT_FAIL(ostrivel_builder_draw_unicode_text(b, -1, 0, "x", 12, 0, 0, 0, 0, 0),
                "Invalid builder, page_index, or ttf_font_id");
    EXPECT_FAIL(ostrivel_builder_draw_unicode_text(b, 0, -1, "x", 12, 0, 0, 0, 0, 0),
                "Invalid builder, page_index, or ttf_font_id");
    /* Page and font bounds share one message: page 1 does not exist, and font id 0 does not exist
       because the only embed attempt failed. */
    EXPECT_FAIL(ostrivel_builder_draw_unicode_text(b, 1, 0, "x", 12, 0, 0, 0, 0, 0), "page_index or ttf_font_id out of bounds");
    EXPECT_FAIL(ostrivel_builder_draw_unicode_text(b, 0, 0, "x", 12, 0, 0, 0, 0, 0), "page_index or ttf_font_id out of bounds");

    /* Numbers that are not finite. */
    EXPECT_FAIL(ostrivel_builder_add_page(b, nan, 100), "Page width and height must be finite numbers");
    /* Negative infinity is refused as well as NaN; the rule is finiteness, since a zero page size
       is accepted further down. */
    EXPECT_FAIL(ostrivel_builder_add_page(b, 100, -inf), "Page width and height must be finite numbers");
    EXPECT_FAIL(ostrivel_builder_fill_rect(b, 0, nan, 0, 1, 1, 0, 0, 0), "Rectangle and colour must be finite numbers");
    EXPECT_FAIL(ostrivel_builder_fill_rect(b, 0, 0, 0, 1, 1, 0, inf, 0), "Rectangle and colour must be finite numbers");
    EXPECT_FAIL(ostrivel_builder_stroke_line(b, 0, 0, 0, 1, inf, 1, 0, 0, 0),
                "Line coordinates, width and colour must be finite numbers");
    EXPECT_FAIL(ostrivel_builder_stroke_line(b, 0, 0, 0, 1, 1, nan, 0, 0, 0),
                "Line coordinates, width and colour must be finite numbers");
    EXPECT_FAIL(ostrivel_builder_draw_text(b, 0, NULL, "x", nan, 0, 0, 0, 0, 0),
                "Text size, position and colour must be finite numbers");
    EXPECT_FAIL(ostrivel_builder_add_text_field(b, 0, "n", "v", 0, 0, 10, 10, inf),
                "Field rectangle and font size must be finite numbers");
    EXPECT_FAIL(ostrivel_builder_add_checkbox(b, 0, "n", 1, 0, nan, 10, 10), "Field rectangle must be finite numbers");
    EXPECT_FAIL(ostrivel_builder_draw_jpeg(b, 0, garbage, 3, 0, 0, inf, 1), "Image position and size must be finite numbers");
    EXPECT_FAIL(ostrivel_builder_draw_png(b, 0, garbage, 3, nan, 0, 1, 1), "Image position and size must be finite numbers");

    /* Text that is not UTF-8 is refused, not read as empty. */
    EXPECT_FAIL(ostrivel_builder_set_metadata(b, bad_utf8, "a", "p"), "title is not valid UTF-8");
    EXPECT_FAIL(ostrivel_builder_set_metadata(b, "t", bad_utf8, "p"), "author is not valid UTF-8");
    EXPECT_FAIL(ostrivel_builder_set_metadata(b, "t", "a", bad_utf8), "producer is not valid UTF-8");
    EXPECT_FAIL(ostrivel_builder_draw_text(b, 0, bad_utf8, "x", 12, 0, 0, 0, 0, 0), "font name is not valid UTF-8");
    EXPECT_FAIL(ostrivel_builder_draw_text(b, 0, "Courier", bad_utf8, 12, 0, 0, 0, 0, 0), "text is not valid UTF-8");
    EXPECT_FAIL(ostrivel_builder_add_outline(b, 0, bad_utf8), "outline title is not valid UTF-8");
    EXPECT_FAIL(ostrivel_builder_attach_file(b, bad_utf8, "text/plain", "Data", garbage, 3), "file name is not valid UTF-8");
    EXPECT_FAIL(ostrivel_builder_attach_file(b, "a", bad_utf8, "Data", garbage, 3), "MIME type is not valid UTF-8");
    EXPECT_FAIL(ostrivel_builder_attach_file(b, "a", "text/plain", bad_utf8, garbage, 3), "AF relationship is not valid UTF-8");
    EXPECT_FAIL(ostrivel_builder_add_text_field(b, 0, bad_utf8, "v", 0, 0, 10, 10, 0), "field name is not valid UTF-8");
    EXPECT_FAIL(ostrivel_builder_add_text_field(b, 0, "n", bad_utf8, 0, 0, 10, 10, 0), "field value is not valid UTF-8");
    EXPECT_FAIL(ostrivel_builder_add_checkbox(b, 0, bad_utf8, 0, 0, 0, 10, 10), "field name is not valid UTF-8");
    EXPECT_FAIL(ostrivel_builder_attach_zugferd_xml(b, garbage, 3, bad_utf8), "conformance level is not valid UTF-8");
    EXPECT_FAIL(ostrivel_builder_set_encrypt_r6(b, bad_utf8, "o"), "user password is not valid UTF-8");
    /* A 0xC3 lead byte followed by a byte that is not a continuation byte is another invalid UTF-8
       form. */
    EXPECT_FAIL(ostrivel_builder_set_encrypt_r6(b, "u", "\xc3("), "owner password is not valid UTF-8");

    /* Build errors. */
    {
        /* build has the same NULL handle check as the setters and gives the empty buffer. */
        ByteBuffer none = ostrivel_builder_build(NULL, 1);
        CHECK(none.data == NULL && none.len == 0);
        CHECK(same_text(ostrivel_last_error(), "NULL builder handle"));
    }

    /* None of the failed calls changed the builder. */
    after = ostrivel_builder_build(b, 0);
    CHECK(same_buffer(before, after));
    CHECK(ostrivel_last_error() == NULL);
    ostrivel_free_buffer(before.data, before.len);
    ostrivel_free_buffer(after.data, after.len);

    /* A bad image fails this build and every later one; so does a password on an invoice. */
    CHECK(ostrivel_builder_draw_png(b, 0, garbage, sizeof garbage, 0, 0, 1, 1) == 0);
    expect_build_error(b, "ISO 32000-2 validation error: Invalid PNG signature");
    /* The bad image stays in the builder, so every later build fails with the same message. */
    expect_build_error(b, "ISO 32000-2 validation error: Invalid PNG signature");
    ostrivel_builder_free(b);
    b = ostrivel_builder_new();
    /* A zero-size page is accepted; only non-finite sizes are refused. */
    CHECK(ostrivel_builder_add_page(b, 0, 0) == 0);
    CHECK(ostrivel_builder_draw_jpeg(b, 0, garbage, sizeof garbage, 0, 0, 1, 1) == 0);
    expect_build_error(b, "ISO 32000-2 validation error: Invalid JPEG SOF header");
    ostrivel_builder_free(b);
    b = ostrivel_builder_new();
    CHECK(ostrivel_builder_add_page(b, 0, 0) == 0);
    /* Page 5 does not exist, yet add_text_field returns 0; the AcroForm step names the index when
       the build runs. */
    CHECK(ostrivel_builder_add_text_field(b, 5, "late", "v", 0, 0, 10, 10, 0) == 0);
    expect_build_error(b, "AcroForm error: Page index 5 out of bounds");
    ostrivel_builder_free(b);
    b = ostrivel_builder_new();
    /* A NULL conformance level is accepted; the attached invoice makes the output PDF/A-3, which
       the build refuses to combine with R6 encryption. */
    CHECK(ostrivel_builder_attach_zugferd_xml(b, garbage, sizeof garbage, NULL) == 0);
    CHECK(ostrivel_builder_set_encrypt_r6(b, "user", "owner") == 0);
    expect_build_error(b, "Encryption error: PDF/A-3 output cannot be encrypted: remove the password or the invoice");

    /* The free functions leave the message readable. */
    ostrivel_builder_free(b);
    ostrivel_builder_free(NULL);
    CHECK(same_text(ostrivel_last_error(), "Encryption error: PDF/A-3 output cannot be encrypted: remove the password or the invoice"));
}

/* Checks index numbering, that an empty builder still builds a zero-page document, that repeated
   builds of an unchanged builder are byte-identical, and that later drawing changes only later
   builds. */
static void indices_and_repeated_builds(void) {
    BuilderHandle b = ostrivel_builder_new();
    ByteBuffer empty, first, second, third;
    size_t font_len = 0;
    uint8_t* font = read_file(FONT_PATH, &font_len);

    /* ostrivel_builder_new clears the error that argument_checks left behind, since its free calls
       kept it in place. */
    CHECK(ostrivel_last_error() == NULL);
    empty = ostrivel_builder_build(b, 1);
    CHECK(open_pages(empty, NULL) == 0);

    /* add_page returns the new page's index, counting from 0; a zero width is accepted. */
    CHECK(ostrivel_builder_add_page(b, 0, 500) == 0);
    CHECK(ostrivel_builder_add_page(b, 612, 792) == 1);
    CHECK(ostrivel_builder_draw_text(b, 1, "Times-Bold", "Hello", 14, 72, 700, 0, 0, 0) == 0);
    /* An outline for a page that never exists is accepted now and left out at build rather than
       failing it, as the successful build below shows. */
    CHECK(ostrivel_builder_add_outline(b, 7, "dropped at build") == 0);
    if (font) {
        CHECK(ostrivel_builder_embed_ttf(b, font, font_len) == 0);
        /* Each embed gets the next font id even for identical bytes, so the second copy is font 1. */
        CHECK(ostrivel_builder_embed_ttf(b, font, font_len) == 1);
        free(font); /* the builder keeps its own copy */
        /* Draws a multi-byte UTF-8 string on page 0 with font 1 at size 0.5. */
        CHECK(ostrivel_builder_draw_unicode_text(b, 0, 1, "\xce\xba\xcf\x8c\xcf\x83\xce\xbc\xce\xb5", 0.5, 50, 50, 0, 0, 0) == 0);
    }
    first = ostrivel_builder_build(b, 1);
    /* Building does not consume the builder's content; a second build of the same state must give
       the same bytes, unlike the encrypted builds in passwords. */
    second = ostrivel_builder_build(b, 1);
    CHECK(first.data != NULL && ostrivel_last_error() == NULL);
    CHECK(same_buffer(first, second));
    CHECK(open_pages(first, NULL) == 2);

    /* More drawing changes the next build only. */
    CHECK(ostrivel_builder_fill_rect(b, 0, 10, 10, 20, 20, 1, 0, 0) == 0);
    third = ostrivel_builder_build(b, 1);
    CHECK(third.data != NULL && !same_buffer(first, third));
    ostrivel_free_buffer(empty.data, empty.len);
    ostrivel_free_buffer(first.data, first.len);
    ostrivel_free_buffer(second.data, second.len);
    ostrivel_free_buffer(third.data, third.len);
    ostrivel_builder_free(b);
}

/* In both build modes, an R6-encrypted document must open with either password, refuse a wrong or
   missing one, and differ between two builds of the same builder. */
static void passwords(void) {
    const char* user = "us\xc3\xa9r";        /* "usér": UTF-8 bytes above 0x80, used as given */
    const char* owner = "\xe2\x82\xac-owner"; /* "€-owner" */
    int mode;
    for (mode = 0; mode < 2; ++mode) {
        BuilderHandle b = ostrivel_builder_new();
        ByteBuffer first, second;
        /* A NULL producer is accepted. */
        CHECK(ostrivel_builder_set_metadata(b, "Secret title", "Someone", NULL) == 0);
        CHECK(ostrivel_builder_add_page(b, 300, 300) == 0);
        CHECK(ostrivel_builder_draw_text(b, 0, "Helvetica", "hidden text", 12, 20, 20, 0, 0, 0) == 0);
        CHECK(ostrivel_builder_set_encrypt_r6(b, user, owner) == 0);
        first = ostrivel_builder_build(b, mode);
        second = ostrivel_builder_build(b, mode);
        CHECK(first.data != NULL && second.data != NULL);
        /* Fresh keys every time. */
        CHECK(!same_buffer(first, second));
        /* Either the user or the owner password opens the file, and each open sees the one page. */
        CHECK(open_pages(first, user) == 1);
        CHECK(open_pages(first, owner) == 1);
        CHECK(open_pages(first, "wrong") == -1);
        /* The failed open leaves this message; open_pages returned -1 without reading a page
           count. */
        CHECK(same_text(ostrivel_last_error(), "Encryption error: Invalid user or owner password for PDF 2.0 R6"));
        /* No password at all is refused like a wrong one. */
        CHECK(open_pages(first, NULL) == -1);
        ostrivel_free_buffer(first.data, first.len);
        ostrivel_free_buffer(second.data, second.len);
        ostrivel_builder_free(b);
    }
}

int main(void) {
    argument_checks();
    indices_and_repeated_builds();
    passwords();
    return test_result();
}
