// Content-stream operators for generated pages. Each call appends one line, so the stream holds
// the drawing in call order; resources are registered under the names the operators write.
#include <map>
#include <string>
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
// in Tf only. Names are escaped as the serializer writes them in the resource dictionary, so any
// name a caller chooses reads back as the same name.
void begin_text(BuilderPage& page, std::string_view name, double size, double x, double y) {
    append(page, "BT ");
    write_name(name, page.content);
    page.content.push_back(' ');
    coord(page, size);
    append(page, "Tf 1 0 0 1 ");
    coord(page, x);
    coord(page, y);
    append(page, "Tm ");
}

bool font_name_taken(const BuilderPage& page, const std::string& name) {
    return page.standard_fonts.contains(name) || page.type0_fonts.contains(name);
}

// Registers `id` in `map` under `wanted` and returns the name it got. When `wanted` already
// stands for another resource (`taken` tells, across every map whose names share one resource
// dictionary), the resource gets `wanted` followed by "_" and a number instead, so that one name
// never stands for two resources and the content drawn earlier keeps showing what it named;
// drawing the same resource under the same wanted name again reuses that name. The number starts
// above the count of registered names, so a name wanted again and again finds a free one at once.
template <class Taken>
std::string register_resource(std::map<std::string, ObjectId>& map, std::string_view wanted, ObjectId id,
                              size_t registered, Taken taken) {
    std::string name(wanted);
    if (auto it = map.find(name); it != map.end() && it->second == id) return name;
    if (taken(name)) {
        const std::string prefix = name + "_";
        for (auto it = map.lower_bound(prefix); it != map.end() && it->first.starts_with(prefix); ++it)
            if (it->second == id) return it->first;
        for (size_t k = registered + 1; taken(name); ++k) name = prefix + std::to_string(k);
    }
    map.emplace(name, id);
    return name;
}

}  // namespace

std::string font_resource_name(BuilderPage& page, StandardFont font) {
    for (const auto& [name, registered] : page.standard_fonts)
        if (registered == font) return name;
    // Both maps only grow, so this number is above every one handed out before on the page,
    // unless a caller's font already took the name.
    const auto numbered = [](size_t n) {
        std::string name = "F";  // appended rather than "F" + ..., which GCC 12 misreads (-Wrestrict)
        name += std::to_string(n);
        return name;
    };
    size_t n = page.standard_fonts.size() + page.type0_fonts.size() + 1;
    std::string name = numbered(n);
    while (font_name_taken(page, name)) name = numbered(++n);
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
    std::string unique = register_resource(page.xobjects, name, image, page.xobjects.size(),
                                           [&](const std::string& n) { return page.xobjects.contains(n); });
    append(page, "q ");
    coord(page, width);
    append(page, "0 0 ");
    coord(page, height);
    coord(page, x);
    coord(page, y);
    append(page, "cm ");
    write_name(unique, page.content);
    append(page, " Do Q\n");
    return page;
}

BuilderPage& op_draw_glyphs(BuilderPage& page, std::string_view name, ObjectId font,
                            const TrueTypeFont& truetype, double size, double x, double y,
                            std::string_view text) {
    std::string unique = register_resource(page.type0_fonts, name, font,
                                           page.standard_fonts.size() + page.type0_fonts.size(),
                                           [&](const std::string& n) { return font_name_taken(page, n); });
    // The glyph map is the build step's business: it collects every run of a font before
    // embedding it.
    Bytes glyphs = encode_glyph_ids(truetype, text).bytes;
    begin_text(page, unique, size, x, y);
    write_string(PdfString{std::string(glyphs.begin(), glyphs.end()), true}, page.content);
    append(page, " Tj ET\n");
    return page;
}

}  // namespace ostrivel
