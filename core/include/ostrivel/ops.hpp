// Document assembly: moving objects between numbering spaces and dense renumbering.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ostrivel/document.hpp"

namespace ostrivel {

// ---------------------------------------------------------------------------------------------
// Renumbering

// Old object number -> new id. The generation of a reference plays no part in the lookup, so one
// entry serves every generation of a number. Only ever looked up, never iterated.
using RenumberMap = std::unordered_map<uint32_t, ObjectId>;

// What becomes of a reference whose number the map does not hold.
enum class UnmappedReference : uint8_t {
    // It keeps its old number: the map renames some objects and leaves the others alone.
    Keep,
    // It becomes null: the value moves into another numbering, where the old number could name
    // an unrelated object.
    Null,
};

// Rewrites, in place, every reference inside the value (arrays, dictionaries and stream
// dictionaries; never stream data) whose number the map holds to the map's id. References are
// not followed. Cannot fail.
void rewrite_references(PdfObject& value, const RenumberMap& map,
                        UnmappedReference unmapped = UnmappedReference::Keep);

// Numbers the document densely: drops what the trailer cannot reach, makes the catalog 1 0 and
// numbers every other object 2 0, 3 0, ... in the order of its old number (of several generations
// of one number the highest survives), rewrites every reference (a reference to an object the
// table does not hold becomes null), sets the trailer /Size and releases the source bytes.
// Fails only when the trailer has no indirect /Root; the pruning is then already done.
Status renumber_objects(Document& document);

// ---------------------------------------------------------------------------------------------
// Merging and page extraction. Both build a new document numbered densely from the catalog 1 0
// (page tree 2 0), PDF 2.0, without source bytes, and leave their inputs unchanged. An input that
// still carries /Encrypt is refused with an Encryption error: its strings and streams would be
// copied enciphered into a document that is not. A reference that the copy cannot follow (a
// dangling one, or one into a part of the input that is not copied) becomes null.

// Joins the documents' pages in order into one document, with every object the pages need, the
// inputs' top-level form fields under one /AcroForm (a name already taken gets "_doc{n}" for the
// n-th input, and then "_2", "_3", ... until it is unique), their catalog /AF entries, and one
// outline item per input with pages, titled with the input's /Info /Title or "Document {n}".
// Inherited media box, crop box, rotation and resources are written onto each page. An empty
// list gives an empty document.
Result<Document> merge_documents(std::span<const Document> inputs);

// What the contents of a source name from their resources, gathered as pages are extracted.
struct ResourceNames;

// A source's page list read once, for making many documents from one source (a split makes one
// per page) without walking its page tree each time.
struct PageIndex {
    std::vector<PageInfo> pages;
    // The object number of every page.
    std::unordered_set<uint32_t> numbers;
    // Filled by the extractions from this index, so that forms and appearances that many pages
    // share are parsed once.
    std::shared_ptr<ResourceNames> resource_names;
};
Result<PageIndex> index_pages(const Document& source);

// A new document holding copies of the listed pages (zero-based indices, in list order, repeats
// allowed) with every object each page needs; each listed page gets copies of its own. The copy
// of a page never enters another page: a reference to a listed page leads to that page's first
// copy, a reference to any other page becomes null. Inherited media box, crop box, rotation and
// resources are written onto each page. A page takes only the resources that its content, the
// forms it draws and its annotations' appearances name (all of them when some content cannot be
// parsed). The form fields whose widgets the pages carry come along, with their parent fields,
// under an /AcroForm that keeps the source's /DR, /DA and /NeedAppearances; their kids are the
// widgets and fields that came along. An index at or past the page count fails with Validation
// "Page index {i} out of bounds (document has {n} pages)" before anything is built; more copies
// than the source's max_objects fail with a SecurityLimit error.
Result<Document> extract_pages(const Document& source, std::span<const uint64_t> indices);
// The same with the source's page index already read.
Result<Document> extract_pages(const Document& source, const PageIndex& index, std::span<const uint64_t> indices);

}  // namespace ostrivel
