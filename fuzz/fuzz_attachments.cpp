// The redaction audit's readers of embedded files: the input is attached, stored as it stands, to
// a small document of no pages, and the audit reads it as it reads any attachment: RTF as word
// processors show it, markup, archives (ZIP, tar, gzip, zlib, PNG texts), MIME messages, OLE
// objects and compound files, each member read again as a file. A term that no seed holds keeps
// every reading going to the end.
#include <string>
#include <vector>

#include "fuzz_target.hpp"
#include "ostrivel/redact.hpp"

using namespace ostrivel;

namespace {

// A document whose one object beside the catalog and its empty page tree is the embedded file.
std::string attached(const uint8_t* data, size_t size) {
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    auto object = [&](const std::string& text) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + text + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [] /Count 0 >>");
    object("<< /Type /EmbeddedFile /Length " + std::to_string(size) + " >>\nstream\n" +
           std::string(reinterpret_cast<const char*>(data), size) + "\nendstream");
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const size_t offset : offsets) {
        std::string digits = std::to_string(offset);
        pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace

OSTRIVEL_FUZZ_TARGET(attachments) {
    const std::string pdf = attached(data, size);
    (void)audit_redaction(ByteView(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()),
                          std::vector<std::string>{"Zqxjvor"});
    return 0;
}
