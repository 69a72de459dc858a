// Cross-reference records: what a file's cross-reference data says about each object number.
// They live only while a document is being loaded.
#pragma once

#include <cstdint>
#include <map>

#include "ostrivel/object.hpp"

namespace ostrivel {

struct PdfVersion {
    uint8_t major = 1;
    uint8_t minor = 7;

    friend constexpr bool operator==(const PdfVersion&, const PdfVersion&) = default;
    friend constexpr auto operator<=>(const PdfVersion&, const PdfVersion&) = default;
};

enum class XrefEntryKind : uint16_t { Free = 0, InUse = 1, Compressed = 2 };

struct XrefEntry {
    XrefEntryKind kind = XrefEntryKind::Free;
    uint16_t generation = 0;     // Free and InUse
    uint32_t next_free = 0;      // Free
    uint64_t offset = 0;         // InUse: as written, counted from the header
    uint32_t stream_number = 0;  // Compressed: the object stream holding the object
    uint64_t index = 0;          // Compressed: position within that stream

    static XrefEntry free(uint16_t generation, uint32_t next_free) {
        XrefEntry e;
        e.kind = XrefEntryKind::Free;
        e.generation = generation;
        e.next_free = next_free;
        return e;
    }
    static XrefEntry in_use(uint16_t generation, uint64_t offset) {
        XrefEntry e;
        e.kind = XrefEntryKind::InUse;
        e.generation = generation;
        e.offset = offset;
        return e;
    }
    static XrefEntry compressed(uint32_t stream_number, uint64_t index) {
        XrefEntry e;
        e.kind = XrefEntryKind::Compressed;
        e.stream_number = stream_number;
        e.index = index;
        return e;
    }

    friend bool operator==(const XrefEntry&, const XrefEntry&) = default;
};

using XrefEntries = std::map<uint32_t, XrefEntry>;

struct XrefChain {
    uint64_t header_offset = 0;
    XrefEntries entries;
    Dictionary trailer;
    uint64_t sections = 0;
    PdfVersion header_version{1, 7};
};

}  // namespace ostrivel
