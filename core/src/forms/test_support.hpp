// Small helpers for the form tests: documents from object texts, and objects as text.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "ostrivel/document.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"

namespace ostrivel::forms_test {

inline Document doc_of(const std::vector<std::string>& objects, const std::string& trailer_extra = "") {
    auto doc = open_document(as_bytes(testing::make_pdf(objects, trailer_extra)));
    EXPECT_TRUE(doc.ok()) << format_error(doc.error());
    return doc.ok() ? std::move(doc).value() : new_document();
}

// The PDF text of an object (streams with their data as stored).
inline std::string text_of(const PdfObject& object) {
    Bytes out;
    serialize_object(object, out);
    return testing::to_string(out);
}

inline const PdfObject& object_at(const Document& doc, uint32_t number) {
    auto it = doc.object_table.find(ObjectId{number, 0});
    return it == doc.object_table.end() ? null_object() : it->second;
}

inline std::string text_at(const Document& doc, uint32_t number) { return text_of(object_at(doc, number)); }

// The decoded data of the stream stored under `number`.
inline std::string stream_text(const Document& doc, uint32_t number) {
    const PdfStream* stream = object_at(doc, number).as_stream();
    if (!stream) return "<not a stream>";
    auto data = decode_stream_data(*stream, doc.limits);
    return data.ok() ? testing::to_string(*data) : "<undecodable>";
}

inline std::string written(const Document& doc) {
    auto bytes = write_document(doc, WriteOptions{});
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? testing::to_string(*bytes) : std::string();
}

}  // namespace ostrivel::forms_test

namespace ostrivel::forms_test {

// The fields qpdf finds in a file, one "name|kind|value" text per field (qpdf lists each widget;
// a field with several widgets appears once), sorted.
inline std::vector<std::string> qpdf_fields(const std::string& path) {
    testing::TempDir dir;
    testing::write_file(dir.file("fields.py"), R"PY(
import json, subprocess, sys
out = subprocess.run(["qpdf", "--json", "--json-key=acroform", sys.argv[1]], capture_output=True).stdout
seen, rows = set(), []
for f in json.loads(out)["acroform"]["fields"]:
    # A widget without a name of its own stands for its parent field.
    field = f["parent"] if f["partialname"] == "" and f["parent"] else f["object"]
    if field in seen:
        continue
    seen.add(field)
    ft, ff = f["fieldtype"], f["fieldflags"] or 0
    if ft == "/Btn":
        kind = "PushButton" if ff & 0x10000 else "Radio" if ff & 0x8000 else "Checkbox"
    elif ft == "/Ch":
        kind = "ComboBox" if ff & 0x20000 else "ListBox"
    elif ft == "/Sig":
        kind = "Signature"
    else:
        kind = "Text"
    v = f["value"]
    if v is None:
        v = ""
    elif v.startswith("u:"):
        v = v[2:]
    elif v.startswith("/"):
        v = v[1:]
    rows.append(f["fullname"] + "|" + kind + "|" + v)
for row in sorted(rows):
    print(row)
)PY");
    const std::string out = testing::tool_output("/usr/bin/python3 " + dir.file("fields.py") + " " + path);
    std::vector<std::string> rows;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        rows.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return rows;
}

// Renders page 1 of a file at 72 dpi with pdftoppm (one pixel per point); returns the PNG path.
inline std::string render(const std::string& pdf, const testing::TempDir& dir, const std::string& name) {
    const auto rendered =
        testing::run_tool("pdftoppm -r 72 -png -f 1 -singlefile " + pdf + " " + dir.file(name) + " 2>/dev/null");
    EXPECT_EQ(rendered.status, 0) << pdf;
    return dir.file(name) + ".png";
}

// How many pixels differ between two renderings: the whole image as a fraction, then the count
// inside each region (pixel boxes x0 y0 x1 y1 from the top left). Pillow compares.
struct PixelDiff {
    double fraction = 1;
    std::vector<long> regions;
};

inline PixelDiff pixel_diff(const std::string& a, const std::string& b, const std::vector<std::array<int, 4>>& regions = {}) {
    testing::TempDir dir;
    testing::write_file(dir.file("diff.py"), R"PY(
import sys
from PIL import Image, ImageChops
a = Image.open(sys.argv[1]).convert("RGB")
b = Image.open(sys.argv[2]).convert("RGB")
if a.size != b.size:
    print(1.0)
    sys.exit()
d = ImageChops.difference(a, b).convert("L").point(lambda v: 255 if v else 0)
print(d.histogram()[255] / (a.size[0] * a.size[1]))
boxes = [int(v) for v in sys.argv[3:]]
for i in range(0, len(boxes), 4):
    print(d.crop(tuple(boxes[i:i + 4])).histogram()[255])
)PY");
    std::string command = "/usr/bin/python3 " + dir.file("diff.py") + " " + a + " " + b;
    for (const auto& r : regions)
        for (int v : r) command += " " + std::to_string(v);
    PixelDiff diff;
    std::istringstream in(testing::tool_output(command));
    if (!(in >> diff.fraction)) diff.fraction = 1;
    long n;
    while (in >> n) diff.regions.push_back(n);
    return diff;
}

}  // namespace ostrivel::forms_test
