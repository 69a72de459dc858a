// Loading a whole file, one stage after another: the cross-reference chain (or its rebuild by
// scanning), every object in use as stored, then, once those are readable (an encrypted file
// waits for decrypt_document), the object streams, and last the declared version.
#include <algorithm>
#include <charconv>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "document/internal.hpp"
#include "document/object_streams.hpp"
#include "object/stream_type.hpp"
#include "ostrivel/document.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel {

namespace detail {

void ParseBudget::charge(const Lexer& lx, const PdfError* error, uint64_t start) {
    uint64_t end = lx.pos;
    if (error) {
        end = std::max(end, error->offset);
        // A string that never closes was read to the end of the input before failing.
        if (error->kind == ErrorKind::Syntax &&
            (error->detail == "Unterminated literal string" || error->detail == "Unterminated hexadecimal string"))
            end = lx.data.size();
    }
    charge(end > start ? end - start : 0);
}

std::optional<PdfObject> read_object_after_header(Lexer& lx, const Limits& limits, const StreamLengthLookup* lengths,
                                                  ParseBudget& budget, uint64_t start, PdfError* bound) {
    const uint64_t after_obj = lx.pos;
    if (auto peek = next_regular_token(lx); peek && peek->is_keyword("endobj")) {
        budget.charge(lx, nullptr, start);
        return PdfObject();
    }
    lx.pos = after_obj;
    auto object = lengths ? parse_object(lx, limits, 0, *lengths) : parse_object(lx, limits, 0);
    budget.charge(lx, object.ok() ? nullptr : &object.error(), start);
    if (!object.ok()) {
        if (bound && object.error().kind == ErrorKind::SecurityLimit) *bound = object.error();
        return std::nullopt;
    }
    return *object ? std::move(**object) : PdfObject();
}

std::optional<std::pair<ObjectId, PdfObject>> read_indirect_object(Lexer& lx, const Limits& limits,
                                                                  const StreamLengthLookup* lengths,
                                                                  ParseBudget& budget) {
    const uint64_t start = lx.pos;
    auto header = read_object_header(lx);
    if (!header) {
        budget.charge(lx, nullptr, start);
        return std::nullopt;
    }
    auto object = read_object_after_header(lx, limits, lengths, budget, start);
    if (!object) return std::nullopt;
    return std::pair<ObjectId, PdfObject>(*header, std::move(*object));
}

}  // namespace detail

namespace {

// An unsigned decimal from 0 to 255: digits only, an optional leading "+", not empty.
std::optional<uint8_t> version_piece(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    unsigned v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || v > 255) return std::nullopt;
    return uint8_t(v);
}

// Whether the table holds an object of that number, of any generation.
bool holds_number(const ObjectTable& table, uint32_t number) {
    auto it = table.lower_bound(ObjectId{number, 0});
    return it != table.end() && it->first.number == number;
}

// Finds and reads the objects a chain lists. An offset that does not lead to the header of its
// own object (stale after an edit, or a whole table shifted by a few bytes) is replaced by the
// position of that object's last header in the file, from one scan of the file that the first
// such miss starts and every later one shares.
class ObjectReader {
public:
    ObjectReader(const std::shared_ptr<const Bytes>& source, const XrefChain& chain, const Limits& limits)
        : file_(*source), source_(source), chain_(chain), limits_(limits), budget_(file_.size()) {
        lengths_ = [this](ObjectId id) { return length_value(id); };
    }

    // Where an in-use entry's object is: the header's id and where the header starts and ends.
    // `own` is set when the header names the entry's own number, clear when the entry's offset
    // leads to another object's header and the file holds no header of its own (that other object
    // is then what the entry contributes).
    struct Located {
        ObjectId id;
        uint64_t start = 0, body = 0;
        bool own = false;
    };

    // Header reads are charged to the parse budget too: many entries may lead into one long run of
    // whitespace or regular characters, each read starting anew.
    Result<std::optional<Located>> locate(uint32_t number, const XrefEntry& entry) {
        if (!budget_.available()) return budget_exceeded();
        std::optional<Located> at_offset = header_at(saturating_add(entry.offset, chain_.header_offset));
        if (at_offset && at_offset->id.number == number) {
            at_offset->own = true;
            return at_offset;
        }
        const XrefEntries& found = scanned();
        auto it = found.find(number);
        if (it != found.end()) {
            std::optional<Located> scanned_at = header_at(saturating_add(it->second.offset, chain_.header_offset));
            if (scanned_at) {
                scanned_at->own = true;
                return scanned_at;
            }
        }
        return at_offset;
    }

    // The object after a located header; none when it does not parse.
    Result<std::optional<PdfObject>> read(const Located& at) {
        if (!budget_.available()) return budget_exceeded();
        Lexer lx(file_, at.body, false, &source_);
        PdfError bound;
        auto object = detail::read_object_after_header(lx, limits_, &lengths_, budget_, at.start, &bound);
        if (!object && bound.kind == ErrorKind::SecurityLimit) bounds_.try_emplace(at.id.number, bound.detail);
        return object;
    }

    // Why the object read under a number was lost where that was a bound of the limits.
    const std::string* bound_of(uint32_t number) const {
        auto it = bounds_.find(number);
        return it == bounds_.end() ? nullptr : &it->second;
    }

private:
    static PdfError budget_exceeded() {
        return PdfError::security_limit("Objects overlap: parsing exceeded 16 times the input size");
    }

    // The header at a position, if any. A read that is long (a header spread over a long run of
    // whitespace, or a long run of regular characters) is remembered: many entries may lead to
    // one such position, and each reads it once.
    std::optional<Located> header_at(uint64_t position) {
        if (position >= file_.size()) return std::nullopt;
        if (!long_reads_.empty()) {
            auto it = long_reads_.find(position);
            if (it != long_reads_.end()) return it->second;
        }
        Lexer lx(file_, position, false, &source_);
        auto id = read_object_header(lx);
        budget_.charge(lx, nullptr, position);
        std::optional<Located> at;
        if (id) at = Located{*id, position, lx.pos, false};
        if (lx.pos - position > kLongRead) long_reads_.emplace(position, at);
        return at;
    }

    const XrefEntries& scanned() {
        if (!scanned_) scanned_ = detail::scan_object_headers(file_, chain_.header_offset, limits_, nullptr);
        return *scanned_;
    }

    // The value of an indirect stream /Length: a non-negative integer object found like any
    // other object of the chain; none otherwise (the stream then ends at its endstream keyword).
    std::optional<uint64_t> length_value(ObjectId id) {
        auto memo = lengths_memo_.find(id.number);
        if (memo != lengths_memo_.end()) return memo->second;
        auto lookup = [&]() -> std::optional<uint64_t> {
            auto it = chain_.entries.find(id.number);
            if (it == chain_.entries.end() || it->second.kind != XrefEntryKind::InUse) return std::nullopt;
            auto located = locate(id.number, it->second);
            if (!located.ok() || !*located || !(*located)->own) return std::nullopt;
            const Located* at = &**located;
            // Only a non-negative integer is a length: a value that does not start as a number
            // (a string, array, name...) is refused without being parsed.
            Lexer lx(file_, at->body, false);
            auto first = next_regular_token(lx);
            if (!first || first->is_keyword("endobj")) return std::nullopt;
            lx.pos = at->body;
            auto value = parse_object(lx, limits_, 0);
            if (!value.ok() || !*value) return std::nullopt;
            auto* i = (*value)->as_int();
            if (!i || *i < 0) return std::nullopt;
            return uint64_t(*i);
        };
        auto result = lookup();
        lengths_memo_.emplace(id.number, result);
        return result;
    }

    ByteView file_;
    ParseSource source_;
    const XrefChain& chain_;
    const Limits& limits_;
    detail::ParseBudget budget_;
    StreamLengthLookup lengths_;
    std::unordered_map<uint32_t, std::optional<uint64_t>> lengths_memo_;
    std::optional<XrefEntries> scanned_;
    static constexpr uint64_t kLongRead = 256;
    std::unordered_map<uint64_t, std::optional<Located>> long_reads_;
    std::unordered_map<uint32_t, std::string> bounds_;
};

// The objects in use, as stored. Objects are stored under the id of the header they were read
// at, each position parsed once. Of the entries that lead to one id, one found through a header
// of its own number wins over one that led there through another number's offset; otherwise the
// later entry (in ascending number) wins; and one whose object does not parse gives way to the
// next in that order.
Status read_objects(const std::shared_ptr<const Bytes>& source, const XrefChain& chain, const Limits& limits,
                    Document& doc) {
    ObjectReader reader(source, chain, limits);
    std::vector<ObjectReader::Located> found;
    found.reserve(chain.entries.size());
    for (const auto& [number, entry] : chain.entries) {
        if (entry.kind == XrefEntryKind::Compressed) {
            doc.compressed_entries.emplace_hint(doc.compressed_entries.end(), number, entry.stream_number);
            continue;
        }
        if (entry.kind != XrefEntryKind::InUse) continue;
        if (auto at = OSTRIVEL_TRY(reader.locate(number, entry))) found.push_back(*at);
    }
    // Ids mostly come in ascending order already: the sort then costs one pass.
    auto by_id = [](const ObjectReader::Located& a, const ObjectReader::Located& b) { return a.id < b.id; };
    if (!std::is_sorted(found.begin(), found.end(), by_id)) std::stable_sort(found.begin(), found.end(), by_id);

    std::vector<const ObjectReader::Located*> order;
    std::unordered_set<uint64_t> tried;
    for (size_t first = 0; first < found.size();) {
        size_t end = first + 1;
        while (end < found.size() && found[end].id == found[first].id) ++end;
        if (end == first + 1) {
            if (auto object = OSTRIVEL_TRY(reader.read(found[first])))
                doc.object_table.emplace_hint(doc.object_table.end(), found[first].id, std::move(*object));
            first = end;
            continue;
        }
        // Candidates in order of preference: own ones, later first, then the others, later first;
        // each position once.
        order.clear();
        tried.clear();
        for (bool own : {true, false})
            for (size_t i = end; i-- > first;)
                if (found[i].own == own && tried.insert(found[i].start).second) order.push_back(&found[i]);
        for (const ObjectReader::Located* at : order) {
            auto object = OSTRIVEL_TRY(reader.read(*at));
            if (!object) continue;
            doc.object_table.emplace_hint(doc.object_table.end(), at->id, std::move(*object));
            break;
        }
        first = end;
    }
    for (const auto& [number, entry] : chain.entries) {
        if (entry.kind != XrefEntryKind::InUse || holds_number(doc.object_table, number)) continue;
        doc.unreadable_objects.push_back(number);
        if (const std::string* bound = reader.bound_of(number); bound && doc.lost_at_bound.empty())
            doc.lost_at_bound = "object " + std::to_string(number) + ": " + *bound;
    }
    return {};
}

// The object streams a rebuilt chain's scan found, in file order.
std::vector<uint32_t> scanned_object_streams(const Document& doc, const XrefChain& chain) {
    std::vector<std::pair<uint64_t, uint32_t>> found;
    for (const auto& [id, object] : doc.object_table) {
        if (id.generation != 0 || !stream_has_type(object, "ObjStm")) continue;
        auto entry = chain.entries.find(id.number);
        if (entry != chain.entries.end()) found.emplace_back(entry->second.offset, id.number);
    }
    std::sort(found.begin(), found.end());
    std::vector<uint32_t> numbers;
    for (const auto& [offset, number] : found) numbers.push_back(number);
    return numbers;
}

}  // namespace

PdfVersion compute_effective_version(const Document& doc) {
    auto catalog = get_catalog(doc);
    if (!catalog.ok()) return doc.header_version;
    auto* version = (*catalog)->get("Version");
    if (!version || !version->as_name()) return doc.header_version;
    std::string_view text = version->as_name()->bytes;
    size_t dot = text.find('.');
    if (dot == std::string_view::npos) return doc.header_version;
    std::string_view minor_text = text.substr(dot + 1);
    minor_text = minor_text.substr(0, minor_text.find('.'));
    auto major = version_piece(text.substr(0, dot));
    auto minor = version_piece(minor_text);
    if (!major || !minor) return doc.header_version;
    PdfVersion declared{*major, *minor};
    return declared > doc.header_version ? declared : doc.header_version;
}

void expand_object_streams(Document& doc) {
    // Each stream's own objects, parsed once, from the table as it stands before any compressed
    // object is stored.
    std::map<uint32_t, std::optional<ObjectStreamObjects>> own;
    // The streams that lost objects (or all of theirs) at a bound of the limits, and why.
    std::map<uint32_t, std::string> bounded;
    auto own_objects = [&](uint32_t stream) -> ObjectStreamObjects* {
        auto [it, fresh] = own.try_emplace(stream);
        if (fresh) {
            auto found = doc.object_table.find(ObjectId{stream, 0});
            if (found != doc.object_table.end() && found->second.as_stream()) {
                PdfError bound;
                auto parsed = parse_object_stream(*found->second.as_stream(), doc.limits, &bound);
                if (!parsed.ok() && parsed.error().kind == ErrorKind::SecurityLimit) bound = parsed.error();
                if (parsed.ok()) it->second = std::move(parsed).value();
                if (bound.kind == ErrorKind::SecurityLimit) bounded.emplace(stream, bound.detail);
            }
        }
        return it->second ? &*it->second : nullptr;
    };

    // A rebuilt chain has no compressed entries: the object streams found by the scan give them,
    // for the numbers that no object header in the file defines. Of two streams holding one
    // number, the later in the file wins, as the last header does.
    if (doc.scanned_object_streams) {
        std::map<uint32_t, uint32_t> found;
        for (uint32_t stream : *doc.scanned_object_streams) {
            ObjectStreamObjects* objects = own_objects(stream);
            if (!objects) continue;
            for (const auto& [number, object] : *objects) {
                auto defined = doc.object_table.lower_bound(ObjectId{number, 0});
                if (defined != doc.object_table.end() && defined->first.number == number) continue;
                if (!found.count(number) && doc.object_table.size() + found.size() >= doc.limits.max_objects) {
                    if (doc.lost_at_bound.empty())
                        doc.lost_at_bound = "the objects object streams hold pass max_objects " +
                                            std::to_string(doc.limits.max_objects);
                    continue;
                }
                found[number] = stream;
            }
        }
        for (const auto& [number, stream] : found) doc.compressed_entries.try_emplace(number, stream);
    }

    // The usable part of each stream's /Extends chain: a stream that fails to decode cuts the
    // chain there, and it and what it extends count for nothing.
    std::map<uint32_t, std::vector<uint32_t>> chains;
    for (const auto& [number, stream] : doc.compressed_entries) {
        if (chains.count(stream)) continue;
        std::vector<uint32_t> usable;
        for (uint32_t s : object_stream_chain(doc.object_table, stream, doc.limits)) {
            if (!own_objects(s)) break;
            usable.push_back(s);
        }
        chains.emplace(stream, std::move(usable));
    }
    for (const auto& [number, stream] : doc.compressed_entries) {
        for (uint32_t s : chains[stream]) {
            ObjectStreamObjects* objects = own_objects(s);
            auto it = objects->find(number);
            if (it == objects->end()) continue;
            doc.object_table.insert_or_assign(ObjectId{number, 0}, std::move(it->second));
            objects->erase(it);
            break;
        }
    }

    // No trailer of a rebuilt chain named a catalog, and none was found among the objects with
    // headers: it may be one of the objects the object streams held.
    if (doc.scanned_object_streams && !doc.trailer.contains("Root")) {
        for (const auto& [id, object] : doc.object_table) {
            const PdfObject* type = object.as_dict() ? object.as_dict()->get("Type") : nullptr;
            if (type && type->is_name("Catalog")) {
                doc.trailer.set("Root", id);
                break;
            }
        }
    }
    // An object stream that could not be read, or that lacks an object listed in it, loses that
    // object; a number whose object in the file was lost may have been found in a stream.
    std::vector<uint32_t>& unreadable = doc.unreadable_objects;
    for (const auto& [number, stream] : doc.compressed_entries) {
        unreadable.push_back(number);
        if (bounded.empty() || !doc.lost_at_bound.empty() || holds_number(doc.object_table, number)) continue;
        // Lost where its stream, or one the stream extends, left objects out at a bound.
        for (uint32_t s : object_stream_chain(doc.object_table, stream, doc.limits)) {
            if (auto it = bounded.find(s); it != bounded.end()) {
                doc.lost_at_bound = "object " + std::to_string(number) + " of object stream " + std::to_string(s) +
                                    ": " + it->second;
                break;
            }
        }
    }
    std::sort(unreadable.begin(), unreadable.end());
    unreadable.erase(std::unique(unreadable.begin(), unreadable.end()), unreadable.end());
    std::erase_if(unreadable, [&](uint32_t number) { return holds_number(doc.object_table, number); });
    doc.compressed_entries.clear();
    doc.scanned_object_streams.reset();
}

namespace {

std::optional<PdfError> file_size_error(uint64_t size, const Limits& limits) {
    if (size <= limits.max_file_bytes) return std::nullopt;
    return PdfError::security_limit("Input size " + std::to_string(size) + " exceeds max_file_bytes " +
                                    std::to_string(limits.max_file_bytes));
}

}  // namespace

Result<Document> load_document(ByteView input, const Limits& limits, bool recover) {
    // Refused before the copy is made.
    if (auto error = file_size_error(input.size(), limits)) return *error;
    return load_document(std::make_shared<const Bytes>(input.begin(), input.end()), limits, recover);
}

Result<Document> load_document(std::shared_ptr<const Bytes> source, const Limits& limits, bool recover) {
    if (!source) source = std::make_shared<const Bytes>();
    if (auto error = file_size_error(source->size(), limits)) return *error;
    ByteView file(*source);

    // 1. The cross-reference chain, or its rebuild from the objects and trailers in the file.
    auto read = load_xref_chain(file, limits);
    XrefChain chain;
    const bool rebuilt = !read.ok();
    if (read.ok()) {
        chain = std::move(read).value();
    } else {
        if (!recover) return std::move(read).error();
        chain = reconstruct_xref(file, limits);
        if (chain.entries.empty()) return std::move(read).error();
    }

    // 2. Every object in use, as stored.
    Document doc;
    doc.limits = limits;
    OSTRIVEL_CHECK(read_objects(source, chain, limits, doc));
    if (rebuilt) doc.scanned_object_streams = scanned_object_streams(doc, chain);
    doc.source = std::move(source);
    doc.header_offset = chain.header_offset;
    doc.xref_sections = chain.sections;
    doc.trailer = std::move(chain.trailer);
    doc.header_version = chain.header_version;

    // 3. Decryption: an encrypted file's objects are still enciphered. decrypt_document
    //    deciphers them and then runs the stages below; until then the objects of its object
    //    streams stay unread.
    // 4. The object streams, each decoded once.
    //    Then the pages held directly in /Kids get numbers of their own.
    if (!doc.trailer.contains("Encrypt")) {
        expand_object_streams(doc);
        number_direct_page_nodes(doc);
    }
    // 5. The version the catalog declares.
    doc.effective_version = compute_effective_version(doc);
    return doc;
}

Result<Document> open_document(ByteView input) { return load_document(input, Limits{}, true); }

}  // namespace ostrivel
