// Whole generated documents, read back by other PDF tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "ostrivel/crypto.hpp"
#include "ostrivel/fonts.hpp"
#include "ostrivel/syntax.hpp"
#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"
#include "writer/builtin_font_data.hpp"

namespace ostrivel {
namespace {

using testing::have_tool;
using testing::run_command;
using testing::TempDir;

// Read by the fixture's SetUp, which skips every fixture test when no file exists at this path.
const char* const kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Serializes with no file id. On failure it records a non-fatal failure carrying the formatted
// error and returns an empty string, so the later checks fail on that string instead of crashing.
std::string write(const Document& doc, WriteMode mode) {
    auto bytes = write_document(doc, WriteOptions{.file_id = std::nullopt, .write_mode = mode});
    EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : format_error(bytes.error()));
    return bytes.ok() ? testing::to_string(*bytes) : std::string();
}

// page indexes Request::sizes and pages in generate; text is UTF-8 drawn with the caller's
// TrueType font at (x, y).
struct UnicodeRun {
    size_t page;
    std::string text;
    double x, y;
};

// What a caller hands the generator, built in the order the C interface's build step uses.
struct Request {
    std::string title, author;
    // One (width, height) pair per page; the number of pairs decides the page count.
    std::vector<std::pair<double, double>> sizes;
    // Must have at least as many entries as sizes, because generate indexes it by page without a
    // bounds check.
    std::vector<std::vector<std::pair<StandardFont, std::string>>> standard_texts;  // per page
    std::vector<UnicodeRun> runs;
    // Pairs of page index and title; the index goes through page_ids.at, so an index past the last
    // page throws.
    std::vector<std::pair<size_t, std::string>> outlines;
    std::string attachment_name, attachment_data;
};

// Draws the standard-font lines and the fixed rectangle and rule on each page, then the TrueType
// runs, then builds the pages in order and adds the outlines. The font is embedded once, before
// any run is drawn, because op_draw_glyphs needs its Type0 id.
Document generate(const Request& request, const TrueTypeFont& font) {
    BuildContext context = builder_init();
    // Title, author and attachment are each added only when non-empty, so an empty Request gives a
    // document without them.
    if (!request.title.empty() || !request.author.empty())
        set_info_and_xmp(context, request.title, request.author, "Ostrivel 1.0.0");
    if (!request.attachment_name.empty())
        embed_file(context, request.attachment_name, "text/xml", "Data", testing::to_bytes(request.attachment_data));

    std::vector<BuilderPage> pages;
    for (size_t i = 0; i < request.sizes.size(); ++i) {
        BuilderPage page{.width = request.sizes[i].first, .height = request.sizes[i].second};
        // Lines start 40 units below the top edge and step down 16 each; the 14 lines of page 0 on
        // its 841.89 high page go from 801.89 down to 593.89.
        double y = page.height - 40;
        for (const auto& [standard, text] : request.standard_texts[i]) {
            op_fill_color(page, 0, 0, 0);
            op_draw_text(page, standard, text, 10, 40, y);
            y -= 16;
        }
        op_fill_color(page, 0.9, 0.9, 0.2);
        op_fill_rect(page, 30, 30, 100, 20);
        op_stroke_color(page, 0.2, 0.3, 0.8);
        op_line_width(page, 1.5);
        op_line(page, 30, 60, page.width - 30, 60);
        pages.push_back(std::move(page));
    }

    // The union of glyph-to-character pairs over every run. A glyph met twice keeps the character
    // seen last.
    GlyphUnicodeMap used;
    for (const auto& run : request.runs)
        for (const auto& [glyph, c] : encode_glyph_ids(font, run.text).map) used[glyph] = c;
    // Embedded with every glyph that any run uses, so one font object serves all pages.
    ObjectId type0 = embed_truetype_font(font, context.document, used);
    // Runs are drawn after all standard text, so on their pages they come later in the content.
    for (const auto& run : request.runs) {
        op_fill_color(pages[run.page], 0, 0, 0.4);
        op_draw_glyphs(pages[run.page], "FT1", type0, font, 14, run.x, run.y, run.text);
    }

    // Outlines are attached only after this loop, since they look up the built pages' ids by
    // index.
    for (const auto& page : pages) EXPECT_TRUE(build_page(context, page).ok());
    for (const auto& [index, title] : request.outlines)
        context.outlines.push_back({title, context.page_ids.at(index)});
    return build_catalog(std::move(context));
}

// All 14 standard fonts. Page 0 gets one sample line per font, and read_back looks up its texts by
// position in this array.
const StandardFont kAllStandardFonts[] = {
    StandardFont::Helvetica,   StandardFont::HelveticaBold,   StandardFont::HelveticaOblique,
    StandardFont::HelveticaBoldOblique, StandardFont::TimesRoman, StandardFont::TimesBold,
    StandardFont::TimesItalic, StandardFont::TimesBoldItalic, StandardFont::Courier,
    StandardFont::CourierBold, StandardFont::CourierOblique, StandardFont::CourierBoldOblique,
    StandardFont::Symbol,      StandardFont::ZapfDingbats,
};

class GeneratedDocument : public ::testing::Test {
protected:
    // A GTEST_SKIP here skips the test body. The external tools, pikepdf and the system font are
    // all needed, so any one missing skips the whole fixture.
    void SetUp() override {
        for (const char* tool : {"qpdf", "pdftotext", "pdffonts", "pdfdetach"})
            if (!have_tool(tool)) GTEST_SKIP() << tool << " missing";
        if (run_command("/usr/bin/python3 -c 'import pikepdf' 2>/dev/null").status != 0)
            GTEST_SKIP() << "pikepdf missing";
        if (!std::filesystem::exists(kFontPath)) GTEST_SKIP() << "fonts-dejavu-core missing";
        // Parsed once per test and kept in font_; a parse failure stops the test through the
        // ASSERT.
        auto font = parse_truetype(testing::to_bytes(testing::read_file(kFontPath)));
        ASSERT_TRUE(font.ok());
        font_ = std::move(*font);
    }

    // Returns the output even when the status is non-zero, so the caller's search still runs and
    // reports what the tool printed.
    std::string run(const std::string& command) {
        auto result = run_command(command);
        EXPECT_EQ(result.status, 0) << command << "\n" << result.out;
        return result.out;
    }

    // Checks a written document against request, first with this library's own reader and then
    // with external tools.
    void read_back(const std::string& bytes, const Request& request);

    TrueTypeFont font_;
};

TEST_F(GeneratedDocument, OtherToolsReadEveryPart) {
    Request request;
    request.title = "Quarterly r\xC3\xA9sum\xC3\xA9";
    request.author = "Zo\xC3\xAB Lef\xC3\xA8vre";
    request.sizes = {{595.28, 841.89}, {612, 792}, {841.89, 595.28}, {200, 300}};
    // Four entries to match the four sizes; page 2 (the landscape page) draws no standard text,
    // only its Unicode run.
    request.standard_texts.resize(4);
    for (StandardFont f : kAllStandardFonts)
        request.standard_texts[0].push_back({f, "Sample " + std::string(standard_font_name(f))});
    request.standard_texts[1].push_back({StandardFont::TimesRoman, "Letter page (with \\ escapes) caf\xC3\xA9"});
    request.standard_texts[3].push_back({StandardFont::Courier, "Small page"});
    request.runs = {
        {1, "Gr\xC3\xBC\xC3\x9F" "e \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
            "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC", 40, 500},
        {2, "Landscape \xE2\x82\xAC 42 \xE2\x80\x94 \xC3\xA5ngstr\xC3\xB6m", 40, 300},
    };
    request.outlines = {{0, "Fonts"}, {1, "Unicode \xE2\x9C\x93"}, {2, "Landscape"}};
    request.attachment_name = "caf\xC3\xA9-donn\xC3\xA9" "es.xml";
    request.attachment_data = "<invoice total=\"42\"/>";

    // generate runs anew for each mode because build_catalog consumes the context; the same
    // request must read back the same way in both layouts.
    for (WriteMode mode : {WriteMode::Classic, WriteMode::ObjectStreams}) {
        SCOPED_TRACE(mode == WriteMode::Classic ? "classic" : "object streams");
        read_back(write(generate(request, font_), mode), request);
    }
}

void GeneratedDocument::read_back(const std::string& bytes, const Request& request) {
    TempDir dir;
    std::string path = dir.file("out.pdf");
    testing::write_file(path, bytes);

    // The library's own reader must find four pages, with page 2 at 841.89 by 595.28, before any
    // external tool runs.
    auto reread = open_document(as_bytes(bytes));
    ASSERT_TRUE(reread.ok());
    auto pages = list_pages(*reread);
    ASSERT_TRUE(pages.ok());
    ASSERT_EQ(pages->size(), 4u);
    EXPECT_EQ(pages->at(2).media_box, (Rectangle{0, 0, 841.89, 595.28}));

    std::string check = run("qpdf --check " + path + " 2>&1");
    // qpdf's stderr is merged into the output, so any WARNING line fails the test.
    EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;

    std::string page1 = run("pdftotext -layout -f 1 -l 1 " + path + " -");
    // Only the first twelve fonts, the Helvetica, Times and Courier faces, are searched for in the
    // extracted text; the Symbol and ZapfDingbats samples are drawn but not checked.
    for (int i = 0; i < 12; ++i)
        EXPECT_NE(page1.find("Sample " + std::string(standard_font_name(kAllStandardFonts[i]))), std::string::npos)
            << page1;
    // Page 2 holds runs[0] (run page index 1), and pdftotext numbers pages from 1; page 3 holds
    // runs[1].
    EXPECT_NE(run("pdftotext -f 2 -l 2 " + path + " -").find(request.runs[0].text), std::string::npos);
    EXPECT_NE(run("pdftotext -f 2 -l 2 " + path + " -").find("Letter page (with \\ escapes) caf\xC3\xA9"),
              std::string::npos);
    EXPECT_NE(run("pdftotext -f 3 -l 3 " + path + " -").find(request.runs[1].text), std::string::npos);
    EXPECT_NE(run("pdftotext -f 4 -l 4 " + path + " -").find("Small page"), std::string::npos);

    std::string fonts = run("pdffonts " + path);
    // Exactly one line must name the DejaVuSans font as CID TrueType with Identity-H encoding and
    // those three column values.
    bool embedded_with_map = false;
    std::istringstream lines(fonts);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("DejaVuSans ") && line.find("CID TrueType") != std::string::npos &&
            line.find("Identity-H") != std::string::npos && line.find("yes no  yes") != std::string::npos)
            embedded_with_map = true;  // columns emb, sub, uni: embedded whole, with a ToUnicode map
    EXPECT_TRUE(embedded_with_map) << fonts;

    // pdfdetach numbers attachments from 1, so the only attachment must be listed as "1: "
    // followed by its name.
    EXPECT_NE(run("pdfdetach -list " + path).find("1: " + request.attachment_name + "\n"), std::string::npos);
    // Page sizes, outline destinations and the information as another reader sees them.
    std::string outline = run("/usr/bin/python3 -c \"import sys, pikepdf\n"
                              "p = pikepdf.open(sys.argv[1])\n"
                              "ids = [pg.objgen for pg in p.pages]\n"
                              "print([list(map(float, pg.mediabox)) for pg in p.pages])\n"
                              "print(str(p.docinfo.Title), str(p.docinfo.Author), sep='|')\n"
                              "with p.open_outline() as o:\n"
                              "    print([(i.title, ids.index(i.destination[0].objgen)) for i in o.root])\" " +
                              path);
    // pikepdf prints the media boxes as floats, so 612 appears as 612.0. The outline entries map
    // to page indices 0, 1 and 2 by matching each destination's object and generation against the
    // page list.
    EXPECT_EQ(outline,
              "[[0.0, 0.0, 595.28, 841.89], [0.0, 0.0, 612.0, 792.0], [0.0, 0.0, 841.89, 595.28], [0.0, 0.0, 200.0, 300.0]]\n" +
                  request.title + "|" + request.author + "\n"
              "[('Fonts', 0), ('Unicode \xE2\x9C\x93', 1), ('Landscape', 2)]\n");
}

// With PDF/A output every standard font is drawn with the built-in embedded font.
TEST_F(GeneratedDocument, PdfaStandardFontsAreEmbedded) {
    // The page is built before pdfa is set; the test expects the flag to take effect anyway, when
    // build_catalog runs.
    BuildContext context = builder_init();
    BuilderPage page{.width = 595.28, .height = 841.89};
    const std::string text = "Caf\xC3\xA9 cr\xC3\xA8me \xE2\x80\x93 \xE2\x82\xAC 12,50";
    op_draw_text(page, StandardFont::Helvetica, text, 12, 50, 750);
    op_draw_text(page, StandardFont::TimesBold, "Total", 12, 50, 700);
    ASSERT_TRUE(build_page(context, page).ok());
    context.pdfa = true;
    TempDir dir;
    std::string path = dir.file("pdfa.pdf");
    testing::write_file(path, write(build_catalog(std::move(context)), WriteMode::ObjectStreams));

    std::string check = run("qpdf --check " + path + " 2>&1");
    EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
    std::string page_text = run("pdftotext " + path + " -");
    EXPECT_NE(page_text.find(text), std::string::npos) << page_text;
    EXPECT_NE(page_text.find("Total"), std::string::npos) << page_text;
    std::string fonts = run("pdffonts " + path);
    std::istringstream lines(fonts);
    // Counts the embedded subset lines of the built-in font. Two are expected, one for each
    // standard font used (Helvetica and TimesBold); no ToUnicode map is expected, yet pdftotext
    // must still find both texts.
    int embedded = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("OSTRAA+LiberationSans ") && line.find("TrueType") != std::string::npos &&
            line.find("yes yes no") != std::string::npos)
            ++embedded;  // columns emb, sub, uni
    EXPECT_EQ(embedded, 2) << fonts;
}

// The information as pdfinfo shows it and as pikepdf's XMP view reads the packet, which xmllint
// finds well-formed: the same text everywhere, without the characters XML forbids.
TEST(GeneratedInformation, ReadersSeeTheSameTitleAndAuthor) {
    for (const char* tool : {"pdfinfo", "xmllint"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " missing";
    if (run_command("/usr/bin/python3 -c 'import pikepdf' 2>/dev/null").status != 0) GTEST_SKIP() << "pikepdf missing";
    // Written to a file so Python gets the PDF path and the output path as argv. It prints title,
    // creators and producer from the XMP view, joined by "|", and saves the raw packet for
    // xmllint.
    const char* const kInspect = R"(
import sys, pikepdf
pdf = pikepdf.open(sys.argv[1])
meta = pdf.open_metadata()
print(meta['dc:title'], '|'.join(meta['dc:creator']), meta['pdf:Producer'], sep='|')
open(sys.argv[2], 'wb').write(pdf.Root.Metadata.read_bytes())
)";
    struct Case {
        std::string title, author, shown_title, shown_author;
    } cases[] = {
        // PDFDocEncoding holds these, UTF-16BE the second title.
        {"Quarterly r\xC3\xA9sum\xC3\xA9 \xE2\x80\x93 \xE2\x80\x9CQ3\xE2\x80\x9D\xE2\x84\xA2", "Zo\xC3\xAB <&> Lef\xC3\xA8vre",
         "Quarterly r\xC3\xA9sum\xC3\xA9 \xE2\x80\x93 \xE2\x80\x9CQ3\xE2\x80\x9D\xE2\x84\xA2", "Zo\xC3\xAB <&> Lef\xC3\xA8vre"},
        {"\xE8\xAB\x8B\xE6\xB1\x82\xE6\x9B\xB8 42", "Ann", "\xE8\xAB\x8B\xE6\xB1\x82\xE6\x9B\xB8 42", "Ann"},
        // Control characters are dropped, invalid UTF-8 becomes U+FFFD.
        {"Bell\x07 and\x1B escape", "Bad \xFF\xC3 bytes", "Bell and escape", "Bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"},
    };
    // Like the fixture's run, it returns the output even on failure so the comparisons report it.
    const auto run = [](const std::string& command) {
        auto result = run_command(command);
        EXPECT_EQ(result.status, 0) << command << "\n" << result.out;
        return result.out;
    };
    TempDir dir;
    testing::write_file(dir.file("read_info.py"), kInspect);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        BuildContext context = builder_init();
        set_info_and_xmp(context, c.title, c.author, "Ostrivel 1.0.0");
        EXPECT_TRUE(build_page(context, BuilderPage{.width = 100, .height = 100}).ok());
        // One path is reused for every case; each write overwrites the previous file.
        const std::string path = dir.file("info.pdf");
        testing::write_file(path, write(build_catalog(std::move(context)), WriteMode::ObjectStreams));

        std::istringstream info(run("pdfinfo " + path + " 2>&1"));
        std::map<std::string, std::string> fields;
        // Splits each pdfinfo line at its first colon and skips the spaces after it. When nothing
        // follows the colon, find_first_not_of gives npos, std::min clamps it to the line length,
        // and the value is empty.
        for (std::string line; std::getline(info, line);)
            if (size_t colon = line.find(':'); colon != std::string::npos)
                fields[line.substr(0, colon)] = line.substr(std::min(line.size(), line.find_first_not_of(' ', colon + 1)));
        EXPECT_EQ(fields["Title"], c.shown_title);
        EXPECT_EQ(fields["Author"], c.shown_author);
        // All three fields must match the expected strings, and the producer must pass through
        // unchanged.
        EXPECT_EQ(run("/usr/bin/python3 " + dir.file("read_info.py") + " " + path + " " + dir.file("xmp.xml") + " 2>&1"),
                  c.shown_title + "|" + c.shown_author + "|Ostrivel 1.0.0\n");
        // With --noout xmllint prints nothing for a well-formed packet; with stderr merged, any
        // parse error makes the output non-empty.
        EXPECT_EQ(run("xmllint --noout " + dir.file("xmp.xml") + " 2>&1"), "");
    }
}

// pdftoppm's greyscale rendering of a document's first page, and what it printed on stderr.
struct Rendering {
    std::string pixels, warnings;
};

// With no output root pdftoppm writes the image to stdout. stderr goes to a separate file, so the
// pixel bytes and the warnings do not mix.
Rendering render(const std::string& pdf) {
    TempDir dir;
    testing::write_file(dir.file("in.pdf"), pdf);
    auto pixels = run_command("pdftoppm -r 72 -gray -singlefile " + dir.file("in.pdf") + " 2>" + dir.file("err.txt"));
    EXPECT_EQ(pixels.status, 0);
    // The warnings are the whole stderr file, empty when pdftoppm printed nothing.
    return {pixels.out, testing::read_file(dir.file("err.txt"))};
}

// True when any byte past a fixed prefix is darker than mid-grey (below 128). std::min keeps the
// start inside a string shorter than the prefix, which then gives false.
bool has_ink(const std::string& pgm) {
    return std::any_of(pgm.begin() + std::min<size_t>(pgm.size(), 15), pgm.end(), [](char c) { return uint8_t(c) < 128; });
}

// A caller's TrueType font drawn under a name that a standard font of the page also gets: both
// texts render as they do when the names differ.
TEST(GeneratedPixels, CollidingFontNamesDrawBothTexts) {
    if (!have_tool("pdftoppm")) GTEST_SKIP() << "pdftoppm missing";
    auto font = parse_truetype(ByteView(builtin_font::kData, sizeof builtin_font::kData));
    ASSERT_TRUE(font.ok());
    const std::string unicode = "Unicode \xE2\x82\xAC 42";
    // Builds a single page with the TrueType text under name, before or after a Times-Roman line,
    // and renders it. The font is embedded with exactly the glyphs of unicode.
    auto draw = [&](bool glyphs_first, const std::string& name) {
        BuildContext context = builder_init();
        ObjectId type0 = embed_truetype_font(*font, context.document, encode_glyph_ids(*font, unicode).map);
        BuilderPage page{.width = 300, .height = 100};
        if (glyphs_first) op_draw_glyphs(page, name, type0, *font, 20, 10, 20, unicode);
        op_draw_text(page, StandardFont::TimesRoman, "Standard text", 20, 10, 60);
        if (!glyphs_first) op_draw_glyphs(page, name, type0, *font, 20, 10, 20, unicode);
        EXPECT_TRUE(build_page(context, page).ok());
        return render(write(build_catalog(std::move(context)), WriteMode::Classic));
    };
    // "F2" is the name the standard font would take after the TrueType font; "F1" the one it
    // already has when it comes first.
    for (auto [glyphs_first, name] : {std::pair{true, "F2"}, std::pair{false, "F1"}}) {
        SCOPED_TRACE(name);
        // The same page with the font under the plain name FT1 is the reference; it must show ink,
        // and the colliding name must give identical pixels with no warnings.
        Rendering drawn = draw(glyphs_first, name), expected = draw(glyphs_first, "FT1");
        EXPECT_TRUE(has_ink(expected.pixels));
        // EXPECT_TRUE on the comparison, so a mismatch does not print both pixel strings.
        EXPECT_TRUE(drawn.pixels == expected.pixels);
        EXPECT_EQ(drawn.warnings, "");
    }
}

// An image under a name holding spaces, delimiters and "#": poppler reads the content without a
// complaint and draws the image as under a plain name.
TEST(GeneratedPixels, ImageNamesNeedingEscapesAreDrawn) {
    if (!have_tool("pdftoppm")) GTEST_SKIP() << "pdftoppm missing";
    auto draw = [](const std::string& name) {
        BuildContext context = builder_init();
        // A 1x1 DeviceGray image with byte 0, a black pixel, so when drawn over 60 by 60 the
        // reference rendering has ink.
        ObjectId image = add_image_xobject(context, 1, 1, "DeviceGray", Bytes{0});
        BuilderPage page{.width = 100, .height = 100};
        op_draw_image(page, name, image, 20, 20, 60, 60);
        EXPECT_TRUE(build_page(context, page).ok());
        return render(write(build_catalog(std::move(context)), WriteMode::Classic));
    };
    // The name mixes a space, "/", parentheses and "#". The rendering must equal the plain-named
    // one byte for byte and produce no warnings.
    Rendering drawn = draw("Im 1/(x)#"), expected = draw("Im1");
    EXPECT_TRUE(has_ink(expected.pixels));
    EXPECT_EQ(drawn.warnings, "");
    EXPECT_TRUE(drawn.pixels == expected.pixels);
}

// A greyscale PGM ("P5 width height 255" and one byte per pixel) as rows.
struct Greyscale {
    size_t width = 0, height = 0;
    std::string pixels;
    // Rows are stored top to bottom with width bytes each, so (x, y) sits at y*width + x; there is
    // no bounds check.
    uint8_t at(size_t x, size_t y) const { return uint8_t(pixels[y * width + x]); }
};

// Reads the magic, width, height and maximum value as text. Everything after the one whitespace
// byte that follows them is taken as pixels, and must hold width*height bytes.
Greyscale parse_pgm(const std::string& pgm) {
    std::istringstream in(pgm);
    std::string magic;
    Greyscale image;
    int depth = 0;
    in >> magic >> image.width >> image.height >> depth;
    // Consumes the single separator after the maximum value, so tellg points at the first pixel
    // byte.
    in.get();
    EXPECT_EQ(magic, "P5");
    image.pixels = pgm.substr(size_t(in.tellg()));
    EXPECT_EQ(image.pixels.size(), image.width * image.height);
    return image;
}

// With PDF/A the standard fonts are drawn with the built-in font: every character WinAnsi can
// encode (curly quotes, the trade mark, S and Z with caron, ...) leaves ink in its own cell.
TEST(GeneratedPixels, PdfaFontDrawsEveryWinAnsiCharacter) {
    if (!have_tool("pdftoppm")) GTEST_SKIP() << "pdftoppm missing";
    // Codes 0x21 to 0xFF fill rows (code-0x20)/16, that is 0 to 13, hence 14 rows of 30-unit
    // cells, 420 high, and 16 columns, 480 wide.
    const double cell = 30, height = 14 * cell;
    BuildContext context = builder_init();
    BuilderPage page{.width = 16 * cell, .height = height};
    std::vector<std::pair<uint8_t, std::string>> drawn;
    // Each code is mapped to its character and re-encoded; a code that does not encode back to
    // itself is skipped.
    for (int code = 0x21; code <= 0xFF; ++code) {
        char32_t c = win_ansi_char(uint8_t(code));
        std::string text;
        append_utf8(text, c);
        // Skip DEL, the unassigned codes and the no-break space, which draws nothing by nature.
        if (encode_win_ansi(text) != std::string(1, char(code)) || code == 0x7F || code == 0xA0) continue;
        // For code 0x41 (65): row (65-32)/16 = 2, column 1; the text starts at x 32 and its
        // baseline is at y 420-90+8 = 338, inside the cell from 330 to 360 measured from the
        // bottom.
        const int row = (code - 0x20) / 16, column = code % 16;
        op_draw_text(page, StandardFont::Helvetica, text, 24, column * cell + 2, height - (row + 1) * cell + 8);
        drawn.emplace_back(uint8_t(code), text);
    }
    // Of the 223 codes from 0x21 to 0xFF, the loop must keep exactly this many.
    ASSERT_EQ(drawn.size(), 216u);
    ASSERT_TRUE(build_page(context, page).ok());
    // Set after the page is built, as in the fixture's PDF/A test, so the built-in font draws
    // every standard font.
    context.pdfa = true;
    Rendering rendering = render(write(build_catalog(std::move(context)), WriteMode::Classic));
    EXPECT_EQ(rendering.warnings, "");
    Greyscale image = parse_pgm(rendering.pixels);
    // At 72 dpi one pixel is one PDF unit, so the image is 480 by 420 and the cells line up with
    // pixel coordinates.
    ASSERT_EQ(image.width, 16 * size_t(cell));
    ASSERT_EQ(image.height, size_t(height));
    for (const auto& [code, text] : drawn) {
        // Pixel rows count from the top, so row 2 of code 0x41 spans image y 60 to 89, the same
        // band as PDF y 330 to 360.
        const size_t left = code % 16 * size_t(cell), top = (code - 0x20) / 16 * size_t(cell);
        bool ink = false;
        // The scan stops at the first pixel darker than 128; a cell with none fails for that code.
        for (size_t y = top; y < top + size_t(cell) && !ink; ++y)
            for (size_t x = left; x < left + size_t(cell) && !ink; ++x) ink = image.at(x, y) < 128;
        EXPECT_TRUE(ink) << "code " << int(code) << " (" << text << ") draws nothing";
    }
}

// A small document pinned byte for byte. Generation reads no clock and no random source, so the
// same calls always give this file; a change here changes every generated file.
TEST(GoldenDocument, SameCallsGiveTheSameBytes) {
    auto font = parse_truetype(ByteView(builtin_font::kData, sizeof builtin_font::kData));
    ASSERT_TRUE(font.ok());
    // Each call starts from a fresh context, so comparing two calls tests that generation is
    // repeatable.
    auto build = [&] {
        BuildContext context = builder_init();
        set_info_and_xmp(context, "Golden", "Ostrivel", "Ostrivel 1.0.0");
        embed_file(context, "note.txt", "text/plain", "Data", as_bytes("hello"));
        const std::string unicode = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";
        ObjectId type0 = embed_truetype_font(*font, context.document, encode_glyph_ids(*font, unicode).map);
        BuilderPage page{.width = 595.28, .height = 841.89};
        op_fill_color(page, 0, 0, 0);
        op_draw_text(page, StandardFont::Helvetica, "Hello, world", 12, 50, 750);
        op_fill_color(page, 0.9, 0.2, 0.2);
        op_fill_rect(page, 50, 700, 120, 30);
        op_stroke_color(page, 0, 0, 1);
        op_line_width(page, 0.5);
        op_line(page, 50, 690, 545.28, 690);
        op_fill_color(page, 0, 0, 0);
        op_draw_glyphs(page, "FT1", type0, *font, 14, 50, 650, unicode);
        EXPECT_TRUE(build_page(context, page).ok());
        context.outlines.push_back({"Start", context.page_ids[0]});
        return write(build_catalog(std::move(context)), WriteMode::Classic);
    };
    std::string first = build();
    // Built twice and compared before hashing; a difference here shows generation is not
    // repeatable, apart from any change to the pinned bytes.
    ASSERT_EQ(first, build());
    static const char digits[] = "0123456789abcdef";
    std::string digest;
    // Lower-case hex, high nibble first: a byte 0xa5 becomes "a5".
    for (uint8_t b : sha256(as_bytes(first))) digest += {digits[b >> 4], digits[b & 15]};
    // Size and digest together pin the whole file.
    EXPECT_EQ(first.size(), 16609u);
    EXPECT_EQ(digest, "8b6e7b7b381c242c9f591419e433e899cdf98e2bbd3265cb2614848e28d68f3b");
}

}  // namespace
}  // namespace ostrivel
