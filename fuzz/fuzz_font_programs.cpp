// Font programs as text extraction reads them for the text of their glyphs, each reader called
// directly on every input: a Type 1 program's built-in encoding, a CFF program's own encoding
// through its charset and strings, a TrueType program's post names, byte maps and the walk of its
// Unicode map, and an embedded encoding CMap's code space and CID entries; every glyph name found
// read as a character. Then the input is embedded as what its first bytes say it is, in a
// document made in memory: a TrueType program of a symbolic simple font and of a composite one,
// a CFF (/FontFile3) or Type 1 (/FontFile) program of a simple font that names StandardEncoding
// or no encoding (by the input's length), or else a Type 0 font's encoding CMap (its /UseCMap
// Identity-H by the input's length). The font is loaded as extraction loads it, read by its
// program's own encoding too, and every one-byte code and the input's first bytes are decoded.
#include <cstring>
#include <string_view>
#include <vector>

#include "extract/cmap/font_internal.hpp"
#include "fuzz_target.hpp"
#include "ostrivel/document.hpp"
#include "ostrivel/extract.hpp"
#include "ostrivel/fonts.hpp"

using namespace ostrivel;

namespace {

void read_names(const std::map<uint8_t, std::string>& names) {
    for (const auto& entry : names) (void)font_glyph_name_to_unicode(entry.second);
}

bool starts_with(ByteView input, std::string_view prefix) {
    return input.size() >= prefix.size() && std::memcmp(input.data(), prefix.data(), prefix.size()) == 0;
}

PdfObject reference(uint32_t number) { return PdfObject(ObjectId{number, 0}); }

uint32_t add_stream(Document& document, ByteView input, Dictionary dict = {}) {
    dict.set("Length", PdfObject(int64_t(input.size())));
    return add_object(document, PdfStream{std::move(dict), SharedBytes(Bytes(input.begin(), input.end()))});
}

Dictionary descriptor(std::string_view key, uint32_t program, int64_t flags) {
    Dictionary d;
    d.set("Type", PdfObject::name("FontDescriptor"));
    d.set("FontName", PdfObject::name("Fuzzed"));
    d.set("Flags", PdfObject(flags));
    d.set(key, reference(program));
    return d;
}

// Every one-byte code, then the input's first bytes as a shown string.
void decode(const ExtractionFont& font, ByteView input) {
    uint8_t codes[256];
    for (size_t i = 0; i < 256; ++i) codes[i] = uint8_t(i);
    (void)decode_shown_string(font, ByteView(codes, 256));
    (void)decode_shown_string(font, input.first(std::min<size_t>(input.size(), 512)));
}

void load_and_decode(const Document& document, const Dictionary& dict, ByteView input) {
    ExtractionFont font = load_extraction_font(document, PdfObject(dict));
    decode(font, input);
    if (!font.own_encoding_text.empty()) {
        read_by_own_encoding(font);
        decode(font, input);
    }
}

}  // namespace

OSTRIVEL_FUZZ_TARGET(font_programs) {
    const ByteView input(data, size);
    read_names(read_type1_encoding(input));
    read_names(read_cff_encoding(input));
    const TrueTypeGlyphText glyphs = read_truetype_glyph_text(input);
    for (const std::string& name : glyphs.names) (void)font_glyph_name_to_unicode(name);
    if (glyphs.characters.size() > glyphs.glyph_count) __builtin_trap();
    for (const char32_t c : {U'A', U' ', U'\u00E9', U'\u4E00', U'\U0001F600'}) (void)truetype_unicode_glyph(input, c);
    const EncodingCmap cmap = parse_encoding_cmap(input);
    if (cmap.cids.size() > kMaxCidRanges || cmap.codespace.size() > kMaxCodespaceRanges) __builtin_trap();

    Document document = new_document();
    Dictionary font;
    font.set("Type", PdfObject::name("Font"));
    font.set("BaseFont", PdfObject::name("Fuzzed"));
    const bool odd = size % 2 == 1;
    if (starts_with(input, std::string_view("\0\1\0\0", 4)) || starts_with(input, "true") ||
        starts_with(input, "OTTO")) {
        const uint32_t program = add_stream(document, input);
        const uint32_t simple = add_object(document, descriptor("FontFile2", program, 4));
        font.set("Subtype", PdfObject::name("TrueType"));
        font.set("FontDescriptor", reference(simple));
        load_and_decode(document, font, input);
        // The same program under a composite font, its CIDs its glyphs.
        Dictionary cid;
        cid.set("Type", PdfObject::name("Font"));
        cid.set("Subtype", PdfObject::name("CIDFontType2"));
        cid.set("BaseFont", PdfObject::name("Fuzzed"));
        cid.set("FontDescriptor", reference(add_object(document, descriptor("FontFile2", program, 4))));
        Dictionary composite;
        composite.set("Type", PdfObject::name("Font"));
        composite.set("Subtype", PdfObject::name("Type0"));
        composite.set("BaseFont", PdfObject::name("Fuzzed"));
        composite.set("Encoding", PdfObject::name("Identity-H"));
        composite.set("DescendantFonts", PdfObject(Array{PdfObject(std::move(cid))}));
        load_and_decode(document, composite, input);
        return 0;
    }
    const bool cff = size >= 2 && data[0] == 1 && data[1] == 0;
    const bool type1 = starts_with(input, "%!") || as_chars(input).find("eexec") != std::string_view::npos;
    if (cff || type1) {
        Dictionary stream;
        if (cff) stream.set("Subtype", PdfObject::name("Type1C"));
        const uint32_t program = add_stream(document, input, std::move(stream));
        font.set("Subtype", PdfObject::name("Type1"));
        font.set("FontDescriptor", reference(add_object(document, descriptor(cff ? "FontFile3" : "FontFile", program, 32))));
        if (!odd) font.set("Encoding", PdfObject::name("StandardEncoding"));
        load_and_decode(document, font, input);
        return 0;
    }
    Dictionary stream;
    stream.set("Type", PdfObject::name("CMap"));
    if (odd) stream.set("UseCMap", PdfObject::name("Identity-H"));
    font.set("Subtype", PdfObject::name("Type0"));
    font.set("Encoding", reference(add_stream(document, input, std::move(stream))));
    Dictionary cid;
    cid.set("Type", PdfObject::name("Font"));
    cid.set("Subtype", PdfObject::name("CIDFontType0"));
    cid.set("BaseFont", PdfObject::name("Fuzzed"));
    cid.set("DW", PdfObject(int64_t(500)));
    font.set("DescendantFonts", PdfObject(Array{PdfObject(std::move(cid))}));
    load_and_decode(document, font, input);
    return 0;
}
