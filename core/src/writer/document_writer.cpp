// Whole documents to file bytes: the classic layout with a cross-reference table, the compact
// layout with an object stream and a cross-reference stream, and the incremental update.
#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <optional>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "object/append.hpp"
#include "object/stream_type.hpp"
#include "ostrivel/crypto.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/writer.hpp"
#include "writer/output.hpp"

namespace ostrivel {
namespace {

using writer_detail::Output;
using writer_detail::serialize_into;

// Where the cross-reference data finds one object number.
struct Record {
    enum Type : uint8_t { Direct = 1, Compressed = 2 };
    uint32_t number = 0;
    Type type = Direct;
    uint64_t field2 = 0;  // Direct: byte offset; Compressed: object stream number
    uint64_t field3 = 0;  // Direct: generation; Compressed: index within the object stream
};

// The numbers of one cross-reference section, as subsections of consecutive numbers.
struct Subsection {
    uint64_t start = 0;
    uint64_t count = 0;
};

// Free entries allowed in a table listed in one run from 0: this many plus so many per object.
constexpr uint64_t kFreeEntriesAllowance = 1024;
constexpr uint64_t kMaxFreeEntriesPerObject = 4;
// Ten digits is all a cross-reference table entry has for an offset.
constexpr uint64_t kMaxTableOffset = 9999999999;

constexpr uint8_t kHeaderComment[] = {0x25, 0xE2, 0xE3, 0xCF, 0xD3, 0x0A};

// `value` in decimal, filled with leading zeros to `width` digits.
void append_padded(uint64_t value, size_t width, Bytes& out) {
    std::array<char, 20> buf;
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    size_t digits = size_t(r.ptr - buf.data());
    if (digits < width) out.insert(out.end(), width - digits, uint8_t('0'));
    append({buf.data(), digits}, out);
}

void write_header(PdfVersion version, Bytes& out) {
    append("%PDF-", out);
    append_unsigned(version.major, out);
    out.push_back('.');
    append_unsigned(version.minor, out);
    out.push_back('\n');
    out.insert(out.end(), std::begin(kHeaderComment), std::end(kHeaderComment));
}

void write_object_header(ObjectId id, Bytes& out) {
    append_unsigned(id.number, out);
    out.push_back(' ');
    append_unsigned(id.generation, out);
    append(" obj\n", out);
}

void write_indirect_object(ObjectId id, const PdfObject& object, Output& out) {
    write_object_header(id, out.text);
    serialize_into(object, out);
    append("\nendobj\n", out.text);
}

// Records that a directly written object starts at `offset`. Objects come in ascending ObjectId
// order, so a record for the same number is replaced by the later one: the higher generation,
// and a directly written object over a packed one of generation 0. Number 0 is never in use.
void record_direct(std::vector<Record>& records, ObjectId id, uint64_t offset) {
    if (id.number == 0) return;
    Record r{id.number, Record::Direct, offset, id.generation};
    if (!records.empty() && records.back().number == id.number)
        records.back() = r;
    else
        records.push_back(r);
}

// The cross-reference streams of a loaded file hold its old byte offsets and, once it has been
// decrypted, a reference to the encryption dictionary that is gone: the writer makes its own
// cross-reference data and leaves them out.
bool is_cross_reference_stream(const PdfObject& object) { return stream_has_type(object, "XRef"); }

// The document's trailer without the entries of the cross-reference stream it may have been read
// from: that stream's type, field widths, subsections, filters and lengths describe bytes the
// writer does not copy, and a classic trailer has no place for them. A layout writing a
// cross-reference stream sets its own.
Dictionary trailer_entries(const Document& document) {
    Dictionary trailer = document.trailer;
    for (std::string_view key : {"W", "Index", "Length", "Filter", "DecodeParms", "F", "FFilter", "FDecodeParms", "DL"})
        trailer.remove(key);
    if (const PdfObject* type = trailer.get("Type"); type && type->is_name("XRef")) trailer.remove("Type");
    return trailer;
}

uint64_t highest_number(const Document& document) {
    return document.object_table.empty() ? 0 : document.object_table.rbegin()->first.number;
}

// The highest object number the document names anywhere: its objects, the references inside
// them and in the trailer, and the trailer's /Size - 1. Objects the writer adds go above it, so a
// dangling reference (a page or /Root one past the last object) does not come to point at them.
uint64_t highest_mentioned_number(const Document& document) {
    uint64_t highest = highest_number(document);
    if (auto* size = document.trailer.get("Size"); size && size->as_int() && *size->as_int() > 0)
        highest = std::max(highest, uint64_t(*size->as_int()) - 1);
    std::vector<const PdfObject*> stack;
    auto visit = [&](const PdfObject& root) {
        stack.push_back(&root);
        while (!stack.empty()) {
            const PdfObject* current = stack.back();
            stack.pop_back();
            if (auto* ref = current->as_reference()) {
                highest = std::max<uint64_t>(highest, ref->number);
            } else if (auto* array = current->as_array()) {
                for (const PdfObject& element : *array) stack.push_back(&element);
            } else if (auto* dict = current->dict()) {
                for (const auto& entry : *dict) stack.push_back(&entry.value);
            }
        }
    };
    for (const auto& [id, object] : document.object_table) visit(object);
    for (const auto& entry : document.trailer) visit(entry.value);
    return highest;
}

// Stream data are shared buffers: many objects may hold one large buffer, and each of them
// writes it out in full. The sum is checked before anything is written.
Status check_stream_data(const Document& document) {
    uint64_t total = 0;
    for (const auto& [id, object] : document.object_table) {
        if (auto* s = object.as_stream()) total += s->data.size();
    }
    const uint64_t limit = document.limits.max_file_bytes;
    if (total > limit)
        return PdfError::security_limit("Stream data to write (" + std::to_string(total) +
                                        " bytes) exceeds max_file_bytes " + std::to_string(limit));
    return {};
}

// A rough size of the text the writer makes (all but stream data), so that it grows a few
// times at most.
size_t estimated_text(const Document& document) { return 4096 + document.object_table.size() * 128; }

// Numbers 0 to size - 1 as one subsection, or, when that would be mostly free entries, number 0
// and each run of consecutive numbers in use. `records` is sorted and has no number 0.
std::vector<Subsection> plan_subsections(const std::vector<Record>& records, uint64_t size) {
    const uint64_t in_use = records.size();
    const uint64_t free_entries = size - 1 - in_use;
    if (free_entries <= kFreeEntriesAllowance + kMaxFreeEntriesPerObject * in_use) return {{0, size}};
    std::vector<Subsection> sections{{0, 1}};
    for (const Record& r : records) {
        Subsection& last = sections.back();
        if (last.start + last.count == r.number)
            ++last.count;
        else
            sections.push_back({r.number, 1});
    }
    return sections;
}

// The file identifier written into /ID: two equal strings of 16 bytes.
PdfObject file_identifier(const uint8_t* bytes) {
    const std::string id(reinterpret_cast<const char*>(bytes), 16);
    return Array{PdfObject::string(id, true), PdfObject::string(id, true)};
}

void write_table_entry(uint64_t offset, uint64_t generation, Bytes& out) {
    append_padded(offset, 10, out);
    out.push_back(' ');
    append_padded(generation, 5, out);
    append(" n \n", out);
}

// A file as the layouts make it: everything up to where the file identifier is taken, and the
// rest, made once the identifier is known. Its size does not depend on the identifier's bytes.
struct Layout {
    Output body;
    // The trailer has no /ID: the tail carries one, derived from the body unless the caller
    // gave one.
    bool needs_id = false;
    std::function<Bytes(const PdfObject& id)> tail;
    // Buffers the body's stream data points into, beyond the document's own.
    std::vector<PdfObject> made;
};

Result<Bytes> assemble(const Layout& layout, const WriteOptions& options) {
    std::array<uint8_t, 16> id{};
    if (options.file_id) id = *options.file_id;
    Bytes tail = layout.tail(file_identifier(id.data()));
    Bytes out;
    out.reserve(layout.body.size() + tail.size());
    OSTRIVEL_CHECK(layout.body.emit([&](ByteView bytes) -> Status {
        append(bytes, out);
        return {};
    }));
    if (layout.needs_id && !options.file_id) {
        const Sha256Digest digest = sha256(out);
        tail = layout.tail(file_identifier(digest.data()));
    }
    append(tail, out);
    return out;
}

Status stream_out(const Layout& layout, const WriteOptions& options, const WriteSink& sink) {
    const bool hashing = layout.needs_id && !options.file_id;
    Sha256Stream hash;
    OSTRIVEL_CHECK(layout.body.emit([&](ByteView bytes) -> Status {
        if (hashing) hash.update(bytes);
        return sink(bytes);
    }));
    std::array<uint8_t, 16> id{};
    if (options.file_id) id = *options.file_id;
    if (hashing) {
        const Sha256Digest digest = hash.finish();
        std::copy_n(digest.begin(), 16, id.begin());
    }
    return sink(layout.tail(file_identifier(id.data())));
}

void write_trailer_and_end(const Dictionary& trailer, uint64_t xref_offset, Bytes& out) {
    append("trailer\n", out);
    serialize_object(trailer, out);
    append("\nstartxref\n", out);
    append_unsigned(xref_offset, out);
    append("\n%%EOF\n", out);
}

Status check_table_offset(uint64_t offset) {
    if (offset > kMaxTableOffset)
        return PdfError::security_limit("Offset " + std::to_string(offset) +
                                        " exceeds the 10 digits of a cross-reference table entry");
    return {};
}

// Bytes needed for `value` in a big-endian field, at least `minimum`.
uint64_t field_width(uint64_t value, uint64_t minimum) {
    uint64_t width = 1;
    while (width < 8 && (value >> (8 * width)) != 0) ++width;
    return std::max(width, minimum);
}

void append_be(uint64_t value, uint64_t width, Bytes& out) {
    for (uint64_t i = width; i-- > 0;) out.push_back(uint8_t(i < 8 ? value >> (8 * i) : 0));
}

Result<Layout> object_streams_layout(const Document& document) {
    OSTRIVEL_CHECK(check_stream_data(document));
    Layout layout;
    Output& out = layout.body;
    out.text.reserve(estimated_text(document));
    write_header(document.effective_version, out.text);

    const bool packing = !document.trailer.contains("Encrypt");
    std::vector<Record> records;
    std::vector<std::pair<uint32_t, const PdfObject*>> packed;
    for (const auto& [id, object] : document.object_table) {
        if (is_cross_reference_stream(object)) continue;
        if (packing && id.generation == 0 && !object.as_stream()) {
            packed.emplace_back(id.number, &object);
            // The index is set once the object stream has its number; a number 0 is packed
            // like any other object but never listed.
            if (id.number != 0) records.push_back({id.number, Record::Compressed, 0, packed.size() - 1});
            continue;
        }
        record_direct(records, id, out.size());
        write_indirect_object(id, object, out);
    }

    const uint64_t added = packed.empty() ? 1 : 2;
    uint64_t m = highest_mentioned_number(document);
    // Numbers named only by a dangling reference or a /Size near the top give way when nothing
    // else fits.
    if (m + added > UINT32_MAX) m = highest_number(document);
    const uint64_t needed = m + added;
    if (needed > UINT32_MAX)
        return PdfError::security_limit("Object stream and cross-reference stream numbers would exceed 4294967295");

    if (!packed.empty()) {
        const uint32_t s = uint32_t(m + 1);
        Bytes body;
        Bytes header;
        for (const auto& [number, object] : packed) {
            append_unsigned(number, header);
            header.push_back(' ');
            append_unsigned(body.size(), header);
            header.push_back(' ');
            serialize_object(*object, body);
            body.push_back('\n');
        }
        const uint64_t first = header.size();
        header.insert(header.end(), body.begin(), body.end());
        Bytes().swap(body);
        PdfStream stream;
        stream.data = SharedBytes(flate_encode(header));
        Bytes().swap(header);
        stream.dict.set("Type", PdfObject::name("ObjStm"));
        stream.dict.set("N", int64_t(packed.size()));
        stream.dict.set("First", int64_t(first));
        stream.dict.set("Filter", PdfObject::name("FlateDecode"));
        stream.dict.set("Length", int64_t(stream.data.size()));
        for (Record& r : records) {
            if (r.type == Record::Compressed) r.field2 = s;
        }
        record_direct(records, {s, 0}, out.size());
        layout.made.emplace_back(std::move(stream));
        write_indirect_object({s, 0}, layout.made.back(), out);
    }

    const uint32_t x = uint32_t(needed);
    const uint64_t xref_offset = out.size();
    record_direct(records, {x, 0}, xref_offset);
    const uint64_t size = uint64_t(x) + 1;

    uint64_t max2 = 0, max3 = 0xFFFF;
    for (const Record& r : records) {
        max2 = std::max(max2, r.field2);
        max3 = std::max(max3, r.field3);
    }
    const uint64_t w2 = field_width(max2, 4);
    const uint64_t w3 = field_width(max3, 2);
    const uint64_t columns = 1 + w2 + w3;

    const std::vector<Subsection> sections = plan_subsections(records, size);
    Bytes rows;
    {
        uint64_t row_count = 0;
        for (const Subsection& sub : sections) row_count += sub.count;
        rows.reserve(row_count * columns);
    }
    auto next = records.begin();
    for (const Subsection& sub : sections) {
        for (uint64_t n = sub.start; n < sub.start + sub.count; ++n) {
            while (next != records.end() && next->number < n) ++next;
            if (next != records.end() && next->number == n) {
                rows.push_back(uint8_t(next->type));
                append_be(next->field2, w2, rows);
                append_be(next->field3, w3, rows);
            } else {
                rows.push_back(0);
                append_be(0, w2, rows);
                append_be(0xFFFF, w3, rows);
            }
        }
    }

    PdfStream xref;
    xref.data = SharedBytes(flate_encode(encode_png_up(rows, columns)));
    Bytes().swap(rows);
    xref.dict = trailer_entries(document);
    xref.dict.remove("Prev");
    xref.dict.remove("XRefStm");
    xref.dict.set("Type", PdfObject::name("XRef"));
    xref.dict.set("Size", int64_t(size));
    xref.dict.set("W", Array{1, int64_t(w2), int64_t(w3)});
    xref.dict.set("Filter", PdfObject::name("FlateDecode"));
    xref.dict.set("DecodeParms", Dictionary{{"Predictor", 12}, {"Columns", int64_t(columns)}});
    xref.dict.set("Length", int64_t(xref.data.size()));
    if (sections.size() > 1) {
        Array index;
        index.reserve(sections.size() * 2);
        for (const Subsection& sub : sections) {
            index.emplace_back(int64_t(sub.start));
            index.emplace_back(int64_t(sub.count));
        }
        xref.dict.set("Index", std::move(index));
    }
    layout.needs_id = !xref.dict.contains("ID");
    layout.tail = [xref = PdfObject(std::move(xref)), needs_id = layout.needs_id, x,
                   xref_offset](const PdfObject& id) mutable {
        if (needs_id) xref.as_stream()->dict.set("ID", id);
        Bytes out;
        write_object_header({x, 0}, out);
        serialize_object(xref, out);
        append("\nendobj\nstartxref\n", out);
        append_unsigned(xref_offset, out);
        append("\n%%EOF\n", out);
        return out;
    };
    return layout;
}

Result<Layout> append_layout(const Document& document) {
    const Bytes& source = *document.source;
    const uint64_t previous = OSTRIVEL_TRY(find_startxref(source));
    OSTRIVEL_CHECK(check_stream_data(document));

    Layout layout;
    Output& out = layout.body;
    out.text.reserve(estimated_text(document));
    out.data(source);
    if (source.empty() || source.back() != '\n') out.text.push_back('\n');

    // Offsets count from the "%PDF-" header, as the reader adds header_offset to every offset.
    const uint64_t base = std::min<uint64_t>(document.header_offset, source.size());
    std::vector<Record> records;
    for (const auto& [id, object] : document.object_table) {
        if (is_cross_reference_stream(object)) continue;
        record_direct(records, id, out.size() - base);
        write_indirect_object(id, object, out);
    }
    const uint64_t xref_offset = out.size() - base;
    OSTRIVEL_CHECK(check_table_offset(xref_offset));

    append("xref\n", out.text);
    for (const Record& r : records) {
        append_unsigned(r.number, out.text);
        append(" 1\n", out.text);
        write_table_entry(r.field2, r.field3, out.text);
    }

    Dictionary trailer = trailer_entries(document);
    trailer.set("Size", int64_t(highest_number(document) + 1));
    trailer.set("Prev", int64_t(previous));
    write_trailer_and_end(trailer, xref_offset, out.text);
    layout.tail = [](const PdfObject&) { return Bytes(); };
    return layout;
}

Result<Layout> classic_layout(const Document& document) {
    OSTRIVEL_CHECK(check_stream_data(document));
    Layout layout;
    Output& out = layout.body;
    out.text.reserve(estimated_text(document));
    write_header(document.effective_version, out.text);

    std::vector<Record> records;
    for (const auto& [id, object] : document.object_table) {
        if (is_cross_reference_stream(object)) continue;
        record_direct(records, id, out.size());
        write_indirect_object(id, object, out);
    }
    // The cross-reference streams left out above do not count: /Size names the numbers this
    // file defines.
    const uint64_t size = (records.empty() ? 0 : uint64_t(records.back().number)) + 1;
    const uint64_t xref_offset = out.size();
    OSTRIVEL_CHECK(check_table_offset(xref_offset));

    Bytes& text = out.text;
    append("xref\n", text);
    auto next = records.begin();
    for (const Subsection& sub : plan_subsections(records, size)) {
        append_unsigned(sub.start, text);
        text.push_back(' ');
        append_unsigned(sub.count, text);
        text.push_back('\n');
        for (uint64_t n = sub.start; n < sub.start + sub.count; ++n) {
            while (next != records.end() && next->number < n) ++next;
            if (next != records.end() && next->number == n)
                write_table_entry(next->field2, next->field3, text);
            else
                append("0000000000 65535 f \n", text);
        }
    }

    Dictionary trailer = trailer_entries(document);
    trailer.remove("Prev");
    trailer.remove("XRefStm");
    trailer.set("Size", int64_t(size));
    layout.needs_id = !trailer.contains("ID");
    layout.tail = [trailer = std::move(trailer), needs_id = layout.needs_id, xref_offset](const PdfObject& id) mutable {
        if (needs_id) trailer.set("ID", id);
        Bytes out;
        write_trailer_and_end(trailer, xref_offset, out);
        return out;
    };
    return layout;
}

Result<Layout> layout_of(const Document& document, const WriteOptions& options) {
    switch (options.write_mode) {
    case WriteMode::ObjectStreams: return object_streams_layout(document);
    case WriteMode::Append:
        if (document.source) return append_layout(document);
        return classic_layout(document);
    case WriteMode::Classic: break;
    }
    return classic_layout(document);
}

// Object numbers above this, and the /Size after them, do not fit the signed 32-bit integers
// that many readers keep them in.
constexpr uint32_t kMaxPortableNumber = 2147483646;

// A full rewrite of a document that names a number above kMaxPortableNumber (counting the
// object and cross-reference streams the compact layout adds above the numbers it names) numbers
// a copy of it 1, 2, 3 ... in the order of its objects, each reference following its object (by
// the lookup rule: its exact id, else the first object of its number; one to no object becomes
// null). An enciphered document keeps its numbers, which its strings' keys are made from, and so
// does an update appended to the source, whose numbers are the file's.
std::optional<Document> portable_numbering(const Document& document, const WriteOptions& options) {
    const uint64_t added = options.write_mode == WriteMode::ObjectStreams ? 2 : 0;
    if (highest_mentioned_number(document) + added <= kMaxPortableNumber || document.trailer.contains("Encrypt"))
        return std::nullopt;
    if (options.write_mode == WriteMode::Append && document.source) return std::nullopt;
    std::unordered_map<ObjectId, uint32_t, ObjectIdHash> exact;
    std::unordered_map<uint32_t, uint32_t> first_of_number;
    uint32_t next = 1;
    for (const auto& [id, object] : document.object_table) {
        if (is_cross_reference_stream(object)) continue;
        exact.emplace(id, next);
        first_of_number.try_emplace(id.number, next);
        ++next;
    }
    std::vector<PdfObject*> stack;
    auto renumber = [&](PdfObject& root) {
        stack.push_back(&root);
        while (!stack.empty()) {
            PdfObject* current = stack.back();
            stack.pop_back();
            if (const ObjectId* ref = current->as_reference()) {
                auto it = exact.find(*ref);
                if (it != exact.end()) {
                    *current = PdfObject(ObjectId{it->second, 0});
                } else if (auto number = first_of_number.find(ref->number); number != first_of_number.end()) {
                    *current = PdfObject(ObjectId{number->second, 0});
                } else {
                    *current = PdfObject();
                }
            } else if (Array* array = current->as_array()) {
                for (PdfObject& element : *array) stack.push_back(&element);
            } else if (Dictionary* dict = current->dict()) {
                for (auto& entry : *dict) stack.push_back(&entry.value);
            }
        }
    };
    Document copy;
    copy.header_offset = document.header_offset;
    copy.xref_sections = document.xref_sections;
    copy.limits = document.limits;
    copy.header_version = document.header_version;
    copy.effective_version = document.effective_version;
    copy.trailer = document.trailer;
    copy.trailer.remove("Size");  // the writer gives the new one
    for (auto& entry : copy.trailer) renumber(entry.value);
    for (const auto& [id, object] : document.object_table) {
        if (is_cross_reference_stream(object)) continue;
        PdfObject value = object;
        renumber(value);
        copy.object_table.emplace_hint(copy.object_table.end(), ObjectId{exact.at(id), 0}, std::move(value));
    }
    return copy;
}

}  // namespace

Result<Bytes> write_classic(const Document& document, const WriteOptions& options) {
    const std::optional<Document> renumbered = portable_numbering(document, options);
    const Layout layout = OSTRIVEL_TRY(classic_layout(renumbered ? *renumbered : document));
    return assemble(layout, options);
}

Result<Bytes> write_document(const Document& document, const WriteOptions& options) {
    const std::optional<Document> renumbered = portable_numbering(document, options);
    const Layout layout = OSTRIVEL_TRY(layout_of(renumbered ? *renumbered : document, options));
    return assemble(layout, options);
}

Status write_document_to(const Document& document, const WriteOptions& options, const WriteSink& sink) {
    const std::optional<Document> renumbered = portable_numbering(document, options);
    const Layout layout = OSTRIVEL_TRY(layout_of(renumbered ? *renumbered : document, options));
    return stream_out(layout, options, sink);
}

}  // namespace ostrivel
