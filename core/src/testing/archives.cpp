#include "testing/archives.hpp"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace ostrivel::testing {

namespace {

void put(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xFF);
}

// Raw DEFLATE (or, with a gzip header, gzip) data of `data`.
std::string deflate(const std::string& data, int window_bits) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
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
        const std::string stored = m.method == 8 && !m.precompressed ? deflate(m.data, -15) : m.data;
        const uint16_t flags = uint16_t(m.flags | (m.descriptor ? 8 : 0));
        const std::string& original = m.expanded ? *m.expanded : m.data;
        const uint32_t sum = crc(original);
        const size_t offset = out.size();
        out += "PK\x03\x04";
        put(out, m.version, 2);
        put(out, flags, 2);
        put(out, m.method, 2);
        put(out, 0, 4);  // time and date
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
    out += "PK\x05\x06";
    put(out, 0, 4);
    put(out, members.size(), 2);
    put(out, members.size(), 2);
    put(out, directory.size(), 4);
    put(out, start, 4);
    put(out, 0, 2);
    return out;
}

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

std::string tar_archive(const std::vector<TarMember>& members) {
    std::string out;
    for (const TarMember& m : members) {
        std::string header(512, '\0');
        header.replace(0, std::min<size_t>(m.name.size(), 100), m.name.substr(0, 100));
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
        header.replace(148, 8, "        ");
        unsigned sum = 0;
        for (char c : header) sum += uint8_t(c);
        octal(148, 7, sum);
        header[154] = '\0';
        header[155] = ' ';
        out += header + m.data + std::string((512 - m.data.size() % 512) % 512, '\0');
    }
    return out + std::string(1024, '\0');
}

std::string png_image(const std::vector<std::pair<std::string, std::string>>& chunks) {
    auto be = [](uint32_t value) {
        return std::string{char(value >> 24), char(value >> 16 & 0xFF), char(value >> 8 & 0xFF), char(value & 0xFF)};
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be(uint32_t(data.size())) + type + data + be(crc(type + data));
    };
    std::string out("\x89PNG\r\n\x1A\n", 8);
    out += chunk("IHDR", be(1) + be(1) + std::string("\x08\x00\x00\x00\x00", 5));
    for (const auto& [type, data] : chunks) out += chunk(type, data);
    out += chunk("IDAT", zlib_data(std::string("\x00\x80", 2)));
    return out + chunk("IEND", "");
}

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
        for (size_t k = 0; k < 4; ++k) out += i + k <= data.size() ? kAlphabet[bits >> (18 - 6 * k) & 63] : '=';
        if ((i / 3 + 1) % 19 == 0) out += "\r\n";
    }
    return out;
}

}  // namespace ostrivel::testing
