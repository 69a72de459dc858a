// The ISO 32000-2 checks, the verdict and the report JSON.
#include <gtest/gtest.h>

#include "ostrivel/validate.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

// One line per finding: "error CODE 3 0 R: message" (or "-" for no object).
std::vector<std::string> lines(const ValidationReport& report) {
    // Each finding becomes "severity code ref: message", with "-" as ref when the finding has no
    // object. This lets a case state its expected findings as plain strings.
    std::vector<std::string> out;
    for (const Finding& f : report.findings) {
        std::string ref = f.obj_ref ? std::to_string(f.obj_ref->number) + " " + std::to_string(f.obj_ref->generation) + " R"
                                    : "-";
        out.push_back(std::string(f.severity == Severity::Error ? "error " : "warning ") + f.code + " " + ref + ": " +
                      f.message);
    }
    return out;
}

ValidationReport validate_text(const std::string& pdf, const ArlingtonModelSet* models = nullptr) {
    auto doc = open_document(as_bytes(pdf));
    // If the PDF fails to open, the test fails here and a default report is returned, so the
    // checks that follow still run and report.
    EXPECT_TRUE(doc.ok()) << format_error(doc.error());
    return doc.ok() ? validate_document(*doc, models) : ValidationReport{};
}

// The page's /Parent 2 0 R expects the page tree node to be the second object given to make_pdf.
const std::string kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";

// A catalog, a page tree and one page with a good box give a valid report with no findings. No
// model set is passed, so the model count is zero.
TEST(Validate, WellFormedDocumentReport) {
    std::string pdf = testing::make_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kPage}, "", "2.0");
    auto report = validate_text(pdf);
    EXPECT_EQ(validation_report_to_json(report),
              "{\"is_valid\":true,\"pdf_version\":\"2.0\",\"page_count\":1,\"arlington_models_loaded\":0,"
              "\"findings\":[]}");
}

TEST(Validate, IsoChecks) {
    const std::string pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    // Objects are numbered from 1 in the order given, as the expected "1 0 R" for the catalog and
    // "4 0 R" for the fourth object show. `trailer` is added to the trailer and `version` is the
    // header version.
    struct Case {
        const char* name;
        std::vector<std::string> objects;
        std::string trailer, version;
        // These are the findings in the order validate_document emits them, formatted by lines().
        std::vector<std::string> expected;
        // This is zero whenever the page tree cannot be listed.
        uint64_t page_count;
    } cases[] = {
        {"need appearances in 1.7 is allowed",
         {"<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>", pages, kPage, "<< /Fields [] /NeedAppearances true >>"},
         "", "1.7", {}, 1},
        {"need appearances in a catalog raised to 2.0",
         {"<< /Type /Catalog /Version /2.0 /Pages 2 0 R /AcroForm 4 0 R >>", pages, kPage,
          "<< /Fields [] /NeedAppearances true >>"},
         "", "1.7",
         {"error ISO-32000-2-12.7.3.3 4 0 R: /NeedAppearances true is deprecated and disallowed in strict PDF 2.0 "
          "AcroForms"},
         1},
        {"need appearances in a direct form",
         {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /NeedAppearances true >> >>", pages, kPage}, "", "2.0",
         {"error ISO-32000-2-12.7.3.3 -: /NeedAppearances true is deprecated and disallowed in strict PDF 2.0 "
          "AcroForms"},
         1},
        {"need appearances through a reference or false",
         {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /NeedAppearances 4 0 R >> >>", pages, kPage, "true"}, "",
         "2.0", {}, 1},
        {"encryption revision 4 in 2.0",
         {"<< /Type /Catalog /Pages 2 0 R >>", pages, kPage, "<< /Filter /Standard /V 4 /R 4 >>"}, "/Encrypt 4 0 R",
         "2.0", {"warning ISO-32000-2-7.6.4 4 0 R: Legacy encryption revision R=4 is deprecated in PDF 2.0 (use R=6 AES-256)"},
         1},
        {"direct encryption dictionary",
         {"<< /Type /Catalog /Pages 2 0 R >>", pages, kPage}, "/Encrypt << /R 2 >>", "2.0",
         {"warning ISO-32000-2-7.6.4 -: Legacy encryption revision R=2 is deprecated in PDF 2.0 (use R=6 AES-256)"}, 1},
        {"encryption revision 4 in 1.7",
         {"<< /Type /Catalog /Pages 2 0 R >>", pages, kPage, "<< /R 4 >>"}, "/Encrypt 4 0 R", "1.7", {}, 1},
        {"encryption revision 6",
         {"<< /Type /Catalog /Pages 2 0 R >>", pages, kPage, "<< /R 6 >>"}, "/Encrypt 4 0 R", "2.0", {}, 1},
        {"encryption revision 3.0", {"<< /Type /Catalog /Pages 2 0 R >>", pages, kPage, "<< /R 3.0 >>"},
         "/Encrypt 4 0 R", "2.0", {}, 1},
        {"lower-case catalog type",
         {"<< /Type /catalog /Pages 2 0 R >>", pages, kPage}, "", "2.0",
         {"error ISO-32000-2-7.7.2 1 0 R: Document Catalog missing required /Type /Catalog"}, 1},
        {"catalog without type and pages",
         {"<< >>"}, "", "2.0",
         {"error ISO-32000-2-7.7.2 1 0 R: Document Catalog missing required /Type /Catalog",
          "error ISO-32000-2-7.7.2 1 0 R: Document Catalog missing required /Pages reference",
          "error ISO-32000-2-7.7.3 -: Invalid page tree: ISO 32000-2 validation error: Catalog missing /Pages reference"},
         0},
        {"pages naming a missing object",
         {"<< /Type /Catalog /Pages 9 0 R >>"}, "", "1.4",
         {"error ISO-32000-2-7.7.2 1 0 R: Document Catalog missing required /Pages reference"}, 0},
        {"direct root",
         {"<< /Type /Pages /Kids [2 0 R] /Count 1 >>", "<< /Type /Page /Parent 1 0 R /MediaBox [0 0 0 5] >>"},
         "/Root << /Type /Catalog /Pages 1 0 R >>", "2.0",
         {"error ISO-32000-2-7.5.5 -: ISO 32000-2 validation error: Trailer missing indirect /Root reference",
          "error ISO-32000-2-7.7.3.3 2 0 R: Page 0 has degenerate /MediaBox [0.0, 0.0, 0.0, 5.0]"},
         1},
        {"degenerate media box",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 0] >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0.5 -3.25 0.5 0.00001] >>"},
         "", "2.0",
         {"error ISO-32000-2-7.7.3.3 3 0 R: Page 0 has degenerate /MediaBox [0.0, 0.0, 612.0, 0.0]",
          "error ISO-32000-2-7.7.3.3 4 0 R: Page 1 has degenerate /MediaBox [0.5, -3.25, 0.5, 1e-5]"},
         2},
        {"exchanged corners are a valid box",
         {"<< /Type /Catalog /Pages 2 0 R >>", pages, "<< /Type /Page /Parent 2 0 R /MediaBox [612 792 0 0] >>"}, "",
         "2.0", {}, 1},
        {"page tree loop",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Type /Pages /Kids [2 0 R] >>"},
         "", "2.0", {"error ISO-32000-2-7.7.3 -: Invalid page tree: Cyclic indirect reference to 2 0 R"}, 0},
    };
    for (const auto& c : cases) {
        // Each failure is tagged with the case's name.
        SCOPED_TRACE(c.name);
        auto report = validate_text(testing::make_pdf(c.objects, c.trailer, c.version));
        EXPECT_EQ(lines(report), c.expected);
        EXPECT_EQ(report.page_count, c.page_count);
        bool has_error = false;
        for (const auto& f : report.findings) has_error |= f.severity == Severity::Error;
        // The verdict must match the findings: invalid exactly when at least one is an error, so
        // warnings alone leave it valid.
        EXPECT_EQ(report.is_valid, !has_error);
        // A catalog /Version /2.0 raises the reported version above a 1.7 header. Every other case
        // reports its header version.
        EXPECT_EQ(report.pdf_version, c.objects[0].find("/Version /2.0") != std::string::npos ? "2.0" : c.version);
    }
}

// The interactive form dictionary is checked with the model "AcroForm" or, as the published set
// names it, "InteractiveForm"; the first one present is used.
TEST(Validate, InteractiveFormModel) {
    // Each test model is a header row of column names plus the given rows.
    auto model = [](const std::string& rows) {
        return parse_arlington_tsv("Key\tType\tSince\tDep\tReq\tInd\tInh\n" + rows).value();
    };
    const ArlingtonModel fields_required = model("Fields\tarray\t1.2\t\tTRUE\tFALSE\tFALSE\n");
    // /DA is required only in the InteractiveForm model. So seeing no /DA finding while both
    // models are present shows that the AcroForm model was the one used.
    const ArlingtonModel da_required = model("DA\tstring-byte\t1.2\t\tTRUE\tFALSE\tFALSE\n");
    // The form dictionary, object 4, holds only /DR, so it lacks both /Fields and /DA.
    const std::string pdf = testing::make_pdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>",
                                               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kPage, "<< /DR << >> >>"},
                                              "", "2.0");
    // With only the published name in the set, checking falls back to InteractiveForm after
    // AcroForm is not found.
    const ArlingtonModelSet published_name{{"InteractiveForm", fields_required}};
    EXPECT_EQ(lines(validate_text(pdf, &published_name)),
              std::vector<std::string>{
                  "error ARLINGTON-InteractiveForm-REQUIRED 4 0 R: InteractiveForm missing required key /Fields"});
    const ArlingtonModelSet both{{"AcroForm", fields_required}, {"InteractiveForm", da_required}};
    EXPECT_EQ(lines(validate_text(pdf, &both)),
              std::vector<std::string>{"error ARLINGTON-AcroForm-REQUIRED 4 0 R: AcroForm missing required key /Fields"});

    // The published models: /Fields is what the form dictionary requires.
    const std::string dir = testing::arlington_dir();
    // The rest needs the published models, found by testing::arlington_dir. It is skipped when
    // that directory is empty.
    if (dir.empty()) GTEST_SKIP() << "no Arlington models beside this checkout";
    const ArlingtonModelSet published = load_arlington_dir(dir).value();
    // Only form findings are kept, since the published models also report on the catalog and the
    // pages.
    auto form_findings = [&](const std::string& text) {
        std::vector<std::string> out;
        for (const std::string& line : lines(validate_text(text, &published)))
            if (line.find("InteractiveForm") != std::string::npos || line.find("AcroForm") != std::string::npos)
                out.push_back(line);
        return out;
    };
    EXPECT_EQ(form_findings(pdf),
              std::vector<std::string>{
                  "error ARLINGTON-InteractiveForm-REQUIRED 4 0 R: InteractiveForm missing required key /Fields"});
    // /NeedAppearances points by reference to false, so the ISO check adds nothing. The published
    // model still flags the key itself as deprecated in 2.0, as a warning.
    EXPECT_EQ(form_findings(testing::make_pdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>",
                                               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kPage,
                                               "<< /Fields [] /NeedAppearances 5 0 R >>", "false"},
                                              "", "2.0")),
              std::vector<std::string>{"warning ARLINGTON-InteractiveForm-DEPRECATED-2.0 4 0 R: InteractiveForm key "
                                       "/NeedAppearances is deprecated in PDF 2.0"});
}

// The cases sit at the limits of format_message_number. 0.0001 is exactly 1e-4 and stays fixed,
// 1e15 stays fixed while 1e16 switches to exponent form, and -1.5e300 keeps all three exponent
// digits.
TEST(Validate, MessageNumbers) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},        {612.0, "612.0"},      {-3.5, "-3.5"},   {1e16, "1e16"},
        {2.5e-5, "2.5e-5"},  {0.0001, "0.0001"},    {-0.0, "-0.0"},   {1e15, "1000000000000000.0"},
        {0.1, "0.1"},        {595.2756, "595.2756"}, {-1.5e300, "-1.5e300"}, {1.0 / 3, "0.3333333333333333"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_message_number(c.value), c.text) << c.value;
}

TEST(Validate, ReportJsonEscapesAndReferences) {
    ValidationReport report;
    report.is_valid = false;
    report.pdf_version = "1.7";
    report.page_count = 12;
    report.arlington_models_loaded = 613;
    // The second finding checks that a warning's object is written as the string "12 3 R".
    report.findings = {
        {"ISO-32000-2-7.7.3", std::string("quote \" backslash \\ tab \t cr \r lf \n unit \x1f") + "\xC3\xA9", std::nullopt,
         Severity::Error},
        {"ARLINGTON-PageObject-DEPRECATED-2.0", "m", ObjectId{12, 3}, Severity::Warning},
    };
    EXPECT_EQ(validation_report_to_json(report),
              "{\"is_valid\":false,\"pdf_version\":\"1.7\",\"page_count\":12,\"arlington_models_loaded\":613,"
              "\"findings\":[{\"severity\":\"error\",\"code\":\"ISO-32000-2-7.7.3\",\"obj_ref\":null,\"message\":"
              "\"quote \\\" backslash \\\\ tab \\t cr \\r lf \\n unit \\u001f\xC3\xA9\"},{\"severity\":\"warning\","
              "\"code\":\"ARLINGTON-PageObject-DEPRECATED-2.0\",\"obj_ref\":\"12 3 R\",\"message\":\"m\"}]}");
}

}  // namespace
}  // namespace ostrivel
