// The ways the forensic audit reads bytes as text, as some reader may: text strings with a byte
// order mark of either order, UTF-16 of either order and single-byte code pages for data whose
// encoding nothing declares; and the parts of JPEG and JPEG 2000 data that hold text (metadata
// segments and boxes) rather than samples.
#include <algorithm>

#include "object/byte_order.hpp"
#include "ostrivel/fonts.hpp"
#include "ostrivel/syntax.hpp"
#include "redact/internal.hpp"

namespace ostrivel::redact_detail {

namespace {

std::string swapped_pairs(std::string_view bytes) {
    std::string out(bytes);
    for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
    return out;
}

uint32_t load_be(ByteView d, size_t at, size_t bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value = value << 8 | d[at + i];
    return value;
}

// The first JPEG marker at or after `from` in entropy-coded data: an FF byte followed by neither
// a stuffed zero, a restart marker nor another FF (a fill byte). The end when none follows.
size_t next_jpeg_marker(ByteView d, size_t from) {
    for (size_t i = from; i + 1 < d.size(); ++i) {
        if (d[i] != 0xFF) continue;
        const uint8_t m = d[i + 1];
        if (m != 0x00 && m != 0xFF && !(m >= 0xD0 && m <= 0xD7)) return i;
    }
    return d.size();
}

// The tag types of ICC profiles whose data are numbers (curves, colorimetry, matrices, lookup
// tables, dates, signatures), sorted. Any other type may hold text.
constexpr std::string_view kNumericIccTypes[] = {"XYZ ", "chrm", "cicp", "clro", "curv", "dtim", "mAB ", "mBA ",
                                                 "meas", "mft1", "mft2", "mmod", "mpet", "ndin", "para", "rcs2",
                                                 "sf32", "sig ", "uf32", "ui08", "ui16", "ui32", "ui64", "vcgt",
                                                 "view"};
static_assert(std::is_sorted(std::begin(kNumericIccTypes), std::end(kNumericIccTypes)));

// The pieces of an ICC profile stored in JPEG APP2 segments ("ICC_PROFILE", NUL, then its
// sequence number and the number of pieces), in the order they stand.
struct IccPieces {
    std::vector<std::pair<uint8_t, ByteView>> pieces;  // sequence number, bytes
    uint8_t count = 0;
    bool consistent = true;  // every piece names the same count

    static constexpr std::string_view kTag{"ICC_PROFILE\0", 12};

    bool take(ByteView contents) {
        if (contents.size() < 14 || !as_chars(contents).starts_with(kTag)) return false;
        if (count == 0) count = contents[13];
        consistent = consistent && contents[13] == count;
        pieces.emplace_back(contents[12], contents.subspan(14));
        return true;
    }

    // The text parts of the profile; where the pieces do not make up one profile, each piece
    // whole.
    void text_parts(std::vector<ByteView>& out, std::vector<Bytes>& assembled) const {
        if (pieces.empty()) return;
        std::vector<std::pair<uint8_t, ByteView>> ordered = pieces;
        std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        bool whole = consistent && ordered.size() == count;
        for (size_t i = 0; whole && i < ordered.size(); ++i) whole = ordered[i].first == i + 1;
        if (!whole) {
            for (const auto& piece : pieces) out.push_back(piece.second);
            return;
        }
        if (ordered.size() == 1) {
            for (const ByteView part : icc_text_parts(ordered[0].second)) out.push_back(part);
            return;
        }
        Bytes profile;
        for (const auto& piece : ordered) profile.insert(profile.end(), piece.second.begin(), piece.second.end());
        // The parts view the assembled bytes, whose buffer a move into the list keeps.
        const std::vector<ByteView> parts = icc_text_parts(profile);
        assembled.push_back(std::move(profile));
        out.insert(out.end(), parts.begin(), parts.end());
    }
};

void jpeg_text_parts(ByteView d, std::vector<ByteView>& out, std::vector<Bytes>& assembled, int depth = 0);

// An EXIF segment's contents (after "Exif\0\0"): a TIFF structure whose second directory may
// place a thumbnail, a JPEG whose samples are no text (its own metadata are). The rest, tags and
// their values, is text.
void exif_text_parts(ByteView exif, std::vector<ByteView>& out, std::vector<Bytes>& assembled, int depth) {
    const ByteView tiff = exif.subspan(6);
    const size_t n = tiff.size();
    const bool little = n >= 8 && tiff[0] == 'I' && tiff[1] == 'I';
    if (n < 8 || !(little || (tiff[0] == 'M' && tiff[1] == 'M')) || depth > 1) {
        out.push_back(exif);
        return;
    }
    auto load = [&](size_t at, size_t bytes) -> uint64_t {
        if (at > n || bytes > n - at) return UINT64_MAX;
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i) value |= uint64_t(tiff[at + i]) << (8 * (little ? i : bytes - 1 - i));
        return value;
    };
    // The directory after the first: its entry count, then 12-byte entries.
    const uint64_t first = load(4, 4);
    const uint64_t first_entries = first < n ? load(size_t(first), 2) : UINT64_MAX;
    const uint64_t second = first_entries < n ? load(size_t(first) + 2 + 12 * size_t(first_entries), 4) : UINT64_MAX;
    const uint64_t entries = second != 0 && second < n ? load(size_t(second), 2) : UINT64_MAX;
    uint64_t offset = UINT64_MAX, length = UINT64_MAX;
    for (uint64_t i = 0; entries < n && i < entries; ++i) {
        const size_t entry = size_t(second) + 2 + 12 * size_t(i);
        const uint64_t tag = load(entry, 2);
        if (tag == 0x0201) offset = load(entry + 8, 4);  // JPEGInterchangeFormat
        if (tag == 0x0202) length = load(entry + 8, 4);  // JPEGInterchangeFormatLength
    }
    if (offset >= n || length > n - offset || length == 0) {
        out.push_back(exif);
        return;
    }
    out.push_back(exif.first(6 + size_t(offset)));
    jpeg_text_parts(tiff.subspan(size_t(offset), size_t(length)), out, assembled, depth + 1);
    out.push_back(tiff.subspan(size_t(offset + length)));
}

// The segments of a JPEG, the pieces of its ICC profile apart.
void jpeg_segments(ByteView d, std::vector<ByteView>& out, IccPieces& icc, std::vector<Bytes>& assembled, int depth) {
    const size_t n = d.size();
    size_t soi = 0;
    while (soi + 1 < n && !(d[soi] == 0xFF && d[soi + 1] == 0xD8)) ++soi;
    if (soi + 1 >= n) {
        // No JPEG at all: nothing here is known to be samples.
        out.push_back(d);
        return;
    }
    if (soi > 0) out.push_back(d.first(soi));
    size_t p = soi + 2;
    while (p < n) {
        // After a scan header the entropy-coded data run up to the next marker.
        if (d[p] != 0xFF) p = next_jpeg_marker(d, p);
        while (p + 1 < n && d[p + 1] == 0xFF) ++p;  // fill bytes
        if (p + 1 >= n) return;
        const uint8_t marker = d[p + 1];
        p += 2;
        if (marker == 0xD9) {
            if (p < n) out.push_back(d.subspan(p));  // after the end of the image
            return;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        if (p + 2 > n) return;
        const size_t length = load_be(d, p, 2);
        if (length < 2) {
            out.push_back(d.subspan(p));  // segments that cannot be placed
            return;
        }
        const size_t end = std::min(n, p + length);
        // APP0 to APP15 (JFIF, EXIF and XMP, ICC, IPTC...) and COM.
        const ByteView contents = d.subspan(p + 2, end - (p + 2));
        if (marker == 0xE1 && as_chars(contents).starts_with(std::string_view("Exif\0\0", 6)))
            exif_text_parts(contents, out, assembled, depth);
        else if ((marker >= 0xE0 && marker <= 0xEF && !(marker == 0xE2 && icc.take(contents))) || marker == 0xFE)
            out.push_back(contents);
        p = end;
    }
}

// A JPEG's text parts (see image_text_parts); a thumbnail's profile is its own.
void jpeg_text_parts(ByteView d, std::vector<ByteView>& out, std::vector<Bytes>& assembled, int depth) {
    IccPieces icc;
    jpeg_segments(d, out, icc, assembled, depth);
    icc.text_parts(out, assembled);
}

// The comments (COM marker segments) of a JPEG 2000 codestream's main and tile-part headers.
void codestream_comments(ByteView d, std::vector<ByteView>& out) {
    const size_t n = d.size();
    if (n < 2 || d[0] != 0xFF || d[1] != 0x4F) return;
    // Marker segments from `p` up to the marker `stop` (or one that cannot be read).
    auto segments = [&](size_t p, uint8_t stop) {
        while (p + 4 <= n && d[p] == 0xFF && d[p + 1] != stop) {
            const size_t length = load_be(d, p + 2, 2);
            if (length < 2) return n;
            const size_t end = std::min(n, p + 2 + length);
            if (d[p + 1] == 0x64) out.push_back(d.subspan(p + 4, end - (p + 4)));
            p = end;
        }
        return p;
    };
    size_t tile = segments(2, 0x90);
    // Tile parts: SOT (its length, the tile part's Psot), a header up to SOD, then data.
    while (tile + 12 <= n && d[tile] == 0xFF && d[tile + 1] == 0x90) {
        const size_t part = load_be(d, tile + 6, 4);
        segments(tile + 2 + load_be(d, tile + 2, 2), 0x93);
        if (part < 12) return;
        tile += part;
    }
}

void jpeg2000_text_parts(ByteView d, std::vector<ByteView>& out) {
    if (d.size() >= 2 && d[0] == 0xFF && d[1] == 0x4F) return codestream_comments(d, out);
    // Boxes: length (0: to the end; 1: a 64-bit length follows), type, contents.
    size_t p = 0;
    const size_t n = d.size();
    while (p + 8 <= n) {
        uint64_t length = load_be(d, p, 4);
        size_t header = 8;
        if (length == 1) {
            if (p + 16 > n) break;
            length = uint64_t(load_be(d, p + 8, 4)) << 32 | load_be(d, p + 12, 4);
            header = 16;
        } else if (length == 0) {
            length = n - p;
        }
        if (length < header || length > n - p) break;
        const ByteView contents = d.subspan(p + header, size_t(length) - header);
        if (load_be(d, p + 4, 4) == 0x6A703263)  // 'jp2c'
            codestream_comments(contents, out);
        else
            out.push_back(contents);
        p += size_t(length);
    }
    if (p < n) out.push_back(d.subspan(p));  // what cannot be placed
}

}  // namespace

std::string read_text_string(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE")) return decode_utf16be(swapped_pairs(bytes.substr(2)));
    return decode_text_string(bytes);
}

std::optional<std::string> read_as(ByteView data, Reading reading) {
    const std::string_view bytes = as_chars(data);
    switch (reading) {
    case Reading::Utf16BigEndian:
    case Reading::Utf16BigEndianFromSecond:
    case Reading::Utf16LittleEndian:
    case Reading::Utf16LittleEndianFromSecond: {
        const size_t from =
            reading == Reading::Utf16BigEndianFromSecond || reading == Reading::Utf16LittleEndianFromSecond;
        if (bytes.size() < from + 2) return std::nullopt;
        const std::string_view units = bytes.substr(from);
        const bool big_endian = reading == Reading::Utf16BigEndian || reading == Reading::Utf16BigEndianFromSecond;
        return big_endian ? decode_utf16be(units) : decode_utf16be(swapped_pairs(units));
    }
    case Reading::Utf32: {
        const bool little = bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4));
        if (!little && !bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4))) return std::nullopt;
        std::string out;
        out.reserve(bytes.size() / 2);
        for (size_t at = 4; at + 4 <= data.size(); at += 4) {
            const uint32_t unit = little ? load_le32(data.data() + at) : load_be32(data.data() + at);
            append_utf8(out, unit > 0x10FFFF || (unit >= 0xD800 && unit <= 0xDFFF) ? U'\uFFFD' : char32_t(unit));
        }
        return out;
    }
    case Reading::Windows1252:
    case Reading::PdfDoc: {
        // Both code pages read ASCII as ASCII, as UTF-8 does.
        if (is_ascii(bytes)) return std::nullopt;
        std::string out;
        out.reserve(bytes.size() + bytes.size() / 2);
        for (const uint8_t byte : data)
            append_utf8(out, reading == Reading::Windows1252 ? win_ansi_char(byte) : pdf_doc_encoding_char(byte));
        return out;
    }
    }
    return std::nullopt;
}

ImageCodec image_codec(const Dictionary& image) {
    const PdfObject* filter = image.get("Filter");
    if (!filter) filter = image.get("F");  // an inline image's abbreviation
    const PdfName* last = filter ? filter->as_name() : nullptr;
    if (const Array* chain = filter ? filter->as_array() : nullptr; chain && !chain->empty())
        last = chain->back().as_name();
    if (!last) return ImageCodec::None;
    if (last->bytes == "DCTDecode" || last->bytes == "DCT") return ImageCodec::Jpeg;
    if (last->bytes == "JPXDecode") return ImageCodec::Jpeg2000;
    return ImageCodec::None;
}

std::vector<ByteView> image_text_parts(ByteView data, ImageCodec codec, std::vector<Bytes>& assembled) {
    std::vector<ByteView> out;
    if (codec == ImageCodec::Jpeg) jpeg_text_parts(data, out, assembled);
    if (codec == ImageCodec::Jpeg2000) jpeg2000_text_parts(data, out);
    std::erase_if(out, [](ByteView part) { return part.empty(); });
    return out;
}

std::vector<ByteView> icc_text_parts(ByteView profile) {
    const size_t n = profile.size();
    // The header (128 bytes: sizes, versions, registered signatures, the profile's hash) and the
    // tag count; then the tag table of 12-byte entries: signature, offset, size.
    if (n < 132 || as_chars(profile.subspan(36, 4)) != "acsp") return {profile};
    const uint64_t count = load_be(profile, 128, 4);
    if (count > (n - 132) / 12) return {profile};
    const size_t table_end = 132 + 12 * size_t(count);
    std::vector<std::pair<size_t, size_t>> tags;  // the data of every tag, [begin, end)
    std::vector<ByteView> out;
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = 132 + 12 * i;
        const size_t offset = load_be(profile, entry + 4, 4), size = load_be(profile, entry + 8, 4);
        if (offset > n || size > n - offset) return {profile};
        tags.emplace_back(offset, offset + size);
        if (size < 4) continue;
        const std::string_view type = as_chars(profile.subspan(offset, 4));
        if (std::binary_search(std::begin(kNumericIccTypes), std::end(kNumericIccTypes), type)) continue;
        // The type signature and four reserved bytes are structure; a text follows.
        if (size > 8) out.push_back(profile.subspan(offset + 8, size - 8));
    }
    // Bytes that no tag claims after the table may be anything.
    std::sort(tags.begin(), tags.end());
    size_t at = table_end;
    for (const auto& [begin, end] : tags) {
        if (begin > at) out.push_back(profile.subspan(at, begin - at));
        at = std::max(at, end);
    }
    if (at < n) out.push_back(profile.subspan(at));
    return out;
}

}  // namespace ostrivel::redact_detail
