// Content-stream operators for generated pages. Each call appends one line, so the stream holds
// the drawing in call order; resources are registered under the names the operators write.
#include <string_view>

#include "ostrivel/fonts.hpp"
#include "ostrivel/writer.hpp"

namespace ostrivel {

namespace {

void append(BuilderPage& page, std::string_view text) {
    page.content.insert(page.content.end(), text.begin(), text.end());
}

// A number followed by one space: colours and line widths take four decimals, positions and
// sizes two.
void colour(BuilderPage& page, double v) {
    write_fixed(v, 4, page.content);
    page.content.push_back(' ');
}
void coord(BuilderPage& page, double v) {
    write_fixed(v, 2, page.content);
    page.content.push_back(' ');
}

// "BT /name size Tf 1 0 0 1 x y Tm " -- the text matrix is a pure translation, the size stands
// in Tf only.
void begin_text(BuilderPage& page, std::string_view name, double size, double x, double y) {
    append(page, "BT /");
    append(page, name);
    page.content.push_back(' ');
    coord(page, size);
    append(page, "Tf 1 0 0 1 ");
    coord(page, x);
    coord(page, y);
    append(page, "Tm ");
}

}  // namespace

std::string font_resource_name(BuilderPage& page, StandardFont font) {
    for (const auto& [name, registered] : page.standard_fonts)
        if (registered == font) return name;
    // Both maps only grow, so this number is above every one handed out before on the page.
    std::string name = "F";
    name += std::to_string(page.standard_fonts.size() + page.type0_fonts.size() + 1);
    page.standard_fonts.insert_or_assign(name, font);
    return name;
}

BuilderPage& op_fill_color(BuilderPage& page, double r, double g, double b) {
    colour(page, r);
    colour(page, g);
    colour(page, b);
    append(page, "rg\n");
    return page;
}

BuilderPage& op_stroke_color(BuilderPage& page, double r, double g, double b) {
    colour(page, r);
    colour(page, g);
    colour(page, b);
    append(page, "RG\n");
    return page;
}

BuilderPage& op_line_width(BuilderPage& page, double width) {
    colour(page, width);
    append(page, "w\n");
    return page;
}

BuilderPage& op_line(BuilderPage& page, double x1, double y1, double x2, double y2) {
    coord(page, x1);
    coord(page, y1);
    append(page, "m ");
    coord(page, x2);
    coord(page, y2);
    append(page, "l S\n");
    return page;
}

BuilderPage& op_fill_rect(BuilderPage& page, double x, double y, double width, double height) {
    coord(page, x);
    coord(page, y);
    coord(page, width);
    coord(page, height);
    append(page, "re f\n");
    return page;
}

BuilderPage& op_draw_text(BuilderPage& page, StandardFont font, std::string_view text, double size,
                          double x, double y) {
    std::string name = font_resource_name(page, font);
    begin_text(page, name, size, x, y);
    write_string(PdfString{encode_win_ansi(text), false}, page.content);
    append(page, " Tj ET\n");
    return page;
}

BuilderPage& op_draw_image(BuilderPage& page, std::string_view name, ObjectId image, double x, double y,
                           double width, double height) {
    page.xobjects.insert_or_assign(std::string(name), image);
    append(page, "q ");
    coord(page, width);
    append(page, "0 0 ");
    coord(page, height);
    coord(page, x);
    coord(page, y);
    append(page, "cm /");
    append(page, name);
    append(page, " Do Q\n");
    return page;
}

BuilderPage& op_draw_glyphs(BuilderPage& page, std::string_view name, ObjectId font,
                            const TrueTypeFont& truetype, double size, double x, double y,
                            std::string_view text) {
    page.type0_fonts.insert_or_assign(std::string(name), font);
    // The glyph map is the build step's business: it collects every run of a font before
    // embedding it.
    Bytes glyphs = encode_glyph_ids(truetype, text).bytes;
    begin_text(page, name, size, x, y);
    write_string(PdfString{std::string(glyphs.begin(), glyphs.end()), true}, page.content);
    append(page, " Tj ET\n");
    return page;
}

}  // namespace ostrivel
