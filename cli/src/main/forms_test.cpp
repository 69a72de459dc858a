// form-list, form-fill and form-flatten: output, files written, messages and statuses.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "ostrivel/forms.hpp"
#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

// Exit status, stdout and stderr of one CLI run.
struct FormRun {
    int status;
    std::string out, err;
};

// Runs the CLI binary through the shell, sending stderr to a file in a fresh temporary directory
// and reading it back after the command ends.
FormRun run(const std::string& arguments) {
    testing::TempDir dir;
    auto r = testing::run_command(std::string(OSTRIVEL_CLI) + " " + arguments + " 2>" + dir.file("err"));
    return {r.status, r.out, testing::read_file(dir.file("err"))};
}

// A one-page form: a text field "a" (value with a line feed), a check box "c", a field
// without value "e", and "p q " whose name ends in a space.
const std::vector<std::string> kForm = {
    "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R 6 0 R 7 0 R] /NeedAppearances true >> >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 5 0 R 6 0 R 7 0 R] >>",
    "<< /Type /Annot /Subtype /Widget /FT /Tx /T (a) /V (one\\ntwo) /Rect [10 10 110 30] >>",
    "<< /Type /Annot /Subtype /Widget /FT /Btn /T (c) /V /Off /Rect [10 40 20 50] >>",
    "<< /Type /Annot /Subtype /Widget /FT /Tx /T (e) /Rect [10 60 110 80] >>",
    "<< /Type /Annot /Subtype /Widget /FT /Tx /T (p q ) /Rect [10 90 110 110] >>",
};

// Reopens a written file and lists its fields as "name=value"; a failure to open or list is
// recorded as a test failure and returns fewer rows.
std::vector<std::string> fields_of(const std::string& path) {
    auto doc = open_document(as_bytes(testing::read_file(path)));
    EXPECT_TRUE(doc.ok());
    std::vector<std::string> rows;
    if (!doc.ok()) return rows;
    auto fields = list_form_fields(*doc);
    EXPECT_TRUE(fields.ok());
    if (fields.ok())
        for (const auto& f : *fields) rows.push_back(f.name + "=" + f.value);
    return rows;
}

TEST(CliForms, List) {
    testing::TempDir dir;
    testing::write_file(dir.file("form.pdf"), testing::make_pdf(kForm));
    // The extra word is ignored; the line feed in a's value is printed as is; e has no value; "p q
    // " keeps its trailing space, so two spaces come before "(".
    FormRun r = run("form-list " + dir.file("form.pdf") + " extra");
    EXPECT_EQ(r.out, "a (Text) = one\ntwo\nc (Checkbox) = Off\ne (Text) = \np q  (Text) = \n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    testing::write_file(dir.file("plain.pdf"), testing::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                                   "<< /Type /Pages /Kids [] /Count 0 >>"}));
    // A document without /AcroForm lists nothing and succeeds.
    r = run("form-list " + dir.file("plain.pdf"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);

    r = run("form-list " + dir.file("missing.pdf"));
    EXPECT_EQ(r.err, "ostrivel-cli error: No such file or directory (os error 2)\n");
    EXPECT_EQ(r.status, 1);

    if (!testing::corpus_dir().empty()) {
        // Expected fields of one corpus file, checked only where the corpus is present.
        r = run("form-list " + testing::corpus_dir() + "/012-libreoffice-form/libreoffice-form.pdf");
        EXPECT_EQ(r.out,
                  "First Name (Text) = Alice\nLast Name (Text) = \nfemale (Radio) = Off\nBirthday (Text) = \n"
                  "gdpr (Checkbox) = Off\nother (Checkbox) = Off\nFirst Name_2 (Text) = Bob\n"
                  "Nationality (ComboBox) = \n");
    }
}

// A field tree whose every level names the next node twice, and one nested too deep.
std::string dag_bomb() {
    // Objects 3 to 64 each list the next object twice as kids, and object 65 is a leaf; following
    // every reference would reach the leaf 2^62 times, while visiting each node once finds it
    // once.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [3 0 R] >> >>",
                                        "<< /Type /Pages /Kids [] /Count 0 >>"};
    for (int i = 0; i < 63; ++i) {
        std::string next = std::to_string(i + 4) + " 0 R";
        objects.push_back(i < 62 ? "<< /T (n) /Kids [" + next + " " + next + "] >>" : "<< /T (leaf) >>");
    }
    return testing::make_pdf(objects);
}

std::string too_deep() {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [3 0 R] >> >>",
                                        "<< /Type /Pages /Kids [] /Count 0 >>"};
    // A single chain of 70 field nodes, each with one kid, which is deeper than the field tree
    // bound, as the expected error shows; the last kid refers to an object the file does not
    // contain.
    for (int i = 0; i < 70; ++i) objects.push_back("<< /T (n) /Kids [" + std::to_string(i + 4) + " 0 R] >>");
    return testing::make_pdf(objects);
}

TEST(CliForms, HostileFieldTrees) {
    testing::TempDir dir;
    testing::write_file(dir.file("dag.pdf"), dag_bomb());
    auto start = std::chrono::steady_clock::now();
    FormRun r = run("form-list " + dir.file("dag.pdf"));
    // Walked as a tree it would never end; walked once per node it takes milliseconds (a
    // generous bound, as the sanitizers and a loaded machine slow every run).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(r.status, 0);
    // Exactly one line: the leaf, reached and printed once.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);

    testing::write_file(dir.file("deep.pdf"), too_deep());
    const std::string error = "ostrivel-cli error: Security limit exceeded: AcroForm field tree depth exceeded\n";
    // All three commands hit the bound while reading the field tree, print nothing and write no
    // output file.
    for (std::string command : {"form-list " + dir.file("deep.pdf"),
                                "form-fill " + dir.file("deep.pdf") + " " + dir.file("out.pdf") + " n=x",
                                "form-flatten " + dir.file("deep.pdf") + " " + dir.file("out.pdf")}) {
        r = run(command);
        EXPECT_EQ(r.out, "") << command;
        EXPECT_EQ(r.err, error) << command;
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.pdf"))) << command;
    }
}

TEST(CliForms, Fill) {
    testing::TempDir dir;
    testing::write_file(dir.file("form.pdf"), testing::make_pdf(kForm));
    // "a=b=c" keeps everything after the first '='; "c=yes" sets the check box, listed back as
    // "Yes"; "e=later" replaces "e="; "=empty key" names no field; "p q" misses the field "p q ",
    // whose trailing space is part of the name; "nothing" has no '=' and is skipped; "p q =kept"
    // matches.
    FormRun r = run("form-fill " + dir.file("form.pdf") + " " + dir.file("out.pdf") +
                    " a=b=c c=yes e= e=later '=empty key' 'p q=spaces' nothing 'p q =kept'");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fields_of(dir.file("out.pdf")),
              (std::vector<std::string>{"a=b=c", "c=Yes", "e=later", "p q =kept"}));
    // Filling drops /NeedAppearances from the written file.
    EXPECT_EQ(testing::read_file(dir.file("out.pdf")).find("NeedAppearances"), std::string::npos);

    // No assignment at all still writes the document, without /NeedAppearances.
    r = run("form-fill " + dir.file("form.pdf") + " " + dir.file("same.pdf") + " nothing");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fields_of(dir.file("same.pdf")),
              (std::vector<std::string>{"a=one\ntwo", "c=Off", "e=", "p q ="}));
    EXPECT_EQ(testing::read_file(dir.file("same.pdf")).find("NeedAppearances"), std::string::npos);

    // The output may be the input.
    r = run("form-fill " + dir.file("form.pdf") + " " + dir.file("form.pdf") + " a=again");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fields_of(dir.file("form.pdf"))[0], "a=again");

    // An output in a missing folder fails with the OS error text and status 1.
    r = run("form-fill " + dir.file("form.pdf") + " " + dir.file("nodir/out.pdf") + " a=x");
    EXPECT_EQ(r.err, "ostrivel-cli error: No such file or directory (os error 2)\n");
    EXPECT_EQ(r.status, 1);
}

TEST(CliForms, EncryptedInput) {
    testing::TempDir dir;
    for (std::string user : {"", "secret"}) {
        // Both passes use the same owner password and differ only in the user password.
        testing::write_file(dir.file("enc.pdf"), testing::encrypted_pdf(testing::make_pdf(kForm), user, "owner"));
        FormRun list = run("form-list " + dir.file("enc.pdf"));
        FormRun fill = run("form-fill " + dir.file("enc.pdf") + " " + dir.file("filled.pdf") + " a=plain");
        FormRun flat = run("form-flatten " + dir.file("enc.pdf") + " " + dir.file("flat.pdf"));
        if (user.empty()) {
            EXPECT_EQ(list.out, "a (Text) = one\ntwo\nc (Checkbox) = Off\ne (Text) = \np q  (Text) = \n");
            EXPECT_EQ(fill.status, 0);
            EXPECT_EQ(flat.status, 0);
            // The results are whole plaintext files, never a mix under the old /Encrypt.
            std::string filled = testing::read_file(dir.file("filled.pdf"));
            // The filled output is written without any /Encrypt, and its field reads back as plain
            // text.
            EXPECT_EQ(filled.find("/Encrypt"), std::string::npos);
            EXPECT_EQ(fields_of(dir.file("filled.pdf"))[0], "a=plain");
            EXPECT_EQ(testing::read_file(dir.file("flat.pdf")).find("/Encrypt"), std::string::npos);
        } else {
            for (const FormRun& r : {list, fill, flat}) {
                EXPECT_EQ(r.status, 1);
                // Only the prefix is compared, so the exact encryption message is not fixed here.
                EXPECT_TRUE(r.err.starts_with("ostrivel-cli error: Encryption error: ")) << r.err;
            }
        }
    }
}

TEST(CliForms, Flatten) {
    testing::TempDir dir;
    std::vector<std::string> objects = kForm;
    // Check box 5 gets an appearance; the others have none and are dropped from the page.
    objects[4] = "<< /Type /Annot /Subtype /Widget /FT /Btn /T (c) /V /Off /AS /Off /Rect [10 40 20 50] "
                 "/AP << /N << /Off 8 0 R >> >> >>";
    objects.push_back("<< /Length 0 >>\nstream\n\nendstream");
    objects.push_back("(unreachable)");
    testing::write_file(dir.file("form.pdf"), testing::make_pdf(objects));
    // Flattened in place; the trailing word is ignored.
    FormRun r = run("form-flatten " + dir.file("form.pdf") + " " + dir.file("form.pdf") + " ignored");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    auto doc = open_document(as_bytes(testing::read_file(dir.file("form.pdf"))));
    ASSERT_TRUE(doc.ok());
    EXPECT_FALSE((*get_catalog(*doc))->contains("AcroForm"));
    auto content = page_content(*doc, ObjectId{3, 0});
    ASSERT_TRUE(content.ok());
    // The page had no content, so the new content wraps the empty old content in q/Q and then
    // draws the appearance at the box's lower-left corner (10, 40), under a name built from object
    // number 5.
    EXPECT_EQ(testing::to_string(*content), "q\n\nQ\nq 1 0 0 1 10.00 40.00 cm /FmFlat_5 Do Q\n");
    // The unreferenced string, the form and the widgets without an appearance are gone from the
    // written file.
    EXPECT_EQ(doc->object_table.size(), 5u);  // catalog, pages, page, appearance, new content

    // A document without a form is written all the same, pruned.
    testing::write_file(dir.file("plain.pdf"), testing::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                                   "<< /Type /Pages /Kids [] /Count 0 >>", "(x)"}));
    r = run("form-flatten " + dir.file("plain.pdf") + " " + dir.file("plain-flat.pdf"));
    EXPECT_EQ(r.status, 0);
    auto plain = open_document(as_bytes(testing::read_file(dir.file("plain-flat.pdf"))));
    ASSERT_TRUE(plain.ok());
    // The unreferenced "(x)" is pruned, leaving the catalog and the page tree.
    EXPECT_EQ(plain->object_table.size(), 2u);

    r = run("form-flatten " + dir.file("absent.pdf") + " " + dir.file("x.pdf"));
    EXPECT_EQ(r.err, "ostrivel-cli error: No such file or directory (os error 2)\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace ostrivel
