// The redaction audit's RTF reader on its own, as the audit calls it for an attachment: the
// document read each way its readers show it (Writer, Word, the format's first readers), with the
// text of its destinations and the data of its hex destinations and \bin runs. Read once within
// the audit's bound, then again within a bound below what that reading kept, which must then be
// cut. The input is read whether or not it starts as RTF does.
#include <cstdint>

#include "fuzz_target.hpp"
#include "ostrivel/redact.hpp"
#include "redact/internal.hpp"

using namespace ostrivel;
using namespace ostrivel::redact_detail;

namespace {

uint64_t kept_bytes(const RtfText& text) {
    uint64_t bytes = 0;
    for (const RtfReading& r : text.readings)
        bytes += r.shown.size() + r.hidden.size() + r.fallback.size() + r.destinations.size();
    for (const RtfData& item : text.data) bytes += item.bytes.size();
    return bytes;
}

}  // namespace

OSTRIVEL_FUZZ_TARGET(rtf) {
    const ByteView input(data, size);
    (void)is_rtf(input);
    auto read = read_rtf(input, kMaxAuditAttachmentBytes);
    if (!read.ok()) return 0;
    if (read->readings.empty() || read->data.size() > kMaxAuditArchiveMembers + 1) __builtin_trap();
    const uint64_t kept = kept_bytes(*read);
    if (read->cut || kept < 2) return 0;
    auto bounded = read_rtf(input, kept / 2);
    if (bounded.ok() && !bounded->cut) __builtin_trap();
    return 0;
}
