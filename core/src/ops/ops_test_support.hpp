// Small builders shared by the assembly tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ostrivel/document.hpp"
#include "ostrivel/syntax.hpp"
#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"

namespace ostrivel::ops_testing {

// One object from its PDF text.
inline PdfObject obj(const std::string& text) {
    Lexer lexer(as_bytes(text), 0, false);
    auto parsed = parse_object(lexer, Limits{}, 0);
    if (!parsed.ok() || !parsed->has_value()) return PdfObject();
    return std::move(**parsed);
}

inline std::string text_of(const PdfObject& value) {
    Bytes out;
    serialize_object(value, out);
    return std::string(out.begin(), out.end());
}

// A document made of the given objects and trailer, as the loader would leave it.
inline Document make_document(const std::vector<std::pair<ObjectId, std::string>>& objects,
                              const std::string& trailer) {
    Document doc;
    for (const auto& [id, text] : objects) doc.object_table[id] = obj(text);
    doc.trailer = *obj(trailer).as_dict();
    return doc;
}

// A loaded file; a test fixture that does not load fails the test.
inline Document open(const std::string& file) {
    auto doc = open_document(as_bytes(file));
    EXPECT_TRUE(doc.ok()) << format_error(doc.error());
    return std::move(doc).value();
}

// A file of `count` pages under one page tree node; page i shows "Page i+1" in Helvetica.
inline std::string pages_pdf(int count) {
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (int i = 0; i < count; ++i) {
        const int page = int(objects.size()) + 1;
        std::string content = "BT /F1 24 Tf 72 700 Td (Page " + std::to_string(i + 1) + ") Tj ET";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                          "/Contents " + std::to_string(page + 1) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
        kids += std::to_string(page) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
    return testing::make_pdf(objects);
}

// A page's decoded content.
inline std::string page_text(const Document& doc, ObjectId page) {
    auto content = page_content(doc, page);
    return content.ok() ? std::string(content->begin(), content->end()) : "error";
}

}  // namespace ostrivel::ops_testing
