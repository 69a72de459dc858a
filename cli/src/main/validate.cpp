// validate: the ISO 32000-2 checks and, with a model directory, the Arlington checks; prints the
// report JSON and fails when the report holds an error.
#include "cli.hpp"
#include "ostrivel/validate.hpp"

namespace ostrivel::cli {

CommandResult cmd_validate(const std::string& input, const std::optional<std::string>& arlington_dir) {
    auto bytes = read_whole_file(input);
    if (!bytes.ok()) return bytes.error().detail;
    // The file is judged as stored: an encrypted file needs no password for its structure, and
    // its encryption dictionary is one of the things checked.
    auto doc = load_document(*bytes, Limits{}, true);
    if (!doc.ok()) return pdf_error_text(doc.error());
    std::optional<ArlingtonModelSet> models;
    if (arlington_dir) {
        auto loaded = load_arlington_dir(*arlington_dir);
        if (!loaded.ok()) return pdf_error_text(loaded.error());
        models = std::move(*loaded);
    }
    ValidationReport report = validate_document(*doc, models ? &*models : nullptr);
    std::string json = validation_report_to_json(report);
    json += '\n';
    if (auto error = write_stdout(json)) return error;
    if (auto error = flush_stdout()) return error;
    if (!report.is_valid) return std::string("Validation failed");
    return std::nullopt;
}

}  // namespace ostrivel::cli
