// The validate command: its report, statuses and error lines, on small fixtures, on every sample
// file and on documents we generate, checked against the published Arlington models.
#include <gtest/gtest.h>

#include <filesystem>

#include "ostrivel/fonts.hpp"
#include "ostrivel/forms.hpp"
#include "cli_test_support.hpp"
#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"
#include "writer/builtin_font_data.hpp"

namespace ostrivel {
namespace {

using ValidateRun = testing::CliRun;

// Builds the whole command line by putting "validate" in front of the arguments, and returns the
// tool's exit status, standard output and standard error together as one CliRun.
ValidateRun validate(const std::string& arguments) { return testing::cli("validate " + arguments); }

// The page tree used by every fixture: its only kid is object 3. The fixtures list catalog, tree
// and page in that order, and the expected reports name the catalog as 1 0 R and the page as 3 0
// R.
const std::string kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
// The page has no /Rotate. A model directory whose PageObject table makes /Rotate required
// therefore turns this otherwise good file into an error.
const std::string kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> >>";

TEST(CliValidate, ReportsAndStatuses) {
    testing::TempDir dir;
    // The version string passed here is what the report gives back as pdf_version, and the
    // one-entry /Kids gives page_count 1.
    testing::write_file(dir.file("good.pdf"), testing::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", kPages, kPage}, "", "2.0"));
    // The fourth object becomes 4 0 R, and /Encrypt points at it. Its /R 3 draws the deprecation
    // warning, which is reported without a password. A warning alone keeps is_valid true and the
    // exit status 0.
    testing::write_file(dir.file("warning.pdf"),
                        testing::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", kPages, kPage, "<< /R 3 >>"},
                                          "/Encrypt 4 0 R", "2.0"));
    // The catalog lacks /Type, which is an error finding. The report is still printed, and then
    // the command fails with "Validation failed".
    testing::write_file(dir.file("error.pdf"), testing::make_pdf({"<< /Pages 2 0 R >>", kPages, kPage}, "", "2.0"));
    // An empty model directory loads 0 models, so its output is the same as the run without a
    // directory.
    std::filesystem::create_directory(dir.file("empty"));
    std::filesystem::create_directory(dir.file("models"));
    // A header row and one data row that make /Rotate required on pages. With this directory the
    // report counts 1 loaded model.
    testing::write_file(dir.file("models/PageObject.tsv"),
                        "Key\tType\tSince\tDep\tReq\tInd\tInh\nRotate\tinteger\t1.0\t\tTRUE\tFALSE\tTRUE\n");
    std::filesystem::create_directory(dir.file("latin1"));
    // A table holding a byte that is not valid UTF-8. Loading the models fails before validation
    // starts, so nothing is written to standard output.
    testing::write_file(dir.file("latin1/Catalog.tsv"), "Key\n\xE9\n");

    // The report both good.pdf runs without models print. The third argument in the case after
    // next is accepted and ignored.
    const std::string good =
        "{\"is_valid\":true,\"pdf_version\":\"2.0\",\"page_count\":1,\"arlington_models_loaded\":0,\"findings\":[]}\n";
    // Each case holds the arguments, the expected standard output, the expected standard error and
    // the exit status. A file given as the model directory fails with os error 20, a missing input
    // with os error 2, and a TSV given as the input fails the header check.
    testing::CliExpectation cases[] = {
        {dir.file("good.pdf"), good, "", 0},
        {dir.file("good.pdf") + " " + dir.file("empty"), good, "", 0},
        {dir.file("good.pdf") + " " + dir.file("empty") + " ignored", good, "", 0},
        {dir.file("warning.pdf"),
         "{\"is_valid\":true,\"pdf_version\":\"2.0\",\"page_count\":1,\"arlington_models_loaded\":0,\"findings\":[{"
         "\"severity\":\"warning\",\"code\":\"ISO-32000-2-7.6.4\",\"obj_ref\":\"4 0 R\",\"message\":\"Legacy "
         "encryption revision R=3 is deprecated in PDF 2.0 (use R=6 AES-256)\"}]}\n",
         "", 0},
        {dir.file("error.pdf"),
         "{\"is_valid\":false,\"pdf_version\":\"2.0\",\"page_count\":1,\"arlington_models_loaded\":0,\"findings\":[{"
         "\"severity\":\"error\",\"code\":\"ISO-32000-2-7.7.2\",\"obj_ref\":\"1 0 R\",\"message\":\"Document Catalog "
         "missing required /Type /Catalog\"}]}\n",
         "ostrivel-cli error: Validation failed\n", 1},
        {dir.file("good.pdf") + " " + dir.file("models"),
         "{\"is_valid\":false,\"pdf_version\":\"2.0\",\"page_count\":1,\"arlington_models_loaded\":1,\"findings\":[{"
         "\"severity\":\"error\",\"code\":\"ARLINGTON-PageObject-REQUIRED\",\"obj_ref\":\"3 0 R\",\"message\":"
         "\"PageObject missing required key /Rotate\"}]}\n",
         "ostrivel-cli error: Validation failed\n", 1},
        {dir.file("good.pdf") + " " + dir.file("latin1"), "",
         "ostrivel-cli error: I/O error: Failed reading " + dir.file("latin1") +
             "/Catalog.tsv: stream did not contain valid UTF-8\n",
         1},
        {dir.file("good.pdf") + " " + dir.file("good.pdf"), "",
         "ostrivel-cli error: I/O error: Failed reading Arlington TSV dir " + dir.file("good.pdf") +
             ": Not a directory (os error 20)\n",
         1},
        {dir.file("missing.pdf"), "", "ostrivel-cli error: No such file or directory (os error 2)\n", 1},
        {dir.file("latin1/Catalog.tsv"), "",
         "ostrivel-cli error: PDF syntax error at byte 0: Missing '%PDF-X.Y' header within first 1024 bytes\n", 1},
    };
    // Taken by reference so the arguments can be prefixed in place. Unlike validate(), expect_cli
    // is given the complete command line.
    for (auto& c : cases) {
        c.arguments = "validate " + c.arguments;
        testing::expect_cli(c);
    }
}

// Every sample file validates against the published models, and the report counts its pages.
// Two samples break the models: one catalog's /Pages names object 172, which the file does not
// hold (qpdf --show-object=176 shows the catalog without /Pages), so it has no page tree; and one
// catalog's /AcroForm is a dictionary without /Fields (qpdf --show-object=2 shows only
// /NeedAppearances and /Producer), which the interactive form model requires.
TEST(CliValidate, EverySampleAgainstThePublishedModels) {
    // Pairs each sample path with the page count the report must give for it.
    auto files = testing::corpus_files();
    const std::string models = testing::arlington_dir();
    // Both sources are optional, so their absence skips the test instead of failing it.
    if (files.empty() || models.empty()) GTEST_SKIP() << "no sample files or models beside this checkout";
    for (auto [path, pages] : files) {
        ValidateRun r = validate(path + " " + models);
        // Without a page tree the report counts 0 pages. The ISO check and the Catalog model each
        // report an error against the same object.
        if (path.find("unreadablemetadata.pdf") != std::string::npos) {
            EXPECT_EQ(r.out,
                      "{\"is_valid\":false,\"pdf_version\":\"1.4\",\"page_count\":0,\"arlington_models_loaded\":613,"
                      "\"findings\":[{\"severity\":\"error\",\"code\":\"ISO-32000-2-7.7.2\",\"obj_ref\":\"176 0 R\","
                      "\"message\":\"Document Catalog missing required /Pages reference\"},{\"severity\":\"error\","
                      "\"code\":\"ARLINGTON-Catalog-REQUIRED\",\"obj_ref\":\"176 0 R\",\"message\":\"Catalog missing "
                      "required key /Pages\"}]}\n");
            EXPECT_EQ(r.err, "ostrivel-cli error: Validation failed\n");
            continue;
        }
        // This sample keeps its one page. Its only finding is against the form dictionary, 2 0 R.
        if (path.find("reportlab-overlay.pdf") != std::string::npos) {
            EXPECT_EQ(r.out,
                      "{\"is_valid\":false,\"pdf_version\":\"1.3\",\"page_count\":1,\"arlington_models_loaded\":613,"
                      "\"findings\":[{\"severity\":\"error\",\"code\":\"ARLINGTON-InteractiveForm-REQUIRED\",\"obj_ref\":"
                      "\"2 0 R\",\"message\":\"InteractiveForm missing required key /Fields\"}]}\n");
            EXPECT_EQ(r.err, "ostrivel-cli error: Validation failed\n");
            continue;
        }
        // For the other samples only the status is fixed, so warning findings may appear. The
        // search below checks the page count and the model count side by side in that order.
        EXPECT_EQ(r.status, 0) << path << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("\"page_count\":" + std::to_string(pages) + ",\"arlington_models_loaded\":613,"),
                  std::string::npos)
            << path << "\n" << r.out;
    }
}

// Writes the test images (a PNG and a JPEG) into the folder given as argument.
const char* const kMakeImages = R"(
import sys
from PIL import Image
img = Image.new('RGB', (16, 9))
img.putdata([(x * 16, y * 28, 128) for y in range(9) for x in range(16)])
img.save(sys.argv[1] + '/image.png')
img.save(sys.argv[1] + '/image.jpg', quality=90)
)";

// What our generator writes: plain text, an embedded TrueType font, images, form fields, a
// PDF/A-3 Factur-X invoice, and the generate command's page. Each, in both layouts, validates against the published models without an
// error finding.
TEST(CliValidate, GeneratedDocumentsHaveNoErrors) {
    const std::string models = testing::arlington_dir();
    if (models.empty()) GTEST_SKIP() << "no Arlington models beside this checkout";
    testing::TempDir dir;
    // When this returns false, the images document is not built, and every other document is still
    // checked.
    const bool images = testing::have_python_modules_or_skip("PIL");
    if (images) {
        // Runs the script above with the temporary directory as its argument, which writes
        // image.png and image.jpg there for the images document.
        const auto made = testing::run_tool("/usr/bin/python3 -c \"" + std::string(kMakeImages) + "\" " + dir.path());
        EXPECT_EQ(made.status, 0);
    }
    // The font's bytes are compiled into the test binary, so this document needs no file on disk.
    auto font = parse_truetype(ByteView(builtin_font::kData, sizeof builtin_font::kData));
    ASSERT_TRUE(font.ok());

    // Each page carries text in a standard font, a stroked line and a filled rectangle, so every
    // document exercises text, path and fill operators.
    auto page_with_text = [](const std::string& text) {
        BuilderPage page{.width = 595.28, .height = 841.89};
        op_fill_color(page, 0, 0, 0);
        op_draw_text(page, StandardFont::Helvetica, text, 12, 50, 750);
        op_stroke_color(page, 0, 0, 1);
        op_line_width(page, 0.5);
        op_line(page, 50, 700, 500, 700);
        op_fill_rect(page, 50, 600, 100, 50);
        return page;
    };
    // The name also becomes the output file name, so each document is written once per layout to
    // the same path.
    std::vector<std::pair<std::string, Document>> documents;
    {
        BuildContext context = builder_init();
        set_info_and_xmp(context, "Plain", "Ostrivel", "Ostrivel 1.0.0");
        ASSERT_TRUE(build_page(context, page_with_text("Hello")).ok());
        ASSERT_TRUE(build_page(context, page_with_text("World")).ok());
        // page_ids is filled by build_page, so the outline entry can only be added after the first
        // page is built.
        context.outlines.push_back({"Start", context.page_ids[0]});
        embed_file(context, "note.txt", "text/plain", "Data", as_bytes("hello"));
        // build_catalog takes the context by move; the context is not used again.
        documents.emplace_back("plain", build_catalog(std::move(context)));
    }
    {
        BuildContext context = builder_init();
        const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";
        // The font object is built from the glyph map of the very text drawn below, so the
        // embedded font covers exactly what the page shows.
        ObjectId type0 = embed_truetype_font(*font, context.document, encode_glyph_ids(*font, text).map);
        BuilderPage page = page_with_text("TrueType");
        // "FT1" is the page's resource name for the Type 0 font object just created.
        op_draw_glyphs(page, "FT1", type0, *font, 14, 50, 650, text);
        ASSERT_TRUE(build_page(context, page).ok());
        documents.emplace_back("truetype", build_catalog(std::move(context)));
    }
    if (images) {
        BuildContext context = builder_init();
        // Reads the files the script wrote. If the script failed, the EXPECT above lets the test
        // go on, and these reads or the ASSERT below fail instead.
        auto png = add_png_image(context, testing::to_bytes(testing::read_file(dir.file("image.png"))));
        auto jpeg = add_jpeg_image(context, testing::to_bytes(testing::read_file(dir.file("image.jpg"))));
        ASSERT_TRUE(png.ok() && jpeg.ok());
        BuilderPage page = page_with_text("Images");
        // Both images are drawn at 160 by 90, the 16:9 shape of the generated pixels, side by side
        // at the same height.
        op_draw_image(page, "Im1", *png, 50, 400, 160, 90);
        op_draw_image(page, "Im2", *jpeg, 250, 400, 160, 90);
        ASSERT_TRUE(build_page(context, page).ok());
        documents.emplace_back("images", build_catalog(std::move(context)));
    }
    {
        BuildContext context = builder_init();
        ASSERT_TRUE(build_page(context, page_with_text("Form")).ok());
        // Form fields are added to the finished document, not to the build context, so the catalog
        // is built first.
        Document document = build_catalog(std::move(context));
        const FieldKind kinds[] = {FieldKind::Text, FieldKind::Checkbox, FieldKind::ComboBox, FieldKind::ListBox};
        for (size_t i = 0; i < std::size(kinds); ++i) {
            BuilderField field;
            field.name = "field" + std::to_string(i);
            // The checkbox, at index 1, takes "Yes". The text and choice fields take "one", which
            // is one of the offered options.
            field.value = i == 1 ? "Yes" : "one";
            field.options = {"one", "two"};
            field.kind = kinds[i];
            field.rect[0] = 50;
            // Each field is 20 points tall and 40 points below the one before. Field 0 spans y 500
            // to 520, and field 3 spans y 380 to 400.
            field.rect[1] = 500 - 40 * double(i);
            field.rect[2] = 250;
            field.rect[3] = 520 - 40 * double(i);
            ASSERT_TRUE(add_builder_form_field(document, field).ok());
        }
        documents.emplace_back("forms", std::move(document));
    }
    {
        BuildContext context = builder_init();
        set_info_and_xmp(context, "Invoice", "Ostrivel", "Ostrivel 1.0.0");
        // Embeds a minimal XML invoice under the "EN 16931" profile. The document info and XMP
        // were set just before.
        add_pdfa3_facturx(context, as_bytes("<?xml version=\"1.0\"?><rsm:CrossIndustryInvoice/>\n"), "EN 16931");
        ASSERT_TRUE(build_page(context, page_with_text("Invoice")).ok());
        documents.emplace_back("facturx", build_catalog(std::move(context)));
    }

    // And what the generate command writes.
    ASSERT_EQ(testing::cli("generate " + dir.file("generated.pdf") + " Hello").status, 0);
    // The generated file is validated once, as it was written. Status 0 already means no error
    // finding, and the search confirms it in the text.
    ValidateRun generated = validate(dir.file("generated.pdf") + " " + models);
    EXPECT_EQ(generated.status, 0) << generated.out << generated.err;
    EXPECT_EQ(generated.out.find("\"severity\":\"error\""), std::string::npos) << generated.out;

    for (const auto& [name, document] : documents) {
        for (WriteMode mode : {WriteMode::Classic, WriteMode::ObjectStreams}) {
            // No file identifier is asked for. The same document is written in classic layout and
            // then with object streams.
            auto bytes = write_document(document, WriteOptions{.file_id = std::nullopt, .write_mode = mode});
            ASSERT_TRUE(bytes.ok());
            // Both layouts use one path. Each write is validated before the next write replaces
            // it.
            const std::string path = dir.file(name + ".pdf");
            testing::write_file(path, testing::to_string(*bytes));
            ValidateRun r = validate(path + " " + models);
            EXPECT_EQ(r.status, 0) << name << "\n" << r.out << r.err;
            EXPECT_EQ(r.out.find("\"severity\":\"error\""), std::string::npos) << name << "\n" << r.out;
            // Checks the report's own verdict, in addition to the exit status and the absence of
            // error findings.
            EXPECT_NE(r.out.find("\"is_valid\":true"), std::string::npos) << name << "\n" << r.out;
        }
    }
}

}  // namespace
}  // namespace ostrivel
