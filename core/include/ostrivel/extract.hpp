// Content extraction: glyph names, fonts and encodings, page text and tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrivel {

// ---------------------------------------------------------------------------------------------
// Glyph names

// The text a glyph name of a simple font's /Differences stands for: suffixes after '.' are
// dropped, '_' joins ligature parts, "uniXXXX..." and "uXXXX[XX]" name code points, a one-byte
// ASCII name is itself, and a short list of common names is known. Absent for any other name;
// a present result is never empty.
std::optional<std::string> glyph_name_to_unicode(std::string_view name);

}  // namespace ostrivel
