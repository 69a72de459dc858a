// The build driver: the generation steps run over a builder's requests, in an order that fixes the
// object numbers of the output.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "builder.hpp"
#include "ostrivel/crypto.hpp"

namespace ostrivel::ffi {

namespace {

// The resource names of embedded fonts and images: fixed by the request's position, so that a
// skipped request does not rename the ones after it.
std::string numbered_name(std::string_view prefix, uint64_t number) {
    return std::string(prefix) + std::to_string(number);
}

Result<ObjectId> add_image(BuildContext& context, const BuilderImage& image) {
    return image.is_png ? add_png_image(context, image.data) : add_jpeg_image(context, image.data);
}

}  // namespace

Result<Bytes> build_document(const PdfBuilder& builder, WriteMode mode) {
    // PDF/A forbids encryption: a protected invoice would be refused by every PDF/A validator.
    if (builder.facturx && builder.encryption)
        return PdfError::encryption("PDF/A-3 output cannot be encrypted: remove the password or the invoice");

    BuildContext context = builder_init();
    // Before the PDF/A step, whose metadata packet repeats the information.
    if (!builder.title.empty() || !builder.author.empty())
        set_info_and_xmp(context, builder.title, builder.author, builder.producer);
    for (const BuilderAttachment& attachment : builder.attachments)
        embed_file(context, attachment.file_name, attachment.mime_type, attachment.af_relationship, attachment.data);
    if (builder.facturx) add_pdfa3_facturx(context, builder.facturx->xml, builder.facturx->conformance_level);

    // The builder stays as it is: runs and images are drawn into copies of its pages, made only
    // for the pages they land on (page contents are most of a builder's memory).
    const std::vector<BuilderPage>& pages = builder.pages;
    std::vector<std::unique_ptr<BuilderPage>> drawn(pages.size());
    const auto drawn_page = [&](uint64_t index) -> BuilderPage& {
        if (!drawn[index]) drawn[index] = std::make_unique<BuilderPage>(pages[index]);
        return *drawn[index];
    };
    const auto drawable = [&](const BuilderUnicodeText& run) {
        return run.font_id < builder.fonts.size() && run.page_index < pages.size();
    };

    // Each font is embedded once, in font order, with the glyphs of every run drawn in it (a later
    // run's character winning); a font that no run draws would be referenced by nothing and is
    // left out.
    std::vector<std::optional<GlyphUnicodeMap>> glyphs(builder.fonts.size());
    for (const BuilderUnicodeText& run : builder.unicode_texts) {
        if (!drawable(run)) continue;
        GlyphUnicodeMap& map = glyphs[run.font_id] ? *glyphs[run.font_id] : glyphs[run.font_id].emplace();
        for (const auto& [glyph, character] : encode_glyph_ids(builder.fonts[run.font_id], run.text).map)
            map[glyph] = character;
    }
    std::vector<std::optional<ObjectId>> font_objects(builder.fonts.size());
    for (size_t k = 0; k < builder.fonts.size(); ++k)
        if (glyphs[k]) font_objects[k] = embed_truetype_font(builder.fonts[k], context.document, *glyphs[k]);
    for (const BuilderUnicodeText& run : builder.unicode_texts) {
        if (!drawable(run)) continue;
        BuilderPage& page = drawn_page(run.page_index);
        op_fill_color(page, run.r, run.g, run.b);
        op_draw_glyphs(page, numbered_name("FT", run.font_id + 1), *font_objects[run.font_id],
                       builder.fonts[run.font_id], run.size, run.x, run.y, run.text);
    }

    uint64_t image_number = 0;
    for (const BuilderImage& image : builder.images) {
        ++image_number;
        if (image.page_index >= pages.size()) {
            // Still checked, so that a bad image fails every build alike, but decoded into a
            // scratch document: no unreferenced image object reaches the file.
            BuildContext scratch = builder_init();
            auto checked = add_image(scratch, image);
            if (!checked.ok()) return std::move(checked).error();
            continue;
        }
        auto id = add_image(context, image);
        if (!id.ok()) return std::move(id).error();
        op_draw_image(drawn_page(image.page_index), numbered_name("Im", image_number), *id, image.x, image.y, image.width,
                      image.height);
    }

    for (size_t i = 0; i < pages.size(); ++i) {
        auto id = build_page(context, drawn[i] ? *drawn[i] : pages[i]);
        if (!id.ok()) return std::move(id).error();
        drawn[i].reset();
    }
    for (const BuilderOutline& outline : builder.outlines) {
        if (outline.page_index >= context.page_ids.size()) continue;
        context.outlines.push_back({outline.title, context.page_ids[outline.page_index]});
    }
    // The page tree lists the pages in this order; handing the ids to every field spares a walk of
    // the tree per field.
    const std::vector<ObjectId> page_ids = context.page_ids;
    Document document = build_catalog(std::move(context));

    for (const BuilderField& field : builder.form_fields) {
        auto id = add_builder_form_field(document, field, page_ids);
        if (!id.ok()) return std::move(id).error();
    }
    // PDF/A embeds every font: the fields' Helvetica (their /DR and appearances) too.
    if (builder.facturx) embed_builtin_font(document);

    if (builder.encryption) {
        EncryptOptions options;
        options.user_password = builder.encryption->user_password;
        options.owner_password = builder.encryption->owner_password;
        options.permissions = -4;
        options.encrypt_metadata = true;
        auto encrypted = encrypt_document(document, options);
        if (!encrypted.ok()) return std::move(encrypted).error();
    }
    // With /Encrypt in the trailer the writer packs nothing into an object stream: strings inside
    // one would not be deciphered by readers.
    WriteOptions write_options;
    write_options.write_mode = mode;
    return write_document(document, write_options);
}

}  // namespace ostrivel::ffi
