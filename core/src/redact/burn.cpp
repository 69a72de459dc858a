// Image burn-in: copies of images whose pixels under the redaction areas are painted over.
#include <algorithm>
#include <cmath>

#include "ostrivel/filters.hpp"
#include "redact/internal.hpp"

namespace ostrivel {

namespace redact_detail {

Rectangle unit_square_box(const AffineMatrix& m) {
    const double xs[4] = {m.e, m.a + m.e, m.c + m.e, m.a + m.c + m.e};
    const double ys[4] = {m.f, m.b + m.f, m.d + m.f, m.b + m.d + m.f};
    Rectangle box{xs[0], ys[0], xs[0], ys[0]};
    for (int k = 1; k < 4; ++k) {
        box.x0 = std::fmin(box.x0, xs[k]);
        box.y0 = std::fmin(box.y0, ys[k]);
        box.x1 = std::fmax(box.x1, xs[k]);
        box.y1 = std::fmax(box.y1, ys[k]);
    }
    return box;
}

PdfError budget_error(const char* what, uint64_t bound) {
    return PdfError::security_limit(std::string("Redaction ") + what + " limit exceeded: more than " +
                                    std::to_string(bound));
}

}  // namespace redact_detail

namespace {

using redact_detail::normalized;
using redact_detail::overlaps;

const PdfObject* resolved(const Document& document, const PdfObject* object) {
    if (!object) return nullptr;
    auto r = resolve(document, *object);
    return r.ok() ? *r : nullptr;
}

// Samples per pixel of an image colour space this burn-in understands; 0 for any other.
int components_of(const Document& document, const PdfObject* colour_space) {
    if (!colour_space) return 3;
    const PdfObject* cs = resolved(document, colour_space);
    if (!cs) return 0;
    if (const PdfName* name = cs->as_name()) {
        if (name->bytes == "DeviceGray") return 1;
        if (name->bytes == "DeviceRGB") return 3;
        if (name->bytes == "DeviceCMYK") return 4;
        return 0;
    }
    const Array* array = cs->as_array();
    if (!array || array->empty()) return 0;
    const PdfObject& family = (*array)[0];
    if (family.is_name("CalGray")) return 1;
    if (family.is_name("CalRGB")) return 3;
    if (family.is_name("ICCBased") && array->size() >= 2) {
        const PdfObject* profile = resolved(document, &(*array)[1]);
        const PdfObject* n = profile ? dict_get(*profile, "N") : nullptr;
        const int64_t* count = n ? n->as_int() : nullptr;
        if (count && (*count == 1 || *count == 3 || *count == 4)) return int(*count);
    }
    return 0;
}

// Filters whose data decode_stream_data hands back still encoded.
bool passes_data_through(const PdfObject* filter) {
    auto encoded = [](const PdfObject& f) {
        return f.is_name("DCTDecode") || f.is_name("DCT") || f.is_name("JPXDecode") || f.is_name("CCITTFaxDecode") ||
               f.is_name("CCF") || f.is_name("JBIG2Decode");
    };
    if (!filter) return false;
    if (const Array* chain = filter->as_array()) return std::any_of(chain->begin(), chain->end(), encoded);
    return encoded(*filter);
}

uint64_t integer_or(const Dictionary& dict, std::string_view key, int64_t fallback) {
    const PdfObject* value = dict.get(key);
    const int64_t* i = value ? value->as_int() : nullptr;
    const int64_t v = i ? *i : fallback;
    return v < 0 ? 0 : uint64_t(v);
}

// One image's samples ready to be painted.
struct Samples {
    PdfStream copy;
    Bytes data;
    uint64_t width = 0, height = 0;
    int components = 0;
};

// Reads and decodes an image for burning; none when it cannot be burned.
Result<std::optional<Samples>> read_samples(const Document& document, const PdfObject& object, bool mask) {
    const PdfStream* stream = object.as_stream();
    if (!stream) return std::optional<Samples>();
    const Dictionary& dict = stream->dict;
    Samples s;
    s.width = integer_or(dict, "Width", 0);
    s.height = integer_or(dict, "Height", 0);
    s.components = mask ? 1 : components_of(document, dict.get("ColorSpace"));
    const PdfObject* image_mask = dict.get("ImageMask");
    if (s.width == 0 || s.height == 0 || integer_or(dict, "BitsPerComponent", 8) != 8 || s.components == 0 ||
        (image_mask && image_mask->as_bool() && *image_mask->as_bool()) || passes_data_through(dict.get("Filter")))
        return std::optional<Samples>();
    // A stencil mask draws the shape of what it covers: it cannot be kept beside a burned image.
    if (const PdfObject* m = resolved(document, dict.get("Mask")); m && m->as_stream())
        return std::optional<Samples>();
    s.data = OSTRIVEL_TRY(decode_stream_data(*stream, document.limits));
    // width x height x components, overflow-checked, within the decoded data.
    const uint64_t row = s.width * uint64_t(s.components);
    if (row / uint64_t(s.components) != s.width || s.height > s.data.size() / row) return std::optional<Samples>();
    s.copy = *stream;
    return std::optional<Samples>(std::move(s));
}

// Paints every pixel whose centre, mapped by the image matrix, lies inside a rectangle (edges
// included). Row 0 is the image's top: the centre of pixel (i, j) is the image-space point
// ((j + 0.5) / width, 1 - (i + 0.5) / height).
void paint(Samples& s, const AffineMatrix& m, std::span<const Rectangle> rects, std::span<const uint8_t> value) {
    const double w = double(s.width), h = double(s.height);
    // Measured from the top-left corner, so that an upright placement computes exactly
    // min x + u * width and max y - t * height.
    const double left = m.c + m.e, top = m.d + m.f;
    const uint64_t last = s.width - 1;
    for (uint64_t i = 0; i < s.height; ++i) {
        const double t = (double(i) + 0.5) / h;
        const double x_row = left - t * m.c, y_row = top - t * m.d;
        for (const Rectangle& r : rects) {
            auto inside = [&](uint64_t j) {
                const double u = (double(j) + 0.5) / w;
                const double x = x_row + u * m.a, y = y_row + u * m.b;
                return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;
            };
            // The u range where both coordinates are inside; the centres inside form one run of
            // columns, since the mapping is monotonic in j.
            double lo = 0, hi = 1;
            auto clip = [&](double start, double slope, double min, double max) {
                if (slope == 0) {
                    if (!(start >= min && start <= max)) hi = -1;
                    return;
                }
                const double a = (min - start) / slope, b = (max - start) / slope;
                lo = std::fmax(lo, std::fmin(a, b));
                hi = std::fmin(hi, std::fmax(a, b));
            };
            clip(x_row, m.a, r.x0, r.x1);
            clip(y_row, m.b, r.y0, r.y1);
            // The estimate may be a column off either way through rounding (or empty where one
            // centre lies on an edge): the columns around it are tested exactly.
            const double first_estimate = std::ceil(lo * w - 0.5), last_estimate = std::floor(hi * w - 0.5);
            if (!std::isfinite(first_estimate) || !std::isfinite(last_estimate)) continue;
            const uint64_t from = uint64_t(std::clamp(first_estimate - 1, 0.0, double(last)));
            const uint64_t to = uint64_t(std::clamp(last_estimate + 1, 0.0, double(last)));
            uint64_t a = from, b = to;
            while (a <= b && !inside(a)) ++a;
            if (a > b) continue;
            while (b > a && !inside(b)) --b;
            uint8_t* row = s.data.data() + (i * s.width) * uint64_t(s.components);
            for (uint64_t j = a; j <= b; ++j)
                std::copy(value.begin(), value.end(), row + j * uint64_t(s.components));
        }
    }
}

// The burned samples as a new Flate stream object.
ObjectId store(Document& document, Samples& s) {
    Bytes compressed = flate_encode(s.data);
    s.copy.dict.set("Filter", PdfObject::name("FlateDecode"));
    s.copy.dict.remove("DecodeParms");
    s.copy.dict.set("Length", int64_t(compressed.size()));
    s.copy.data = SharedBytes(std::move(compressed));
    return ObjectId{add_object(document, std::move(s.copy)), 0};
}

}  // namespace

const RedactionArea* find_overlapping_area(std::span<const RedactionArea> areas, const Rectangle& box) {
    const Rectangle b = normalized(box);
    for (const RedactionArea& area : areas)
        if (overlaps(b, normalized(area.rect))) return &area;
    return nullptr;
}

namespace redact_detail {

// burn_image, adding the decoded bytes it handled to `bytes`.
Result<std::optional<ObjectId>> burn(Document& document, ObjectId image, const AffineMatrix& ctm,
                                     std::span<const Rectangle> rects, const std::array<double, 3>& color,
                                     uint64_t& bytes) {
    const PdfObject* object = OSTRIVEL_TRY(get_object(document, image));
    auto samples = OSTRIVEL_TRY(read_samples(document, *object, false));
    if (!samples) return std::optional<ObjectId>();
    bytes += samples->data.size();

    // A soft mask is burned opaque under the areas, so its shape keeps nothing of what they cover.
    std::optional<Samples> mask;
    const PdfObject* smask_entry = samples->copy.dict.get("SMask");
    if (const PdfObject* smask = resolved(document, smask_entry); smask && smask->as_stream()) {
        mask = OSTRIVEL_TRY(read_samples(document, *smask, true));
        if (!mask) return std::optional<ObjectId>();
        bytes += mask->data.size();
    }

    uint8_t rgb[3];
    for (int k = 0; k < 3; ++k) {
        const double c = std::fmin(std::fmax(color[k], 0.0), 1.0);
        rgb[k] = uint8_t(std::lround(c * 255));  // halves away from zero
    }
    const uint8_t gray = uint8_t((unsigned(rgb[0]) + rgb[1] + rgb[2]) / 3);
    std::vector<uint8_t> value;
    switch (samples->components) {
    case 1: value = {gray}; break;
    case 3: value = {rgb[0], rgb[1], rgb[2]}; break;
    default: value = {0, 0, 0, uint8_t(255 - gray)}; break;
    }
    paint(*samples, ctm, rects, value);
    if (mask) {
        const uint8_t opaque = 255;
        paint(*mask, ctm, rects, std::span(&opaque, 1));
        samples->copy.dict.set("SMask", store(document, *mask));
    }
    return std::optional<ObjectId>(store(document, *samples));
}

}  // namespace redact_detail

Result<std::optional<ObjectId>> burn_image(Document& document, ObjectId image, const AffineMatrix& ctm,
                                           std::span<const Rectangle> rects, const std::array<double, 3>& color) {
    std::vector<Rectangle> normalised(rects.size());
    std::transform(rects.begin(), rects.end(), normalised.begin(), normalized);
    uint64_t bytes = 0;
    return redact_detail::burn(document, image, ctm, normalised, color, bytes);
}

}  // namespace ostrivel
