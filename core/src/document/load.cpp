// Loading a whole file: the cross-reference chain (or its rebuild), every object in use, the
// object streams, and the declared version.
#include <charconv>
#include <optional>
#include <unordered_map>

#include "document/internal.hpp"
#include "document/object_streams.hpp"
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

std::optional<std::pair<ObjectId, PdfObject>> read_indirect_object(Lexer& lx, const Limits& limits,
                                                                  const XrefContext* context, ParseBudget& budget) {
    const uint64_t start = lx.pos;
    auto header = read_object_header(lx);
    if (!header) {
        budget.charge(lx, nullptr, start);
        return std::nullopt;
    }
    const ObjectId id = *header;
    const uint64_t after_obj = lx.pos;
    if (auto peek = next_regular_token(lx); peek && peek->is_keyword("endobj")) {
        budget.charge(lx, nullptr, start);
        return std::pair<ObjectId, PdfObject>(id, PdfObject());
    }
    lx.pos = after_obj;
    auto object = context ? parse_object_resolving(lx, limits, 0, *context) : parse_object(lx, limits, 0);
    budget.charge(lx, object.ok() ? nullptr : &object.error(), start);
    if (!object.ok()) return std::nullopt;
    return std::pair<ObjectId, PdfObject>(id, *object ? std::move(**object) : PdfObject());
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
    // Object streams are read from the table as it stands before any compressed object is stored.
    std::map<uint32_t, std::optional<ObjectStreamObjects>> own;
    auto own_objects = [&](uint32_t stream) -> ObjectStreamObjects* {
        auto [it, fresh] = own.try_emplace(stream);
        if (fresh) {
            auto found = doc.object_table.find(ObjectId{stream, 0});
            if (found != doc.object_table.end() && found->second.as_stream()) {
                auto parsed = parse_object_stream(*found->second.as_stream(), doc.limits);
                if (parsed.ok()) it->second = std::move(parsed).value();
            }
        }
        return it->second ? &*it->second : nullptr;
    };
    // The usable part of each stream's /Extends chain: a stream that fails to decode cuts the
    // chain there, and it and what it extends count for nothing.
    std::map<uint32_t, std::vector<uint32_t>> chains;
    for (const auto& [number, stream] : doc.compressed_entries) {
        if (chains.count(stream)) continue;
        std::set<uint32_t> visited;
        auto chain = object_stream_chain(doc.object_table, stream, doc.limits, visited);
        std::vector<uint32_t> usable;
        if (chain.ok())
            for (uint32_t s : *chain) {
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

    auto read = load_xref_chain(file, limits);
    XrefChain chain;
    if (read.ok()) {
        chain = std::move(read).value();
    } else {
        if (!recover) return std::move(read).error();
        chain = reconstruct_xref(file, limits);
        if (chain.entries.empty()) return std::move(read).error();
    }

    Document doc;
    ParseSource parse_source(source);
    XrefContext context{chain.entries, chain.header_offset, file, limits};
    detail::ParseBudget budget(file.size());

    // Objects in use. Many entries may point at one offset: it is parsed once. Later entries (in
    // ascending number) replace what earlier ones stored under the same id.
    std::unordered_map<uint64_t, size_t> slot_at;
    std::vector<std::pair<ObjectId, PdfObject>> slots;
    std::map<ObjectId, size_t> winner;
    for (const auto& [number, entry] : chain.entries) {
        if (entry.kind == XrefEntryKind::Compressed) {
            doc.compressed_entries.emplace_hint(doc.compressed_entries.end(), number, entry.stream_number);
            continue;
        }
        if (entry.kind != XrefEntryKind::InUse) continue;
        uint64_t position = saturating_add(entry.offset, chain.header_offset);
        if (position >= file.size()) continue;
        auto known = slot_at.find(position);
        if (known == slot_at.end()) {
            if (!budget.available())
                return PdfError::security_limit("Objects overlap: parsing exceeded 16 times the input size");
            Lexer lx(file, position, false, &parse_source);
            auto object = detail::read_indirect_object(lx, limits, &context, budget);
            size_t slot = SIZE_MAX;
            if (object) {
                slot = slots.size();
                slots.push_back(std::move(*object));
            }
            known = slot_at.emplace(position, slot).first;
        }
        if (known->second != SIZE_MAX) winner[slots[known->second].first] = known->second;
    }
    for (const auto& [id, slot] : winner) doc.object_table.insert_or_assign(id, std::move(slots[slot].second));
    slots.clear();

    doc.limits = limits;
    expand_object_streams(doc);

    doc.source = std::move(source);
    doc.header_offset = chain.header_offset;
    doc.xref_sections = chain.sections;
    doc.trailer = std::move(chain.trailer);
    doc.header_version = chain.header_version;
    doc.effective_version = compute_effective_version(doc);
    return doc;
}

Result<Document> open_document(ByteView input) { return load_document(input, Limits{}, true); }

}  // namespace ostrivel
