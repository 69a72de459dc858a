// The texts of ToUnicode maps: what the bfchar and bfrange entries of a CMap map codes to, as
// written, which a reader of the file's objects is shown (mutool show, a search of the decoded
// streams) whether or not any content draws those codes; and the removal of the entries whose
// text holds a term for codes that no content draws with their fonts any more.
#include <algorithm>
#include <map>
#include <set>

#include "ostrivel/filters.hpp"
#include "ostrivel/syntax.hpp"
#include "redact/internal.hpp"

namespace ostrivel::redact_detail {

namespace {

// One token of a CMap: its kind, its bytes in the data, and a string's bytes or a keyword's text.
struct CMapToken {
    TokenKind kind = TokenKind::Null;
    size_t begin = 0, end = 0;
    std::string text;
    bool bad = false;  // bytes the lexer could not read

    bool is_keyword(std::string_view keyword) const { return !bad && kind == TokenKind::Keyword && text == keyword; }
    bool is_string() const { return !bad && kind == TokenKind::String; }
};

// The tokens one after another. A token the lexer cannot read is passed over up to the next
// white-space or delimiter, as a reader's parser goes on after a fault.
class CMapLexer {
public:
    explicit CMapLexer(ByteView data) : lexer_(data, 0, false) {}

    std::optional<CMapToken> next() {
        skip_whitespace_and_comments(lexer_);
        if (lexer_.pos >= lexer_.data.size()) return std::nullopt;
        const uint64_t start = lexer_.pos;
        auto token = next_token(lexer_);
        if (!token.ok() || !*token) {
            lexer_.pos = std::max(pdf_regular_run_end(lexer_.data, start + 1), start + 1);
            return CMapToken{TokenKind::Null, size_t(start), size_t(lexer_.pos), {}, true};
        }
        CMapToken out{(*token)->kind(), size_t(start), size_t(lexer_.pos), {}, false};
        if (const PdfString* s = std::get_if<PdfString>(&(*token)->value)) out.text = s->bytes;
        if (const TokKeyword* k = std::get_if<TokKeyword>(&(*token)->value)) out.text = k->text;
        return out;
    }

private:
    Lexer lexer_;
};

// A bfchar or bfrange section: from its count (or its begin keyword, where no count stands
// before it) through its end keyword; an unclosed one runs to where the walk left it.
struct CMapSection {
    bool range = false;
    size_t begin = 0, end = 0;
    bool closed = false;
    bool whole = true;  // every token in it belongs to an entry read
};

// One entry of a section, as written: its bytes, its source codes (a bfchar's low and high are
// its one code) and its destination strings (one, or the elements of a range's array).
struct CMapEntry {
    size_t begin = 0, end = 0;
    std::string low, high;
    std::vector<std::string> destinations;
    bool array = false;
    size_t section = 0;
};

struct CMapEntries {
    std::vector<CMapSection> sections;
    std::vector<CMapEntry> entries;
};

// The bfchar and bfrange entries of a CMap. An entry broken by a token out of place is dropped,
// and the walk picks up again with the next string, as readers read such maps; so the strings
// read as destinations are those readers read so.
CMapEntries read_entries(ByteView data) {
    CMapEntries out;
    CMapLexer lexer(data);
    std::optional<CMapToken> previous;
    bool in_section = false, range = false, in_array = false;
    std::vector<CMapToken> pending;  // the strings of the entry being read
    CMapEntry array_entry;
    for (std::optional<CMapToken> t = lexer.next(); t;) {
        if (!in_section) {
            if (t->is_keyword("beginbfchar") || t->is_keyword("beginbfrange")) {
                range = t->text == "beginbfrange";
                const bool counted = previous && !previous->bad && previous->kind == TokenKind::Integer;
                out.sections.push_back(CMapSection{range, counted ? previous->begin : t->begin, t->end, false, true});
                in_section = true;
                in_array = false;
                pending.clear();
            }
            previous = std::move(t);
            t = lexer.next();
            continue;
        }
        CMapSection& section = out.sections.back();
        section.end = t->end;
        if (t->kind == TokenKind::Keyword && !t->bad) {
            // The end of the section, or a keyword that leaves it unclosed and is read again
            // outside it.
            in_section = false;
            previous.reset();
            if (!pending.empty() || in_array) section.whole = false;
            if (t->is_keyword(range ? "endbfrange" : "endbfchar")) {
                section.closed = true;
                t = lexer.next();
            } else {
                section.end = t->begin;
            }
            continue;
        }
        if (in_array) {
            if (t->is_string()) {
                array_entry.destinations.push_back(t->text);
            } else if (t->kind == TokenKind::ArrayEnd && !t->bad) {
                array_entry.end = t->end;
                out.entries.push_back(std::move(array_entry));
                in_array = false;
            } else {
                in_array = false;  // the entry is dropped
                section.whole = false;
            }
            t = lexer.next();
            continue;
        }
        const size_t needed = range ? 2 : 1;  // strings before the destination
        if (t->is_string() && pending.size() < needed) {
            pending.push_back(std::move(*t));
        } else if (t->is_string()) {
            CMapEntry entry{pending[0].begin, t->end, pending[0].text, pending.back().text, {t->text}, false,
                            out.sections.size() - 1};
            out.entries.push_back(std::move(entry));
            pending.clear();
        } else if (range && pending.size() == 2 && t->kind == TokenKind::ArrayStart && !t->bad) {
            array_entry = CMapEntry{pending[0].begin, t->end, pending[0].text, pending[1].text, {}, true,
                                    out.sections.size() - 1};
            in_array = true;
            pending.clear();
        } else {
            pending.clear();  // a name or anything else out of place: the entry is dropped
            section.whole = false;
        }
        t = lexer.next();
    }
    return out;
}

// Text as the audit compares it: in lower case, and in its compatibility normal form lower-cased;
// both without format characters (a term of them alone as it is).
struct FoldedTerm {
    std::string lowered, folded;
};

FoldedTerm folded_term(std::string_view term) {
    FoldedTerm out{lowercase_text(term), lowercase_text(nfkc_text(term))};
    for (std::string* form : {&out.lowered, &out.folded})
        if (std::optional<std::string> visible = without_format_characters(*form); visible && !visible->empty())
            *form = std::move(*visible);
    return out;
}

bool holds_term(std::string_view text, std::span<const FoldedTerm> terms) {
    if (terms.empty()) return false;
    const std::optional<std::string> visible = without_format_characters(text);
    if (visible) text = *visible;
    const std::string lowered = lowercase_text(text);
    const std::string folded = is_ascii(text) ? lowered : lowercase_text(nfkc_text(text));
    for (const FoldedTerm& term : terms)
        if (lowered.find(term.lowered) != std::string::npos || folded.find(term.folded) != std::string::npos)
            return true;
    return false;
}

// Adds one to the bytes as one big-endian number, as a range's destination goes up from code to
// code (all 0xFF wraps to zeros).
void increment(std::string& bytes) {
    for (size_t i = bytes.size(); i-- > 0;) {
        const uint8_t b = uint8_t(bytes[i]);
        bytes[i] = char(uint8_t(b + 1));
        if (b != 0xFF) return;
    }
}

uint32_t code_value(std::string_view bytes) {
    uint32_t value = 0;
    for (const char c : bytes) value = value << 8 | uint8_t(c);
    return value;
}

std::string code_bytes(uint32_t value, size_t length) {
    std::string out(length, '\0');
    for (size_t i = length; i-- > 0; value >>= 8) out[i] = char(value & 0xFF);
    return out;
}

void append_hex(std::string_view bytes, std::string& out) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += '<';
    for (const char c : bytes) {
        out += kDigits[uint8_t(c) >> 4];
        out += kDigits[uint8_t(c) & 15];
    }
    out += '>';
}

// Entries written as one section each per hundred, the most a CMap section holds.
void append_sections(std::span<const std::string> entries, std::string_view kind, std::string& out) {
    for (size_t first = 0; first < entries.size(); first += 100) {
        const size_t count = std::min<size_t>(100, entries.size() - first);
        out += std::to_string(count) + " begin" + std::string(kind) + "\n";
        for (size_t i = first; i < first + count; ++i) out += entries[i] + "\n";
        out += "end" + std::string(kind) + "\n";
    }
}

// A range of more codes than this is left as it is (a range holds at most 256 by the rules, and
// one of the full 65,536 is as much as text extraction reads of one).
constexpr uint64_t kMaxRangeCodes = 65536;

// What becomes of one entry whose text holds a term: dropped whole, or (a range) written as
// bfchar entries for the codes it keeps. Empty `kept` with `drop` set drops it whole.
struct EntryChange {
    bool drop = false;
    std::vector<std::string> kept;  // bfchar entries, as written
};

// Work the rewrite of a document's ToUnicode maps may do, in codes looked at (64 each) and bytes
// of drawn strings searched for them: ranges of many codes, many times over, would otherwise cost
// far more than their bytes. Past it the entries left are kept as they are, for the audit to judge.
constexpr uint64_t kMaxCMapRewriteWork = uint64_t(1) << 28;
constexpr uint64_t kCodeWork = 64;

// The change of an entry whose destinations hold a term, given which codes are drawn; none when
// it stays as it is (also when the work bound is reached).
template <typename Drawn>
std::optional<EntryChange> change_of(const CMapEntry& entry, std::span<const FoldedTerm> terms, const Drawn& drawn,
                                     uint64_t& work) {
    if (entry.low.empty() || entry.low.size() > 4 || entry.low.size() != entry.high.size()) return std::nullopt;
    const uint32_t low = code_value(entry.low), high = code_value(entry.high);
    if (high < low || uint64_t(high - low) >= kMaxRangeCodes) return std::nullopt;
    EntryChange change;
    bool dropped_any = false;
    std::string destination = entry.array ? std::string() : entry.destinations[0];
    for (uint64_t k = 0; k <= uint64_t(high - low); ++k) {
        if (entry.array && k >= entry.destinations.size()) break;
        work += kCodeWork;
        if (work > kMaxCMapRewriteWork) return std::nullopt;
        const std::string& text = entry.array ? entry.destinations[size_t(k)] : destination;
        const std::string code = code_bytes(uint32_t(low + k), entry.low.size());
        if (holds_term(cmap_destination_text(text), terms) && !drawn(code)) {
            if (work > kMaxCMapRewriteWork) return std::nullopt;
            dropped_any = true;
        } else {
            std::string kept;
            append_hex(code, kept);
            kept += ' ';
            append_hex(text, kept);
            change.kept.push_back(std::move(kept));
        }
        if (!entry.array) increment(destination);
    }
    if (!dropped_any) return std::nullopt;
    change.drop = true;
    return change;
}

// A ToUnicode map some entries of which hold a term.
struct Candidate {
    Bytes data;
    CMapEntries entries;
    std::vector<size_t> holding;  // the entries whose written destinations hold a term
    std::vector<std::string> names;  // the resource names of the fonts using it
    std::string drawn;  // the bytes of the strings shown in those fonts, one after another
};

// Every dictionary in the document's objects, direct ones included.
template <typename Visit>
void for_each_dictionary(const Document& document, Visit&& visit) {
    std::vector<const PdfObject*> stack;
    for (const auto& [id, object] : document.object_table) {
        stack.push_back(&object);
        while (!stack.empty()) {
            const PdfObject* o = stack.back();
            stack.pop_back();
            if (const Array* array = o->as_array()) {
                for (const PdfObject& element : *array) stack.push_back(&element);
            } else if (const Dictionary* dict = o->dict()) {
                visit(*dict);
                for (const DictEntry& entry : *dict) stack.push_back(&entry.value);
            }
        }
    }
}

// The ToUnicode map a font dictionary names, by the id it is stored under.
std::optional<ObjectId> to_unicode_in(const Document& document, const Dictionary& font) {
    const PdfObject* map = font.get("ToUnicode");
    const ObjectId* ref = map ? map->as_reference() : nullptr;
    if (!ref) return std::nullopt;
    auto id = stored_id(document, *ref);
    return id.ok() ? std::optional<ObjectId>(*id) : std::nullopt;
}

std::optional<ObjectId> to_unicode_of(const Document& document, const PdfObject* font) {
    const PdfObject* target = resolve_or_null(document, font);
    const Dictionary* dict = target ? target->as_dict() : nullptr;
    return dict ? to_unicode_in(document, *dict) : std::nullopt;
}

// The ToUnicode maps the document's dictionaries name.
std::set<ObjectId> named_maps(const Document& document) {
    std::set<ObjectId> maps;
    for_each_dictionary(document, [&](const Dictionary& dict) {
        if (auto id = to_unicode_in(document, dict)) maps.insert(*id);
    });
    return maps;
}

// The ToUnicode maps whose entries hold a term.
std::map<ObjectId, Candidate> candidates_of(const Document& document, std::span<const FoldedTerm> terms) {
    std::map<ObjectId, Candidate> out;
    for (const ObjectId id : named_maps(document)) {
        const PdfObject* object = lookup_object(document, id);
        const PdfStream* stream = object ? object->as_stream() : nullptr;
        if (!stream) continue;
        auto data = decode_stream_data(*stream, document.limits);
        if (!data.ok()) continue;
        Candidate candidate;
        candidate.entries = read_entries(*data);
        for (size_t i = 0; i < candidate.entries.entries.size(); ++i)
            for (const std::string& destination : candidate.entries.entries[i].destinations)
                if (holds_term(cmap_destination_text(destination), terms)) {
                    candidate.holding.push_back(i);
                    break;
                }
        if (candidate.holding.empty()) continue;
        candidate.data = std::move(*data);
        out.emplace(id, std::move(candidate));
    }
    return out;
}

}  // namespace

std::string cmap_mapped_texts(ByteView data) {
    // Every string of the map, wherever it stands: an entry that a stray token puts outside its
    // section is still printed by mutool show and found by a search of the decoded text. The
    // source codes read so besides their destinations spell a character or two each, apart.
    std::string out;
    CMapLexer lexer(data);
    for (std::optional<CMapToken> t = lexer.next(); t; t = lexer.next()) {
        if (!t->is_string()) continue;
        out += cmap_destination_text(t->text);
        out += '\0';
    }
    return out;
}

void drop_undrawn_cmap_texts(Document& document, std::span<const std::string> term_list) {
    std::vector<FoldedTerm> terms;
    for (const std::string& term : term_list)
        if (!term.empty()) terms.push_back(folded_term(term));
    if (terms.empty()) return;
    std::map<ObjectId, Candidate> candidates = candidates_of(document, terms);
    if (candidates.empty()) return;
    // Content that nothing reaches any more draws nothing; a map no font names any more went
    // with it.
    prune_unreachable(document);
    const std::set<ObjectId> named = named_maps(document);
    std::erase_if(candidates, [&](const auto& candidate) { return !named.contains(candidate.first); });
    if (candidates.empty()) return;

    // The names the resource dictionaries give the fonts using each map. A font an extended
    // graphics state selects (/Font [font size]) is drawn whatever the names: its map stays.
    bool unknown = false;
    for_each_dictionary(document, [&](const Dictionary& dict) {
        const PdfObject* fonts = resolve_or_null(document, dict.get("Font"));
        if (!fonts) return;
        if (const Array* selected = fonts->as_array()) {
            if (!selected->empty())
                if (auto id = to_unicode_of(document, &(*selected)[0]); id && candidates.contains(*id)) unknown = true;
            return;
        }
        const Dictionary* named = fonts->as_dict();
        if (!named) return;
        for (const DictEntry& font : *named)
            if (auto id = to_unicode_of(document, &font.value))
                if (auto it = candidates.find(*id); it != candidates.end()) it->second.names.push_back(font.key);
    });
    if (unknown) return;

    // The strings every content stream shows, by the font name in force; a string shown before
    // the stream selects a font is drawn in a font it inherits, which may be any.
    const StreamRoles roles = stream_roles(document);
    std::string inherited;
    std::vector<ContentOperation> operations;
    for (const auto& [id, entry] : roles.streams) {
        if (!(entry.uses & kUsedAsContent)) continue;
        auto data = decode_stream_data(*entry.stream, document.limits);
        if (!data.ok()) return;  // what it draws cannot be told: every map stays
        ContentStreamReader reader(*data, document.limits);
        std::optional<std::string> font;
        std::vector<std::optional<std::string>> saved;
        for (;;) {
            operations.clear();
            auto more = reader.read(operations, 4096);
            if (!more.ok()) return;
            for (const ContentOperation& op : operations) {
                if (op.op == "q") {
                    saved.push_back(font);
                } else if (op.op == "Q") {
                    if (!saved.empty()) {
                        font = std::move(saved.back());
                        saved.pop_back();
                    }
                } else if (op.op == "Tf") {
                    if (!op.operands.empty() && op.operands[0].as_name()) font = op.operands[0].as_name()->bytes;
                } else if (op.op == "Tj" || op.op == "'" || op.op == "\"" || op.op == "TJ") {
                    std::vector<const PdfString*> shown;
                    for (const PdfObject& operand : op.operands) {
                        if (const PdfString* s = operand.as_string()) shown.push_back(s);
                        if (const Array* array = operand.as_array())
                            for (const PdfObject& element : *array)
                                if (const PdfString* s = element.as_string()) shown.push_back(s);
                    }
                    for (const PdfString* s : shown) {
                        if (!font) {
                            inherited += s->bytes;
                            continue;
                        }
                        for (auto& [map, candidate] : candidates)
                            if (std::find(candidate.names.begin(), candidate.names.end(), *font) != candidate.names.end())
                                candidate.drawn += s->bytes;
                    }
                }
            }
            if (!*more) break;
        }
    }

    uint64_t work = 0;
    for (auto& [id, found] : candidates) {
        Candidate& candidate = found;  // a lambda may not capture a structured binding everywhere
        auto drawn = [&](const std::string& code) {
            work += candidate.drawn.size() + inherited.size();
            return candidate.drawn.find(code) != std::string::npos || inherited.find(code) != std::string::npos;
        };
        // The changes, by entry; a section holding a changed entry is written anew.
        std::map<size_t, EntryChange> changes;
        bool fixed = true;
        for (const size_t i : candidate.holding) {
            const CMapEntry& entry = candidate.entries.entries[i];
            auto change = change_of(entry, terms, drawn, work);
            if (!change) continue;
            // A section is written anew from its entries: one holding what the walk did not read
            // as entries stays as it is.
            const CMapSection& section = candidate.entries.sections[entry.section];
            if (!section.closed || !section.whole) {
                fixed = false;
                break;
            }
            changes.emplace(i, std::move(*change));
        }
        if (!fixed || changes.empty()) continue;

        const ByteView data = candidate.data;
        std::string out;
        size_t at = 0, next_entry = 0;
        const auto& entries = candidate.entries.entries;
        for (size_t s = 0; s < candidate.entries.sections.size(); ++s) {
            const CMapSection& section = candidate.entries.sections[s];
            size_t first = next_entry;
            while (first < entries.size() && entries[first].section < s) ++first;
            size_t last = first;
            bool changed = false;
            for (; last < entries.size() && entries[last].section == s; ++last) changed = changed || changes.contains(last);
            next_entry = last;
            if (!changed) continue;
            out.append(as_chars(data.subspan(at, section.begin - at)));
            std::vector<std::string> kept, characters;
            for (size_t i = first; i < last; ++i) {
                const auto it = changes.find(i);
                if (it == changes.end()) {
                    kept.emplace_back(as_chars(data.subspan(entries[i].begin, entries[i].end - entries[i].begin)));
                } else {
                    characters.insert(characters.end(), it->second.kept.begin(), it->second.kept.end());
                }
            }
            append_sections(kept, section.range ? "bfrange" : "bfchar", out);
            append_sections(characters, "bfchar", out);
            at = section.end;
        }
        out.append(as_chars(data.subspan(at)));

        const auto stored = document.object_table.find(id);
        PdfStream* stream = stored != document.object_table.end() ? stored->second.as_stream() : nullptr;
        if (!stream) continue;
        Dictionary dict = stream->dict;
        for (std::string_view key : {"Filter", "DecodeParms", "DL"}) dict.remove(key);
        Bytes encoded = flate_encode(as_bytes(out));
        dict.set("Filter", PdfObject::name("FlateDecode"));
        dict.set("Length", int64_t(encoded.size()));
        *stream = PdfStream{std::move(dict), SharedBytes(std::move(encoded))};
    }
}

}  // namespace ostrivel::redact_detail
