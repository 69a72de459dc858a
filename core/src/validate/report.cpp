// The ISO 32000-2 checks, the verdict and the report's JSON form.
#include <charconv>
#include <cmath>

#include "ostrivel/extract.hpp"
#include "validate/internal.hpp"

namespace ostrivel {

using validate_detail::make_finding;

// Nonzero finite numbers below 1e-4 or from 1e16 up in magnitude take the shortest exponent form;
// all others take the shortest fixed form. Zero is kept out of the exponent branch, so 0.0 and
// -0.0 come out as "0.0" and "-0.0".
std::string format_message_number(double value) {
    char buffer[64];
    double magnitude = std::fabs(value);
    if (std::isfinite(value) && value != 0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
        // Shortest digits in exponent form, written 1e16 and 2.5e-5 rather than 1e+16 and 2.5e-05.
        auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
        std::string_view text(buffer, size_t(end - buffer));
        // The exponent text starts right after the 'e', and the 'e' itself goes into `out`. For
        // 2.5e-5, to_chars writes "2.5e-05", `out` starts as "2.5e" and `exponent` is "-05".
        size_t e = text.find('e');
        std::string out(text.substr(0, e + 1));
        std::string_view exponent = text.substr(e + 1);
        if (exponent.front() == '+') exponent.remove_prefix(1);
        if (exponent.front() == '-') {
            out += '-';
            exponent.remove_prefix(1);
        }
        while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
        out += exponent;
        return out;
    }
    // Fixed form gives whole numbers with no point, so ".0" is added: 612 gives "612.0" and 1e15
    // gives sixteen digits and ".0". Non-finite values get no ".0".
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
    std::string out(buffer, size_t(end - buffer));
    if (std::isfinite(value) && out.find('.') == std::string::npos) out += ".0";
    return out;
}

namespace {

// These go into each finding's code field and name the ISO 32000-2 clause that was checked.
const char* const kRootCode = "ISO-32000-2-7.5.5";
const char* const kCatalogCode = "ISO-32000-2-7.7.2";
const char* const kFormCode = "ISO-32000-2-12.7.3.3";
const char* const kEncryptionCode = "ISO-32000-2-7.6.4";
const char* const kPageTreeCode = "ISO-32000-2-7.7.3";
const char* const kMediaBoxCode = "ISO-32000-2-7.7.3.3";

// A finding names an object only when the entry was written as an indirect reference. A direct
// dictionary gives no object, which shows as null in the JSON.
std::optional<ObjectId> reference_of(const PdfObject& value) {
    if (auto* ref = value.as_reference()) return *ref;
    return std::nullopt;
}

// A box is degenerate when it has no area or a number that is not finite; its corners may be
// given in either order.
bool degenerate(const Rectangle& box) {
    // The corners are only compared for equality, so a box given as [612 792 0 0] has area and
    // passes. [0 0 612 0] fails on y.
    for (double v : {box.x0, box.y0, box.x1, box.y1})
        if (!std::isfinite(v)) return true;
    return box.x0 == box.x1 || box.y0 == box.y1;
}

std::string box_text(const Rectangle& box) {
    std::string out = "[";
    for (double v : {box.x0, box.y0, box.x1, box.y1}) {
        // A separator goes before every number but the first, since after "[" the size is 1. This
        // gives "[0.0, 0.0, 612.0, 0.0]".
        if (out.size() > 1) out += ", ";
        out += format_message_number(v);
    }
    out += ']';
    return out;
}

void check_catalog(const Document& document, ObjectId root, const Dictionary& catalog,
                   validate_detail::ArlingtonChecker* arlington, std::vector<Finding>& findings) {
    // The name must match exactly, so /Type /catalog gets the missing-type finding.
    const PdfObject* type = catalog.get("Type");
    if (!type || !type->is_name("Catalog"))
        findings.push_back(make_finding(kCatalogCode, "Document Catalog missing required /Type /Catalog", root,
                                        Severity::Error));
    // Checking through entry_with_value means /Pages 9 0 R naming an object the file lacks counts
    // as missing.
    if (!validate_detail::entry_with_value(document, catalog, "Pages"))
        findings.push_back(make_finding(kCatalogCode, "Document Catalog missing required /Pages reference", root,
                                        Severity::Error));
    // The result is ignored, since a set with no Catalog model just skips this check.
    if (arlington) arlington->check("Catalog", root, catalog, findings);

    const PdfObject* form_value = catalog.get("AcroForm");
    if (!form_value) return;
    auto form = resolve(document, *form_value);
    // A form that is absent, cannot be resolved or is not a dictionary adds no finding here.
    if (!form.ok() || !(*form)->as_dict()) return;
    const Dictionary& form_dict = *(*form)->as_dict();
    // The effective version counts, so a 1.7 header raised to 2.0 by the catalog's /Version is
    // checked.
    if (document.effective_version.major >= 2) {
        const PdfObject* need = form_dict.get("NeedAppearances");
        // The value is read as written, not resolved. So /NeedAppearances 4 0 R pointing at true
        // adds no finding, and neither does false.
        if (need && need->as_bool() && *need->as_bool())
            findings.push_back(make_finding(kFormCode,
                                            "/NeedAppearances true is deprecated and disallowed in strict PDF 2.0 "
                                            "AcroForms",
                                            reference_of(*form_value), Severity::Error));
    }
    // The published model set names the interactive form dictionary's model InteractiveForm.
    if (arlington && form_value->as_reference() &&
        !arlington->check("AcroForm", *form_value->as_reference(), form_dict, findings))
        arlington->check("InteractiveForm", *form_value->as_reference(), form_dict, findings);
}

void check_encryption(const Document& document, std::vector<Finding>& findings) {
    const PdfObject* encrypt = document.trailer.get("Encrypt");
    if (!encrypt) return;
    auto dictionary = resolve(document, *encrypt);
    if (!dictionary.ok() || !(*dictionary)->as_dict()) return;
    const PdfObject* revision = (*dictionary)->as_dict()->get("R");
    const int64_t* r = revision ? revision->as_int() : nullptr;
    // Only an integer R from 1 to 4 warns. R 6, a real such as 3.0, or an absent R add nothing.
    if (!r || *r < 1 || *r > 4) return;
    findings.push_back(make_finding(kEncryptionCode,
                                    "Legacy encryption revision R=" + std::to_string(*r) +
                                        " is deprecated in PDF 2.0 (use R=6 AES-256)",
                                    reference_of(*encrypt), Severity::Warning));
}

}  // namespace

// Findings come out in a fixed order: root and catalog, then encryption, then page tree, then for
// each page its MediaBox and then its PageObject model.
ValidationReport validate_document(const Document& document, const ArlingtonModelSet* models) {
    ValidationReport report;
    const bool is_pdf2 = document.effective_version.major >= 2;
    std::optional<validate_detail::ArlingtonChecker> arlington;
    if (models) arlington.emplace(document, *models, is_pdf2);
    auto& findings = report.findings;

    auto root = root_id(document);
    if (!root.ok()) {
        // A root that cannot be found is reported with no object. The page tree is still checked
        // below on its own.
        findings.push_back(make_finding(kRootCode, format_error(root.error()), std::nullopt, Severity::Error));
    } else if (auto catalog = get_catalog(document); catalog.ok()) {
        check_catalog(document, *root, **catalog, arlington ? &*arlington : nullptr, findings);
    }

    // Legacy encryption is only a warning, and only when the effective version is 2.0 or later.
    if (is_pdf2) check_encryption(document, findings);

    auto pages = list_pages(document);
    if (!pages.ok()) {
        findings.push_back(make_finding(kPageTreeCode, "Invalid page tree: " + format_error(pages.error()),
                                        std::nullopt, Severity::Error));
    } else {
        // page_count stays at its default when the page tree cannot be listed.
        report.page_count = pages->size();
        for (const PageInfo& page : *pages) {
            if (degenerate(page.media_box))
                findings.push_back(make_finding(kMediaBoxCode,
                                                "Page " + std::to_string(page.index) + " has degenerate /MediaBox " +
                                                    box_text(page.media_box),
                                                page.id, Severity::Error));
            // Without a model set, only the MediaBox check runs for each page.
            if (!arlington) continue;
            auto object = get_object(document, page.id);
            // A page that cannot be fetched, or is not a dictionary, is skipped without a finding.
            if (object.ok() && (*object)->as_dict()) arlington->check("PageObject", page.id, *(*object)->as_dict(), findings);
        }
    }

    // Only errors clear is_valid, so a report with nothing but warnings stays valid.
    for (const Finding& finding : findings)
        if (finding.severity == Severity::Error) report.is_valid = false;
    report.pdf_version = std::to_string(document.effective_version.major) + "." +
                         std::to_string(document.effective_version.minor);
    // This is zero when no model set was passed.
    report.arlington_models_loaded = models ? models->size() : 0;
    return report;
}

// Keys are written in a fixed order. Strings go through json_escape, and counts are written as
// bare numbers.
std::string validation_report_to_json(const ValidationReport& report) {
    std::string out;
    out.reserve(128 + report.findings.size() * 160);
    out += "{\"is_valid\":";
    out += report.is_valid ? "true" : "false";
    out += ",\"pdf_version\":\"";
    json_escape(report.pdf_version, out);
    out += "\",\"page_count\":";
    out += std::to_string(report.page_count);
    out += ",\"arlington_models_loaded\":";
    out += std::to_string(report.arlington_models_loaded);
    out += ",\"findings\":[";
    for (size_t i = 0; i < report.findings.size(); ++i) {
        const Finding& finding = report.findings[i];
        if (i) out += ',';
        out += "{\"severity\":\"";
        // Any severity other than Error is written as "warning".
        out += finding.severity == Severity::Error ? "error" : "warning";
        out += "\",\"code\":\"";
        json_escape(finding.code, out);
        out += "\",\"obj_ref\":";
        if (finding.obj_ref) {
            // obj_ref is a string such as "12 3 R", or JSON null when the finding has no object.
            out += '"';
            out += std::to_string(finding.obj_ref->number);
            out += ' ';
            out += std::to_string(finding.obj_ref->generation);
            out += " R\"";
        } else {
            out += "null";
        }
        out += ",\"message\":\"";
        json_escape(finding.message, out);
        out += "\"}";
    }
    out += "]}";
    return out;
}

}  // namespace ostrivel
