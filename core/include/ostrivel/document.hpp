// The document record, and the operations that read a loaded document: loading, reference
// resolution, the page tree and the object graph.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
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
    // Loading that waits until the objects as stored are readable: an encrypted file's object
    // streams are expanded once decrypt_document has deciphered them. The compressed
    // cross-reference entries, object number -> object stream; and, for a chain rebuilt by
    // scanning, the object streams the scan found, in file order, whose objects fill the numbers
    // no object header defines. Both are empty once loading is complete.
    std::map<uint32_t, uint32_t> compressed_entries;
    std::optional<std::vector<uint32_t>> scanned_object_streams;
    // The numbers, ascending, that the cross-reference chain lists as in use (in the file or in an
    // object stream) and whose objects could not be read: not found or not parsed. A reference to
    // one names something the file holds and this reader lost, while a reference to a free or
    // absent number is simply null.
    std::vector<uint32_t> unreadable_objects;
    // Why the first of them that a bound of the limits cost was lost, naming it ("object 12: ..."),
    // or why objects a rebuilt file holds were left out at a bound; empty when none was. Such an
    // object is there for a reader whose bounds are wider: a reader that must see everything (the
    // redaction audit) cannot rule out what it holds.
    std::string lost_at_bound;
};

// An empty PDF 2.0 document: catalog 1 0, an empty page tree 2 0, trailer /Root and /Size 3.
Document new_document();

// Stores the object under the next unused number (largest + 1), generation 0, and returns it.
// Never replaces a stored object.
uint32_t add_object(Document& document, PdfObject object);

// ---------------------------------------------------------------------------------------------
// Loading

// Offset of "%PDF-" (within the first 1024 bytes) and the version written after it.
Result<std::pair<uint64_t, PdfVersion>> find_header(ByteView file);
// The offset written after the last usable "startxref" in the last 4096 bytes.
Result<uint64_t> find_startxref(ByteView file);
// Reads the cross-reference chain (tables, streams, hybrid sections, /Prev) newest first.
Result<XrefChain> load_xref_chain(ByteView file, const Limits& limits);
// Rebuilds a chain by scanning the file for object headers and trailers, and names the first
// catalog among the objects found when no trailer names one; never fails (an empty chain means
// nothing was found).
XrefChain reconstruct_xref(ByteView file, const Limits& limits);

// The stage of loading that follows the objects as stored (and their decryption): stores, for
// every pending compressed entry, the object its object stream holds under that number
// (replacing what the table had), and completes a rebuilt chain from the object streams the scan
// found. Each object stream is decoded and parsed once; streams that fail contribute nothing.
// Loading runs it, or, for an encrypted file, decrypt_document once the streams are deciphered.
void expand_object_streams(Document& document);

// Gives every page and page-tree node that a /Kids array holds directly, instead of by reference,
// an object number of its own (as add_object gives one) and puts the reference in its place, so
// that every page has an id. Loading runs it once the objects are readable; for an encrypted
// file, decrypt_document does.
void number_direct_page_nodes(Document& document);

// The header version, raised by the catalog's direct /Version name when that is higher. Loading
// settles `effective_version` with it; decryption again once the catalog is readable.
PdfVersion compute_effective_version(const Document& document);

// Loads a whole PDF file, one stage after another: the cross-reference chain (or, when `recover`
// allows, its rebuild by scanning), every object in use as stored, then the object streams and
// the declared version. An encrypted file stops after the objects as stored: decrypt_document
// deciphers them and completes the load.
Result<Document> load_document(ByteView input, const Limits& limits, bool recover);
// The same, keeping the given bytes as the document's source instead of a copy of them.
Result<Document> load_document(std::shared_ptr<const Bytes> input, const Limits& limits, bool recover);
// load_document with the default limits and recovery on.
Result<Document> open_document(ByteView input);

// ---------------------------------------------------------------------------------------------
// Reference resolution and the page tree

struct Rectangle {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    friend bool operator==(const Rectangle&, const Rectangle&) = default;
};

struct PageInfo {
    Rectangle media_box;
    Rectangle crop_box;
    uint64_t index = 0;
    ObjectId id;
    // The page's own or inherited /Resources; pages inheriting one dictionary share one copy.
    std::shared_ptr<const Dictionary> resources;
    uint32_t rotate = 0;
};

// The object itself, or the end of its reference chain (Null for a missing object).
Result<const PdfObject*> resolve(const Document& document, const PdfObject& object);
// The object stored under `id`, with further references followed.
Result<const PdfObject*> get_object(const Document& document, ObjectId id);
// The object stored under exactly `id`, else the first one with the same number, else null.
const PdfObject* lookup_object(const Document& document, ObjectId id);
// The shared immutable Null that lookups of missing objects return.
const PdfObject& null_object();
// resolve for the many lookups that treat what cannot be read as absent: null for a null
// `object` or a chain that cannot be followed, else what resolve finds (Null for a missing
// object). A single hop to a stored value is answered without resolve's bookkeeping.
const PdfObject* resolve_or_null(const Document& document, const PdfObject* object);
// The dictionary (a Dictionary's or a Stream's) stored under exactly `id`, for edits, which never
// land on another generation; null when there is none.
Dictionary* stored_dictionary(Document& document, ObjectId id);

Result<const Dictionary*> get_catalog(const Document& document);
Result<ObjectId> root_id(const Document& document);
// The pages in page-tree order. A page that the tree lists and that cannot be read (its object
// missing or damaged, or a content stream it names by reference lost or no stream) fails the list
// with a Validation error naming the page: whatever is made from the list would silently lack it.
// A reference to a free or absent object is null: among a page's contents it is no content, the
// page reads without it; in /Kids it is no page, the other pages are listed.
Result<std::vector<PageInfo>> list_pages(const Document& document);
Result<uint64_t> count_pages(const Document& document);
// The error list_pages gives for the first page that the tree lists and that cannot be read;
// none when every page can be read, or when the pages cannot be listed for another reason.
// Editors that do not list pages themselves check with it before they change anything.
std::optional<PdfError> unreadable_page(const Document& document);
// The number of pages in the tree that can be read, the others left out: what a report on a
// damaged file can count.
Result<uint64_t> count_readable_pages(const Document& document);
// Mends what a damaged file leaves in its pages that other readers of a written copy refuse, so
// that the copy holds every page list_pages lists as it reads them: a page-tree root that is itself
// a page gets a new page-tree node above it, named in the catalog (and /Type /Page when it has no
// /Type); a content reference that is null (to a free or absent object, or null itself) is dropped
// from its page's /Contents array, or as its /Contents; a null entry of a /Kids array is dropped.
// Commands that write a document they edited or assembled from pages call it once the pages have
// been listed.
void mend_damaged_pages(Document& document);
// The page's content streams decoded and joined into one content as ContentJoin says: a line feed
// between two streams, none where a literal string runs on from one into the next.
Result<Bytes> page_content(const Document& document, ObjectId page);
Result<Rectangle> read_rectangle(const Document& document, const PdfObject& object);

// ---------------------------------------------------------------------------------------------
// Object graph

// Appends every reference found inside the object (depth first, dictionaries in key order).
void collect_references(const PdfObject& object, std::vector<ObjectId>& out);
// Removes the objects no longer reachable from the trailer; returns how many were removed.
uint64_t prune_unreachable(Document& document);
// Objects that belong to digital signatures (/FT /Sig, /Type /Sig or a /ByteRange).
std::vector<ObjectId> find_signature_objects(const Document& document);

}  // namespace ostrivel
