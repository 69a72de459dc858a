// The document builder behind a BuilderHandle: what a host has asked for so far, and the driver
// that turns it into a PDF file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostrivel/error.hpp"
#include "ostrivel/fonts.hpp"
#include "ostrivel/forms.hpp"
#include "ostrivel/writer.hpp"

namespace ostrivel::ffi {

struct BuilderOutline {
    uint64_t page_index = 0;  // not compared with the page count when recorded
    std::string title;
};

struct BuilderAttachment {
    std::string file_name;
    std::string mime_type;        // written as the embedded file's /Subtype name
    std::string af_relationship;  // written as the /AFRelationship name
    Bytes data;
};

// A JPEG or PNG file, decoded only when the document is built.
struct BuilderImage {
    Bytes data;
    uint64_t page_index = 0;
    double x = 0, y = 0, width = 0, height = 0;
    bool is_png = false;
};

// Text drawn in an embedded TrueType font.
struct BuilderUnicodeText {
    uint64_t page_index = 0;
    uint64_t font_id = 0;  // position in PdfBuilder::fonts
    double size = 1;
    double x = 0, y = 0;
    double r = 0, g = 0, b = 0;
    std::string text;
};

struct FacturXSpec {
    Bytes xml;
    std::string conformance_level;
};

struct EncryptionRequest {
    std::string user_password;   // raw bytes, handed to the security handler as given
    std::string owner_password;
};

// Standard-font text, lines and rectangles are already content operators in `pages`; everything
// else is recorded and becomes PDF objects only when the document is built. Lists only grow, so
// an index that was valid when a request was recorded stays valid.
struct PdfBuilder {
    std::string title;
    std::string author;
    std::string producer = "Ostrivel 1.0.0";
    std::vector<BuilderPage> pages;
    std::vector<BuilderOutline> outlines;
    std::vector<BuilderAttachment> attachments;
    std::vector<BuilderImage> images;
    std::vector<TrueTypeFont> fonts;
    std::vector<BuilderUnicodeText> unicode_texts;
    std::vector<BuilderField> form_fields;
    std::optional<FacturXSpec> facturx;
    std::optional<EncryptionRequest> encryption;
};

// The whole PDF file for what the builder holds; the builder is only read, so the same builder
// gives the same bytes on every call (except with passwords, whose keys are random). Fails with
// the first error of a step: an image that does not decode, a form field on a missing page, an
// invoice combined with passwords, encryption or writing.
Result<Bytes> build_document(const PdfBuilder& builder, WriteMode mode);

}  // namespace ostrivel::ffi
