// The parts a written document's streams play, as far as the forensic audit cares: embedded font
// programs, CMaps and content streams hold the file's own syntax beside (or instead of) content,
// content streams are drawn in several ways, embedded files are documents of their own; and the
// names of the document's structure and its fonts' glyph names, which no reader is shown.
#include <algorithm>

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
                if (is(dict, "Subtype", "Form")) assign(id, kUsedAsContent, kDrawnAsForm);
                if (is_int(dict.get("PatternType"), 1)) assign(id, kUsedAsContent, kDrawnAsPattern);
                if (is(dict, "Subtype", "Image") || is_int(dict.get("FunctionType"), 0)) assign(id, kUsedAsSamples);
                if (const PdfObject* type = dict.get("ShadingType"); type && type->as_int() && *type->as_int() >= 4)
                    assign(id, kUsedAsSamples);
                if (is(dict, "Type", "EmbeddedFile")) attachment(id, nullptr);
                if (is(dict, "Type", "ObjStm")) assign(id, kUsedAsObjects);
            }
            holder_ = id;
            walk(object);
        }
        page_contents();
        used_cmaps();
        destination_names();
        for (const std::string& name : content_names_) roles_.structure_names.erase(name);
        for (auto& [id, e] : roles_.streams) e.role = role_of(e.uses);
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

    const Dictionary* dict_of(const PdfObject* value) const {
        const PdfObject* target = resolve_or_null(document_, value);
        return target ? target->dict() : nullptr;
    }

    // The entry of the stream a reference names; none for anything else.
    StreamRoles::Entry* entry(const PdfObject* value) {
        const ObjectId* ref = value ? value->as_reference() : nullptr;
        if (!ref) return nullptr;
        auto id = stored_id(document_, *ref);
        return id.ok() ? entry(*id) : nullptr;
    }

    StreamRoles::Entry* entry(ObjectId id) {
        if (const auto it = roles_.streams.find(id); it != roles_.streams.end()) return &it->second;
        const auto it = document_.object_table.find(id);
        if (it == document_.object_table.end() || !it->second.as_stream()) return nullptr;
        StreamRoles::Entry& added = roles_.streams[id];
        added.stream = it->second.as_stream();
        return &added;
    }

    // How a stream's data are read, from all its uses: each use's reading is covered by the first
    // of text (all of it), content syntax, a CMap's strings, an ICC profile's text tags, an
    // image's metadata; a font program holds no text, and a stream named for nothing is plain
    // data. Samples (of an image, a sampled function, a mesh shading) are known by the stream's
    // own dictionary. A CMap's strings and a profile's text tags do not cover each other: a
    // stream named for both is read whole.
    static StreamRole role_of(uint8_t uses) {
        if (uses & kUsedAsText) return StreamRole::Data;
        // The objects of an object stream are read by their syntax only where it is named for
        // nothing else: no other reading covers theirs, nor theirs another's.
        if (uses & kUsedAsObjects) return uses == kUsedAsObjects ? StreamRole::Objects : StreamRole::Data;
        if (uses & kUsedAsContent) return StreamRole::Content;
        if ((uses & kUsedAsCMap) && (uses & kUsedAsIccProfile)) return StreamRole::Data;
        if (uses & kUsedAsCMap) return StreamRole::CMap;
        if (uses & kUsedAsIccProfile) return StreamRole::IccProfile;
        if (uses & kUsedAsSamples) return StreamRole::Samples;
        if (uses & kUsedAsFontProgram) return StreamRole::FontProgram;
        return StreamRole::Data;
    }

    // A use of a stream; every use counts (see role_of). Only content streams are drawn.
    void assign(StreamRoles::Entry* e, RoleUse use, uint8_t drawn_as = 0) {
        if (!e) return;
        e->uses |= use;
        e->drawn_as |= drawn_as;
    }
    void assign(const PdfObject* value, RoleUse use, uint8_t drawn_as = 0) { assign(entry(value), use, drawn_as); }
    void assign(ObjectId id, RoleUse use, uint8_t drawn_as = 0) { assign(entry(id), use, drawn_as); }

    void attachment(ObjectId id, const std::string* name) { attachment(entry(id), name); }
    void attachment(StreamRoles::Entry* e, const std::string* name) {
        if (!e) return;
        if (!e->attachment || (e->attachment->empty() && name)) e->attachment = name ? *name : std::string();
    }

    // The dictionaries written directly inside one stored object, each with the way down to it
    // from the object's value (see path).
    void walk(const PdfObject& object) {
        nodes_.clear();
        stack_.push_back({&object, kRoot});
        while (!stack_.empty()) {
            // (Not a structured binding: the lambda below takes `node`, which clang 14 refuses of one.)
            const PdfObject* o = stack_.back().first;
            const uint32_t node = stack_.back().second;
            stack_.pop_back();
            auto push = [&](const PdfObject& inner, const std::string* key, size_t index) {
                if (!inner.as_array() && !inner.as_dict()) return;
                nodes_.push_back(Node{node, key, index});
                stack_.push_back({&inner, uint32_t(nodes_.size() - 1)});
            };
            if (const Array* array = o->as_array()) {
                // An ICC-based colour space, wherever it stands: [/ICCBased profile].
                if (array->size() >= 2 && (*array)[0].is_name("ICCBased")) assign(&(*array)[1], kUsedAsIccProfile);
                for (size_t i = 0; i < array->size(); ++i) push((*array)[i], nullptr, i);
                continue;
            }
            const Dictionary* dict = o->dict();
            if (!dict) continue;
            node_ = node;
            look_at(*dict);
            for (const DictEntry& entry : *dict) push(entry.value, &entry.key, SIZE_MAX);
        }
    }

    // The steps from the value of the object walked down to the node's value.
    ValuePath path(uint32_t node) const {
        ValuePath steps;
        for (; node != kRoot; node = nodes_[node].parent)
            steps.push_back(PathStep{nodes_[node].key ? *nodes_[node].key : std::string(), nodes_[node].index});
        std::reverse(steps.begin(), steps.end());
        return steps;
    }

    void look_at(const Dictionary& dict) {
        // A font's binary data: its program, and its CIDToGIDMap, glyph numbers two bytes each.
        for (const char* key : {"FontFile", "FontFile2", "FontFile3", "CIDToGIDMap"})
            assign(dict.get(key), kUsedAsFontProgram);
        assign(dict.get("DestOutputProfile"), kUsedAsIccProfile);  // an output intent's
        assign(dict.get("ToUnicode"), kUsedAsCMap);
        const PdfObject* subtype = dict.get("Subtype");
        const PdfName* subtype_name = subtype ? subtype->as_name() : nullptr;
        if (subtype_name && subtype_name->bytes == "Type0") assign(dict.get("Encoding"), kUsedAsCMap);
        if (subtype_name && subtype_name->bytes == "Type3") glyph_procedures(dict);
        // Text some reader reads from a stream: JavaScript, XMP metadata, an XFA form (a stream or
        // its packets, an array of names and streams).
        for (const char* key : {"JS", "Metadata", "XFA"}) {
            assign(dict.get(key), kUsedAsText);
            if (const PdfObject* value = resolve_or_null(document_, dict.get(key)); value && value->as_array())
                for (const PdfObject& packet : *value->as_array()) assign(&packet, kUsedAsText);
        }
        assign(dict.get("Thumb"), kUsedAsSamples);
        cid_system_info(dict.get("CIDSystemInfo"));
        glyph_names(dict, subtype_name);
        // Appearance streams: /N, /R and /D each a stream or a dictionary of streams by state;
        // the states are a field's values.
        if (const Dictionary* ap = dict_of(dict.get("AP"))) {
            for (const DictEntry& entry : *ap) {
                assign(&entry.value, kUsedAsContent, kDrawnAsAppearance);
                const PdfObject* target = resolve_or_null(document_, &entry.value);
                if (const Dictionary* states = target && !target->as_stream() ? target->as_dict() : nullptr) {
                    for (const DictEntry& state : *states) {
                        assign(&state.value, kUsedAsContent, kDrawnAsAppearance);
                        content_names_.insert(state.key);
                    }
                }
            }
        }
        for (const char* key : {"Resources", "DR"})
            if (const Dictionary* resources = dict_of(dict.get(key))) resource_names(*resources);
        for (const char* key : {"BaseFont", "FontName"})
            if (const PdfObject* name = dict.get(key); name && name->as_name()) structure(name->as_name()->bytes);
        if (const Dictionary* map = dict_of(dict.get("RoleMap"))) {
            for (const DictEntry& entry : *map) {
                structure(entry.key);
                if (const PdfObject* type = resolve_or_null(document_, &entry.value); type && type->as_name())
                    structure(type->as_name()->bytes);
            }
        }
        if (const Dictionary* map = dict_of(dict.get("ClassMap")))
            for (const DictEntry& entry : *map) structure(entry.key);
        for (const char* key : {"V", "DV", "AS"}) content_name(dict.get(key));
        if (const PdfObject* options = resolve_or_null(document_, dict.get("Opt")); options && options->as_array()) {
            for (const PdfObject& option : *options->as_array()) {
                content_name(&option);
                if (const Array* pair = option.as_array())
                    for (const PdfObject& part : *pair) content_name(&part);
            }
        }
        // A file specification's embedded files, named as it names them.
        if (const Dictionary* files = dict_of(dict.get("EF"))) {
            std::string name;
            for (const char* key : {"UF", "F"}) {
                if (const PdfObject* value = resolve_or_null(document_, dict.get(key)); value && value->as_string()) {
                    name = decode_text_string(value->as_string()->bytes);
                    break;
                }
            }
            for (const DictEntry& file : *files) attachment(entry(&file.value), &name);
        }
    }

    void glyph_procedures(const Dictionary& font) {
        const Dictionary* procedures = dict_of(font.get("CharProcs"));
        if (!procedures) return;
        const Dictionary* resources = dict_of(font.get("Resources"));
        for (const DictEntry& procedure : *procedures) {
            StreamRoles::Entry* e = entry(&procedure.value);
            assign(e, kUsedAsContent, kDrawnAsGlyphProcedure);
            if (e && resources) e->font_resources = resources;
        }
    }

    void resource_names(const Dictionary& resources) {
        for (const char* category : {"Font", "XObject", "ColorSpace", "Pattern", "Shading", "ExtGState", "Properties"}) {
            const Dictionary* names = dict_of(resources.get(category));
            if (!names) continue;
            const bool xobjects = std::string_view(category) == "XObject";
            for (const DictEntry& named : *names) {
                structure(named.key);
                if (StreamRoles::Entry* e = xobjects ? entry(&named.value) : nullptr) e->named_form = true;
            }
        }
    }

    void structure(const std::string& name) {
        if (!is_standard_name(name)) roles_.structure_names.insert(name);
    }

    void content_name(const PdfObject* value) {
        const PdfObject* target = resolve_or_null(document_, value);
        if (target && target->as_name()) content_names_.insert(target->as_name()->bytes);
    }

    void page_contents() {
        auto pages = list_pages(document_);
        if (!pages.ok()) return;
        for (const PageInfo& page : *pages) {
            const PdfObject* object = lookup_object(document_, page.id);
            const Dictionary* dict = object ? object->dict() : nullptr;
            const PdfObject* contents = dict ? dict->get("Contents") : nullptr;
            assign(contents, kUsedAsContent, kDrawnAsPageContent);
            const PdfObject* target = resolve_or_null(document_, contents);
            if (const Array* array = target ? target->as_array() : nullptr)
                for (const PdfObject& element : *array) assign(&element, kUsedAsContent, kDrawnAsPageContent);
            // Inherited resources are the page list's copies: their names are those of the tree's.
            if (page.resources) resource_names(*page.resources);
        }
    }

    // A CMap's /UseCMap names a CMap too.
    void used_cmaps() {
        std::vector<const PdfStream*> pending;
        for (const auto& [id, e] : roles_.streams)
            if (e.uses & kUsedAsCMap) pending.push_back(e.stream);
        while (!pending.empty()) {
            const PdfObject* used = pending.back()->dict.get("UseCMap");
            pending.pop_back();
            const ObjectId* ref = used ? used->as_reference() : nullptr;
            if (!ref) continue;
            auto id = stored_id(document_, *ref);
            if (!id.ok()) continue;
            if (const auto it = roles_.streams.find(*id); it != roles_.streams.end() && (it->second.uses & kUsedAsCMap))
                continue;
            StreamRoles::Entry* e = entry(*id);
            assign(e, kUsedAsCMap);
            if (e) pending.push_back(e->stream);
        }
    }

    // A CIDSystemInfo dictionary, or an array of them (as a CMap may give), and the object
    // holding it: the one walked, or its own where a reference leads.
    void cid_system_info(const PdfObject* value) {
        const PdfObject* target = resolve_or_null(document_, value);
        if (!target) return;
        const ObjectId* ref = value->as_reference();
        auto holder = ref ? stored_id(document_, *ref) : Result<ObjectId>(holder_);
        std::span<const PdfObject> dicts(target, 1);
        if (const Array* array = target->as_array()) dicts = *array;
        for (const PdfObject& element : dicts) {
            const PdfObject* info = &element == target ? target : resolve_or_null(document_, &element);
            const Dictionary* dict = info && !info->as_stream() ? info->as_dict() : nullptr;
            if (!dict) continue;
            roles_.cid_system_info.insert(dict);
            const ObjectId* element_ref = element.as_reference();
            auto element_holder = element_ref ? stored_id(document_, *element_ref) : holder;
            if (element_holder.ok()) roles_.cid_system_info_holders.insert(*element_holder);
        }
    }

    // What holds glyph names: an array of them and glyph numbers, a string listing them, a
    // dictionary keyed by them.
    enum class GlyphList : uint8_t { Array, String, Dictionary };

    // Where a value is written: in a stored object, at a path from its value.
    struct Place {
        ObjectId holder;
        ValuePath path;
    };

    // The dictionary a dictionary's key names and where it is written: at the top of the object a
    // reference leads to, or in the dictionary (written at `at`) under the key.
    std::optional<std::pair<const Dictionary*, Place>> inner_dict(const Dictionary& dict, const Place& at,
                                                                  const std::string& key) const {
        const PdfObject* value = dict.get(key);
        const PdfObject* target = resolve_or_null(document_, value);
        const Dictionary* inner = target && !target->as_stream() ? target->as_dict() : nullptr;
        if (!inner) return std::nullopt;
        if (const ObjectId* ref = value->as_reference()) {
            auto id = stored_id(document_, *ref);
            if (!id.ok()) return std::nullopt;
            return std::pair{inner, Place{*id, {}}};
        }
        Place place = at;
        place.path.push_back(PathStep{key});
        return std::pair{inner, std::move(place)};
    }

    // The glyph names a font reads (see StreamRoles::glyph_name_paths), of the dictionary walked
    // now: where it is a simple font (one of the subtypes, `font`; typed /Font or not typed), of
    // its encoding's differences and its descriptor's character set, wherever those are stored,
    // and the keys of its glyph procedures where it is a Type 3 font; where it holds a form's
    // default resources (/DR), the differences of the encodings they name for the form's fonts.
    void glyph_names(const Dictionary& dict, const PdfName* font) {
        const bool simple = font && (font->bytes == "Type1" || font->bytes == "MMType1" ||
                                     font->bytes == "TrueType" || font->bytes == "Type3");
        const PdfObject* type = simple ? dict.get("Type") : nullptr;
        const bool is_font = simple && (!type || type->is_name("Font"));
        if (!is_font && !dict.get("DR")) return;
        const Place here{holder_, path(node_)};
        if (is_font) {
            for (const auto& [key, list, kind] : {std::tuple{"Encoding", "Differences", GlyphList::Array},
                                                  std::tuple{"FontDescriptor", "CharSet", GlyphList::String}})
                if (auto held = inner_dict(dict, here, key)) glyph_list(*held->first, held->second, list, kind);
            if (font->bytes == "Type3") glyph_list(dict, here, "CharProcs", GlyphList::Dictionary);
        }
        const auto resources = inner_dict(dict, here, "DR");
        const auto encodings = resources ? inner_dict(*resources->first, resources->second, "Encoding") : std::nullopt;
        if (!encodings) return;
        for (const DictEntry& entry : *encodings->first)
            if (auto encoding = inner_dict(*encodings->first, encodings->second, entry.key))
                glyph_list(*encoding->first, encoding->second, "Differences", GlyphList::Array);
    }

    // A list of glyph names of the kind, the value of `key` in `dict` (written at `at`): there, or
    // in the object a reference leads to. A character set is one only where it lists names.
    void glyph_list(const Dictionary& dict, const Place& at, const char* key, GlyphList kind) {
        const PdfObject* value = dict.get(key);
        const PdfObject* target = resolve_or_null(document_, value);
        if (!target) return;
        const PdfString* string = target->as_string();
        const bool fits = kind == GlyphList::Array    ? target->as_array() != nullptr
                          : kind == GlyphList::String ? string && is_name_list(string->bytes)
                                                      : target->as_dict() != nullptr && !target->as_stream();
        if (!fits) return;
        if (string) roles_.glyph_name_strings.insert(target);
        if (const ObjectId* ref = value->as_reference()) {
            if (auto id = stored_id(document_, *ref); id.ok()) roles_.glyph_name_values.insert(*id);
            return;
        }
        ValuePath path = at.path;
        path.push_back(PathStep{key});
        std::vector<ValuePath>& paths = roles_.glyph_name_paths[at.holder];
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
    }

    // The names of named destinations, which pdfinfo -dests lists: the keys of the catalog's
    // /Dests dictionary and of its /Names /Dests name tree (each node visited once).
    void destination_names() {
        auto catalog = get_catalog(document_);
        if (!catalog.ok()) return;
        if (const Dictionary* dests = dict_of((*catalog)->get("Dests")))
            for (const DictEntry& entry : *dests) roles_.shown_names.insert(entry.key);
        const Dictionary* names = dict_of((*catalog)->get("Names"));
        const PdfObject* root = names ? names->get("Dests") : nullptr;
        std::unordered_set<const Dictionary*> seen;
        std::vector<const PdfObject*> pending;
        if (root) pending.push_back(root);
        while (!pending.empty()) {
            const Dictionary* node = dict_of(pending.back());
            pending.pop_back();
            if (!node || !seen.insert(node).second) continue;
            if (const PdfObject* keys = resolve_or_null(document_, node->get("Names")); keys && keys->as_array()) {
                const Array& pairs = *keys->as_array();
                for (size_t i = 0; i < pairs.size(); i += 2)
                    if (const PdfObject* key = resolve_or_null(document_, &pairs[i]); key && key->as_string())
                        roles_.shown_names.insert(key->as_string()->bytes);
            }
            if (const PdfObject* kids = resolve_or_null(document_, node->get("Kids")); kids && kids->as_array())
                for (const PdfObject& kid : *kids->as_array()) pending.push_back(&kid);
        }
    }

    const Document& document_;
    StreamRoles roles_;
    NameSet content_names_;
    // The arrays and dictionaries inside the object walked, each by the one holding it (kRoot: the
    // object's value) and the key or place it stands at there; those still to walk, with their
    // nodes; the node of the dictionary looked at.
    static constexpr uint32_t kRoot = UINT32_MAX;
    struct Node {
        uint32_t parent;
        const std::string* key;  // null: an element of an array, at `index`
        size_t index;            // SIZE_MAX for a key
    };
    std::vector<Node> nodes_;
    std::vector<std::pair<const PdfObject*, uint32_t>> stack_;
    uint32_t node_ = kRoot;
    ObjectId holder_;  // the object walked
};

}  // namespace

StreamRoles stream_roles(const Document& document) { return RoleFinder(document).find(); }

StreamRole StreamRoles::of(ObjectId id) const {
    const auto it = streams.find(id);
    return it == streams.end() ? StreamRole::Data : it->second.role;
}

bool StreamRoles::is_syntax_name(std::string_view name) const {
    if (!shown_names.empty() && shown_names.contains(name)) return false;
    return is_standard_name(name) || (!structure_names.empty() && structure_names.contains(name));
}

}  // namespace ostrivel::redact_detail
