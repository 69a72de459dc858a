// Loads a PDF and prints what the core reads from it.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "ostrivel/document.hpp"

int main(int argc, char** argv) {
    using namespace ostrivel;
    if (argc < 2) {
        std::fprintf(stderr, "usage: ostrivel-demo FILE.pdf\n");
        // Exit status 2 marks a usage error, while 1 is returned when the file cannot be read,
        // opened or listed.
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    // Reads the whole file as raw bytes, since istreambuf_iterator skips no whitespace; the extra
    // parentheses make this a variable rather than a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto doc = open_document(as_bytes(bytes));
    if (!doc.ok()) {
        std::fprintf(stderr, "%s\n", format_error(doc.error()).c_str());
        return 1;
    }
    // Counts are cast to unsigned long long so they match %llu whatever their declared type.
    std::printf("%s: %zu bytes, PDF %d.%d, %zu objects, %llu cross-reference sections\n", argv[1], bytes.size(),
                doc->effective_version.major, doc->effective_version.minor, doc->object_table.size(),
                (unsigned long long)doc->xref_sections);
    // Page listing can still fail after the document opened, and reports its error the same way.
    auto pages = list_pages(*doc);
    if (!pages.ok()) {
        std::fprintf(stderr, "%s\n", format_error(pages.error()).c_str());
        return 1;
    }
    // Adding 1 prints the page index one-based, so index 0 shows as page 1.
    for (const auto& page : *pages)
        std::printf("page %llu: object %u %u, media box [%g %g %g %g], rotation %u\n",
                    (unsigned long long)page.index + 1, page.id.number, page.id.generation, page.media_box.x0,
                    page.media_box.y0, page.media_box.x1, page.media_box.y1, page.rotate);
    return 0;
}
