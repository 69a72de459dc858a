/*
 * Turns glyph names into UTF-8 text, returning nullopt when a name cannot be mapped. name_text
 * drops everything from the first '.' and splits ligatures on '_', resolving each part. Each part
 * is tried as the uni form, then the u form, then a single ASCII character, and last as a binary
 * search of a sorted name table. The two public functions differ only in which table they search.
 */
#include <algorithm>

#include "extract/cmap/glyph_list.hpp"
#include "ostrivel/extract.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Callers pass four to six digits, so the value stays well inside 32 bits; "00e9" gives 0xE9.
std::optional<uint32_t> parse_hex(std::string_view digits) {
    uint32_t value = 0;
    for (char c : digits) {
        int v = hex_value(c);
        if (v < 0) return std::nullopt;
        value = value * 16 + uint32_t(v);
    }
    return value;
}

// "uni" followed by groups of four hex digits, each one UTF-16 code unit, decoded as UTF-16BE
// (surrogate pairs combine, lone surrogates become U+FFFD).
std::optional<std::string> uni_form(std::string_view base) {
    if (!base.starts_with("uni")) return std::nullopt;
    std::string_view digits = base.substr(3);
    if (digits.empty() || digits.size() % 4 != 0) return std::nullopt;
    std::string utf16;
    utf16.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 4) {
        auto unit = parse_hex(digits.substr(i, 4));
        if (!unit) return std::nullopt;
        // High byte first for big-endian order: "0041" appends 0x00 then 0x41.
        utf16 += char(*unit >> 8);
        utf16 += char(*unit & 0xFF);
    }
    return decode_utf16be(utf16);
}

// "u" followed by four to six hex digits naming a Unicode scalar value.
std::optional<std::string> u_form(std::string_view base) {
    // Lengths 5 to 7 allow four to six digits after 'u', so "u041" and "u0000041" fail here.
    if (base.size() < 5 || base.size() > 7 || base[0] != 'u') return std::nullopt;
    auto value = parse_hex(base.substr(1));
    // Surrogates and values past U+10FFFF are not scalar values, so they are rejected instead of
    // encoded.
    if (!value || (*value >= 0xD800 && *value <= 0xDFFF) || *value > 0x10FFFF) return std::nullopt;
    std::string text;
    append_utf8(text, *value);
    return text;
}

template <size_t N>
std::optional<std::string> known_name(const glyph_list::Entry (&entries)[N], std::string_view base) {
    // lower_bound needs the entries sorted by name, an ordering the test checks.
    auto it = std::lower_bound(std::begin(entries), std::end(entries), base,
                               [](const glyph_list::Entry& e, std::string_view n) { return e.name < n; });
    if (it == std::end(entries) || it->name != base) return std::nullopt;
    return std::string(it->text);
}

template <size_t N>
std::optional<std::string> name_text(std::string_view name, const glyph_list::Entry (&entries)[N]) {
    // With no '.', find gives npos and the whole name is kept; ".notdef" leaves an empty base.
    std::string_view base = name.substr(0, name.find('.'));
    if (base.empty()) return std::nullopt;

    if (base.find('_') != std::string_view::npos) {
        // A ligature: every part must be known. Parts hold no '_' or '.', so this recursion is
        // one level deep.
        std::string text;
        size_t from = 0;
        while (true) {
            size_t to = base.find('_', from);
            // When to is npos, substr clamps the length to the rest of the name. Empty parts, as
            // in "f__i" or "a_", fail the empty check and reject the whole ligature.
            auto part = name_text(base.substr(from, to - from), entries);
            if (!part) return std::nullopt;
            text += *part;
            if (to == std::string_view::npos) return text;
            from = to + 1;
        }
    }
    if (auto text = uni_form(base)) return text;
    if (auto text = u_form(base)) return text;
    // Comes after the u form, so "u0041" is decoded while a lone "u" falls through to here.
    if (base.size() == 1 && uint8_t(base[0]) < 0x80) return std::string(base);
    return known_name(entries, base);
}

}  // namespace

std::optional<std::string> glyph_name_to_unicode(std::string_view name) { return name_text(name, glyph_list::kEntries); }

std::optional<std::string> font_glyph_name_to_unicode(std::string_view name) {
    return name_text(name, glyph_list::kFontEntries);
}

}  // namespace ostrivel
