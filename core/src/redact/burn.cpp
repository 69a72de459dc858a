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

// Samples per pixel of an image colour space this burn-in understands; 0 for any other.
int components_of(const Document& document, const PdfObject* colour_space) {
    if (!colour_space) return 3;
    const PdfObject* cs = resolve_or_null(document, colour_space);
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
        const PdfObject* profile = resolve_or_null(document, &(*array)[1]);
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
// Reads and decodes an image for burning; none when it cannot be burned.
Result<std::optional<redact_detail::ImageSamples>> read_samples(const Document& document, const PdfObject& object,
                                                                bool mask) {
    using redact_detail::ImageSamples;
    const PdfStream* stream = object.as_stream();
    if (!stream) return std::optional<ImageSamples>();
    const Dictionary& dict = stream->dict;
    ImageSamples s;
    s.width = integer_or(dict, "Width", 0);
    s.height = integer_or(dict, "Height", 0);
    s.components = mask ? 1 : components_of(document, dict.get("ColorSpace"));
    const PdfObject* image_mask = dict.get("ImageMask");
    if (s.width == 0 || s.height == 0 || integer_or(dict, "BitsPerComponent", 8) != 8 || s.components == 0 ||
        (image_mask && image_mask->as_bool() && *image_mask->as_bool()) || passes_data_through(dict.get("Filter")))
        return std::optional<ImageSamples>();
    // A stencil mask draws the shape of what it covers: it cannot be kept beside a burned image.
    if (const PdfObject* m = resolve_or_null(document, dict.get("Mask")); m && m->as_stream())
        return std::optional<ImageSamples>();
    s.data = OSTRIVEL_TRY(decode_stream_data(*stream, document.limits));
    // width x height x components, overflow-checked, within the decoded data.
    const uint64_t row = s.width * uint64_t(s.components);
    if (row / uint64_t(s.components) != s.width || s.height > s.data.size() / row) return std::optional<ImageSamples>();
    s.dict = dict;
    return std::optional<ImageSamples>(std::move(s));
}

// The burned samples as a new Flate stream object.
ObjectId store(Document& document, Dictionary dict, const Bytes& data) {
    Bytes compressed = flate_encode(data);
    dict.set("Filter", PdfObject::name("FlateDecode"));
    dict.remove("DecodeParms");
    dict.set("Length", int64_t(compressed.size()));
    return ObjectId{add_object(document, PdfStream{std::move(dict), SharedBytes(std::move(compressed))}), 0};
}

Bytes painted(const redact_detail::ImageSamples& s, std::span<const redact_detail::PaintRun> runs,
              std::span<const uint8_t> value) {
    Bytes data = s.data;
    const uint64_t components = uint64_t(s.components);
    for (const redact_detail::PaintRun& run : runs) {
        uint8_t* row = data.data() + run.row * s.width * components;
        for (uint64_t j = run.first; j <= run.last; ++j) std::copy(value.begin(), value.end(), row + j * components);
    }
    return data;
}

}  // namespace

const RedactionArea* find_overlapping_area(std::span<const RedactionArea> areas, const Rectangle& box) {
    const Rectangle b = normalized(box);
    for (const RedactionArea& area : areas)
        if (overlaps(b, normalized(area.rect))) return &area;
    return nullptr;
}

namespace redact_detail {

std::vector<PaintRun> paint_runs(uint64_t width, uint64_t height, const AffineMatrix& m,
                                 std::span<const Rectangle> rects) {
    std::vector<PaintRun> runs;
    const double w = double(width), h = double(height);
    // The centre of pixel (i, j) is the image-space point ((j + 0.5) / width, 1 - (i + 0.5) / height),
    // row 0 being the top. It is measured from the top-left corner, so that an upright placement
    // computes exactly min x + u * width and max y - t * height.
    const double left = m.c + m.e, top = m.d + m.f;
    const uint64_t last = width - 1;
    for (uint64_t i = 0; i < height; ++i) {
        const double t = (double(i) + 0.5) / h;
        const double x_row = left - t * m.c, y_row = top - t * m.d;
        for (const Rectangle& r : rects) {
            auto inside = [&](uint64_t j) {
                const double u = (double(j) + 0.5) / w;
                const double x = x_row + u * m.a, y = y_row + u * m.b;
                return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;
            };
            // The u range where both coordinates are inside. The centres inside form one run of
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
            // The estimate may be a column off either way through rounding (or empty where a
            // centre lies on an edge): the columns around it are tested exactly.
            const double first_estimate = std::ceil(lo * w - 0.5), last_estimate = std::floor(hi * w - 0.5);
            if (!std::isfinite(first_estimate) || !std::isfinite(last_estimate)) continue;
            uint64_t a = uint64_t(std::clamp(first_estimate - 1, 0.0, double(last)));
            uint64_t b = uint64_t(std::clamp(last_estimate + 1, 0.0, double(last)));
            while (a <= b && !inside(a)) ++a;
            if (a > b) continue;
            while (b > a && !inside(b)) --b;
            runs.push_back(PaintRun{i, a, b});
        }
    }
    return runs;
}

std::vector<uint8_t> burn_value(const std::array<double, 3>& color, int components) {
    uint8_t rgb[3];
    for (int k = 0; k < 3; ++k) {
        const double c = std::fmin(std::fmax(color[k], 0.0), 1.0);
        rgb[k] = uint8_t(std::lround(c * 255));  // halves away from zero
    }
    const uint8_t gray = uint8_t((unsigned(rgb[0]) + rgb[1] + rgb[2]) / 3);
    switch (components) {
    case 1: return {gray};
    case 3: return {rgb[0], rgb[1], rgb[2]};
    default: return {0, 0, 0, uint8_t(255 - gray)};
    }
}

Result<std::optional<BurnableImage>> read_burnable_image(const Document& document, ObjectId image) {
    const PdfObject* object = OSTRIVEL_TRY(get_object(document, image));
    auto samples = OSTRIVEL_TRY(read_samples(document, *object, false));
    if (!samples) return std::optional<BurnableImage>();
    BurnableImage burnable;
    burnable.image = std::move(*samples);
    // A soft mask is burned opaque under the areas, so its shape keeps nothing of what they cover.
    if (const PdfObject* smask = resolve_or_null(document, burnable.image.dict.get("SMask")); smask && smask->as_stream()) {
        auto mask = OSTRIVEL_TRY(read_samples(document, *smask, true));
        if (!mask) return std::optional<BurnableImage>();
        burnable.mask = std::move(*mask);
    }
    return std::optional<BurnableImage>(std::move(burnable));
}

ObjectId store_burned(Document& document, const BurnableImage& image, std::span<const PaintRun> image_runs,
                      std::span<const PaintRun> mask_runs, std::span<const uint8_t> value) {
    Dictionary dict = image.image.dict;
    if (image.mask) {
        const uint8_t opaque = 255;
        dict.set("SMask", store(document, image.mask->dict, painted(*image.mask, mask_runs, std::span(&opaque, 1))));
    }
    return store(document, std::move(dict), painted(image.image, image_runs, value));
}

}  // namespace redact_detail

Result<std::optional<ObjectId>> burn_image(Document& document, ObjectId image, const AffineMatrix& ctm,
                                           std::span<const Rectangle> rects, const std::array<double, 3>& color) {
    using namespace redact_detail;
    std::vector<Rectangle> normalised(rects.size());
    std::transform(rects.begin(), rects.end(), normalised.begin(), normalized);
    auto burnable = OSTRIVEL_TRY(read_burnable_image(document, image));
    if (!burnable) return std::optional<ObjectId>();
    const auto image_runs = paint_runs(burnable->image.width, burnable->image.height, ctm, normalised);
    std::vector<PaintRun> mask_runs;
    if (burnable->mask) mask_runs = paint_runs(burnable->mask->width, burnable->mask->height, ctm, normalised);
    const auto value = burn_value(color, burnable->image.components);
    return std::optional<ObjectId>(store_burned(document, *burnable, image_runs, mask_runs, value));
}

}  // namespace ostrivel
