// Redacted files read back by other tools: the term is gone from the text pdftotext finds and
// from every stream and string qpdf shows, the other words stay where they were, and the
// rendering outside the areas is unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "ostrivel/fonts.hpp"
#include "ostrivel/redact.hpp"
#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using BoxWord = testing::PlacedWord;

struct Image {
    int width = 0, height = 0;
    std::string pixels;  // RGB
};

// Page `page` (1-based) rendered by pdftoppm at `dpi`.
Image render(const std::string& path, int page, int dpi) {
    testing::TempDir dir;
    EXPECT_EQ(testing::run_tool("pdftoppm -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " +
                                std::to_string(page) + " -singlefile '" + path + "' " + dir.file("page"))
                  .status,
              0);
    const std::string ppm = testing::read_file(dir.file("page.ppm"));
    Image image;
    std::istringstream in(ppm);
    std::string magic;
    int max = 0;
    in >> magic >> image.width >> image.height >> max;
    in.get();
    image.pixels = ppm.substr(size_t(in.tellg()));
    return image;
}

struct Page {
    double width = 0, height = 0;
};

// The checks of one redacted page against the page before.
void compare_page(const std::string& before, const std::string& after, int page, Page size,
                  const std::vector<Rectangle>& areas, const std::string& term) {
    // Areas in pdftotext's coordinates, with room for the ink of glyphs reaching past their boxes.
    auto near_area = [&](const BoxWord& w, double margin) {
        for (const Rectangle& a : areas) {
            const double top = size.height - a.y1, bottom = size.height - a.y0;
            if (w.x1 > a.x0 - margin && w.x0 < a.x1 + margin && w.y1 > top - margin && w.y0 < bottom + margin)
                return true;
        }
        return false;
    };
    const auto old_words = testing::pdftotext_words(before, page), new_words = testing::pdftotext_words(after, page);
    auto same_place = [](const BoxWord& a, const BoxWord& b) {
        return a.text == b.text && std::fabs(a.x0 - b.x0) <= 0.5 && std::fabs(a.x1 - b.x1) <= 0.5 &&
               std::fabs(a.y0 - b.y0) <= 0.5 && std::fabs(a.y1 - b.y1) <= 0.5;
    };
    for (const BoxWord& w : new_words) {
        EXPECT_EQ(w.text.find(term), std::string::npos) << "page " << page;
        bool found = false;
        for (const BoxWord& o : old_words) found = found || same_place(w, o);
        EXPECT_TRUE(found) << "page " << page << ": " << w.text << " at " << w.x0 << " " << w.y0 << " is new";
    }
    for (const BoxWord& o : old_words) {
        if (o.text.find(term) != std::string::npos || near_area(o, 0)) continue;
        bool found = false;
        for (const BoxWord& w : new_words) found = found || same_place(w, o);
        EXPECT_TRUE(found) << "page " << page << ": " << o.text << " at " << o.x0 << " " << o.y0 << " is gone";
    }

    // Outside the areas (and a pixel of anti-aliasing around them) nothing changes.
    const int dpi = 50;
    const Image a = render(before, page, dpi), b = render(after, page, dpi);
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    const double scale = dpi / 72.0;
    size_t differing = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const size_t at = (size_t(y) * size_t(a.width) + size_t(x)) * 3;
            if (a.pixels.compare(at, 3, b.pixels, at, 3) == 0) continue;
            bool inside = false;
            for (const Rectangle& r : areas) {
                const double px0 = r.x0 * scale - 2, px1 = r.x1 * scale + 2;
                const double py0 = (size.height - r.y1) * scale - 2, py1 = (size.height - r.y0) * scale + 2;
                inside = inside || (x >= px0 && x <= px1 && y >= py0 && y <= py1);
            }
            if (!inside) ++differing;
        }
    }
    EXPECT_EQ(differing, 0u) << "page " << page << " differs outside the areas";
}

// Redacts `term` in the file at `before` into `after`; returns the areas per page, and the
// report of applying them in `report` when given.
std::vector<std::vector<Rectangle>> redact_file(const std::string& before, const std::string& after,
                                                const std::string& term, RedactionReport* applied = nullptr) {
    std::vector<std::vector<Rectangle>> areas;
    auto doc = open_document(testing::to_bytes(testing::read_file(before)));
    EXPECT_TRUE(doc.ok());
    if (!doc.ok()) return areas;
    areas.resize(list_pages(*doc)->size());
    auto marked = mark_text_for_redaction(*doc, term, false);
    EXPECT_TRUE(marked.ok()) << format_error(marked.error());
    if (!marked.ok()) return areas;
    for (const RedactionArea& area : *marked) areas[area.page_index].push_back(area.rect);
    auto report = apply_redactions(*doc, {}, RedactionOptions{});
    EXPECT_TRUE(report.ok()) << format_error(report.error());
    if (applied && report.ok()) *applied = *report;
    auto bytes = write_document(*doc, WriteOptions{});
    EXPECT_TRUE(bytes.ok());
    testing::write_file(after, testing::to_string(*bytes));
    EXPECT_TRUE(audit_redaction(*bytes, std::vector<std::string>{term}).ok()) << term;
    return areas;
}

// No stream or string of the file holds the term once qpdf has decompressed everything.
void expect_not_in_qdf(const std::string& path, const std::string& term) {
    testing::TempDir dir;
    const auto run = testing::run_tool("qpdf --qdf --object-streams=disable '" + path + "' " + dir.file("qdf.pdf"));
    EXPECT_TRUE(run.status == 0 || run.status == 3) << path;  // 3: done, with warnings
    EXPECT_EQ(testing::read_file(dir.file("qdf.pdf")).find(term), std::string::npos);
}

bool have_oracles() {
    for (const char* tool : {"qpdf", "pdftotext", "pdftoppm"})
        if (!testing::have_tool(tool)) return false;
    return testing::have_python_modules("PIL");
}

// A page of everything redaction has to handle, the term in each: standard and TrueType fonts,
// a kerned TJ array, a form, a highlight under the term, a clipped fill beside it, a rotated
// image the term is drawn over, and a JPEG photo away from it.
std::string generated_page(const std::string& dir) {
    BuildContext context = builder_init();
    BuilderPage page{.width = 612, .height = 792};
    op_fill_color(page, 0, 0, 0);
    op_draw_text(page, StandardFont::Helvetica, "Alpha SECRET42 Omega after words", 12, 72, 720);
    op_draw_text(page, StandardFont::TimesRoman, "Times line with SECRET42 inside it", 12, 72, 700);
    const std::string f1 = font_resource_name(page, StandardFont::Helvetica);
    std::string raw = "BT /" + f1 + " 12 Tf 72 680 Td [(Ke) 80 (rned ) -250 (SECRET42) 120 ( tail) -40 (end)] TJ ET\n";
    raw += "q 0.9 0.8 0.2 rg 101 658.5 40 7 re f Q BT /" + f1 + " 12 Tf 100 660 Td (SECRET42) Tj ET\n";
    raw += "BT /" + f1 + " 12 Tf 200 660 Td (highlighted) Tj ET\n";
    raw += "q 300 600 120 40 re W n 0.2 0.6 0.3 rg 280 580 200 100 re f Q\n";
    raw += "q 1 0 0 1 72 560 cm /Fm1 Do Q\n";
    raw += "q 0 60 -80 0 420 300 cm /Im1 Do Q BT /" + f1 + " 12 Tf 350 330 Td (SECRET42) Tj ET\n";
    page.content.insert(page.content.end(), raw.begin(), raw.end());

    const std::string form = "BT /F1 11 Tf 0 0 Td (In a form SECRET42 and more) Tj ET";
    Dictionary form_dict{{"Type", PdfObject::name("XObject")},
                         {"Subtype", PdfObject::name("Form")},
                         {"BBox", Array{PdfObject(0), PdfObject(-5), PdfObject(300), PdfObject(20)}},
                         {"Resources", Dictionary{{"Font", Dictionary{{"F1", ObjectId{add_object(
                             context.document, standard_font_dictionary(StandardFont::Helvetica)), 0}}}}}}};
    page.xobjects["Fm1"] = ObjectId{add_object(context.document,
                                               PdfStream{form_dict, SharedBytes(testing::to_bytes(form))}), 0};

    Bytes gradient;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) gradient.insert(gradient.end(), {uint8_t(x * 6), uint8_t(y * 8), 128});
    page.xobjects["Im1"] = add_image_xobject(context, 40, 30, "DeviceRGB", gradient);

    EXPECT_EQ(testing::run_tool("/usr/bin/python3 -c \"from PIL import Image; im = Image.new('RGB', (64, 48)); "
                                "[im.putpixel((x, y), (x * 4, y * 5, 90)) for x in range(64) for y in range(48)]; "
                                "im.save('" + dir + "/photo.jpg', quality=90)\"")
                  .status,
              0);
    auto photo = add_jpeg_image(context, testing::to_bytes(testing::read_file(dir + "/photo.jpg")));
    EXPECT_TRUE(photo.ok());
    op_draw_image(page, "Im2", *photo, 72, 150, 128, 96);

    const char* ttf = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (std::filesystem::exists(ttf)) {
        auto font = parse_truetype(testing::to_bytes(testing::read_file(ttf)));
        EXPECT_TRUE(font.ok());
        const std::string text = "Unicode SECRET42 \xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9" " w\xC3\xB6" "rds";
        const ObjectId type0 = embed_truetype_font(*font, context.document, encode_glyph_ids(*font, text).map);
        op_draw_glyphs(page, "FT1", type0, *font, 14, 72, 520, text);
    }
    EXPECT_TRUE(build_page(context, page).ok());
    Document doc = build_catalog(std::move(context));
    auto bytes = write_document(doc, WriteOptions{});
    EXPECT_TRUE(bytes.ok());
    return testing::to_string(*bytes);
}

TEST(RedactOracles, GeneratedPage) {
    if (!have_oracles()) GTEST_SKIP() << "qpdf, pdftotext, pdftoppm or Pillow missing";
    testing::TempDir dir;
    testing::write_file(dir.file("before.pdf"), generated_page(dir.path()));
    const auto areas = redact_file(dir.file("before.pdf"), dir.file("after.pdf"), "SECRET42");
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0].size(), 7u);
    EXPECT_EQ(testing::tool_output("pdftotext '" + dir.file("after.pdf") + "' -").find("SECRET42"), std::string::npos);
    expect_not_in_qdf(dir.file("after.pdf"), "SECRET42");
    compare_page(dir.file("before.pdf"), dir.file("after.pdf"), 1, Page{612, 792}, areas[0], "SECRET42");
}

// A one-page file whose font /F1 is Helvetica with its widths given: the page dictionary's
// extra entries and the page content.
std::string helvetica_page(const std::string& page_entries, const std::string& content) {
    std::string widths;
    for (int c = 32; c <= 126; ++c) widths += std::to_string(int(helvetica_char_width(char32_t(c)))) + " ";
    return testing::make_page_with_fonts("/MediaBox [0 0 612 792] " + page_entries, content,
                                         {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
                                          "/FirstChar 32 /LastChar 126 /Widths [" + widths + "] >>"});
}

// Lines of 10 pt text from (x, y): kerned TJ arrays, character and word spacing and horizontal
// scaling, the term "students" once in the second line and words right above and below it.
std::string spaced_lines(double leading, double x = 72, double y = 700) {
    std::ostringstream content;
    content << "BT /F1 10 Tf " << leading << " TL " << x << " " << y << " Td\n"
            << "(Among all groups, Drug use rose sharply last year. Cannabis also made use) Tj\n"
            << "T* 0.3 Tc 1.5 Tw [(The ) -120 (surv) 30 (ey of) 15 ( ) -250 (students) ( shows) 40 ( Drug use)] TJ\n"
            << "0 Tc 0 Tw T* 95 Tz [(Resear) 20 (ch: the pupils) -80 ( of last year. Cannabis also made use)] TJ\n"
            << "100 Tz T* (Drug use in September 21, after all had left, also made use of it) Tj\nET";
    return content.str();
}

// Every word that does not overlap a word holding the term keeps its place within 0.5 pt.
void expect_other_words_in_place(const std::string& before, const std::string& after, const std::string& term) {
    const auto old_words = testing::pdftotext_words(before, 1), new_words = testing::pdftotext_words(after, 1);
    std::vector<BoxWord> redacted;
    for (const BoxWord& w : old_words)
        if (w.text.find(term) != std::string::npos) redacted.push_back(w);
    EXPECT_FALSE(redacted.empty()) << term;
    for (const BoxWord& o : old_words) {
        bool overlapped = false;
        for (const BoxWord& r : redacted)
            overlapped = overlapped || (o.x1 > r.x0 && o.x0 < r.x1 && o.y1 > r.y0 && o.y0 < r.y1);
        if (overlapped) continue;
        bool found = false;
        for (const BoxWord& w : new_words)
            found = found || (w.text == o.text && std::fabs(w.x0 - o.x0) <= 0.5 && std::fabs(w.x1 - o.x1) <= 0.5 &&
                              std::fabs(w.y0 - o.y0) <= 0.5 && std::fabs(w.y1 - o.y1) <= 0.5);
        EXPECT_TRUE(found) << o.text << " at " << o.x0 << " " << o.y0 << " moved or lost";
    }
}

// Every pixel where pdftotext found a word holding the term before (its box less a pixel of
// anti-aliasing on each side) is black once the file is redacted and rendered: the painted box
// covers the term's printed place.
void expect_term_covered(const std::string& before, const std::string& after, const std::string& term) {
    const int dpi = 144;
    const Image image = render(after, 1, dpi);
    const double scale = dpi / 72.0;
    for (const BoxWord& w : testing::pdftotext_words(before, 1)) {
        if (w.text.find(term) == std::string::npos) continue;
        size_t pixels = 0, black = 0;
        for (int y = int(std::ceil(w.y0 * scale)) + 1; y < int(std::floor(w.y1 * scale)) - 1; ++y) {
            for (int x = int(std::ceil(w.x0 * scale)) + 1; x < int(std::floor(w.x1 * scale)) - 1; ++x) {
                if (x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
                const size_t at = (size_t(y) * size_t(image.width) + size_t(x)) * 3;
                ++pixels;
                black += image.pixels[at] == 0 && image.pixels[at + 1] == 0 && image.pixels[at + 2] == 0;
            }
        }
        EXPECT_GT(pixels, 0u) << w.text;
        EXPECT_EQ(black, pixels) << w.text << " at " << w.x0 << " " << w.y0 << " is not covered";
    }
}

// Redacts the term in a one-page file and reads the result with the peers: the term is gone from
// pdftotext's text and from every stream qpdf decompresses, every word that does not overlap a
// word holding it stays in place, the painted box covers the term, and exactly `glyphs` glyphs
// went: those of the term.
void expect_only_the_term_goes(const std::string& file, const std::string& term, uint64_t glyphs) {
    testing::TempDir dir;
    testing::write_file(dir.file("before.pdf"), file);
    RedactionReport report;
    redact_file(dir.file("before.pdf"), dir.file("after.pdf"), term, &report);
    EXPECT_EQ(report.glyphs_removed, glyphs);
    EXPECT_EQ(testing::tool_output("pdftotext '" + dir.file("after.pdf") + "' -").find(term), std::string::npos);
    expect_not_in_qdf(dir.file("after.pdf"), term);
    expect_other_words_in_place(dir.file("before.pdf"), dir.file("after.pdf"), term);
    expect_term_covered(dir.file("before.pdf"), dir.file("after.pdf"), term);
}

TEST(RedactOracles, KerningAndSpacingKeepTheOtherWordsInPlace) {
    if (!have_oracles()) GTEST_SKIP() << "qpdf, pdftotext, pdftoppm or Pillow missing";
    expect_only_the_term_goes(helvetica_page("", spaced_lines(13)), "students", 8);
}

// Lines closer than 1.1 em + 0.5 pt: the glyph boxes of the neighbouring lines reach into the
// marked area (the word box grown by 0.5), by a sliver of their height, and keep their glyphs;
// so do lines set solid, and closer still.
TEST(RedactOracles, TightLinesKeepTheOtherWordsInPlace) {
    if (!have_oracles()) GTEST_SKIP() << "qpdf, pdftotext, pdftoppm or Pillow missing";
    for (double leading : {11.0, 10.0, 9.0}) {
        SCOPED_TRACE(leading);
        expect_only_the_term_goes(helvetica_page("", spaced_lines(leading)), "students", 8);
    }
}

// Areas are drawn in the page's default space, where the glyphs are placed too, however the page
// is turned for display and however the text is turned on it.
TEST(RedactOracles, TurnedPagesAndTurnedText) {
    if (!have_oracles()) GTEST_SKIP() << "qpdf, pdftotext, pdftoppm or Pillow missing";
    struct Case {
        const char* name;
        std::string page_entries, content;
    } cases[] = {
        {"page a quarter turned, text turned back", "/Rotate 90", "q 0 1 -1 0 612 0 cm " + spaced_lines(11, 72, 500) + " Q"},
        {"page a quarter turned, text plain", "/Rotate 90", spaced_lines(11)},
        {"page three quarters turned, text turned back", "/Rotate 270",
         "q 0 -1 1 0 0 792 cm " + spaced_lines(11, 72, 500) + " Q"},
        {"page half turned", "/Rotate 180", spaced_lines(11)},
        {"text upward on an upright page", "", "q 0 1 -1 0 400 100 cm " + spaced_lines(11, 0, 0) + " Q"},
        {"text downward on an upright page", "", "q 0 -1 1 0 200 700 cm " + spaced_lines(11, 0, 0) + " Q"},
        {"text turned by its text matrix", "", "BT /F1 10 Tf 0 1 -1 0 300 100 Tm (Above all the words) Tj "
                                               "0 -11 Td (Some students read) Tj 0 -11 Td (Below them all) Tj ET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_only_the_term_goes(helvetica_page(c.page_entries, c.content), "students", 8);
    }
}

// Text drawn with a negative size runs leftward with its glyphs turned by half a turn; on a page
// shown half turned, as whole documents are made, it reads upright.
TEST(RedactOracles, NegativeSizes) {
    if (!have_oracles()) GTEST_SKIP() << "qpdf, pdftotext or pdftoppm missing";
    struct Case {
        const char* name;
        std::string page_entries, content;
    } cases[] = {
        {"upside down beside upright text", "",
         "BT /F1 12 Tf 72 700 Td (Plain line above the turned one) Tj ET BT /F1 -12 Tf 400 650 Td [(Drawn for "
         "the) -250 (students) -40 ( among us)] TJ ET BT /F1 12 Tf 72 600 Td (Plain line below it) Tj ET"},
        // Spacing moves rightward in text space whatever the size: -0.3 Tc and -1.5 Tw space out
        // these letters and words as 0.3 and 1.5 space out upright ones.
        {"kerned and spaced", "", "BT /F1 -10 Tf -0.3 Tc -1.5 Tw 500 500 Td [(The ) -120 (surv) 30 (ey of) 15 ( ) "
                                  "-250 (students) ( shows) 40 ( Drug use)] TJ ET"},
        {"page half turned", "/Rotate 180",
         "BT /F1 -15 Tf -18 TL 540 120 Td (The employee is first to sign) Tj T* (and the students sign next,) Tj "
         "T* (each on every page.) Tj ET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_only_the_term_goes(helvetica_page(c.page_entries, c.content), "students", 8);
    }
}

// A term drawn twice at nearly one place (fake bold) is found once and both copies go; the other
// words of its line, drawn twice as well, stay.
TEST(RedactOracles, TermsDrawnTwice) {
    if (!have_oracles()) GTEST_SKIP() << "qpdf, pdftotext, pdftoppm or Pillow missing";
    std::string content = "BT /F1 10 Tf 72 711 Td (Above the line stand words that stay in place) Tj ET\n";
    for (const char* x : {"72", "72.4"})
        content += std::string("BT /F1 10 Tf 1 0 0 1 ") + x + " 700 Tm (Savoir traiter les demandes) Tj ET\n";
    content += "BT /F1 10 Tf 72 689 Td (Below the line more words that stay) Tj ET\n";
    expect_only_the_term_goes(helvetica_page("", content), "Savoir", 12);
}

// Real files: a word of each, redacted wherever it occurs.
TEST(RedactOracles, SampleFiles) {
    if (!have_oracles() || testing::corpus_dir().empty()) GTEST_SKIP() << "oracles or corpus missing";
    const std::string dir = testing::corpus_dir();
    struct Case {
        std::string file, term;
    } cases[] = {
        {"001-trivial/minimal-document.pdf", "consetetur"},
        {"002-trivial-libre-office-writer/002-trivial-libre-office-writer.pdf", "nonumy"},
        {"003-pdflatex-image/pdflatex-image.pdf", "sadipscing"},
        {"004-pdflatex-4-pages/pdflatex-4-pages.pdf", "printed"},
        {"010-pdflatex-forms/pdflatex-forms.pdf", "Submit"},
        {"016-libre-office-link/libre-office-link.pdf", "awesome"},
        {"021-pdfa/crazyones-pdfa.pdf", "things"},
        {"022-pdfkit/pdfkit.pdf", "Header"},
        {"024-annotations/annotated_pdf.pdf", "highlighted"},
        {"025-attachment/with-attachment.pdf", "nonumy"},
        {"026-latex-multicolumn/multicolumn.pdf", "Abstract"},
    };
    testing::TempDir out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string before = dir + "/" + c.file, after = out.file("after.pdf");
        const auto areas = redact_file(before, after, c.term);
        EXPECT_EQ(testing::tool_output("pdftotext '" + after + "' -").find(c.term), std::string::npos);
        expect_not_in_qdf(after, c.term);
        auto doc = open_document(testing::to_bytes(testing::read_file(before)));
        auto pages = list_pages(*doc);
        for (size_t p = 0; p < areas.size(); ++p) {
            if (areas[p].empty()) continue;
            const PageInfo& info = pages->at(p);
            if (info.rotate != 0 || info.media_box.x0 != 0 || info.media_box.y0 != 0) continue;
            compare_page(before, after, int(p) + 1, Page{info.media_box.x1, info.media_box.y1}, areas[p], c.term);
        }
    }
}

}  // namespace
}  // namespace ostrivel
