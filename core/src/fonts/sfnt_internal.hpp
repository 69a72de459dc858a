// Reading the tables of a TrueType program: its big-endian fields, its table directory and the
// character maps of its cmap table, shared by the font embedder and the reader of the glyph
// texts of embedded programs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "object/byte_order.hpp"
#include "ostrivel/fonts.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel::sfnt {

// Big-endian fields; the caller has checked that the bytes lie within the view.
inline uint16_t u16(ByteView b, size_t at) { return load_be16(b.data() + at); }
inline int16_t s16(ByteView b, size_t at) { return int16_t(u16(b, at)); }
inline uint32_t u32(ByteView b, size_t at) { return load_be32(b.data() + at); }

// Whether `length` bytes from `offset` lie within a view of `size` bytes, without overflow.
inline bool fits(uint64_t offset, uint64_t length, size_t size) { return offset <= size && length <= size - offset; }

struct TableRecord {
    std::string_view tag;
    uint32_t offset, length;
};

// Record `i` of the table directory; the caller has checked that it lies within the data.
inline TableRecord table_record(ByteView data, size_t i) {
    const size_t at = 12 + 16 * i;
    return {as_chars(data.subspan(at, 4)), u32(data, at + 8), u32(data, at + 12)};
}

// Every encoding record of a cmap table that lies within it, in order, as (platform, encoding,
// subtable offset), while `visit` returns true.
template <class Visit>
void for_each_cmap_record(ByteView cmap, Visit&& visit) {
    if (cmap.size() < 4) return;
    const size_t records = u16(cmap, 2);
    for (size_t j = 0; j < records && fits(4 + 8 * j, 8, cmap.size()); ++j) {
        const size_t rec = 4 + 8 * j;
        if (!visit(u16(cmap, rec), u16(cmap, rec + 2), u32(cmap, rec + 4))) return;
    }
}

// Whether a cmap subtable of this platform and encoding maps Unicode characters.
inline bool is_unicode_cmap(uint16_t platform, uint16_t encoding) {
    return platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
}

// A format-4 subtable at `at` whose segment arrays lie within the cmap (0 segments otherwise).
class Format4 {
public:
    Format4(ByteView cmap, size_t at) : cmap_(cmap) {
        if (!fits(at, 14, cmap.size())) return;
        const size_t segments = u16(cmap, at + 6) / 2;
        if (!fits(at, 16 + 8 * segments, cmap.size())) return;
        segments_ = segments;
        ends_ = at + 14;
        starts_ = ends_ + 2 * segments + 2;
        deltas_ = starts_ + 2 * segments;
        range_offsets_ = deltas_ + 2 * segments;
    }

    size_t segments() const { return segments_; }
    uint32_t start(size_t i) const { return u16(cmap_, starts_ + 2 * i); }
    uint32_t end(size_t i) const { return u16(cmap_, ends_ + 2 * i); }
    uint16_t range_offset(size_t i) const { return u16(cmap_, range_offsets_ + 2 * i); }
    // Where the glyph indices of segment i begin (its range offset is not 0).
    size_t glyph_indices(size_t i) const { return range_offsets_ + 2 * i + range_offset(i); }

    // The glyph of a code of segment i (0: none, also for an index past the table).
    uint16_t glyph(size_t i, uint32_t code) const {
        const uint16_t delta = u16(cmap_, deltas_ + 2 * i);
        if (range_offset(i) == 0) return uint16_t(code + delta);
        const size_t glyph_at = glyph_indices(i) + 2 * size_t(code - start(i));
        if (!fits(glyph_at, 2, cmap_.size())) return 0;
        const uint16_t glyph = u16(cmap_, glyph_at);
        return glyph ? uint16_t(glyph + delta) : 0;
    }

    // The segment a lookup of the code takes: the first whose end is at or above it, found by a
    // binary search (ends ascend in a well-made map); none when its start lies above the code.
    std::optional<size_t> find(uint32_t code) const {
        size_t lo = 0, hi = segments_;
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (end(mid) < code)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == segments_ || start(lo) > code) return std::nullopt;
        return lo;
    }

    // The glyph of one code (0: none).
    uint16_t lookup(uint32_t code) const {
        if (code > 0xFFFF) return 0;
        const std::optional<size_t> segment = find(code);
        return segment ? glyph(*segment, code) : 0;
    }

    // Whether the ends ascend and no segment with codes starts at or below the end of the one
    // before: then every code is found in the segment it is walked in.
    bool ordered() const {
        for (size_t i = 1; i < segments_; ++i) {
            if (end(i) < end(i - 1)) return false;
            if (start(i) <= end(i) && start(i) <= end(i - 1)) return false;
        }
        return true;
    }

private:
    ByteView cmap_;
    size_t segments_ = 0, ends_ = 0, starts_ = 0, deltas_ = 0, range_offsets_ = 0;
};

// How a walk of a format-4 map reads segments that are out of order or overlap. Well-made maps
// have neither, and there the two rules give the same mappings.
enum class Format4Rule {
    // Each code takes the segment it is walked in; the walk ends at the segment starting at
    // 0xFFFF, and codes whose glyph index lies past the table cost no budget.
    walk,
    // Each code takes the segment a lookup of it finds; segments starting at 0xFFFF are passed
    // over, and every code of a segment costs budget.
    lookup,
};

// Every (code, glyph) pair of the format-4 or format-12 subtable at `at`, in table order, while
// `visit` returns true and the budget of codes walked lasts. Format 4 gives no pair with glyph
// 0; format 12 gives no code above U+10FFFF nor glyph id above 65,535. Returns whether the budget
// ran out before the walk came to its end.
template <class Visit>
bool for_each_cmap_mapping(ByteView cmap, size_t at, uint64_t budget, Format4Rule rule, Visit&& visit) {
    bool cut = false;
    auto spend = [&](uint64_t start, uint64_t& last, bool more) {
        if (last - start + 1 > budget) {
            last = start + budget - 1;
            cut = true;
        }
        budget -= last - start + 1;
        if (budget == 0 && more) cut = true;
    };
    if (!fits(at, 2, cmap.size())) return false;
    const uint16_t format = u16(cmap, at);
    if (format == 4) {
        const Format4 table(cmap, at);
        const bool search = rule == Format4Rule::lookup && !table.ordered();
        for (size_t i = 0; i < table.segments() && budget > 0; ++i) {
            const uint32_t start = table.start(i), end = table.end(i);
            if (start == 0xFFFF) {
                if (rule == Format4Rule::walk) break;
                continue;
            }
            if (start > end) continue;
            uint32_t last = end;
            if (rule == Format4Rule::walk && table.range_offset(i) != 0) {
                const size_t indices = table.glyph_indices(i);
                if (!fits(indices, 2, cmap.size())) continue;
                last = uint32_t(std::min<uint64_t>(last, start + (cmap.size() - indices - 2) / 2));
            }
            uint64_t walked = last;
            spend(start, walked, i + 1 < table.segments());
            last = uint32_t(walked);
            for (uint32_t code = start; code <= last; ++code) {
                const uint16_t glyph = search ? table.lookup(code) : table.glyph(i, code);
                if (glyph != 0 && !visit(code, glyph)) return false;
            }
        }
    } else if (format == 12 && fits(at, 16, cmap.size())) {
        const uint32_t groups = u32(cmap, at + 12);
        for (uint32_t g = 0; g < groups && budget > 0; ++g) {
            const size_t rec = at + 16 + size_t(12) * g;
            if (!fits(rec, 12, cmap.size())) break;
            const uint64_t start = u32(cmap, rec), end = u32(cmap, rec + 4), glyph = u32(cmap, rec + 8);
            if (end < start || start > 0x10FFFF || glyph > 0xFFFF) continue;
            // One group maps at most 65,536 codes, none above U+10FFFF, and only to 16-bit glyph ids.
            uint64_t last = std::min({end, start + 0xFFFF, uint64_t(0x10FFFF), start + (0xFFFF - glyph)});
            spend(start, last, g + 1 < groups);
            for (uint64_t code = start; code <= last; ++code)
                if (!visit(uint32_t(code), uint16_t(glyph + (code - start)))) return false;
        }
    }
    return cut;
}

}  // namespace ostrivel::sfnt
