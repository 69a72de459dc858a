/*
 * Builds a fresh document and adds objects to its table. new_document makes a catalog at 1 0 whose
 * /Pages points to an empty page tree at 2 0, with a trailer naming that catalog as /Root, /Size 3
 * and version 2.0; add_object stores a value under a new number with generation 0 and returns that
 * number.
 */
#include "ostrivel/document.hpp"

namespace ostrivel {

Document new_document() {
    Document doc;
    doc.object_table[{1, 0}] = Dictionary{{"Type", PdfObject::name("Catalog")}, {"Pages", ObjectId{2, 0}}};
    doc.object_table[{2, 0}] =
        Dictionary{{"Type", PdfObject::name("Pages")}, {"Kids", Array{}}, {"Count", 0}};
    doc.trailer.set("Root", ObjectId{1, 0});
    doc.trailer.set("Size", 3);
    doc.header_version = {2, 0};
    doc.effective_version = {2, 0};
    return doc;
}

uint32_t add_object(Document& document, PdfObject object) {
    auto& table = document.object_table;
    uint32_t number = 1;
    if (!table.empty()) {
        uint32_t largest = table.rbegin()->first.number;
        if (largest < UINT32_MAX) {
            number = largest + 1;
        } else {
            // The top number is taken (only a hostile file does that): use the lowest free one.
            number = 1;
            // Ids come in ascending order, so the number climbs past each taken one and stops at
            // the first gap: with numbers 1, 2, 4 and UINT32_MAX taken, it ends at 3.
            for (const auto& [id, _] : table) {
                if (id.number > number) break;
                if (id.number == number) ++number;
            }
        }
    }
    table.emplace(ObjectId{number, 0}, std::move(object));
    return number;
}

}  // namespace ostrivel
