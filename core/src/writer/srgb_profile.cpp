// The sRGB colour profile that PDF/A output names as its output intent, built in memory: a
// small ICC version 2.1 display profile with the sRGB primaries, the D65 white point and one
// gamma curve shared by the three channels.
#include <array>
#include <string_view>

#include "ostrivel/writer.hpp"

namespace ostrivel {

namespace {

void put_be32(Bytes& out, size_t at, uint32_t v) {
    out[at] = uint8_t(v >> 24);
    out[at + 1] = uint8_t(v >> 16);
    out[at + 2] = uint8_t(v >> 8);
    out[at + 3] = uint8_t(v);
}

void put_be16(Bytes& out, size_t at, uint16_t v) {
    out[at] = uint8_t(v >> 8);
    out[at + 1] = uint8_t(v);
}

void put_text(Bytes& out, size_t at, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) out[at + i] = uint8_t(text[i]);
}

void append_be32(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void append_text(Bytes& out, std::string_view text) {
    for (char c : text) out.push_back(uint8_t(c));
}

void pad_to_4(Bytes& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}

// XYZ values as s15Fixed16 numbers.
using Xyz = std::array<uint32_t, 3>;
constexpr Xyz kD50 = {0x0000F6D6, 0x00010000, 0x0000D32D};
constexpr Xyz kWhitePoint = {0x0000F351, 0x00010000, 0x000116CC};
constexpr Xyz kRed = {0x00006FA2, 0x000038F5, 0x00000390};
constexpr Xyz kGreen = {0x00006299, 0x0000B785, 0x000018DA};
constexpr Xyz kBlue = {0x000024A0, 0x00000F84, 0x0000B6CF};

// The transfer curve as one u8Fixed8 gamma, 2.19921875.
constexpr uint16_t kGamma = 0x0233;

constexpr std::string_view kDescription = "sRGB IEC61966-2.1";
constexpr std::string_view kNotice = "Ostrivel sRGB IEC61966-2.1 (Public Domain)";

Bytes xyz_tag(const Xyz& xyz) {
    Bytes t;
    append_text(t, "XYZ ");
    append_be32(t, 0);
    for (uint32_t v : xyz) append_be32(t, v);
    return t;
}

Bytes description_tag() {
    Bytes t;
    append_text(t, "desc");
    append_be32(t, 0);
    append_be32(t, uint32_t(kDescription.size() + 1));
    append_text(t, kDescription);
    t.push_back(0);
    append_be32(t, 0);  // Unicode language code
    append_be32(t, 0);  // Unicode count
    t.insert(t.end(), {0, 0, 0});  // ScriptCode code and count
    t.insert(t.end(), 67, 0);      // the unused ScriptCode characters
    return t;
}

Bytes curve_tag() {
    Bytes t;
    append_text(t, "curv");
    append_be32(t, 0);
    append_be32(t, 1);
    t.push_back(uint8_t(kGamma >> 8));
    t.push_back(uint8_t(kGamma));
    return t;
}

Bytes notice_tag() {
    Bytes t;
    append_text(t, "text");
    append_be32(t, 0);
    append_text(t, kNotice);
    t.push_back(0);
    return t;
}

}  // namespace

Bytes srgb_icc_profile() {
    struct Tag {
        std::string_view signature;
        Bytes data;  // empty: shares the red curve
    };
    const std::array<Tag, 9> tags = {{
        {"desc", description_tag()},
        {"wtpt", xyz_tag(kWhitePoint)},
        {"rXYZ", xyz_tag(kRed)},
        {"gXYZ", xyz_tag(kGreen)},
        {"bXYZ", xyz_tag(kBlue)},
        {"rTRC", curve_tag()},
        {"gTRC", {}},
        {"bTRC", {}},
        {"cprt", notice_tag()},
    }};

    constexpr size_t kHeaderSize = 128;
    constexpr size_t kTableAt = kHeaderSize + 4;
    Bytes out(kTableAt + 12 * tags.size(), 0);
    put_be32(out, kHeaderSize, uint32_t(tags.size()));
    uint32_t curve_offset = 0, curve_size = 0;
    for (size_t i = 0; i < tags.size(); ++i) {
        uint32_t offset = curve_offset, size = curve_size;
        if (!tags[i].data.empty()) {
            pad_to_4(out);
            offset = uint32_t(out.size());
            size = uint32_t(tags[i].data.size());
            out.insert(out.end(), tags[i].data.begin(), tags[i].data.end());
            if (tags[i].signature == "rTRC") curve_offset = offset, curve_size = size;
        }
        const size_t entry = kTableAt + 12 * i;
        put_text(out, entry, tags[i].signature);
        put_be32(out, entry + 4, offset);
        put_be32(out, entry + 8, size);
    }
    pad_to_4(out);

    put_be32(out, 0, uint32_t(out.size()));
    put_be32(out, 8, 0x02100000);  // version 2.1.0
    put_text(out, 12, "mntr");
    put_text(out, 16, "RGB ");
    put_text(out, 20, "XYZ ");
    // A fixed creation date: the same call must always give the same file.
    const std::array<uint16_t, 6> created = {2026, 1, 1, 0, 0, 0};
    for (size_t i = 0; i < created.size(); ++i) put_be16(out, 24 + 2 * i, created[i]);
    put_text(out, 36, "acsp");
    for (size_t i = 0; i < kD50.size(); ++i) put_be32(out, 68 + 4 * i, kD50[i]);
    return out;
}

}  // namespace ostrivel
