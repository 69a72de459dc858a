// Marking: /Redact annotations for given areas and for the occurrences of a text in the page
// text. Page content is never touched here.
#include <unordered_set>

#include "redact/internal.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel {

namespace redact_detail {

Result<ObjectId> stored_id(const Document& document, ObjectId id) {
    std::unordered_set<ObjectId, ObjectIdHash> visited;
    for (;;) {
        if (!visited.insert(id).second) return PdfError::cyclic_reference(id);
        const auto& table = document.object_table;
        auto it = table.find(id);
        if (it == table.end()) {
            it = table.lower_bound(ObjectId{id.number, 0});
            if (it == table.end() || it->first.number != id.number) return id;  // missing: reads as Null
        }
        const ObjectId* next = it->second.as_reference();
        if (!next) return it->first;
        id = *next;
    }
}

PdfObject* stored_value(Document& document, PdfObject* value) {
    const ObjectId* ref = value ? value->as_reference() : nullptr;
    if (!ref) return value;
    auto id = stored_id(document, *ref);
    auto it = id.ok() ? document.object_table.find(*id) : document.object_table.end();
    return it == document.object_table.end() ? nullptr : &it->second;
}

}  // namespace redact_detail

namespace {

using redact_detail::normalized;

PdfObject reals(std::initializer_list<double> values) {
    Array array;
    array.reserve(values.size());
    for (double v : values) array.emplace_back(v);
    return array;
}

Dictionary annotation_dictionary(const RedactionArea& area) {
    const Rectangle r = normalized(area.rect);
    Dictionary annotation{
        {"Type", PdfObject::name("Annot")},
        {"Subtype", PdfObject::name("Redact")},
        {"Rect", reals({r.x0, r.y0, r.x1, r.y1})},
        {"QuadPoints", reals({r.x0, r.y1, r.x1, r.y1, r.x0, r.y0, r.x1, r.y0})},
        {"IC", reals({area.color[0], area.color[1], area.color[2]})},
    };
    if (area.overlay_text)
        annotation.set("OverlayText", PdfObject::string(encode_text_string_utf8(*area.overlay_text)));
    return annotation;
}

// Adds the annotations for one page's areas, in order, and appends them to its /Annots; returns
// their ids. The page is read after its first annotation is stored, so that a page that cannot
// be read leaves that one annotation unreferenced, as adding them one at a time would.
Result<std::vector<ObjectId>> annotate_page(Document& document, const PageInfo& page,
                                            std::span<const RedactionArea> areas) {
    std::vector<ObjectId> ids;
    ids.reserve(areas.size());
    const PdfObject* object = nullptr;  // stays valid: adding objects moves none
    for (const RedactionArea& area : areas) {
        ids.push_back(ObjectId{add_object(document, annotation_dictionary(area)), 0});
        if (!object) object = OSTRIVEL_TRY(get_object(document, page.id));
    }
    Array annots;
    if (const Dictionary* dict = object->dict())
        if (const PdfObject* value = dict->get("Annots"))
            if (auto resolved = resolve(document, *value); resolved.ok())
                if (const Array* existing = (*resolved)->as_array()) annots = *existing;
    annots.reserve(annots.size() + ids.size());
    for (ObjectId id : ids) annots.emplace_back(id);
    const ObjectId target = OSTRIVEL_TRY(redact_detail::stored_id(document, page.id));
    if (Dictionary* dict = stored_dictionary(document, target)) dict->set("Annots", std::move(annots));
    return ids;
}

}  // namespace

Result<ObjectId> add_redact_annotation(Document& document, const RedactionArea& area) {
    const auto pages = OSTRIVEL_TRY(list_pages(document));
    if (area.page_index >= pages.size())
        return PdfError::validation("Page index " + std::to_string(area.page_index) + " out of bounds");
    const auto ids = OSTRIVEL_TRY(annotate_page(document, pages[area.page_index], std::span(&area, 1)));
    return ids.front();
}

namespace {

RedactionArea area_around(uint64_t page_index, const Rectangle& box) {
    RedactionArea area;
    area.page_index = page_index;
    area.rect = Rectangle{box.x0 - 0.5, box.y0 - 0.5, box.x1 + 0.5, box.y1 + 0.5};
    return area;
}

Rectangle box_of(const TextWord& word) { return Rectangle{word.x0, word.y0, word.x1, word.y1}; }

// The byte length of the hyphen that ends a word broken at the end of its line (a hyphen-minus,
// a soft hyphen or a hyphen after at least one other character); 0 when it does not end so.
size_t line_end_hyphen(std::string_view word) {
    for (std::string_view hyphen : {"-", "\xC2\xAD", "\xE2\x80\x90"})
        if (word.size() > hyphen.size() && word.ends_with(hyphen)) return hyphen.size();
    return 0;
}

// Marks the occurrences of the needle in one line, each as the box of the words it overlaps.
void mark_line(const TextLine& line, std::string_view needle, bool case_insensitive, uint64_t page_index,
               std::vector<RedactionArea>& marked) {
    const std::string haystack = case_insensitive ? lowercase_text(line.text) : line.text;
    size_t at = haystack.find(needle);
    if (at == std::string::npos) return;
    // Byte range of each word within the line text (words are joined by one space).
    std::vector<std::pair<size_t, size_t>> spans;
    spans.reserve(line.words.size());
    size_t start = 0;
    for (const TextWord& word : line.words) {
        const size_t length = case_insensitive ? lowercase_text(word.text).size() : word.text.size();
        spans.emplace_back(start, start + length);
        start += length + 1;
    }
    for (; at != std::string::npos; at = haystack.find(needle, at + needle.size())) {
        const size_t end = at + needle.size();
        std::optional<Rectangle> box;
        for (size_t w = 0; w < line.words.size(); ++w) {
            if (!(spans[w].first < end && spans[w].second > at)) continue;
            const Rectangle b = box_of(line.words[w]);
            box = box ? Rectangle{std::fmin(box->x0, b.x0), std::fmin(box->y0, b.y0), std::fmax(box->x1, b.x1),
                                  std::fmax(box->y1, b.y1)}
                      : b;
        }
        if (box) marked.push_back(area_around(page_index, *box));
    }
}

// Marks the occurrences of the needle in a word broken by a hyphen at the end of a line and
// continued by the first word of the next: read joined, as a reader (and pdftotext) reads them,
// a term across the break is found there, and both parts are marked.
void mark_line_break(const TextLine& line, const TextLine& next, std::string_view needle, bool case_insensitive,
                     uint64_t page_index, std::vector<RedactionArea>& marked) {
    if (line.rotation != next.rotation) return;
    // The next line follows close by, not in another column or far down the page: the boxes lie
    // no further apart than the broken line is high.
    const double height = line.rotation % 180 == 0 ? line.y1 - line.y0 : line.x1 - line.x0;
    const double apart = std::fmax(std::fmax(next.x0 - line.x1, line.x0 - next.x1),
                                   std::fmax(next.y0 - line.y1, line.y0 - next.y1));
    if (!(apart <= height)) return;
    const TextWord& broken = line.words.back();
    const TextWord& continued = next.words.front();
    const size_t hyphen = line_end_hyphen(broken.text);
    if (hyphen == 0) return;
    std::string stem = broken.text.substr(0, broken.text.size() - hyphen);
    std::string rest = continued.text;
    if (case_insensitive) {
        stem = lowercase_text(stem);
        rest = lowercase_text(rest);
    }
    const std::string joined = stem + rest;
    // Only occurrences across the break: the others lie within one line and are found there.
    for (size_t at = joined.find(needle); at != std::string::npos; at = joined.find(needle, at + needle.size())) {
        if (at < stem.size() && at + needle.size() > stem.size()) {
            marked.push_back(area_around(page_index, box_of(broken)));
            marked.push_back(area_around(page_index, box_of(continued)));
            return;
        }
    }
}

}  // namespace

Result<std::vector<RedactionArea>> mark_text_for_redaction(Document& document, std::string_view text,
                                                           bool case_insensitive) {
    std::vector<RedactionArea> marked;
    if (text.empty()) return marked;
    const std::string needle = case_insensitive ? lowercase_text(text) : std::string(text);
    // Every page's text is read before the first annotation changes the document.
    auto extraction = OSTRIVEL_TRY(start_text_extraction(document, TextExtractionOptions{.keep_outside_crop_box = true}));
    for (uint64_t index = 0; index < extraction.pages.size(); ++index) {
        const PageText page = OSTRIVEL_TRY(extract_page_text(extraction, index));
        for (size_t l = 0; l < page.lines.size(); ++l) {
            mark_line(page.lines[l], needle, case_insensitive, page.page_index, marked);
            if (l + 1 < page.lines.size())
                mark_line_break(page.lines[l], page.lines[l + 1], needle, case_insensitive, page.page_index, marked);
        }
    }
    const std::vector<PageInfo> pages = std::move(extraction.pages);
    extraction = TextExtraction();
    // One /Annots update per page: the same result as adding the annotations one by one.
    for (size_t first = 0; first < marked.size();) {
        size_t last = first;
        while (last < marked.size() && marked[last].page_index == marked[first].page_index) ++last;
        OSTRIVEL_TRY(annotate_page(document, pages[marked[first].page_index],
                                   std::span(marked).subspan(first, last - first)));
        first = last;
    }
    return marked;
}

}  // namespace ostrivel
