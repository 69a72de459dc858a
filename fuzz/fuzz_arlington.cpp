// The Arlington model reader, and the checks that apply what it read: the input is one TSV model
// file, used as the catalog, form and page model of a small document whose pages inherit, nest
// and loop through /Parent. Rows come back trimmed and at most kMaxArlingtonRowsPerModel of them;
// the report is valid UTF-8 and its verdict agrees with its findings.
#include <string>

#include "fuzz_target.hpp"
#include "ostrivel/syntax.hpp"
#include "ostrivel/validate.hpp"

using namespace ostrivel;

namespace {

const Document& fixture() {
    static const Document document = [] {
        const char* const text =
            "%PDF-2.0\n"
            "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R /Version /2.0 /Lang (en) /Outlines 9 0 R "
            "/OpenAction [3 0 R /Fit] /NeedsRendering false /Metadata << >> >>\nendobj\n"
            "2 0 obj\n<< /Type /Pages /Kids [3 0 R 4 0 R 6 0 R] /Count 3 /MediaBox [0 0 612 792] /Resources << >> "
            "/Rotate 90.5 >>\nendobj\n"
            "3 0 obj\n<< /Type /Page /Parent 2 0 R /Contents 7 0 R /Annots [] /ID <00> /UserUnit 1 >>\nendobj\n"
            "4 0 obj\n<< /Type /Page /Parent 8 0 R /MediaBox [612 792 0 0] /Contents [7 0 R] >>\nendobj\n"
            "5 0 obj\n<< /Fields [] /NeedAppearances true /DA (/Helv 0 Tf) /Q 1.5 >>\nendobj\n"
            "6 0 obj\n<< /Type /Page /Parent 4 0 R >>\nendobj\n"
            "7 0 obj\n<< /Length 0 >>\nstream\n\nendstream\nendobj\n"
            "8 0 obj\n<< /Parent 4 0 R >>\nendobj\n"
            "trailer\n<< /Root 1 0 R /Size 10 /Encrypt << /R 3 >> >>\n%%EOF\n";
        auto loaded = open_document(as_bytes(text));
        if (!loaded.ok()) __builtin_trap();
        return std::move(*loaded);
    }();
    return document;
}

bool trimmed(const std::string& s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    return s.empty() || (!space(s.front()) && !space(s.back()));
}

}  // namespace

OSTRIVEL_FUZZ_TARGET(arlington) {
    auto rows = parse_arlington_tsv(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!rows.ok()) return 0;
    if (rows->size() > kMaxArlingtonRowsPerModel) __builtin_trap();
    for (const ArlingtonKeyRow& row : *rows)
        for (const std::string* field : {&row.key, &row.type, &row.since, &row.deprecated, &row.required,
                                         &row.indirect, &row.inheritable})
            if (!trimmed(*field) || field->find('\t') != std::string::npos || field->find('\n') != std::string::npos)
                __builtin_trap();

    ArlingtonModelSet models{{"Catalog", *rows}, {"AcroForm", *rows}, {"PageObject", *rows}};
    ValidationReport report = validate_document(fixture(), &models);
    bool has_error = false;
    for (const Finding& finding : report.findings) {
        has_error |= finding.severity == Severity::Error;
        if (!is_valid_utf8(finding.message)) __builtin_trap();
    }
    if (report.is_valid == has_error || report.arlington_models_loaded != 3) __builtin_trap();
    if (!is_valid_utf8(validation_report_to_json(report))) __builtin_trap();
    return 0;
}
