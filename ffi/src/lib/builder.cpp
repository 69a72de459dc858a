// The document builder handle: creating, filling, building and freeing it.
#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "boundary.hpp"
#include "builder.hpp"
#include "ostrivel/fonts.hpp"
#include "ostrivel/forms.hpp"
#include "ostrivel/writer.hpp"

// The object a BuilderHandle points to. The builder exports record requests into this PdfBuilder,
// and build_document turns them into a file only when ostrivel_builder_build runs.
struct OstrivelBuilder {
    ostrivel::ffi::PdfBuilder builder;
};

using namespace ostrivel;
using namespace ostrivel::ffi;

namespace {

// A4 in points, used by add_page when either requested dimension is not positive.
constexpr double kA4Width = 595.28;
constexpr double kA4Height = 841.89;

// Stores the message and returns -1, the failure value of every int-returning builder export.
int fail(std::string_view message) {
    set_last_error(message);
    return -1;
}

// Numbers that would reach the file as "nan" or "inf", or as a silent zero, are refused.
bool all_finite(std::initializer_list<double> numbers) {
    // NaN and both infinities fail. A single bad number refuses the whole list.
    for (double number : numbers)
        if (!std::isfinite(number)) return false;
    return true;
}

// Reads text arguments after the other checks; the first one that is not UTF-8 fails the call
// with "<what> is not valid UTF-8" and leaves the outputs untouched.
struct TextArgument {
    const char* text;
    const char* what;
    std::string* out;
};
// Two passes: every argument is decoded into a local list first and written out only once all have
// passed. A bad third argument therefore leaves the first two outputs unchanged as well.
bool read_texts(std::initializer_list<TextArgument> arguments) {
    std::vector<std::string> values;
    values.reserve(arguments.size());
    for (const TextArgument& argument : arguments) {
        auto value = utf8_argument(argument.text);
        if (!value) {
            set_last_error(std::string(argument.what) + " is not valid UTF-8");
            return false;
        }
        values.push_back(std::move(*value));
    }
    size_t i = 0;
    // The index follows the initializer list's order, the same order the first loop filled values
    // in.
    for (const TextArgument& argument : arguments) *argument.out = std::move(values[i++]);
    return true;
}

// Null data gives empty bytes whatever len says. attach_file refuses null data with a positive
// length before calling this.
Bytes copy_bytes(const uint8_t* data, size_t len) { return data ? Bytes(data, data + len) : Bytes(); }

// The page a drawing call draws on, or nullptr with the call's message stored.
BuilderPage* drawing_page(BuilderHandle handle, int page_index) {
    // A negative index is refused before the size_t cast, which would turn -1 into a huge value.
    if (!handle || page_index < 0) {
        set_last_error("Invalid builder or page_index");
        return nullptr;
    }
    if (size_t(page_index) >= handle->builder.pages.size()) {
        set_last_error("page_index out of bounds");
        return nullptr;
    }
    return &handle->builder.pages[size_t(page_index)];
}

// The checks of the two image calls, in their order.
int record_image(BuilderHandle handle, int page_index, const uint8_t* data, size_t len, double x, double y,
                 double width, double height, bool is_png) {
    // The checks run in this order: null or empty input, then the page bounds, then finiteness. A
    // call that breaks several rules reports the earliest one.
    if (!handle || page_index < 0 || !data || len == 0)
        return fail(is_png ? "Invalid builder, page_index, or PNG buffer" : "Invalid builder, page_index, or JPEG buffer");
    if (size_t(page_index) >= handle->builder.pages.size()) return fail("page_index out of bounds");
    if (!all_finite({x, y, width, height})) return fail("Image position and size must be finite numbers");
    // Only the bytes are copied here. Decoding happens in build_document, so a damaged JPEG or PNG
    // is accepted now and fails the build later.
    handle->builder.images.push_back(BuilderImage{
        .data = copy_bytes(data, len),
        .page_index = uint64_t(page_index),
        .x = x,
        .y = y,
        .width = width,
        .height = height,
        .is_png = is_png,
    });
    return 0;
}

// A field as the two field calls request it: the rectangle as given, no options, flags or
// alignment, and 11 points for a font size that is not positive.
BuilderField field_request(FieldKind kind, int page_index, std::array<double, 4> rect, double font_size) {
    BuilderField field;
    field.kind = kind;
    field.page_index = uint64_t(page_index);
    std::copy(rect.begin(), rect.end(), field.rect);
    // A zero or negative size such as 0 or -3 takes the default, while 9 stays 9.
    field.font_size = font_size > 0 ? font_size : kDefaultFieldFontSize;
    return field;
}

}  // namespace

extern "C" {

// Report is off: if allocation throws, the caller gets a null handle and an empty last error.
OSTRIVEL_API BuilderHandle ostrivel_builder_new(void) {
    clear_last_error();
    return guarded("ostrivel_builder_new", BuilderHandle(nullptr), false,
                   [] { return new OstrivelBuilder{}; });
}

// Ownership is taken before the guard, and a null handle is accepted, since a null unique_ptr
// deletes nothing.
OSTRIVEL_API void ostrivel_builder_free(BuilderHandle builder) {
    // The memory is released whatever happens inside.
    std::unique_ptr<OstrivelBuilder> owner(builder);
    guarded("ostrivel_builder_free", 0, false, [&] {
        owner.reset();
        return 0;
    });
}

OSTRIVEL_API int ostrivel_builder_set_metadata(BuilderHandle builder, const char* title, const char* author,
                                               const char* producer) {
    clear_last_error();
    return guarded("ostrivel_builder_set_metadata", -1, false, [&] {
        if (!builder) return fail("NULL builder handle");
        std::string new_title, new_author, new_producer;
        // Every text is validated before any field is assigned, so a bad author leaves title and
        // producer as they were too.
        if (!read_texts({{title, "title", &new_title}, {author, "author", &new_author},
                         {producer, "producer", &new_producer}}))
            return -1;
        PdfBuilder& b = builder->builder;
        b.title = std::move(new_title);
        b.author = std::move(new_author);
        // An empty producer, including a NULL one, keeps the current producer. An empty title or
        // author, in contrast, overwrites the stored one.
        if (!new_producer.empty()) b.producer = std::move(new_producer);
        return 0;
    });
}

OSTRIVEL_API int ostrivel_builder_add_page(BuilderHandle builder, double width, double height) {
    clear_last_error();
    return guarded("ostrivel_builder_add_page", -1, false, [&] {
        if (!builder) return fail("NULL builder handle");
        // Checked before the size rule because NaN compares false with 0 and would otherwise slip
        // past the A4 fallback.
        if (!all_finite({width, height})) return fail("Page width and height must be finite numbers");
        // If either dimension is not positive, both are replaced, e.g. (600, 0) becomes a full A4
        // page, not 600 points wide.
        if (width <= 0 || height <= 0) {
            width = kA4Width;
            height = kA4Height;
        }
        std::vector<BuilderPage>& pages = builder->builder.pages;
        pages.push_back(BuilderPage{.width = width, .height = height});
        // Returns the new page's index, 0 for the first page. Later calls take this value as
        // page_index.
        return int(pages.size() - 1);
    });
}

OSTRIVEL_API int ostrivel_builder_fill_rect(BuilderHandle builder, int page_index, double x, double y, double width,
                                            double height, double r, double g, double b) {
    clear_last_error();
    return guarded("ostrivel_builder_fill_rect", -1, false, [&] {
        BuilderPage* page = drawing_page(builder, page_index);
        if (!page) return -1;
        if (!all_finite({x, y, width, height, r, g, b})) return fail("Rectangle and colour must be finite numbers");
        // Rectangles, lines and standard-font text are written into the page's content at once.
        // Images and TrueType text are only recorded and drawn at build.
        op_fill_color(*page, r, g, b);
        op_fill_rect(*page, x, y, width, height);
        return 0;
    });
}

OSTRIVEL_API int ostrivel_builder_stroke_line(BuilderHandle builder, int page_index, double x1, double y1, double x2,
                                              double y2, double line_width, double r, double g, double b) {
    clear_last_error();
    return guarded("ostrivel_builder_stroke_line", -1, false, [&] {
        BuilderPage* page = drawing_page(builder, page_index);
        if (!page) return -1;
        if (!all_finite({x1, y1, x2, y2, line_width, r, g, b}))
            return fail("Line coordinates, width and colour must be finite numbers");
        op_stroke_color(*page, r, g, b);
        // Widths at or below 0.1, zero and negatives included, are raised to 0.1, e.g. 0.05
        // becomes 0.1.
        op_line_width(*page, line_width > 0.1 ? line_width : 0.1);
        op_line(*page, x1, y1, x2, y2);
        return 0;
    });
}

OSTRIVEL_API int ostrivel_builder_draw_text(BuilderHandle builder, int page_index, const char* font_name,
                                            const char* text, double size, double x, double y, double r, double g,
                                            double b) {
    clear_last_error();
    return guarded("ostrivel_builder_draw_text", -1, false, [&] {
        BuilderPage* page = drawing_page(builder, page_index);
        if (!page) return -1;
        if (!all_finite({size, x, y, r, g, b})) return fail("Text size, position and colour must be finite numbers");
        std::string font, shown;
        if (!read_texts({{font_name, "font name", &font}, {text, "text", &shown}})) return -1;
        // A font name that classify_standard_font does not recognise falls back to Helvetica
        // rather than failing the call.
        StandardFont standard = classify_standard_font(font).value_or(StandardFont::Helvetica);
        op_fill_color(*page, r, g, b);
        // Sizes at or below 1 are drawn at size 1.
        op_draw_text(*page, standard, shown, size > 1 ? size : 1, x, y);
        return 0;
    });
}

OSTRIVEL_API int ostrivel_builder_add_outline(BuilderHandle builder, int page_index, const char* title) {
    clear_last_error();
    return guarded("ostrivel_builder_add_outline", -1, false, [&] {
        // The page is not checked against the page count here. build_document skips an outline
        // whose page does not exist at build time, so adding pages later can make it valid.
        if (!builder || page_index < 0) return fail("Invalid builder or page_index");
        BuilderOutline outline{.page_index = uint64_t(page_index), .title = {}};
        if (!read_texts({{title, "outline title", &outline.title}})) return -1;
        builder->builder.outlines.push_back(std::move(outline));
        return 0;
    });
}

OSTRIVEL_API int ostrivel_builder_attach_file(BuilderHandle builder, const char* file_name, const char* mime_type,
                                              const char* af_relationship, const uint8_t* data, size_t len) {
    clear_last_error();
    return guarded("ostrivel_builder_attach_file", -1, false, [&] {
        // NULL data with length 0 is allowed and attaches an empty file.
        if (!builder || (!data && len > 0)) return fail("Invalid builder or attachment buffer");
        BuilderAttachment attachment;
        if (!read_texts({{file_name, "file name", &attachment.file_name},
                         {mime_type, "MIME type", &attachment.mime_type},
                         {af_relationship, "AF relationship", &attachment.af_relationship}}))
            return -1;
        attachment.data = copy_bytes(data, len);
        builder->builder.attachments.push_back(std::move(attachment));
        return 0;
    });
}

OSTRIVEL_API int ostrivel_builder_add_text_field(BuilderHandle builder, int page_index, const char* name,
                                                 const char* value, double x0, double y0, double x1, double y1,
                                                 double font_size) {
    clear_last_error();
    return guarded("ostrivel_builder_add_text_field", -1, false, [&] {
        // As with outlines, the page index is checked against the page count only at build, by
        // add_builder_form_field.
        if (!builder || page_index < 0) return fail("Invalid builder or page_index");
        if (!all_finite({x0, y0, x1, y1, font_size})) return fail("Field rectangle and font size must be finite numbers");
        // The request is formed before the names are read, so read_texts writes straight into its
        // name and value.
        BuilderField field = field_request(FieldKind::Text, page_index, {x0, y0, x1, y1}, font_size);
        if (!read_texts({{name, "field name", &field.name}, {value, "field value", &field.value}})) return -1;
        builder->builder.form_fields.push_back(std::move(field));
        return 0;
    });
}

OSTRIVEL_API int ostrivel_builder_add_checkbox(BuilderHandle builder, int page_index, const char* name, int checked,
                                               double x0, double y0, double x1, double y1) {
    clear_last_error();
    return guarded("ostrivel_builder_add_checkbox", -1, false, [&] {
        if (!builder || page_index < 0) return fail("Invalid builder or page_index");
        if (!all_finite({x0, y0, x1, y1})) return fail("Field rectangle must be finite numbers");
        BuilderField field = field_request(FieldKind::Checkbox, page_index, {x0, y0, x1, y1}, kDefaultFieldFontSize);
        if (!read_texts({{name, "field name", &field.name}})) return -1;
        // Any nonzero flag checks the box.
        field.value = checked ? "Yes" : "Off";
        builder->builder.form_fields.push_back(std::move(field));
        return 0;
    });
}

OSTRIVEL_API int ostrivel_builder_draw_jpeg(BuilderHandle builder, int page_index, const uint8_t* data, size_t len,
                                            double x, double y, double width, double height) {
    clear_last_error();
    return guarded("ostrivel_builder_draw_jpeg", -1, false,
                   [&] { return record_image(builder, page_index, data, len, x, y, width, height, false); });
}

OSTRIVEL_API int ostrivel_builder_draw_png(BuilderHandle builder, int page_index, const uint8_t* data, size_t len,
                                           double x, double y, double width, double height) {
    clear_last_error();
    return guarded("ostrivel_builder_draw_png", -1, false,
                   [&] { return record_image(builder, page_index, data, len, x, y, width, height, true); });
}

OSTRIVEL_API int ostrivel_builder_attach_zugferd_xml(BuilderHandle builder, const uint8_t* xml, size_t len,
                                                     const char* conformance_level) {
    clear_last_error();
    return guarded("ostrivel_builder_attach_zugferd_xml", -1, false, [&] {
        if (!builder || !xml || len == 0) return fail("Invalid builder or XML buffer");
        FacturXSpec invoice;
        if (!read_texts({{conformance_level, "conformance level", &invoice.conformance_level}})) return -1;
        invoice.xml = copy_bytes(xml, len);
        // A later call replaces any earlier invoice, so only one is kept. build_document refuses
        // an invoice combined with encryption.
        builder->builder.facturx = std::move(invoice);
        return 0;
    });
}

OSTRIVEL_API int ostrivel_builder_embed_ttf(BuilderHandle builder, const uint8_t* data, size_t len) {
    clear_last_error();
    return guarded("ostrivel_builder_embed_ttf", -1, false, [&] {
        if (!builder || !data || len == 0) return fail("Invalid builder or TTF buffer");
        std::vector<TrueTypeFont>& fonts = builder->builder.fonts;
        // The font is parsed now, so a bad file fails this call rather than the build.
        auto font = parse_truetype(ByteView(data, len));
        if (!font.ok()) return fail(format_error(font.error()));
        fonts.push_back(std::move(font).value());
        // Returns the font's index, the ttf_font_id that draw_unicode_text takes. The first font
        // is 0.
        return int(fonts.size() - 1);
    });
}

OSTRIVEL_API int ostrivel_builder_draw_unicode_text(BuilderHandle builder, int page_index, int ttf_font_id,
                                                    const char* text, double size, double x, double y, double r,
                                                    double g, double b) {
    clear_last_error();
    return guarded("ostrivel_builder_draw_unicode_text", -1, false, [&] {
        if (!builder || page_index < 0 || ttf_font_id < 0) return fail("Invalid builder, page_index, or ttf_font_id");
        PdfBuilder& bld = builder->builder;
        // Both indices must refer to a page and a font that already exist. build_document re-tests
        // them with its drawable check.
        if (size_t(page_index) >= bld.pages.size() || size_t(ttf_font_id) >= bld.fonts.size())
            return fail("page_index or ttf_font_id out of bounds");
        if (!all_finite({size, x, y, r, g, b})) return fail("Text size, position and colour must be finite numbers");
        // The run is recorded, not drawn. Its glyphs are collected per font and drawn at build,
        // with the size raised to at least 1 as in draw_text.
        BuilderUnicodeText run{
            .page_index = uint64_t(page_index),
            .font_id = uint64_t(ttf_font_id),
            .size = size > 1 ? size : 1,
            .x = x,
            .y = y,
            .r = r,
            .g = g,
            .b = b,
            .text = {},
        };
        if (!read_texts({{text, "text", &run.text}})) return -1;
        bld.unicode_texts.push_back(std::move(run));
        return 0;
    });
}

OSTRIVEL_API int ostrivel_builder_set_encrypt_r6(BuilderHandle builder, const char* user_password,
                                                 const char* owner_password) {
    clear_last_error();
    return guarded("ostrivel_builder_set_encrypt_r6", -1, false, [&] {
        if (!builder) return fail("NULL builder handle");
        // Passwords are handed to the security handler as their bytes; they are checked to be
        // UTF-8 so that text in another encoding is not taken for a password nobody can type.
        EncryptionRequest request;
        if (!read_texts({{user_password, "user password", &request.user_password},
                         {owner_password, "owner password", &request.owner_password}}))
            return -1;
        // A later call replaces the earlier passwords. build_document applies them with fixed
        // permissions of -4 and refuses them alongside an invoice.
        builder->builder.encryption = std::move(request);
        return 0;
    });
}

OSTRIVEL_API ByteBuffer ostrivel_builder_build(BuilderHandle builder, int use_object_streams) {
    clear_last_error();
    // Report is set, so a thrown failure leaves "Internal panic in ostrivel_builder_build" as the
    // last error.
    return guarded("ostrivel_builder_build", ByteBuffer{nullptr, 0}, true, [&] {
        if (!builder) {
            set_last_error("NULL builder handle");
            return ByteBuffer{nullptr, 0};
        }
        // Any nonzero use_object_streams selects object streams. The builder is passed by const
        // reference and not changed, so the same handle can be built again.
        auto bytes = build_document(builder->builder, use_object_streams ? WriteMode::ObjectStreams : WriteMode::Classic);
        if (!bytes.ok()) {
            set_last_error(format_error(bytes.error()));
            return ByteBuffer{nullptr, 0};
        }
        return make_buffer(std::move(bytes).value());
    });
}

}  // extern "C"
