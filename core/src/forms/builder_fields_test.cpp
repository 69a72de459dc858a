/*
 * Checks add_builder_form_field on a minimal one-page document. A bad page index adds nothing, and
 * fields join the AcroForm's /Fields and the page's /Annots in call order with predictable object
 * numbers. Font sizes fall back and are capped, each kind gets its /FT and flag bits, reversed
 * rectangles and indirect /Annots are handled, and password values never reach the output.
 * Expected dictionaries are compared as serialized text, in which keys appear in sorted order.
 */
#include <cmath>
#include <limits>

#include "ostrivel/forms.hpp"
#include "test_support.hpp"

namespace ostrivel {
namespace {

using forms_test::doc_of;
using forms_test::stream_text;
using forms_test::text_at;

// The catalog, page tree and page become objects 1, 2 and 3, as the references in the expectations
// assume.
const std::vector<std::string> kOnePage = {
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
};

BuilderField text_field(std::string name, std::string value) {
    BuilderField field;
    field.name = std::move(name);
    field.value = std::move(value);
    // A 200 by 20 box, which the appearance expectations below rely on.
    field.rect[0] = 100, field.rect[1] = 700, field.rect[2] = 300, field.rect[3] = 720;
    return field;
}

TEST(BuilderFields, PageOutOfRangeChangesNothing) {
    Document doc = doc_of(kOnePage);
    size_t before = doc.object_table.size();
    BuilderField field = text_field("a", "b");
    field.page_index = 1;
    auto id = add_builder_form_field(doc, field);
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(format_error(id.error()), "AcroForm error: Page index 1 out of bounds");
    // The failed call must not add the AcroForm or its font.
    EXPECT_EQ(doc.object_table.size(), before);
    EXPECT_EQ(text_at(doc, 1), "<</Pages 2 0 R /Type /Catalog >>");

    // With the page ids given by the caller.
    const ObjectId pages[] = {{3, 0}};
    id = add_builder_form_field(doc, field, pages);
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().detail, "Page index 1 out of bounds");
    field.page_index = 0;
    id = add_builder_form_field(doc, field, pages);
    ASSERT_TRUE(id.ok());
    // Position 2 is just after "<<": /Annots sorts first among the page's keys and holds only the
    // new field.
    EXPECT_EQ(text_at(doc, 3).find("/Annots [" + std::to_string(id->number) + " 0 R]"), 2u);
}

TEST(BuilderFields, TwoTextFieldsJoinFieldsAndAnnotsInOrder) {
    Document doc = doc_of(kOnePage);
    auto first = add_builder_form_field(doc, text_field("name", "value"));
    auto second = add_builder_form_field(doc, text_field("other", ""));
    ASSERT_TRUE(first.ok() && second.ok());
    // The AcroForm's font and dictionary come first, then per field a font, the appearance and
    // the field.
    EXPECT_EQ(first->number, 8u);
    EXPECT_EQ(second->number, 11u);
    EXPECT_EQ(text_at(doc, 1), "<</AcroForm 5 0 R /Pages 2 0 R /Type /Catalog >>");
    EXPECT_EQ(text_at(doc, 5), "<</DA (/Helv 11 Tf 0 g) /DR <</Font <</Helv 4 0 R >> >> /Fields [8 0 R 11 0 R] >>");
    EXPECT_EQ(text_at(doc, 3), "<</Annots [8 0 R 11 0 R] /MediaBox [0 0 612 792] /Parent 2 0 R /Type /Page >>");
    EXPECT_EQ(text_at(doc, 8),
              "<</AP <</N 7 0 R >> /DA (/Helv 11.0 Tf 0 g) /F 4 /FT /Tx /Ff 0 /P 3 0 R /Q 0 "
              "/Rect [100 700 300 720] /Subtype /Widget /T (name) /Type /Annot /V (value) >>");
    EXPECT_EQ(text_at(doc, 6), "<</BaseFont /Helvetica /Encoding /WinAnsiEncoding /Subtype /Type1 /Type /Font >>");
    // With w 200, h 20 and size 11, the clip is 1 1 198 18 (the box minus a 1-point inset on each
    // side). The border is 199.25 = 200 - 0.75, the baseline is (20 - 11) * 0.5 + 2 = 6.5, and the
    // left margin is 3.
    EXPECT_EQ(stream_text(doc, 7),
              "/Tx BMC q 1 1 198.00 18.00 re W n\n"
              "0.98 0.98 0.99 rg 0 0 200.00 20.00 re f\n"
              "0.4 0.4 0.4 RG 0.75 w 0.375 0.375 199.25 19.25 re S\n"
              "BT /Helv 11.00 Tf 0 g\n"
              "1 0 0 1 3.00 6.50 Tm (value) Tj\n"
              "ET Q EMC\n");
    auto listed = list_form_fields(doc);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].name, "name");
    EXPECT_EQ((*listed)[0].value, "value");
    // Listing reads /DA back verbatim, with its single decimal.
    EXPECT_EQ((*listed)[0].default_appearance, "/Helv 11.0 Tf 0 g");
}

TEST(BuilderFields, FontSizeFallsBackAndIsCapped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each case gives the requested size, the /DA operand with one decimal and the Tf operand with
    // two. Zero, negative and non-finite sizes fall back to 11, 8.25 shows as 8.2 in /DA, and
    // 1e300 is capped at 10000.
    struct Case {
        double size;
        std::string da, tf;
    } cases[] = {
        {0, "(/Helv 11.0 Tf 0 g)", "11.00"},      {-3, "(/Helv 11.0 Tf 0 g)", "11.00"},
        {nan, "(/Helv 11.0 Tf 0 g)", "11.00"},    {inf, "(/Helv 11.0 Tf 0 g)", "11.00"},
        {-inf, "(/Helv 11.0 Tf 0 g)", "11.00"},   {12, "(/Helv 12.0 Tf 0 g)", "12.00"},
        {8.25, "(/Helv 8.2 Tf 0 g)", "8.25"},     {1e300, "(/Helv 10000.0 Tf 0 g)", "10000.00"},
    };
    for (const auto& c : cases) {
        Document doc = doc_of(kOnePage);
        BuilderField field = text_field("f", "x");
        field.font_size = c.size;
        auto id = add_builder_form_field(doc, field);
        ASSERT_TRUE(id.ok());
        std::string dict = text_at(doc, id->number);
        EXPECT_NE(dict.find("/DA " + c.da), std::string::npos) << c.size << " " << dict;
        // The appearance stream is the object created just before the field.
        std::string content = stream_text(doc, id->number - 1);
        EXPECT_NE(content.find("BT /Helv " + c.tf + " Tf"), std::string::npos) << c.size << content;
        // Non-finite sizes must never reach the content as inf or nan.
        EXPECT_EQ(content.find("inf"), std::string::npos);
        EXPECT_EQ(content.find("nan"), std::string::npos);
    }
}

TEST(BuilderFields, KindsOptionsAndNames) {
    Document doc = doc_of(kOnePage);
    // The value Off is not a checked word, so /AS and /V are Off.
    BuilderField check = text_field("c", "Off");
    check.kind = FieldKind::Checkbox;
    auto c = add_builder_form_field(doc, check);
    ASSERT_TRUE(c.ok());
    // On state first, then off.
    EXPECT_EQ(text_at(doc, c->number),
              "<</AP <</N <</Off 7 0 R /Yes 6 0 R >> >> /AS /Off /DA (/Helv 11.0 Tf 0 g) /F 4 /FT /Btn /Ff 0 "
              "/P 3 0 R /Q 0 /Rect [100 700 300 720] /Subtype /Widget /T (c) /Type /Annot /V /Off >>");
    // Surrounding white space is trimmed and case is ignored, so " yes " checks the box.
    check.value = " yes ";
    auto on = add_builder_form_field(doc, check);
    ASSERT_TRUE(on.ok());
    EXPECT_NE(text_at(doc, on->number).find("/AS /Yes"), std::string::npos);
    EXPECT_NE(text_at(doc, on->number).find("/V /Yes"), std::string::npos);

    BuilderField radio = text_field("r", "Choice 1");
    radio.kind = FieldKind::Radio;
    // The caller's bit 1 stays alongside the radio bit: 1 | 0x8000 = 32769.
    radio.flags = 1;
    auto r = add_builder_form_field(doc, radio);
    ASSERT_TRUE(r.ok());
    std::string radio_text = text_at(doc, r->number);
    EXPECT_NE(radio_text.find("/FT /Btn /Ff 32769 "), std::string::npos) << radio_text;
    EXPECT_NE(radio_text.find("/V (Choice 1)"), std::string::npos);
    // Only check boxes get /AS; a radio gets a text appearance showing its value.
    EXPECT_EQ(radio_text.find("/AS"), std::string::npos);
    EXPECT_NE(stream_text(doc, r->number - 1).find("(Choice 1) Tj"), std::string::npos);

    // A name with bytes outside printable ASCII is stored as a UTF-16 text string with its FE FF
    // mark, serialized with octal escapes.
    BuilderField combo = text_field("Grüße", "a");
    combo.kind = FieldKind::ComboBox;
    combo.options = {"a", "b"};
    auto cb = add_builder_form_field(doc, combo);
    ASSERT_TRUE(cb.ok());
    std::string combo_text = text_at(doc, cb->number);
    EXPECT_NE(combo_text.find("/FT /Ch /Ff 131072 "), std::string::npos);
    EXPECT_NE(combo_text.find("/Opt [(a) (b)]"), std::string::npos);
    EXPECT_NE(combo_text.find("/T (\\376\\377\\000G\\000r\\000\\374\\000\\337\\000e)"), std::string::npos)
        << combo_text;
    // With no options, /Opt is left out altogether.
    combo.options.clear();
    auto plain = add_builder_form_field(doc, combo);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(text_at(doc, plain->number).find("/Opt"), std::string::npos);

    BuilderField push = text_field("p", "");
    push.kind = FieldKind::PushButton;
    BuilderField sig = text_field("s", "");
    sig.kind = FieldKind::Signature;
    BuilderField list = text_field("l", "");
    list.kind = FieldKind::ListBox;
    auto p = add_builder_form_field(doc, push);
    auto s = add_builder_form_field(doc, sig);
    auto l = add_builder_form_field(doc, list);
    ASSERT_TRUE(p.ok() && s.ok() && l.ok());
    // A push button carries 0x10000 = 65536; a signature and a list box get no kind bit.
    EXPECT_NE(text_at(doc, p->number).find("/FT /Btn /Ff 65536 "), std::string::npos);
    EXPECT_NE(text_at(doc, s->number).find("/FT /Sig /Ff 0 "), std::string::npos);
    EXPECT_NE(text_at(doc, l->number).find("/FT /Ch /Ff 0 "), std::string::npos);

    auto listed = list_form_fields(doc);
    ASSERT_TRUE(listed.ok());
    std::vector<std::string> kinds;
    for (const auto& f : *listed) kinds.push_back(f.name + ":" + std::string(field_kind_name(f.kind)) + "=" + f.value);
    // Entries come back in the order the fields were added.
    EXPECT_EQ(kinds, (std::vector<std::string>{"c:Checkbox=Off", "c:Checkbox=Yes", "r:Radio=Choice 1",
                                               "Grüße:ComboBox=a", "Grüße:ComboBox=a", "p:PushButton=",
                                               "s:Signature=", "l:ListBox="}));
}

TEST(BuilderFields, ReversedRectAndIndirectAnnots) {
    Document doc = doc_of({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 4 0 R >>",
        "[5 0 R]",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] >>",
    });
    BuilderField field = text_field("t", "v");
    // Corners are swapped in x and y. /Rect keeps them as given, while the box is |100 - 200| by
    // |680 - 700| = 100 by 20.
    field.rect[0] = 200, field.rect[1] = 700, field.rect[2] = 100, field.rect[3] = 680;
    auto id = add_builder_form_field(doc, field);
    ASSERT_TRUE(id.ok());
    EXPECT_NE(text_at(doc, id->number).find("/Rect [200 700 100 680]"), std::string::npos);
    EXPECT_NE(text_at(doc, id->number - 1).find("/BBox [0 0 100 20]"), std::string::npos);
    // The page gets a direct array holding the old link annotation and the new field, while object
    // 4 keeps its original contents.
    EXPECT_EQ(text_at(doc, 3), "<</Annots [5 0 R " + std::to_string(id->number) +
                                   " 0 R] /MediaBox [0 0 612 792] /Parent 2 0 R /Type /Page >>");
    EXPECT_EQ(text_at(doc, 4), "[5 0 R]");
}

TEST(BuilderFields, PasswordShowsAsterisksAndStoresNoValue) {
    Document doc = doc_of(kOnePage);
    BuilderField field = text_field("pin", "s3cret");
    // The password flag: the six-character value shows as six asterisks and appears nowhere in the
    // written file.
    field.flags = 0x2000;
    auto id = add_builder_form_field(doc, field);
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(text_at(doc, id->number).find("/V"), std::string::npos);
    EXPECT_NE(stream_text(doc, id->number - 1).find("(******) Tj"), std::string::npos);
    EXPECT_EQ(forms_test::written(doc).find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace ostrivel
