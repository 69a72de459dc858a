// form-list, form-fill and form-flatten: the interactive form of a file.
#include "cli.hpp"
#include "ostrivel/forms.hpp"

namespace ostrivel::cli {

// Prints each field as "name (kind) = value" on one line each; the value is written raw, so a
// value holding a line feed spans two lines.
CommandResult cmd_form_list(const std::string& input) {
    auto document = load_input(input);
    // Load failures and library failures pass through different error formatters.
    if (!document.ok()) return input_error_text(document.error());
    auto fields = list_form_fields(*document);
    if (!fields.ok()) return pdf_error_text(fields.error());
    std::string out;
    for (const FormField& field : *fields) {
        out += field.name;
        out += " (";
        out += field_kind_name(field.kind);
        out += ") = ";
        out += field.value;
        out += '\n';
    }
    return write_stdout(out);
}

CommandResult cmd_form_fill(const std::string& input, const std::string& output,
                            const std::vector<std::string>& assignments) {
    auto document = load_input(input);
    if (!document.ok()) return input_error_text(document.error());
    FormFillValues values;
    // Each assignment splits at its first '=', so "a=b=c" sets a to "b=c"; a word without '=' is
    // skipped, and a later assignment to the same name replaces an earlier one.
    for (const std::string& assignment : assignments) {
        size_t equals = assignment.find('=');
        if (equals == std::string::npos) continue;
        values[assignment.substr(0, equals)] = assignment.substr(equals + 1);
    }
    auto count = fill_form_fields(*document, values);
    if (!count.ok()) return pdf_error_text(count.error());
    // The document is written even when no field was assigned.
    return write_output_file(output, *document);
}

CommandResult cmd_form_flatten(const std::string& input, const std::string& output) {
    auto document = load_input(input);
    if (!document.ok()) return input_error_text(document.error());
    auto count = flatten_form(*document);
    if (!count.ok()) return pdf_error_text(count.error());
    return write_output_file(output, *document);
}

}  // namespace ostrivel::cli
