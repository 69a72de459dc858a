/*
 * Builds small binary containers in memory for tests: ZIP and tar archives, gzip, raw and zlib
 * DEFLATE, a minimal PNG, wrapped base64, compound files and an OLE-style object. Little-endian
 * fields go through put, compression through the zlib-based deflate, checksums through zlib's
 * CRC-32. Some builders take switches for irregular output, such as ZIP members lacking a central
 * directory or with a differing central method, and compound-file chains that loop or point out of
 * range.
 */
#include "testing/archives.hpp"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace ostrivel::testing {

namespace {

// Appends the low `bytes` bytes of value, least significant first: put(out, 0x0102, 2) appends
// 0x02 then 0x01.
void put(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xFF);
}

// Raw DEFLATE (or, with a gzip header, gzip) data of `data`.
std::string deflate(const std::string& data, int window_bits) {
    // Negative window_bits gives raw DEFLATE, 15 a zlib wrapper.
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // Sized by deflateBound plus slack so the single Z_FINISH call below can finish; if it does
    // not, this throws.
    std::string out(deflateBound(&z, uLong(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uint32_t crc(const std::string& data) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

}  // namespace

std::string zip_archive(const std::vector<ZipMember>& members, bool central) {
    std::string out, directory;
    for (const ZipMember& m : members) {
        // Only method 8 without `precompressed` is deflated here; every other case writes m.data
        // unchanged.
        const std::string stored = m.method == 8 && !m.precompressed ? deflate(m.data, -15) : m.data;
        // Bit 3 (value 8) marks a data descriptor after the data.
        const uint16_t flags = uint16_t(m.flags | (m.descriptor ? 8 : 0));
        // CRC and uncompressed size describe `expanded` when given, so precompressed data is
        // checked against its original bytes.
        const std::string& original = m.expanded ? *m.expanded : m.data;
        const uint32_t sum = crc(original);
        const size_t offset = out.size();
        out += "PK\x03\x04";
        put(out, m.version, 2);
        put(out, flags, 2);
        put(out, m.method, 2);
        put(out, 0, 4);  // time and date
        // With a descriptor these three fields are zero here and follow the data instead.
        put(out, m.descriptor ? 0 : sum, 4);
        put(out, m.descriptor ? 0 : stored.size(), 4);
        put(out, m.descriptor ? 0 : original.size(), 4);
        put(out, m.name.size(), 2);
        put(out, 0, 2);
        out += m.name + stored;
        if (m.descriptor) {
            out += "PK\x07\x08";
            put(out, sum, 4);
            put(out, stored.size(), 4);
            put(out, original.size(), 4);
        }
        // Central record: version made by and needed, both 20, then the local header's fields,
        // except that central_method can override the method.
        directory += "PK\x01\x02";
        put(directory, 20, 2);
        put(directory, 20, 2);
        put(directory, flags, 2);
        put(directory, m.central_method.value_or(m.method), 2);
        put(directory, 0, 4);
        put(directory, sum, 4);
        put(directory, stored.size(), 4);
        put(directory, original.size(), 4);
        put(directory, m.name.size(), 2);
        put(directory, 0, 6);   // extra and comment lengths, disk number
        put(directory, 0, 6);   // attributes
        put(directory, offset, 4);
        directory += m.name;
    }
    if (!central) return out;
    const size_t start = out.size();
    out += directory;
    // End record: zero disk numbers, the member count twice, the directory's size and start, and
    // an empty comment.
    out += "PK\x05\x06";
    put(out, 0, 4);
    put(out, members.size(), 2);
    put(out, members.size(), 2);
    put(out, directory.size(), 4);
    put(out, start, 4);
    put(out, 0, 2);
    return out;
}

// Header: magic, method 8, flag 8 (a name follows) only for a non-empty name, zero time and extra
// flags, and the OS byte; the trailer holds CRC-32 and the input length, cut to 32 bits by put.
std::string gzip_data(const std::string& data, const std::string& name) {
    std::string out("\x1F\x8B\x08", 3);
    out += char(name.empty() ? 0 : 8);
    put(out, 0, 4);
    out += '\0';
    out += '\x03';  // Unix
    if (!name.empty()) out += name + '\0';
    out += deflate(data, -15);
    put(out, crc(data), 4);
    put(out, data.size(), 4);
    return out;
}

std::string deflated(const std::string& data) { return deflate(data, -15); }

std::string zlib_data(const std::string& data) { return deflate(data, 15); }

// Each member is a 512-byte ustar header then its data padded to a multiple of 512; two zero
// blocks end the archive.
std::string tar_archive(const std::vector<TarMember>& members) {
    std::string out;
    for (const TarMember& m : members) {
        std::string header(512, '\0');
        header.replace(0, std::min<size_t>(m.name.size(), 100), m.name.substr(0, 100));
        // Writes width - 1 zero-padded octal digits, leaving the field's last byte as the header's
        // NUL; higher digits are lost. octal(100, 8, 0644) writes 0000644.
        auto octal = [&](size_t at, size_t width, uint64_t value) {
            std::string digits(width - 1, '0');
            for (size_t i = width - 1; i-- > 0; value /= 8) digits[i] = char('0' + value % 8);
            header.replace(at, width - 1, digits);
        };
        octal(100, 8, 0644);
        octal(108, 8, 0);
        octal(116, 8, 0);
        octal(124, 12, m.data.size());
        octal(136, 12, 0);
        header[156] = m.type;
        header.replace(257, 8, std::string("ustar\0" "00", 8));
        // The checksum is the header's byte sum with its own field counted as eight spaces, so the
        // spaces go in before summing.
        header.replace(148, 8, "        ");
        unsigned sum = 0;
        for (char c : header) sum += uint8_t(c);
        octal(148, 7, sum);
        header[154] = '\0';
        header[155] = ' ';
        // Padding: 700 bytes get (512 - 188) % 512 = 324 zeros, ending at 1024; a multiple of 512
        // gets none.
        out += header + m.data + std::string((512 - m.data.size() % 512) % 512, '\0');
    }
    return out + std::string(1024, '\0');
}

// Chunk lengths and CRCs are big-endian via be, and each CRC covers type and data; the caller's
// chunks go between IHDR and IDAT.
std::string png_image(const std::vector<std::pair<std::string, std::string>>& chunks) {
    auto be = [](uint32_t value) {
        return std::string{char(value >> 24), char(value >> 16 & 0xFF), char(value >> 8 & 0xFF), char(value & 0xFF)};
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be(uint32_t(data.size())) + type + data + be(crc(type + data));
    };
    std::string out("\x89PNG\r\n\x1A\n", 8);
    // Width 1, height 1, bit depth 8, then colour type, compression, filter and interlace all 0:
    // one 8-bit greyscale pixel.
    out += chunk("IHDR", be(1) + be(1) + std::string("\x08\x00\x00\x00\x00", 5));
    for (const auto& [type, data] : chunks) out += chunk(type, data);
    out += chunk("IDAT", zlib_data(std::string("\x00\x80", 2)));
    return out + chunk("IEND", "");
}

// Feeds the same 1 MiB zero block repeatedly, so memory follows the compressed size; 3 MiB takes
// three feeds, the third finishing the stream, and a size of 0 finishes at once.
std::string deflated_zeros(uint64_t size) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    const std::string chunk(1 << 20, '\0');
    std::string out, buffer(1 << 16, '\0');
    for (uint64_t left = size;;) {
        const size_t take = size_t(std::min<uint64_t>(left, chunk.size()));
        left -= take;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
        z.avail_in = uInt(take);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        // Drains while the buffer fills, and on the finishing pass until zlib reports the stream
        // end.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer.data());
            z.avail_out = uInt(buffer.size());
            status = deflate(&z, flush);
            out.append(buffer.data(), buffer.size() - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
        if (left == 0) break;
    }
    deflateEnd(&z);
    return out;
}

std::string base64_lines(const std::string& data) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t bits = uint32_t(uint8_t(data[i])) << 16;
        if (i + 1 < data.size()) bits |= uint32_t(uint8_t(data[i + 1])) << 8;
        if (i + 2 < data.size()) bits |= uint8_t(data[i + 2]);
        // Character k is data when i + k <= size: with one byte left, k = 0 and 1 are written and
        // two '=' follow; with two left, one '='.
        for (size_t k = 0; k < 4; ++k) out += i + k <= data.size() ? kAlphabet[bits >> (18 - 6 * k) & 63] : '=';
        // CRLF after every 19 groups, that is every 76 characters.
        if ((i / 3 + 1) % 19 == 0) out += "\r\n";
    }
    return out;
}

}  // namespace ostrivel::testing

namespace ostrivel::testing {

// Lays out 512-byte sectors: FAT first, then directory and mini FAT in order, then the root's mini
// stream and each large stream, these chains stored backwards. Streams shorter than cutoff live in
// 64-byte mini sectors; path components before the last slash become storages.
std::string compound_file(const std::vector<CompoundStream>& streams, uint32_t cutoff) {
    constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSector = 0xFFFFFFFD, kNone = 0xFFFFFFFF;
    constexpr size_t kSector = 512, kMini = 64;
    struct Entry {
        std::string name;
        uint8_t type = 0;
        uint32_t right = kNone, child = kNone, start = kEnd;
        uint64_t size = 0;
        std::vector<uint32_t> children;
    };
    auto make = [](std::string name, uint8_t type) {
        Entry e;
        e.name = std::move(name);
        e.type = type;
        return e;
    };
    std::vector<Entry> entries{make("Root Entry", 5)};
    std::vector<uint32_t> entry_of;
    for (const CompoundStream& s : streams) {
        uint32_t parent = 0;
        std::string path = s.path;
        // A storage of the same name under `parent` is reused, so a/b and a/c share a; what
        // remains of the path names the stream.
        for (size_t slash; (slash = path.find('/')) != std::string::npos; path.erase(0, slash + 1)) {
            const std::string storage = path.substr(0, slash);
            uint32_t found = kNone;
            for (const uint32_t c : entries[parent].children)
                if (entries[c].name == storage && entries[c].type == 1) found = c;
            if (found == kNone) {
                found = uint32_t(entries.size());
                entries.push_back(make(storage, 1));
                entries[parent].children.push_back(found);
            }
            parent = found;
        }
        entry_of.push_back(uint32_t(entries.size()));
        entries.push_back(make(path, 2));
        entries.back().size = s.data.size();
        // An unlinked stream gets an entry and sectors, but no parent points to it.
        if (s.linked) entries[parent].children.push_back(entry_of.back());
    }
    // Siblings chain through `right` from the first child and left links stay empty, so each level
    // is a one-sided list.
    for (Entry& e : entries) {
        if (e.children.empty()) continue;
        e.child = e.children[0];
        for (size_t i = 0; i + 1 < e.children.size(); ++i) entries[e.children[i]].right = e.children[i + 1];
    }

    // The sectors of one chain of `count` stored in reverse from `base`: the j-th at base + count - 1 - j.
    auto reversed = [](std::vector<uint32_t>& table, uint32_t base, uint32_t count, const std::string& fault) {
        // Example: count 3, base 10 sets slots 12, 11, 10 to 11, 10, kEnd and returns 12.
        auto slot = [&](uint32_t j) { return base + count - 1 - j; };
        for (uint32_t j = 0; j < count; ++j) table[slot(j)] = j + 1 < count ? slot(j + 1) : kEnd;
        // The loop fault points the second sector back to the first; the out-of-range index lies
        // past every sector and mini sector this builder can write, given the 109-sector FAT
        // limit.
        if (fault == "loop" && count > 1) table[slot(1)] = slot(0);
        if (fault == "out of range" && count > 0) table[slot(0)] = 0x00FFFFF0;
        return count > 0 ? slot(0) : kEnd;
    };

    // Small streams in the mini stream.
    std::string mini;
    std::vector<uint32_t> mini_fat;
    for (size_t i = 0; i < streams.size(); ++i) {
        const std::string& data = streams[i].data;
        if (data.size() >= cutoff) continue;
        // Rounds up: 100 bytes take 2 mini sectors; an empty stream takes none and gets start
        // kEnd.
        const uint32_t count = uint32_t((data.size() + kMini - 1) / kMini), base = uint32_t(mini_fat.size());
        mini_fat.resize(base + count, kFree);
        mini.resize((base + count) * kMini, '\0');
        for (uint32_t j = 0; j < count; ++j)
            mini.replace((base + count - 1 - j) * kMini, std::min(kMini, data.size() - j * kMini),
                         data.substr(j * kMini, kMini));
        entries[entry_of[i]].start = reversed(mini_fat, base, count, streams[i].fault);
    }
    auto sectors_for = [](size_t bytes) { return uint32_t((bytes + kSector - 1) / kSector); };
    // Entries are 128 bytes, four per sector, so 6 entries round up to 8, or 2 sectors.
    const uint32_t directory = sectors_for(((entries.size() + 3) / 4 * 4) * 128);
    const uint32_t mini_fat_sectors = sectors_for(mini_fat.size() * 4), container = sectors_for(mini.size());
    uint32_t data_sectors = 0;
    for (const CompoundStream& s : streams)
        if (s.data.size() >= cutoff) data_sectors += sectors_for(s.data.size());
    // The FAT must also cover its own sectors: 200 other sectors need 2, since 128 < 201 but 256
    // >= 202.
    uint32_t fat_sectors = 1;
    while (fat_sectors * 128 < fat_sectors + directory + mini_fat_sectors + container + data_sectors) ++fat_sectors;
    // The header lists at most 109 FAT sectors, and no further list sectors are written.
    if (fat_sectors > 109) throw std::runtime_error("compound_file: too large for the header's FAT list");
    const uint32_t total = fat_sectors + directory + mini_fat_sectors + container + data_sectors;
    std::vector<uint32_t> fat(fat_sectors * 128, kFree);
    std::vector<std::string> sector(total, std::string(kSector, '\0'));
    for (uint32_t i = 0; i < fat_sectors; ++i) fat[i] = kFatSector;
    uint32_t at = fat_sectors;
    // Chains `count` sectors forward from `at` and advances it; used for the directory and mini
    // FAT, which take no fault.
    auto in_order = [&](uint32_t count) {
        for (uint32_t j = 0; j < count; ++j) fat[at + j] = j + 1 < count ? at + j + 1 : kEnd;
        const uint32_t first = count ? at : kEnd;
        at += count;
        return first;
    };
    const uint32_t first_directory = in_order(directory), first_mini_fat = in_order(mini_fat_sectors);
    // A stream's bytes into its sectors, stored in reverse.
    auto store = [&](const std::string& data, const std::string& fault) {
        const uint32_t count = sectors_for(data.size());
        for (uint32_t j = 0; j < count; ++j)
            sector[at + count - 1 - j].replace(0, std::min(kSector, data.size() - j * kSector), data.substr(j * kSector, kSector));
        const uint32_t first = reversed(fat, at, count, fault);
        at += count;
        return first;
    };
    entries[0].start = store(mini, "");
    entries[0].size = mini.size();
    for (size_t i = 0; i < streams.size(); ++i)
        if (streams[i].data.size() >= cutoff) entries[entry_of[i]].start = store(streams[i].data, streams[i].fault);

    for (uint32_t i = 0; i < fat.size(); ++i) {
        std::string& s = sector[i / 128];
        std::string bytes;
        put(bytes, fat[i], 4);
        s.replace((i % 128) * 4, 4, bytes);
    }
    for (size_t i = 0; i < mini_fat_sectors * 128; ++i) {
        std::string bytes;
        put(bytes, i < mini_fat.size() ? mini_fat[i] : kFree, 4);
        sector[first_mini_fat + i / 128].replace((i % 128) * 4, 4, bytes);
    }
    for (size_t i = 0; i < directory * 4; ++i) {
        std::string entry(128, '\0');
        if (i < entries.size()) {
            const Entry& e = entries[i];
            std::string name;
            // Each name byte is widened to two bytes, and the length counts the terminator: Root
            // Entry gives 22.
            for (const char c : e.name) put(name, uint8_t(c), 2);
            entry.replace(0, name.size(), name);
            std::string fields;
            put(fields, (e.name.size() + 1) * 2, 2);
            put(fields, e.type, 1);
            put(fields, 1, 1);  // black
            put(fields, kNone, 4);
            put(fields, e.right, 4);
            put(fields, e.child, 4);
            entry.replace(64, fields.size(), fields);
            std::string tail;
            put(tail, e.start, 4);
            put(tail, e.size, 8);
            entry.replace(116, tail.size(), tail);
        } else {
            std::string none;
            for (int k = 0; k < 3; ++k) put(none, kNone, 4);
            entry.replace(68, none.size(), none);
        }
        sector[first_directory + i / 4].replace((i % 4) * 128, 128, entry);
    }

    std::string out("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    out.append(16, '\0');
    put(out, 0x3E, 2);
    put(out, 3, 2);
    put(out, 0xFFFE, 2);
    // 9 and 6 are the base-2 logarithms of kSector and kMini.
    put(out, 9, 2);
    put(out, 6, 2);
    out.append(6, '\0');
    put(out, 0, 4);
    put(out, fat_sectors, 4);
    put(out, first_directory, 4);
    put(out, 0, 4);
    put(out, cutoff, 4);
    put(out, first_mini_fat, 4);
    put(out, mini_fat_sectors, 4);
    put(out, kEnd, 4);
    put(out, 0, 4);
    for (uint32_t i = 0; i < 109; ++i) put(out, i < fat_sectors ? i : kFree, 4);
    // The header is 512 bytes, so sector n starts at byte 512 × (n + 1).
    for (const std::string& s : sector) out += s;
    return out;
}

std::string ole_object(const std::string& class_name, const std::string& native) {
    std::string out("\x01\x05\0\0\x02\0\0\0", 8);
    put(out, class_name.size() + 1, 4);
    out += class_name + '\0';
    put(out, 0, 4);
    put(out, 0, 4);
    put(out, native.size(), 4);
    return out + native;
}

}  // namespace ostrivel::testing
