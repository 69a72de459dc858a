// extract-text and extract-tables: the text of every page under a header line, and the detected
// tables as JSON, CSV or Markdown.
#include <cstdio>

#include "cli.hpp"
#include "ostrivel/extract.hpp"

namespace ostrivel::cli {

namespace {

// A field of a CSV record: quoted when it holds a comma, a double quote, a line feed or a
// carriage return (so that RFC 4180 readers read every cell back unchanged), double quotes doubled.
void append_csv_field(std::string_view text, std::string& out) {
    if (text.find_first_of(",\"\n\r") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// A Markdown table cell: backslashes escaped first, so that a cell's own backslash before a bar
// cannot undo the bar's escape, then bars escaped, then line feeds as spaces.
void append_markdown_cell(std::string_view text, std::string& out) {
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '|')
            out += "\\|";
        else if (c == '\n')
            out += ' ';
        else
            out += c;
    }
}

void append_csv(const TextGrid& grid, std::string& out) {
    for (const auto& row : grid) {
        for (size_t c = 0; c < row.size(); ++c) {
            if (c) out += ',';
            append_csv_field(row[c], out);
        }
        out += '\n';
    }
    out += '\n';
}

void append_markdown(const TextGrid& grid, std::string& out) {
    if (!grid.empty() && !grid[0].empty()) {
        for (size_t r = 0; r < grid.size(); ++r) {
            out += '|';
            for (const std::string& text : grid[r]) {
                out += ' ';
                append_markdown_cell(text, out);
                out += " |";
            }
            out += '\n';
            if (r == 0) {
                out += '|';
                for (size_t c = 0; c < grid[0].size(); ++c) out += " --- |";
                out += '\n';
            }
        }
    }
    out += "\n\n";
}

enum class TableFormat { Json, Csv, Markdown };

TableFormat table_format(const std::optional<std::string>& word) {
    if (word == "csv") return TableFormat::Csv;
    if (word == "md" || word == "markdown") return TableFormat::Markdown;
    return TableFormat::Json;
}

}  // namespace

CommandResult cmd_extract_text(const std::string& input) {
    auto document = load_input(input);
    if (!document.ok()) return input_error_text(document.error());
    auto extraction = start_text_extraction(*document);
    if (!extraction.ok()) return pdf_error_text(extraction.error());
    // Each page is written as soon as it is made, so that a long document costs one page's
    // records and never its whole text (which compressed content can make far larger than the
    // file). A page that fails ends the output there, after the pages before it.
    PageText page;
    std::string out;
    for (uint64_t i = 0; i < extraction->pages.size(); ++i) {
        auto made = extract_page_text(*extraction, i, page);
        if (!made.ok()) return pdf_error_text(made.error());
        // A page read only up to a bound is not shown cut short.
        if (!page.past_bound.empty())
            return pdf_error_text(
                PdfError::security_limit("page " + std::to_string(page.page_index + 1) + ": " + page.past_bound));
        out.clear();
        out += "--- Page " + std::to_string(page.page_index + 1) + " ---\n";
        out += page.text;
        out += '\n';
        if (auto error = write_stdout(out)) return error;
    }
    return std::nullopt;
}

CommandResult cmd_extract_tables(const std::string& input, const std::optional<std::string>& format_word) {
    auto document = load_input(input);
    if (!document.ok()) return input_error_text(document.error());
    auto tables = detect_tables(*document);
    if (!tables.ok()) return pdf_error_text(tables.error());
    std::string out;
    switch (table_format(format_word)) {
    case TableFormat::Json:
        out += '[';
        for (size_t i = 0; i < tables->size(); ++i) {
            if (i) out += ',';
            out += table_to_json((*tables)[i]);
        }
        out += "]\n";
        break;
    case TableFormat::Csv:
    case TableFormat::Markdown:
        for (const ExtractedTable& table : *tables) {
            auto grid = table_text_grid(table);
            if (!grid.ok()) return pdf_error_text(grid.error());
            if (table_format(format_word) == TableFormat::Csv)
                append_csv(*grid, out);
            else
                append_markdown(*grid, out);
        }
        break;
    }
    return write_stdout(out);
}

}  // namespace ostrivel::cli
