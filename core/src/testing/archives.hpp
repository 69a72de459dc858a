// Archives for fixtures: ZIP files and gzip data made with zlib, an oracle independent of the
// library's own inflate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrivel::testing {

// One member of a ZIP file made for a test.
struct ZipMember {
    std::string name, data;
    // 8: deflated by zlib; 0: stored; any other: `data` is written as the member's compressed
    // bytes under that method.
    uint16_t method = 8;
    uint16_t flags = 0;  // general purpose flags besides bit 3 (1: encrypted)
    // The sizes and CRC follow the data in a data descriptor (flag bit 3), zero in the header.
    bool descriptor = false;
    // `data` are already the member's DEFLATE data (its expanded size is then written wrong).
    bool precompressed = false;
    // The method the central directory gives, where it differs from the local header's.
    std::optional<uint16_t> central_method = std::nullopt;
    uint16_t version = 20;  // needed to extract, in the local header
    // Where `data` are compressed already: the bytes they expand to, whose CRC-32 and size the
    // headers give.
    std::optional<std::string> expanded = std::nullopt;
};

// A ZIP file of the members in order, with its central directory unless `central` is off.
std::string zip_archive(const std::vector<ZipMember>& members, bool central = true);
// gzip data of `data`, deflated by zlib, with the original file name in its header when given.
std::string gzip_data(const std::string& data, const std::string& name = "");
// Raw DEFLATE data (zlib's) of `size` zero bytes, made a chunk at a time.
std::string deflated_zeros(uint64_t size);
// Raw DEFLATE data of `data`, and zlib data of it, made by zlib.
std::string deflated(const std::string& data);
std::string zlib_data(const std::string& data);

// One entry of a tar file made for a test: a regular file unless `type` says otherwise.
struct TarMember {
    std::string name, data;
    char type = '0';
};
// A POSIX (ustar) tar file of the entries in order, ended by two zero blocks.
std::string tar_archive(const std::vector<TarMember>& members);

// A PNG image of one grey pixel with the chunks given (type, data) between its header and its
// image data.
std::string png_image(const std::vector<std::pair<std::string, std::string>>& chunks);

// One stream of a compound file made for a test.
struct CompoundStream {
    std::string path, data;  // storages named in the path ("ObjectPool/_1/Contents") are made
    // A chain that cannot be followed: its second sector leads back to its first ("loop"), or
    // its first leads to a sector outside the file ("out of range"); none when empty.
    std::string fault = "";
    bool linked = true;  // listed by its storage (else an entry that no storage reaches)
};
// An OLE compound file (512-byte sectors) of the streams in order. The sectors of every stream,
// mini sectors and the mini stream's own sectors included, are stored in reverse order, as an
// edited file scatters them: a text across two sectors is none in the file's bytes.
std::string compound_file(const std::vector<CompoundStream>& streams, uint32_t cutoff = 4096);

// An embedded OLE object as RTF's \objdata holds one: its header (version 1.5, embedded, the
// class name, empty topic and item names), then its native data.
std::string ole_object(const std::string& class_name, const std::string& native);

// Base64 of `data` as a MIME body writes it: lines of 76 characters ended by CR LF.
std::string base64_lines(const std::string& data);

}  // namespace ostrivel::testing
