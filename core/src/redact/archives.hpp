// Archives inside data the audit reads: ZIP files (office documents among them) and gzip files,
// whose compressed members hold text that no search of their stored bytes finds.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrivel/error.hpp"
#include "ostrivel/object.hpp"

namespace ostrivel::redact_detail {

// One member of an archive, expanded: a view of the archive's bytes for a stored member, else
// its own bytes.
struct ArchiveMember {
    Bytes expanded;
    ByteView data;  // the member's bytes: `expanded` or a part of the archive
};

// The members of the archives found in data, one after another:
// - gzip data at the start of the data (an ID1 ID2 header with the DEFLATE method and no
//   reserved flag): all its members, expanded as one (as gunzip expands them);
// - the members of ZIP files anywhere in the data (a ZIP may have bytes before it, or stand in
//   another file), found by their local file headers and read by the central directory where
//   there is one (a member whose sizes follow its data is delimited by it).
// Data that merely hold the bytes of a signature are no archive: a local file header counts only
// when it is one (a known version and compression method, a name of printable bytes that fits
// the data, a stored member's two sizes alike), which chance bytes and text never are. An
// archive that is one and cannot be opened fails, and `label()` names the member: encrypted,
// compressed by a method other than stored or deflated, damaged, or expanding past the limit
// given (a SecurityLimit).
class ArchiveReader {
public:
    explicit ArchiveReader(ByteView data);

    // The next member, expanded to at most `limit` bytes; none after the last.
    Result<std::optional<ArchiveMember>> next(uint64_t limit);
    // The member last read or failed.
    const std::string& label() const { return label_; }
    // Where the data of the members read so far stand in the archive's bytes, ascending: their
    // stored (or compressed) bytes, which are read expanded, as members. What stands around them
    // (headers, names, comments, the central directory, other bytes) is the archive's own.
    const std::vector<std::pair<size_t, size_t>>& member_spans() const { return spans_; }

private:
    struct Central {
        uint64_t compressed = 0;
        uint16_t flags = 0;
    };
    void read_central_directory();

    ByteView d_;
    bool started_ = false;
    size_t scan_ = 0;  // where the search for local headers goes on
    std::map<size_t, Central> central_;  // by the position of the local header
    bool central_read_ = false;
    std::string label_;
    std::vector<std::pair<size_t, size_t>> spans_;
};

}  // namespace ostrivel::redact_detail
