// Steps shared by merging and page extraction.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "ostrivel/ops.hpp"

namespace ostrivel::ops_detail {

// The number after the highest one the table holds (1 for an empty table), saturating.
uint32_t next_free_number(const Document& document);

// Copying from a document that still carries /Encrypt would write its enciphered strings and
// streams as if they were plain.
Status require_decrypted(const Document& document);

// Writes onto a copied page what it inherited from its page tree: /Parent 2 0 R, the media box as
// four reals, the crop box when it differs from the media box, /Rotate when it is not 0, /Type
// /Page when `set_type`, and, when the page has no /Resources of its own, the dictionary that
// `inherited_resources()` makes.
template <class MakeResources>
void set_page_attributes(Dictionary& page, const PageInfo& info, bool set_type, MakeResources&& inherited_resources);

// Whether the value holds more than `limit` values, counting itself and every element and entry
// nested in it; stops counting past the limit.
bool node_count_exceeds(const PdfObject& value, size_t limit);
bool node_count_exceeds(const Dictionary& value, size_t limit);

// The page tree 2 0 of a document under construction lists `pages` in order.
void set_page_tree(Document& out, const std::vector<ObjectId>& pages);

// Whether the form's /NeedAppearances is true: its viewers are to make new appearances.
bool needs_appearances(const Document& source, const Dictionary& acroform);

// Stores the /AcroForm of a document under construction and names it in its catalog 1 0: the
// fields, and the default resources and appearance when given.
void add_acroform(Document& out, Array fields, std::optional<PdfObject> default_resources,
                  std::optional<PdfObject> default_appearance, bool need_appearances);

// The names of a source's contents, none gathered yet, with the parsing budget of its pages.
std::shared_ptr<ResourceNames> new_resource_names(const Document& source);

// The page's resources (its own or inherited, `page.resources`, not null) without the entries that nothing on
// the page names: not its content, nor a form without resources of its own that it draws, nor an
// appearance stream of its annotations without resources of its own. None when nothing would
// be dropped, or when the names cannot all be known (a content that cannot be read or parsed,
// a Type 3 font or a pattern drawing with the page's resources, the parsing budget spent); the
// page then keeps all its resources. Category dictionaries come out direct; their entries stay
// as they were.
std::optional<Dictionary> used_resources(const Document& source, const PageInfo& page, const Dictionary& page_dict,
                                         ResourceNames& cache);

// ---------------------------------------------------------------------------------------------

Array rectangle_array(const Rectangle& box);
bool same_rectangle(const Rectangle& a, const Rectangle& b);

template <class MakeResources>
void set_page_attributes(Dictionary& page, const PageInfo& info, bool set_type, MakeResources&& inherited_resources) {
    if (set_type) page.set("Type", PdfObject::name("Page"));
    page.set("Parent", ObjectId{2, 0});
    page.set("MediaBox", rectangle_array(info.media_box));
    if (!same_rectangle(info.crop_box, info.media_box)) page.set("CropBox", rectangle_array(info.crop_box));
    if (info.rotate != 0) page.set("Rotate", PdfObject(int64_t(info.rotate)));
    if (!page.contains("Resources")) page.set("Resources", inherited_resources());
}

}  // namespace ostrivel::ops_detail
