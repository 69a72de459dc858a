// The text of XML and HTML documents as their readers show it: markup removed, character
// references decoded, the pieces of text between tags joined.
#include <algorithm>

#include "ostrivel/fonts.hpp"
#include "ostrivel/syntax.hpp"
#include "redact/html_entities.hpp"
#include "redact/internal.hpp"

namespace ostrivel::redact_detail {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_alnum(char c) { return is_letter(c) || (c >= '0' && c <= '9'); }

// The character a numeric reference names, as browsers read it: the C1 controls as the
// Windows-1252 characters at those codes, nothing valid as the replacement character.
char32_t referenced_char(uint32_t code) {
    if (code >= 0x80 && code <= 0x9F) {
        const char32_t c = win_ansi_char(uint8_t(code));
        return c ? c : char32_t(code);
    }
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return U'\uFFFD';
    return char32_t(code);
}

const html_entities::Entity* entity_named(std::string_view name) {
    const auto* begin = std::begin(html_entities::kEntities);
    const auto* end = std::end(html_entities::kEntities);
    const auto* it = std::lower_bound(begin, end, name, [](const html_entities::Entity& e, std::string_view n) {
        return e.name < n;
    });
    return it != end && it->name == name ? it : nullptr;
}

// Decodes the character reference at text[at] ('&'), appending what it stands for; returns the
// position after it, or `at` where it is none.
size_t decode_reference(std::string_view text, size_t at, std::string& out) {
    size_t p = at + 1;
    if (p < text.size() && text[p] == '#') {
        ++p;
        const bool hex = p < text.size() && (text[p] == 'x' || text[p] == 'X');
        if (hex) ++p;
        uint32_t code = 0;
        const size_t digits = p;
        for (; p < text.size(); ++p) {
            const char c = text[p];
            int value = -1;
            if (c >= '0' && c <= '9') value = c - '0';
            else if (hex && c >= 'a' && c <= 'f') value = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') value = c - 'A' + 10;
            if (value < 0) break;
            code = std::min<uint32_t>(0x110000, code * (hex ? 16 : 10) + uint32_t(value));
        }
        if (p == digits) return at;
        if (p < text.size() && text[p] == ';') ++p;
        append_utf8(out, referenced_char(code));
        return p;
    }
    size_t end = p;
    while (end < text.size() && is_alnum(text[end]) && end - p < 64) ++end;
    if (end == p) return at;
    if (end < text.size() && text[end] == ';')
        if (const auto* entity = entity_named(text.substr(p, end - p))) {
            out += entity->text;
            return end + 1;
        }
    // The longest name that is read without its semicolon, as browsers read "&copy2024".
    for (size_t length = std::min(end - p, html_entities::kLongestBare); length > 0; --length)
        if (const auto* entity = entity_named(text.substr(p, length)); entity && entity->bare) {
            out += entity->text;
            return p + length;
        }
    return at;
}

// Appends `text` to `out` with its references decoded.
void append_decoded(std::string_view text, std::string& out) {
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            const size_t after = decode_reference(text, i, out);
            if (after != i) {
                i = after;
                continue;
            }
        }
        out += text[i++];
    }
}

// Where `what` ends, searched from `from`: the position after it, or the end of the text.
size_t after(std::string_view text, size_t from, std::string_view what) {
    const size_t at = text.find(what, from);
    return at == std::string_view::npos ? text.size() : at + what.size();
}

bool starts_with_lower(std::string_view text, size_t at, std::string_view lower) {
    if (text.size() - at < lower.size()) return false;
    for (size_t i = 0; i < lower.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<MarkupText> read_markup(std::string_view text) {
    if (text.find('<') == std::string_view::npos && text.find('&') == std::string_view::npos) return std::nullopt;
    MarkupText out;
    bool markup = false;
    std::string node;  // the text between two tags, its references decoded
    auto end_node = [&] {
        // White space runs read as one space, as a browser shows them.
        std::string collapsed;
        for (const char c : node) {
            if (!is_space(c)) collapsed += c;
            else if (collapsed.empty() || collapsed.back() != ' ') collapsed += ' ';
        }
        node.clear();
        if (collapsed.empty()) return;
        // Joined, a piece of white space alone is left out; spaced, every piece stands apart.
        if (collapsed != " ") {
            const bool both = out.joined.ends_with(' ') && collapsed.starts_with(' ');
            out.joined.append(collapsed, both ? 1 : 0);
        }
        if (!out.spaced.empty() && !out.spaced.ends_with(' ')) out.spaced += ' ';
        out.spaced.append(collapsed, collapsed.starts_with(' ') ? 1 : 0);
    };
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const char c = text[i];
        if (c == '&') {
            const size_t next = decode_reference(text, i, node);
            if (next != i) {
                markup = true;
                i = next;
                continue;
            }
            node += c;
            ++i;
            continue;
        }
        if (c != '<' || i + 1 == n) {
            node += c;
            ++i;
            continue;
        }
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            end_node();
            i = after(text, i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            const size_t close = text.find("]]>", i + 9);
            node += text.substr(i + 9, close == std::string_view::npos ? std::string_view::npos : close - i - 9);
            i = close == std::string_view::npos ? n : close + 3;
        } else if (text[i + 1] == '!' || text[i + 1] == '?') {
            end_node();
            i = after(text, i + 2, ">");
        } else if (is_letter(text[i + 1]) || text[i + 1] == '/') {
            end_node();
            // A tag: its name, then attributes, up to the '>' outside quotes.
            size_t p = i + 1 + (text[i + 1] == '/');
            const size_t name = p;
            while (p < n && !is_space(text[p]) && text[p] != '>' && text[p] != '/') ++p;
            const bool opening = text[i + 1] != '/';
            const std::string_view tag = text.substr(name, p - name);
            while (p < n && text[p] != '>') {
                if (text[p] == '"' || text[p] == '\'') {
                    const size_t close = text.find(text[p], p + 1);
                    const size_t end = close == std::string_view::npos ? n : close;
                    append_decoded(text.substr(p + 1, end - p - 1), out.attributes);
                    out.attributes += '\n';
                    p = end == n ? n : end + 1;
                } else {
                    ++p;
                }
            }
            i = p == n ? n : p + 1;
            // Script and style hold text of their own syntax up to their end tag.
            for (const std::string_view raw : {std::string_view("script"), std::string_view("style")}) {
                if (!opening || !starts_with_lower(tag, 0, raw) || tag.size() != raw.size() || text[p - 1] == '/')
                    continue;
                size_t close = text.find('<', i);
                while (close != std::string_view::npos &&
                       !(close + 1 < n && text[close + 1] == '/' && starts_with_lower(text, close + 2, raw)))
                    close = text.find('<', close + 1);
                if (close == std::string_view::npos) close = n;
                node += text.substr(i, close - i);
                end_node();
                i = close;
            }
            markup = true;
        } else {
            node += c;
            ++i;
        }
    }
    end_node();
    if (!markup) return std::nullopt;
    return out;
}

}  // namespace ostrivel::redact_detail
