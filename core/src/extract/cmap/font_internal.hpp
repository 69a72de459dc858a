// Helpers shared by the font code and the content interpreter: a font's standard-font class is
// worked out once per shown string, not once per glyph, and decoded glyphs reuse one buffer.
#pragma once

#include <cstdint>
#include <functional>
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

// The codes of a shown string in order, each with its text (valid while the call lasts), as
// decode_with_cmap splits them; stops early, returning false, when `visit` returns false.
bool for_each_cmap_code(const ToUnicodeMap& map, ByteView bytes,
                        const std::function<bool(std::string_view text, uint32_t code)>& visit);

// decode_shown_string into a caller's buffer (cleared first). Glyph texts can be far longer
// than the bytes that show them (a long ToUnicode entry or glyph name, once per code): the
// decoding stops, returning false, as soon as the texts pass `text_limit` bytes.
bool decode_shown_string_into(const ExtractionFont& font, std::optional<StandardFont> metrics, ByteView bytes,
                              std::vector<DecodedGlyph>& out, uint64_t text_limit = UINT64_MAX);

}  // namespace ostrivel
