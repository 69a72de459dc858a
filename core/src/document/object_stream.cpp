// Object streams: objects packed without headers into one stream, optionally extending others.
#include <set>
#include <unordered_map>

#include "document/internal.hpp"
#include "document/object_streams.hpp"
#include "ostrivel/filters.hpp"

namespace ostrivel {

namespace {

// One header entry: an object number and its absolute position in the decoded data, which is the
// /First base plus the entry's offset.
struct Pair {
    uint32_t number;
    uint64_t position;
};

}  // namespace

// A missing or non-integer /N gives zero pairs and an empty result. Header reading stops at the
// first malformed pair, so the pairs after it are ignored.
Result<ObjectStreamObjects> parse_object_stream(const PdfStream& stream, const Limits& limits, PdfError* bound) {
    const Dictionary& dict = stream.dict;
    int64_t count = 0, first = 0;
    if (auto* n = dict.get("N"); n && n->as_int()) count = *n->as_int();
    if (auto* f = dict.get("First"); f && f->as_int()) first = *f->as_int();

    auto decoded = std::make_shared<const Bytes>(OSTRIVEL_TRY(decode_stream_data(stream, limits)));
    const uint64_t size = decoded->size();
    if (first > 0 && uint64_t(first) > size) return PdfError::invalid_xref("/ObjStm /First offset out of bounds");
    // A negative /First counts as 0. A /First equal to the size passes, but every position is then
    // at or past the end and gets skipped.
    const uint64_t base = uint64_t(std::max<int64_t>(first, 0));

    // Header: pairs of object number and offset, read from the bytes before /First only.
    std::vector<Pair> pairs;
    // The lexer only sees the bytes before /First, so header tokens cannot run into the object
    // data.
    Lexer header(ByteView(*decoded).first(base), 0, false);
    for (int64_t i = 0; i < count; ++i) {
        auto number = OSTRIVEL_TRY(next_token(header));
        if (!number || !number->as_int() || *number->as_int() < 1) break;
        auto offset = OSTRIVEL_TRY(next_token(header));
        if (!offset || !offset->as_int() || *offset->as_int() < 0) break;
        // Truncates to 32 bits, so 4294967297 becomes 1.
        uint32_t low = uint32_t(uint64_t(*number->as_int()));
        // A number that wraps to 0 names no object: object 0 never exists.
        if (low == 0) continue;
        // Saturating addition clamps a huge offset instead of wrapping, and the size check below
        // then drops that position.
        pairs.push_back({low, saturating_add(base, uint64_t(*offset->as_int()))});
    }

    // Each position is parsed once; a later pair for a number replaces an earlier one.
    ParseSource source(decoded);
    // The budget is tied to the decoded size and is checked before each new parse and each copy.
    detail::ParseBudget budget(size);
    struct Parsed {
        std::optional<PdfObject> object;
        uint64_t span = 0;
        uint32_t uses = 0;
    };
    std::unordered_map<uint64_t, Parsed> parsed;
    std::map<uint32_t, uint64_t> winner;
    for (const Pair& pair : pairs) {
        if (pair.position >= size) continue;
        // A position seen before is not parsed again, even if its first parse failed. That failure
        // leaves the object empty.
        auto [it, fresh] = parsed.try_emplace(pair.position);
        if (fresh) {
            if (!budget.available())
                return PdfError::security_limit("Object stream objects exceed 16 times its decoded size");
            Lexer lx(source.data(), pair.position, false, &source);
            auto object = parse_object(lx, limits, 0);
            budget.charge(lx, object.ok() ? nullptr : &object.error(), pair.position);
            // Only security-limit failures reach `bound`, and a later one overwrites an earlier
            // one. Any other failure just leaves the object out.
            if (!object.ok() && bound && object.error().kind == ErrorKind::SecurityLimit) *bound = object.error();
            if (object.ok() && *object) {
                it->second.object = std::move(**object);
                it->second.span = lx.pos - pair.position;
            }
        }
        // A later pair replaces an earlier one for the same number only if its own object parsed.
        if (it->second.object) winner[pair.number] = pair.position;
    }
    // Counts how many numbers share each position. The last number moves the object and the others
    // copy it: numbers 5 and 7 at position 40 give uses 2, so 5 gets a copy (charging its span)
    // and 7 takes the original.
    for (const auto& [number, position] : winner) ++parsed[position].uses;

    ObjectStreamObjects result;
    for (const auto& [number, position] : winner) {
        Parsed& p = parsed[position];
        if (--p.uses == 0) {
            result.emplace(number, std::move(*p.object));
        } else {
            // Several numbers naming one object get copies: bounded like parsing.
            budget.charge(p.span);
            if (!budget.available())
                return PdfError::security_limit("Object stream objects exceed 16 times its decoded size");
            result.emplace(number, *p.object);
        }
    }
    return result;
}

std::vector<uint32_t> object_stream_chain(const ObjectTable& table, uint32_t stream_number, const Limits& limits) {
    auto stream_of = [&](uint32_t number) -> const PdfStream* {
        auto it = table.find(ObjectId{number, 0});
        return it == table.end() ? nullptr : it->second.as_stream();
    };
    const PdfStream* stream = stream_of(stream_number);
    if (!stream) return {};
    std::vector<uint32_t> chain{stream_number};
    std::set<uint32_t> visited{stream_number};
    // The loop stops once the chain holds max_recursion_depth + 1 streams.
    while (chain.size() <= limits.max_recursion_depth) {
        auto* extends = stream->dict.get("Extends");
        if (!extends || !extends->as_reference()) break;
        uint32_t next = extends->as_reference()->number;
        const PdfStream* next_stream = stream_of(next);
        // The visited set breaks cycles: if 10 extends 11 and 11 extends 10, the chain is [10,
        // 11].
        if (!next_stream || !visited.insert(next).second) break;  // a failed extension is ignored
        chain.push_back(next);
        stream = next_stream;
    }
    return chain;
}

}  // namespace ostrivel
