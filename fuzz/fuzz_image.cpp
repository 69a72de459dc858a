// The page builder's image importers on a caller's file: PNG when the input starts with the PNG
// signature, JPEG otherwise. An imported image is drawn on a page, and the document written and
// read back.
#include <cstring>

#include "fuzz_target.hpp"
#include "ostrivel/document.hpp"
#include "ostrivel/writer.hpp"

using namespace ostrivel;

OSTRIVEL_FUZZ_TARGET(image) {
    ByteView input(data, size);
    BuildContext context = builder_init();
    const bool png = size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0;
    auto image = png ? add_png_image(context, input) : add_jpeg_image(context, input);
    if (!image.ok()) return 0;
    BuilderPage page;
    page.width = 200;
    page.height = 200;
    op_draw_image(page, "Im1", *image, 0, 0, 100, 100);
    if (!build_page(context, page).ok()) __builtin_trap();
    Document document = build_catalog(std::move(context));
    WriteOptions options;
    options.file_id = std::array<uint8_t, 16>{};
    auto written = write_document(document, options);
    if (!written.ok() || !load_document(*written, Limits{}, false).ok()) __builtin_trap();
    return 0;
}
