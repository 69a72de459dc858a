// OLE compound files (.doc, .xls, .msg and the objects RTF documents embed) as the redaction audit
// opens them: the header, the FAT gathered through the DIFAT, the directory tree and the mini FAT,
// then every stream the directory names read through its sector chain (or the mini stream's)
// within what is left of a byte bound, as the audit reads a container's members. A stream read is
// never longer than the directory says, nor than the bound.
#include <cstdint>

#include "fuzz_target.hpp"
#include "redact/compound.hpp"

using namespace ostrivel;
using namespace ostrivel::redact_detail;

OSTRIVEL_FUZZ_TARGET(compound) {
    const ByteView input(data, size);
    (void)is_compound_file(input);
    auto file = CompoundFile::open(input);
    if (!file.ok()) return 0;
    // Small enough for a few kilobytes of sectors to reach it.
    uint64_t left = uint64_t(1) << 20;
    for (const CompoundFile::Stream& stream : file->streams()) {
        auto bytes = file->read(stream, left);
        if (!bytes.ok()) continue;
        if (bytes->size() > stream.size || bytes->size() > left) __builtin_trap();
        left -= bytes->size();
    }
    return 0;
}
