// Redaction: marking text occurrences as /Redact annotations, removing what lies under the marked
// areas from page content (glyphs, painted paths, image pixels, Form XObjects rewritten alike),
// applying the annotations to a whole document, and the forensic audit of a redacted file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrivel/document.hpp"
#include "ostrivel/error.hpp"
#include "ostrivel/extract.hpp"
#include "ostrivel/object.hpp"

namespace ostrivel {

// ---------------------------------------------------------------------------------------------
// Areas and marking

// One rectangle to redact on one page, in default user space (the page content's space before
// any cm). The corners may come in any order: every consumer normalises them to min x, min y,
// max x, max y, a NaN coordinate giving way to the other one.
struct RedactionArea {
    // Drawn in white Helvetica over the painted box when present and not empty.
    std::optional<std::string> overlay_text;
    uint64_t page_index = 0;  // position in page-tree order
    Rectangle rect;
    std::array<double, 3> color{0, 0, 0};  // DeviceRGB fill of the box, not clamped
};

// Adds a /Redact annotation for the area (/Rect, /QuadPoints, /IC and, when overlay text is
// present, /OverlayText as a UTF-8 text string) and appends it to the page's /Annots, which
// becomes a direct array. A page that the page tree names with a wrong generation gets it under
// the object actually stored. Fails with Validation "Page index N out of bounds".
Result<ObjectId> add_redact_annotation(Document& document, const RedactionArea& area);

// Marking a page's glyphs read in drawing order looks up, for each glyph of an occurrence, the
// areas already taking it and the word holding it: content made to hold a term in a great many
// places that only that reading shows, over boxes as large as the page, would have it look at
// every box for every glyph. Past this many boxes looked at on one page it fails with
// SecurityLimit; real pages look at some thousands.
inline constexpr uint64_t kMaxDrawnMarkingWork = uint64_t(1) << 26;

// Marks every occurrence of `text` in the extracted lines of every page: the union of the boxes
// of the words an occurrence overlaps, grown by 0.5 on every side, black, without overlay. Text
// and term are compared in their compatibility normal form (NFKC: a ligature glyph is part of a
// match of its letters); the search is byte-exact and non-overlapping within one line, and across
// the end of a line into the next line a reader reads after it (below it, beside it along the
// baseline, at most a line's height down), read joined by a space; each line's part is marked by
// an area of its own. The page is also read as pdftotext reads it where that differs: a line
// ending in a hyphen joined without it to the line it continues on (the nearest below, in its
// column, chains of such lines included), a run of single letters at gaps below 1.3 times the
// smallest and 0.4 em read as one word, and a term in a right-to-left script also in logical order
// (each right-to-left run of a word reversed, the term's right-to-left words reordered); and its
// glyphs one after the other as they are drawn (as the audit reads them), where an occurrence
// that no area takes yet is marked by the words holding its glyphs. Where marked content gives a
// replacement text (/ActualText), both the replacement and the glyphs drawn under it are
// searched; where a Type 0 font's program gives the text of codes without ToUnicode entries, also
// the codes read as characters (as pdftotext reads them). Case-insensitive matching compares
// Unicode's full lower-case forms. Returns the areas in page, line and occurrence order. Empty
// text marks nothing and reads nothing. Fails with SecurityLimit past kMaxDrawnMarkingWork.
Result<std::vector<RedactionArea>> mark_text_for_redaction(Document& document, std::string_view text,
                                                           bool case_insensitive);
// Marks each term (empty ones aside) as mark_text_for_redaction does, term after term: the same
// annotations in the same order, and the areas of every term in term order; but every page's text
// and the readings that do not depend on the term are made once for all of them.
Result<std::vector<RedactionArea>> mark_terms_for_redaction(Document& document, std::span<const std::string> terms,
                                                            bool case_insensitive);

// ---------------------------------------------------------------------------------------------
// Applying

struct RedactionOptions {
    // /Info of the trailer, /Metadata of the catalog, and the application-private /PieceInfo of
    // the catalog and the pages.
    bool strip_metadata = true;
    bool strip_structure_text = true;  // /ActualText, /Alt and /E of structure elements
    // Texts cut out, as given (letter case counts, as in marking), of what a reader is shown
    // outside the page content: the text strings /Title of outline items, and /Contents, /T,
    // /Subj and /TU of the annotations that stay (each string keeps its encoding); and the text
    // drawn by the appearance streams of the annotations that stay (see apply_redactions).
    std::vector<std::string> terms = {};
};

struct RedactionReport {
    std::vector<std::string> warnings;  // the signature warning, when there are signatures
    uint64_t areas_applied = 0;
    uint64_t glyphs_removed = 0;
    uint64_t paths_removed = 0;
    uint64_t images_redacted = 0;       // image uses drawn from burned copies
    uint64_t annotations_scrubbed = 0;  // annotations other than /Redact removed under an area
    uint64_t signature_objects = 0;
    // Image uses an area touches that could not be burned (JPEG and other passed-through
    // filters, masks, depths other than 8, other colour spaces, inline images): taken off the
    // page whole.
    uint64_t images_removed = 0;
};

// Budgets of one page's redaction, Form XObjects and images included. A few bytes of content can
// draw one form or image at thousands of placements, each needing its own rewritten or burned
// copy; past these the redaction fails with SecurityLimit. Operators and glyphs walked share the
// extraction's work bound (kMaxContentWork).
inline constexpr uint64_t kMaxRedactionCopies = 10000;
// Decoded bytes of the forms and images copied for one page.
inline constexpr uint64_t kMaxRedactionCopyBytes = uint64_t(1) << 27;

// Redacts the document in place: the areas given plus those of every page's /Redact
// annotations. Each page with areas gets new content (its old content without what lies under
// the areas, wrapped in q/Q, then an opaque box per area), its own resources, and an /Annots
// without the /Redact annotations and without the annotations an area overlaps, whose values
// and appearances are scrubbed. Then the terms go from the appearance streams of the annotations
// that stay (every state of /N, /R and /D, /Redact annotations aside): the text of each is read
// as a viewer draws it, and every occurrence loses its glyphs, cut from a copy of the stream in
// its own space and resources; its paths and images stay and no box is painted. A stream that
// several annotations draw is copied once, and the original stays for whatever else uses it. An
// annotation whose appearance the rewriter cannot read, or still shows a term once cut, is
// removed and scrubbed as an overlapped one is; an appearance whose data or text cannot be read
// at all is left as it was (the audit refuses what it cannot rule out). Then: the terms are cut
// from outline titles and from the texts of the annotations that stay, overlapped widgets leave
// the AcroForm's /Fields, structure texts
// and metadata go as the options say, the trailer keeps only the entries the standard defines
// (an application's own, such as a hybrid file's /AdditionalStreams holding its source document,
// go), the entries of ToUnicode maps whose text holds a term (in any letter case) go where no
// content shows their codes in those fonts any more, the source bytes are dropped, and the
// objects are renumbered densely, which drops everything no longer reachable (stream lengths become direct,
// so that no length object is written that nothing refers to). On failure the document is
// partly changed and must not be taken as redacted.
Result<RedactionReport> apply_redactions(Document& document, const std::vector<RedactionArea>& extra_areas,
                                         const RedactionOptions& options);

// Numbers, in table order, of the Dictionary objects with /Subtype /Widget and neither /V nor /AP.
std::vector<uint32_t> bare_widget_ids(const ObjectTable& table);
// Removes every reference whose object number is listed (generations ignored), keeping order.
void remove_references_to(Array& array, std::span<const uint32_t> numbers);

// ---------------------------------------------------------------------------------------------
// Page content

// Rewrites one decoded content stream so that nothing drawn inside the area rectangles
// (normalised, default user space) survives: glyphs are decoded and placed as text extraction
// places them, and a glyph whose box an area reaches into by a real part (the middle half of the
// box, both ways) is cut out of its text-showing operator (the rest keep their places; a glyph
// whose box does not meet an area never goes), painted paths overlapping an area are
// dropped (their clipping kept), images under an area are drawn from burned copies or removed,
// and Form XObjects that draw anything under an area are replaced by rewritten copies. Marked
// content property lists lose /ActualText, /Alt and /E. `resources` is changed in place (new
// /XObject entries). `depth` is 0 for a page; forms deeper than kMaxFormDepth draw nothing.
Result<Bytes> redact_content(Document& document, ByteView content, Dictionary& resources, const AffineMatrix& ctm,
                             std::span<const Rectangle> rects, std::span<const RedactionArea> areas,
                             RedactionReport& report, uint32_t depth);

// ---------------------------------------------------------------------------------------------
// Image burn-in

// The first area whose normalised rectangle overlaps the box (strictly on all four sides).
const RedactionArea* find_overlapping_area(std::span<const RedactionArea> areas, const Rectangle& box);

// A copy of the image drawn with matrix `ctm` (its unit square's placement) whose pixels with a
// centre inside any of the rectangles (edges included) are painted with `color` (clamped to 0..1).
// Only images of 8-bit samples in DeviceGray, DeviceRGB (also without /ColorSpace), DeviceCMYK,
// CalGray, CalRGB or ICCBased with 1, 3 or 4 components, through filters this library decodes,
// are burned; a soft mask is burned opaque alongside. None when the image cannot be burned.
// Fails when the image's data cannot be decoded.
Result<std::optional<ObjectId>> burn_image(Document& document, ObjectId image, const AffineMatrix& ctm,
                                           std::span<const Rectangle> rects, const std::array<double, 3>& color);

// ---------------------------------------------------------------------------------------------
// Forensic audit

// The audit reads the files embedded in a redacted file as documents of their own when they are
// PDF files, and the files embedded in those, down to this depth; an embedded PDF file deeper down
// fails the audit with SecurityLimit.
inline constexpr uint32_t kMaxAuditAttachmentDepth = 2;
// A small file can embed a large compressed file, and that one larger files again: the decoded
// bytes of the embedded files one audit reads, and of the streams of the embedded PDF files, are
// bounded by this; past it the audit fails with SecurityLimit.
inline constexpr uint64_t kMaxAuditAttachmentBytes = uint64_t(1) << 28;
// Each embedded PDF file is loaded and audited as a whole, which costs more than its bytes: a few
// kilobytes of embedded files can hold thousands of small PDF files, each holding thousands again.
// The embedded PDF files one audit reads are bounded by this; past it the audit fails with
// SecurityLimit.
inline constexpr uint64_t kMaxAuditAttachedDocuments = 1024;

// Containers (ZIP, tar, gzip and zlib data, PNG texts, MIME messages, compound files) in embedded files and in
// streams of no known part are opened, and their members read as embedded files are (their
// expanded bytes count towards kMaxAuditAttachmentBytes); so are the containers among those
// members, down to this depth. A member deeper down fails the audit with SecurityLimit.
inline constexpr uint32_t kMaxAuditArchiveDepth = 8;
// A member of an archive takes a few dozen bytes: the archive members one audit reads are bounded
// by this; past it the audit fails with SecurityLimit.
inline constexpr uint64_t kMaxAuditArchiveMembers = uint64_t(1) << 14;
// An RTF document is read keeping the state of each group open, a few bytes for each brace:
// groups nested deeper than this fail the audit with SecurityLimit.
inline constexpr uint32_t kMaxAuditRtfDepth = 4096;
// It keeps the character set of each font its font table names: a font table naming more fonts
// than this fails the audit with SecurityLimit.
inline constexpr uint32_t kMaxAuditRtfFonts = 1 << 16;

// Checks a serialized redacted file for any trace of the secrets wherever a reader could find
// one, compared in Unicode lower case and also in lower case after compatibility normalisation
// (NFKC), with the lines of extracted text joined by spaces as well. It reads, in this order:
// - the raw bytes. A trace that lies wholly inside the file's own syntax is none: inside a
//   number, a keyword of the file structure (obj, endobj, stream, endstream, R, xref, trailer,
//   startxref, true, false, null), the cross-reference table, the trailer's hexadecimal file
//   identifiers, a name the PDF standard defines, or a structure name of the document (the
//   resource names of its resource dictionaries, the keys of /RoleMap and /ClassMap, font names
//   given by /BaseFont and /FontName; not one that is also a field's or check box's value or
//   state: /V, /DV, /AS, /Opt, an appearance's states). Strings, comments and other names (also
//   compared with their #XX escapes decoded) are content; so is the name of a named destination
//   (a key of the catalog's /Dests or of its /Dests name tree) wherever it stands. The /Registry
//   and /Ordering strings of a CIDSystemInfo are structure. Stream data stored encoded are no
//   content (their decoded data are read below); other stream data go by the parts the stream
//   plays in the loaded file: samples (of an image, a sampled function, a mesh shading) and an
//   embedded font program hold no content; a CMap only its strings (but its CIDSystemInfo's); a
//   content stream its strings (also decoded from their escapes and hexadecimal digits),
//   comments, and the names and keywords that are not syntax names and operators (inline image
//   samples are none). Text streams (JavaScript, XMP metadata, XFA), streams of no known part, and
//   a CMap or content stream that does not lex are content throughout. A stream named for several
//   parts is read in each.
// - every object of the file loaded again: its strings (as text strings, UTF-16 after a byte
//   order mark of either order, and as bytes) and its decoded streams, by their parts as above;
//   damaged Flate data are read as far as a viewer reads them. Text of no declared encoding (a
//   text stream, a stream of no known part) is read as UTF-8, as UTF-16 of either byte order from
//   either byte on, as UTF-32 after its byte order mark, and in Windows-1252 and PDFDocEncoding.
//   Of an image's JPEG data the application segments (EXIF, XMP, ICC, IPTC...) and comments are
//   read so, of JPEG 2000 data the boxes around the codestream and its comments; an EXIF
//   thumbnail's samples are none. A stream that can hold text (anything but samples and font
//   programs) and cannot be decoded fails the audit, naming it (SecurityLimit past a
//   decompression bound).
// - the text drawn by every content stream a viewer draws apart from the page content: every
//   appearance stream of every annotation (each state of /N, /R and /D), Type 3 glyph
//   procedures, tiling patterns, and forms that no resource dictionary names or that cannot be
//   decoded whole (the pages read the others); and where marked content carries /ActualText, the
//   text of the glyphs under it as well.
// - the extracted text of every page (glyphs outside the crop box included), and the glyphs
//   under its replacement texts.
// - the text of every page and of every content stream read apart, a second way: its glyphs one
//   after the other as they are drawn, white space and format characters (Unicode's Cf, the soft
//   hyphen and zero-width space among them) left out of text and secret, joined wherever some
//   reader may read two glyphs as one word; a third way, as pdftotext reads it where that differs
//   (a line ending in a hyphen joined without it to the line it continues on, letters set apart
//   read as one word); for a secret in a right-to-left script, the text and the glyphs with each
//   word's right-to-left runs in logical order as well; and, where a Type 0 font's program gives the text of
//   codes without ToUnicode entries, that text with the codes read as characters, as pdftotext
//   reads it. A page or stream whose text cannot be read whole fails the audit, naming it and
//   why (PageText::unread: a form nested past kMaxFormDepth, a form that cannot be decoded, text
//   in a font of a registered character collection without ToUnicode entries, a font whose CMaps
//   pass their bounds).
// - every embedded file (/EF of a file specification, /Type /EmbeddedFile): a PDF file is audited
//   as a whole (see kMaxAuditAttachmentDepth), whether its header stands in its first kilobyte or
//   it is rebuilt from its objects as readers rebuild it (a catalog found); any other file is read
//   as text of no declared encoding, and text with markup (XML, HTML) also as its readers show
//   it: tags removed, character references decoded, the pieces between tags joined and apart. In
//   such a file and in a stream of no known part, the members of containers are read likewise,
//   down to kMaxAuditArchiveDepth: ZIP files (office documents among them: stored and deflated
//   members, each read as its local header and as the central directory describe it), tar files,
//   gzip and zlib data, the compressed texts of PNG images, the parts of MIME messages (decoded
//   from base64 and quoted-printable) and their header fields (encoded words decoded), the
//   streams of OLE compound files (each through its sector chain; an OLE object's native data
//   too). A member that cannot be opened (encrypted, compressed otherwise, damaged, a chain that
//   comes back to a sector or leaves the file, past a bound) fails the audit, naming it; so do data of a compression or archive format the audit does not open (xz,
//   bzip2, 7z, RAR, zstd), naming the format.
// - of an ICC profile (an /ICCBased colour space's, an output intent's, and one in a JPEG's APP2
//   segments) only its text tags; its curves, matrices and tables are numbers, no text. A font's
//   /CIDToGIDMap holds glyph numbers, no text, like its program.
// - what the entries of CMaps map codes to (bfchar and bfrange destinations), read as text.
// Fails with RedactionAudit naming the first trace found ("Secret token '{secret}' leaked in
// {place}"), or a stream or embedded file that can hold text and cannot be read at all; or with
// the error of loading the file or extracting its text, or SecurityLimit past a bound.
Status audit_redaction(ByteView bytes, std::span<const std::string> secrets);
// The audit of one object's tree (strings as text strings and as bytes, and decoded streams,
// damaged Flate data read as far as viewers read them, whose data are all content; names and
// references are not examined), compared as audit_redaction compares; `number` and `generation`
// name the top-level object in the messages.
Status audit_object(const Document& document, uint32_t number, uint16_t generation, const PdfObject& object,
                    std::span<const std::string> secrets);

}  // namespace ostrivel
