// Oracles for the codec tests: qpdf decoding a stream we build, and Python (Pillow, zlib,
// base64, pikepdf) producing or checking data.
#pragma once

#include <optional>
#include <string>

#include "ostrivel/object.hpp"
#include "testing/testing.hpp"

namespace ostrivel::testing {

// Runs a Python script with the given arguments and returns its standard output, or none when
// it fails.
inline std::optional<std::string> run_python(const TempDir& dir, const std::string& script,
                                             const std::string& args = "") {
    std::string path = dir.file("script.py");
    write_file(path, script);
    CommandResult r = run_command(std::string(kPython) + " " + path + " " + args + " 2>/dev/null");
    if (r.status != 0) return std::nullopt;
    return r.out;
}

// The stream data as qpdf decodes it, for a stream with the given dictionary entries (PDF syntax,
// without /Length) and stored bytes; none when qpdf refuses.
inline std::optional<std::string> qpdf_decode(const std::string& dict_entries, const std::string& data) {
    TempDir dir;
    std::string pdf = make_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                                "<< " + dict_entries + " /Length " + std::to_string(data.size()) +
                                    " >>\nstream\n" + data + "\nendstream"});
    write_file(dir.file("in.pdf"), pdf);
    // Exit status 3 means success with warnings.
    CommandResult r = run_command("qpdf --show-object=3 --filtered-stream-data " + dir.file("in.pdf") +
                                  " 2>/dev/null");
    if (r.status != 0 && r.status != 3) return std::nullopt;
    return r.out;
}

}  // namespace ostrivel::testing
