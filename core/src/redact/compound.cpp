// OLE compound files, read as readers of their streams read them: the header's sizes, the FAT
// gathered from the sectors the header and the DIFAT list, the directory's tree walked from its
// root, and each stream's chain followed through the FAT or, for a small stream, the mini FAT.
// Every chain is followed at most once around: a chain that comes back to a sector, leaves the
// file or the table, fails. What the file's bytes hold besides its streams (free sectors, the
// slack after a stream's end) is read in order, with the file's own bytes, by the audit.
#include "redact/compound.hpp"

#include <algorithm>

#include "object/byte_order.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel::redact_detail {

namespace {

constexpr std::string_view kSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
constexpr size_t kHeaderSize = 512;
constexpr size_t kEntrySize = 128;
constexpr uint32_t kDifatSector = 0xFFFFFFFC, kFatSector = 0xFFFFFFFD, kEndOfChain = 0xFFFFFFFE,
                   kFreeSector = 0xFFFFFFFF;
constexpr uint8_t kStorage = 1, kStream = 2;

PdfError damaged(std::string cause) { return PdfError::redaction_audit(std::move(cause)); }

// What a sector number that names no sector of the file says.
std::string sector_text(uint32_t sector) {
    switch (sector) {
    case kFreeSector: return "a free sector";
    case kFatSector: return "a sector of the FAT";
    case kDifatSector: return "a sector of the DIFAT";
    default: return "sector " + std::to_string(sector) + ", outside the file";
    }
}

// A directory entry's name: UTF-16LE, its stated length in bytes holding its terminating NUL.
std::string entry_name(ByteView entry) {
    const size_t bytes = std::min<size_t>(load_le16(entry.data() + 64), 64);
    std::string name;
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const char16_t unit = char16_t(load_le16(entry.data() + i));
        if (unit == 0) break;
        if (unit < 0x20 || unit == 0x7F) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            name += "\\x";
            name += kHex[unit >> 4];
            name += kHex[unit & 15];
        } else {
            // Lone surrogates read as U+FFFD: a name is only shown.
            append_utf8(name, unit >= 0xD800 && unit <= 0xDFFF ? U'\uFFFD' : char32_t(unit));
        }
    }
    return name;
}

// Sectors of `size` bytes needed for `bytes`.
uint64_t sectors_for(uint64_t bytes, uint32_t shift) {
    return (bytes >> shift) + ((bytes & ((uint64_t(1) << shift) - 1)) != 0);
}

}  // namespace

bool is_compound_file(ByteView data) { return as_chars(data).starts_with(kSignature); }

Result<std::vector<uint32_t>> CompoundFile::chain(uint32_t start, uint64_t most, const std::vector<uint32_t>& table,
                                                  uint64_t sectors) const {
    // A chain that visits no sector twice holds each sector of the file at most once.
    most = std::min(most, sectors);
    std::vector<uint32_t> out;
    out.reserve(size_t(std::min<uint64_t>(most, 4096)));
    if (stamps_.size() < sectors) stamps_.resize(size_t(sectors), 0);
    ++generation_;
    for (uint32_t sector = start; out.size() < most; sector = table[sector]) {
        if (sector == kEndOfChain) break;
        if (sector >= sectors || sector >= table.size())
            return damaged("its sector chain reaches " + sector_text(sector));
        if (stamps_[sector] == generation_)
            return damaged("its sector chain comes back to sector " + std::to_string(sector));
        stamps_[sector] = generation_;
        out.push_back(sector);
    }
    return out;
}

Result<CompoundFile> CompoundFile::open(ByteView data) {
    CompoundFile file(data);
    if (data.size() < kHeaderSize) return damaged("its header is cut short");
    const uint8_t* h = data.data();
    const uint32_t shift = load_le16(h + 30), mini_shift = load_le16(h + 32);
    // Sectors of 128 bytes to 64 KiB (readers take 512 and 4096), mini sectors smaller.
    if (shift < 7 || shift > 16) return damaged("its header gives sectors of 2^" + std::to_string(shift) + " bytes");
    if (mini_shift < 2 || mini_shift >= shift)
        return damaged("its header gives mini sectors of 2^" + std::to_string(mini_shift) + " bytes");
    file.shift_ = shift;
    file.mini_shift_ = mini_shift;
    file.cutoff_ = load_le32(h + 56);
    const size_t sector_size = size_t(1) << shift;
    // The header fills the first sector; the others follow it, the last perhaps cut short.
    file.sectors_ = data.size() > sector_size ? sectors_for(data.size() - sector_size, shift) : 0;
    const uint64_t per_sector = sector_size / 4;

    // A sector's numbers, as many as the file holds of it (a cut sector's others free).
    auto numbers = [&](uint32_t sector, std::vector<uint32_t>& out, size_t count) {
        const size_t at = file.offset_of(sector);
        for (size_t i = 0; i < count; ++i)
            out.push_back(at + 4 * i + 4 <= data.size() ? load_le32(data.data() + at + 4 * i) : kFreeSector);
    };

    // The FAT's sectors: those the header lists, then those of the DIFAT's chain. Only as many
    // as describe the file's sectors are read: the rest would describe sectors it lacks.
    const uint64_t needed = sectors_for(file.sectors_, shift - 2);
    std::vector<uint32_t> fat_sectors;
    for (size_t i = 0; i < 109 && fat_sectors.size() < needed; ++i) {
        const uint32_t sector = load_le32(h + 76 + 4 * i);
        if (sector == kFreeSector || sector == kEndOfChain) break;
        fat_sectors.push_back(sector);
    }
    if (fat_sectors.size() < needed) {
        if (file.stamps_.size() < file.sectors_) file.stamps_.resize(size_t(file.sectors_), 0);
        ++file.generation_;
        uint64_t left = load_le32(h + 72);
        for (uint32_t sector = load_le32(h + 68); left > 0 && fat_sectors.size() < needed; --left) {
            if (sector == kEndOfChain || sector == kFreeSector) break;
            if (sector >= file.sectors_) return damaged("its DIFAT reaches " + sector_text(sector));
            if (file.stamps_[sector] == file.generation_)
                return damaged("its DIFAT comes back to sector " + std::to_string(sector));
            file.stamps_[sector] = file.generation_;
            std::vector<uint32_t> listed;
            numbers(sector, listed, size_t(per_sector));
            sector = listed.back();
            listed.pop_back();
            for (const uint32_t fat : listed) {
                if (fat == kFreeSector || fat == kEndOfChain || fat_sectors.size() >= needed) break;
                fat_sectors.push_back(fat);
            }
        }
    }
    file.fat_.reserve(size_t(fat_sectors.size() * per_sector));
    for (const uint32_t sector : fat_sectors) {
        if (sector >= file.sectors_) return damaged("its FAT lists " + sector_text(sector));
        numbers(sector, file.fat_, size_t(per_sector));
    }

    // The directory, its entries in the sectors of its chain.
    auto directory = file.chain(load_le32(h + 48), file.sectors_, file.fat_, file.sectors_);
    if (!directory.ok()) return damaged("its directory cannot be read: " + directory.error().detail);
    std::vector<ByteView> entries;
    for (const uint32_t sector : *directory) {
        const size_t at = file.offset_of(sector);
        for (size_t e = 0; e + kEntrySize <= sector_size && at + e + kEntrySize <= data.size(); e += kEntrySize)
            entries.push_back(data.subspan(at + e, kEntrySize));
    }
    auto size_of = [&](ByteView entry) {
        // Files of 512-byte sectors give sizes of 32 bits; the high word may hold anything.
        return sector_size == 512 ? uint64_t(load_le32(entry.data() + 120)) : load_le64(entry.data() + 120);
    };

    // The mini stream (the root entry's stream) and the mini FAT. A file that holds no small
    // stream needs neither, so a failure here fails only the streams that do.
    if (!entries.empty()) {
        file.mini_size_ = size_of(entries[0]);
        auto container = file.chain(load_le32(entries[0].data() + 116), sectors_for(file.mini_size_, shift),
                                    file.fat_, file.sectors_);
        if (container.ok()) file.mini_container_ = std::move(*container);
        else file.mini_error_ = "its mini stream cannot be read: " + container.error().detail;
    }
    if (const uint32_t start = load_le32(h + 60); start != kEndOfChain && start != kFreeSector) {
        auto mini_fat = file.chain(start, file.sectors_, file.fat_, file.sectors_);
        if (mini_fat.ok()) {
            for (const uint32_t sector : *mini_fat) numbers(sector, file.mini_fat_, size_t(per_sector));
        } else if (file.mini_error_.empty()) {
            file.mini_error_ = "its mini FAT cannot be read: " + mini_fat.error().detail;
        }
    }

    // The tree: each storage's children are a tree of siblings under its child entry.
    std::vector<bool> seen(entries.size(), false);
    auto add = [&](size_t index, const std::string& path, bool reachable) {
        const ByteView entry = entries[index];
        Stream stream;
        stream.path = path;
        stream.size = size_of(entry);
        stream.start = load_le32(entry.data() + 116);
        stream.mini = stream.size < file.cutoff_;
        stream.reachable = reachable;
        file.streams_.push_back(std::move(stream));
    };
    if (!entries.empty()) {
        seen[0] = true;
        std::vector<std::pair<uint32_t, std::string>> pending{{load_le32(entries[0].data() + 76), ""}};
        while (!pending.empty()) {
            auto [index, parent] = std::move(pending.back());
            pending.pop_back();
            if (index >= entries.size() || seen[index]) continue;  // no entry, or one reached before
            seen[index] = true;
            const ByteView entry = entries[index];
            const std::string path = parent + entry_name(entry);
            const uint8_t type = entry[66];
            // Pushed last, read first: the left sibling, the entry's children, the right sibling.
            pending.emplace_back(load_le32(entry.data() + 72), parent);
            if (type == kStorage) pending.emplace_back(load_le32(entry.data() + 76), path + "/");
            if (type == kStream) add(index, path, true);
            pending.emplace_back(load_le32(entry.data() + 68), parent);
        }
    }
    for (size_t index = 1; index < entries.size(); ++index)
        if (!seen[index] && entries[index][66] == kStream) add(index, entry_name(entries[index]), false);
    return file;
}

Result<Bytes> CompoundFile::read(const Stream& stream, uint64_t limit) const {
    Bytes out;
    if (stream.size == 0) return out;
    const uint32_t shift = stream.mini ? mini_shift_ : shift_;
    const uint64_t sector_size = uint64_t(1) << shift;
    if (stream.mini) {
        if (!mini_error_.empty()) return damaged(mini_error_);
        // The mini sectors the mini stream holds whole or in part, each a mini FAT entry.
        const uint64_t container = std::min<uint64_t>(mini_size_, uint64_t(mini_container_.size()) << shift_);
        const uint64_t count = std::min<uint64_t>(sectors_for(container, mini_shift_), mini_fat_.size());
        auto sectors = chain(stream.start, sectors_for(stream.size, shift), mini_fat_, count);
        if (!sectors.ok()) return std::move(sectors).error();
        const uint64_t bytes = std::min<uint64_t>(stream.size, uint64_t(sectors->size()) << shift);
        if (bytes > limit) return PdfError::security_limit("it holds more bytes than the audit reads");
        out.reserve(size_t(bytes));
        for (const uint32_t mini : *sectors) {
            const uint64_t position = uint64_t(mini) << mini_shift_;
            const uint64_t take = std::min<uint64_t>({sector_size, bytes - out.size(), container - position});
            const size_t at = offset_of(mini_container_[size_t(position >> shift_)]) +
                              size_t(position & ((uint64_t(1) << shift_) - 1));
            const size_t available = at < d_.size() ? std::min<size_t>(size_t(take), d_.size() - at) : 0;
            out.insert(out.end(), d_.begin() + at, d_.begin() + at + available);
            if (available < take) break;  // the file ends inside it
        }
        return out;
    }
    auto sectors = chain(stream.start, sectors_for(stream.size, shift), fat_, sectors_);
    if (!sectors.ok()) return std::move(sectors).error();
    const uint64_t bytes = std::min<uint64_t>(stream.size, uint64_t(sectors->size()) << shift);
    if (bytes > limit) return PdfError::security_limit("it holds more bytes than the audit reads");
    out.reserve(size_t(bytes));
    for (const uint32_t sector : *sectors) {
        const size_t at = offset_of(sector);
        const size_t take = size_t(std::min<uint64_t>(sector_size, bytes - out.size()));
        const size_t available = std::min(take, d_.size() - at);
        out.insert(out.end(), d_.begin() + at, d_.begin() + at + available);
        if (available < take) break;  // the file ends inside it
    }
    return out;
}

}  // namespace ostrivel::redact_detail
