/*
 * Tests build_page, build_catalog and the PDF/A replacement of standard fonts by building small
 * documents and comparing serialized objects at known numbers, so each test depends on the order
 * in which objects are added. A page adds one object per standard font, then its compressed
 * content, then the page dictionary; build_catalog then fills the page tree and adds outlines, the
 * embedded-files name tree and, for PDF/A, one font file and descriptor shared by every replaced
 * font. Some checks write the document and read it back with pikepdf or pdfdetach, skipping when
 * the tool is missing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ostrivel/filters.hpp"
#include "ostrivel/fonts.hpp"
#include "ostrivel/syntax.hpp"
#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

// Uses the library's serializer, so expected texts have sorted keys and a space before each
// closing >>.
std::string serialized(const PdfObject& object) {
    Bytes out;
    serialize_object(object, out);
    return testing::to_string(out);
}

// The object at that number, generation 0; throws when it is absent.
std::string serialized_at(const Document& doc, uint32_t number) {
    return serialized(doc.object_table.at({number, 0}));
}

// builder_init takes 1 and 2; the two standard fonts take 3 and 4, the content 5 and the page 6,
// while the TrueType font and the image are referenced by the ids passed in (40, 41) and add no
// object.
TEST(BuildPage, FontObjectsThenContentThenPage) {
    BuildContext context = builder_init();
    BuilderPage page{.width = 595.28, .height = 841.89};
    op_draw_text(page, StandardFont::Courier, "a", 12, 0, 0);          // F1
    op_draw_glyphs(page, "FT1", {40, 0}, TrueTypeFont{}, 12, 0, 0, "");
    op_draw_text(page, StandardFont::HelveticaBold, "b", 12, 0, 0);    // F3
    op_draw_image(page, "Im1", {41, 0}, 0, 0, 1, 1);
    // The key is the (stroke, fill) alpha pair, written as CA 0.5 and ca 0.25.
    page.ext_gstates[{0.5, 0.25}] = "GS1";
    // A nonzero rotation adds /Rotate; at 0 the entry is left out.
    page.rotate = 90;

    auto id = build_page(context, page);
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(*id, (ObjectId{6, 0}));
    EXPECT_EQ(context.page_ids, (std::vector<ObjectId>{{6, 0}}));
    const Document& doc = context.document;
    EXPECT_EQ(serialized_at(doc, 3), serialized(standard_font_dictionary(StandardFont::Courier)));
    EXPECT_EQ(serialized_at(doc, 4), serialized(standard_font_dictionary(StandardFont::HelveticaBold)));
    const PdfStream* content = doc.object_table.at({5, 0}).as_stream();
    ASSERT_TRUE(content);
    EXPECT_EQ(serialized(PdfObject(content->dict)),
              "<</Filter /FlateDecode /Length " + std::to_string(content->data.size()) + " >>");
    auto inflated = flate_decode(content->data.view(), 1 << 20);
    ASSERT_TRUE(inflated.ok());
    EXPECT_EQ(*inflated, page.content);
    // Resource names appear sorted within each dictionary, whatever order the operators added them
    // in.
    EXPECT_EQ(serialized_at(doc, 6),
              "<</Contents 5 0 R /MediaBox [0 0 595.28 841.89] /Parent 2 0 R /Resources <</ExtGState "
              "<</GS1 <</CA 0.5 /Type /ExtGState /ca 0.25 >> >> /Font <</F1 3 0 R /F3 4 0 R /FT1 40 0 R >> "
              "/XObject <</Im1 41 0 R >> >> /Rotate 90 /Type /Page >>");
    // The width stays a real number in the MediaBox rather than being turned into an integer.
    EXPECT_TRUE(doc.object_table.at({6, 0}).as_dict()->get("MediaBox")->as_array()->at(2).as_real());
}

TEST(BuildPage, AnEmptyPageStillHasContentAndResources) {
    BuildContext context = builder_init();
    // A height of 0.5 is positive and finite, so it passes.
    ASSERT_TRUE(build_page(context, BuilderPage{.width = 200, .height = 0.5}).ok());
    // With nothing drawn the content stream still exists, holding the compressed form of no input,
    // and Resources is an empty dictionary.
    EXPECT_EQ(context.document.object_table.at({3, 0}).as_stream()->data.to_vector(), flate_encode({}));
    EXPECT_EQ(serialized_at(context.document, 4),
              "<</Contents 3 0 R /MediaBox [0 0 200 0.5] /Parent 2 0 R /Resources <<>> /Type /Page >>");
}

// A page without area, or with a size that has no PDF number form, would be written as an empty
// MediaBox that readers draw as nothing: it is refused, and the document stays as it was.
TEST(BuildPage, RefusesAPageWithoutAPositiveFiniteSize) {
    // Each pair breaks the rule once: zero, a negative value, NaN or an infinity, in either
    // position.
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> sizes[] = {{0, 0}, {0, 500}, {595.28, -1}, {nan, 100}, {100, inf}, {-inf, 100}};
    for (auto [width, height] : sizes) {
        BuildContext context = builder_init();
        // A valid first page makes the refused one index 1, which the message names, and leaves
        // four objects to show nothing more was added.
        ASSERT_TRUE(build_page(context, BuilderPage{.width = 100, .height = 100}).ok());
        BuilderPage page{.width = width, .height = height};
        // The refused page draws text so that its font object, which would be added first, is
        // shown to be missing as well.
        op_draw_text(page, StandardFont::Helvetica, "x", 12, 0, 0);
        auto id = build_page(context, page);
        ASSERT_FALSE(id.ok());
        EXPECT_EQ(format_error(id.error()),
                  "ISO 32000-2 validation error: Invalid page size at page index 1: width and height must be "
                  "positive and finite");
        EXPECT_EQ(context.document.object_table.size(), 4u);
        EXPECT_EQ(context.page_ids.size(), 1u);
    }
}

TEST(BuildCatalog, PageTreeWithAndWithoutPages) {
    // A temporary from builder_init binds to the rvalue parameter; with no pages the tree gets
    // Count 0 and an empty Kids array.
    Document empty = build_catalog(builder_init());
    EXPECT_EQ(serialized_at(empty, 2), "<</Count 0 /Kids [] /Type /Pages >>");
    EXPECT_EQ(serialized_at(empty, 1), "<</Pages 2 0 R /Type /Catalog >>");
    EXPECT_EQ(empty.object_table.size(), 2u);

    BuildContext context = builder_init();
    ASSERT_TRUE(build_page(context, BuilderPage{.width = 10, .height = 10}).ok());
    ASSERT_TRUE(build_page(context, BuilderPage{.width = 20, .height = 20}).ok());
    Document doc = build_catalog(std::move(context));
    // Each page adds content then the page itself, so the pages are 4 and 6.
    EXPECT_EQ(serialized_at(doc, 2), "<</Count 2 /Kids [4 0 R 6 0 R] /Type /Pages >>");
}

TEST(BuildCatalog, FlatOutlineTree) {
    for (size_t n : {1, 3}) {
        BuildContext context = builder_init();
        // The outline root takes 5 and the items 6 onward; all items are added empty before any is
        // filled, so each can name its neighbours.
        ObjectId page = *build_page(context, BuilderPage{.width = 10, .height = 10});  // 4 0
        for (size_t k = 0; k < n; ++k) context.outlines.push_back({"Chapter " + std::to_string(k), page});
        Document doc = build_catalog(std::move(context));
        EXPECT_EQ(serialized_at(doc, 1), "<</Outlines 5 0 R /Pages 2 0 R /Type /Catalog >>");
        if (n == 1) {
            // A single item has neither /Prev nor /Next, and /First and /Last both name it.
            EXPECT_EQ(serialized_at(doc, 5), "<</Count 1 /First 6 0 R /Last 6 0 R /Type /Outlines >>");
            EXPECT_EQ(serialized_at(doc, 6), "<</Dest [4 0 R /Fit] /Parent 5 0 R /Title (Chapter 0) >>");
        } else {
            EXPECT_EQ(serialized_at(doc, 5), "<</Count 3 /First 6 0 R /Last 8 0 R /Type /Outlines >>");
            EXPECT_EQ(serialized_at(doc, 6),
                      "<</Dest [4 0 R /Fit] /Next 7 0 R /Parent 5 0 R /Title (Chapter 0) >>");
            EXPECT_EQ(serialized_at(doc, 7),
                      "<</Dest [4 0 R /Fit] /Next 8 0 R /Parent 5 0 R /Prev 6 0 R /Title (Chapter 1) >>");
            EXPECT_EQ(serialized_at(doc, 8),
                      "<</Dest [4 0 R /Fit] /Parent 5 0 R /Prev 7 0 R /Title (Chapter 2) >>");
        }
    }
}

// Titles are text strings: PDFDocEncoding when every character has a code there, else UTF-16BE.
TEST(BuildCatalog, OutlineTitlesAreTextStrings) {
    BuildContext context = builder_init();
    ObjectId page = *build_page(context, BuilderPage{.width = 10, .height = 10});  // 4 0
    context.outlines = {{"R\xC3\xA9sum\xC3\xA9 \xE2\x80\x93 1", page}, {"\xE8\xAB\x8B\xE6\xB1\x82", page}};
    Document doc = build_catalog(std::move(context));
    // The first title fits PDFDocEncoding and is stored one byte per character; the second does
    // not and becomes UTF-16BE behind its byte-order mark.
    EXPECT_EQ(*dict_get(doc.object_table.at({6, 0}), "Title"), PdfObject::string("R\xE9sum\xE9 \x85 1"));
    EXPECT_EQ(*dict_get(doc.object_table.at({7, 0}), "Title"), PdfObject::string("\xFE\xFF\x8A\xCB\x6C\x42"));
}

// The names are text strings, with or without PDF/A: PDFDocEncoding when it can hold them.
TEST(BuildCatalog, EmbeddedFilesInCallOrder) {
    // With pdfa on there are no standard fonts, so no font objects are added and the numbers 9 and
    // 10 stay the same.
    for (bool pdfa : {false, true}) {
        BuildContext context = builder_init();
        embed_file(context, "b.txt", "text/plain", "Data", {});                     // 3, 4
        embed_file(context, "caf\xC3\xA9.txt", "text/plain", "Data", {});          // 5, 6
        embed_file(context, "\xE8\xAB\x8B.txt", "text/plain", "Data", {});          // 7, 8
        context.pdfa = pdfa;
        Document doc = build_catalog(std::move(context));
        // /AF lists the specifications in call order, while the name tree node 9 is added before
        // the names dictionary 10.
        EXPECT_EQ(serialized_at(doc, 1), "<</AF [4 0 R 6 0 R 8 0 R] /Names 10 0 R /Pages 2 0 R /Type /Catalog >>");
        EXPECT_EQ(serialized_at(doc, 10), "<</EmbeddedFiles 9 0 R >>");
        EXPECT_EQ(serialized_at(doc, 9),
                  "<</Names [(b.txt) 4 0 R (caf\\351.txt) 6 0 R (\\376\\377\\212\\313\\000.\\000t\\000x\\000t) 8 0 R] >>");
    }
}

// Readers search the EmbeddedFiles name tree by bisection: its keys are sorted by their bytes
// and unique. A repeated name gets a numbered key; every /Filespec keeps its own name and every
// file stays. pikepdf (qpdf) looks each key up in the tree and reads the file behind it.
TEST(BuildCatalog, EmbeddedFileNamesAreSortedAndUnique) {
    // The second "z.txt" gets key "z.txt (2)"; the file named "z.txt (2)" then collides with that
    // key and, with its own counter starting at 2, becomes "z.txt (2) (2)"; the third "z.txt"
    // resumes its counter at 3.
    const std::pair<std::string, std::string> files[] = {
        {"z.txt", "first z"}, {"a.txt", "a"}, {"z.txt", "second z"}, {"z.txt (2)", "named z (2)"},
        {"z.txt", "third z"}, {"\xC3\xA9t\xC3\xA9.txt", "summer"}, {"B.txt", "capital b"},
    };
    BuildContext context = builder_init();
    for (const auto& [name, text] : files) embed_file(context, name, "text/plain", "Data", as_bytes(text));
    Document doc = build_catalog(std::move(context));
    // Seven files take stream and specification pairs 3 to 16, so the node is 17; "B.txt" precedes
    // "a.txt" because 'B' is the lower byte.
    EXPECT_EQ(serialized_at(doc, 17),
              "<</Names [(B.txt) 16 0 R (a.txt) 6 0 R (z.txt) 4 0 R (z.txt \\(2\\)) 8 0 R (z.txt \\(2\\) \\(2\\)) 10 0 R "
              "(z.txt \\(3\\)) 12 0 R (\\351t\\351.txt) 14 0 R] >>");
    // /AF keeps every specification in call order, renamed keys or not.
    EXPECT_EQ(serialized(*dict_get(doc.object_table.at({1, 0}), "AF")), "[4 0 R 6 0 R 8 0 R 10 0 R 12 0 R 14 0 R 16 0 R]");

    if (testing::run_command("/usr/bin/python3 -c 'import pikepdf' 2>/dev/null").status != 0)
        GTEST_SKIP() << "pikepdf missing";
    auto pdf = write_document(doc, WriteOptions{});
    ASSERT_TRUE(pdf.ok());
    testing::TempDir dir;
    testing::write_file(dir.file("files.pdf"), testing::to_string(*pdf));
    testing::write_file(dir.file("list.py"), R"(
import sys, pikepdf
pdf = pikepdf.open(sys.argv[1])
files = pdf.attachments
for key in sorted(files.keys(), key=lambda k: k.encode('utf-8')):
    filespec = files[key]
    print(key, '|', filespec.filename, '|', filespec.get_file().read_bytes().decode())
)");
    // The script sorts keys by their UTF-8 bytes so the listing follows the tree's order.
    auto listed = testing::run_command("/usr/bin/python3 " + dir.file("list.py") + " " + dir.file("files.pdf") + " 2>&1");
    ASSERT_EQ(listed.status, 0) << listed.out;
    // Each line pairs a tree key with the specification's own filename and the file's contents, so
    // every renumbered key still leads to its file.
    EXPECT_EQ(listed.out,
              "B.txt | B.txt | capital b\n"
              "a.txt | a.txt | a\n"
              "z.txt | z.txt | first z\n"
              "z.txt (2) | z.txt | second z\n"
              "z.txt (2) (2) | z.txt (2) | named z (2)\n"
              "z.txt (3) | z.txt | third z\n"
              "\xC3\xA9t\xC3\xA9.txt | \xC3\xA9t\xC3\xA9.txt | summer\n");
    // poppler lists every file under the name its /Filespec gives, in key order.
    if (testing::have_tool_or_skip("pdfdetach")) {
        // pdfdetach names each file by its /Filespec, so the repeated names show up unchanged, in
        // key order.
        EXPECT_EQ(testing::tool_output("pdfdetach -list " + dir.file("files.pdf")),
                  "7 embedded files\n1: B.txt\n2: a.txt\n3: z.txt\n4: z.txt\n5: z.txt (2)\n6: z.txt\n7: "
                  "\xC3\xA9t\xC3\xA9.txt\n");
    }
}

TEST(BuildCatalog, PdfaReplacesEveryUnembeddedStandardFont) {
    BuildContext context = builder_init();
    for (int i = 0; i < 2; ++i) {
        BuilderPage page{.width = 100, .height = 100};
        op_draw_text(page, StandardFont::Helvetica, "x", 12, 0, 0);
        op_draw_text(page, StandardFont::ZapfDingbats, "x", 12, 0, 0);
        op_draw_glyphs(page, "FT1", {99, 0}, TrueTypeFont{}, 12, 0, 0, "");
        // ZapfDingbats is accepted here because pdfa is still off; setting it only afterwards lets
        // the replacement reach symbol fonts too.
        ASSERT_TRUE(build_page(context, page).ok());  // fonts 3 4, content 5, page 6; fonts 7 8, content 9, page 10
    }
    // A Type1 font that has its own descriptor is left alone.
    add_object(context.document, Dictionary{{"Type", PdfObject::name("Font")},
                                            {"Subtype", PdfObject::name("Type1")},
                                            {"FontDescriptor", ObjectId{1, 0}}});  // 11
    context.pdfa = true;
    const std::vector<ObjectId> replaced = {{3, 0}, {4, 0}, {7, 0}, {8, 0}};
    // Only the four standard fonts qualify: the TrueType font has no object of its own and font 11
    // has a descriptor.
    EXPECT_EQ(unembedded_type1_fonts(context.document.object_table), replaced);

    Document doc = build_catalog(std::move(context));
    // Eleven earlier objects plus one font file (12) and one descriptor (13), shared by all four
    // replaced fonts.
    ASSERT_EQ(doc.object_table.size(), 13u);
    const PdfStream* file = doc.object_table.at({12, 0}).as_stream();
    ASSERT_TRUE(file);
    auto font_file = flate_decode(file->data.view(), 1 << 20);
    ASSERT_TRUE(font_file.ok());
    // /Length1 must give the uncompressed size of the font file.
    EXPECT_EQ(*file->dict.get("Length1"), PdfObject(int64_t(font_file->size())));
    EXPECT_EQ(serialized_at(doc, 13),
              "<</Ascent 905 /CapHeight 688 /Descent -212 /Flags 32 /FontBBox [-203 -212 1000 878] /FontFile2 12 0 R "
              "/FontName /OSTRAA+LiberationSans /ItalicAngle 0 /StemV 80 /Type /FontDescriptor >>");
    for (ObjectId id : replaced) {
        const PdfObject& font = doc.object_table.at(id);
        EXPECT_TRUE(dict_get(font, "Subtype")->is_name("TrueType"));
        EXPECT_TRUE(dict_get(font, "BaseFont")->is_name("OSTRAA+LiberationSans"));
        EXPECT_TRUE(dict_get(font, "Encoding")->is_name("WinAnsiEncoding"));
        EXPECT_EQ(*dict_get(font, "FontDescriptor"), PdfObject(ObjectId{13, 0}));
        EXPECT_EQ(*dict_get(font, "FirstChar"), PdfObject(32));
        EXPECT_EQ(*dict_get(font, "LastChar"), PdfObject(255));
        EXPECT_EQ(dict_get(font, "Widths")->as_array()->size(), 224u);
    }
    // Each replaced font now has a /FontDescriptor, so a second scan finds none.
    EXPECT_TRUE(unembedded_type1_fonts(doc.object_table).empty());
}

// The built-in font holds Latin letters only: symbol text in a PDF/A document is refused, naming
// the font, before anything is added.
TEST(BuildPage, PdfaRefusesSymbolFonts) {
    for (StandardFont font : {StandardFont::Symbol, StandardFont::ZapfDingbats}) {
        for (bool pdfa : {false, true}) {
            BuildContext context = builder_init();
            context.pdfa = pdfa;
            BuilderPage page{.width = 100, .height = 100};
            op_draw_text(page, StandardFont::Helvetica, "x", 12, 0, 0);
            op_draw_text(page, font, "a", 12, 0, 0);
            auto id = build_page(context, page);
            // Only the PDF/A build is refused.
            EXPECT_EQ(id.ok(), !pdfa);
            if (pdfa) {
                EXPECT_EQ(format_error(id.error()),
                          "ISO 32000-2 validation error: PDF/A-3 output cannot show text in the standard font " +
                              std::string(standard_font_name(font)) +
                              " at page index 0: it has no embedded replacement; use an embedded TrueType font");
                // Only the catalog and page tree remain: even the Helvetica font drawn first was
                // not added, since the fonts are checked before any object is made.
                EXPECT_EQ(context.document.object_table.size(), 2u);
            }
        }
    }
}

// Fonts added after the catalog, as form fields add them, take the font file and descriptor
// that the first replacement made.
TEST(BuildCatalog, LaterReplacementSharesTheEmbeddedFont) {
    BuildContext context = builder_init();
    BuilderPage page{.width = 100, .height = 100};
    op_draw_text(page, StandardFont::Helvetica, "x", 12, 0, 0);
    ASSERT_TRUE(build_page(context, page).ok());  // font 3, content 4, page 5
    context.pdfa = true;
    Document doc = build_catalog(std::move(context));  // font file 6, descriptor 7
    ASSERT_EQ(doc.object_table.size(), 7u);
    // The late font is found by the scan, and builtin_font_descriptor finds descriptor 7, so no
    // second font file is added and the count stays at 8.
    const uint32_t late = add_object(doc, standard_font_dictionary(StandardFont::Helvetica));  // 8
    embed_builtin_font(doc);
    EXPECT_EQ(doc.object_table.size(), 8u);
    // The late font gets the same replacement dictionary as font 3.
    EXPECT_EQ(serialized_at(doc, late), serialized_at(doc, 3));
    EXPECT_EQ(*dict_get(doc.object_table.at({late, 0}), "FontDescriptor"), PdfObject(ObjectId{7, 0}));

    // Without an earlier replacement the font file and descriptor are added.
    Document plain = new_document();
    add_object(plain, standard_font_dictionary(StandardFont::Courier));  // 3
    // With no descriptor in the table yet, the font file (4) and descriptor (5) are added for font
    // 3.
    embed_builtin_font(plain);
    EXPECT_EQ(plain.object_table.size(), 5u);
    EXPECT_EQ(*dict_get(plain.object_table.at({3, 0}), "FontDescriptor"), PdfObject(ObjectId{5, 0}));
}

TEST(BuildCatalog, PdfaWithoutStandardFontsAddsNoFont) {
    BuildContext context = builder_init();
    BuilderPage page{.width = 100, .height = 100};
    op_draw_glyphs(page, "FT1", {99, 0}, TrueTypeFont{}, 12, 0, 0, "");
    ASSERT_TRUE(build_page(context, page).ok());
    context.pdfa = true;
    // Only a TrueType font is referenced, so embed_builtin_font returns early: the catalog, page
    // tree, content and page make 4.
    EXPECT_EQ(build_catalog(std::move(context)).object_table.size(), 4u);
}

// The fixed widths of the replacement font are the built-in font's own metrics: the advance of
// the glyph of each WinAnsi code, scaled to 1/1000 em and rounded.
TEST(BuildCatalog, ReplacementWidthsMatchTheBuiltInFont) {
    BuildContext context = builder_init();
    BuilderPage page{.width = 100, .height = 100};
    op_draw_text(page, StandardFont::Helvetica, "x", 12, 0, 0);
    ASSERT_TRUE(build_page(context, page).ok());
    context.pdfa = true;
    Document doc = build_catalog(std::move(context));
    // Font 3, content 4 and page 5 come first, so the font file is 6 and the descriptor 7.
    const PdfStream* file = doc.object_table.at({6, 0}).as_stream();
    auto data = flate_decode(file->data.view(), 1 << 20);
    ASSERT_TRUE(data.ok());
    auto font = parse_truetype(*data);
    ASSERT_TRUE(font.ok());
    EXPECT_EQ(font->postscript_name, "LiberationSans");
    EXPECT_EQ(font->num_glyphs, 231);
    EXPECT_EQ(font->cmap.size(), 218u);  // every WinAnsi character: codes 32 to 255 but DEL and five unassigned

    // encode_win_ansi gives "?" for a character without a code, so such a result counts only when
    // the character is "?" itself.
    std::map<uint8_t, uint16_t> glyph_of_code;
    for (auto [c, glyph] : font->cmap) {
        std::string utf8;
        append_utf8(utf8, char32_t(c));
        std::string code = encode_win_ansi(utf8);
        if (code != "?" || c == '?') glyph_of_code[uint8_t(code[0])] = glyph;
    }
    const Array& widths = *dict_get(doc.object_table.at({3, 0}), "Widths")->as_array();
    for (int code = 32; code <= 255; ++code) {
        auto it = glyph_of_code.find(uint8_t(code));
        // Codes with no glyph expect 750; the others scale the glyph's advance from 2048 units per
        // em to 1000 and round.
        int64_t expected = it == glyph_of_code.end()
                               ? 750
                               : int64_t(std::lround(font->advance_widths[it->second] * 1000.0 / 2048));
        EXPECT_EQ(widths[code - 32], PdfObject(expected)) << code;
    }

    // So are the descriptor's numbers.
    const auto scaled = [&](int v) { return int64_t(std::lround(v * 1000.0 / font->units_per_em)); };
    const PdfObject& descriptor = doc.object_table.at({7, 0});
    EXPECT_EQ(*dict_get(descriptor, "FontBBox"), (PdfObject(Array{scaled(font->bbox[0]), scaled(font->bbox[1]),
                                                                  scaled(font->bbox[2]), scaled(font->bbox[3])})));
    EXPECT_EQ(*dict_get(descriptor, "Ascent"), PdfObject(scaled(font->ascender)));
    EXPECT_EQ(*dict_get(descriptor, "Descent"), PdfObject(scaled(font->descender)));
}

}  // namespace
}  // namespace ostrivel
