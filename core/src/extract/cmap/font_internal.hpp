// Helpers shared by the font code and the content interpreter: a font's standard-font class is
// worked out once per shown string, not once per glyph, and decoded glyphs reuse one buffer.
#pragma once

#include <optional>
#include <vector>

#include "ostrivel/extract.hpp"
#include "ostrivel/fonts.hpp"

namespace ostrivel {

// The standard font whose metrics measure glyphs the font has no width for.
std::optional<StandardFont> font_metrics_class(const ExtractionFont& font);

// glyph_width with the font's class already known.
double glyph_width_with(const ExtractionFont& font, std::optional<StandardFont> metrics, uint32_t code,
                        std::string_view text);

// decode_shown_string into a caller's buffer (cleared first).
void decode_shown_string_into(const ExtractionFont& font, std::optional<StandardFont> metrics, ByteView bytes,
                              std::vector<DecodedGlyph>& out);

}  // namespace ostrivel
