// Forms written by this module, read back by qpdf and poppler.
#include <algorithm>
#include <array>

#include "ostrivel/forms.hpp"
#include "test_support.hpp"

namespace ostrivel {
namespace {

using forms_test::qpdf_fields;

// Every oracle test skips rather than fails without these tools, since qpdf_fields and the image
// scripts run through python3 at this path.
bool have_oracles() { return testing::have_tool("qpdf") && testing::have_tool("/usr/bin/python3"); }

// Rows have the same "name|kind|value" shape as qpdf_fields and are sorted, so listing order never
// matters. A failed listing records a failure and gives no rows, so the comparison fails too.
std::vector<std::string> our_fields(const Document& doc) {
    auto fields = list_form_fields(doc);
    EXPECT_TRUE(fields.ok());
    std::vector<std::string> rows;
    if (fields.ok())
        for (const FormField& f : *fields)
            rows.push_back(f.name + "|" + std::string(field_kind_name(f.kind)) + "|" + f.value);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The document goes through write_document. A failed write leaves an empty file, which qpdf
// --check then rejects.
std::string save(const Document& doc, const testing::TempDir& dir, const std::string& name) {
    std::string path = dir.file(name);
    testing::write_file(path, forms_test::written(doc));
    return path;
}

void expect_qpdf_check(const std::string& path) {
    // 2>&1 folds qpdf's warnings into the output shown on failure.
    auto check = testing::run_command("qpdf --check " + path + " 2>&1");
    EXPECT_EQ(check.status, 0) << check.out;
}

// A generated two-page document with a field of every kind.
Document builder_form() {
    BuildContext context = builder_init();
    // Two pages exist so that the requests below can place fields on page index 1.
    for (int i = 0; i < 2; ++i) {
        BuilderPage page{.width = 612, .height = 792};
        op_draw_text(page, StandardFont::Helvetica, "Page", 12, 72, 750);
        EXPECT_TRUE(build_page(context, page).ok());
    }
    Document doc = build_catalog(std::move(context));
    struct Request {
        FieldKind kind;
        std::string name, value;
        uint64_t page;
        std::vector<std::string> options;
    } requests[] = {
        {FieldKind::Text, "Name", "Ada Lovelace", 0, {}},
        {FieldKind::Checkbox, "Agree", "Yes", 0, {}},
        {FieldKind::Checkbox, "Newsletter", "Off", 0, {}},
        {FieldKind::Radio, "Colour", "Blue", 1, {}},
        {FieldKind::ComboBox, "Country", "Ukraine", 1, {"Poland", "Ukraine"}},
        {FieldKind::ListBox, "Size", "M", 1, {"S", "M", "L"}},
        {FieldKind::Signature, "Signature", "", 1, {}},
        {FieldKind::Text, "Straße", "Grüße", 1, {}},
    };
    // y is not reset per page. The eight fields run from [100 700 300 720] down to [100 420 300
    // 440], 40 points apart.
    double y = 700;
    for (const auto& r : requests) {
        BuilderField field;
        field.kind = r.kind;
        field.name = r.name;
        field.value = r.value;
        field.page_index = r.page;
        field.options = r.options;
        field.rect[0] = 100, field.rect[1] = y, field.rect[2] = 300, field.rect[3] = y + 20;
        y -= 40;
        // The request name tells which field failed to be added.
        EXPECT_TRUE(add_builder_form_field(doc, field).ok()) << r.name;
    }
    return doc;
}

TEST(FormOracles, BuilderFieldsAsQpdfSeesThem) {
    if (!have_oracles()) GTEST_SKIP() << "qpdf or python3 missing";
    testing::TempDir dir;
    Document doc = builder_form();
    std::string path = save(doc, dir, "built.pdf");
    expect_qpdf_check(path);
    EXPECT_EQ(our_fields(doc), qpdf_fields(path));
    // The size check keeps two empty listings from passing as equal.
    EXPECT_EQ(our_fields(doc).size(), 8u);
}

// Paths under the corpus directory. Index 1 is the sample the fill test uses and the one with
// eight fields.
const char* const kSampleForms[] = {
    "010-pdflatex-forms/pdflatex-forms.pdf",
    "012-libreoffice-form/libreoffice-form.pdf",
    "013-reportlab-overlay/reportlab-overlay.pdf",
};

Document open_sample(const std::string& path) {
    auto doc = open_document(as_bytes(testing::read_file(path)));
    EXPECT_TRUE(doc.ok()) << path;
    // An empty document keeps the test running after a failed open; the comparisons that follow
    // then fail.
    return doc.ok() ? std::move(doc).value() : new_document();
}

TEST(FormOracles, SampleListingsAsQpdfSeesThem) {
    if (!have_oracles() || testing::corpus_dir().empty()) GTEST_SKIP() << "qpdf, python3 or the sample files missing";
    for (const char* name : kSampleForms) {
        std::string path = testing::corpus_dir() + "/" + name;
        EXPECT_EQ(our_fields(open_sample(path)), qpdf_fields(path)) << name;
    }
    EXPECT_EQ(our_fields(open_sample(testing::corpus_dir() + "/" + kSampleForms[1])).size(), 8u);
}

bool have_poppler() {
    // Rendering, text extraction and the pikepdf and Pillow scripts all need these.
    return have_oracles() && testing::have_tool("pdftoppm") && testing::have_tool("pdftotext") &&
           testing::have_python_modules("PIL, pikepdf");
}

// The pixel box of a PDF rectangle on a page `height` points high, rendered at 72 dpi.
std::array<int, 4> pixels(double x0, double y0, double x1, double y1, double height) {
    // The y axis is flipped because PDF starts at the bottom left and images at the top left.
    // Lower bounds truncate and upper bounds get +1, so partly covered pixels are included. The
    // female button gives (57, 181, 69, 193).
    return {int(x0), int(height - y1), int(x1) + 1, int(height - y0) + 1};
}

TEST(FormOracles, FilledSampleShowsItsValues) {
    if (!have_poppler() || testing::corpus_dir().empty())
        GTEST_SKIP() << "qpdf, poppler, Pillow, pikepdf or the sample files missing";
    testing::TempDir dir;
    std::string original = testing::corpus_dir() + "/" + kSampleForms[1];
    // The sample page's height in points.
    const double height = 841.8898;
    const auto female = pixels(57.799, 649.44, 68.851, 660.488, height);
    const auto male = pixels(114.499, 649.44, 125.551, 660.488, height);
    // Rendered once from the untouched file and compared with each filled rendering.
    std::string before = forms_test::render(original, dir, "before");
    // The radio group's on states are named 1 (female) and 2 (male).
    for (std::string choice : {"1", "2"}) {
        Document doc = open_sample(original);
        // "female" names the radio group and choice picks its on state. A count of 6 means every
        // name matched a field.
        auto count = fill_form_fields(doc, {{"First Name", "Zoë"},
                                            {"Last Name", "O'Brien (Jr)"},
                                            {"female", choice},
                                            {"gdpr", "yes"},
                                            {"Nationality", "Ukraine"},
                                            {"First Name_2", "Wrapped text over two lines"}});
        ASSERT_TRUE(count.ok());
        EXPECT_EQ(*count, 6u);
        std::string path = save(doc, dir, "filled" + choice + ".pdf");
        expect_qpdf_check(path);
        std::string text = testing::tool_output("pdftotext " + path + " - 2>/dev/null");
        // The values include a non-ASCII letter and parentheses, which must survive encoding in
        // the drawn appearances.
        for (const char* value : {"Zoë", "O'Brien (Jr)", "Ukraine", "Wrapped text"})
            EXPECT_NE(text.find(value), std::string::npos) << value << "\n" << text;
        // Only the chosen button changes from its off look.
        auto diff = forms_test::pixel_diff(before, forms_test::render(path, dir, "filled" + choice), {female, male});
        // Region 0 is the female button and region 1 the male one; only the chosen one may differ
        // from the unfilled rendering.
        ASSERT_EQ(diff.regions.size(), 2u);
        EXPECT_EQ(diff.regions[0] > 0, choice == "1") << diff.regions[0];
        EXPECT_EQ(diff.regions[1] > 0, choice == "2") << diff.regions[1];
        EXPECT_EQ(our_fields(doc), qpdf_fields(path));
    }
}

// A stream object text: a Form XObject of the given box drawing `content`, with Helvetica as F.
std::string form_stream(const std::string& box, const std::string& content) {
    // /Length counts only the content; the newline before endstream is the end-of-line marker. /F
    // points to object 4, the Helvetica font in odd_form.
    return "<< /Type /XObject /Subtype /Form /BBox " + box + " /Resources << /Font << /F 4 0 R >> >> /Length " +
           std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

// A /Oui check box, a radio group r1 whose buttons have no /T and hang below a node without /T,
// and a text field turned by /MK /R 90. Each button's on appearance writes its own word.
Document odd_form() {
    // Objects are numbered in list order from 1: 12 is the /Oui look, 13 the empty /Off look, and
    // 14 to 16 the three buttons' on looks.
    return forms_test::doc_of({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R 11 0 R] /DA (/Helv 0 Tf 0 g) "
        "/DR << /Font << /Helv 4 0 R >> >> >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R 8 0 R 9 0 R 10 0 R 11 0 R] >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        // 5: the check box, field and widget
        "<< /T (agree) /FT /Btn /Type /Annot /Subtype /Widget /Rect [100 700 140 720] /AS /Off "
        "/AP << /N << /Oui 12 0 R /Off 13 0 R >> >> >>",
        // 6: r1 > 7 > buttons 8, 9, 10
        "<< /T (r1) /FT /Btn /Ff 49152 /V /1 /Kids [7 0 R] >>",
        "<< /Parent 6 0 R /Kids [8 0 R 9 0 R 10 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /Parent 7 0 R /Rect [100 600 140 620] /AS /1 "
        "/AP << /N << /1 14 0 R /Off 13 0 R >> >> >>",
        "<< /Type /Annot /Subtype /Widget /Parent 7 0 R /Rect [150 600 190 620] /AS /Off "
        "/AP << /N << /2 15 0 R /Off 13 0 R >> >> >>",
        "<< /Type /Annot /Subtype /Widget /Parent 7 0 R /Rect [200 600 240 620] /AS /Off "
        "/AP << /N << /3 16 0 R /Off 13 0 R >> >> >>",
        // 11: the turned field, 20 wide and 200 high
        "<< /T (turned) /FT /Tx /Type /Annot /Subtype /Widget /Rect [300 300 320 500] "
        "/MK << /R 90 /BG [1 1 0.8] /BC [0 0 1] >> >>",
        form_stream("[0 0 40 20]", "BT /F 10 Tf 2 5 Td (OUI) Tj ET"),
        form_stream("[0 0 40 20]", ""),
        form_stream("[0 0 40 20]", "BT /F 10 Tf 2 5 Td (RONE) Tj ET"),
        form_stream("[0 0 40 20]", "BT /F 10 Tf 2 5 Td (RTWO) Tj ET"),
        form_stream("[0 0 40 20]", "BT /F 10 Tf 2 5 Td (RTHREE) Tj ET"),
    });
}

// "name V AS" for every field node and widget, as pikepdf reads them.
std::string pikepdf_states(const std::string& path) {
    // Nodes without /T take their parent's name. The radio's middle node and its three widgets
    // therefore all print as r1, in tree order.
    testing::TempDir dir;
    testing::write_file(dir.file("states.py"), R"PY(
import sys, pikepdf
pdf = pikepdf.open(sys.argv[1])
def show(node, name):
    t = str(node.get("/T", ""))
    name = name + "." + t if name and t else name or t
    print(name, node.get("/V"), node.get("/AS"))
    for kid in node.get("/Kids", []):
        show(kid, name)
for field in pdf.Root.AcroForm.Fields:
    show(field, "")
)PY");
    return testing::tool_output("/usr/bin/python3 " + dir.file("states.py") + " " + path);
}

TEST(FormOracles, OddFormsFilledShowTheirValues) {
    if (!have_poppler()) GTEST_SKIP() << "qpdf, poppler, Pillow or pikepdf missing";
    testing::TempDir dir;
    // The listing must agree with qpdf before any filling.
    EXPECT_EQ(our_fields(odd_form()), qpdf_fields(save(odd_form(), dir, "odd.pdf")));
    // Both "Oui", the box's own on state, and "yes" must end in the box's /Oui state.
    for (std::string agree : {"Oui", "yes"}) {
        Document doc = odd_form();
        // "3" chooses the third button by its on-state name, although the first button was on
        // before.
        auto count = fill_form_fields(doc, {{"agree", agree}, {"r1", "3"}, {"turned", "Sideways"}});
        ASSERT_TRUE(count.ok());
        EXPECT_EQ(*count, 3u);
        std::string path = save(doc, dir, "filled.pdf");
        expect_qpdf_check(path);
        EXPECT_EQ(our_fields(doc), qpdf_fields(path));
        // r1 holds /V only at the group. The middle node has neither key. The first two widgets
        // are /Off, including the one that was /1, and only the third is /3. The text field gets
        // /V and no /AS.
        EXPECT_EQ(pikepdf_states(path), "agree /Oui /Oui\n"
                                        "r1 /3 None\n"
                                        "r1 None None\n"
                                        "r1 None /Off\n"
                                        "r1 None /Off\n"
                                        "r1 None /3\n"
                                        "turned Sideways None\n")
            << agree;
        std::string text = testing::tool_output("pdftotext " + path + " - 2>/dev/null");
        // Only appearances in use are drawn: RONE disappears with the old choice, and RTWO was
        // never shown.
        for (const char* shown : {"OUI", "RTHREE", "Sideways"}) EXPECT_NE(text.find(shown), std::string::npos) << shown;
        for (const char* hidden : {"RONE", "RTWO"}) EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
    }
}

TEST(FormOracles, PasswordNeverReachesTheFile) {
    if (!have_poppler()) GTEST_SKIP() << "qpdf, poppler, Pillow or pikepdf missing";
    testing::TempDir dir;
    Document doc = builder_form();
    BuilderField pin;
    pin.name = "PIN";
    // kPasswordFlag.
    pin.flags = 0x2000;
    pin.rect[0] = 100, pin.rect[1] = 300, pin.rect[2] = 300, pin.rect[3] = 320;
    ASSERT_TRUE(add_builder_form_field(doc, pin).ok());
    ASSERT_TRUE(fill_form_fields(doc, {{"PIN", "tops3cret"}}).ok());
    std::string path = save(doc, dir, "pin.pdf");
    expect_qpdf_check(path);
    // The raw file bytes, which include any uncompressed streams.
    EXPECT_EQ(testing::read_file(path).find("tops3cret"), std::string::npos);
    std::string text = testing::tool_output("pdftotext " + path + " - 2>/dev/null");
    // Nine asterisks, one for each character of the nine-character value.
    EXPECT_NE(text.find("*********"), std::string::npos) << text;
    EXPECT_EQ(text.find("tops3cret"), std::string::npos);
    // --qdf with object streams disabled writes streams uncompressed, so the value cannot hide
    // inside compressed data.
    auto flat = testing::run_tool("qpdf --qdf --object-streams=disable " + path + " - 2>/dev/null");
    EXPECT_EQ(flat.status, 0);
    EXPECT_EQ(flat.out.find("tops3cret"), std::string::npos);
}

// Flattens `doc` (written to `name`) and checks the result against its rendering before.
void expect_flattens_alike(Document doc, const testing::TempDir& dir, const std::string& name) {
    std::string before = save(doc, dir, name + "-form.pdf");
    // The copy taken by value is flattened; the unflattened file has already been written.
    auto count = flatten_form(doc);
    ASSERT_TRUE(count.ok()) << format_error(count.error());
    std::string after = save(doc, dir, name + "-flat.pdf");
    expect_qpdf_check(after);
    auto catalog = get_catalog(doc);
    ASSERT_TRUE(catalog.ok());
    // Flattening must remove the form dictionary from the catalog.
    EXPECT_FALSE((*catalog)->contains("AcroForm")) << name;
    auto diff = forms_test::pixel_diff(forms_test::render(before, dir, name + "-form"),
                                       forms_test::render(after, dir, name + "-flat"));
    // Fewer than 1% of pixels may differ between the renderings before and after flattening.
    EXPECT_LT(diff.fraction, 0.01) << name;
}

TEST(FormOracles, FlatteningKeepsTheLook) {
    if (!have_poppler()) GTEST_SKIP() << "qpdf, poppler, Pillow or pikepdf missing";
    testing::TempDir dir;
    expect_flattens_alike(builder_form(), dir, "built");
    Document filled = builder_form();
    // "on" is not a declared on-state name for Newsletter.
    ASSERT_TRUE(fill_form_fields(filled, {{"Name", "Grace Hopper"}, {"Newsletter", "on"}, {"Colour", "Red"}}).ok());
    expect_flattens_alike(std::move(filled), dir, "built-filled");
    if (testing::corpus_dir().empty()) return;
    for (const char* name : kSampleForms) {
        std::string path = testing::corpus_dir() + "/" + name;
        // Each sample is opened twice: one copy is flattened as opened, the other is filled first.
        // Only success is checked, because not every sample has every name.
        Document doc = open_sample(path);
        // The first three characters of the path ("010", "012", "013") keep each sample's files
        // apart.
        expect_flattens_alike(open_sample(path), dir, std::string(name).substr(0, 3));
        ASSERT_TRUE(fill_form_fields(doc, {{"First Name", "Zoe"}, {"female", "2"}, {"gdpr", "1"}, {"Check", "x"}}).ok());
        expect_flattens_alike(std::move(doc), dir, std::string(name).substr(0, 3) + "-filled");
    }
}

TEST(FormOracles, FlattenedAppearanceIgnoresLeftOverState) {
    if (!have_poppler()) GTEST_SKIP() << "qpdf, poppler, Pillow or pikepdf missing";
    // The page ends inside a scale and a clip, and the widget's /Rect runs from its upper right
    // corner to its lower left one.
    std::string content = "0 0 1 rg 0 0 50 50 re f 2 0 0 2 0 0 cm 0 0 10 10 re W n";
    std::string box = "1 0 0 rg 0 0 200 100 re f";
    Document doc = forms_test::doc_of({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Annots [5 0 R] >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /T (box) /Type /Annot /Subtype /Widget /F 4 /Rect [300 500 100 400] /AP << /N 6 0 R >> >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 200 100] /Length " + std::to_string(box.size()) +
            " >>\nstream\n" + box + "\nendstream",
    });
    testing::TempDir dir;
    expect_flattens_alike(std::move(doc), dir, "cm");
    // The red box covers exactly its /Rect: 200 by 100 pixels from (100, 292) at the top left.
    testing::write_file(dir.file("red.py"), R"PY(
import sys
from PIL import Image, ImageChops
r, g, b = Image.open(sys.argv[1]).convert("RGB").split()
red = ImageChops.multiply(r.point(lambda v: 255 if v == 255 else 0),
                          ImageChops.invert(ImageChops.lighter(g, b)).point(lambda v: 255 if v == 255 else 0))
print(red.histogram()[255], *red.getbbox())
)PY");
    auto red = testing::run_tool("/usr/bin/python3 " + dir.file("red.py") + " " + dir.file("cm-flat.png"));
    EXPECT_EQ(red.status, 0);
    // Red means R is 255 and both G and B are 0. 200 by 100 gives 20000 pixels; the top is 792 -
    // 500 = 292 and the bottom is 792 - 400 = 392.
    EXPECT_EQ(red.out, "20000 100 292 300 392\n");
}

TEST(FormOracles, APageAtTheRootOfItsTreeIsKept) {
    if (!testing::have_tool_or_skip("qpdf")) return;
    // The catalog's /Pages names the page itself, with or without its /Type.
    for (const std::string type : {"/Type /Page ", ""}) {
        SCOPED_TRACE(type);
        Document doc = forms_test::doc_of({
            "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /DR << /Font << /Helv 5 0 R >> >> >> >>",
            "<< " + type + "/MediaBox [0 0 612 792] /Contents 3 0 R /Annots [4 0 R] >>",
            "<< /Length 0 >>\nstream\n\nendstream",
            "<< /FT /Tx /T (name) /Type /Annot /Subtype /Widget /Rect [72 700 300 720] /P 2 0 R "
            "/DA (/Helv 12 Tf 0 g) >>",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        });
        ASSERT_EQ(list_pages(doc)->size(), 1u);
        testing::TempDir dir;
        ASSERT_TRUE(fill_form_fields(doc, {{"name", "Hello"}}).ok());
        // Filling, and after it flattening, must neither lose nor duplicate that page.
        ASSERT_EQ(list_pages(doc)->size(), 1u);
        const std::string filled = save(doc, dir, "filled.pdf");
        ASSERT_TRUE(flatten_form(doc).ok());
        ASSERT_EQ(list_pages(doc)->size(), 1u);
        const std::string flat = save(doc, dir, "flat.pdf");
        for (const std::string& path : {filled, flat}) {
            SCOPED_TRACE(path);
            EXPECT_EQ(testing::tool_output("qpdf --show-npages " + path), "1\n");
            expect_qpdf_check(path);
            auto info = testing::run_tool("pdfinfo " + path);
            // pdfinfo and pdftotext are optional here; when either is missing, its check is left
            // out.
            if (!info.missing) {
                EXPECT_NE(info.out.find("Pages:           1\n"), std::string::npos) << info.out;
            }
        }
        auto text = testing::run_tool("pdftotext -q " + flat + " -");
        if (!text.missing) {
            EXPECT_NE(text.out.find("Hello"), std::string::npos) << text.out;
        }
    }
}

}  // namespace
}  // namespace ostrivel
