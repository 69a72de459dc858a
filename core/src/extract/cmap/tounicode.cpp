// ToUnicode CMaps: the codespace ranges and the bfchar/bfrange mappings of a font's /ToUnicode
// stream, and the split of shown strings into codes with their text.
#include <algorithm>

#include "ostrivel/extract.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel {

namespace {

// The first min(length, 4) bytes as a big-endian number (0 for none).
uint32_t code_value(std::string_view bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < bytes.size() && i < 4; ++i) value = (value << 8) | uint8_t(bytes[i]);
    return value;
}

uint8_t code_length(std::string_view bytes) { return bytes.empty() ? 1 : uint8_t(std::min<size_t>(bytes.size(), 4)); }

const PdfString* string_at(const std::vector<Token>& tokens, size_t i) {
    return std::get_if<PdfString>(&tokens[i].value);
}

// Adds one to the bytes as one big-endian number; all-0xFF wraps to all zero.
void increment(std::string& bytes) {
    for (size_t i = bytes.size(); i-- > 0;) {
        uint8_t b = uint8_t(bytes[i]);
        bytes[i] = char(uint8_t(b + 1));
        if (b != 0xFF) return;
    }
}

class CmapReader {
public:
    explicit CmapReader(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    ToUnicodeMap read() {
        const size_t n = tokens_.size();
        size_t i = 0;
        while (i < n) {
            const TokKeyword* kw = tokens_[i].as_keyword();
            if (!kw) {
                ++i;
                continue;
            }
            size_t remaining = n - i - 1;
            if (kw->text == "begincodespacerange") {
                i = remaining >= 2 ? codespace(i + 1) + 1 : i + 2;
            } else if (kw->text == "beginbfchar") {
                i = remaining >= 2 ? bfchar(i + 1) + 1 : i + 2;
            } else if (kw->text == "beginbfrange") {
                i = remaining >= 3 ? bfrange(i + 1) + 1 : i + 2;
            } else {
                ++i;
            }
        }
        return std::move(map_);
    }

private:
    // Each section returns the index where it stopped: its end keyword or the end of the tokens.
    size_t codespace(size_t j) {
        while (j + 1 < tokens_.size()) {
            if (tokens_[j].is_keyword("endcodespacerange")) return j;
            const PdfString* low = string_at(tokens_, j);
            const PdfString* high = string_at(tokens_, j + 1);
            if (low && high) {
                map_.codespace.push_back(
                    CodespaceRange{code_length(low->bytes), code_value(low->bytes), code_value(high->bytes)});
                j += 2;
            } else {
                j += 1;
            }
        }
        return j;
    }

    size_t bfchar(size_t j) {
        while (j + 1 < tokens_.size()) {
            if (tokens_[j].is_keyword("endbfchar")) return j;
            const PdfString* source = string_at(tokens_, j);
            const PdfString* destination = string_at(tokens_, j + 1);
            if (source && destination) {
                map_.mappings[CmapCode{code_length(source->bytes), code_value(source->bytes)}] =
                    cmap_destination_text(destination->bytes);
                j += 2;
            } else {
                j += 1;
            }
        }
        return j;
    }

    size_t bfrange(size_t j) {
        const size_t n = tokens_.size();
        while (j + 2 < n) {
            if (tokens_[j].is_keyword("endbfrange")) return j;
            const PdfString* low = string_at(tokens_, j);
            const PdfString* high = string_at(tokens_, j + 1);
            if (!low || !high) {
                j += 1;
                continue;
            }
            const uint8_t length = code_length(low->bytes);
            const uint32_t first = code_value(low->bytes);
            const uint32_t last = code_value(high->bytes);
            const Token& target = tokens_[j + 2];
            if (target.kind() == TokenKind::ArrayStart) {
                // Array destinations are as long as the stream itself: no budget needed.
                size_t k = j + 3;
                uint32_t code = first;
                for (; k < n && tokens_[k].kind() != TokenKind::ArrayEnd; ++k) {
                    const PdfString* text = string_at(tokens_, k);
                    if (!text) continue;
                    if (code <= last) map_.mappings[CmapCode{length, code}] = cmap_destination_text(text->bytes);
                    if (code != UINT32_MAX) ++code;
                }
                j = k + 1;
                if (j > n) j = n;
            } else if (const PdfString* destination = string_at(tokens_, j + 2)) {
                string_range(length, first, last, destination->bytes);
                j += 3;
            } else {
                j += 1;
            }
        }
        return j;
    }

    void string_range(uint8_t length, uint32_t first, uint32_t last, std::string destination) {
        const uint32_t count = last < first ? 0 : std::min<uint32_t>(last - first, 65535);
        const uint64_t cost = destination.size() + 16;
        auto hint = map_.mappings.end();
        for (uint32_t k = 0; k <= count; ++k) {
            if (budget_ < cost) return;
            budget_ -= cost;
            CmapCode key{length, first + k};
            // Codes come in ascending order: insert right after the previous one.
            hint = map_.mappings.insert_or_assign(hint, key, cmap_destination_text(destination));
            ++hint;
            increment(destination);
        }
    }

    std::vector<Token> tokens_;
    ToUnicodeMap map_;
    uint64_t budget_ = kToUnicodeRangeBudget;
};

}  // namespace

std::string cmap_destination_text(std::string_view bytes) {
    std::string out;
    if (bytes.size() == 1) {
        append_utf8(out, uint8_t(bytes[0]));
        return out;
    }
    out.reserve(bytes.size());
    const size_t units = bytes.size() / 2;
    auto unit = [&](size_t i) { return char32_t(uint8_t(bytes[2 * i]) << 8 | uint8_t(bytes[2 * i + 1])); };
    for (size_t i = 0; i < units; ++i) {
        char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            char32_t next = unit(i + 1);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        append_utf8(out, u);  // a lone surrogate becomes U+FFFD
    }
    return out;
}

ToUnicodeMap parse_tounicode_cmap(ByteView data) {
    std::vector<Token> tokens;
    Lexer lexer(data, 0, false);
    for (;;) {
        auto token = next_token(lexer);
        if (!token.ok() || !*token) break;
        tokens.push_back(std::move(**token));
    }
    return CmapReader(std::move(tokens)).read();
}

namespace {

uint32_t code_at(ByteView bytes, size_t p, size_t n) {
    uint32_t value = 0;
    for (size_t i = 0; i < n; ++i) value = (value << 8) | bytes[p + i];
    return value;
}

}  // namespace

std::vector<std::pair<std::string, uint32_t>> decode_with_cmap(const ToUnicodeMap& map, ByteView bytes) {
    std::vector<std::pair<std::string, uint32_t>> out;
    if (bytes.empty()) return out;
    // Only the code lengths that have any mapping are worth a lookup.
    bool mapped_length[5] = {};
    for (uint8_t n = 1; n <= 4; ++n) {
        auto it = map.mappings.lower_bound(CmapCode{n, 0});
        mapped_length[n] = it != map.mappings.end() && it->first.byte_length == n;
    }
    out.reserve(bytes.size());
    size_t p = 0;
    while (p < bytes.size()) {
        const size_t remaining = bytes.size() - p;
        bool found = false;
        for (size_t n = 4; n >= 1 && !found; --n) {
            if (!mapped_length[n] || n > remaining) continue;
            uint32_t code = code_at(bytes, p, n);
            auto it = map.mappings.find(CmapCode{uint8_t(n), code});
            if (it != map.mappings.end()) {
                out.emplace_back(it->second, code);
                p += n;
                found = true;
            }
        }
        if (found) continue;
        size_t n = 1;
        for (const CodespaceRange& range : map.codespace) {
            if (range.byte_length > remaining) continue;
            uint32_t code = code_at(bytes, p, range.byte_length);
            if (range.low <= code && code <= range.high) {
                n = range.byte_length;
                break;
            }
        }
        uint32_t code = code_at(bytes, p, n);
        std::string text;
        append_utf8(text, code);  // surrogates and values past U+10FFFF become U+FFFD
        out.emplace_back(std::move(text), code);
        p += n;
    }
    return out;
}

}  // namespace ostrivel
