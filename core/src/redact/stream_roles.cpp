// The parts a written document's streams play, as far as the forensic audit cares: embedded font
// programs, CMaps and content streams hold the file's own syntax beside (or instead of) content.
#include "redact/internal.hpp"

namespace ostrivel::redact_detail {

namespace {

class RoleFinder {
public:
    explicit RoleFinder(const Document& document) : document_(document) {}

    StreamRoles find() {
        for (const auto& [id, object] : document_.object_table) {
            if (const PdfStream* stream = object.as_stream()) {
                const Dictionary& dict = stream->dict;
                if (is(dict, "Subtype", "Form") || is_int(dict.get("PatternType"), 1)) assign(id, StreamRole::Content);
            }
            walk(object);
        }
        page_contents();
        used_cmaps();
        return std::move(roles_);
    }

private:
    static bool is(const Dictionary& dict, std::string_view key, std::string_view name) {
        const PdfObject* value = dict.get(key);
        return value && value->is_name(name);
    }

    static bool is_int(const PdfObject* value, int64_t expected) {
        return value && value->as_int() && *value->as_int() == expected;
    }

    // A role for the stream a reference names; a stream given two roles is plain data.
    void assign(const PdfObject* value, StreamRole role) {
        const ObjectId* ref = value ? value->as_reference() : nullptr;
        if (!ref) return;
        auto id = stored_id(document_, *ref);
        if (id.ok()) assign(*id, role);
    }

    void assign(ObjectId id, StreamRole role) {
        const auto it = document_.object_table.find(id);
        if (it == document_.object_table.end() || !it->second.as_stream()) return;
        const auto [entry, added] = roles_.streams.try_emplace(id, StreamRoles::Entry{role, it->second.as_stream()});
        if (!added && entry->second.role != role) entry->second.role = StreamRole::Data;
    }

    // Every value of a dictionary (or of the direct dictionary a reference names), each a stream.
    void assign_values(const PdfObject* value, StreamRole role) {
        const PdfObject* target = resolve_or_null(document_, value);
        const Dictionary* dict = target ? target->as_dict() : nullptr;
        if (!dict) return;
        for (const DictEntry& entry : *dict) assign(&entry.value, role);
    }

    // The dictionaries written directly inside one stored object.
    void walk(const PdfObject& object) {
        stack_.push_back(&object);
        while (!stack_.empty()) {
            const PdfObject* o = stack_.back();
            stack_.pop_back();
            if (const Array* array = o->as_array()) {
                for (const PdfObject& element : *array) stack_.push_back(&element);
                continue;
            }
            const Dictionary* dict = o->dict();
            if (!dict) continue;
            look_at(*dict);
            for (const DictEntry& entry : *dict) stack_.push_back(&entry.value);
        }
    }

    void look_at(const Dictionary& dict) {
        for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) assign(dict.get(key), StreamRole::FontProgram);
        assign(dict.get("ToUnicode"), StreamRole::CMap);
        if (is(dict, "Subtype", "Type0")) assign(dict.get("Encoding"), StreamRole::CMap);
        if (is(dict, "Subtype", "Type3")) assign_values(dict.get("CharProcs"), StreamRole::Content);
        // Appearance streams: /N, /R and /D each a stream or a dictionary of streams by state.
        if (const PdfObject* ap = resolve_or_null(document_, dict.get("AP")); ap && ap->as_dict()) {
            for (const DictEntry& entry : *ap->as_dict()) {
                assign(&entry.value, StreamRole::Content);
                assign_values(&entry.value, StreamRole::Content);
            }
        }
    }

    void page_contents() {
        auto pages = list_pages(document_);
        if (!pages.ok()) return;
        for (const PageInfo& page : *pages) {
            const PdfObject* object = lookup_object(document_, page.id);
            const Dictionary* dict = object ? object->dict() : nullptr;
            const PdfObject* contents = dict ? dict->get("Contents") : nullptr;
            assign(contents, StreamRole::Content);
            const PdfObject* target = resolve_or_null(document_, contents);
            if (const Array* array = target ? target->as_array() : nullptr)
                for (const PdfObject& element : *array) assign(&element, StreamRole::Content);
        }
    }

    // A CMap's /UseCMap names a CMap too.
    void used_cmaps() {
        std::vector<const PdfStream*> pending;
        for (const auto& [id, entry] : roles_.streams)
            if (entry.role == StreamRole::CMap) pending.push_back(entry.stream);
        while (!pending.empty()) {
            const PdfObject* used = pending.back()->dict.get("UseCMap");
            pending.pop_back();
            const ObjectId* ref = used ? used->as_reference() : nullptr;
            if (!ref) continue;
            auto id = stored_id(document_, *ref);
            if (!id.ok() || roles_.streams.contains(*id)) continue;
            assign(*id, StreamRole::CMap);
            if (const auto it = roles_.streams.find(*id); it != roles_.streams.end()) pending.push_back(it->second.stream);
        }
    }

    const Document& document_;
    StreamRoles roles_;
    std::vector<const PdfObject*> stack_;
};

}  // namespace

StreamRoles stream_roles(const Document& document) { return RoleFinder(document).find(); }

StreamRole StreamRoles::of(ObjectId id) const {
    const auto it = streams.find(id);
    return it == streams.end() ? StreamRole::Data : it->second.role;
}

}  // namespace ostrivel::redact_detail
