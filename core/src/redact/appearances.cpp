// Terms cut out of the appearances of the annotations that stay on their pages. A viewer draws an
// annotation's appearance streams as it draws page content, so their text is read as page text
// is, and each occurrence of a term loses its glyphs, cut by the content rewriter in the
// appearance's own space; the rest of the appearance stays as it was and no box is painted. An
// appearance that still shows a term after that takes its annotation off the page.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "ostrivel/filters.hpp"
#include "redact/internal.hpp"

namespace ostrivel::redact_detail {

namespace {

// The states of an annotation's appearance that a viewer may draw: normal, rollover and down.
constexpr std::string_view kAppearanceKinds[] = {"N", "R", "D"};

// What became of one appearance stream.
struct Outcome {
    enum Kind : uint8_t { Kept, Rewritten, Unclean } kind = Kept;
    ObjectId copy;  // Rewritten: the stream drawn instead
};

// An appearance stream in which the terms were found, with the areas of their occurrences.
struct Found {
    ObjectId id;
    Bytes content;
    std::vector<Rectangle> rects;
};

class AppearanceCut {
public:
    AppearanceCut(Document& document, std::span<const std::string> terms, RedactionReport& report, FontCache& fonts)
        : document_(document), report_(report), fonts_(fonts) {
        for (const std::string& term : terms)
            if (!term.empty()) needles_.emplace_back(term, false);
    }

    Status run(const std::vector<PageInfo>& pages, std::vector<uint32_t>& touched_widgets) {
        if (needles_.empty()) return {};
        // The streams are all read before the first copy is stored: the text extraction keeps
        // what it read of the document by address, and must not see it change.
        std::vector<Found> found;
        for (const PageInfo& page : pages)
            for (ObjectId id : appearances_on(page))
                if (outcomes_.try_emplace(id).second) OSTRIVEL_CHECK(read(id, found));
        if (found.empty()) return {};
        extraction_.reset();
        for (Found& f : found) OSTRIVEL_CHECK(rewrite(f));
        // What the copies show, read afresh: a term the cut could not reach leaves the copy unclean.
        for (const Found& f : found) {
            Outcome& outcome = outcomes_[f.id];
            if (outcome.kind != Outcome::Rewritten) continue;
            const PdfStream* copy = stream_at(outcome.copy);
            auto data = copy ? decode_stream_data(*copy, document_.limits) : Result<Bytes>(PdfError{});
            auto held = data.ok() ? holds_term(*data, *copy) : Result<std::vector<Rectangle>>(std::move(data).error());
            if (!held.ok() && held.error().kind == ErrorKind::SecurityLimit) return std::move(held).error();
            if (!held.ok() || !held->empty()) outcome.kind = Outcome::Unclean;
        }
        extraction_.reset();
        for (const PageInfo& page : pages) OSTRIVEL_CHECK(edit_page(page, touched_widgets));
        return {};
    }

private:
    const PdfStream* stream_at(ObjectId id) const {
        const PdfObject* object = lookup_object(document_, id);
        return object ? object->as_stream() : nullptr;
    }

    // The appearance streams of one annotation, by the id they are stored under, in order.
    std::vector<ObjectId> streams_of(const Dictionary& annotation) const {
        std::vector<ObjectId> ids;
        const PdfObject* subtype = annotation.get("Subtype");
        if (subtype && subtype->is_name("Redact")) return ids;
        const PdfObject* ap = resolve_or_null(document_, annotation.get("AP"));
        const Dictionary* appearances = ap ? ap->dict() : nullptr;
        if (!appearances) return ids;
        auto add = [&](const PdfObject* value) {
            const ObjectId* ref = value ? value->as_reference() : nullptr;
            if (!ref) return;
            auto id = stored_id(document_, *ref);
            if (id.ok() && stream_at(*id)) ids.push_back(*id);
        };
        for (std::string_view kind : kAppearanceKinds) {
            const PdfObject* value = appearances->get(kind);
            const PdfObject* target = resolve_or_null(document_, value);
            if (!target) continue;
            if (target->as_stream()) {
                add(value);
            } else if (const Dictionary* states = target->dict()) {
                for (const DictEntry& state : *states) add(&state.value);
            }
        }
        return ids;
    }

    const Array* annotations_of(const PageInfo& page) const {
        auto page_id = stored_id(document_, page.id);
        const PdfObject* object = page_id.ok() ? lookup_object(document_, *page_id) : nullptr;
        const Dictionary* dict = object ? object->dict() : nullptr;
        const PdfObject* annots = dict ? resolve_or_null(document_, dict->get("Annots")) : nullptr;
        return annots ? annots->as_array() : nullptr;
    }

    std::vector<ObjectId> appearances_on(const PageInfo& page) {
        std::vector<ObjectId> ids;
        if (const Array* list = annotations_of(page); list && read_lists_.insert(list).second)
            for (const PdfObject& element : *list) {
                const PdfObject* annotation = resolve_or_null(document_, &element);
                if (const Dictionary* dict = annotation ? annotation->dict() : nullptr) {
                    std::vector<ObjectId> more = streams_of(*dict);
                    ids.insert(ids.end(), more.begin(), more.end());
                }
            }
        return ids;
    }

    const Dictionary* resources_of(const PdfStream& stream) const {
        const PdfObject* resources = resolve_or_null(document_, stream.dict.get("Resources"));
        return resources ? resources->dict() : nullptr;
    }

    AffineMatrix matrix_of(const PdfStream& stream) const {
        const PdfObject* matrix = resolve_or_null(document_, stream.dict.get("Matrix"));
        const Array* array = matrix ? matrix->as_array() : nullptr;
        return array && array->size() >= 6 ? read_matrix_array(*array) : AffineMatrix{};
    }

    // The areas of the terms' occurrences in what an appearance draws, in its own space.
    Result<std::vector<Rectangle>> holds_term(ByteView content, const PdfStream& stream) {
        if (!extraction_) {
            extraction_ = OSTRIVEL_TRY(start_text_extraction(document_, TextExtractionOptions{.keep_outside_crop_box = true}));
        }
        const Dictionary* resources = resources_of(stream);
        const AffineMatrix matrix = matrix_of(stream);
        OSTRIVEL_CHECK(extract_content_text(*extraction_, content, resources, matrix, text_));
        std::vector<Rectangle> rects;
        for (const TextNeedle& needle : needles_) OSTRIVEL_CHECK(find_term_boxes(text_, needle, rects));
        if (text_.replacement_text) {
            // The glyphs under replacement texts are what a viewer draws: read with the property
            // lists dropped, as marking reads a page's.
            const LoweredText strings = content_stream_strings(content, document_.limits);
            const Bytes bare = without_property_lists(content, strings.property_lists);
            OSTRIVEL_CHECK(extract_content_text(*extraction_, bare, resources, matrix, text_));
            for (const TextNeedle& needle : needles_) OSTRIVEL_CHECK(find_term_boxes(text_, needle, rects));
        }
        return rects;
    }

    // Reads one appearance; one that holds a term is kept for rewriting. Data that cannot be read
    // whole are read as far as a viewer reads them; data or text that cannot be read at all are
    // left to the audit, which refuses what it cannot rule out.
    Status read(ObjectId id, std::vector<Found>& found) {
        const PdfStream& stream = *stream_at(id);
        auto data = decode_stream_data(stream, document_.limits);
        if (!data.ok()) data = decode_stream_data_recovering(stream, document_.limits);
        if (!data.ok()) return data.error().kind == ErrorKind::SecurityLimit ? Status(std::move(data).error()) : Status{};
        auto held = holds_term(*data, stream);
        if (!held.ok()) return held.error().kind == ErrorKind::SecurityLimit ? Status(std::move(held).error()) : Status{};
        std::vector<Rectangle> rects = std::move(held).value();
        if (!rects.empty()) found.push_back(Found{id, std::move(*data), std::move(rects)});
        return {};
    }

    // The copy of an appearance without the glyphs of the terms. A content the rewriter cannot
    // read leaves the appearance unclean.
    Status rewrite(Found& found) {
        Outcome& outcome = outcomes_[found.id];
        const PdfStream original = *stream_at(found.id);
        const Dictionary* own = resources_of(original);
        Dictionary resources = own ? *own : Dictionary();
        std::vector<RedactionArea> areas(found.rects.size());
        for (size_t k = 0; k < areas.size(); ++k) areas[k].rect = found.rects[k];
        PageJob job{document_, found.rects, areas, report_, fonts_, true};
        auto rewritten = rewrite_content(job, found.content, resources, matrix_of(original), 1);
        if (!rewritten.ok()) {
            if (rewritten.error().kind == ErrorKind::SecurityLimit) return std::move(rewritten).error();
            outcome.kind = Outcome::Unclean;
            return {};
        }
        PdfStream copy = original;
        Bytes compressed = flate_encode(rewritten->content);
        if (own || !resources.empty()) copy.dict.set("Resources", std::move(resources));
        copy.dict.set("Filter", PdfObject::name("FlateDecode"));
        copy.dict.remove("DecodeParms");
        copy.dict.set("Length", int64_t(compressed.size()));
        copy.data = SharedBytes(std::move(compressed));
        outcome = Outcome{Outcome::Rewritten, ObjectId{add_object(document_, std::move(copy)), 0}};
        return {};
    }

    const Outcome* outcome_of(const PdfObject* value) const {
        const ObjectId* ref = value ? value->as_reference() : nullptr;
        auto id = ref ? stored_id(document_, *ref) : Result<ObjectId>(PdfError{});
        if (!id.ok()) return nullptr;
        auto it = outcomes_.find(*id);
        return it == outcomes_.end() ? nullptr : &it->second;
    }

    // The annotation's /AP with every rewritten stream replaced by its copy; none when nothing
    // changes.
    std::optional<Dictionary> new_appearances(const Dictionary& annotation) const {
        const PdfObject* ap = resolve_or_null(document_, annotation.get("AP"));
        if (!ap || !ap->dict()) return std::nullopt;
        Dictionary appearances = *ap->dict();
        bool changed = false;
        auto replaced = [&](const PdfObject& value) -> std::optional<PdfObject> {
            const Outcome* outcome = outcome_of(&value);
            if (!outcome || outcome->kind != Outcome::Rewritten) return std::nullopt;
            return PdfObject(outcome->copy);
        };
        for (std::string_view kind : kAppearanceKinds) {
            const PdfObject* value = appearances.get(kind);
            const PdfObject* target = resolve_or_null(document_, value);
            if (!target) continue;
            if (target->as_stream()) {
                if (auto copy = replaced(*value)) {
                    appearances.set(kind, std::move(*copy));
                    changed = true;
                }
            } else if (const Dictionary* states = target->dict()) {
                Dictionary edited = *states;
                bool any = false;
                for (const DictEntry& state : *states)
                    if (auto copy = replaced(state.value)) {
                        edited.set(state.key, std::move(*copy));
                        any = true;
                    }
                if (any) {
                    appearances.set(kind, std::move(edited));
                    changed = true;
                }
            }
        }
        if (!changed) return std::nullopt;
        return appearances;
    }

    bool unclean(const Dictionary& annotation) const {
        for (ObjectId id : streams_of(annotation)) {
            auto it = outcomes_.find(id);
            if (it != outcomes_.end() && it->second.kind == Outcome::Unclean) return true;
        }
        return false;
    }

    // Points the page's annotations at the cleaned copies, and takes off those whose appearance
    // stays unclean. The list is edited where it is stored: pages sharing one list share the
    // edit, which is made once.
    Status edit_page(const PageInfo& page, std::vector<uint32_t>& touched_widgets) {
        const ObjectId target = OSTRIVEL_TRY(stored_id(document_, page.id));
        Dictionary* page_dict = stored_dictionary(document_, target);
        PdfObject* annots = stored_value(document_, page_dict ? page_dict->get("Annots") : nullptr);
        Array* list = annots ? annots->as_array() : nullptr;
        if (!list || !edited_lists_.insert(list).second) return {};
        std::vector<ObjectId> taken_off;
        const size_t before = list->size();
        std::erase_if(*list, [&](PdfObject& element) {
            PdfObject* annotation = stored_value(document_, &element);
            Dictionary* dict = annotation ? annotation->as_dict() : nullptr;
            if (!dict) return false;
            const ObjectId* ref = element.as_reference();
            std::optional<ObjectId> id;
            if (ref)
                if (auto stored = stored_id(document_, *ref); stored.ok()) id = *stored;
            if (unclean(*dict) || (id && removed_.contains(*id))) {
                if (!id) {
                    ++report_.annotations_scrubbed;
                } else if (removed_.insert(*id).second) {
                    ++report_.annotations_scrubbed;
                    taken_off.push_back(*id);
                    const PdfObject* subtype = dict->get("Subtype");
                    if (subtype && subtype->is_name("Widget")) touched_widgets.push_back(id->number);
                }
                return true;
            }
            if (std::optional<Dictionary> appearances = new_appearances(*dict)) dict->set("AP", std::move(*appearances));
            return false;
        });
        for (ObjectId id : taken_off) scrub_annotation(document_, id);
        if (list->empty() && before != 0 && annots == page_dict->get("Annots")) page_dict->remove("Annots");
        return {};
    }

    Document& document_;
    RedactionReport& report_;
    FontCache& fonts_;
    std::vector<TextNeedle> needles_;
    std::optional<TextExtraction> extraction_;
    PageText text_;
    std::unordered_map<ObjectId, Outcome, ObjectIdHash> outcomes_;
    std::unordered_set<ObjectId, ObjectIdHash> removed_;
    // Annotation lists read and edited: pages may share one.
    std::unordered_set<const Array*> read_lists_, edited_lists_;
};

}  // namespace

Status cut_terms_from_appearances(Document& document, const std::vector<PageInfo>& pages,
                                  std::span<const std::string> terms, RedactionReport& report, FontCache& fonts,
                                  std::vector<uint32_t>& touched_widgets) {
    return AppearanceCut(document, terms, report, fonts).run(pages, touched_widgets);
}

}  // namespace ostrivel::redact_detail
