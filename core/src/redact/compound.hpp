// OLE compound files: the container of Word, Excel, PowerPoint and Outlook files (.doc, .xls,
// .ppt, .msg) and of the objects embedded in them and in RTF documents. A compound file is a
// small file system: its streams are chains of sectors through a table (the FAT, listed by the
// header and the DIFAT), small streams chains of mini sectors inside one stream of their own
// (through the mini FAT), named by a directory that is a tree of storages and streams. An edited
// file scatters a stream's sectors, so its bytes in order are not the stream's text.
#pragma once

#include <string>
#include <vector>

#include "ostrivel/error.hpp"
#include "ostrivel/object.hpp"

namespace ostrivel::redact_detail {

// Whether data begin with the compound file signature.
bool is_compound_file(ByteView data);

class CompoundFile {
public:
    // A stream the directory names.
    struct Stream {
        std::string path;  // its storages' names and its own, joined by '/'; control characters as \xNN
        uint64_t size = 0;
        uint32_t start = 0;  // its first sector (mini sector where `mini`)
        bool mini = false;
        // Whether the directory's tree reaches it from the root, as readers list streams; a stream
        // entry that no storage reaches is read where its chain can be followed.
        bool reachable = true;
    };

    // The file's header, FAT, directory and mini FAT, read. Fails (naming what) where the header
    // is cut short or gives sizes no reader takes, or where the chains of the FAT's own sectors,
    // the directory or the mini FAT cannot be followed.
    static Result<CompoundFile> open(ByteView data);

    // The streams, reachable ones first, each in the order the tree lists it.
    const std::vector<Stream>& streams() const { return streams_; }

    // A stream's bytes: its chain followed through the FAT (or the mini FAT, inside the mini
    // stream) for as many sectors as its size needs, and cut to its size. A chain that ends before
    // is read as far as it goes. Fails where the chain loops, names a sector outside the file or
    // the table, and with SecurityLimit where the bytes pass `limit`.
    Result<Bytes> read(const Stream& stream, uint64_t limit) const;

private:
    explicit CompoundFile(ByteView data) : d_(data) {}

    // The sectors of the chain from `start`, at most `most` of them (none past the chain's end).
    Result<std::vector<uint32_t>> chain(uint32_t start, uint64_t most, const std::vector<uint32_t>& table,
                                        uint64_t sectors) const;
    size_t offset_of(uint32_t sector) const { return (size_t(sector) + 1) << shift_; }

    ByteView d_;
    uint32_t shift_ = 9, mini_shift_ = 6;
    uint64_t cutoff_ = 4096;
    uint64_t sectors_ = 0;  // whole or partial sectors after the header
    std::vector<uint32_t> fat_, mini_fat_;
    std::vector<uint32_t> mini_container_;  // the sectors of the mini stream, in order
    uint64_t mini_size_ = 0;
    std::string mini_error_;  // why small streams cannot be read, where they cannot
    std::vector<Stream> streams_;
    // The chain last followed marks its sectors with its generation, so that none is read twice.
    mutable std::vector<uint32_t> stamps_;
    mutable uint32_t generation_ = 0;
};

}  // namespace ostrivel::redact_detail
