// Cross-reference chains: reading tables and streams along /Prev and /XRefStm, and rebuilding a
// chain by scanning a damaged file.
// GCC 12's optimiser reports moves of std::optional<Token> through Result as possibly
// uninitialized (a known false positive with variants); every value here is constructed.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cstring>
#include <unordered_set>

#include "document/internal.hpp"
#include "ostrivel/document.hpp"
#include "ostrivel/filters.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel {

namespace {

// Only this many leading bytes are searched for "%PDF-", which lets a file carry some junk before
// its header; the error in find_header names the same bound.
constexpr size_t kHeaderWindow = 1024;
// Only this many trailing bytes are searched for "startxref", so the keyword must sit near the end
// of the file.
constexpr size_t kStartxrefWindow = 4096;
// Caps the sections load_xref_chain reads, counting each offset it reaches that lies within the
// file, including offsets that land on a section already read.
constexpr uint64_t kMaxSections = 1024;

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Yields the token's integer value, or nullopt when there is no token or it holds no integer.
std::optional<int64_t> int_of(const std::optional<Token>& t) {
    if (t && t->as_int()) return *t->as_int();
    return std::nullopt;
}

// Stores the entry unless the number already has one (the newest section's entry wins). Numbers
// mostly come in ascending order, which is inserted at the end without a search.
void keep_first(XrefEntries& entries, uint32_t number, const XrefEntry& entry) {
    if (entries.empty() || entries.rbegin()->first < number)
        entries.emplace_hint(entries.end(), number, entry);
    else
        entries.try_emplace(number, entry);
}

// Merges the section dictionary into the chain's trailer: keys already there keep their value.
void merge_trailer(Dictionary& trailer, const Dictionary& section) {
    for (const auto& entry : section)
        if (!trailer.contains(entry.key)) trailer.set(entry.key, entry.value);
}

// Reads "xref", then subsections of a "start count" header and count entries of "offset generation
// n|f", until "trailer" and its dictionary. For example, "5 2" followed by two entries stores
// numbers 5 and 6. Entries go through keep_first, so a number already listed by a newer section
// keeps that newer entry.
Status read_classic_section(Lexer& lx, const Limits& limits, XrefEntries& entries, Dictionary& section) {
    auto first = OSTRIVEL_TRY(next_token(lx));
    if (!first || !first->is_keyword("xref"))
        return PdfError::invalid_xref("Expected 'xref' keyword, got " + debug_optional_token(first));
    for (;;) {
        skip_whitespace_and_comments(lx);
        auto token = OSTRIVEL_TRY(next_token(lx));
        if (token && token->as_int()) {
            int64_t start = *token->as_int();
            if (start < 0 || start > int64_t(UINT32_MAX))
                return PdfError::invalid_xref("Invalid xref subsection start");
            auto count_token = OSTRIVEL_TRY(next_token(lx));
            auto count = int_of(count_token);
            // The count is checked against max_objects before any entry is read, so a huge count
            // fails at once instead of looping.
            if (!count || *count < 0 || uint64_t(*count) > limits.max_objects)
                return PdfError::invalid_xref("Invalid xref subsection count");
            for (int64_t j = 0; j < *count; ++j) {
                auto f1 = OSTRIVEL_TRY(next_token(lx));
                auto field = int_of(f1);
                if (!field || *field < 0)
                    return PdfError::invalid_xref("Invalid xref entry offset " + debug_optional_token(f1));
                auto f2 = OSTRIVEL_TRY(next_token(lx));
                auto gen = int_of(f2);
                if (!gen || *gen < 0 || *gen > 65535)
                    return PdfError::invalid_xref("Invalid xref entry generation " + debug_optional_token(f2));
                auto f3 = OSTRIVEL_TRY(next_token(lx));
                bool in_use = f3 && f3->is_keyword("n");
                if (!in_use && !(f3 && f3->is_keyword("f")))
                    return PdfError::invalid_xref("Invalid xref entry flag " + debug_optional_token(f3));
                // The map is shared by every section of the chain, so this bound covers all
                // sections together, not just this one.
                if (entries.size() >= limits.max_objects)
                    return PdfError::security_limit("XRef object count exceeded");
                // Numbers that would pass UINT32_MAX are pinned to it, so they collapse onto one
                // number and keep_first keeps the first of them.
                uint64_t number = std::min<uint64_t>(uint64_t(start) + uint64_t(j), UINT32_MAX);
                keep_first(entries, uint32_t(number),
                           in_use ? XrefEntry::in_use(uint16_t(*gen), uint64_t(*field))
                                  : XrefEntry::free(uint16_t(*gen), uint32_t(*field)));
            }
            // Goes back for the next subsection header or for "trailer".
            continue;
        }
        if (token && token->is_keyword("trailer")) {
            auto object = OSTRIVEL_TRY(parse_object(lx, limits, 0));
            if (!object) return PdfError::invalid_xref("Missing trailer dictionary after 'trailer'");
            auto* dict = object->as_dict();
            if (!dict) return PdfError::invalid_xref("Trailer object is not a dictionary");
            // The trailer dictionary is handed back so the caller can follow its /Prev and
            // /XRefStm and merge its keys.
            section = std::move(*dict);
            return {};
        }
        return PdfError::invalid_xref("Unexpected token in classic xref section: " + debug_optional_token(token));
    }
}

// Big-endian read of width bytes: bytes 01 02 with width 2 give 258, and width 0 gives 0. Widths
// are capped at 8 by the caller, so the value fits in 64 bits.
uint64_t read_be(const uint8_t* p, uint64_t width) {
    uint64_t v = 0;
    for (uint64_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

// Reads an object header "N G obj" and the object after it (Null when "endobj" follows at once).
Result<std::optional<PdfObject>> read_xref_stream_object(Lexer& lx, const Limits& limits) {
    // Kept so that a bad object number is reported where the header starts.
    const uint64_t header_at = lx.pos;
    auto n = next_token(lx);
    if (!n.ok()) return std::move(n).error();
    auto number = int_of(*n);
    if (!number || *number < 1 || *number > int64_t(UINT32_MAX))
        return PdfError::syntax("Expected positive object number, got " + debug_optional_token(*n), header_at);
    auto g = OSTRIVEL_TRY(next_token(lx));
    auto gen = int_of(g);
    if (!gen || *gen < 0 || *gen > 65535)
        return PdfError::syntax("Expected generation number, got " + debug_optional_token(g), lx.pos);
    auto obj = OSTRIVEL_TRY(next_token(lx));
    if (!obj || !obj->is_keyword("obj"))
        return PdfError::syntax("Expected 'obj' keyword, got " + debug_optional_token(obj), lx.pos);
    const uint64_t after_obj = lx.pos;
    // "N G obj endobj" with nothing between yields a Null object; otherwise the lexer is rewound
    // to parse the body.
    auto peek = next_token(lx);
    if (peek.ok() && *peek && (*peek)->is_keyword("endobj")) return std::optional<PdfObject>(PdfObject());
    lx.pos = after_obj;
    auto object = OSTRIVEL_TRY(parse_object(lx, limits, 0));
    if (!object) return std::optional<PdfObject>(PdfObject());
    const uint64_t after = lx.pos;
    auto end = next_token(lx);
    // A missing "endobj" is tolerated: the position returns to just after the object.
    if (!(end.ok() && *end && (*end)->is_keyword("endobj"))) lx.pos = after;
    return object;
}

Status read_stream_section(Lexer& lx, const Limits& limits, XrefEntries& entries, Dictionary& section) {
    auto object = OSTRIVEL_TRY(read_xref_stream_object(lx, limits));
    auto* stream = object->as_stream();
    if (!stream) return PdfError::invalid_xref("Object at startxref is neither classic xref nor XRef stream");
    const Dictionary& dict = stream->dict;

    uint64_t size = 0;
    // A negative /Size becomes 0. /Size is used only for the default subsection when /Index is
    // absent.
    if (auto* s = dict.get("Size"); s && s->as_int()) size = uint64_t(std::max<int64_t>(*s->as_int(), 0));
    const PdfObject* w = dict.get("W");
    if (!w || !w->as_array()) return PdfError::invalid_xref("XRef stream missing /W array");
    if (w->as_array()->size() != 3) return PdfError::invalid_xref("/W array must have 3 elements");
    uint64_t widths[3];
    for (int i = 0; i < 3; ++i) {
        auto* v = (*w->as_array())[size_t(i)].as_int();
        // Each width is clamped to 0..8; a negative or non-integer width becomes 0, so its field
        // is read as 0.
        widths[i] = v && *v >= 0 ? std::min<uint64_t>(uint64_t(*v), 8) : 0;
    }
    const uint64_t entry_size = widths[0] + widths[1] + widths[2];
    // With all widths zero no entry would consume data, and the loop below could not advance.
    if (entry_size == 0) return PdfError::invalid_xref("XRef /W widths sum to zero");

    std::vector<std::pair<uint32_t, uint32_t>> subsections;
    if (auto* index = dict.get("Index"); index && index->as_array()) {
        const Array& a = *index->as_array();
        // Non-integer or non-positive /Index values become 0; a trailing odd element is ignored by
        // the pairing loop.
        auto value = [](const PdfObject& o) -> uint32_t {
            auto* v = o.as_int();
            return v && *v > 0 ? uint32_t(uint64_t(*v)) : 0;
        };
        for (size_t i = 0; i + 1 < a.size(); i += 2) subsections.emplace_back(value(a[i]), value(a[i + 1]));
    } else {
        // Without /Index, a single subsection covers numbers 0 to /Size - 1.
        subsections.emplace_back(0, uint32_t(size));
    }

    Bytes data = OSTRIVEL_TRY(decode_stream_data(*stream, limits));
    uint64_t pos = 0;
    for (auto [start, count] : subsections) {
        for (uint64_t j = 0; j < count; ++j) {
            // pos only advances after this check, so it never passes data.size() and the
            // subtraction cannot wrap. A short stream ends the subsection early without an error.
            if (data.size() - pos < entry_size) break;
            if (entries.size() >= limits.max_objects)
                return PdfError::security_limit("XRef stream object count exceeded");
            const uint8_t* p = data.data() + pos;
            pos += entry_size;
            // A zero-width type field means every entry is type 1. For type 0, f2 is the next free
            // number and f3 the generation. For type 1, f2 is the offset and f3 the generation.
            // For type 2, f2 is the object stream number and f3 the index within it. Any other
            // type is skipped.
            uint64_t type = widths[0] ? read_be(p, widths[0]) : 1;
            uint64_t f2 = read_be(p + widths[0], widths[1]);
            uint64_t f3 = read_be(p + widths[0] + widths[1], widths[2]);
            uint32_t number = uint32_t(std::min<uint64_t>(uint64_t(start) + j, UINT32_MAX));
            switch (type) {
            case 0: keep_first(entries, number, XrefEntry::free(uint16_t(f3), uint32_t(f2))); break;
            case 1: keep_first(entries, number, XrefEntry::in_use(uint16_t(f3), f2)); break;
            case 2: keep_first(entries, number, XrefEntry::compressed(uint32_t(f2), f3)); break;
            default: break;
            }
        }
    }
    section = dict;
    return {};
}

}  // namespace

// Returns the offset of "%PDF-" and the version after it: "%PDF-1.4" gives {1,4}, and a malformed
// version leaves 1.7. load_xref_chain adds this offset to every xref offset it follows.
Result<std::pair<uint64_t, PdfVersion>> find_header(ByteView file) {
    std::string_view window = as_chars(file.first(std::min(file.size(), kHeaderWindow)));
    size_t at = window.find("%PDF-");
    if (at == std::string_view::npos)
        return PdfError::syntax("Missing '%PDF-X.Y' header within first 1024 bytes", 0);
    PdfVersion version{1, 7};
    size_t v = at + 5;
    // The window holds all of "%PDF-", so v is at most file.size() and the subtraction cannot
    // wrap.
    if (file.size() - v >= 3 && is_digit(file[v]) && file[v + 1] == '.' && is_digit(file[v + 2]))
        version = {uint8_t(file[v] - '0'), uint8_t(file[v + 2] - '0')};
    return std::pair<uint64_t, PdfVersion>(at, version);
}

// Tries each "startxref" in the trailing window from last to first; the first one followed by a
// non-negative integer gives the offset. The 9 skipped below is the keyword's length.
Result<uint64_t> find_startxref(ByteView file) {
    const size_t len = std::min(file.size(), kStartxrefWindow);
    if (len <= 8) return PdfError::invalid_xref("File too short for startxref");
    const size_t base = file.size() - len;
    std::string_view window = as_chars(file.subspan(base));
    for (size_t at = window.rfind("startxref"); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : window.rfind("startxref", at - 1)) {
        Lexer lx(file, base + at + 9, true);
        auto t = next_token(lx);
        if (t.ok() && *t && (*t)->as_int() && *(*t)->as_int() >= 0) return uint64_t(*(*t)->as_int());
    }
    return PdfError::invalid_xref("Could not locate valid 'startxref' offset");
}

// Walks sections newest first from startxref, using a stack of offsets. /XRefStm is pushed after
// /Prev, so it is popped first: a hybrid file's stream entries are read before the older /Prev
// section, and keep_first lets them win. merge_trailer likewise lets the newest section's keys
// win.
Result<XrefChain> load_xref_chain(ByteView file, const Limits& limits) {
    auto header = OSTRIVEL_TRY(find_header(file));
    uint64_t startxref = OSTRIVEL_TRY(find_startxref(file));
    XrefChain chain;
    chain.header_offset = header.first;
    chain.header_version = header.second;

    std::vector<uint64_t> stack{startxref};
    std::unordered_set<uint64_t> visited;
    // Several offsets can lead to one section (through the white-space before it); a section is
    // read once, however many offsets lead there, so no stream is decoded again and again.
    std::unordered_set<uint64_t> section_starts;
    // Whether a section without /Prev was read: the oldest one, where the chain ends.
    bool reached_oldest = false;
    while (!stack.empty()) {
        uint64_t offset = stack.back();
        stack.pop_back();
        // Offsets already tried are skipped, which stops /Prev loops.
        if (!visited.insert(offset).second) continue;
        // Offsets count from the header, so a file with bytes before "%PDF-" still resolves; the
        // saturating add cannot wrap around to a small position.
        uint64_t position = saturating_add(offset, chain.header_offset);
        if (position >= file.size())
            return PdfError::invalid_xref("XRef offset " + std::to_string(position) + " out of bounds (file len " +
                                          std::to_string(file.size()) + ")");
        // Checked before counting, so at most kMaxSections offsets are processed.
        if (chain.sections == kMaxSections) return PdfError::security_limit("Excessive XRef /Prev chain depth");
        ++chain.sections;

        Lexer lx(file, position, true);
        skip_whitespace_and_comments(lx);
        // Two offsets that differ only in the white-space before one section land on the same
        // lx.pos, and the section is read once.
        if (!section_starts.insert(lx.pos).second) continue;
        Dictionary section;
        // Anything that does not start with "xref" is read as an XRef stream object.
        if (file.size() - lx.pos >= 4 && std::memcmp(file.data() + lx.pos, "xref", 4) == 0)
            OSTRIVEL_CHECK(read_classic_section(lx, limits, chain.entries, section));
        else
            OSTRIVEL_CHECK(read_stream_section(lx, limits, chain.entries, section));

        if (auto* prev = section.get("Prev"); prev && prev->as_int() && *prev->as_int() >= 0)
            stack.push_back(uint64_t(*prev->as_int()));
        else
            reached_oldest = true;
        if (auto* stm = section.get("XRefStm"); stm && stm->as_int() && *stm->as_int() >= 0)
            stack.push_back(uint64_t(*stm->as_int()));
        merge_trailer(chain.trailer, section);
    }
    // Every section read names an earlier one: /Prev leads back into the chain, and the sections
    // it should have led to went unread. What was read stands; the objects of the file that it
    // does not list are taken from their headers, as a rebuild would find them.
    if (!reached_oldest) {
        Dictionary trailers;
        // try_emplace keeps every entry the chain gave, and scanned entries only fill numbers it
        // lacks, up to max_objects.
        XrefEntries found = detail::scan_object_headers(file, chain.header_offset, limits, &trailers);
        for (const auto& [number, entry] : found) {
            if (chain.entries.size() >= limits.max_objects) break;
            chain.entries.try_emplace(number, entry);
        }
        merge_trailer(chain.trailer, trailers);
    }
    return chain;
}

// ---------------------------------------------------------------------------------------------
// Recovery

namespace detail {

// Scans every byte for "N G obj" headers that start at `from` or follow white-space, recording
// offsets relative to `from`. A later header for the same number overwrites an earlier one, so the
// last object in the file wins. Each "trailer" dictionary found is parsed and its keys overwrite
// earlier ones, within a parse budget proportional to the file size.
XrefEntries scan_object_headers(ByteView file, uint64_t from, const Limits& limits, Dictionary* trailers) {
    XrefEntries entries;
    const uint64_t n = file.size();
    ParseSource source(file);
    ParseBudget budget(n);
    uint64_t pos = from;
    while (pos < n) {
        uint8_t c = file[pos];
        if (is_digit(c)) {
            // The boundary test makes "12 0 obj" match at '1' only: the '2' follows a digit and is
            // not a boundary.
            bool boundary = pos == from;
            if (!boundary) {
                uint8_t b = file[pos - 1];
                boundary = b == '\t' || b == '\n' || b == '\r' || b == ' ';
            }
            if (boundary) {
                Lexer lx(file, pos, true, &source);
                if (auto id = read_object_header(lx)) {
                    // Once the map is full a match changes nothing, not even a known number.
                    if (entries.size() < limits.max_objects)
                        entries[id->number] = XrefEntry::in_use(id->generation, pos - from);
                    // Resumes after the header, so the header's own digits are not scanned again.
                    pos = lx.pos;
                    continue;
                }
            }
        } else if (trailers && c == 't' && n - pos >= 7 && std::memcmp(file.data() + pos, "trailer", 7) == 0 &&
                   budget.available()) {
            Lexer lx(file, pos + 7, true, &source);
            auto object = parse_object(lx, limits, 0);
            // Charges the parse work to the budget; once it is spent, no more trailers are parsed,
            // though headers are still found.
            budget.charge(lx, object.ok() ? nullptr : &object.error(), pos + 7);
            if (object.ok() && *object && (*object)->as_dict())
                for (const auto& entry : *(*object)->as_dict()) trailers->set(entry.key, entry.value);
        }
        // After a trailer the scan steps one byte on and goes on looking inside its dictionary.
        ++pos;
    }
    return entries;
}

}  // namespace detail

// Builds a chain from a full scan, with no /Prev or /XRefStm. A missing header leaves the chain's
// default header fields in place.
XrefChain reconstruct_xref(ByteView file, const Limits& limits) {
    XrefChain chain;
    chain.sections = 1;
    if (auto header = find_header(file); header.ok()) {
        chain.header_offset = header->first;
        chain.header_version = header->second;
    }
    chain.entries = detail::scan_object_headers(file, chain.header_offset, limits, &chain.trailer);

    // Without a trailer /Root, objects are read in ascending number order and the first dictionary
    // typed /Catalog becomes the root; the budget bounds how many are parsed.
    if (!chain.trailer.contains("Root")) {
        const uint64_t n = file.size();
        ParseSource source(file);
        detail::ParseBudget budget(n);
        for (const auto& [number, entry] : chain.entries) {
            if (!budget.available()) break;
            // An offset beyond the file is clamped to its end, where reading simply finds no
            // object.
            uint64_t at = std::min<uint64_t>(saturating_add(entry.offset, chain.header_offset), n);
            Lexer lx(file, at, true, &source);
            auto object = detail::read_indirect_object(lx, limits, nullptr, budget);
            if (!object) continue;
            auto* dict = object->second.as_dict();
            if (dict && dict->get("Type") && dict->get("Type")->is_name("Catalog")) {
                chain.trailer.set("Root", ObjectId{number, entry.generation});
                break;
            }
        }
    }
    return chain;
}

}  // namespace ostrivel
