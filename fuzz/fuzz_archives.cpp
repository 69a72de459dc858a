// The containers the redaction audit opens in an attachment's data, each member in turn as the
// audit asks for it (ArchiveReader::next within what is left of a byte bound): gzip and zlib data,
// tar files, MIME messages, the compressed texts of PNG images, compound files, embedded OLE
// objects, and ZIP files anywhere in the data (by their local headers and central directory, each
// way they part). The reader decides the format from the data, as for the audit. Members are
// opened again, two levels down, as the audit reads a member as a file. A member is never longer
// than the bound given, and the spans of the members' data lie within the container, each
// member's data at its span where it is stored as it stands.
#include <cstdint>

#include "fuzz_target.hpp"
#include "ostrivel/redact.hpp"
#include "redact/archives.hpp"

using namespace ostrivel;
using namespace ostrivel::redact_detail;

namespace {

void open_container(ByteView data, int depth, uint64_t& left, uint64_t& members) {
    ArchiveReader reader(data);
    for (;;) {
        auto member = reader.next(left);
        (void)reader.label();
        if (!member.ok() || !*member) break;
        const ArchiveMember& m = **member;
        if (m.data.size() > left) __builtin_trap();
        // A member is its expanded bytes or a part of the container.
        const bool own = m.data.data() == m.expanded.data() && m.data.size() == m.expanded.size();
        const bool stored = m.data.empty() || (m.data.data() >= data.data() &&
                                               m.data.data() + m.data.size() <= data.data() + data.size());
        if (!own && !stored) __builtin_trap();
        left -= m.data.size();
        if (++members > kMaxAuditArchiveMembers) return;
        if (depth < 2 && !m.text) open_container(m.data, depth + 1, left, members);
    }
    for (const auto& [begin, end] : reader.member_spans())
        if (begin > end || end > data.size()) __builtin_trap();
}

}  // namespace

OSTRIVEL_FUZZ_TARGET(archives) {
    // Small enough for a little DEFLATE data to reach it.
    uint64_t left = uint64_t(1) << 22, members = 0;
    open_container(ByteView(data, size), 0, left, members);
    return 0;
}
