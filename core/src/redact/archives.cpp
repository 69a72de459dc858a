// Containers inside data the audit reads: ZIP, tar, gzip and zlib data, PNG texts and MIME
// parts, their members found, delimited and expanded with the library's own inflate and decoders.
#include "redact/archives.hpp"

#include <algorithm>
#include <cstring>

#include "object/byte_order.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/redact.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel::redact_detail {

namespace {

PdfError cannot_open(std::string cause) { return PdfError::redaction_audit(std::move(cause)); }

// A name as a message shows it: control characters written as \xNN.
std::string shown(std::string_view name) {
    std::string out;
    for (const char c : name) {
        if (uint8_t(c) >= 0x20 && c != 0x7F) {
            out += c;
            continue;
        }
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += "\\x";
        out += kHex[uint8_t(c) >> 4];
        out += kHex[uint8_t(c) & 15];
    }
    return lossy_utf8(out);
}

bool starts_with(ByteView d, std::string_view prefix) { return as_chars(d).starts_with(prefix); }

// The compression and archive formats whose data the audit cannot open, by their signatures;
// none for any other data.
const char* unopened_format(ByteView d) {
    using namespace std::string_view_literals;
    if (starts_with(d, "\xFD" "7zXZ\x00"sv)) return "xz";
    if (d.size() >= 10 && starts_with(d, "BZh") && d[3] >= '1' && d[3] <= '9' &&
        (as_chars(d.subspan(4, 6)) == "1AY&SY" || as_chars(d.subspan(4, 6)) == "\x17rE8P\x90"sv))
        return "bzip2";
    if (starts_with(d, "7z\xBC\xAF\x27\x1C"sv)) return "7z";
    if (starts_with(d, "Rar!\x1A\x07\x00"sv) || starts_with(d, "Rar!\x1A\x07\x01\x00"sv)) return "RAR";
    if (starts_with(d, "\x28\xB5\x2F\xFD"sv)) return "zstd";
    return nullptr;
}

// zlib data (or raw DEFLATE data) that break off or turn invalid, as far as they inflate, as
// viewers read damaged Flate streams; fails where nothing inflates, or past the bound.
Result<Bytes> inflate_damaged(ByteView data, uint64_t limit) {
    Dictionary dict;
    dict.set("Filter", PdfName{"FlateDecode"});
    Limits limits;
    limits.max_stream_bytes = limit;
    limits.max_expansion_ratio = UINT64_MAX;
    auto partial = decode_stream_data_recovering(PdfStream{std::move(dict), SharedBytes(Bytes(data.begin(), data.end()))},
                                                 limits);
    if (partial.ok() && partial->empty()) return PdfError::unsupported_filter("nothing inflates");
    return partial;
}

// zlib data, as far as they inflate. A bound passed still fails; so do data of which nothing
// inflates, with the error of reading them whole.
Result<Bytes> inflate_zlib(ByteView data, uint64_t limit) {
    auto whole = flate_decode(data, limit);
    if (whole.ok() || whole.error().kind == ErrorKind::SecurityLimit) return whole;
    auto partial = inflate_damaged(data, limit);
    if (partial.ok() || partial.error().kind == ErrorKind::SecurityLimit) return partial;
    return whole;
}

// ---- ZIP ----------------------------------------------------------------------------------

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

// How a failure names a method the audit does not expand.
std::string method_text(uint16_t method) {
    std::string text = "method " + std::to_string(method);
    switch (method) {
    case 9: return text + " (Deflate64)";
    case 12: return text + " (bzip2)";
    case 14: return text + " (LZMA)";
    case 93: return text + " (zstd)";
    case 95: return text + " (xz)";
    case 98: return text + " (PPMd)";
    default: return text;
    }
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

// A local file header.
struct LocalHeader {
    uint16_t flags = 0, method = 0;
    uint64_t compressed = 0, expanded = 0;
    size_t data = 0;  // where the member's data begin
    std::string_view name;
};

// The header at `at`, as its fields stand; none where it does not fit the data.
std::optional<LocalHeader> local_header_fields(ByteView d, size_t at) {
    const size_t n = d.size();
    if (n - at < 30) return std::nullopt;
    LocalHeader h;
    h.flags = load_le16(d.data() + (at + 6));
    h.method = load_le16(d.data() + (at + 8));
    h.compressed = load_le32(d.data() + (at + 18));
    h.expanded = load_le32(d.data() + (at + 22));
    const size_t name_size = load_le16(d.data() + (at + 26)), extra_size = load_le16(d.data() + (at + 28));
    if (n - at - 30 < name_size + extra_size) return std::nullopt;
    h.name = as_chars(d.subspan(at + 30, name_size));
    zip64_values(d.subspan(at + 30 + name_size, extra_size), {&h.expanded, &h.compressed});
    h.data = at + 30 + name_size + extra_size;
    return h;
}

// A local file header that no central directory names, when it is one.
std::optional<LocalHeader> read_local_header(ByteView d, size_t at) {
    if (d.size() - at < 30) return std::nullopt;
    // The version needed to extract, in its low byte, is one the format has had (up to 6.3).
    if ((load_le16(d.data() + (at + 4)) & 0xFF) > 63) return std::nullopt;
    std::optional<LocalHeader> h = local_header_fields(d, at);
    if (!h || !is_zip_method(h->method) || h->name.empty()) return std::nullopt;
    if (std::any_of(h->name.begin(), h->name.end(), [](char c) { return uint8_t(c) < 0x20 || c == 0x7F; }))
        return std::nullopt;
    // A stored member whose sizes stand in its header is as long as it expands.
    const bool sized = !(h->flags & 8) && !(h->flags & 1);
    if (h->method == 0 && sized && h->compressed != h->expanded) return std::nullopt;
    return h;
}

// ---- gzip, zlib ---------------------------------------------------------------------------

bool is_gzip(ByteView d, size_t at) {
    return d.size() >= 18 && at <= d.size() - 18 && d[at] == 0x1F && d[at + 1] == 0x8B && d[at + 2] == 8 &&
           (d[at + 3] & 0xE0) == 0;
}

// A zlib header: the DEFLATE method with a window of at most 32 KiB, no preset dictionary, and
// its check bits right.
bool is_zlib(ByteView d) {
    return d.size() >= 8 && (d[0] & 0x0F) == 8 && (d[0] >> 4) <= 7 && (uint32_t(d[0]) * 256 + d[1]) % 31 == 0 &&
           !(d[1] & 0x20);
}

// ---- tar ----------------------------------------------------------------------------------

constexpr size_t kTarBlock = 512;

// A number of a tar header: octal digits after optional spaces, up to a space or NUL; or, with
// the high bit of its first byte set, a big-endian binary number. None where it is neither.
std::optional<uint64_t> tar_number(ByteView field) {
    if (!field.empty() && (field[0] & 0x80)) {
        uint64_t value = field[0] & 0x3F;
        for (size_t i = 1; i < field.size(); ++i) {
            if (value > (UINT64_MAX >> 8)) return UINT64_MAX;
            value = value << 8 | field[i];
        }
        return value;
    }
    size_t i = 0;
    while (i < field.size() && field[i] == ' ') ++i;
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) value = value * 8 + (field[i] - '0');
    if (digits == 0 || (i < field.size() && field[i] != ' ' && field[i] != 0)) return std::nullopt;
    return value;
}

// Whether the block at `at` is a tar header: its checksum (of the block's bytes, the checksum's
// own field read as spaces, added as unsigned or as signed bytes) holds.
bool is_tar_header(ByteView d, size_t at) {
    if (d.size() < kTarBlock || at > d.size() - kTarBlock) return false;
    const ByteView block = d.subspan(at, kTarBlock);
    const std::optional<uint64_t> stated = tar_number(block.subspan(148, 8));
    if (!stated) return false;
    int64_t unsigned_sum = 8 * ' ', signed_sum = 8 * ' ';
    for (size_t i = 0; i < kTarBlock; ++i) {
        if (i >= 148 && i < 156) continue;
        unsigned_sum += block[i];
        signed_sum += int8_t(block[i]);
    }
    return *stated == uint64_t(unsigned_sum) || int64_t(*stated) == signed_sum;
}

bool is_zero_block(ByteView d, size_t at) {
    return d.size() >= kTarBlock && at <= d.size() - kTarBlock &&
           std::all_of(d.begin() + at, d.begin() + at + kTarBlock, [](uint8_t b) { return b == 0; });
}

// A text field of a tar header, up to its first NUL.
std::string_view tar_text(ByteView block, size_t at, size_t size) {
    const std::string_view field = as_chars(block.subspan(at, size));
    return field.substr(0, field.find('\0'));
}

// ---- OLE objects ------------------------------------------------------------------------

// An embedded object's header as OLE 1 writes it (and RTF's \objdata holds it): version 1.5,
// the embedded format, then the class, topic and item names (each a 32-bit length counting its
// NUL, then its bytes), then the native data's size and the data. Where `d` begin with one, its
// class name and where the native data stand (as much of them as the data hold).
struct OleObject {
    std::string_view class_name;
    size_t begin = 0, end = 0;
};
std::optional<OleObject> ole_object(ByteView d) {
    if (d.size() < 12 || load_le16(d.data()) != 0x0501 || load_le32(d.data() + 4) != 2) return std::nullopt;
    OleObject object;
    size_t at = 8;
    for (int name = 0; name < 3; ++name) {
        if (d.size() - at < 4) return std::nullopt;
        const uint32_t length = load_le32(d.data() + at);
        at += 4;
        if (length > d.size() - at) return std::nullopt;
        const std::string_view text = as_chars(d.subspan(at, length));
        at += length;
        if (name > 0) continue;
        // The class name: printable bytes and their NUL (Word.Document.8, Excel.Sheet.12, Package...).
        if (length < 2 || length > 256 || text.back() != '\0' ||
            !std::all_of(text.begin(), text.end() - 1, [](char c) { return c > ' ' && c < 0x7F; }))
            return std::nullopt;
        object.class_name = text.substr(0, length - 1);
    }
    if (d.size() - at < 4) return std::nullopt;
    const uint32_t size = load_le32(d.data() + at);
    object.begin = at + 4;
    object.end = object.begin + std::min<size_t>(size, d.size() - object.begin);
    return object;
}

// ---- MIME ---------------------------------------------------------------------------------

enum MimeEncoding : uint8_t { kIdentity, kBase64, kQuotedPrintable };

// MIME entities nested deeper than this are not opened here: each is a member, read as a message
// of its own (its headers with it), one container further down (see kMaxAuditArchiveDepth).
constexpr uint32_t kMaxMimeNesting = 32;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

struct MimeField {
    std::string_view name;
    std::string value;  // unfolded
};

struct MimeHeaders {
    std::vector<MimeField> fields;
    size_t body = 0;
    bool folded = false;

    const MimeField* get(std::string_view lower_name) const {
        for (const MimeField& f : fields)
            if (lowered(f.name) == lower_name) return &f;
        return nullptr;
    }
};

// The header lines of an entity from `at` to the empty line that ends them (or `end`): fields
// and their continuation lines. None where a line is neither, or (for a message, which may begin
// with an mbox "From " line) where there is no field.
std::optional<MimeHeaders> read_mime_headers(std::string_view d, size_t at, size_t end, bool message) {
    d = d.substr(0, end);  // nothing past the entity is searched
    MimeHeaders h;
    h.body = end;
    for (size_t p = at; p < end;) {
        size_t eol = d.find('\n', p);
        if (eol == std::string_view::npos || eol > end) eol = end;
        std::string_view line = d.substr(p, eol - p);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const size_t next = std::min(end, eol + 1);
        if (line.empty()) {
            h.body = next;
            break;
        }
        if (line[0] == ' ' || line[0] == '\t') {
            if (h.fields.empty()) return std::nullopt;
            h.fields.back().value += line;
            h.folded = true;
        } else if (const size_t colon = line.find(':');
                   colon != std::string_view::npos && colon > 0 &&
                   std::all_of(line.begin(), line.begin() + colon, [](char c) { return c > ' ' && c < 0x7F; })) {
            h.fields.push_back({line.substr(0, colon), std::string(line.substr(colon + 1))});
        } else if (!(message && p == at && line.starts_with("From "))) {
            return std::nullopt;
        }
        p = next;
    }
    if (message && h.fields.empty()) return std::nullopt;
    return h;
}

// A parameter of a field's value (`; name=value` or `; name="value"`), its name compared
// without case.
std::optional<std::string> mime_parameter(std::string_view value, std::string_view name) {
    for (size_t at = value.find(';'); at != std::string_view::npos;) {
        // The parameter up to the next ';' (one inside quotes included).
        std::string_view rest = trimmed(value.substr(at + 1));
        const size_t next = value.find(';', at + 1);
        const size_t equals = rest.substr(0, next == std::string_view::npos ? rest.size() : next - at).find('=');
        at = next;
        if (equals == std::string_view::npos || lowered(trimmed(rest.substr(0, equals))) != name) continue;
        rest = trimmed(rest.substr(equals + 1));
        if (rest.starts_with('"')) {
            const size_t close = rest.find('"', 1);
            return std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        }
        return std::string(trimmed(rest.substr(0, rest.find(';'))));
    }
    return std::nullopt;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = ascii_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Base64 as mail readers decode it: characters outside the alphabet skipped, a quantum cut
// short by padding ended there (data after it start a quantum of their own).
Bytes base64_decode(std::string_view text) {
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    uint32_t bits = 0;
    int count = 0;
    // The whole bytes of a quantum cut short.
    auto flush = [&] {
        if (count == 2) out.push_back(uint8_t(bits >> 4));
        if (count == 3) {
            out.push_back(uint8_t(bits >> 10));
            out.push_back(uint8_t(bits >> 2));
        }
        count = 0;
        bits = 0;
    };
    for (const char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+' || c == '-') value = 62;
        else if (c == '/' || c == '_') value = 63;
        else {
            if (c == '=') flush();
            continue;
        }
        bits = bits << 6 | uint32_t(value);
        if (++count == 4) {
            out.push_back(uint8_t(bits >> 16));
            out.push_back(uint8_t(bits >> 8));
            out.push_back(uint8_t(bits));
            count = 0;
            bits = 0;
        }
    }
    flush();
    return out;
}

// Quoted-printable: =XX a byte, = at the end of a line a soft line break; anything else as it
// stands. With `underscores` (an encoded word's Q encoding), _ is a space.
Bytes quoted_printable_decode(std::string_view text, bool underscores = false) {
    Bytes out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_' && underscores) {
            out.push_back(' ');
        } else if (c != '=') {
            out.push_back(uint8_t(c));
        } else if (i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(uint8_t(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            // A soft line break: = and white space up to the line's end.
            size_t j = i + 1;
            while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
            if (j < text.size() && text[j] == '\r') ++j;
            if (j < text.size() && text[j] == '\n') {
                i = j;
                continue;
            }
            if (j == text.size()) break;
            out.push_back('=');
        }
    }
    return out;
}

// A field's value with its encoded words (=?charset?B?...?= or ?Q?) decoded to their bytes, the
// white space between two of them dropped, as mail readers show it.
std::string decode_encoded_words(std::string_view value) {
    std::string out;
    size_t copied = 0, at = value.find("=?");
    bool after_word = false;
    while (at != std::string_view::npos) {
        const size_t q1 = value.find('?', at + 2);
        if (q1 == std::string_view::npos) break;
        const char kind = q1 + 3 < value.size() && value[q1 + 2] == '?' ? ascii_lower(value[q1 + 1]) : 0;
        if (kind != 'b' && kind != 'q') {
            at = value.find("=?", at + 1);
            continue;
        }
        // No word closes after this one if this one does not close.
        const size_t close = value.find("?=", q1 + 3);
        if (close == std::string_view::npos) break;
        const std::string_view between = value.substr(copied, at - copied);
        if (!(after_word && trimmed(between).empty())) out += between;
        const std::string_view encoded = value.substr(q1 + 3, close - q1 - 3);
        const Bytes decoded = kind == 'b' ? base64_decode(encoded) : quoted_printable_decode(encoded, true);
        out += as_chars(decoded);
        copied = close + 2;
        after_word = true;
        at = value.find("=?", copied);
    }
    out += value.substr(copied);
    return out;
}

// A member whose bytes the reader expanded (rather than a part of the container).
std::optional<ArchiveMember> expanded_member(Bytes bytes) {
    ArchiveMember member;
    member.expanded = std::move(bytes);
    member.data = member.expanded;
    return member;
}

}  // namespace

ArchiveReader::ArchiveReader(ByteView data) : d_(data) {}

ArchiveReader::Format ArchiveReader::decide() {
    if (is_compound_file(d_)) return Format::Compound;
    if (ole_object(d_)) return Format::OleObject;
    if (is_gzip(d_, 0)) return Format::Gzip;
    if (is_zlib(d_)) return Format::Zlib;
    if (is_tar_header(d_, 0)) return Format::Tar;
    if (starts_with(d_, std::string_view("\x89PNG\r\n\x1A\n", 8))) return Format::Png;
    if (!d_.empty() && ((d_[0] >= 'A' && d_[0] <= 'Z') || (d_[0] >= 'a' && d_[0] <= 'z'))) {
        const std::string_view chars = as_chars(d_);
        const auto headers = read_mime_headers(chars, 0, chars.size(), true);
        if (headers && (headers->get("content-type") || headers->get("content-transfer-encoding") ||
                        headers->get("mime-version"))) {
            parse_mime();
            return Format::Mime;
        }
    }
    return Format::Zip;
}

Result<std::optional<ArchiveMember>> ArchiveReader::next(uint64_t limit) {
    if (format_ == Format::Undecided) {
        if (const char* format = unopened_format(d_)) {
            label_ = std::string(format) + " data";
            return cannot_open("it is compressed or archived in a format the audit cannot open");
        }
        format_ = decide();
    }
    switch (format_) {
    case Format::Gzip: return next_gzip(limit);
    case Format::Zlib: return next_zlib(limit);
    case Format::Tar: return next_tar(limit);
    case Format::Mime: return next_mime();
    case Format::Png: return next_png(limit);
    case Format::Compound: return next_compound(limit);
    case Format::OleObject: return next_ole_object(limit);
    default: return next_zip(limit);
    }
}

Result<std::optional<ArchiveMember>> ArchiveReader::next_gzip(uint64_t limit) {
    const size_t n = d_.size();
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
            if (first) label_ = "gzip member '" + shown(*name) + "'";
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
    // Bytes after the gzip data may be a ZIP file, which unzip opens.
    format_ = Format::Zip;
    scan_ = at;
    return std::optional<ArchiveMember>(std::move(member));
}

// zlib data (a .z or .zz file, or a stream compressed twice), expanded as far as it inflates;
// data that do not inflate at all are no zlib data.
Result<std::optional<ArchiveMember>> ArchiveReader::next_zlib(uint64_t limit) {
    const size_t n = d_.size();
    label_ = "zlib data";
    ArchiveMember member;
    size_t used = 0;
    auto whole = inflate_raw(d_.subspan(2), limit, &used);
    // Bytes after the zlib data may be a ZIP file, which unzip opens.
    format_ = Format::Zip;
    if (whole.ok()) {
        member.expanded = std::move(*whole);
        scan_ = std::min(n, 2 + used + 4);  // through its Adler-32
        spans_.emplace_back(0, scan_);
    } else {
        if (whole.error().kind == ErrorKind::SecurityLimit) return std::move(whole).error();
        auto partial = inflate_damaged(d_, limit);
        if (!partial.ok() && partial.error().kind == ErrorKind::SecurityLimit) return std::move(partial).error();
        if (!partial.ok()) return next_zip(limit);
        member.expanded = std::move(*partial);
        scan_ = n;
        spans_.emplace_back(0, n);
    }
    member.data = member.expanded;
    return std::optional<ArchiveMember>(std::move(member));
}

// The data of each entry in turn (a regular file's, a long name's, an extended header's); a
// block that is no header is skipped, as tar skips to the next header, and a zero block ends the
// archive.
Result<std::optional<ArchiveMember>> ArchiveReader::next_tar(uint64_t limit) {
    const size_t n = d_.size();
    while (n >= kTarBlock && scan_ <= n - kTarBlock) {
        const size_t at = scan_;
        if (is_zero_block(d_, at)) break;
        if (!is_tar_header(d_, at)) {
            scan_ += kTarBlock;
            continue;
        }
        const ByteView block = d_.subspan(at, kTarBlock);
        const uint64_t size = tar_number(block.subspan(124, 12)).value_or(0);
        const char type = char(block[156]);
        std::string name = std::move(tar_name_);
        tar_name_.clear();
        if (name.empty()) {
            name = std::string(tar_text(block, 0, 100));
            if (as_chars(block.subspan(257, 6)) == std::string_view("ustar\0", 6) && !tar_text(block, 345, 155).empty())
                name = std::string(tar_text(block, 345, 155)) + "/" + name;
        }
        const size_t data = at + kTarBlock;
        const size_t length = size_t(std::min<uint64_t>(size, n - data));
        scan_ = data + std::min(n - data, (length + kTarBlock - 1) / kTarBlock * kTarBlock);
        if (length == 0) continue;
        const ByteView contents = d_.subspan(data, length);
        if (type == 'L') {  // the long name of the next entry
            const std::string_view long_name = as_chars(contents);
            tar_name_ = std::string(long_name.substr(0, long_name.find('\0')));
        } else if (type == 'x') {  // an extended header, which may name the next entry
            const std::string_view records = as_chars(contents);
            if (const size_t path = records.find(" path="); path != std::string_view::npos) {
                const std::string_view rest = records.substr(path + 6);
                tar_name_ = std::string(rest.substr(0, rest.find('\n')));
            }
        }
        label_ = "tar member '" + shown(name) + "'";
        spans_.emplace_back(data, data + length);
        ArchiveMember member;
        member.data = contents;
        return std::optional<ArchiveMember>(std::move(member));
    }
    // Bytes after the tar file may be a ZIP file, which unzip opens.
    format_ = Format::Zip;
    return next_zip(limit);
}

// The leaves of a MIME message in the order they stand, and the header fields of each entity
// that a mail reader shows otherwise than they stand (folded, or with encoded words). Multipart
// bodies are cut at their boundary lines; an enclosed message is read as one.
void ArchiveReader::parse_mime() {
    const std::string_view d = as_chars(d_);
    struct Entity {
        size_t begin, end;
        uint32_t level;
        bool message;
    };
    std::vector<Entity> pending{{0, d.size(), 0, true}};
    uint64_t parts = 0;
    while (!pending.empty() && mime_.size() <= kMaxAuditArchiveMembers) {
        const Entity e = pending.back();
        pending.pop_back();
        const std::string label = parts == 0 ? std::string("MIME message") : "MIME part " + std::to_string(parts);
        ++parts;
        const std::optional<MimeHeaders> h = read_mime_headers(d, e.begin, e.end, e.message);
        if (!h) {
            mime_.push_back({label, "", e.begin, e.end, kIdentity});
            continue;
        }
        std::string name;
        for (const char* field : {"content-disposition", "content-type"}) {
            const MimeField* f = h->get(field);
            for (const char* parameter : {"filename", "name"})
                if (auto value = f && name.empty() ? mime_parameter(f->value, parameter) : std::nullopt)
                    name = decode_encoded_words(*value);
        }
        const std::string named = label + (name.empty() ? std::string() : " '" + shown(name) + "'");
        bool encoded_words = false;
        for (const MimeField& f : h->fields) encoded_words = encoded_words || f.value.find("=?") != std::string::npos;
        if (h->folded || encoded_words) {
            std::string text;
            for (const MimeField& f : h->fields) {
                text += f.name;
                text += ':';
                text += decode_encoded_words(f.value);
                text += '\n';
            }
            mime_.push_back({named + " header", std::move(text), 0, 0, kIdentity});
        }
        const MimeField* type_field = h->get("content-type");
        const std::string type = type_field ? lowered(trimmed(std::string_view(type_field->value).substr(
                                                  0, type_field->value.find(';'))))
                                            : std::string();
        const MimeField* encoding_field = h->get("content-transfer-encoding");
        const std::string encoding = encoding_field ? lowered(trimmed(encoding_field->value)) : std::string();
        const bool nested = e.level < kMaxMimeNesting;
        if (type.starts_with("multipart/") && !nested) {
            // Its parts are found where it is read again, with its headers, which name its
            // boundary.
            mime_.push_back({named, "", e.begin, e.end, kIdentity});
            continue;
        }
        if (type.starts_with("multipart/")) {
            const std::optional<std::string> boundary = type_field ? mime_parameter(type_field->value, "boundary")
                                                                   : std::nullopt;
            if (boundary && !boundary->empty()) {
                const std::string delimiter = "--" + *boundary;
                std::vector<Entity> found;
                size_t part = std::string_view::npos;  // where the current part begins
                // Each part is a member at least: past the bound on members, the rest go unread
                // (and the audit fails at the bound).
                const size_t most = kMaxAuditArchiveMembers + 1 - std::min<size_t>(mime_.size() + pending.size(),
                                                                                    kMaxAuditArchiveMembers + 1);
                const std::string_view body = d.substr(0, e.end);  // nothing past the entity is searched
                for (size_t at = body.find(delimiter, h->body); at != std::string_view::npos && found.size() < most;
                     at = body.find(delimiter, at + 1)) {
                    if (at != h->body && d[at - 1] != '\n') continue;
                    // A boundary line holds the delimiter alone, or closed by "--", or white space after it.
                    const std::string_view after = body.substr(at + delimiter.size(), 2);
                    if (!after.empty() && after != "--" && after[0] != '\r' && after[0] != '\n' && after[0] != ' ' &&
                        after[0] != '\t')
                        continue;
                    if (part != std::string_view::npos) {
                        // The line break before a boundary line belongs to it.
                        size_t end = at;
                        if (end > part && d[end - 1] == '\n') --end;
                        if (end > part && d[end - 1] == '\r') --end;
                        found.push_back({part, end, e.level + 1, false});
                    }
                    const size_t eol = body.find('\n', at);
                    part = eol == std::string_view::npos ? e.end : eol + 1;
                    if (after == "--") {
                        part = std::string_view::npos;
                        break;
                    }
                }
                // A last part that no closing boundary ends runs to the end of the body.
                if (part != std::string_view::npos && part < e.end && found.size() < most)
                    found.push_back({part, e.end, e.level + 1, false});
                if (!found.empty()) {
                    for (auto it = found.rbegin(); it != found.rend(); ++it) pending.push_back(*it);
                    continue;
                }
            }
        }
        const bool identity = encoding.empty() || encoding == "7bit" || encoding == "8bit" || encoding == "binary";
        if ((type == "message/rfc822" || type == "message/global") && identity && nested) {
            pending.push_back({h->body, e.end, e.level + 1, true});
            continue;
        }
        const uint8_t how = encoding == "base64" ? kBase64 : encoding == "quoted-printable" ? kQuotedPrintable : kIdentity;
        // An entity of no body is a member too, so that the bound on members bounds entities.
        if (h->body < e.end)
            mime_.push_back({named, "", h->body, e.end, how});
        else
            mime_.push_back({named, "", 0, 0, kIdentity});
    }
}

Result<std::optional<ArchiveMember>> ArchiveReader::next_mime() {
    if (mime_next_ == mime_.size()) return std::optional<ArchiveMember>();
    const MimeItem& item = mime_[mime_next_++];
    label_ = item.label;
    ArchiveMember member;
    if (item.end == 0) {
        member.expanded.assign(item.text.begin(), item.text.end());
        member.data = member.expanded;
        member.text = true;
        return std::optional<ArchiveMember>(std::move(member));
    }
    const ByteView body = d_.subspan(item.begin, item.end - item.begin);
    spans_.emplace_back(item.begin, item.end);
    if (item.encoding == kIdentity) {
        member.data = body;
        return std::optional<ArchiveMember>(std::move(member));
    }
    member.expanded = item.encoding == kBase64 ? base64_decode(as_chars(body)) : quoted_printable_decode(as_chars(body));
    member.data = member.expanded;
    return std::optional<ArchiveMember>(std::move(member));
}

// The compressed texts of a PNG image (zTXt chunks, iTXt chunks whose flag says compressed),
// inflated; then ZIP files in its bytes, as in any data. Its other texts stand as they are.
Result<std::optional<ArchiveMember>> ArchiveReader::next_png(uint64_t limit) {
    const size_t n = d_.size();
    if (scan_ == 0) scan_ = 8;
    while (scan_ + 12 <= n) {
        const size_t length = load_be32(d_.data() + scan_);
        const std::string_view type = as_chars(d_.subspan(scan_ + 4, 4));
        if (length > n - scan_ - 12) break;
        const size_t data = scan_ + 8, end = data + length;
        scan_ = end + 4;
        if (type == "IEND") break;
        if (type != "zTXt" && type != "iTXt") continue;
        const std::string_view chunk = as_chars(d_.subspan(data, length));
        const size_t nul = chunk.find('\0');
        if (nul == std::string_view::npos) continue;
        size_t text = nul + 2;  // zTXt: the keyword, its NUL and the method
        if (type == "iTXt") {
            if (nul + 3 > chunk.size() || chunk[nul + 1] != 1) continue;
            const size_t language = chunk.find('\0', nul + 3);
            const size_t translated = language == std::string_view::npos ? language : chunk.find('\0', language + 1);
            if (translated == std::string_view::npos) continue;
            text = translated + 1;
        }
        if (text > chunk.size()) continue;
        label_ = "PNG text '" + shown(chunk.substr(0, nul)) + "'";
        auto expanded = inflate_zlib(d_.subspan(data + text, length - text), limit);
        if (!expanded.ok()) return std::move(expanded).error();
        spans_.emplace_back(data + text, end);
        return expanded_member(std::move(*expanded));
    }
    format_ = Format::Zip;
    scan_ = 0;
    return next_zip(limit);
}

// The streams of a compound file, each read through its chain; then ZIP files in its bytes, as
// in any data.
Result<std::optional<ArchiveMember>> ArchiveReader::next_compound(uint64_t limit) {
    if (!compound_) {
        label_ = "compound file";
        auto file = CompoundFile::open(d_);
        if (!file.ok()) return std::move(file).error();
        compound_ = std::move(*file);
    }
    const std::vector<CompoundFile::Stream>& streams = compound_->streams();
    while (compound_next_ < streams.size()) {
        const CompoundFile::Stream& stream = streams[compound_next_++];
        label_ = "compound file stream '" + shown(stream.path) + "'";
        auto bytes = compound_->read(stream, limit);
        if (!bytes.ok()) {
            // An entry that no storage lists, left by an edit: no reader follows its chain.
            if (!stream.reachable && bytes.error().kind != ErrorKind::SecurityLimit) continue;
            return std::move(bytes).error();
        }
        return expanded_member(std::move(*bytes));
    }
    format_ = Format::Zip;
    scan_ = 0;
    return next_zip(limit);
}

// An OLE object's native data; then ZIP files in its bytes, as in any data.
Result<std::optional<ArchiveMember>> ArchiveReader::next_ole_object(uint64_t limit) {
    format_ = Format::Zip;
    const std::optional<OleObject> object = ole_object(d_);
    label_ = "OLE object '" + shown(object->class_name) + "'";
    spans_.emplace_back(object->begin, object->end);
    ArchiveMember member;
    member.data = d_.subspan(object->begin, object->end - object->begin);
    if (member.data.empty()) return next_zip(limit);
    return std::optional<ArchiveMember>(std::move(member));
}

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
        // Every entry of a place of its own is read as a member (or fails): past the bound on
        // members none needs a place. Entries repeating a place take none, and the directory's
        // bytes bound the walk.
        for (uint64_t i = 0; i < entries && central_.size() <= kMaxAuditArchiveMembers && p + 46 <= end &&
                             signature(d_, p, 1, 2);
             ++i) {
            const uint8_t* entry = d_.data() + p;
            Central central;
            central.flags = load_le16(entry + 8);
            central.method = load_le16(entry + 10);
            central.compressed = load_le32(entry + 20);
            uint64_t expanded = load_le32(entry + 24), local = load_le32(entry + 42);
            const size_t name_size = load_le16(entry + 28), extra_size = load_le16(entry + 30),
                         comment_size = load_le16(entry + 32);
            if (name_size + extra_size + comment_size > end - p - 46) break;
            central.name = as_chars(d_.subspan(p + 46, name_size));
            zip64_values(d_.subspan(p + 46 + name_size, extra_size), {&expanded, &central.compressed, &local});
            if (local < n - shift) central_.emplace(size_t(local) + shift, central);
            p += 46 + name_size + extra_size + comment_size;
        }
        return;
    }
}

Result<std::optional<ArchiveMember>> ArchiveReader::next_zip(uint64_t limit) {
    const size_t n = d_.size();
    for (;;) {
        if (!queued_.empty()) {
            Queued q = std::move(queued_.front());
            queued_.erase(queued_.begin());
            label_ = std::move(q.label);
            return std::optional<ArchiveMember>(std::move(q.member));
        }
        static constexpr std::string_view kLocal("PK\x03\x04", 4);
        const std::string_view chars = as_chars(d_);
        size_t at = scan_ < n ? chars.find(kLocal, scan_) : std::string_view::npos;
        if (at == std::string_view::npos) {
            scan_ = n;
            // Members the directory names whose headers the scan did not reach (inside the data of
            // another member): each read where the directory says.
            const auto unread = std::find_if(central_.begin(), central_.end(), [](const auto& c) { return !c.second.read; });
            if (unread == central_.end()) return std::optional<ArchiveMember>();
            unread->second.read = true;
            at = unread->first;
            if (!signature(d_, at, 3, 4)) {
                label_ = "member '" + shown(unread->second.name) + "'";
                return cannot_open("its local header is missing");
            }
        } else {
            scan_ = at + 1;
            if (!central_read_) read_central_directory();
        }
        OSTRIVEL_CHECK(zip_member(at, limit));
    }
}

// The readings of the member whose local header is at `at`, queued: as its local header
// describes it, and as the central directory does where that differs. None where the header is
// no member's.
Status ArchiveReader::zip_member(size_t at, uint64_t limit) {
    const size_t n = d_.size();
    const auto found = central_.find(at);
    Central* central = found != central_.end() ? &found->second : nullptr;
    std::optional<LocalHeader> h;
    if (central) {
        central->read = true;
        h = local_header_fields(d_, at);
        label_ = "member '" + shown(central->name) + "'";
        if (!h) return cannot_open("its local header runs past the end of the archive");
    } else {
        h = read_local_header(d_, at);
        if (!h) return {};  // the bytes of a signature, no archive
        label_ = "member '" + shown(h->name) + "'";
    }
    const std::string name = label_;
    if ((h->flags | (central ? central->flags : 0)) & 1) return cannot_open("it is encrypted");
    // The sizes the headers give: the largest that fits the data is read (a smaller one reads a
    // part of it). A member of none is delimited by its DEFLATE data.
    std::optional<uint64_t> size;
    bool sized = false;
    for (const std::optional<uint64_t> stated :
         {!(h->flags & 8) ? std::optional<uint64_t>(h->compressed) : std::nullopt,
          central ? std::optional<uint64_t>(central->compressed) : std::nullopt}) {
        if (!stated) continue;
        sized = true;
        if (*stated <= n - h->data && (!size || *stated > *size)) size = stated;
    }
    // A stored member of unknown length is read with the bytes around it, the archive's own
    // data, and so are the archives inside it.
    if (!sized && h->method == 0) return {};
    std::vector<uint16_t> methods{h->method};
    if (central && central->method != h->method) methods.push_back(central->method);
    std::vector<PdfError> errors;
    size_t end = h->data;
    uint64_t left = limit;
    for (const uint16_t method : methods) {
        ArchiveMember member;
        std::optional<PdfError> error;
        if (sized && !size) {
            error = cannot_open("its data run past the end of the archive");
        } else if (method == 0) {
            member.data = d_.subspan(h->data, size_t(*size));
            end = std::max(end, h->data + size_t(*size));
        } else if (method == 8) {
            size_t used = 0;
            auto expanded = inflate_raw(size ? d_.subspan(h->data, size_t(*size)) : d_.subspan(h->data), left, &used);
            if (expanded.ok()) {
                // Where the deflated data end: bytes the header's size claims beyond them are the
                // archive's own, searched as such.
                end = std::max(end, h->data + used);
                left -= std::min<uint64_t>(left, expanded->size());
                member.expanded = std::move(*expanded);
                member.data = member.expanded;
            } else if (expanded.error().kind == ErrorKind::SecurityLimit) {
                return std::move(expanded).error();
            } else {
                error = std::move(expanded).error();
            }
        } else {
            error = cannot_open("it is compressed by " + method_text(method) + ", which the audit cannot expand");
        }
        if (error) {
            errors.push_back(std::move(*error));
            continue;
        }
        std::string label = name;
        if (methods.size() > 1)
            label += std::string(method == 0 ? " (stored" : " (deflated") +
                     (method == h->method ? ", as its local header says)" : ", as the central directory says)");
        queued_.push_back({std::move(member), std::move(label)});
    }
    if (errors.size() == methods.size()) {
        label_ = name;
        if (errors.size() == 1) return std::move(errors.front());
        return cannot_open("it opens neither as its local header describes it (" + errors[0].detail +
                           ") nor as the central directory does (" + errors[1].detail + ")");
    }
    scan_ = std::max(scan_, end);
    spans_.emplace_back(h->data, end);
    return {};
}

}  // namespace ostrivel::redact_detail
