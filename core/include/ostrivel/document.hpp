// The document record, and the operations that read a loaded document: loading, reference
// resolution, the page tree and the object graph.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "ostrivel/object.hpp"
#include "ostrivel/xref.hpp"

namespace ostrivel {

using ObjectTable = std::map<ObjectId, PdfObject>;

struct Document {
    // A private copy of the whole input (absent for a new document). Stream data of loaded
    // objects may point into it.
    std::shared_ptr<const Bytes> source;
    uint64_t header_offset = 0;
    uint64_t xref_sections = 1;
    ObjectTable object_table;
    Dictionary trailer;
    Limits limits;
    PdfVersion header_version{2, 0};
    PdfVersion effective_version{2, 0};
};

// An empty PDF 2.0 document: catalog 1 0, an empty page tree 2 0, trailer /Root and /Size 3.
Document new_document();

// Stores the object under the next unused number (largest + 1), generation 0, and returns it.
// Never replaces a stored object.
uint32_t add_object(Document& document, PdfObject object);

}  // namespace ostrivel
