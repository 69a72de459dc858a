// The TrueType reader, and what page generation does with a caller's font: glyph ids for some
// text, the font embedded into a new document, that document written and read back, and its
// ToUnicode CMap read by text extraction giving back the character of every glyph. Input
// that is no font is read as a bare cmap table and as a bare name table, so those readers get
// fuzzed without a table directory to get past.
#include "fuzz_target.hpp"
#include "ostrivel/document.hpp"
#include "ostrivel/extract.hpp"
#include "ostrivel/fonts.hpp"
#include "ostrivel/syntax.hpp"
#include "ostrivel/writer.hpp"

using namespace ostrivel;

OSTRIVEL_FUZZ_TARGET(truetype) {
    ByteView input(data, size);
    auto font = parse_truetype(input);
    if (!font.ok()) {
        (void)parse_cmap_table(input);
        (void)read_postscript_name(input);
        return 0;
    }
    GlyphEncoding encoded = encode_glyph_ids(*font, "Hello, w\xC3\xB6rld \xE2\x82\xAC \xF0\x9F\x98\x80 \xFF");
    Document document = new_document();
    (void)embed_truetype_font(*font, document, encoded.map);
    WriteOptions options;
    options.file_id = std::array<uint8_t, 16>{};
    auto written = write_document(document, options);
    if (!written.ok() || !load_document(*written, Limits{}, false).ok()) __builtin_trap();

    ToUnicodeMap to_unicode = parse_tounicode_cmap(as_bytes(build_to_unicode_cmap(encoded.map)));
    for (const auto& [glyph, character] : encoded.map) {
        const uint8_t code[2] = {uint8_t(glyph >> 8), uint8_t(glyph)};
        std::string expected;
        append_utf8(expected, character);
        auto decoded = decode_with_cmap(to_unicode, code);
        if (decoded.size() != 1 || decoded[0].first != expected) __builtin_trap();
    }
    return 0;
}
