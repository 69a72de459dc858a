// Applying redactions to a whole document: every page with areas gets new content, covering
// boxes and a cleaned annotation list; then form fields, structure texts and metadata are
// cleaned and the document is renumbered, which drops everything no longer reachable.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "ostrivel/filters.hpp"
#include "ostrivel/fonts.hpp"
#include "ostrivel/ops.hpp"
#include "ostrivel/syntax.hpp"
#include "ostrivel/writer.hpp"
#include "redact/internal.hpp"

namespace ostrivel {

namespace {

using namespace redact_detail;

// The entries that hold what a field or an annotation shows or says.
constexpr std::string_view kScrubbedKeys[] = {"V", "DV", "RV", "AP", "Contents"};

// The /Redact annotations of one page, as areas.
Status read_redact_annotations(const Document& document, const PageInfo& page, std::vector<RedactionArea>& out) {
    const PdfObject* object = OSTRIVEL_TRY(get_object(document, page.id));
    const Dictionary* dict = object->dict();
    const PdfObject* annots = dict ? resolve_or_null(document, dict->get("Annots")) : nullptr;
    const Array* list = annots ? annots->as_array() : nullptr;
    if (!list) return {};
    for (const PdfObject& element : *list) {
        const PdfObject* annotation = resolve_or_null(document, &element);
        const Dictionary* a = annotation ? annotation->as_dict() : nullptr;
        if (!a || a->empty()) continue;
        const PdfObject* subtype = a->get("Subtype");
        if (!subtype || !subtype->is_name("Redact")) continue;
        const PdfObject* rect_entry = a->get("Rect");
        if (!rect_entry) continue;
        auto rect = read_rectangle(document, *rect_entry);
        if (!rect.ok()) continue;
        RedactionArea area;
        area.rect = *rect;
        area.page_index = page.index;
        if (const PdfObject* ic = a->get("IC"); ic && ic->as_array() && ic->as_array()->size() >= 3)
            for (size_t k = 0; k < 3; ++k) area.color[k] = (*ic->as_array())[k].as_number().value_or(0.0);
        if (const PdfObject* overlay = a->get("OverlayText"); overlay && overlay->as_string())
            area.overlay_text = decode_text_string(overlay->as_string()->bytes);
        out.push_back(std::move(area));
    }
    return {};
}

std::string signature_warning(uint64_t count) {
    return "Document contained " + std::to_string(count) +
           " PDF digital signature object(s) (/FT /Sig or /ByteRange); applying redaction and rewriting the PDF "
           "invalidates existing cryptographic signatures.";
}

// The boxes (and overlay texts) painted over the areas, after the rewritten content.
void append_boxes(Document& document, Dictionary& resources, std::span<const RedactionArea> areas, Bytes& out) {
    auto text = [&](std::string_view t) { out.insert(out.end(), t.begin(), t.end()); };
    for (const RedactionArea& area : areas) {
        const Rectangle r = normalized(area.rect);
        const double w = std::max(r.x1 - r.x0, 0.0), h = std::max(r.y1 - r.y0, 0.0);
        text("\nq ");
        for (double c : area.color) {
            write_fixed(c, 4, out);
            out.push_back(' ');
        }
        text("rg ");
        for (double v : {r.x0, r.y0, w, h}) {
            write_fixed(v, 2, out);
            out.push_back(' ');
        }
        text("re f Q\n");
        if (!area.overlay_text || area.overlay_text->empty()) continue;

        const uint32_t font = add_object(document, standard_font_dictionary(StandardFont::Helvetica));
        Dictionary fonts;
        if (const PdfObject* existing = resolve_or_null(document, resources.get("Font")); existing && existing->dict())
            fonts = *existing->dict();
        fonts.set("FRedactOv", ObjectId{font, 0});
        resources.set("Font", std::move(fonts));

        const double size = std::min(std::max(0.65 * h, 6.0), 14.0);
        text("q 1 1 1 rg BT /FRedactOv ");
        write_fixed(size, 2, out);
        text(" Tf 1 0 0 1 ");
        write_fixed(r.x0 + 2, 2, out);
        out.push_back(' ');
        write_fixed(r.y0 + (h - size) * 0.5 + 1, 2, out);
        text(" Tm ");
        serialize_object(PdfObject::string(encode_win_ansi(*area.overlay_text)), out);
        text(" Tj ET Q\n");
    }
}

// Clears the value of the fields above a removed widget: a value set on a parent is what its
// widgets show.
void clear_parent_values(Document& document, ObjectId widget) {
    std::unordered_set<ObjectId, ObjectIdHash> visited;
    const Dictionary* current = stored_dictionary(document, widget);
    for (uint64_t depth = 0; current && depth < document.limits.max_recursion_depth; ++depth) {
        const PdfObject* parent = current->get("Parent");
        const ObjectId* ref = parent ? parent->as_reference() : nullptr;
        if (!ref) return;
        auto id = stored_id(document, *ref);
        if (!id.ok() || !visited.insert(*id).second) return;
        Dictionary* field = stored_dictionary(document, *id);
        if (!field) return;
        for (std::string_view key : {"V", "DV", "RV"}) field->remove(key);
        current = field;
    }
}

}  // namespace

void redact_detail::scrub_annotation(Document& document, ObjectId id) {
    if (Dictionary* a = stored_dictionary(document, id)) {
        for (std::string_view key : kScrubbedKeys) a->remove(key);
        clear_parent_values(document, id);
    }
}

namespace {

// One page's rewrite. `touched_widgets` gets the widgets an area removed from the page.
Status redact_page(Document& document, const PageInfo& page, std::span<const RedactionArea> areas,
                   RedactionReport& report, FontCache& fonts, std::vector<uint32_t>& touched_widgets) {
    report.areas_applied += areas.size();
    std::vector<Rectangle> rects(areas.size());
    std::transform(areas.begin(), areas.end(), rects.begin(), [](const RedactionArea& a) { return normalized(a.rect); });

    const Bytes content = OSTRIVEL_TRY(page_content(document, page.id));
    Dictionary resources = page.resources ? *page.resources : Dictionary();
    PageJob job{document, rects, areas, report, fonts};
    RewrittenContent rewritten = OSTRIVEL_TRY(rewrite_content(job, content, resources, AffineMatrix{}, 0));

    // The kept content runs in a saved graphics state of its own, so that the boxes are drawn in
    // the page's default state whatever the content leaves behind.
    Bytes out;
    out.reserve(rewritten.content.size() + 64 + areas.size() * 64);
    const std::string_view open = "q\n";
    out.insert(out.end(), open.begin(), open.end());
    out.insert(out.end(), rewritten.content.begin(), rewritten.content.end());
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
    if (rewritten.open_text) {
        const std::string_view end_text = "ET\n";
        out.insert(out.end(), end_text.begin(), end_text.end());
    }
    for (uint64_t k = 0; k <= rewritten.open_saves; ++k) {
        const std::string_view restore = "Q\n";
        out.insert(out.end(), restore.begin(), restore.end());
    }
    append_boxes(document, resources, areas, out);

    Bytes compressed = flate_encode(out);
    Dictionary stream_dict{{"Filter", PdfObject::name("FlateDecode")}, {"Length", int64_t(compressed.size())}};
    const uint32_t contents = add_object(document, PdfStream{std::move(stream_dict), SharedBytes(std::move(compressed))});

    const PdfObject* object = OSTRIVEL_TRY(get_object(document, page.id));
    Array annots;
    std::vector<ObjectId> scrub;
    if (const Dictionary* dict = object->dict()) {
        const PdfObject* list = resolve_or_null(document, dict->get("Annots"));
        if (list && list->as_array()) {
            for (const PdfObject& element : *list->as_array()) {
                const PdfObject* annotation = resolve_or_null(document, &element);
                const Dictionary* a = annotation ? annotation->as_dict() : nullptr;
                if (!a || a->empty()) {
                    annots.push_back(element);
                    continue;
                }
                const PdfObject* subtype = a->get("Subtype");
                if (subtype && subtype->is_name("Redact")) continue;
                const PdfObject* rect_entry = a->get("Rect");
                auto rect = rect_entry ? read_rectangle(document, *rect_entry) : Result<Rectangle>(PdfError{});
                if (!rect.ok() || !overlaps_any(normalized(*rect), rects)) {
                    annots.push_back(element);
                    continue;
                }
                ++report.annotations_scrubbed;
                if (const ObjectId* ref = element.as_reference()) {
                    scrub.push_back(*ref);
                    if (subtype && subtype->is_name("Widget")) touched_widgets.push_back(ref->number);
                }
            }
        }
    }
    for (ObjectId ref : scrub)
        if (auto id = stored_id(document, ref); id.ok()) scrub_annotation(document, *id);

    const ObjectId target = OSTRIVEL_TRY(stored_id(document, page.id));
    if (Dictionary* dict = stored_dictionary(document, target)) {
        dict->set("Resources", std::move(resources));
        dict->set("Contents", ObjectId{contents, 0});
        if (annots.empty())
            dict->remove("Annots");
        else
            dict->set("Annots", std::move(annots));
    }
    return {};
}

void strip_element_text(Dictionary& element) {
    element.remove("ActualText");
    element.remove("Alt");
    element.remove("E");
}

// Structure elements lose their alternative texts: those marked /Type /StructElem anywhere, and
// every element of the structure tree (where /Type is optional).
void strip_structure_text(Document& document, const Dictionary& catalog) {
    for (auto& [id, object] : document.object_table) {
        Dictionary* dict = object.as_dict();
        const PdfObject* type = dict ? dict->get("Type") : nullptr;
        if (type && type->is_name("StructElem")) strip_element_text(*dict);
    }
    // The tree: indirect elements are collected first, then edited with the direct ones inside.
    std::vector<ObjectId> queue;
    std::unordered_set<ObjectId, ObjectIdHash> seen;
    std::vector<const PdfObject*> direct;
    auto visit_kids = [&](const PdfObject* kids) {
        direct.clear();
        if (kids) direct.push_back(kids);
        while (!direct.empty()) {
            const PdfObject* value = direct.back();
            direct.pop_back();
            if (const ObjectId* ref = value->as_reference()) {
                auto id = stored_id(document, *ref);
                if (id.ok() && seen.insert(*id).second) queue.push_back(*id);
            } else if (const Array* array = value->as_array()) {
                for (const PdfObject& element : *array) direct.push_back(&element);
            } else if (const Dictionary* dict = value->as_dict()) {
                if (const PdfObject* k = dict->get("K")) direct.push_back(k);
            }
        }
    };
    const PdfObject* root = resolve_or_null(document, catalog.get("StructTreeRoot"));
    if (!root || !root->dict()) return;
    visit_kids(root->dict()->get("K"));
    for (size_t next = 0; next < queue.size(); ++next) {
        const Dictionary* element = stored_dictionary(document, queue[next]);
        if (element) visit_kids(element->get("K"));
    }
    // Direct elements nested inside an indirect one are part of it.
    std::vector<Dictionary*> stack;
    for (ObjectId id : queue) {
        Dictionary* element = stored_dictionary(document, id);
        if (!element || !element->contains("S")) continue;
        stack.push_back(element);
        while (!stack.empty()) {
            Dictionary* e = stack.back();
            stack.pop_back();
            strip_element_text(*e);
            PdfObject* k = e->get("K");
            if (!k) continue;
            if (Dictionary* d = k->as_dict(); d && d->contains("S")) stack.push_back(d);
            if (Array* array = k->as_array())
                for (PdfObject& kid : *array)
                    if (Dictionary* d = kid.as_dict(); d && d->contains("S")) stack.push_back(d);
        }
    }
}

// The AcroForm's /Fields without the widgets that areas removed and that are now bare.
void clean_fields(Document& document, const Dictionary& catalog, std::vector<uint32_t> touched) {
    if (touched.empty()) return;
    const PdfObject* entry = catalog.get("AcroForm");
    if (!entry) return;
    std::vector<uint32_t> bare = bare_widget_ids(document.object_table);
    std::sort(touched.begin(), touched.end());
    std::vector<uint32_t> remove;
    for (uint32_t number : bare)
        if (std::binary_search(touched.begin(), touched.end(), number)) remove.push_back(number);
    if (remove.empty()) return;

    auto root = root_id(document);
    Dictionary* form = nullptr;
    if (const ObjectId* ref = entry->as_reference()) {
        if (auto id = stored_id(document, *ref); id.ok()) form = stored_dictionary(document, *id);
    } else if (root.ok()) {
        if (auto id = stored_id(document, *root); id.ok())
            if (Dictionary* c = stored_dictionary(document, *id))
                if (PdfObject* direct = c->get("AcroForm")) form = direct->as_dict();
    }
    if (!form) return;
    PdfObject* fields = stored_value(document, form->get("Fields"));
    if (fields && fields->as_array()) remove_references_to(*fields->as_array(), remove);
}

// Application-private data of the pages, which may hold anything a producer keeps of them.
void strip_page_piece_info(Document& document, const std::vector<PageInfo>& pages) {
    for (const PageInfo& page : pages)
        if (auto id = stored_id(document, page.id); id.ok())
            if (Dictionary* dict = stored_dictionary(document, *id)) dict->remove("PieceInfo");
}

// The trailer keeps only the entries the PDF standard defines. Any other is an application's
// own (a hybrid file's /AdditionalStreams holds the whole document the PDF was made from, which
// its application opens instead of the pages); no viewer shows it, and what only it reaches goes
// with the renumbering. /Info is the standard's: the options decide on it.
void keep_standard_trailer_entries(Document& document) {
    static constexpr std::string_view kStandard[] = {"Encrypt", "ID", "Info", "Prev", "Root", "Size", "XRefStm"};
    std::vector<std::string> others;
    for (const DictEntry& entry : document.trailer)
        if (std::find(std::begin(kStandard), std::end(kStandard), entry.key) == std::end(kStandard))
            others.push_back(entry.key);
    for (const std::string& key : others) document.trailer.remove(key);
}

// The writer gives every stream its length directly; an indirect /Length would keep its number
// object reachable, to be written although nothing in the file refers to it.
void make_stream_lengths_direct(Document& document) {
    for (auto& [id, object] : document.object_table) {
        PdfStream* stream = object.as_stream();
        const PdfObject* length = stream ? stream->dict.get("Length") : nullptr;
        if (length && length->as_reference()) stream->dict.set("Length", int64_t(stream->data.size()));
    }
}

}  // namespace

std::vector<uint32_t> bare_widget_ids(const ObjectTable& table) {
    std::vector<uint32_t> numbers;
    for (const auto& [id, object] : table) {
        const Dictionary* dict = object.as_dict();
        if (!dict) continue;
        const PdfObject* subtype = dict->get("Subtype");
        if (subtype && subtype->is_name("Widget") && !dict->contains("V") && !dict->contains("AP"))
            numbers.push_back(id.number);
    }
    return numbers;
}

void remove_references_to(Array& array, std::span<const uint32_t> numbers) {
    std::vector<uint32_t> sorted(numbers.begin(), numbers.end());
    std::sort(sorted.begin(), sorted.end());
    std::erase_if(array, [&](const PdfObject& element) {
        const ObjectId* ref = element.as_reference();
        return ref && std::binary_search(sorted.begin(), sorted.end(), ref->number);
    });
}

Result<RedactionReport> apply_redactions(Document& document, const std::vector<RedactionArea>& extra_areas,
                                         const RedactionOptions& options) {
    const auto pages = OSTRIVEL_TRY(list_pages(document));
    // The document is written with every page listed, as other readers will read it.
    mend_damaged_pages(document);
    std::unordered_map<uint64_t, std::vector<RedactionArea>> areas;
    for (const RedactionArea& area : extra_areas) areas[area.page_index].push_back(area);
    for (const PageInfo& page : pages) {
        std::vector<RedactionArea> found;
        OSTRIVEL_CHECK(read_redact_annotations(document, page, found));
        if (found.empty()) continue;
        auto& list = areas[page.index];
        list.insert(list.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }

    RedactionReport report;
    const auto signatures = find_signature_objects(document);
    if (!signatures.empty()) report.warnings.push_back(signature_warning(signatures.size()));
    report.signature_objects = signatures.size();

    FontCache fonts;
    std::vector<uint32_t> touched_widgets;
    for (const PageInfo& page : pages) {
        auto it = areas.find(page.index);
        if (it == areas.end() || it->second.empty()) continue;
        OSTRIVEL_CHECK(redact_page(document, page, it->second, report, fonts, touched_widgets));
    }

    // The annotations that stay show no term in their appearances.
    OSTRIVEL_CHECK(cut_terms_from_appearances(document, pages, options.terms, report, fonts, touched_widgets));

    std::vector<TextTerm> terms;
    for (const std::string& term : options.terms)
        if (!term.empty()) terms.emplace_back(term);
    cut_terms_from_annotations(document, pages, terms);

    if (auto root = root_id(document); root.ok()) {
        const Dictionary* catalog_view = OSTRIVEL_TRY(get_catalog(document));
        const Dictionary catalog = *catalog_view;
        cut_terms_from_outlines(document, catalog, terms);
        clean_fields(document, catalog, std::move(touched_widgets));
        if (options.strip_structure_text) strip_structure_text(document, catalog);
        if (options.strip_metadata) {
            document.trailer.remove("Info");
            if (auto id = stored_id(document, *root); id.ok())
                if (Dictionary* c = stored_dictionary(document, *id)) {
                    c->remove("Metadata");
                    c->remove("PieceInfo");
                }
        }
    }
    if (options.strip_metadata) strip_page_piece_info(document, pages);
    keep_standard_trailer_entries(document);
    // Text a ToUnicode map gives codes that are cut from every page need not stay in the map.
    drop_undrawn_cmap_texts(document, options.terms);
    document.source.reset();
    make_stream_lengths_direct(document);
    OSTRIVEL_CHECK(renumber_objects(document));
    return report;
}

}  // namespace ostrivel
