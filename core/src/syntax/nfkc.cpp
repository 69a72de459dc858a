// Unicode's compatibility normalisation (NFKC) of text: full compatibility decomposition,
// canonical ordering of combining marks, then canonical composition.
#include <algorithm>
#include <tuple>
#include <vector>

#include "ostrivel/syntax.hpp"
#include "syntax/nfkc_table.hpp"
#include "syntax/unicode_properties.hpp"

namespace ostrivel {

namespace {

using namespace nfkc_table;

// Hangul syllables decompose and compose by arithmetic.
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount, kSCount = kLCount * kNCount;

const Decomposition* decomposition_of(char32_t c) {
    const auto it = std::lower_bound(std::begin(kDecompositions), std::end(kDecompositions), uint32_t(c),
                                     [](const Decomposition& d, uint32_t v) { return d.from < v; });
    return it != std::end(kDecompositions) && it->from == c ? &*it : nullptr;
}

uint8_t combining_class(char32_t c) {
    if (c < 0x300) return 0;
    const auto it = std::upper_bound(std::begin(kClasses), std::end(kClasses), uint32_t(c),
                                     [](uint32_t v, const ClassRange& r) { return v < r.first; });
    return it != std::begin(kClasses) && uint32_t(c) <= (it - 1)->last ? (it - 1)->combining_class : 0;
}

bool is_hangul_syllable(char32_t c) { return c >= kSBase && c < kSBase + kSCount; }

// Whether text normalises apart before the character, and the character alone is its own normal
// form: a starter that no composition takes as its second and that has no decomposition, or one
// that composes back to itself (accented letters, Hangul syllables).
bool starts_run(char32_t c) {
    // U+FFFD, what invalid bytes read as, stands for itself and composes with nothing.
    if (c < 0x80 || c == 0xFFFD || is_hangul_syllable(c)) return true;
    if ((c >= kVBase && c < kVBase + kVCount) || (c > kTBase && c < kTBase + kTCount)) return false;
    if (std::binary_search(std::begin(kComposedSelf), std::end(kComposedSelf), uint32_t(c))) return true;
    return !decomposition_of(c) && combining_class(c) == 0 &&
           !std::binary_search(std::begin(kSeconds), std::end(kSeconds), uint32_t(c));
}

// The composite of a pair, or 0.
char32_t compose(char32_t first, char32_t second) {
    if (first >= kLBase && first < kLBase + kLCount && second >= kVBase && second < kVBase + kVCount)
        return kSBase + ((first - kLBase) * kVCount + (second - kVBase)) * kTCount;
    if (is_hangul_syllable(first) && (first - kSBase) % kTCount == 0 && second > kTBase && second < kTBase + kTCount)
        return first + (second - kTBase);
    const auto it = std::lower_bound(std::begin(kPairs), std::end(kPairs), std::pair{uint32_t(first), uint32_t(second)},
                                     [](const Pair& p, const std::pair<uint32_t, uint32_t>& v) {
                                         return p.first != v.first ? p.first < v.first : p.second < v.second;
                                     });
    return it != std::end(kPairs) && it->first == first && it->second == second ? char32_t(it->composite) : 0;
}

void decompose(char32_t c, std::u32string& out) {
    if (is_hangul_syllable(c)) {
        const char32_t s = c - kSBase;
        out += kLBase + s / kNCount;
        out += kVBase + s % kNCount / kTCount;
        if (s % kTCount) out += kTBase + s % kTCount;
    } else if (const Decomposition* d = decomposition_of(c)) {
        for (size_t i = 0; i < d->length; ++i) out += char32_t(kSequences[d->offset + i]);
    } else {
        out += c;
    }
}

// Scratch space of normalize_run, kept across runs.
struct Scratch {
    std::u32string decomposed;
    std::vector<uint8_t> classes;                   // of each decomposed character
    std::vector<std::pair<uint8_t, char32_t>> marks;  // a sequence of non-starters being ordered
};

// Normalises a run of characters and appends it.
void normalize_run(std::u32string_view run, Scratch& scratch_space, std::string& out) {
    std::u32string& scratch = scratch_space.decomposed;
    std::vector<uint8_t>& classes = scratch_space.classes;
    scratch.clear();
    for (char32_t c : run) decompose(c, scratch);
    classes.resize(scratch.size());
    for (size_t i = 0; i < scratch.size(); ++i) classes[i] = combining_class(scratch[i]);
    // Canonical ordering: each sequence of non-starters stably by combining class. A text may hold
    // thousands of marks in a row: they are sorted, never moved one place at a time.
    for (size_t i = 0; i < scratch.size();) {
        if (classes[i] == 0) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < scratch.size() && classes[end] != 0) ++end;
        if (!std::is_sorted(classes.begin() + ptrdiff_t(i), classes.begin() + ptrdiff_t(end))) {
            auto& marks = scratch_space.marks;
            marks.clear();
            for (size_t k = i; k < end; ++k) marks.emplace_back(classes[k], scratch[k]);
            std::stable_sort(marks.begin(), marks.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (size_t k = i; k < end; ++k) std::tie(classes[k], scratch[k]) = marks[k - i];
        }
        i = end;
    }
    // Canonical composition: a character joins the last starter when nothing between them has a
    // class as high as its own (or nothing stands between them at all).
    if (!scratch.empty()) {
        size_t starter = 0, kept = 1;
        int last_class = classes[0] ? 256 : 0;
        for (size_t i = 1; i < scratch.size(); ++i) {
            const char32_t c = scratch[i];
            const int cc = classes[i];
            const char32_t composite = last_class < 256 ? compose(scratch[starter], c) : 0;
            if (composite && (last_class < cc || last_class == 0)) {
                scratch[starter] = composite;
                continue;
            }
            if (cc == 0) starter = kept;
            last_class = cc;
            scratch[kept++] = c;
        }
        scratch.resize(kept);
    }
    for (char32_t c : scratch) append_utf8(out, c);
}

}  // namespace

uint8_t unicode_combining_class(char32_t c) { return combining_class(c); }

std::string nfkc_text(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; })) return std::string(text);
    const std::string valid = lossy_utf8(text);
    const auto* p = reinterpret_cast<const unsigned char*>(valid.data());
    const size_t n = valid.size();
    std::string out;
    out.reserve(n);
    std::u32string run;
    Scratch scratch;
    // Text falls into runs that each begin where starts_run holds (but the first, which may
    // begin anywhere): normalising each run alone gives the normalisation of the whole, and a run
    // of the one character it begins with is itself. Runs of ASCII are copied as they are, but
    // for their last character, which marks may follow.
    bool run_starts = false;  // the run begins where starts_run holds
    auto flush = [&] {
        if (run.size() == 1 && run_starts)
            append_utf8(out, run[0]);
        else if (!run.empty())
            normalize_run(run, scratch, out);
        run.clear();
    };
    size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            size_t j = i + 1;
            while (j < n && p[j] < 0x80) ++j;
            flush();
            out.append(valid, i, j - 1 - i);
            run.push_back(p[j - 1]);
            run_starts = true;
            i = j;
            continue;
        }
        size_t length;
        const char32_t c = decode_utf8_at(p + i, n - i, length);
        if (starts_run(c)) {
            flush();
            run_starts = true;
        } else if (run.empty()) {
            run_starts = false;
        }
        run.push_back(c);
        i += length;
    }
    flush();
    return out;
}

}  // namespace ostrivel
