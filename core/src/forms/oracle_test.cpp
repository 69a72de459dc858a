// Forms written by this module, read back by qpdf and poppler.
#include <algorithm>

#include "ostrivel/forms.hpp"
#include "test_support.hpp"

namespace ostrivel {
namespace {

using forms_test::qpdf_fields;

bool have_oracles() { return testing::have_tool("qpdf") && testing::have_tool("/usr/bin/python3"); }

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

std::string save(const Document& doc, const testing::TempDir& dir, const std::string& name) {
    std::string path = dir.file(name);
    testing::write_file(path, forms_test::written(doc));
    return path;
}

void expect_qpdf_check(const std::string& path) {
    auto check = testing::run_command("qpdf --check " + path + " 2>&1");
    EXPECT_EQ(check.status, 0) << check.out;
}

// A generated two-page document with a field of every kind.
Document builder_form() {
    BuildContext context = builder_init();
    for (int i = 0; i < 2; ++i) {
        BuilderPage page{.width = 612, .height = 792};
        op_draw_text(page, StandardFont::Helvetica, "Page", 12, 72, 750);
        build_page(context, page);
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
        EXPECT_TRUE(add_builder_form_field(doc, field).ok()) << r.name;
    }
    return doc;
}

TEST(FormOracles, BuilderFieldsAsQpdfSeesThem) {
    if (!have_oracles()) GTEST_SKIP() << "qpdf not installed";
    testing::TempDir dir;
    Document doc = builder_form();
    std::string path = save(doc, dir, "built.pdf");
    expect_qpdf_check(path);
    EXPECT_EQ(our_fields(doc), qpdf_fields(path));
    EXPECT_EQ(our_fields(doc).size(), 8u);
}

}  // namespace
}  // namespace ostrivel
