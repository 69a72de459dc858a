// Documents for the security handler tests: a sample file to protect, and comparison of object
// tables.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "object/stream_type.hpp"
#include "ostrivel/document.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"

namespace ostrivel::test_documents {

// Two pages of text, an information dictionary and an XMP metadata stream: strings and streams
// of every role the handler treats differently.
inline std::string sample_pdf() {
    const std::string content1 = "BT /F1 24 Tf 72 700 Td (Hello from page one) Tj ET";
    const std::string content2 = "BT /F1 24 Tf 72 700 Td (Second page text) Tj ET";
    const std::string xmp = "<?xpacket begin=\"\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/><?xpacket end=\"r\"?>";
    auto stream = [](const std::string& dict, const std::string& data) {
        return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    return testing::make_pdf(
        {
            "<< /Type /Catalog /Pages 2 0 R /Metadata 9 0 R >>",
            "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 7 0 R >> >> "
            "/Contents 4 0 R /Annots [<< /Type /Annot /Subtype /Text /Rect [10 10 50 50] /Contents (A note) >>] >>",
            stream("", content1),
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 7 0 R >> >> "
            "/Contents 6 0 R >>",
            stream("", content2),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
            "<< /Title (Secret title) /Author <FEFF004F0073> >>",
            stream("/Type /Metadata /Subtype /XML", xmp),
        },
        "/Info 8 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]", "1.4");
}

// Equality of values, except that a string's written form (hexadecimal or literal) is not
// compared, only its bytes, and that streams are compared by their decoded data, as writers
// choose their own compression.
inline bool same_value(const PdfObject& a, const PdfObject& b) {
    if (a.kind() != b.kind()) return false;
    if (auto* s = a.as_string()) return s->bytes == b.as_string()->bytes;
    if (auto* x = a.as_array()) {
        const Array& y = *b.as_array();
        if (x->size() != y.size()) return false;
        for (size_t i = 0; i < x->size(); ++i)
            if (!same_value((*x)[i], y[i])) return false;
        return true;
    }
    if (auto* x = a.as_dict()) {
        const Dictionary& y = *b.as_dict();
        if (x->size() != y.size()) return false;
        for (auto i = x->begin(), j = y.begin(); i != x->end(); ++i, ++j)
            if (i->key != j->key || !same_value(i->value, j->value)) return false;
        return true;
    }
    if (auto* x = a.as_stream()) {
        const PdfStream& y = *b.as_stream();
        auto content = [](const PdfStream& s) {
            Dictionary d = s.dict;
            for (const char* key : {"Length", "Filter", "DecodeParms"}) d.remove(key);
            return PdfObject(std::move(d));
        };
        auto xd = decode_stream_data(*x, Limits{}), yd = decode_stream_data(y, Limits{});
        return xd.ok() && yd.ok() && *xd == *yd && same_value(content(*x), content(y));
    }
    return a == b;
}

// Compares the object tables, leaving out cross-reference and object streams, whose bytes each
// writer lays out its own way.
inline void expect_same_objects(const Document& got, const Document& want) {
    auto content = [](const Document& d) {
        std::vector<std::pair<ObjectId, const PdfObject*>> out;
        for (const auto& [id, object] : d.object_table)
            if (!stream_has_type(object, "XRef") && !stream_has_type(object, "ObjStm")) out.emplace_back(id, &object);
        return out;
    };
    const auto g = content(got), w = content(want);
    ASSERT_EQ(g.size(), w.size());
    for (size_t i = 0; i < g.size(); ++i) {
        ASSERT_EQ(g[i].first, w[i].first);
        Bytes got_text, want_text;
        serialize_object(*g[i].second, got_text);
        serialize_object(*w[i].second, want_text);
        EXPECT_TRUE(same_value(*g[i].second, *w[i].second))
            << "object " << g[i].first.number << " " << g[i].first.generation << "\n got: "
            << testing::to_string(got_text) << "\nwant: " << testing::to_string(want_text);
    }
}

}  // namespace ostrivel::test_documents
