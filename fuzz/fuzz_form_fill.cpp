// The form-fill text of the C interface, read and filled into a small form with a field of
// every kind: what a host passes in is outside input.
#include <string>

#include "fuzz_target.hpp"
#include "ostrivel/document.hpp"
#include "ostrivel/forms.hpp"
#include "ostrivel/writer.hpp"

using namespace ostrivel;

namespace {

// Object 2 0 is used directly as the page tree node, both as the page's /Parent and as the
// dictionary that gets /Kids and /Count, so the page is reachable only if new_document puts that
// node there.
Document form() {
    Document document = new_document();
    Dictionary page;
    page.set("Type", PdfObject::name("Page"));
    page.set("Parent", ObjectId{2, 0});
    page.set("MediaBox", Array{PdfObject(0), PdfObject(0), PdfObject(612), PdfObject(792)});
    ObjectId page_id{add_object(document, std::move(page)), 0};
    Dictionary* pages = document.object_table[ObjectId{2, 0}].dict();
    pages->set("Kids", Array{page_id});
    pages->set("Count", 1);
    const FieldKind kinds[] = {FieldKind::Text, FieldKind::Checkbox, FieldKind::Radio, FieldKind::PushButton,
                               FieldKind::ComboBox, FieldKind::ListBox, FieldKind::Signature};
    // Each field is 20 units tall and the next one starts 40 lower, so the seven kinds sit at
    // 700–720, 660–680, down to 460–480, well clear of the multiline field at 100–160.
    double y = 700;
    for (FieldKind kind : kinds) {
        BuilderField field;
        field.kind = kind;
        field.name = std::string(field_kind_name(kind));
        field.rect[0] = 50, field.rect[1] = y, field.rect[2] = 250, field.rect[3] = y + 20;
        y -= 40;
        (void)add_builder_form_field(document, field);
    }
    BuilderField multiline;
    multiline.name = "Multiline";
    // Only the flags and the taller rect set this field apart; its kind stays whatever
    // BuilderField starts with, so the text's line breaks meet a field of more than one line.
    multiline.flags = 0x1000;
    multiline.rect[0] = 50, multiline.rect[1] = 100, multiline.rect[2] = 250, multiline.rect[3] = 160;
    (void)add_builder_form_field(document, multiline);
    return document;
}

}  // namespace

OSTRIVEL_FUZZ_TARGET(form_fill) {
    std::string_view json(reinterpret_cast<const char*>(data), size);
    auto values = parse_flat_json_object(json);
    if (!values.ok()) return 0;
    // The form is built once, on the first call, and each input gets its own copy, so one input's
    // values never carry into the next and the build cost is not paid per run.
    static const Document blank = form();
    Document document = blank;
    // Any object that parse_flat_json_object accepts must fill without error; a failure here
    // traps, and the fuzzer reports it as a crash. The write that follows only has to finish.
    if (!fill_form_fields(document, *values).ok()) __builtin_trap();
    (void)write_document(document, WriteOptions{});
    return 0;
}
