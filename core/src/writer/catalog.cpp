// The last steps of generation: page objects from builder pages, then the page tree, outlines,
// embedded-files name tree and, for PDF/A, an embedded font in place of the standard fonts.
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "ostrivel/filters.hpp"
#include "ostrivel/fonts.hpp"
#include "ostrivel/syntax.hpp"
#include "ostrivel/writer.hpp"
#include "writer/builtin_font_data.hpp"
#include "writer/generation.hpp"

namespace ostrivel {

namespace {

using writer_detail::add;
using writer_detail::dictionary_of;
using writer_detail::kCatalog;
using writer_detail::kPageTree;

// PDF/A requires every font to be embedded; the standard fonts are drawn with the built-in
// Liberation Sans, whose metrics match Helvetica's. The name carries a subset tag because the
// file holds only the WinAnsi characters.
constexpr std::string_view kBuiltinFontName = "OSTRAA+LiberationSans";

// Widths of the codes 32..255 under WinAnsiEncoding, in 1/1000 em: the built-in font's advances
// rounded to the nearest unit, 750 for DEL and the five codes WinAnsi leaves unassigned (the
// font maps every other code's character).
constexpr std::array<int16_t, 224> kBuiltinWidths = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,    // 32
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,    // 48
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,   // 64
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,    // 80
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,    // 96
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584, 750,    // 112
    556, 750, 222, 556, 333, 1000, 556, 556, 333, 1000, 667, 333, 1000, 750, 611, 750, // 128
    750, 222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500, 333, 944, 750, 500, 667,  // 144
    278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556, 584, 333, 737, 552,    // 160
    400, 549, 333, 333, 333, 576, 537, 333, 333, 333, 365, 556, 834, 834, 834, 611,    // 176
    667, 667, 667, 667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,   // 192
    722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,    // 208
    556, 556, 556, 556, 556, 556, 889, 500, 556, 556, 556, 556, 278, 278, 278, 278,    // 224
    556, 556, 556, 556, 556, 556, 556, 549, 611, 556, 556, 556, 556, 500, 556, 500,    // 240
};

Array references(const std::vector<ObjectId>& ids) {
    Array out;
    out.reserve(ids.size());
    for (ObjectId id : ids) out.emplace_back(id);
    return out;
}

void build_outlines(Document& doc, const std::vector<OutlineEntry>& outlines) {
    ObjectId root = add(doc, Dictionary{});
    std::vector<ObjectId> items;
    items.reserve(outlines.size());
    for (size_t k = 0; k < outlines.size(); ++k) items.push_back(add(doc, Dictionary{}));
    for (size_t k = 0; k < outlines.size(); ++k) {
        Dictionary item{
            {"Title", PdfObject::string(encode_text_string(outlines[k].title))},
            {"Parent", root},
            {"Dest", Array{PdfObject(outlines[k].page), PdfObject::name("Fit")}},
        };
        if (k > 0) item.set("Prev", items[k - 1]);
        if (k + 1 < outlines.size()) item.set("Next", items[k + 1]);
        doc.object_table[items[k]] = std::move(item);
    }
    doc.object_table[root] = Dictionary{
        {"Type", PdfObject::name("Outlines")},
        {"First", items.front()},
        {"Last", items.back()},
        {"Count", int64_t(items.size())},
    };
    if (Dictionary* catalog = dictionary_of(doc, kCatalog)) catalog->set("Outlines", root);
}

// The names are text strings like the /UF of /Filespec dictionaries, so a reader shows the same name
// whatever the document's version. Readers search a name tree by bisection, so its keys are
// unique and sorted by their bytes: a later file under a name already taken is listed as
// "name (2)", "name (3)" and so on, while its /Filespec keeps the name it was given.
void build_embedded_files(Document& doc, const std::vector<EmbeddedFileEntry>& files) {
    Array af;
    af.reserve(files.size());
    // std::string compares bytes as unsigned chars, so the map lists the keys in their byte order.
    std::map<std::string, ObjectId> keys;
    // The next suffix to try for each name, so that many files of one name cost no more than
    // as many lookups.
    std::map<std::string_view, uint64_t> next_suffix;
    for (const auto& file : files) {
        af.emplace_back(file.filespec);
        std::string key = encode_text_string(file.file_name);
        if (keys.contains(key)) {
            uint64_t& suffix = next_suffix.try_emplace(file.file_name, 2).first->second;
            do {
                key = encode_text_string(file.file_name + " (" + std::to_string(suffix++) + ")");
            } while (keys.contains(key));
        }
        keys.emplace(std::move(key), file.filespec);
    }
    Array names;
    names.reserve(2 * keys.size());
    for (auto& [key, filespec] : keys) {
        names.push_back(PdfObject::string(key));
        names.emplace_back(filespec);
    }
    ObjectId node = add(doc, Dictionary{{"Names", std::move(names)}});
    ObjectId names_dict = add(doc, Dictionary{{"EmbeddedFiles", node}});
    if (Dictionary* catalog = dictionary_of(doc, kCatalog)) {
        catalog->set("AF", std::move(af));
        catalog->set("Names", names_dict);
    }
}

// The descriptor of the built-in font when an earlier replacement added it.
std::optional<ObjectId> builtin_font_descriptor(const Document& doc) {
    for (const auto& [id, object] : doc.object_table) {
        const Dictionary* dict = object.dict();
        const PdfObject* type = dict ? dict->get("Type") : nullptr;
        const PdfObject* name = dict ? dict->get("FontName") : nullptr;
        if (type && type->is_name("FontDescriptor") && name && name->is_name(kBuiltinFontName) &&
            dict->contains("FontFile2"))
            return id;
    }
    return std::nullopt;
}

ObjectId add_builtin_font_descriptor(Document& doc) {
    ByteView data(builtin_font::kData, sizeof builtin_font::kData);
    Bytes compressed = flate_encode(data);
    Dictionary file_dict{
        {"Length", int64_t(compressed.size())},
        {"Length1", int64_t(data.size())},
        {"Filter", PdfObject::name("FlateDecode")},
    };
    ObjectId file = add(doc, PdfStream{std::move(file_dict), SharedBytes(std::move(compressed))});
    // The built-in font's metrics in 1/1000 em, rounded.
    Array bbox{int64_t(-203), int64_t(-212), int64_t(1000), int64_t(878)};
    return add(doc, Dictionary{
                        {"Type", PdfObject::name("FontDescriptor")},
                        {"FontName", PdfObject::name(kBuiltinFontName)},
                        {"Flags", 32},
                        {"FontBBox", std::move(bbox)},
                        {"ItalicAngle", 0},
                        {"Ascent", 905},
                        {"Descent", -212},
                        {"CapHeight", 688},
                        {"StemV", 80},
                        {"FontFile2", file},
                    });
}

}  // namespace

Result<ObjectId> build_page(BuildContext& context, const BuilderPage& page) {
    // A box without area shows nothing, and a non-finite number has no PDF form at all: such a
    // page is refused before anything is added.
    const auto usable = [](double v) { return std::isfinite(v) && v > 0; };
    if (!usable(page.width) || !usable(page.height))
        return PdfError::validation("Invalid page size at page index " + std::to_string(context.page_ids.size()) +
                                    ": width and height must be positive and finite");
    // PDF/A embeds every font, and the built-in replacement holds Latin letters only: symbols
    // drawn with it would show as the wrong characters.
    if (context.pdfa)
        for (const auto& [name, font] : page.standard_fonts)
            if (font == StandardFont::Symbol || font == StandardFont::ZapfDingbats)
                return PdfError::validation("PDF/A-3 output cannot show text in the standard font " +
                                            std::string(standard_font_name(font)) + " at page index " +
                                            std::to_string(context.page_ids.size()) +
                                            ": it has no embedded replacement; use an embedded TrueType font");
    Document& doc = context.document;

    Dictionary fonts;
    for (const auto& [name, font] : page.standard_fonts)
        fonts.set(name, add(doc, standard_font_dictionary(font)));
    for (const auto& [name, id] : page.type0_fonts) fonts.set(name, id);

    Dictionary resources;
    if (!fonts.empty()) resources.set("Font", std::move(fonts));
    if (!page.xobjects.empty()) {
        Dictionary xobjects;
        for (const auto& [name, id] : page.xobjects) xobjects.set(name, id);
        resources.set("XObject", std::move(xobjects));
    }
    if (!page.ext_gstates.empty()) {
        Dictionary states;
        for (const auto& [alpha, name] : page.ext_gstates)
            states.set(name, Dictionary{{"Type", PdfObject::name("ExtGState")},
                                        {"CA", alpha.first},
                                        {"ca", alpha.second}});
        resources.set("ExtGState", std::move(states));
    }

    Bytes compressed = flate_encode(page.content);
    Dictionary content_dict{{"Filter", PdfObject::name("FlateDecode")},
                            {"Length", int64_t(compressed.size())}};
    ObjectId content = add(doc, PdfStream{std::move(content_dict), SharedBytes(std::move(compressed))});

    Dictionary page_dict{
        {"Type", PdfObject::name("Page")},
        {"Parent", kPageTree},
        {"MediaBox", Array{0.0, 0.0, page.width, page.height}},
        {"Resources", std::move(resources)},
        {"Contents", content},
    };
    if (page.rotate != 0) page_dict.set("Rotate", int64_t(page.rotate));
    ObjectId id = add(doc, std::move(page_dict));
    context.page_ids.push_back(id);
    return id;
}

Document build_catalog(BuildContext&& context) {
    Document& doc = context.document;
    if (Dictionary* tree = dictionary_of(doc, kPageTree)) {
        tree->set("Kids", references(context.page_ids));
        tree->set("Count", int64_t(context.page_ids.size()));
    }
    if (!context.outlines.empty()) build_outlines(doc, context.outlines);
    if (!context.embedded_files.empty()) build_embedded_files(doc, context.embedded_files);
    if (context.pdfa) embed_builtin_font(doc);
    Document finished = std::move(context.document);
    context.page_ids.clear();
    context.outlines.clear();
    context.embedded_files.clear();
    return finished;
}

std::vector<ObjectId> unembedded_type1_fonts(const ObjectTable& table) {
    std::vector<ObjectId> out;
    for (const auto& [id, object] : table) {
        const Dictionary* dict = object.dict();
        if (!dict || dict->contains("FontDescriptor")) continue;
        const PdfObject* type = dict->get("Type");
        const PdfObject* subtype = dict->get("Subtype");
        if (type && type->is_name("Font") && subtype && subtype->is_name("Type1")) out.push_back(id);
    }
    return out;
}

void embed_builtin_font(Document& document) {
    std::vector<ObjectId> fonts = unembedded_type1_fonts(document.object_table);
    if (fonts.empty()) return;
    std::optional<ObjectId> earlier = builtin_font_descriptor(document);
    const ObjectId descriptor = earlier ? *earlier : add_builtin_font_descriptor(document);
    for (ObjectId id : fonts) {
        Array widths(kBuiltinWidths.begin(), kBuiltinWidths.end());
        document.object_table[id] = Dictionary{
            {"Type", PdfObject::name("Font")},
            {"Subtype", PdfObject::name("TrueType")},
            {"BaseFont", PdfObject::name(kBuiltinFontName)},
            {"FirstChar", 32},
            {"LastChar", 255},
            {"Widths", std::move(widths)},
            {"FontDescriptor", descriptor},
            {"Encoding", PdfObject::name("WinAnsiEncoding")},
        };
    }
}

}  // namespace ostrivel
