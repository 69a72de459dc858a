// ZIP and gzip archives inside data the audit reads: their members found, delimited and expanded
// with the library's own inflate.
#include "redact/archives.hpp"

#include <algorithm>
#include <cstring>

#include "object/byte_order.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel::redact_detail {

namespace {

// Whether the four bytes at `at` are "PK" and the two given.
bool signature(ByteView d, size_t at, uint8_t third, uint8_t fourth) {
    return d.size() >= 4 && at <= d.size() - 4 && d[at] == 'P' && d[at + 1] == 'K' && d[at + 2] == third &&
           d[at + 3] == fourth;
}

// The compression methods the ZIP format names: stored, shrunk, reduced (1 to 4), imploded,
// deflated, enhanced deflated, PKWARE DCL imploded, bzip2, LZMA, IBM TERSE, LZ77, zstd, MP3, xz,
// JPEG, WavPack, PPMd, and AES encryption.
bool is_zip_method(uint16_t method) {
    static constexpr uint16_t kMethods[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 12, 14, 18, 19, 20, 93, 94, 95, 96, 97, 98, 99};
    return std::find(std::begin(kMethods), std::end(kMethods), method) != std::end(kMethods);
}

// The 64-bit values of a ZIP64 extended information field (ID 1) in `extra`, for the 32-bit
// fields that are all ones, in the order the format gives: expanded size, compressed size, local
// header offset.
void zip64_values(ByteView extra, std::initializer_list<uint64_t*> fields) {
    for (size_t at = 0; at + 4 <= extra.size();) {
        const uint16_t id = load_le16(extra.data() + at);
        const size_t size = load_le16(extra.data() + (at + 2));
        if (size > extra.size() - at - 4) return;
        if (id == 1) {
            size_t p = at + 4;
            for (uint64_t* field : fields) {
                if (*field != 0xFFFFFFFF) continue;
                if (p + 8 > at + 4 + size) return;
                *field = load_le64(extra.data() + p);
                p += 8;
            }
            return;
        }
        at += 4 + size;
    }
}

// A local file header that is one.
struct LocalHeader {
    uint16_t flags = 0, method = 0;
    uint64_t compressed = 0, expanded = 0;
    size_t data = 0;  // where the member's data begin
    std::string_view name;
};

std::optional<LocalHeader> read_local_header(ByteView d, size_t at) {
    const size_t n = d.size();
    if (n - at < 30) return std::nullopt;
    // The version needed to extract, in its low byte, is one the format has had (up to 6.3).
    if ((load_le16(d.data() + (at + 4)) & 0xFF) > 63) return std::nullopt;
    LocalHeader h;
    h.flags = load_le16(d.data() + (at + 6));
    h.method = load_le16(d.data() + (at + 8));
    if (!is_zip_method(h.method)) return std::nullopt;
    h.compressed = load_le32(d.data() + (at + 18));
    h.expanded = load_le32(d.data() + (at + 22));
    const size_t name_size = load_le16(d.data() + (at + 26)), extra_size = load_le16(d.data() + (at + 28));
    if (name_size == 0 || n - at - 30 < name_size + extra_size) return std::nullopt;
    h.name = as_chars(d.subspan(at + 30, name_size));
    if (std::any_of(h.name.begin(), h.name.end(), [](char c) { return uint8_t(c) < 0x20 || c == 0x7F; }))
        return std::nullopt;
    zip64_values(d.subspan(at + 30 + name_size, extra_size), {&h.expanded, &h.compressed});
    // A stored member whose sizes stand in its header is as long as it expands.
    const bool sized = !(h.flags & 8) && !(h.flags & 1);
    if (h.method == 0 && sized && h.compressed != h.expanded) return std::nullopt;
    h.data = at + 30 + name_size + extra_size;
    return h;
}

bool is_gzip(ByteView d, size_t at) {
    return d.size() >= 18 && at <= d.size() - 18 && d[at] == 0x1F && d[at + 1] == 0x8B && d[at + 2] == 8 &&
           (d[at + 3] & 0xE0) == 0;
}

PdfError cannot_open(std::string cause) { return PdfError::redaction_audit(std::move(cause)); }

}  // namespace

ArchiveReader::ArchiveReader(ByteView data) : d_(data) {}

// The central directory of the last ZIP file in the data, if any: its end record within the
// last 64 KiB (and 22 bytes) of the data, a ZIP64 end record where the sizes need one. The local
// headers it names stand where its offsets say, moved by the bytes before the archive.
void ArchiveReader::read_central_directory() {
    central_read_ = true;
    const size_t n = d_.size();
    if (n < 22) return;
    const size_t lowest = n > 22 + 65535 ? n - 22 - 65535 : 0;
    for (size_t at = n - 22 + 1; at-- > lowest;) {
        if (!signature(d_, at, 5, 6)) continue;
        const uint8_t* record = d_.data() + at;
        uint64_t entries = load_le16(record + 10), size = load_le32(record + 12), offset = load_le32(record + 16);
        size_t end = at;  // where the directory ends
        if (entries == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) {
            if (at < 20 || !signature(d_, at - 20, 6, 7)) continue;
            const uint64_t stated = load_le64(d_.data() + (at - 20 + 8));
            if (at >= 76 && signature(d_, at - 76, 6, 6))
                end = at - 76;
            else if (n >= 56 && stated <= n - 56 && signature(d_, size_t(stated), 6, 6))
                end = size_t(stated);
            else
                continue;
            entries = load_le64(d_.data() + (end + 24));
            size = load_le64(d_.data() + (end + 40));
            offset = load_le64(d_.data() + (end + 48));
        }
        if (size > end || offset > end - size) continue;
        const size_t start = end - size_t(size);
        const size_t shift = start - size_t(offset);
        size_t p = start;
        for (uint64_t i = 0; i < entries && p + 46 <= end && signature(d_, p, 1, 2); ++i) {
            const uint8_t* entry = d_.data() + p;
            const uint16_t flags = load_le16(entry + 8);
            uint64_t compressed = load_le32(entry + 20), expanded = load_le32(entry + 24);
            uint64_t local = load_le32(entry + 42);
            const size_t name_size = load_le16(entry + 28), extra_size = load_le16(entry + 30),
                         comment_size = load_le16(entry + 32);
            if (name_size + extra_size + comment_size > end - p - 46) break;
            zip64_values(d_.subspan(p + 46 + name_size, extra_size), {&expanded, &compressed, &local});
            if (local < n - shift) central_.emplace(size_t(local) + shift, Central{compressed, flags});
            p += 46 + name_size + extra_size + comment_size;
        }
        return;
    }
}

Result<std::optional<ArchiveMember>> ArchiveReader::next(uint64_t limit) {
    const size_t n = d_.size();
    if (!started_) {
        started_ = true;
        if (is_gzip(d_, 0)) {
            // Every member, as gunzip expands them: one after another, as one.
            ArchiveMember member;
            size_t at = 0;
            for (bool first = true; is_gzip(d_, at); first = false) {
                const uint8_t flags = d_[at + 3];
                size_t p = at + 10;
                auto through_nul = [&]() -> std::optional<std::string_view> {
                    const void* nul = std::memchr(d_.data() + p, 0, n - p);
                    if (!nul) return std::nullopt;
                    const size_t end = size_t(static_cast<const uint8_t*>(nul) - d_.data());
                    const std::string_view text = as_chars(d_.subspan(p, end - p));
                    p = end + 1;
                    return text;
                };
                if (first) label_ = "gzip data";
                if (flags & 4) {  // FEXTRA
                    const size_t extra = n - p >= 2 ? load_le16(d_.data() + p) : SIZE_MAX;
                    if (extra > n - p - 2) return cannot_open("its header runs past the end of the data");
                    p += 2 + extra;
                }
                if (flags & 8) {  // FNAME: the name of the file compressed
                    auto name = through_nul();
                    if (!name) return cannot_open("its header runs past the end of the data");
                    if (first) label_ = "gzip member '" + lossy_utf8(*name) + "'";
                }
                if ((flags & 16) && !through_nul()) return cannot_open("its header runs past the end of the data");
                if (flags & 2) p += 2;  // FHCRC
                if (p > n) return cannot_open("its header runs past the end of the data");
                size_t used = 0;
                auto part = inflate_raw(d_.subspan(p), limit - std::min<uint64_t>(limit, member.expanded.size()), &used);
                if (!part.ok()) return std::move(part).error();
                if (member.expanded.empty())
                    member.expanded = std::move(*part);
                else
                    member.expanded.insert(member.expanded.end(), part->begin(), part->end());
                at = std::min(n, p + used + 8);  // after its CRC-32 and size
                spans_.emplace_back(p, at);
            }
            member.data = member.expanded;
            scan_ = n;
            return std::optional<ArchiveMember>(std::move(member));
        }
    }
    static constexpr std::string_view kLocal("PK\x03\x04", 4);
    const std::string_view chars = as_chars(d_);
    for (size_t at = chars.find(kLocal, scan_); at != std::string_view::npos; at = chars.find(kLocal, scan_)) {
        scan_ = at + 1;
        const std::optional<LocalHeader> h = read_local_header(d_, at);
        if (!h) continue;  // the bytes of a signature, no archive
        if (!central_read_) read_central_directory();
        label_ = "member '" + lossy_utf8(h->name) + "'";
        const auto central = central_.find(at);
        const uint16_t flags = h->flags | (central != central_.end() ? central->second.flags : 0);
        // A member is delimited by its header's sizes, or by the central directory where its
        // sizes follow its data.
        const bool delimited = central != central_.end() || !(flags & 8);
        const uint64_t compressed = central != central_.end() ? central->second.compressed : h->compressed;
        if (flags & 1) return cannot_open("it is encrypted");
        if (h->method != 0 && h->method != 8)
            return cannot_open("it is compressed by method " + std::to_string(h->method) +
                               ", which the audit cannot expand");
        if (delimited && compressed > n - h->data) return cannot_open("its data run past the end of the archive");
        ArchiveMember member;
        if (h->method == 0) {
            // A stored member of unknown length is read with the bytes around it, the
            // archive's own data, and so are the archives inside it.
            if (!delimited) continue;
            scan_ = h->data + size_t(compressed);
            member.data = d_.subspan(h->data, size_t(compressed));
            spans_.emplace_back(h->data, scan_);
        } else {
            size_t used = 0;
            auto expanded = inflate_raw(delimited ? d_.subspan(h->data, size_t(compressed)) : d_.subspan(h->data),
                                        limit, &used);
            if (!expanded.ok()) return std::move(expanded).error();
            // Where the deflated data end: bytes the header's size claims beyond them are the
            // archive's own, searched as such.
            scan_ = h->data + used;
            spans_.emplace_back(h->data, scan_);
            member.expanded = std::move(*expanded);
            member.data = member.expanded;
        }
        return std::optional<ArchiveMember>(std::move(member));
    }
    scan_ = n;
    return std::optional<ArchiveMember>();
}

}  // namespace ostrivel::redact_detail
