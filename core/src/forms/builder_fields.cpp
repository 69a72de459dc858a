// Form fields of generated documents: one dictionary that is both field and widget.
#include "internal.hpp"
#include "ostrivel/forms.hpp"
#include "ostrivel/writer.hpp"

namespace ostrivel {

using namespace forms_internal;

namespace {

// Maps each kind to its /FT name; Text, and any value outside the enumerators, fall through to Tx.
std::string_view field_type(FieldKind kind) {
    switch (kind) {
        case FieldKind::Checkbox:
        case FieldKind::Radio:
        case FieldKind::PushButton: return "Btn";
        case FieldKind::ComboBox:
        case FieldKind::ListBox: return "Ch";
        case FieldKind::Signature: return "Sig";
        case FieldKind::Text: break;
    }
    return "Tx";
}

// Adds the kind's own field-flag bit on top of the caller's flags, so a radio with flags 1 stores
// 0x8001 = 32769. Check boxes, list boxes, text and signatures get no bit.
uint32_t kind_flags(FieldKind kind, uint32_t flags) {
    switch (kind) {
        case FieldKind::Radio: return flags | 0x8000;
        case FieldKind::PushButton: return flags | 0x10000;
        case FieldKind::ComboBox: return flags | 0x20000;
        default: return flags;
    }
}

}  // namespace

// Looks up the document's pages in order and treats page_index as a position in that list.
Result<ObjectId> add_builder_form_field(Document& document, const BuilderField& request) {
    std::vector<PageInfo> pages = OSTRIVEL_TRY(list_pages(document));
    std::vector<ObjectId> page_ids;
    page_ids.reserve(pages.size());
    for (const PageInfo& page : pages) page_ids.push_back(page.id);
    return add_builder_form_field(document, request, page_ids);
}

Result<ObjectId> add_builder_form_field(Document& document, const BuilderField& request,
                                        std::span<const ObjectId> page_ids) {
    // This check runs before ensure_acroform, so a bad index leaves the document without any new
    // object.
    if (request.page_index >= page_ids.size())
        return PdfError::acroform("Page index " + std::to_string(request.page_index) + " out of bounds");
    ObjectId page = page_ids[request.page_index];
    // Runs before the appearance is built, so a new AcroForm's font and dictionary take the lower
    // object numbers.
    ObjectId acroform = OSTRIVEL_TRY(ensure_acroform(document));

    // The same clamped size feeds both the appearance and /DA, which keeps only one decimal.
    double size = usable_font_size(request.font_size);
    uint32_t flags = kind_flags(request.kind, request.flags);
    // Corners are kept as given; the appearance uses their absolute differences, so reversed
    // corners still give a positive box.
    Rectangle box{request.rect[0], request.rect[1], request.rect[2], request.rect[3]};
    PdfObject appearance =
        build_field_appearance(document, request.kind, box, request.value, size, request.quadding, flags);

    Dictionary field;
    field.set("Type", PdfObject::name("Annot"));
    field.set("Subtype", PdfObject::name("Widget"));
    field.set("FT", PdfObject::name(field_type(request.kind)));
    field.set("T", form_text_string(request.name));
    field.set("Ff", int64_t(flags));
    field.set("Q", request.quadding);
    field.set("DA", PdfObject::string("/Helv " + format_fixed(size, 1) + " Tf 0 g"));
    field.set("P", page);
    // 4 is the Print annotation flag.
    field.set("F", 4);
    field.set("Rect", Array{PdfObject(request.rect[0]), PdfObject(request.rect[1]), PdfObject(request.rect[2]),
                            PdfObject(request.rect[3])});
    Dictionary ap;
    ap.set("N", std::move(appearance));
    field.set("AP", std::move(ap));
    if (request.kind == FieldKind::Checkbox) {
        // The value and the shown state are the same name, and Yes matches the on state that
        // build_field_appearance creates.
        PdfObject state = PdfObject::name(is_checked_value(request.value) ? "Yes" : "Off");
        field.set("V", state);
        field.set("AS", std::move(state));
    } else if (!(request.kind == FieldKind::Text && (flags & kPasswordFlag))) {
        // As when filling: a password field shows asterisks and never stores its value.
        field.set("V", form_text_string(request.value));
    }
    if (!request.options.empty()) {
        Array options;
        for (const std::string& option : request.options) options.push_back(form_text_string(option));
        field.set("Opt", std::move(options));
    }
    ObjectId id{add_object(document, std::move(field)), 0};

    // A /Fields entry that is present but not a direct array is left untouched.
    if (Dictionary* form = stored_dictionary(document, acroform)) {
        PdfObject* fields = form->get("Fields");
        if (!fields)
            form->set("Fields", Array{id});
        else if (Array* array = fields->as_array())
            array->push_back(id);
    }

    // /Annots is rebuilt as a direct array on the page. An indirect array is copied rather than
    // edited, and an entry that does not resolve to an array is replaced by one holding only the
    // new field.
    const PdfObject* page_object = OSTRIVEL_TRY(object_at(document, page));
    if (const Dictionary* page_dict = page_object->dict()) {
        Array annots;
        if (const PdfObject* existing = page_dict->get("Annots")) {
            auto resolved = resolve(document, *existing);
            if (resolved.ok())
                if (const Array* array = (*resolved)->as_array()) annots = *array;
        }
        annots.push_back(id);
        if (Dictionary* dict = stored_dictionary(document, page)) dict->set("Annots", std::move(annots));
    }
    return id;
}

}  // namespace ostrivel
