// generate: a one-page A4 document showing one line of text in 12-point Helvetica.
#include "cli.hpp"
#include "ostrivel/writer.hpp"

namespace ostrivel::cli {

CommandResult cmd_generate(const std::string& output, const std::string& text) {
    BuildContext context = builder_init();
    BuilderPage page{.width = 595.28, .height = 841.89};
    op_draw_text(page, StandardFont::Helvetica, text, 12, 50, 750);
    auto page_id = build_page(context, page);
    if (!page_id.ok()) return pdf_error_text(page_id.error());
    Document document = build_catalog(std::move(context));

    WriteOptions options;
    options.write_mode = WriteMode::ObjectStreams;
    return write_document_file(output, document, options);
}

}  // namespace ostrivel::cli
