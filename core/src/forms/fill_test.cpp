/*
 * Tests for fill_form_fields, the form helpers it draws on, and parse_flat_json_object. Each test
 * builds a small document whose object numbers it knows, fills it, then checks the written
 * dictionary text, the appearance stream text, and often the size of the object table. Objects a
 * fill creates get the numbers after the last given object, so expectations name them directly: in
 * the first test the Helvetica font becomes 6 and the appearance stream 7. Cases are tables run in
 * a loop, and each loop builds a fresh document.
 */
#include <limits>

#include "ostrivel/forms.hpp"
#include "test_support.hpp"

namespace ostrivel {
namespace {

using forms_test::doc_of;
using forms_test::stream_text;
using forms_test::text_at;

// Catalog 1, page tree 2, one page 3 whose /Annots are `annots`, AcroForm 4 with /Fields
// `fields`, then `objects` from 5 on.
Document form(const std::string& fields, const std::string& annots, std::vector<std::string> objects,
              const std::string& acroform_extra = "") {
    // The four fixed objects go in front so that the caller's first object is number 5, as the
    // field references in every test assume.
    objects.insert(objects.begin(), {
                                        "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots " + annots + " >>",
                                        "<< /Fields " + fields + " " + acroform_extra + " >>",
                                    });
    return doc_of(objects);
}

// The stream the widget's /AP /N names.
std::string appearance_of(const Document& doc, uint32_t widget) {
    const PdfObject* ap = dict_get(forms_test::object_at(doc, widget), "AP");
    const PdfObject* n = ap ? dict_get(*ap, "N") : nullptr;
    if (!n || !n->as_reference()) return "<none>";
    return stream_text(doc, n->as_reference()->number);
}

TEST(FormFill, TextAppearanceLineByLine) {
    Document doc = form("[5 0 R]", "[5 0 R]", {"<< /T (name) /FT /Tx /Rect [0 0 120 20] /Subtype /Widget >>"},
                        "/NeedAppearances true /DA (/Helv 11 Tf 0 g)");
    // "nothing" names no field, so it is skipped and not counted, which gives a count of 1.
    auto count = fill_form_fields(doc, {{"name", "Hi"}, {"nothing", "x"}});
    ASSERT_TRUE(count.ok()) << format_error(count.error());
    EXPECT_EQ(*count, 1u);
    // After the fill, the AcroForm keeps its /DA but no longer has /NeedAppearances.
    EXPECT_EQ(text_at(doc, 4), "<</DA (/Helv 11 Tf 0 g) /Fields [5 0 R] >>");
    EXPECT_EQ(appearance_of(doc, 5),
              "/Tx BMC q 1 1 118.00 18.00 re W n\n"
              "0.98 0.98 0.99 rg 0 0 120.00 20.00 re f\n"
              "0.4 0.4 0.4 RG 0.75 w 0.375 0.375 119.25 19.25 re S\n"
              "BT /Helv 11.00 Tf 0 g\n"
              "1 0 0 1 3.00 6.50 Tm (Hi) Tj\n"
              "ET Q EMC\n");
    // The widget is its own field, so /V lands on object 5. /AP names 7 because the font was added
    // first, as 6.
    EXPECT_EQ(text_at(doc, 5),
              "<</AP <</N 7 0 R >> /FT /Tx /Rect [0 0 120 20] /Subtype /Widget /T (name) /V (Hi) >>");
    EXPECT_EQ(text_at(doc, 6), "<</BaseFont /Helvetica /Encoding /WinAnsiEncoding /Subtype /Type1 /Type /Font >>");
    EXPECT_NE(text_at(doc, 7).find("/BBox [0 0 120 20] /Filter /FlateDecode /Length "), std::string::npos);
    EXPECT_NE(text_at(doc, 7).find("/Resources <</Font <</Helv 6 0 R >> >> /Subtype /Form /Type /XObject"),
              std::string::npos);
}

TEST(FormFill, TextValuesAndLayouts) {
    struct Case {
        std::string field_keys, rect, value;
        std::vector<std::string> expected;  // pieces of the appearance, in order
        std::string v;
    } cases[] = {
        {"", "[0 0 120 20]", "M\xC3\xBCller", {"(M\\374ller) Tj"}, "/V (\\376\\377\\000M\\000\\374\\000l\\000l\\000e\\000r)"},
        {"", "[0 0 120 20]", "A(b)", {"(A\\(b\\)) Tj"}, "/V (A\\(b\\))"},
        {"", "[0 0 120 20]", "a\nb", {"(a?b) Tj"}, ""},
        {"", "[10 10 12 11]", "x", {"q 1 1 2.00 2.00 re W n", "0 0 4.00 4.00 re f"}, ""},
        {"", "[120 20 0 0]", "x", {"q 1 1 118.00 18.00 re W n"}, ""},
        {"/DA (0 g /Helv 0 Tf)", "[0 0 120 20]", "x", {"BT /Helv 11.00 Tf"}, ""},
        {"/DA (/F1 8.5 Tf)", "[0 0 120 20]", "x", {"BT /Helv 8.50 Tf"}, ""},
        {"/DA (/F1 inf Tf /F1 nan Tf /F1 1e999 Tf)", "[0 0 120 20]", "x", {"BT /Helv 11.00 Tf"}, ""},
        {"/DA (/F1 1e30 Tf)", "[0 0 120 20]", "x", {"BT /Helv 10000.00 Tf"}, ""},
        {"/Q 1", "[0 0 20 20]", "wide text", {"1 0 0 1 2.00 "}, ""},
        {"/Q 2", "[0 0 20 20]", "wide text", {"1 0 0 1 2.00 "}, ""},
        {"/Q 1", "[0 0 120 20]", "Hi", {"1 0 0 1 54.50 6.50 Tm (Hi) Tj"}, ""},
        {"/Q 2", "[0 0 120 20]", "Hi", {"1 0 0 1 106.00 6.50 Tm (Hi) Tj"}, ""},
        {"/Ff 4096 /DA (/Helv 10 Tf)", "[0 0 100 20]", "a\nb\nc",
         {"1 0 0 1 3.00 7.00 Tm (a) Tj\n1 0 0 1 3.00 -5.50 Tm (b) Tj\nET"}, ""},
        {"/Ff 4096", "[0 0 100 20]", "", {"Tm () Tj\nET"}, ""},
        {"/Ff 1", "[0 0 120 20]", "read only", {"(read only) Tj"}, "/V (read only)"},
    };
    for (const auto& c : cases) {
        Document doc = form("[5 0 R]", "[5 0 R]", {"<< /T (f) /FT /Tx " + c.field_keys + " /Rect " + c.rect + " >>"});
        auto count = fill_form_fields(doc, {{"f", c.value}});
        ASSERT_TRUE(count.ok());
        EXPECT_EQ(*count, 1u);
        std::string appearance = appearance_of(doc, 5);
        size_t at = 0;
        for (const auto& piece : c.expected) {
            // Pieces are searched from the end of the previous match, so each case checks their
            // order as well as their presence.
            size_t found = appearance.find(piece, at);
            EXPECT_NE(found, std::string::npos) << c.field_keys << " " << c.value << ": " << piece << "\n" << appearance;
            at = found == std::string::npos ? at : found + piece.size();
        }
        // No case may print a non-finite number into the content stream.
        EXPECT_EQ(appearance.find("inf"), std::string::npos);
        EXPECT_EQ(appearance.find("nan"), std::string::npos);
        // An empty v means that case does not check /V.
        if (!c.v.empty()) {
            EXPECT_NE(text_at(doc, 5).find(c.v), std::string::npos) << text_at(doc, 5);
        }
    }
}

// A value equal to the state name is chosen directly. Any other value goes through the truthy-word
// test, so for a check box "x", "1" and "on" tick it, while "y", "no" and "" leave it at /Off.
TEST(FormFill, CheckBoxes) {
    // The box's own on state is /On: its name and the truthy words tick it; the appearances stay.
    struct Case {
        std::string value, state;
    } cases[] = {{"On", "On"}, {"Yes", "On"}, {"  TRUE \t", "On"}, {"x", "On"}, {"Checked", "On"}, {"1", "On"},
                 {"on", "On"}, {"no", "Off"},  {"0", "Off"},        {"y", "Off"}, {"", "Off"},        {"Off", "Off"}};
    for (const auto& c : cases) {
        Document doc = form("[5 0 R]", "[6 0 R]",
                            {"<< /T (c) /FT /Btn /Kids [6 0 R] >>",
                             "<< /Subtype /Widget /Parent 5 0 R /Rect [0 0 10 10] /AS /Off "
                             "/AP << /N << /On 7 0 R /Off 7 0 R >> /D << /On 7 0 R >> >> >>",
                             "<< /Length 0 >>\nstream\n\nendstream"});
        size_t before = doc.object_table.size();
        ASSERT_TRUE(fill_form_fields(doc, {{"c", c.value}}).ok());
        EXPECT_NE(text_at(doc, 5).find("/V /" + c.state), std::string::npos) << c.value;
        EXPECT_EQ(text_at(doc, 6), "<</AP <</D <</On 7 0 R >> /N <</Off 7 0 R /On 7 0 R >> >> /AS /" + c.state +
                                       " /Parent 5 0 R /Rect [0 0 10 10] /Subtype /Widget >>")
            << c.value;
        // The widget has a state dictionary, so only /AS changes and no appearance stream is
        // added.
        EXPECT_EQ(doc.object_table.size(), before) << c.value;
    }
    // A check box that is its own widget and has no /AP has no on state. A truthy value therefore
    // selects "Yes", and new appearances are drawn for it.
    Document doc = form("[5 0 R]", "[5 0 R]", {"<< /T (c) /FT /Btn /Rect [0 0 10 10] >>"});
    ASSERT_TRUE(fill_form_fields(doc, {{"c", "yes"}}).ok());
    // Object 6 is the on appearance, with its tick path. Object 7, the off appearance, is the same
    // box without the tick.
    EXPECT_EQ(stream_text(doc, 6),
              "q 1 1 1 rg 0 0 10.00 10.00 re f 0 0 0 RG 1 w 0.5 0.5 9.00 9.00 re S "
              "1.5 w 2.00 5.00 m 4.20 2.50 l 8.20 7.80 l S Q\n");
    EXPECT_EQ(stream_text(doc, 7), "q 1 1 1 rg 0 0 10.00 10.00 re f 0 0 0 RG 1 w 0.5 0.5 9.00 9.00 re S Q\n");
    EXPECT_EQ(forms_test::text_of(*dict_get(forms_test::object_at(doc, 6), "BBox")), "[0 0 10 10]");
    // Only lines are drawn, with no font, so the stream has no /Resources.
    EXPECT_FALSE(dict_get(forms_test::object_at(doc, 6), "Resources"));
}

// One field (5) of three check box widgets (6, 7, 8) with their own on states; /Opt names their
// export values when `opt` is given.
Document three_boxes(const std::string& states = "Opt1 Opt2 Opt3", const std::string& opt = "") {
    std::vector<std::string> objects = {"<< /T (c) /FT /Btn /Kids [6 0 R 7 0 R 8 0 R] " + opt + " >>"};
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        // For the last state, find returns npos and substr takes the rest of the string. The
        // wrapped value of `at` is never used again.
        size_t space = states.find(' ', at);
        std::string state = states.substr(at, space - at);
        at = space + 1;
        objects.push_back("<< /Subtype /Widget /Parent 5 0 R /Rect [" + std::to_string(20 * i) + " 0 " +
                          std::to_string(20 * i + 10) + " 10] /AS /Off /AP << /N << /" + state +
                          " 9 0 R /Off 9 0 R >> >> >>");
    }
    objects.push_back("<< /Length 0 >>\nstream\n\nendstream");
    return form("[5 0 R]", "[6 0 R 7 0 R 8 0 R]", objects);
}

std::string states_of(const Document& doc) {
    // Joins the field's /V with each widget's /AS, for example "/Opt2 /Off /Opt2 /Off".
    std::string out = forms_test::text_of(*dict_get(forms_test::object_at(doc, 5), "V"));
    for (uint32_t widget : {6, 7, 8}) out += " " + forms_test::text_of(*dict_get(forms_test::object_at(doc, widget), "AS"));
    return out;
}

TEST(FormFill, CheckBoxWidgetsKeepTheirOwnOnStates) {
    struct Case {
        std::string states, opt, value, expected;
    } cases[] = {
        {"Opt1 Opt2 Opt3", "", "Opt2", "/Opt2 /Off /Opt2 /Off"},
        {"Opt1 Opt2 Opt3", "", "yes", "/Opt1 /Opt1 /Off /Off"},
        {"Opt1 Opt2 Opt3", "", "Opt4", "/Off /Off /Off /Off"},
        {"Oui Oui Oui", "", "Oui", "/Oui /Oui /Oui /Oui"},
        {"Oui Oui Oui", "", "Yes", "/Oui /Oui /Oui /Oui"},
        {"Oui Oui Oui", "", "Off", "/Off /Off /Off /Off"},
        {"0 1 2", "/Opt [(Red) (Green) (Blue)]", "Green", "/1 /Off /1 /Off"},
        {"0 1 2", "/Opt [(Red) (Green) (Blue)]", "2", "/2 /Off /Off /2"},
    };
    for (const auto& c : cases) {
        Document doc = three_boxes(c.states, c.opt);
        size_t before = doc.object_table.size();
        ASSERT_TRUE(fill_form_fields(doc, {{"c", c.value}}).ok());
        EXPECT_EQ(states_of(doc), c.expected) << c.states << " " << c.value;
        // Every widget has its own states, so no stream is drawn for any of them.
        EXPECT_EQ(doc.object_table.size(), before);
    }
    // A widget without appearances of its own gets new ones under the field's on state.
    Document doc = form("[5 0 R]", "[6 0 R 7 0 R]",
                        {"<< /T (c) /FT /Btn /Kids [6 0 R 7 0 R] >>",
                         "<< /Subtype /Widget /Parent 5 0 R /Rect [0 0 10 10] /AP << /N << /Oui 8 0 R >> >> >>",
                         "<< /Subtype /Widget /Parent 5 0 R /Rect [0 20 10 30] >>",
                         "<< /Length 0 >>\nstream\n\nendstream"});
    ASSERT_TRUE(fill_form_fields(doc, {{"c", "Oui"}}).ok());
    // Widget 7 had no states and gets new on and off streams, 9 and 10, named by the chosen state
    // Oui rather than Yes.
    EXPECT_EQ(text_at(doc, 7), "<</AP <</N <</Off 10 0 R /Oui 9 0 R >> >> /AS /Oui /Parent 5 0 R "
                               "/Rect [0 20 10 30] /Subtype /Widget >>");
    EXPECT_NE(text_at(doc, 6).find("/AS /Oui"), std::string::npos);
}

TEST(FormFill, RadioGroupOfWidgetsWithoutNames) {
    // r1 (5) > a node without /T holding a stale value (6) > three buttons without /T.
    Document doc = form("[5 0 R]", "[7 0 R 8 0 R 9 0 R]",
                        {"<< /T (r1) /FT /Btn /Ff 49152 /V /1 /Kids [6 0 R] >>",
                         "<< /Parent 5 0 R /V /1 /Kids [7 0 R 8 0 R 9 0 R] >>",
                         "<< /Subtype /Widget /Parent 6 0 R /Rect [0 0 10 10] /AS /1 /AP << /N << /1 10 0 R /Off 10 0 R >> >> >>",
                         "<< /Subtype /Widget /Parent 6 0 R /Rect [20 0 30 10] /AS /Off /AP << /N << /2 10 0 R /Off 10 0 R >> >> >>",
                         "<< /Subtype /Widget /Parent 6 0 R /Rect [40 0 50 10] /AS /Off /AP << /N << /3 10 0 R /Off 10 0 R >> >> >>",
                         "<< /Length 0 >>\nstream\n\nendstream"});
    auto count = fill_form_fields(doc, {{"r1", "3"}});
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, 1u);
    // Node 6 lies between the widgets and field 5 and already holds a /V, so set_member_values
    // rewrites its stale /1 as well.
    for (uint32_t node : {5, 6}) EXPECT_NE(text_at(doc, node).find("/V /3"), std::string::npos) << node;
    for (uint32_t widget : {7, 8}) EXPECT_NE(text_at(doc, widget).find("/AS /Off"), std::string::npos) << widget;
    EXPECT_NE(text_at(doc, 9).find("/AS /3"), std::string::npos);
    auto fields = list_form_fields(doc);
    ASSERT_TRUE(fields.ok());
    ASSERT_EQ(fields->size(), 1u);
    // Listing again reads back the new value, so the stored /V is consistent with the widgets.
    EXPECT_EQ((*fields)[0].value, "3");
}

TEST(FormFill, AppearancesFollowTheWidgetsTurnAndColours) {
    struct Case {
        std::string widget_keys, rect, bbox, matrix;
        std::vector<std::string> expected;  // pieces of the appearance, in order
    } cases[] = {
        {"/MK << /R 90 /BG [1 1 0] /BC [0 0 1] >>", "[0 0 20 100]", "[0 0 100 20]", "[0 1 -1 0 20 0]",
         {"1.0000 1.0000 0.0000 rg 0 0 100.00 20.00 re f\n"
          "0.0000 0.0000 1.0000 RG 1.0000 w 0.50 0.50 99.00 19.00 re S\n/Tx BMC q 1.00 1.00 98.00 18.00 re W n\nBT",
          "1 0 0 1 3.00 6.50 Tm (Hi) Tj"}},
        {"/MK << /R 180 /BG [0.5] >> /BS << /W 2 >>", "[0 0 100 20]", "[0 0 100 20]", "[-1 0 0 -1 100 20]",
         {"0.5000 g 0 0 100.00 20.00 re f\n/Tx BMC q 1.00 1.00 98.00 18.00 re W n\nBT"}},
        {"/MK << /R -90 /BC [0 0 0 1] >> /BS << /W 2 >>", "[0 0 20 100]", "[0 0 100 20]", "[0 -1 1 0 0 100]",
         {"0.0000 0.0000 0.0000 1.0000 K 2.0000 w 1.00 1.00 98.00 18.00 re S\n/Tx BMC q 2.00 2.00 96.00 16.00 re W n\nBT"}},
        {"/MK << >>", "[0 0 100 20]", "[0 0 100 20]", "absent", {"/Tx BMC q 1.00 1.00 98.00 18.00 re W n\nBT"}},
        // Turned by the matrix of the appearance it shows now.
        {"/AP << /N 6 0 R >>", "[0 0 20 100]", "[0 0 100 20]", "[0 -1 1 0 0 100]", {"0.98 0.98 0.99 rg 0 0 100.00 20.00 re f"}},
        {"/MK << /R 45 >>", "[0 0 100 20]", "[0 0 100 20]", "absent", {"/Tx BMC q 1.00 1.00 98.00 18.00 re W n\nBT"}},
    };
    for (const auto& c : cases) {
        Document doc = form("[5 0 R]", "[5 0 R]",
                            {"<< /T (f) /FT /Tx /Subtype /Widget /Rect " + c.rect + " " + c.widget_keys + " >>",
                             "<< /Matrix [0 -1 1 0 0 612] /BBox [0 0 100 20] /Length 0 >>\nstream\n\nendstream"});
        ASSERT_TRUE(fill_form_fields(doc, {{"f", "Hi"}}).ok());
        const PdfObject* ap = dict_get(forms_test::object_at(doc, 5), "AP");
        ASSERT_TRUE(ap && dict_get(*ap, "N") && dict_get(*ap, "N")->as_reference()) << c.widget_keys;
        const PdfObject& stream = forms_test::object_at(doc, dict_get(*ap, "N")->as_reference()->number);
        EXPECT_EQ(forms_test::text_of(*dict_get(stream, "BBox")), c.bbox) << c.widget_keys;
        const PdfObject* matrix = dict_get(stream, "Matrix");
        EXPECT_EQ(matrix ? forms_test::text_of(*matrix) : "absent", c.matrix) << c.widget_keys;
        std::string appearance = appearance_of(doc, 5);
        size_t at = 0;
        for (const auto& piece : c.expected) {
            size_t found = appearance.find(piece, at);
            EXPECT_NE(found, std::string::npos) << c.widget_keys << ": " << piece << "\n" << appearance;
            at = found == std::string::npos ? at : found + piece.size();
        }
    }
}

// /Choice#201 is the name "Choice 1", since #20 escapes a space in PDF names.
TEST(FormFill, RadioGroupKeepsItsButtons) {
    // Two buttons with their own on states; a third whose appearances are a single stream.
    Document doc = form("[5 0 R]", "[6 0 R 7 0 R 8 0 R]",
                        {"<< /T (r) /FT /Btn /Ff 49152 /V /Off /Kids [6 0 R 7 0 R 8 0 R] >>",
                         "<< /Subtype /Widget /Parent 5 0 R /Rect [0 0 10 10] /AS /Off "
                         "/AP << /N << /Choice#201 9 0 R /Off 10 0 R >> >> >>",
                         "<< /Subtype /Widget /Parent 5 0 R /Rect [20 0 30 10] /AS /Choice#201 "
                         "/AP 11 0 R >>",
                         "<< /Subtype /Widget /Parent 5 0 R /Rect [40 0 50 10] /AP << /N 9 0 R >> >>",
                         "<< /Length 0 >>\nstream\n\nendstream",
                         "<< /Length 0 >>\nstream\n\nendstream",
                         "<< /N << /Two 9 0 R /Off 10 0 R >> >>"});
    size_t before = doc.object_table.size();
    auto count = fill_form_fields(doc, {{"r", "Choice 1"}});
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, 1u);
    // Every button either has its own states or is a radio button, so none is redrawn.
    EXPECT_EQ(doc.object_table.size(), before);  // no appearance is drawn
    EXPECT_NE(text_at(doc, 5).find("/V /Choice#201"), std::string::npos);
    EXPECT_EQ(text_at(doc, 6), "<</AP <</N <</Choice#201 9 0 R /Off 10 0 R >> >> /AS /Choice#201 /Parent 5 0 R "
                               "/Rect [0 0 10 10] /Subtype /Widget >>");
    // Widget 7's /AP is an indirect dictionary whose on state is Two. It stays as it is and is
    // switched to /Off.
    EXPECT_NE(text_at(doc, 7).find("/AP 11 0 R /AS /Off "), std::string::npos);
    // Widget 8's /N is a single stream with no named states, so as a radio button it can only be
    // off.
    EXPECT_NE(text_at(doc, 8).find("/AS /Off "), std::string::npos);

    // A second fill on the same document moves the selection from widget 6 to widget 7.
    ASSERT_TRUE(fill_form_fields(doc, {{"r", "Two"}}).ok());
    EXPECT_NE(text_at(doc, 6).find("/AS /Off "), std::string::npos);
    EXPECT_NE(text_at(doc, 7).find("/AS /Two "), std::string::npos);
}

TEST(FormFill, PasswordValueIsNeverWritten) {
    Document doc = form("[5 0 R 6 0 R]", "[5 0 R 6 0 R]",
                        {"<< /T (pin) /FT /Tx /Ff 8192 /V (old) /Rect [0 0 120 20] >>",
                         "<< /T (combo) /FT /Ch /Ff 139264 /Rect [0 0 120 20] >>"});
    auto count = fill_form_fields(doc, {{"pin", "hunter2"}, {"combo", "hunter3"}});
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, 2u);
    // The old /V (old) is removed, not just left unchanged.
    EXPECT_EQ(text_at(doc, 5).find("/V"), std::string::npos);
    // Seven asterisks, one for each character of the value.
    EXPECT_NE(appearance_of(doc, 5).find("(*******) Tj"), std::string::npos);
    std::string file = forms_test::written(doc);
    EXPECT_EQ(file.find("hunter2"), std::string::npos);
    // The password bit belongs to text fields; a choice field shows its value.
    EXPECT_NE(appearance_of(doc, 6).find("(hunter3) Tj"), std::string::npos);
}

TEST(FormFill, EnsureAcroForm) {
    // No AcroForm: one is created, with an empty /Fields, even when nothing is filled.
    Document none = doc_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
    auto count = fill_form_fields(none, {{"x", "y"}});
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, 0u);
    // The new AcroForm is object 4 because the Helvetica font it refers to was created first, as
    // 3.
    EXPECT_EQ(text_at(none, 1), "<</AcroForm 4 0 R /Pages 2 0 R /Type /Catalog >>");
    EXPECT_EQ(text_at(none, 4), "<</DA (/Helv 11 Tf 0 g) /DR <</Font <</Helv 3 0 R >> >> /Fields [] >>");
    // A second call finds the AcroForm that exists and returns the same object rather than making
    // another.
    auto again = ensure_acroform(none);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, (ObjectId{4, 0}));

    // A direct AcroForm moves into an object of its own and keeps its fields.
    Document direct = doc_of({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [3 0 R] /NeedAppearances true "
                              "/DA (/Helv 9 Tf 0 g) >> >>",
                              "<< /Type /Pages /Kids [] /Count 0 >>", "<< /T (t) /Rect [0 0 50 10] >>"});
    // Field 3 has no /FT but is still filled and counted.
    count = fill_form_fields(direct, {{"t", "v"}});
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, 1u);
    EXPECT_EQ(text_at(direct, 1), "<</AcroForm 4 0 R /Pages 2 0 R /Type /Catalog >>");
    // The moved dictionary keeps /Fields and its own /DA, loses /NeedAppearances, and gets no /DR.
    EXPECT_EQ(text_at(direct, 4), "<</DA (/Helv 9 Tf 0 g) /Fields [3 0 R] >>");
    auto fields = list_form_fields(direct);
    ASSERT_TRUE(fields.ok());
    ASSERT_EQ(fields->size(), 1u);
    EXPECT_EQ((*fields)[0].value, "v");

    // The trailer's /Root is a direct dictionary, not a reference, so the AcroForm cannot be
    // attached.
    Document no_root = doc_of({"<< /Type /Catalog >>"}, "/Root << /Type /Catalog >>");
    auto failed = ensure_acroform(no_root);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(format_error(failed.error()), "ISO 32000-2 validation error: Trailer missing indirect /Root reference");
}

TEST(FormFill, SameNameTwiceAndMissingWidgets) {
    Document doc = form("[5 0 R 6 0 R 7 0 R]", "[]",
                        {"<< /T (same) >>", "<< /T (same) >>", "<< /T (gone) /Kids [20 0 R] >>"});
    auto count = fill_form_fields(doc, {{"same", "v"}, {"gone", "w"}});
    ASSERT_TRUE(count.ok());
    // Both fields named "same" are filled, so the count is per field, not per name. "gone" counts
    // too, although its kid 20 does not exist.
    EXPECT_EQ(*count, 3u);
    // Without a readable /Rect the box is 120 by 20.
    EXPECT_NE(appearance_of(doc, 5).find("0 0 120.00 20.00 re f"), std::string::npos);
    EXPECT_NE(text_at(doc, 6).find("/V (v)"), std::string::npos);
    EXPECT_NE(text_at(doc, 7).find("/V (w)"), std::string::npos);
}

TEST(FormFill, SmallRules) {
    struct Da {
        std::string text;
        double size;
    } das[] = {{"/Helv 0 Tf /Helv 9 Tf", 9},   {"/Helv Tf 0 g", 11},  {"/F 12. Tf", 12},   {"/F .5 Tf", 0.5},
               {"/F +7 Tf", 7},                {"/F 1e1 Tf", 10},     {"/F 1e Tf", 11},    {"/F -3 Tf", 11},
               {"/F Infinity Tf", 11},         {"/F NaN Tf", 11},     {"Tf 5", 11},        {"/F\u20038\u2003Tf", 8},
               {"/F 0x10 Tf", 11},             {"/F 1e400 Tf", 11}};
    for (const auto& c : das) EXPECT_EQ(font_size_from_da(c.text), c.size) << c.text;

    EXPECT_EQ(forms_test::text_of(form_text_string("plain ~")), "(plain ~)");
    // A tab forces UTF-16BE, while plain printable ASCII such as "~" stays a literal string.
    EXPECT_EQ(forms_test::text_of(form_text_string("tab\t")), "(\\376\\377\\000t\\000a\\000b\\000\\t)");

    EXPECT_EQ(wrap_field_text("", 10, 100), (std::vector<std::string>{""}));
    // A trailing newline gives a trailing empty line.
    EXPECT_EQ(wrap_field_text("a\n", 10, 100), (std::vector<std::string>{"a", ""}));
    // Leading, trailing and repeated spaces collapse to single spaces between words.
    EXPECT_EQ(wrap_field_text("  one   two  ", 10, 100), (std::vector<std::string>{"one two"}));
    // "aaaaaaaaaaaa" is 66.72 points at size 10: wider than 40 - 6, so it stays whole on its own line.
    EXPECT_EQ(wrap_field_text("ab aaaaaaaaaaaa cd ef", 10, 40),
              (std::vector<std::string>{"ab", "aaaaaaaaaaaa", "cd ef"}));
}

TEST(FormFill, ListingErrorsChangeNothing) {
    std::vector<std::string> objects;
    // Seventy nested /Kids, each with /T (n), go deeper than the recursion limit. The last kid,
    // 75, does not exist.
    for (int i = 0; i < 70; ++i) objects.push_back("<< /T (n) /Kids [" + std::to_string(i + 6) + " 0 R] >>");
    Document doc = form("[5 0 R]", "[]", objects, "/NeedAppearances true");
    std::string before = forms_test::written(doc);
    auto count = fill_form_fields(doc, {{"n", "x"}});
    ASSERT_FALSE(count.ok());
    EXPECT_EQ(count.error().kind, ErrorKind::SecurityLimit);
    // The output is unchanged, /NeedAppearances included. This holds because fill_form_fields
    // lists the fields before it mends pages or touches the AcroForm.
    EXPECT_EQ(forms_test::written(doc), before);
}

TEST(FormFill, FlatJsonObject) {
    struct Case {
        std::string json;
        FormFillValues values;
    } cases[] = {
        {R"({"a":"1","b":"x,y"})", {{"a", "1"}, {"b", "x"}}},
        {R"({{"a":"1"}})", {{"a", "1"}}},
        {R"("a":"1")", {{"a", "1"}}},
        {"{}", {}},
        {"", {}},
        {R"({"a":"1","a":"2"})", {{"a", "2"}}},
        {R"({"":"1"})", {}},
        {R"({"a":true,"b":12})", {{"a", "true"}, {"b", "12"}}},
        {R"({"a":"x\"y"})", {{"a", "x\\\"y"}}},
        {" \u3000{ \"k\" : \"v:w\" ,\n\"e\":\"\"}\t", {{"k", "v:w"}, {"e", ""}}},
        {R"({"Grüße":"Müller"})", {{"Grüße", "Müller"}}},
    };
    for (const auto& c : cases) {
        auto values = parse_flat_json_object(c.json);
        ASSERT_TRUE(values.ok()) << c.json;
        EXPECT_EQ(*values, c.values) << c.json;
    }
    // 0xFF is not valid UTF-8, so lossy_utf8 changes the text and the comparison rejects it before
    // any parsing.
    auto invalid = parse_flat_json_object("{\"a\":\"\xFF\"}");
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(format_error(invalid.error()), "AcroForm error: Form-fill JSON is not valid UTF-8");
}

}  // namespace
}  // namespace ostrivel
