// ToUnicode CMaps: the codespace ranges and the bfchar/bfrange mappings of a font's /ToUnicode
// stream, and the split of shown strings into codes with their text.
#include <algorithm>
#include <cstring>
#include <deque>

#include "extract/cmap/font_internal.hpp"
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

// Adds one to the bytes as one big-endian number; all-0xFF wraps to all zero.
void increment(std::string& bytes) {
    for (size_t i = bytes.size(); i-- > 0;) {
        uint8_t b = uint8_t(bytes[i]);
        bytes[i] = char(uint8_t(b + 1));
        if (b != 0xFF) return;
    }
}

// Walks the tokens of a CMap with a few tokens of look-ahead; the stream is lexed as the walk
// goes, so a large CMap never sits in memory as a token list. A token the lexer cannot read is
// skipped, as viewers skip it: a string with a bad digit stays as a bad slot, so that the entry
// it belongs to is dropped whole and the entries after it keep their pairing.
// A ToUnicode map's walk reads its bf sections, an encoding CMap's its cid sections; both read
// the code space ranges.
class CmapReader {
public:
    CmapReader(ByteView data, bool cid_sections) : lexer_(data, 0, false), cid_sections_(cid_sections) {}

    void read() {
        while (have(0)) {
            const TokKeyword* kw = at(0).as_keyword();
            if (!kw) {
                // "/Name usecmap": the entries of a CMap this one builds on.
                if (!cid_sections_ && at(0).kind() == TokenKind::Name && have(1) && at(1).is_keyword("usecmap")) {
                    map_.uses_predefined = true;
                    drop(1);
                }
                drop(1);
            } else if (kw->text == "begincodespacerange") {
                section(2, &CmapReader::codespace);
            } else if (kw->text == "beginbfchar" && !cid_sections_) {
                section(2, &CmapReader::bfchar);
            } else if (kw->text == "beginbfrange" && !cid_sections_) {
                section(3, &CmapReader::bfrange);
            } else if (kw->text == "begincidchar" && cid_sections_) {
                section(2, &CmapReader::cidchar);
            } else if (kw->text == "begincidrange" && cid_sections_) {
                section(3, &CmapReader::cidrange);
            } else {
                drop(1);
            }
        }
    }

    ToUnicodeMap take_map() { return std::move(map_); }
    std::vector<CidRange> take_cids() { return std::move(cids_); }

private:
    struct Slot {
        Token token;
        bool bad = false;  // a token the lexer could not read
    };

    // A begin keyword at the front opens its section when `needed` more tokens follow it;
    // otherwise it is passed over together with the token after it.
    void section(size_t needed, void (CmapReader::*body)()) {
        if (!have(needed)) {
            drop(2);
            return;
        }
        drop(1);
        (this->*body)();
    }

    // Whether token k (0 = the front) exists; lexes up to it.
    bool have(size_t k) {
        while (window_.size() <= k && !exhausted_) {
            skip_whitespace_and_comments(lexer_);
            const uint64_t start = lexer_.pos;
            auto token = next_token(lexer_);
            if (!token.ok()) {
                if (!skip_bad_token(start)) exhausted_ = true;
                continue;
            }
            if (!*token) {
                exhausted_ = true;
                break;
            }
            window_.push_back(Slot{std::move(**token)});
        }
        return window_.size() > k;
    }

    // Moves past a token the lexer could not read at `start`: a stray '>' goes; a hex string
    // with a bad digit, or a name with a bad escape, becomes a bad slot. False when nothing can
    // be read after it (an unterminated string runs to the end). Each call moves forward, and a
    // hex string is searched for its end once, so the walk stays linear.
    bool skip_bad_token(uint64_t start) {
        const ByteView data = lexer_.data;
        const uint8_t c = data[start];
        if (c == '>') {
            lexer_.pos = start + 1;
            return true;
        }
        if (c == '<') {
            const auto* close =
                static_cast<const uint8_t*>(std::memchr(data.data() + start + 1, '>', data.size() - start - 1));
            if (!close) return false;
            lexer_.pos = uint64_t(close - data.data()) + 1;
        } else if (c == '/') {
            uint64_t end = start + 1;
            while (end < data.size() && !is_pdf_whitespace(data[end]) && !is_pdf_delimiter(data[end])) ++end;
            lexer_.pos = end;
        } else {
            return false;
        }
        window_.push_back(Slot{Token{}, true});
        return true;
    }

    const Token& at(size_t k) { return window_[k].token; }
    void drop(size_t k) {
        for (; k > 0 && have(0); --k) window_.pop_front();
    }
    const PdfString* string_at(size_t k) { return std::get_if<PdfString>(&window_[k].token.value); }
    bool bad_at(size_t k) { return window_[k].bad; }
    // A string, or a bad slot standing where one was written.
    bool entry_string_at(size_t k) { return bad_at(k) || string_at(k); }

    // Each section ends after its end keyword, or with the tokens. An entry whose strings are
    // all read is kept; one with a bad slot is passed over whole.
    void codespace() {
        while (have(1)) {
            if (at(0).is_keyword("endcodespacerange")) return drop(1);
            if (!entry_string_at(0) || !entry_string_at(1)) {
                drop(1);
                continue;
            }
            const PdfString* low = string_at(0);
            const PdfString* high = string_at(1);
            if (low && high && map_.codespace.size() < kMaxCodespaceRanges)
                map_.codespace.push_back(
                    CodespaceRange{code_length(low->bytes), code_value(low->bytes), code_value(high->bytes)});
            else if (low && high)
                map_.bounded = true;
            drop(2);
        }
    }

    void bfchar() {
        while (have(1)) {
            if (at(0).is_keyword("endbfchar")) return drop(1);
            if (!entry_string_at(0) || !entry_string_at(1)) {
                drop(1);
                continue;
            }
            const PdfString* source = string_at(0);
            const PdfString* destination = string_at(1);
            if (source && destination)
                map(CmapCode{code_length(source->bytes), code_value(source->bytes)}, destination->bytes);
            drop(2);
        }
    }

    void bfrange() {
        while (have(2)) {
            if (at(0).is_keyword("endbfrange")) return drop(1);
            if (!entry_string_at(0) || !entry_string_at(1)) {
                drop(1);
                continue;
            }
            const PdfString* low = string_at(0);
            const PdfString* high = string_at(1);
            const bool good = low && high;
            const uint8_t length = good ? code_length(low->bytes) : 1;
            const uint32_t first = good ? code_value(low->bytes) : 0;
            const uint32_t last = good ? code_value(high->bytes) : 0;
            if (at(2).kind() == TokenKind::ArrayStart) {
                drop(3);
                uint32_t code = first;
                for (; have(0) && at(0).kind() != TokenKind::ArrayEnd; drop(1)) {
                    if (!entry_string_at(0)) continue;
                    const PdfString* text = string_at(0);
                    if (good && text && code <= last) map(CmapCode{length, code}, text->bytes);
                    if (code != UINT32_MAX) ++code;
                }
                drop(1);
            } else if (entry_string_at(2)) {
                if (const PdfString* destination = string_at(2); good && destination)
                    string_range(length, first, last, destination->bytes);
                drop(3);
            } else {
                drop(1);
            }
        }
    }

    // A CID: an integer of 0 to 2^32 - 1, or a bad slot.
    bool entry_cid_at(size_t k) { return bad_at(k) || at(k).as_int(); }
    const int64_t* cid_at(size_t k) {
        const int64_t* cid = at(k).as_int();
        return cid && *cid >= 0 && *cid <= int64_t(UINT32_MAX) ? cid : nullptr;
    }

    void cidchar() {
        while (have(1)) {
            if (at(0).is_keyword("endcidchar")) return drop(1);
            if (!entry_string_at(0) || !entry_cid_at(1)) {
                drop(1);
                continue;
            }
            const PdfString* code = string_at(0);
            if (const int64_t* cid = cid_at(1); code && cid)
                cid_range(code_length(code->bytes), code_value(code->bytes), code_value(code->bytes), uint32_t(*cid));
            drop(2);
        }
    }

    void cidrange() {
        while (have(2)) {
            if (at(0).is_keyword("endcidrange")) return drop(1);
            if (!entry_string_at(0) || !entry_string_at(1) || !entry_cid_at(2)) {
                drop(1);
                continue;
            }
            const PdfString* low = string_at(0);
            const PdfString* high = string_at(1);
            if (const int64_t* cid = cid_at(2); low && high && cid)
                cid_range(code_length(low->bytes), code_value(low->bytes), code_value(high->bytes), uint32_t(*cid));
            drop(3);
        }
    }

    // One range of codes to consecutive CIDs; a range whose high code is below its low one maps
    // nothing. Ranges past the bound are ignored.
    void cid_range(uint8_t length, uint32_t low, uint32_t high, uint32_t cid) {
        if (high < low) return;
        if (cids_.size() >= kMaxCidRanges) {
            map_.bounded = true;
            return;
        }
        cids_.push_back(CidRange{length, low, high, cid});
    }

    // One entry, paid from the budget; nothing once the budget is spent.
    bool map(CmapCode code, std::string_view destination) {
        const uint64_t cost = destination.size() + 16;
        if (budget_ < cost) {
            map_.bounded = true;
            return false;
        }
        budget_ -= cost;
        map_.mappings.insert_or_assign(code, cmap_destination_text(destination));
        return true;
    }

    void string_range(uint8_t length, uint32_t first, uint32_t last, std::string destination) {
        if (last >= first && last - first > 65535) {
            // Past the bound on one range's codes: the codes beyond it are not read.
            map_.bounded = true;
            last = first + 65535;
        }
        const uint32_t count = last < first ? 0 : last - first;
        const uint64_t cost = destination.size() + 16;
        auto hint = map_.mappings.end();
        for (uint32_t k = 0; k <= count; ++k) {
            if (budget_ < cost) {
                map_.bounded = true;
                return;
            }
            budget_ -= cost;
            // Codes come in ascending order: insert right after the previous one.
            hint = map_.mappings.insert_or_assign(hint, CmapCode{length, first + k}, cmap_destination_text(destination));
            ++hint;
            increment(destination);
        }
    }

    Lexer lexer_;
    bool cid_sections_;
    std::deque<Slot> window_;
    bool exhausted_ = false;
    ToUnicodeMap map_;
    std::vector<CidRange> cids_;
    uint64_t budget_ = kToUnicodeBudget;
};

}  // namespace

std::string cmap_destination_text(std::string_view bytes) {
    std::string out;
    if (bytes.size() != 1) {
        out = decode_utf16be(bytes);
        out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
    } else if (bytes[0] != 0) {
        append_utf8(out, uint8_t(bytes[0]));
    }
    return out;
}

ToUnicodeMap parse_tounicode_cmap(ByteView data) {
    CmapReader reader(data, false);
    reader.read();
    return reader.take_map();
}

EncodingCmap parse_encoding_cmap(ByteView data) {
    CmapReader reader(data, true);
    reader.read();
    ToUnicodeMap map = reader.take_map();
    return EncodingCmap{std::move(map.codespace), reader.take_cids(), map.bounded, std::nullopt};
}

uint32_t code_at(ByteView bytes, size_t p, size_t n) {
    uint32_t value = 0;
    for (size_t i = 0; i < n; ++i) value = (value << 8) | bytes[p + i];
    return value;
}

size_t codespace_length(const std::vector<CodespaceRange>& ranges, ByteView bytes, size_t p) {
    const size_t remaining = bytes.size() - p;
    for (const CodespaceRange& range : ranges) {
        if (range.byte_length > remaining) continue;
        const uint32_t value = code_at(bytes, p, range.byte_length);
        if (range.low <= value && value <= range.high) return range.byte_length;
    }
    return 1;
}

std::array<bool, 5> mapped_code_lengths(const ToUnicodeMap& map) {
    std::array<bool, 5> mapped{};
    for (uint8_t n = 1; n <= 4; ++n) {
        auto it = map.mappings.lower_bound(CmapCode{n, 0});
        mapped[n] = it != map.mappings.end() && it->first.byte_length == n;
    }
    return mapped;
}

CmapStep cmap_step(const ToUnicodeMap& map, const std::array<bool, 5>& mapped_lengths, ByteView bytes, size_t p) {
    const size_t remaining = bytes.size() - p;
    for (size_t n = 4; n >= 1; --n) {
        if (!mapped_lengths[n] || n > remaining) continue;
        const uint32_t code = code_at(bytes, p, n);
        auto it = map.mappings.find(CmapCode{uint8_t(n), code});
        if (it != map.mappings.end()) return CmapStep{n, code, &it->second};
    }
    const size_t n = codespace_length(map.codespace, bytes, p);
    return CmapStep{n, code_at(bytes, p, n), nullptr};
}

const std::string* cmap_text(const ToUnicodeMap& map, size_t length, uint32_t code) {
    if (auto it = map.mappings.find(CmapCode{uint8_t(length), code}); it != map.mappings.end()) return &it->second;
    for (uint8_t n = 1; n <= 4; ++n) {
        if (n == length || (n < 4 && code >> (8 * n) != 0)) continue;
        if (auto it = map.mappings.find(CmapCode{n, code}); it != map.mappings.end()) return &it->second;
    }
    return nullptr;
}

bool for_each_cmap_code(const ToUnicodeMap& map, ByteView bytes,
                        const std::function<bool(std::string_view text, uint32_t code)>& visit) {
    const std::array<bool, 5> mapped = mapped_code_lengths(map);
    std::string own;
    for (size_t p = 0; p < bytes.size();) {
        const CmapStep step = cmap_step(map, mapped, bytes, p);
        p += step.length;
        if (step.mapped) {
            if (!visit(*step.mapped, step.code)) return false;
            continue;
        }
        own.clear();
        append_utf8(own, step.code);  // surrogates and values past U+10FFFF become U+FFFD
        if (!visit(own, step.code)) return false;
    }
    return true;
}

std::vector<std::pair<std::string, uint32_t>> decode_with_cmap(const ToUnicodeMap& map, ByteView bytes) {
    std::vector<std::pair<std::string, uint32_t>> out;
    out.reserve(bytes.size());
    for_each_cmap_code(map, bytes, [&](std::string_view text, uint32_t code) {
        out.emplace_back(std::string(text), code);
        return true;
    });
    return out;
}

}  // namespace ostrivel
