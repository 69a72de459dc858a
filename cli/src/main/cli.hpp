// The command-line program: dispatch, the steps every command shares, and the commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ostrivel/document.hpp"

namespace ostrivel::cli {

// A handler's outcome: nothing on success, else the complete error text.
using CommandResult = std::optional<std::string>;

int cli_main(const std::vector<std::string>& arguments);

// Common steps.
// The file's bytes, or an Io error whose detail is the text io_error_text gives.
Result<Bytes> read_whole_file(const std::string& path);
std::optional<std::string> write_whole_file(const std::string& path, ByteView bytes);
std::string io_error_text(int error_number);
std::string pdf_error_text(const PdfError& error);

CommandResult cmd_inspect(const std::string& input);

}  // namespace ostrivel::cli
