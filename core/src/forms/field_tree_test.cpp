#include <algorithm>
#include <chrono>

#include "ostrivel/forms.hpp"
#include "test_support.hpp"

namespace ostrivel {
namespace {

using forms_test::doc_of;

// A catalog whose /AcroForm is `acroform`, followed by `objects` numbered from 2.
Document form_doc(const std::string& acroform, std::vector<std::string> objects) {
    objects.insert(objects.begin(), "<< /Type /Catalog /Pages 99 0 R /AcroForm " + acroform + " >>");
    return doc_of(objects);
}

std::vector<FormField> listed(const Document& doc) {
    auto fields = list_form_fields(doc);
    EXPECT_TRUE(fields.ok()) << format_error(fields.error());
    return fields.ok() ? *fields : std::vector<FormField>{};
}

TEST(FieldTree, FormsWithoutFields) {
    const char* cases[] = {"<< >>", "5", "<< /Fields 7 >>", "<< /Fields [<< /T (direct) >>] >>", "99 0 R"};
    for (const char* acroform : cases) EXPECT_TRUE(listed(form_doc(acroform, {})).empty()) << acroform;
    EXPECT_TRUE(listed(doc_of({"<< /Type /Catalog >>"})).empty());
    auto missing = list_form_fields(doc_of({"<< /Type /Catalog >>"}, "/Root 5 0 R"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, ErrorKind::Validation);
}

TEST(FieldTree, NamesInheritanceAndValues) {
    Document doc = form_doc("<< /Fields [2 0 R 9 0 R 12 0 R] /DA (/Helv 9 Tf 0 g) /Q 1 >>",
                            {
                                // 2: a, /FT /Tx, /MaxLen 5, /Opt with an odd mix
                                "<< /T (a) /FT /Tx /MaxLen 5 /Kids [3 0 R 4 0 R] "
                                "/Opt [(x) [(e) (d)] [(e2)] 7] >>",
                                // 3: no /T, not a widget: passes a on; /MaxLen 0 keeps 5
                                "<< /Kids [5 0 R] /MaxLen 0 /FT /Ch >>",
                                // 4: b overrides /DA and /Q, /V an array
                                "<< /T (b) /Parent 2 0 R /DA (/F1 8.5 Tf) /Q 2 /V [(a) (b) 5] /DV () >>",
                                // 5: c, inherits /FT /Ch from 3
                                "<< /T (c) /V /Yes /DV (d) /Ff 131072 >>",
                                "null",
                                "null",
                                "null",
                                // 9: no /T at the top: the empty name
                                "<< /V 5 >>",
                                "null",
                                "null",
                                // 12: a field whose /Kids are two widgets
                                "<< /T <FEFF00E9> /Kids [13 0 R 14 0 R] /FT /Btn /Ff 32768 >>",
                                "<< /Type /Annot /Subtype /Widget /Rect [1 2 3 4] >>",
                                "<< /Type /Annot /Subtype /Widget /Rect [5 6 7 8] >>",
                            });
    auto fields = listed(doc);
    ASSERT_EQ(fields.size(), 4u);
    const FormField& c = fields[0];
    EXPECT_EQ(c.name, "a.c");
    EXPECT_EQ(c.kind, FieldKind::ComboBox);
    EXPECT_EQ(c.value, "Yes");
    EXPECT_EQ(c.default_value, "d");
    EXPECT_EQ(c.max_len, 5);
    EXPECT_EQ(c.default_appearance, "/Helv 9 Tf 0 g");
    EXPECT_EQ(c.quadding, 1);
    EXPECT_EQ(c.flags, 131072u);
    ASSERT_EQ(c.options.size(), 2u);
    EXPECT_EQ(c.options[0].export_value, "x");
    EXPECT_EQ(c.options[0].display, "x");
    EXPECT_EQ(c.options[1].export_value, "e");
    EXPECT_EQ(c.options[1].display, "d");
    EXPECT_EQ(c.widgets, (std::vector<ObjectId>{{5, 0}}));
    EXPECT_FALSE(c.rect);

    const FormField& b = fields[1];
    EXPECT_EQ(b.name, "a.b");
    EXPECT_EQ(b.kind, FieldKind::Text);
    EXPECT_EQ(b.value, "a, b");
    EXPECT_FALSE(b.default_value);
    EXPECT_EQ(b.default_appearance, "/F1 8.5 Tf");
    EXPECT_EQ(b.quadding, 2);

    EXPECT_EQ(fields[2].name, "");
    EXPECT_EQ(fields[2].value, "");
    EXPECT_EQ(fields[2].default_appearance, "/Helv 9 Tf 0 g");
    EXPECT_FALSE(fields[2].max_len);

    const FormField& radio = fields[3];
    EXPECT_EQ(radio.name, "\xC3\xA9");
    EXPECT_EQ(radio.kind, FieldKind::Radio);
    EXPECT_EQ(radio.id, (ObjectId{12, 0}));
    EXPECT_EQ(radio.widgets, (std::vector<ObjectId>{{13, 0}, {14, 0}}));
    EXPECT_EQ(radio.rect, (Rectangle{1, 2, 3, 4}));
}

TEST(FieldTree, KindsFromTypeAndFlags) {
    struct Case {
        std::string keys;
        FieldKind kind;
    } cases[] = {
        {"", FieldKind::Text},
        {"/FT /Tx", FieldKind::Text},
        {"/FT /Foo", FieldKind::Text},
        {"/FT (Btn)", FieldKind::Text},
        {"/FT /Btn", FieldKind::Checkbox},
        {"/FT /Btn /Ff 32768", FieldKind::Radio},
        {"/FT /Btn /Ff 65536", FieldKind::PushButton},
        {"/FT /Btn /Ff 98304", FieldKind::PushButton},
        {"/FT /Ch", FieldKind::ListBox},
        {"/FT /Ch /Ff 131072", FieldKind::ComboBox},
        {"/FT /Sig", FieldKind::Signature},
    };
    for (const auto& c : cases) {
        auto fields = listed(form_doc("<< /Fields [2 0 R] >>", {"<< /T (f) " + c.keys + " >>"}));
        ASSERT_EQ(fields.size(), 1u) << c.keys;
        EXPECT_EQ(fields[0].kind, c.kind) << c.keys;
        EXPECT_EQ(fields[0].widgets, (std::vector<ObjectId>{{2, 0}}));
    }
    EXPECT_EQ(field_kind_name(FieldKind::PushButton), "PushButton");
    EXPECT_EQ(field_kind_name(FieldKind::Signature), "Signature");
}

TEST(FieldTree, KidsMixingWidgetsAndFields) {
    // 2 mixes a widget (3) and a child field (4): the child is listed, and so is 2, which its
    // widget shows. 5 has only kids that are missing or not dictionaries, so it is terminal with
    // itself as widget.
    auto fields = listed(form_doc("<< /Fields [2 0 R 5 0 R] >>",
                                  {
                                      "<< /T (p) /Kids [3 0 R 4 0 R] >>",
                                      "<< /Subtype /Widget /Rect [0 0 1 1] >>",
                                      "<< /T (k) /Rect [9 9 8 8] >>",
                                      "<< /T (t) /Kids [40 0 R 6 0 R << /T (d) >> 7] /Rect [1 1 2 2] >>",
                                      "<< /Length 0 >>\nstream\n\nendstream",
                                  }));
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].name, "p.k");
    EXPECT_EQ(fields[0].widgets, (std::vector<ObjectId>{{4, 0}}));
    EXPECT_EQ(fields[0].rect, (Rectangle{9, 9, 8, 8}));
    EXPECT_EQ(fields[1].name, "p");
    EXPECT_EQ(fields[1].widgets, (std::vector<ObjectId>{{3, 0}}));
    EXPECT_EQ(fields[2].name, "t");
    EXPECT_EQ(fields[2].widgets, (std::vector<ObjectId>{{5, 0}}));
}

TEST(FieldTree, KidsWithoutNamesArePiecesOfTheirField) {
    // Each case is a radio group r1 (object 2) with three buttons; how the buttons hang below it
    // varies. Kids without /T are no fields of their own: the group is one field with three
    // widgets, whatever lies between.
    struct Case {
        std::string name;
        std::vector<std::string> objects;
        std::string value;
    } cases[] = {
        {"widgets without /T",
         {"<< /T (r1) /FT /Btn /Ff 49152 /V /1 /Kids [3 0 R 4 0 R 5 0 R] >>",
          "<< /Subtype /Widget /Parent 2 0 R /Rect [0 0 10 10] >>",
          "<< /Subtype /Widget /Parent 2 0 R /Rect [20 0 30 10] >>",
          "<< /Subtype /Widget /Parent 2 0 R /Rect [40 0 50 10] >>"},
         "1"},
        {"widgets without /Subtype",
         {"<< /T (r1) /FT /Btn /Ff 49152 /V /1 /Kids [3 0 R 4 0 R 5 0 R] >>", "<< /Parent 2 0 R /Rect [0 0 10 10] >>",
          "<< /Parent 2 0 R /Rect [20 0 30 10] >>", "<< /Parent 2 0 R /Rect [40 0 50 10] >>"},
         "1"},
        {"a node without /T between, holding the value and the type",
         {"<< /T (r1) /Kids [6 0 R] >>", "<< /Subtype /Widget /Parent 6 0 R /Rect [0 0 10 10] >>",
          "<< /Subtype /Widget /Parent 6 0 R /Rect [20 0 30 10] >>",
          "<< /Subtype /Widget /Parent 6 0 R /Rect [40 0 50 10] >>",
          "<< /Parent 2 0 R /FT /Btn /Ff 49152 /V /2 /Kids [3 0 R 4 0 R 5 0 R] >>"},
         "2"},
    };
    for (const auto& c : cases) {
        auto fields = listed(form_doc("<< /Fields [2 0 R] >>", c.objects));
        ASSERT_EQ(fields.size(), 1u) << c.name;
        EXPECT_EQ(fields[0].name, "r1") << c.name;
        EXPECT_EQ(fields[0].kind, FieldKind::Radio) << c.name;
        EXPECT_EQ(fields[0].value, c.value) << c.name;
        EXPECT_EQ(fields[0].id, (ObjectId{2, 0})) << c.name;
        EXPECT_EQ(fields[0].widgets, (std::vector<ObjectId>{{3, 0}, {4, 0}, {5, 0}})) << c.name;
        EXPECT_EQ(fields[0].rect, (Rectangle{0, 0, 10, 10})) << c.name;
    }
    // A field without a value of its own shows the nearest one above it.
    auto inherited = listed(form_doc("<< /Fields [2 0 R] >>", {"<< /T (a) /V (up) /Kids [3 0 R 4 0 R] >>",
                                                                "<< /T (b) >>", "<< /T (c) /V (own) >>"}));
    ASSERT_EQ(inherited.size(), 2u);
    EXPECT_EQ(inherited[0].value, "up");
    EXPECT_EQ(inherited[1].value, "own");
}

// Catalog 1, AcroForm 2 with /Fields `fields`, page tree 3, one page 4 whose /Annots are
// `annots`, then `objects` from 5 on.
Document page_form(const std::string& fields, const std::string& annots, std::vector<std::string> objects) {
    objects.insert(objects.begin(), {"<< /Type /Catalog /Pages 3 0 R /AcroForm 2 0 R >>",
                                     "<< " + fields + " >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] /Annots " + annots + " >>"});
    return doc_of(objects);
}

std::vector<std::string> names_of(const std::vector<FormField>& fields) {
    std::vector<std::string> names;
    for (const FormField& f : fields) names.push_back(f.name + "=" + f.value);
    return names;
}

TEST(FieldTree, WidgetsThatFieldsMissAreFoundOnThePages) {
    // 5 person > 6 name (a field with widget 7) and 8 age (field and widget); 9 lone.
    const std::vector<std::string> tree = {
        "<< /T (person) /Kids [6 0 R 8 0 R] >>",
        "<< /T (name) /FT /Tx /Parent 5 0 R /V (Ann) /Kids [7 0 R] >>",
        "<< /Subtype /Widget /Parent 6 0 R /Rect [0 0 10 10] >>",
        "<< /T (age) /FT /Tx /Parent 5 0 R /V (42) /Subtype /Widget /Rect [0 20 10 30] >>",
        "<< /T (lone) /FT /Tx /Subtype /Widget /Rect [0 40 10 50] >>",
        // 10: a second widget of name, on the page but missing from its /Kids
        "<< /Subtype /Widget /Parent 6 0 R /Rect [0 60 10 70] >>",
        // 11: an annotation that is no widget
        "<< /Subtype /Link /Rect [0 0 1 1] >>",
    };
    struct Case {
        std::string fields;
        std::vector<std::string> names;
    } cases[] = {
        {"/Fields []", {"person.name=Ann", "person.age=42", "lone="}},
        {"", {"person.name=Ann", "person.age=42", "lone="}},
        {"/Fields 5", {"person.name=Ann", "person.age=42", "lone="}},
        {"/Fields [9 0 R 40 0 R]", {"lone=", "person.name=Ann", "person.age=42"}},
        {"/Fields [5 0 R 9 0 R]", {"person.name=Ann", "person.age=42", "lone="}},
    };
    for (const auto& c : cases) {
        auto fields = listed(page_form(c.fields, "[7 0 R 8 0 R 9 0 R 10 0 R 11 0 R]", tree));
        EXPECT_EQ(names_of(fields), c.names) << c.fields;
        auto name = std::find_if(fields.begin(), fields.end(), [](const FormField& f) { return f.name == "person.name"; });
        ASSERT_NE(name, fields.end());
        EXPECT_EQ(name->widgets, (std::vector<ObjectId>{{7, 0}, {10, 0}})) << c.fields;
    }
    // Without an AcroForm the widgets are no form.
    Document no_form = doc_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page /Parent 2 0 R /Annots [4 0 R] >>",
                               "<< /T (lone) /Subtype /Widget /Rect [0 0 1 1] >>"});
    EXPECT_TRUE(listed(no_form).empty());
    // A /Parent loop above a widget ends where it closes.
    auto looped = listed(page_form("/Fields []", "[5 0 R]",
                                   {"<< /Subtype /Widget /T (w) /Parent 6 0 R >>", "<< /T (a) /Parent 7 0 R /Kids [5 0 R] >>",
                                    "<< /T (b) /Parent 6 0 R /Kids [6 0 R] >>"}));
    EXPECT_EQ(names_of(looped), (std::vector<std::string>{"b.a.w="}));
    // A /Parent naming the page is no field above the widget.
    EXPECT_EQ(names_of(listed(page_form("/Fields []", "[5 0 R]", {"<< /Subtype /Widget /T (w) /Parent 4 0 R >>"}))),
              (std::vector<std::string>{"w="}));
    // /Fields naming a widget before or after the field it belongs to lists the field once.
    for (const char* fields : {"/Fields [5 0 R 6 0 R]", "/Fields [6 0 R 5 0 R]"})
        EXPECT_EQ(names_of(listed(page_form(fields, "[6 0 R]", {"<< /T (f) /V (v) /Kids [6 0 R] >>",
                                                                 "<< /Subtype /Widget /Parent 5 0 R >>"}))),
                  (std::vector<std::string>{"f=v"}))
            << fields;
}

// Bomb: 3,000 pages share one /Annots array of 3,000 widgets whose fields /Fields misses. The
// array is read once, not once per page.
TEST(FieldTree, SharedAnnotationArraysAreReadOnce) {
    constexpr int kCount = 3000;
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 3 0 R /AcroForm 2 0 R >>", "<< /Fields [] >>", "",
                                     ""};
    std::string kids, annots;
    for (int i = 0; i < kCount; ++i) {
        kids += std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 3 0 R /MediaBox [0 0 10 10] /Annots 4 0 R >>");
    }
    for (int i = 0; i < kCount; ++i) {
        annots += std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back("<< /Subtype /Widget /T (w" + std::to_string(i) + ") /Rect [0 0 1 1] >>");
    }
    objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kCount) + " >>";
    objects[3] = "[" + annots + "]";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(listed(doc_of(objects)).size(), size_t(kCount));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// A chain of `depth` nested fields below the AcroForm, each the only kid of the one before.
Document chain(int depth) {
    std::vector<std::string> objects;
    for (int i = 0; i < depth; ++i) {
        int number = i + 2;
        objects.push_back(i + 1 < depth ? "<< /T (n) /Kids [" + std::to_string(number + 1) + " 0 R] >>"
                                        : "<< /T (leaf) >>");
    }
    return form_doc("<< /Fields [2 0 R] >>", objects);
}

TEST(FieldTree, DepthLimitAndLoops) {
    auto deep = listed(chain(65));
    ASSERT_EQ(deep.size(), 1u);
    EXPECT_TRUE(deep[0].name.ends_with(".n.leaf"));
    auto too_deep = list_form_fields(chain(66));
    ASSERT_FALSE(too_deep.ok());
    EXPECT_EQ(format_error(too_deep.error()), "Security limit exceeded: AcroForm field tree depth exceeded");

    // A field listing itself among its kids, and a two-field loop.
    for (auto objects : {std::vector<std::string>{"<< /T (x) /Kids [2 0 R] >>"},
                         std::vector<std::string>{"<< /T (x) /Kids [3 0 R] >>", "<< /T (y) /Kids [2 0 R] >>"}}) {
        auto looped = list_form_fields(form_doc("<< /Fields [2 0 R] >>", objects));
        ASSERT_FALSE(looped.ok());
        EXPECT_EQ(looped.error().detail, "AcroForm field tree depth exceeded");
    }
}

TEST(FieldTree, SharedNodesAreWalkedOnce) {
    // Every level names the next node twice: walked as a tree that would be 2^60 leaves.
    std::vector<std::string> objects;
    const int levels = 60;
    for (int i = 0; i < levels; ++i) {
        std::string next = std::to_string(i + 3) + " 0 R";
        objects.push_back(i + 1 < levels ? "<< /T (n) /Kids [" + next + " " + next + "] >>" : "<< /T (leaf) /V (v) >>");
    }
    Document doc = form_doc("<< /Fields [2 0 R 2 0 R] >>", objects);
    auto start = std::chrono::steady_clock::now();
    auto fields = listed(doc);
    // Walked as a tree it would never end; walked once per node it takes milliseconds (a
    // generous bound, as the sanitizers and a loaded machine slow every run).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].value, "v");
}

TEST(FieldTree, FieldNamedManyTimesIsListedOnce) {
    // A /Fields array naming one field 2000 times: it is listed once.
    std::string big(1 << 16, 'x');
    std::string same;
    for (int i = 0; i < 2000; ++i) same += "3 0 R ";
    auto once = listed(form_doc("<< /Fields 4 0 R >>", {"(" + big + ")", "<< /T (v) /V 2 0 R >>", "[" + same + "]"}));
    ASSERT_EQ(once.size(), 1u);
    EXPECT_EQ(once[0].value.size(), big.size());

}

TEST(FieldTree, CopiedTextIsBounded) {
    std::string big(1 << 16, 'x');
    // Distinct fields sharing one large /V pass the text bound.
    std::vector<std::string> many = {"(" + big + ")"};
    std::string refs;
    for (int i = 0; i < 260; ++i) {
        many.push_back("<< /T (f" + std::to_string(i) + ") /V 2 0 R >>");
        refs += std::to_string(i + 3) + " 0 R ";
    }
    auto bounded = list_form_fields(form_doc("<< /Fields [" + refs + "] >>", many));
    ASSERT_FALSE(bounded.ok());
    EXPECT_EQ(format_error(bounded.error()), "Security limit exceeded: AcroForm field texts exceed 16777216 bytes");

}

TEST(FieldTree, WorkIsBounded) {
    // One /Kids array shared by many fields: each node is walked once, but every field reads
    // the whole array again.
    std::vector<std::string> shared = {"", "<< /T (leaf) >>"};
    std::string leaf_refs, parents;
    for (int i = 0; i < 1030; ++i) {
        leaf_refs += "3 0 R ";
        shared.push_back("<< /T (k" + std::to_string(i) + ") /Kids 2 0 R >>");
        parents += std::to_string(i + 4) + " 0 R ";
    }
    shared[0] = "[" + leaf_refs + "]";
    shared.push_back("[" + parents + "]");
    auto wide = list_form_fields(form_doc("<< /Fields 1034 0 R >>", shared));
    ASSERT_FALSE(wide.ok());
    EXPECT_EQ(wide.error().detail, "AcroForm field tree exceeds 1048576 entries");
}

TEST(FieldTree, ListingJson) {
    auto fields = listed(form_doc("<< /Fields [2 0 R 3 0 R] >>",
                                  {"<< /T (q\"\\\\) /V <FEFF0061000A001F> >>", "<< /T (c) /FT /Btn /V /Off >>"}));
    EXPECT_EQ(form_fields_to_json(fields),
              "[{\"name\":\"q\\\"\\\\\",\"kind\":\"Text\",\"value\":\"a\\n\\u001f\"},"
              "{\"name\":\"c\",\"kind\":\"Checkbox\",\"value\":\"Off\"}]");
    EXPECT_EQ(form_fields_to_json({}), "[]");
}

}  // namespace
}  // namespace ostrivel
