// The redaction audit's readers of embedded files, together as the audit nests them. Each input
// is walked through the readers directly, as the audit reads an attachment: the containers in it
// (ZIP, tar, gzip, zlib, PNG texts, MIME messages, OLE objects and compound files) member by
// member, each member read again as a file down to the audit's depth; an RTF document as word
// processors show it, the data of its pictures and objects read as files; and the container's own
// bytes and the texts of its members as markup. One input in 64 (by a hash of its bytes) is also
// attached, stored as it stands, to a small document of no pages, and the whole audit reads it:
// the costly path, with the term search in every encoding, kept for a share.
// A term that no seed holds keeps every reading going to the end.
#include <string>
#include <vector>

#include "fuzz_target.hpp"
#include "ostrivel/redact.hpp"
#include "redact/archives.hpp"
#include "redact/internal.hpp"

using namespace ostrivel;
using namespace ostrivel::redact_detail;

namespace {

// A document whose one object beside the catalog and its empty page tree is the embedded file.
std::string attached(const uint8_t* data, size_t size) {
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    auto object = [&](const std::string& text) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + text + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [] /Count 0 >>");
    object("<< /Type /EmbeddedFile /Length " + std::to_string(size) + " >>\nstream\n" +
           std::string(reinterpret_cast<const char*>(data), size) + "\nendstream");
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const size_t offset : offsets) {
        std::string digits = std::to_string(offset);
        pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// The audit's counts across one attachment.
struct Walk {
    uint64_t bytes = 0;  // decoded so far
    uint64_t members = 0;
};

// Text the audit finds in the data, as markup where it is UTF-8 (the markup target reads the other
// encodings).
void read_text(ByteView data) {
    const std::string_view chars = as_chars(data);
    if (is_valid_utf8(chars)) (void)read_markup(chars);
}

bool take_member(uint32_t depth, Walk& walk) {
    return depth + 1 <= kMaxAuditArchiveDepth && ++walk.members <= kMaxAuditArchiveMembers;
}

void read_file(ByteView data, uint32_t depth, Walk& walk);

// As the audit's search of data: the members of the containers in them, the container's own
// bytes between them, and an RTF document's readings and data. A member that fails ends the walk
// of its container, as it fails the audit.
void search_data(ByteView data, uint32_t depth, Walk& walk) {
    ArchiveReader reader(data);
    for (;;) {
        auto member = reader.next(kMaxAuditAttachmentBytes - std::min(walk.bytes, kMaxAuditAttachmentBytes));
        if (!member.ok() || !*member) break;
        if (!take_member(depth, walk)) return;
        const ByteView bytes = (*member)->data;
        walk.bytes += bytes.size();
        if ((*member)->text)
            read_text(bytes);
        else
            read_file(bytes, depth + 1, walk);
    }
    std::vector<std::pair<size_t, size_t>> spans = reader.member_spans();
    std::sort(spans.begin(), spans.end());
    size_t at = 0;
    for (size_t i = 0; i <= spans.size(); ++i) {
        const size_t end = i < spans.size() ? spans[i].first : data.size();
        if (end > at) read_text(data.subspan(at, end - at));
        if (i < spans.size()) at = std::max(at, spans[i].second);
    }
    if (!is_rtf(data)) return;
    auto rtf = read_rtf(data, kMaxAuditAttachmentBytes - std::min(walk.bytes, kMaxAuditAttachmentBytes));
    if (!rtf.ok() || rtf->cut) return;
    for (const RtfData& item : rtf->data) {
        if (!take_member(depth, walk)) return;
        walk.bytes += item.bytes.size();
        read_file(item.bytes, depth + 1, walk);
    }
}

// A file that is no PDF (the loader's own targets read those) is searched as data.
void read_file(ByteView data, uint32_t depth, Walk& walk) {
    if (!as_chars(data).starts_with("%PDF-")) search_data(data, depth, walk);
}

uint32_t hash(const uint8_t* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

}  // namespace

OSTRIVEL_FUZZ_TARGET(attachments) {
    Walk walk;
    read_file(ByteView(data, size), 0, walk);
    if (hash(data, size) % 64 != 0) return 0;
    const std::string pdf = attached(data, size);
    (void)audit_redaction(ByteView(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()),
                          std::vector<std::string>{"Zqxjvor"});
    return 0;
}
