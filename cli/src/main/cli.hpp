// The command-line program: dispatch, the steps every command shares, and the commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrivel/document.hpp"
#include "ostrivel/writer.hpp"

namespace ostrivel::cli {

// A handler's outcome: nothing on success, else the complete error text.
using CommandResult = std::optional<std::string>;

int cli_main(const std::vector<std::string>& arguments);

// Common steps.
// The file's bytes, or an Io error whose detail is the text io_error_text gives.
Result<Bytes> read_whole_file(const std::string& path);
// Writes the bytes to a temporary file beside `path` and renames it over `path` only when every
// byte is on disk, so a failed command never leaves a half-written file or destroys its input
// (an output path equal to the input path is safe).
std::optional<std::string> write_whole_file(const std::string& path, ByteView bytes);
// Reads and opens an input whose content a command works on: an encrypted file is opened with
// the empty user password, as viewers do, and fails with the Encryption error otherwise.
Result<Document> load_input(const std::string& path);
// Writes the document as write_document gives it into the file at `path`, piece by piece as the
// writer makes it, with the guarantees of write_whole_file. The text of a writer failure is its
// pdf_error_text and wins over a failure of the file, as when the bytes are made first.
CommandResult write_document_file(const std::string& path, const Document& document, const WriteOptions& options);
// A document as a command writes it: the classic layout, no file identifier given.
Result<Bytes> write_output(const Document& document);
// write_output's bytes put at `path` by write_document_file.
CommandResult write_output_file(const std::string& path, const Document& document);
std::string io_error_text(int error_number);
std::string pdf_error_text(const PdfError& error);
// The text of a load_input failure: a reading failure shows the system's text alone, a loading
// failure its kind's prefix and detail.
std::string input_error_text(const PdfError& error);

CommandResult cmd_inspect(const std::string& input);
CommandResult cmd_generate(const std::string& output, const std::string& text);
// Prints the validation report of the file, checked against the Arlington models of the
// directory when one is given; fails with "Validation failed" when the report holds an error.
CommandResult cmd_validate(const std::string& input, const std::optional<std::string>& arlington_dir);
CommandResult cmd_merge(const std::string& output, const std::vector<std::string>& inputs);
CommandResult cmd_split(const std::string& input, const std::string& directory);
// Where split writes page `page_number` (from 1): page_0001.pdf in the directory, wider numbers
// in full; no separator is added to an empty directory or one ending in "/".
std::string split_page_path(const std::string& directory, uint64_t page_number);

// Write to standard output; the io_error_text of a failed write. The dispatcher flushes after
// every command that succeeded, so that output the system could not take is never reported as
// success; a command that reports a failure of its own after printing flushes first, so that a
// lost report shows as the I/O error it is.
std::optional<std::string> write_stdout(std::string_view text);
std::optional<std::string> flush_stdout();
CommandResult cmd_extract_text(const std::string& input);
// The format word selects "csv", "md" or "markdown"; anything else, or none, gives JSON.
CommandResult cmd_extract_tables(const std::string& input, const std::optional<std::string>& format_word);

CommandResult cmd_form_list(const std::string& input);
CommandResult cmd_form_fill(const std::string& input, const std::string& output,
                            const std::vector<std::string>& assignments);
CommandResult cmd_form_flatten(const std::string& input, const std::string& output);

// Redacts the secrets (marked case-sensitively, then applied with metadata and structure texts
// removed) and writes the result only after the forensic audit of the written bytes passed.
CommandResult cmd_redact(const std::string& input, const std::string& output, const std::vector<std::string>& secrets);

}  // namespace ostrivel::cli
