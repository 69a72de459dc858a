// Containers inside data the audit reads: ZIP files (office documents among them), tar files,
// gzip and zlib data, the compressed texts of PNG images and the parts of MIME messages (e-mail,
// web archives), whose members hold text that no search of their stored bytes finds.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrivel/error.hpp"
#include "ostrivel/object.hpp"
#include "redact/compound.hpp"

namespace ostrivel::redact_detail {

// One member of a container, expanded: a view of the container's bytes for a stored member,
// else its own bytes.
struct ArchiveMember {
    Bytes expanded;
    ByteView data;  // the member's bytes: `expanded` or a part of the container
    bool text = false;  // text the container shows (header fields), read as it stands and not opened
};

// The members of the containers found in data, one after another. At the start of the data:
// - data of a compression or archive format the audit cannot open (xz, bzip2, 7z, RAR, zstd),
//   known by its signature: these fail, `label()` naming the format;
// - gzip data (an ID1 ID2 header with the DEFLATE method and no reserved flag): all its members,
//   expanded as one (as gunzip expands them);
// - zlib data (a header of the DEFLATE method, no preset dictionary, its check bits right) that
//   inflate, as far as they do;
// - a tar file (a header block whose checksum holds): every entry's data, headers that do not
//   hold skipped as tar skips them;
// - a MIME message (header lines, one of them a MIME field): every leaf part's body decoded from
//   base64 or quoted-printable, multipart bodies and enclosed messages opened, and its header
//   fields unfolded with their encoded words decoded where that changes them;
// - a PNG image: the compressed texts of its zTXt and iTXt chunks, inflated;
// - an OLE compound file (its signature at the start): every stream the directory names, read
//   through its sector chain (see CompoundFile); a file whose tables cannot be read fails, and so
//   does a stream that the tree reaches and whose chain cannot be followed, `label()` naming it;
// - an embedded OLE object as RTF documents hold one (its header: version 1.5, embedded, a
//   class name of printable bytes, topic and item names that fit): its native data (for most
//   classes a compound file);
// and, but after gzip, zlib, tar and MIME data, the members of ZIP files anywhere in the data (a
// ZIP may have bytes before it, or stand in another file), found by their local file headers.
// A member the central directory names is read as its local header describes it (as unzip
// extracts it) and as the central directory does (as Python's zipfile reads it) where the two
// differ, each reading a member of its own; one that neither reading opens fails. A member whose
// sizes follow its data is delimited by the central directory, or by its DEFLATE data.
// Data that merely hold the bytes of a signature are no archive: a local file header that no
// central directory names counts only when it is one (a known version and compression method, a
// name of printable bytes that fits the data, a stored member's two sizes alike), which chance
// bytes and text never are. A member that is one and cannot be opened fails, and `label()`
// names it: encrypted, compressed by a method other than stored or deflated, damaged, or
// expanding past the limit given (a SecurityLimit).
class ArchiveReader {
public:
    explicit ArchiveReader(ByteView data);

    // The next member, expanded to at most `limit` bytes; none after the last.
    Result<std::optional<ArchiveMember>> next(uint64_t limit);
    // The member last read or failed.
    const std::string& label() const { return label_; }
    // Where the data of the members read so far stand in the container's bytes, in the order
    // read: their stored (or compressed, or encoded) bytes, which are read as members. What stands
    // around them (headers, names, comments, the central directory, other bytes) is the
    // container's own.
    const std::vector<std::pair<size_t, size_t>>& member_spans() const { return spans_; }

private:
    enum class Format : uint8_t { Undecided, Gzip, Zlib, Tar, Mime, Png, Compound, OleObject, Zip };
    struct Central {
        uint64_t compressed = 0;
        uint16_t flags = 0, method = 0;
        std::string_view name;
        bool read = false;  // reached by the scan for local headers
    };
    struct MimeItem {
        std::string label;
        std::string text;  // header fields as a mail reader shows them; or
        size_t begin = 0, end = 0;  // a leaf part's body,
        uint8_t encoding = 0;       // and how it is encoded (see archives.cpp)
    };
    struct Queued {
        ArchiveMember member;
        std::string label;
    };

    Format decide();
    Result<std::optional<ArchiveMember>> next_gzip(uint64_t limit);
    Result<std::optional<ArchiveMember>> next_zlib(uint64_t limit);
    Result<std::optional<ArchiveMember>> next_tar(uint64_t limit);
    Result<std::optional<ArchiveMember>> next_mime();
    Result<std::optional<ArchiveMember>> next_png(uint64_t limit);
    Result<std::optional<ArchiveMember>> next_compound(uint64_t limit);
    Result<std::optional<ArchiveMember>> next_ole_object(uint64_t limit);
    Result<std::optional<ArchiveMember>> next_zip(uint64_t limit);
    Status zip_member(size_t at, uint64_t limit);
    void read_central_directory();
    void parse_mime();

    ByteView d_;
    Format format_ = Format::Undecided;
    size_t scan_ = 0;  // where the reading goes on
    std::map<size_t, Central> central_;  // by the position of the local header
    bool central_read_ = false;
    std::vector<MimeItem> mime_;
    size_t mime_next_ = 0;
    std::string tar_name_;  // a long name given by the entry before
    std::optional<CompoundFile> compound_;
    size_t compound_next_ = 0;  // the next of its streams to read
    std::vector<Queued> queued_;  // readings of one ZIP member still to give
    std::string label_;
    std::vector<std::pair<size_t, size_t>> spans_;
};

}  // namespace ostrivel::redact_detail
