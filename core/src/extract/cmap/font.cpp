// Extraction fonts: what a page font says about the text and the advance of its codes.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "extract/cmap/font_internal.hpp"
#include "fonts/standard_encodings.hpp"
#include "object/byte_order.hpp"

#include "ostrivel/filters.hpp"
#include "ostrivel/fonts.hpp"
#include "ostrivel/syntax.hpp"
#include "syntax/unicode_properties.hpp"

namespace ostrivel {

namespace {

// Mac OS Roman at 0x80..0xFF, the version with the euro sign at 0xDB.
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 0x80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 0x88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 0x90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 0x98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // 0xA0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // 0xA8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // 0xB0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // 0xB8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // 0xC0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // 0xC8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // 0xD0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // 0xD8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // 0xE0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // 0xE8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // 0xF0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // 0xF8
};

}  // namespace

std::string_view base_text(SimpleEncoding encoding, uint8_t b, std::string& own) {
    char32_t c = 0;
    switch (encoding) {
    case SimpleEncoding::Standard: return standard_encodings::kStandard[b];
    case SimpleEncoding::Symbol: return standard_encodings::kSymbol[b];
    case SimpleEncoding::ZapfDingbats: return standard_encodings::kZapfDingbats[b];
    case SimpleEncoding::MacExpert: return standard_encodings::kMacExpert[b];
    case SimpleEncoding::MacRoman: c = b < 0x80 ? char32_t(b) : char32_t(kMacRomanHigh[b - 0x80]); break;
    case SimpleEncoding::WinAnsi:
        c = win_ansi_char(b);
        // The codes the code page leaves undefined, and DEL, show the bullet in PDF's WinAnsi.
        if (b == 0x7F || (b >= 0x80 && b <= 0x9F && c == b)) c = 0x2022;
        break;
    }
    own.clear();
    if (!is_control_character(c)) append_utf8(own, c);
    return own;
}

namespace {

// The base encoding a name of /Encoding or /BaseEncoding gives a simple font whose own encoding
// is `own`; none for a name that gives it none (its own stands). The Symbol and ZapfDingbats fonts
// keep their own under StandardEncoding, as a TrueType font that stands for no standard font
// keeps WinAnsi; the other names hold for every font.
std::optional<SimpleEncoding> named_encoding(std::string_view name, SimpleEncoding own, bool truetype) {
    if (name == "WinAnsiEncoding") return SimpleEncoding::WinAnsi;
    if (name == "MacRomanEncoding") return SimpleEncoding::MacRoman;
    if (name == "MacExpertEncoding") return SimpleEncoding::MacExpert;
    if (name != "StandardEncoding") return std::nullopt;
    if (own == SimpleEncoding::Symbol || own == SimpleEncoding::ZapfDingbats) return own;
    return truetype && own == SimpleEncoding::WinAnsi ? SimpleEncoding::WinAnsi : SimpleEncoding::Standard;
}

// The first character of UTF-8 text (the text is valid UTF-8: it was made by this module).
char32_t first_char(std::string_view text) {
    size_t length = 0;
    return decode_utf8_at(reinterpret_cast<const unsigned char*>(text.data()), text.size(), length);
}

uint32_t saturating_add(uint32_t a, uint64_t b) {
    uint64_t sum = uint64_t(a) + b;
    return sum > UINT32_MAX ? UINT32_MAX : uint32_t(sum);
}

double own_space_width(const ExtractionFont& font);
double type3_em_scale(const ExtractionFont& font, const Array* matrix);

// The text of a glyph name of a /Differences array or a program's encoding, by the longer list of
// names font programs use (which holds the short list with the same texts), so that a glyph named
// for an accented letter or a Greek one reads as that; in the ZapfDingbats font, by its own names
// first. A name for NUL gives no text.
std::optional<std::string> glyph_text(std::string_view name, bool dingbats) {
    if (dingbats) {
        const auto& names = standard_encodings::kZapfDingbatsNames;
        auto it = std::lower_bound(std::begin(names), std::end(names), name,
                                   [](const standard_encodings::GlyphText& e, std::string_view n) { return e.name < n; });
        if (it != std::end(names) && it->name == name) return std::string(it->text);
    }
    auto text = font_glyph_name_to_unicode(name);
    if (text && *text == std::string_view("\0", 1)) text->clear();
    return text;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_digit(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Glyph names that are numbers, as some drivers write every name of a /Differences array: a
// letter or two and decimal digits ("g81", "Cd117"), or a letter or none and two hexadecimal
// digits ("G51", "6e"), the latter where some name holds a hexadecimal letter after its first
// character ("G4e", "1a", but not "a1"). Readers
// take such a name for the character its number gives where the name means nothing of its own,
// but only in an array that names every glyph so and gives no code past 5 by number (its codes
// start at the beginning of the code range and run on): other arrays are read by names alone.
struct NumericNames {
    bool on = false;
    bool hex = false;
};

bool decimal_name(std::string_view name) {
    size_t letters = 0;
    while (letters < name.size() && letters <= 2 && is_letter(name[letters])) ++letters;
    if (letters > 2 || letters == name.size()) return false;
    return std::all_of(name.begin() + letters, name.end(), is_digit);
}

bool hex_name(std::string_view name) {
    if (name.size() != 2 && !(name.size() == 3 && is_letter(name[0]))) return false;
    return hex_digit(name[name.size() - 2]) >= 0 && hex_digit(name[name.size() - 1]) >= 0;
}

NumericNames numeric_names(const Array& differences, bool dingbats) {
    NumericNames numeric;
    bool any = false;
    for (const PdfObject& element : differences) {
        if (auto* i = element.as_int()) {
            if (*i > 5) return {};
        } else if (auto* name = element.as_name()) {
            const std::string_view n = name->bytes;
            any = true;
            if (!numeric.hex && hex_name(n) && std::any_of(n.begin() + 1, n.end(), [](char c) { return !is_digit(c); }) &&
                !glyph_text(n, dingbats))
                numeric.hex = true;
        }
    }
    if (!any) return {};
    for (const PdfObject& element : differences)
        if (auto* name = element.as_name(); name && !(numeric.hex ? hex_name(name->bytes) : decimal_name(name->bytes)))
            return {};
    numeric.on = true;
    return numeric;
}

// The text of a numeric glyph name (of the form `numeric` says): the character of its number,
// empty for NUL or a number that is none.
std::string numeric_name_text(std::string_view name, NumericNames numeric) {
    uint32_t value = 0;
    if (numeric.hex) {
        value = uint32_t(hex_digit(name[name.size() - 2]) * 16 + hex_digit(name[name.size() - 1]));
    } else {
        for (char c : name) {
            if (!is_digit(c)) continue;
            value = value * 10 + uint32_t(c - '0');
            if (value > 0x10FFFF) return {};
        }
    }
    std::string text;
    if (value != 0 && !(value >= 0xD800 && value <= 0xDFFF)) append_utf8(text, value);
    return text;
}

// The text of a code whose glyph name means nothing, noted in the font: the code read as a
// Latin-1 character, as readers read it (NUL is nothing).
std::string unknown_name_text(uint8_t code, ExtractionFont& font) {
    font.unknown_names.set(code);
    std::string text;
    if (code != 0) append_utf8(text, code);
    return text;
}

void read_differences(const Array& differences, bool dingbats, ExtractionFont& font) {
    const NumericNames numeric = numeric_names(differences, dingbats);
    uint32_t code = 0;
    for (const PdfObject& element : differences) {
        if (auto* i = element.as_int()) {
            if (*i >= 0 && *i <= 255) code = uint32_t(*i);
        } else if (auto* name = element.as_name()) {
            if (code > 255) continue;
            font.unknown_names.reset(code);
            if (auto text = glyph_text(name->bytes, dingbats))
                font.differences[uint8_t(code)] = std::move(*text);
            else if (numeric.on)
                font.differences[uint8_t(code)] = numeric_name_text(name->bytes, numeric);
            else
                font.differences[uint8_t(code)] = unknown_name_text(uint8_t(code), font);
            ++code;
        }
    }
}

// The text of a glyph of a TrueType program: its post name, else the character the program's
// Unicode map gives it.
std::optional<std::string> truetype_glyph_text(const TrueTypeGlyphText& program, uint16_t glyph) {
    if (glyph == 0) return std::nullopt;
    if (glyph < program.names.size() && !program.names[glyph].empty())
        if (auto text = glyph_text(program.names[glyph], false); text && !text->empty()) return text;
    if (glyph < program.characters.size() && program.characters[glyph] != 0) {
        std::string text;
        append_utf8(text, program.characters[glyph]);
        return text;
    }
    return std::nullopt;
}

// The font program of a font descriptor, decoded, with its kind: 1 (/FontFile, Type 1), 2
// (/FontFile2, TrueType) or 3 (/FontFile3). `bounded` when its data pass the decoding bounds.
struct FontProgram {
    int kind = 0;
    std::optional<Bytes> data;
    bool bounded = false;
};
FontProgram font_program(const Document& document, const Dictionary& descriptor) {
    static constexpr std::pair<std::string_view, int> kKinds[] = {{"FontFile", 1}, {"FontFile2", 2}, {"FontFile3", 3}};
    for (auto [key, kind] : kKinds) {
        const PdfObject* file = resolve_or_null(document, descriptor.get(key));
        const PdfStream* stream = file ? file->as_stream() : nullptr;
        if (!stream) continue;
        auto data = decode_stream_data(*stream, document.limits);
        if (!data.ok()) return FontProgram{kind, std::nullopt, data.error().kind == ErrorKind::SecurityLimit};
        return FontProgram{kind, std::move(*data)};
    }
    return {};
}

// program_text of a simple font whose dictionary leaves its codes to the program: a Type 1
// program's built-in encoding, or a symbolic TrueType program's byte maps. Where the dictionary
// names StandardEncoding (`standard_named`) over a Type 1 or CFF program, the program's own
// encoding goes to own_encoding_text instead.
void read_simple_program(const Document& document, const Dictionary& descriptor, bool encoding_given,
                         bool standard_named, bool dingbats, ExtractionFont& font) {
    const PdfObject* flags = descriptor.get("Flags");
    const bool symbolic = flags && flags->as_int() && (*flags->as_int() & 4) != 0;
    const FontProgram program = font_program(document, descriptor);
    const bool own_encoding = (program.kind == 1 || program.kind == 3) && (!encoding_given || standard_named);
    const bool byte_maps = program.kind == 2 && (symbolic || !encoding_given);
    if (program.bounded && (own_encoding || byte_maps)) font.program_bounded = true;
    if (!program.data) return;
    const Bytes& data = *program.data;
    if (own_encoding) {
        const auto names = program.kind == 1 ? read_type1_encoding(data) : read_cff_encoding(data);
        std::string own;
        for (const auto& [code, name] : names) {
            if (name == ".notdef") continue;
            auto text = glyph_text(name, dingbats);
            // (A name of /Differences, which wins, tells the code's glyph instead.)
            if (!text && font.differences.contains(code)) continue;
            if (!encoding_given) {
                font.program_text[code] = text ? std::move(*text) : unknown_name_text(code, font);
                continue;
            }
            // Under a named StandardEncoding only what the program's encoding says otherwise is
            // kept: the codes a reader of that encoding reads another way.
            if (font.differences.contains(code) || (font.to_unicode && cmap_text(*font.to_unicode, 1, code)) ||
                (text && *text == base_text(SimpleEncoding::Standard, code, own)))
                continue;
            if (!text) {
                // A name that means nothing reads as the code's own character, as readers read it.
                text.emplace();
                if (code != 0) append_utf8(*text, code);
            }
            font.own_encoding_text[code] = std::move(*text);
        }
    } else if (byte_maps) {
        const TrueTypeGlyphText glyphs = read_truetype_glyph_text(data);
        if (glyphs.bounded) font.program_bounded = true;
        if (!glyphs.has_byte_map) return;
        for (uint32_t code = 0; code < 256; ++code)
            if (auto text = truetype_glyph_text(glyphs, glyphs.byte_glyphs[code])) font.program_text[code] = std::move(*text);
    }
}

// program_text of a composite font with a TrueType program: each CID through /CIDToGIDMap
// (the identity when absent or /Identity) to its glyph.
void read_cid_program(const Document& document, const Dictionary& descendant, ExtractionFont& font) {
    const PdfObject* descriptor = resolve_or_null(document, descendant.get("FontDescriptor"));
    if (!descriptor || !descriptor->as_dict()) return;
    const FontProgram program = font_program(document, *descriptor->as_dict());
    if (program.kind != 2) return;
    font.program_bounded = program.bounded;
    if (!program.data) return;
    const TrueTypeGlyphText glyphs = read_truetype_glyph_text(*program.data);
    if (glyphs.bounded) font.program_bounded = true;
    if (glyphs.names.empty() && glyphs.characters.empty()) return;
    const PdfObject* map = resolve_or_null(document, descendant.get("CIDToGIDMap"));
    if (const PdfStream* stream = map ? map->as_stream() : nullptr) {
        auto data = decode_stream_data(*stream, document.limits);
        if (!data.ok()) {
            if (data.error().kind == ErrorKind::SecurityLimit) font.program_bounded = true;
            return;
        }
        for (size_t cid = 0; 2 * cid + 1 < data->size() && cid <= 0xFFFF; ++cid) {
            const uint16_t glyph = load_be16(data->data() + 2 * cid);
            if (auto text = truetype_glyph_text(glyphs, glyph)) font.program_text[uint32_t(cid)] = std::move(*text);
        }
        return;
    }
    auto hint = font.program_text.end();
    for (uint32_t glyph = 1; glyph < glyphs.glyph_count; ++glyph)
        if (auto text = truetype_glyph_text(glyphs, uint16_t(glyph)))
            hint = std::next(font.program_text.insert_or_assign(hint, glyph, std::move(*text)));
}

// The form of a predefined Unicode CMap's codes, by its name: UniJIS-UTF16-H, UniGB-UCS2-V,
// UniJIS-UCS2-HW-H and the like.
UnicodeCodes unicode_codes_of(std::string_view name) {
    if (!name.ends_with("-H") && !name.ends_with("-V")) return UnicodeCodes::None;
    name.remove_suffix(2);
    if (name.ends_with("-HW")) name.remove_suffix(3);
    static constexpr std::pair<std::string_view, UnicodeCodes> kForms[] = {
        {"-UCS2", UnicodeCodes::Ucs2}, {"-UTF16", UnicodeCodes::Utf16}, {"-UTF8", UnicodeCodes::Utf8},
        {"-UTF32", UnicodeCodes::Utf32}};
    for (auto [suffix, form] : kForms)
        if (name.ends_with(suffix)) return form;
    return UnicodeCodes::None;
}

// One code of a string in a Unicode form: its byte length and its character.
struct UnicodeStep {
    size_t length;
    char32_t character;  // U+FFFD for a byte that starts no UTF-8 sequence
};

UnicodeStep unicode_step(UnicodeCodes form, ByteView bytes, size_t p) {
    const size_t remaining = bytes.size() - p;
    switch (form) {
    case UnicodeCodes::Utf16:
        if (remaining >= 4) {
            const uint32_t high = code_at(bytes, p, 2), low = code_at(bytes, p + 2, 2);
            if (high >= 0xD800 && high <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF)
                return {4, char32_t(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00))};
        }
        [[fallthrough]];
    case UnicodeCodes::Ucs2:
        if (remaining >= 2) return {2, char32_t(code_at(bytes, p, 2))};
        break;
    case UnicodeCodes::Utf8: {
        const uint8_t lead = bytes[p];
        const size_t n = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                                       : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
        if (n == 1) return {1, lead};
        if (n == 0 || n > remaining) return {1, 0xFFFD};
        uint32_t value = lead & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            if ((bytes[p + k] & 0xC0) != 0x80) return {1, 0xFFFD};
            value = value << 6 | (bytes[p + k] & 0x3F);
        }
        return {n, char32_t(value)};
    }
    case UnicodeCodes::Utf32:
        if (remaining >= 4) return {4, char32_t(code_at(bytes, p, 4))};
        break;
    case UnicodeCodes::None: break;
    }
    // The bytes left at the end, too few for a code: one code of their own value.
    return {remaining, char32_t(code_at(bytes, p, remaining))};
}

// Whether a CMap program sets its writing mode to 1 ("/WMode 1 def"); none where it sets none.
std::optional<bool> program_writing_mode(ByteView data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    constexpr std::string_view kKey = "/WMode";
    for (size_t at = text.find(kKey); at != std::string_view::npos; at = text.find(kKey, at + 1)) {
        size_t p = at + kKey.size();
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n')) ++p;
        if (p < text.size() && text[p] >= '0' && text[p] <= '9' && (p + 1 == text.size() || !std::isdigit(uint8_t(text[p + 1]))))
            return text[p] == '1';
    }
    return std::nullopt;
}

// The code space and CID ranges of an embedded encoding CMap, in the order they take effect:
// those of the CMap its /UseCMap names (an embedded one, or Identity) first, so that its own
// entries win. The chain is followed kMaxUseCmapDepth deep and through each stream once.
void read_encoding_cmap(const Document& document, const PdfStream& cmap, std::vector<const PdfStream*>& seen,
                        EncodingCmap& out) {
    if (std::find(seen.begin(), seen.end(), &cmap) != seen.end()) return;
    if (seen.size() >= kMaxUseCmapDepth) {
        out.bounded = true;
        return;
    }
    seen.push_back(&cmap);
    if (const PdfObject* base = resolve_or_null(document, cmap.dict.get("UseCMap"))) {
        if (const PdfStream* stream = base->as_stream()) {
            read_encoding_cmap(document, *stream, seen, out);
        } else if (base->is_name("Identity-H") || base->is_name("Identity-V")) {
            out.codespace.push_back(CodespaceRange{2, 0, 0xFFFF});
            out.cids.push_back(CidRange{2, 0, 0xFFFF, 0});
            out.vertical = base->is_name("Identity-V");
        }
    }
    if (const int64_t* mode = cmap.dict.get("WMode") ? cmap.dict.get("WMode")->as_int() : nullptr)
        out.vertical = *mode == 1;
    auto data = decode_stream_data(cmap, document.limits);
    if (!data.ok()) {
        if (data.error().kind == ErrorKind::SecurityLimit) out.bounded = true;
        return;
    }
    if (std::optional<bool> vertical = program_writing_mode(*data)) out.vertical = vertical;
    EncodingCmap own = parse_encoding_cmap(*data);
    out.bounded = out.bounded || own.bounded || out.codespace.size() + own.codespace.size() > kMaxCodespaceRanges ||
                  out.cids.size() + own.cids.size() > kMaxCidRanges;
    for (const CodespaceRange& range : own.codespace)
        if (out.codespace.size() < kMaxCodespaceRanges) out.codespace.push_back(range);
    for (const CidRange& range : own.cids)
        if (out.cids.size() < kMaxCidRanges) out.cids.push_back(range);
}

// CID ranges in the order they take effect, made disjoint and sorted: where a later range
// overlaps an earlier one, the later one wins for the codes they share.
std::vector<CidRange> disjoint_cid_ranges(const std::vector<CidRange>& ranges) {
    struct Span {
        uint32_t high, cid;
    };
    // Each range adds one span and splits at most one, so the map stays within twice the ranges.
    std::map<CmapCode, Span> spans;
    for (const CidRange& range : ranges) {
        const uint8_t n = range.byte_length;
        auto it = spans.lower_bound(CmapCode{n, range.low});
        // A span that starts before the range and reaches into it keeps its codes below the range,
        // and those above it when it reaches past the range.
        if (it != spans.begin()) {
            auto before = std::prev(it);
            const uint32_t start = before->first.code;
            const Span span = before->second;
            if (before->first.byte_length == n && span.high >= range.low) {
                before->second.high = range.low - 1;
                if (span.high > range.high)
                    spans.emplace_hint(it, CmapCode{n, range.high + 1},
                                       Span{span.high, saturating_add(span.cid, uint64_t(range.high) + 1 - start)});
            }
        }
        // Spans that start within the range go, but for the codes past its end.
        while (it != spans.end() && it->first.byte_length == n && it->first.code <= range.high) {
            const uint32_t start = it->first.code;
            const Span span = it->second;
            it = spans.erase(it);
            if (span.high > range.high) {
                spans.emplace_hint(it, CmapCode{n, range.high + 1},
                                   Span{span.high, saturating_add(span.cid, uint64_t(range.high) + 1 - start)});
                break;
            }
        }
        spans.insert_or_assign(CmapCode{n, range.low}, Span{range.high, range.cid});
    }
    std::vector<CidRange> out;
    out.reserve(spans.size());
    for (const auto& [start, span] : spans) out.push_back(CidRange{start.byte_length, start.code, span.high, span.cid});
    return out;
}

// The character collections whose CIDs readers take to text through tables of their own.
constexpr std::string_view kRegisteredOrderings[] = {"Japan1", "GB1", "CNS1", "Korea1"};

// "Adobe-Japan1" and the like, when the CID font's /CIDSystemInfo names a registered collection;
// else empty.
std::string registered_collection(const Document& document, const Dictionary& cid_font) {
    const PdfObject* info = resolve_or_null(document, cid_font.get("CIDSystemInfo"));
    const Dictionary* dict = info ? info->dict() : nullptr;
    if (!dict) return {};
    const PdfObject* registry = resolve_or_null(document, dict->get("Registry"));
    const PdfObject* ordering = resolve_or_null(document, dict->get("Ordering"));
    const PdfString* r = registry ? registry->as_string() : nullptr;
    const PdfString* o = ordering ? ordering->as_string() : nullptr;
    if (!r || !o || r->bytes != "Adobe") return {};
    for (std::string_view known : kRegisteredOrderings)
        if (o->bytes == known) return "Adobe-" + o->bytes;
    return {};
}

// A number or an integer of a width entry, where a reference may stand for it.
std::optional<double> number_at(const Document& document, const PdfObject* object) {
    const PdfObject* value = resolve_or_null(document, object);
    return value ? value->as_number() : std::nullopt;
}
const int64_t* integer_at(const Document& document, const PdfObject* object) {
    const PdfObject* value = resolve_or_null(document, object);
    return value ? value->as_int() : nullptr;
}

// Puts `span` (of CIDs `first` to `last`, with what it gives them) over the spans put before (by
// first CID, not overlapping): a later span wins for the CIDs they share. Each span adds one and
// splits at most one, so the map stays within twice the spans put.
template <class Span>
void put_span(std::map<uint32_t, Span>& spans, const Span& span) {
    auto it = spans.lower_bound(span.first);
    if (it != spans.begin()) {
        auto before = std::prev(it);
        const Span whole = before->second;
        if (whole.last >= span.first) {
            before->second.last = span.first - 1;
            if (whole.last > span.last) {
                Span tail = whole;
                tail.first = span.last + 1;
                spans.emplace_hint(it, tail.first, tail);
            }
        }
    }
    while (it != spans.end() && it->first <= span.last) {
        Span tail = it->second;
        it = spans.erase(it);
        if (tail.last > span.last) {
            tail.first = span.last + 1;
            spans.emplace_hint(it, tail.first, tail);
            break;
        }
    }
    spans.insert_or_assign(span.first, span);
}

void read_cid_widths(const Document& document, const Array& w, ExtractionFont& font) {
    // Entries read, a list's widths one by one and with repeats: a list reached through a
    // reference can be given again and again by a few bytes each. A range costs one, whatever
    // its length: it is kept as a range.
    uint64_t entries = 0;
    std::map<uint32_t, ExtractionFont::WidthRange> spans;
    size_t t = 0;
    while (t + 1 < w.size()) {
        const int64_t* c = integer_at(document, &w[t]);
        if (!c) {
            ++t;
            continue;
        }
        const uint32_t first = uint32_t(*c);
        const PdfObject* next = resolve_or_null(document, &w[t + 1]);
        if (const Array* list = next ? next->as_array() : nullptr) {
            if (entries + list->size() > kMaxWidthEntries) {
                font.widths_bounded = true;
                break;
            }
            entries += list->size();
            for (size_t k = 0; k < list->size(); ++k)
                if (auto width = number_at(document, &(*list)[k])) font.widths[saturating_add(first, k)] = *width;
            t += 2;
        } else if (const int64_t* c_last = next ? next->as_int() : nullptr; c_last && t + 2 < w.size()) {
            if (auto width = number_at(document, &w[t + 2]); width && *c >= 0 && *c <= int64_t(UINT32_MAX) && *c_last >= *c) {
                if (++entries > kMaxWidthEntries) {
                    font.widths_bounded = true;
                    break;
                }
                const uint32_t last = uint32_t(std::min<int64_t>(*c_last, int64_t(UINT32_MAX)));
                // The range's width stands over what entries before it gave its CIDs.
                font.widths.erase(font.widths.lower_bound(first), font.widths.upper_bound(last));
                put_span(spans, ExtractionFont::WidthRange{first, last, *width});
            }
            t += 3;
        } else {
            ++t;
        }
    }
    font.width_ranges.reserve(spans.size());
    for (const auto& [start, span] : spans) font.width_ranges.push_back(span);
}

// The width /Widths or /W gives a code (a composite font's CID), if any: a list's entry, else a
// range's.
std::optional<double> listed_width(const ExtractionFont& font, uint32_t code) {
    if (!font.widths.empty())
        if (auto it = font.widths.find(code); it != font.widths.end()) return it->second;
    if (!font.width_ranges.empty()) {
        auto after = std::upper_bound(font.width_ranges.begin(), font.width_ranges.end(), code,
                                      [](uint32_t c, const ExtractionFont::WidthRange& r) { return c < r.first; });
        if (after != font.width_ranges.begin() && code <= std::prev(after)->last) return std::prev(after)->width;
    }
    return std::nullopt;
}

// Reads /W2 (c [w1 vx vy ...] and c_first c_last w1 vx vy) into the font's vertical metrics, a
// later entry winning where two name a CID.
void read_vertical_metrics(const Document& document, const Array& w2, ExtractionFont& font) {
    using Metric = ExtractionFont::VerticalMetric;
    std::map<uint32_t, Metric> ranges;  // by first CID, apart
    uint64_t entries = 0;
    auto put = [&](uint32_t first, uint32_t last, double advance, double x) {
        if (last >= first) put_span(ranges, Metric{first, last, advance, x});
    };
    size_t t = 0;
    while (t + 1 < w2.size() && !font.vertical_bounded) {
        const int64_t* c = integer_at(document, &w2[t]);
        if (!c || *c < 0) {
            ++t;
            continue;
        }
        const uint32_t first = uint32_t(std::min<int64_t>(*c, UINT32_MAX));
        const PdfObject* next = resolve_or_null(document, &w2[t + 1]);
        if (const Array* list = next ? next->as_array() : nullptr) {
            for (size_t k = 0; k + 2 < list->size(); k += 3) {
                if (++entries > kMaxVerticalMetrics) {
                    font.vertical_bounded = true;
                    break;
                }
                const auto advance = number_at(document, &(*list)[k]), x = number_at(document, &(*list)[k + 1]);
                if (advance && x) put(saturating_add(first, k / 3), saturating_add(first, k / 3), *advance, *x);
            }
            t += 2;
        } else if (const int64_t* c_last = next ? next->as_int() : nullptr; c_last && t + 4 < w2.size()) {
            if (++entries > kMaxVerticalMetrics) {
                font.vertical_bounded = true;
                break;
            }
            const auto advance = number_at(document, &w2[t + 2]), x = number_at(document, &w2[t + 3]);
            if (advance && x && *c_last >= 0) put(first, uint32_t(std::min<int64_t>(*c_last, UINT32_MAX)), *advance, *x);
            t += 5;
        } else {
            ++t;
        }
    }
    font.vertical_metrics.reserve(ranges.size());
    for (const auto& [first, metric] : ranges) font.vertical_metrics.push_back(metric);
}

// The encoding a simple font reads its codes through when its dictionary names none (see
// ExtractionFont::base_encoding). A name stands for a standard font only as written, without a
// subset prefix.
SimpleEncoding own_encoding(const Document& document, const Dictionary& dict, const Dictionary* descriptor,
                            bool truetype) {
    const PdfObject* subtype = dict.get("Subtype");
    const bool type1 = subtype && (subtype->is_name("Type1") || subtype->is_name("MMType1"));
    if (!type1 && !truetype) return SimpleEncoding::WinAnsi;
    // A TrueType program's codes read as WinAnsi: only one that is not embedded stands for the
    // standard font its name gives.
    if (truetype && descriptor)
        for (std::string_view key : {"FontFile", "FontFile2", "FontFile3"})
            if (const PdfObject* file = resolve_or_null(document, descriptor->get(key)); file && file->as_stream())
                return SimpleEncoding::WinAnsi;
    const PdfObject* base = dict.get("BaseFont");
    const PdfName* name = base ? base->as_name() : nullptr;
    const std::optional<StandardFont> standard =
        name && name->bytes.find('+') == std::string::npos ? classify_standard_font(name->bytes) : std::nullopt;
    if (standard == StandardFont::Symbol) return SimpleEncoding::Symbol;
    if (standard == StandardFont::ZapfDingbats) return SimpleEncoding::ZapfDingbats;
    return type1 || standard ? SimpleEncoding::Standard : SimpleEncoding::WinAnsi;
}

}  // namespace

ExtractionFont load_extraction_font(const Document& document, const PdfObject& object) {
    ExtractionFont font;
    const PdfObject* value = resolve_or_null(document, &object);
    const Dictionary* dict = value ? value->as_dict() : nullptr;
    if (!dict) return font;

    if (const PdfObject* base = dict->get("BaseFont"); base && base->as_name())
        font.base_font = lossy_utf8(base->as_name()->bytes);

    if (const PdfObject* to_unicode = resolve_or_null(document, dict->get("ToUnicode"))) {
        if (const PdfStream* stream = to_unicode->as_stream()) {
            // A map whose data pass the decoding bounds says what it says beyond reach.
            if (auto data = decode_stream_data(*stream, document.limits); data.ok())
                font.to_unicode = parse_tounicode_cmap(*data);
            else if (data.error().kind == ErrorKind::SecurityLimit)
                font.cmap_bounded = true;
        }
    }

    const PdfObject* subtype = dict->get("Subtype");
    const PdfObject* descendants = resolve_or_null(document, dict->get("DescendantFonts"));
    font.composite = (subtype && subtype->is_name("Type0")) || (descendants && descendants->as_array());

    const PdfObject* descriptor_object = resolve_or_null(document, dict->get("FontDescriptor"));
    const Dictionary* descriptor = descriptor_object ? descriptor_object->as_dict() : nullptr;
    const bool truetype = subtype && subtype->is_name("TrueType");
    if (!font.composite) font.base_encoding = own_encoding(document, *dict, descriptor, truetype);
    const bool dingbats = font.base_encoding == SimpleEncoding::ZapfDingbats;

    // Whether the dictionary names the base encoding of a simple font (else the program's own
    // encoding stands, where it has one).
    bool encoding_given = false;
    bool standard_named = false;  // it names StandardEncoding, which the font reads through
    auto name_encoding = [&](const PdfName& name) {
        font.encoding = lossy_utf8(name.bytes);
        if (font.composite) return;
        if (auto named = named_encoding(name.bytes, font.base_encoding, truetype)) {
            font.base_encoding = *named;
            encoding_given = true;
            standard_named = name.bytes == "StandardEncoding" && *named == SimpleEncoding::Standard;
        }
    };
    if (const PdfObject* encoding = resolve_or_null(document, dict->get("Encoding"))) {
        if (const PdfName* name = encoding->as_name()) {
            name_encoding(*name);
            // A CMap name splits codes of a Type 0 font only: a simple font shows one byte per
            // code whatever its /Encoding claims.
            font.two_byte = font.composite && (name->bytes == "Identity-H" || name->bytes == "Identity-V");
            if (font.composite) font.unicode_codes = unicode_codes_of(name->bytes);
            font.vertical = font.composite && (name->bytes == "V" || name->bytes.ends_with("-V"));
        } else if (const Dictionary* enc = encoding->as_dict()) {
            if (const PdfObject* base = enc->get("BaseEncoding"); base && base->as_name()) name_encoding(*base->as_name());
            if (const PdfObject* differences = resolve_or_null(document, enc->get("Differences")))
                if (const Array* array = differences->as_array()) read_differences(*array, dingbats, font);
        } else if (const PdfStream* cmap = encoding->as_stream(); cmap && font.composite) {
            // An embedded CMap: its code space ranges split the shown strings, and its CID
            // entries take the codes to the CIDs that widths and font programs are keyed by.
            EncodingCmap read;
            std::vector<const PdfStream*> seen;
            read_encoding_cmap(document, *cmap, seen, read);
            font.code_space = std::move(read.codespace);
            font.cids = disjoint_cid_ranges(read.cids);
            font.cmap_bounded = font.cmap_bounded || read.bounded;
            font.vertical = read.vertical.value_or(false);
        }
    }

    const bool type3 = subtype && subtype->is_name("Type3");
    const PdfObject* matrix = type3 ? resolve_or_null(document, dict->get("FontMatrix")) : nullptr;
    const Array* type3_matrix = matrix ? matrix->as_array() : nullptr;
    if (const int64_t* first_char = integer_at(document, dict->get("FirstChar"))) {
        if (const PdfObject* widths = resolve_or_null(document, dict->get("Widths")); widths && widths->as_array()) {
            const uint32_t first = uint32_t(*first_char);
            const Array& array = *widths->as_array();
            // A Type 3 font's widths are in its glyph space, which its /FontMatrix maps to text
            // space: in thousandths of an em they are scaled by 1000 times the matrix's a.
            double scale = 1;
            if (type3_matrix && !type3_matrix->empty())
                if (auto a = type3_matrix->front().as_number(); a && std::isfinite(*a)) scale = *a * 1000;
            for (size_t k = 0; k < array.size(); ++k)
                if (auto width = number_at(document, &array[k])) font.widths[saturating_add(first, k)] = *width * scale;
        }
    }

    if (descendants) {
        const Array* array = descendants->as_array();
        const PdfObject* descendant = array && !array->empty() ? resolve_or_null(document, &(*array)[0]) : nullptr;
        if (const Dictionary* cid = descendant ? descendant->as_dict() : nullptr) {
            // Glyphs without a width of their own are an em wide unless /DW says otherwise.
            font.default_width = 1000;
            if (auto width = number_at(document, cid->get("DW"))) font.default_width = *width;
            if (const PdfObject* w = resolve_or_null(document, cid->get("W")))
                if (const Array* list = w->as_array(); list && list->size() >= 2)
                    read_cid_widths(document, *list, font);
            if (font.vertical) {
                if (const PdfObject* dw2 = resolve_or_null(document, cid->get("DW2")))
                    if (const Array* pair = dw2->as_array(); pair && pair->size() >= 2)
                        if (auto advance = number_at(document, &(*pair)[1])) font.vertical_advance = *advance;
                if (const PdfObject* w2 = resolve_or_null(document, cid->get("W2")))
                    if (const Array* list = w2->as_array()) read_vertical_metrics(document, *list, font);
            }
            read_cid_program(document, *cid, font);
            if (font.unicode_codes == UnicodeCodes::None) font.collection = registered_collection(document, *cid);
        }
    } else if (!font.composite && descriptor) {
        read_simple_program(document, *descriptor, encoding_given, standard_named, dingbats, font);
    }
    if (font.to_unicode && font.to_unicode->bounded) font.cmap_bounded = true;
    font.space_width = own_space_width(font);
    if (type3) font.em_scale = type3_em_scale(font, type3_matrix);
    return font;
}

std::optional<StandardFont> font_metrics_class(const ExtractionFont& font) {
    return classify_standard_font(font.base_font);
}

double glyph_width_with(const ExtractionFont& font, std::optional<StandardFont> metrics, uint32_t code,
                        std::string_view text) {
    if (auto width = listed_width(font, code)) return *width;
    // A composite font's glyphs without a /W entry take its /DW, as a viewer draws them, whatever
    // font its name recalls.
    if (font.composite) return font.default_width;
    // A code that shows no character and has no width of its own has no glyph: nothing is drawn
    // there.
    if (text.empty()) return 0;
    if (!metrics) return text == " " ? 278.0 : font.default_width;
    // A ligature's glyph, whose text is its letters.
    static constexpr std::pair<std::string_view, char32_t> kLigatures[] = {
        {"ff", 0xFB00}, {"fi", 0xFB01}, {"fl", 0xFB02}, {"ffi", 0xFB03}, {"ffl", 0xFB04}};
    char32_t c = first_char(text);
    if (c == 'f' && text.size() > 1)
        for (auto [letters, ligature] : kLigatures)
            if (text == letters && standard_font_char_width(*metrics, ligature)) c = ligature;
    // The font's own metrics, as a viewer draws it; the simplified tables for a character the
    // font has no glyph for.
    if (auto width = standard_font_char_width(*metrics, c)) return *width;
    switch (*metrics) {
    case StandardFont::Helvetica:
    case StandardFont::HelveticaOblique: return helvetica_char_width(c);
    case StandardFont::HelveticaBold:
    case StandardFont::HelveticaBoldOblique: return helvetica_char_width(c) * 1.05;
    case StandardFont::TimesRoman:
    case StandardFont::TimesItalic: return times_char_width(c);
    case StandardFont::TimesBold:
    case StandardFont::TimesBoldItalic: return times_char_width(c) * 1.05;
    default: return 600.0;
    }
}

double glyph_width(const ExtractionFont& font, uint32_t code, std::string_view text) {
    return glyph_width_with(font, font_metrics_class(font), code, text);
}

namespace {

// Whether the font's ToUnicode map leaves the text of its codes it does not define to a
// predefined map that is not at hand: such a code has no text that can be known.
bool unknown_to_unicode(const ExtractionFont& font) { return font.to_unicode && font.to_unicode->uses_predefined; }

constexpr std::string_view kUnknownCharacter = kUnknownCharacterText;

// The text of one code of a simple font: a view of the font's own text, or of `own` where it is
// made here; empty where nothing gives the code a character, kUnknownCharacter where only a map
// not at hand does.
std::string_view simple_code_text(const ExtractionFont& font, uint8_t b, std::string& own) {
    if (font.to_unicode) {
        if (const std::string* text = cmap_text(*font.to_unicode, 1, b)) return *text;
        if (unknown_to_unicode(font)) return kUnknownCharacter;
    }
    if (!font.differences.empty())
        if (auto it = font.differences.find(b); it != font.differences.end()) return it->second;
    if (!font.program_text.empty())
        if (auto it = font.program_text.find(b); it != font.program_text.end()) return it->second;
    return base_text(font.base_encoding, b, own);
}

// The text of one code of a composite font: its ToUnicode text (`mapped`), else the text the
// font program gives the glyph of its CID, else, when `simple`, the code read as a simple font's
// one byte, else, where the font has no ToUnicode map (or one without entries), the code read as
// a character (surrogates and values past U+10FFFF become U+FFFD; NUL is nothing), as pdftotext
// reads it: a code a map leaves out is nothing. kUnknownCharacter where the ToUnicode map leaves the code to a map not at
// hand, and where the code is a CID of a registered collection (whose tables are not at hand
// either).
std::string_view composite_code_text(const ExtractionFont& font, const std::string* mapped, uint32_t code, uint32_t cid,
                                     bool simple, std::string& own) {
    if (mapped) return *mapped;
    if (unknown_to_unicode(font)) return kUnknownCharacter;
    if (auto it = font.program_text.find(cid); it != font.program_text.end()) return it->second;
    if (simple) return simple_code_text(font, uint8_t(code), own);
    if (!font.collection.empty()) return kUnknownCharacter;
    own.clear();
    if ((!font.to_unicode || font.to_unicode->mappings.empty()) && code != 0) append_utf8(own, code);
    return own;
}

// The byte length of the composite font's code at p, by its encoding CMap.
size_t composite_code_length(const ExtractionFont& font, ByteView bytes, size_t p) {
    if (font.two_byte) return bytes.size() - p >= 2 ? 2 : 1;
    return codespace_length(font.code_space, bytes, p);
}

// See ExtractionFont::em_scale. A Type 3 font's widths are already in thousandths of an em of
// its size; its glyph names are those of /Differences, else of the standard encoding (which names
// the ASCII letters by themselves). Without a letter to measure (glyphs named by their codes, a
// font of signs), no other glyph's width tells the em (a period is a sixth of one), nor does the
// /FontBBox (fonts made from drawings give boxes of twenty ems): the size stays the font size,
// stretched as the /FontMatrix stretches its glyphs.
double type3_em_scale(const ExtractionFont& font, const Array* matrix) {
    // The ASCII letter a code shows, by its glyph name; 0 for any other.
    auto letter_of = [&](uint32_t code) {
        char c = char(code);
        if (auto it = font.differences.find(uint8_t(code)); it != font.differences.end())
            c = it->second.size() == 1 ? it->second[0] : 0;
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? c : 0;
    };
    std::optional<double> m, letter;
    for (const auto& [code, width] : font.widths) {
        if (code > 255 || !(width > 0) || !std::isfinite(width)) continue;
        const char c = letter_of(code);
        if (c == 'm' && !m) m = width / 1000 / 0.6;
        if (c != 0 && !letter) letter = width / 1000 / 0.5;
    }
    double scale = m ? *m : letter ? *letter : 1;
    // A matrix that stretches glyphs more one way than the other: their height is what counts.
    if (matrix && matrix->size() >= 4)
        if (auto a = (*matrix)[0].as_number(), d = (*matrix)[3].as_number(); a && d && *a != 0 && std::isfinite(*d / *a))
            scale *= std::fabs(*d / *a);
    if (!(scale > 0) || !std::isfinite(scale) || (scale >= 0.5 && scale <= 2)) return 1;
    return scale;
}

// The advance of the font's own space: the code whose text is one space (32 first), measured.
double own_space_width(const ExtractionFont& font) {
    const std::optional<StandardFont> metrics = font_metrics_class(font);
    auto measured = [&](uint32_t code) -> double {
        if (auto width = listed_width(font, code)) return *width;
        if (font.composite) return font.default_width;
        return metrics ? glyph_width_with(font, metrics, code, " ") : 0.0;
    };
    if (!font.composite) {
        // A glyph whose name means nothing is no known space, whatever its code.
        std::string own;
        auto space = [&](uint32_t code) {
            return simple_code_text(font, uint8_t(code), own) == " " && !font.unknown_names.test(code);
        };
        if (space(32)) return measured(32);
        for (uint32_t code = 0; code < 256; ++code)
            if (space(code)) return measured(code);
        return 0;
    }
    if (font.to_unicode)
        for (const auto& [code, text] : font.to_unicode->mappings)
            if (text == " ") return measured(code_cid(font, code.byte_length, code.code));
    for (const auto& [code, text] : font.program_text)
        if (text == " ") return measured(code);
    return 0;
}

}  // namespace

uint32_t code_cid(const ExtractionFont& font, size_t length, uint32_t code) {
    if (font.cids.empty()) return code;
    const CmapCode key{uint8_t(length), code};
    auto after = std::upper_bound(font.cids.begin(), font.cids.end(), key, [](const CmapCode& k, const CidRange& r) {
        return k < CmapCode{r.byte_length, r.low};
    });
    if (after == font.cids.begin()) return 0;
    const CidRange& range = *std::prev(after);
    if (range.byte_length != length || code > range.high) return 0;
    return saturating_add(range.cid, code - range.low);
}

void read_by_own_encoding(ExtractionFont& font) {
    if (font.own_encoding_text.empty()) return;
    for (const auto& [code, text] : font.own_encoding_text) font.program_text[code] = text;
    font.space_width = own_space_width(font);
}

std::unique_ptr<SimpleCodeTable> simple_code_table(const ExtractionFont& font, std::optional<StandardFont> metrics) {
    if (font.composite) return nullptr;
    auto table = std::make_unique<SimpleCodeTable>();
    std::string own;
    for (uint32_t code = 0; code < 256; ++code) {
        table->text[code] = simple_code_text(font, uint8_t(code), own);
        table->width[code] = glyph_width_with(font, metrics, code, table->text[code]);
    }
    return table;
}

namespace {

// A glyph's vertical metrics (see ExtractionFont::vertical), by its CID.
void place_vertically(const ExtractionFont& font, uint32_t cid, DecodedGlyph& glyph) {
    const auto& metrics = font.vertical_metrics;
    auto it = std::upper_bound(metrics.begin(), metrics.end(), cid,
                               [](uint32_t c, const ExtractionFont::VerticalMetric& m) { return c < m.first; });
    if (it != metrics.begin() && std::prev(it)->last >= cid) {
        glyph.vertical_advance = std::prev(it)->advance;
        glyph.vertical_x = std::prev(it)->x;
        return;
    }
    glyph.vertical_advance = font.vertical_advance;
    glyph.vertical_x = glyph.width / 2;
}

}  // namespace

bool decode_shown_string_into(const ExtractionFont& font, std::optional<StandardFont> metrics, ByteView bytes,
                              std::vector<DecodedGlyph>& out, uint64_t text_limit, const SimpleCodeTable* table,
                              bool keep_text) {
    out.clear();
    if (bytes.empty()) return true;
    if (!keep_text) text_limit = UINT64_MAX;
    uint64_t text_bytes = 0;
    // A simple font's widths are by code, a composite font's by CID.
    auto add = [&](std::string_view text, uint32_t code, uint32_t width_key, size_t offset, size_t length) {
        if (keep_text) {
            text_bytes += text.size();
            if (text_bytes > text_limit) return false;
        }
        out.push_back(DecodedGlyph{keep_text ? std::string(text) : std::string(),
                                   glyph_width_with(font, metrics, width_key, text), code, uint32_t(offset),
                                   uint8_t(length)});
        if (font.vertical) [[unlikely]]
            place_vertically(font, width_key, out.back());
        return true;
    };
    if (table && !font.composite) {
        out.resize(bytes.size());
        for (size_t p = 0; p < bytes.size(); ++p) {
            const uint8_t b = bytes[p];
            if (keep_text) {
                text_bytes += table->text[b].size();
                if (text_bytes > text_limit) {
                    out.resize(p);
                    return false;
                }
            }
            DecodedGlyph& glyph = out[p];
            if (keep_text) glyph.text = table->text[b];
            glyph.width = table->width[b];
            glyph.code = b;
            glyph.offset = uint32_t(p);
            glyph.length = 1;
        }
        return true;
    }
    out.reserve(bytes.size());
    std::string own;
    if (!font.composite) {
        for (size_t p = 0; p < bytes.size(); ++p)
            if (!add(simple_code_text(font, bytes[p], own), bytes[p], bytes[p], p, 1)) return false;
        return true;
    }
    // A Unicode CMap's codes are characters, measured by their values.
    if (font.unicode_codes != UnicodeCodes::None) {
        for (size_t p = 0; p < bytes.size();) {
            const UnicodeStep step = unicode_step(font.unicode_codes, bytes, p);
            const uint32_t code = code_at(bytes, p, step.length);
            const std::string* mapped = font.to_unicode ? cmap_text(*font.to_unicode, step.length, code) : nullptr;
            if (!mapped) {
                own.clear();
                // Surrogates and values past U+10FFFF become U+FFFD; NUL is nothing.
                if (step.character != 0) append_utf8(own, step.character);
            }
            if (!add(mapped ? std::string_view(*mapped) : std::string_view(own), code, step.character, p, step.length))
                return false;
            p += step.length;
        }
        return true;
    }
    // A composite font without an encoding CMap that splits its codes: the ToUnicode map's own
    // code lengths split them, as they were written.
    if (font.to_unicode && !font.two_byte && font.code_space.empty()) {
        const std::array<bool, 5> mapped = mapped_code_lengths(*font.to_unicode);
        for (size_t p = 0; p < bytes.size();) {
            const CmapStep step = cmap_step(*font.to_unicode, mapped, bytes, p);
            const uint32_t cid = code_cid(font, step.length, step.code);
            const std::string_view text = composite_code_text(font, step.mapped, step.code, cid, false, own);
            if (!add(text, step.code, cid, p, step.length)) return false;
            p += step.length;
        }
        return true;
    }
    const bool split = font.two_byte || !font.code_space.empty();
    for (size_t p = 0; p < bytes.size();) {
        const size_t n = split ? composite_code_length(font, bytes, p) : 1;
        const uint32_t code = code_at(bytes, p, n);
        const uint32_t cid = code_cid(font, n, code);
        const std::string* mapped = font.to_unicode ? cmap_text(*font.to_unicode, n, code) : nullptr;
        const bool simple = n == 1 && !font.two_byte;
        if (!add(composite_code_text(font, mapped, code, cid, simple, own), code, cid, p, n)) return false;
        p += n;
    }
    return true;
}

std::vector<DecodedGlyph> decode_shown_string(const ExtractionFont& font, ByteView bytes) {
    std::vector<DecodedGlyph> out;
    decode_shown_string_into(font, font_metrics_class(font), bytes, out);
    return out;
}

}  // namespace ostrivel
