// Unicode's full lower-case mapping of text, with the final-sigma rule.
#include <algorithm>

#include "ostrivel/syntax.hpp"
#include "syntax/lowercase_table.hpp"
#include "syntax/unicode_properties.hpp"

namespace ostrivel {

namespace {

using namespace lowercase_table;

bool is_cased(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return in_char_ranges(kCased, c);
}

bool is_case_ignorable(char32_t c) {
    if (c < 0x80) return c == '\'' || c == '.' || c == ':' || c == '^' || c == '`';
    return in_char_ranges(kCaseIgnorable, c);
}

// Whether a cased letter follows at p, after any case-ignorable characters.
bool cased_follows(const unsigned char* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        size_t length;
        const char32_t c = decode_utf8_at(p + i, n - i, length);
        if (is_cased(c)) return true;
        if (!is_case_ignorable(c)) return false;
        i += length;
    }
    return false;
}

}  // namespace

std::string lowercase_text(std::string_view text) {
    // Invalid sequences read as U+FFFD, as everywhere text is made from bytes.
    std::string valid_copy;
    if (std::any_of(text.begin(), text.end(), [](char c) { return uint8_t(c) >= 0x80; })) {
        valid_copy = lossy_utf8(text);
        text = valid_copy;
    }
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    std::string out;
    out.reserve(n);
    // Whether the text so far ends in a cased letter followed by case-ignorable characters only:
    // the condition before a final sigma.
    bool after_cased = false;
    size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            const char32_t c = b;
            out += (b >= 'A' && b <= 'Z') ? char(b + 32) : char(b);
            if (is_cased(c))
                after_cased = true;
            else if (!is_case_ignorable(c))
                after_cased = false;
            ++i;
            continue;
        }
        size_t length;
        const char32_t c = decode_utf8_at(p + i, n - i, length);
        if (c == 0xFFFD) {
            // What invalid bytes read as, in binary data by the thousand: no case of its own, and
            // neither cased nor case-ignorable, so the tables need not be asked.
            out.append(text.data() + i, length);
            after_cased = false;
            i += length;
            continue;
        }
        if (c == 0x03A3) {
            const bool final = after_cased && !cased_follows(p + i + length, n - i - length);
            append_utf8(out, final ? char32_t(0x03C2) : char32_t(0x03C3));
        } else if (auto single = std::lower_bound(std::begin(kSingle), std::end(kSingle), uint32_t(c),
                                                  [](const Single& s, uint32_t v) { return s.from < v; });
                   single != std::end(kSingle) && single->from == c) {
            append_utf8(out, char32_t(single->to));
        } else if (auto multiple = std::find_if(std::begin(kMultiple), std::end(kMultiple),
                                                [&](const Multiple& m) { return m.from == c; });
                   multiple != std::end(kMultiple)) {
            for (uint32_t to : multiple->to)
                if (to) append_utf8(out, char32_t(to));
        } else {
            out.append(text.data() + i, length);
        }
        if (is_cased(c))
            after_cased = true;
        else if (!is_case_ignorable(c))
            after_cased = false;
        i += length;
    }
    return out;
}

}  // namespace ostrivel
