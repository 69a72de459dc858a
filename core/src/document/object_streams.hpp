// Object streams as the loader uses them: each stream's own objects parsed once, and its
// /Extends chain.
#pragma once

#include <map>
#include <vector>

#include "ostrivel/document.hpp"

namespace ostrivel {

using ObjectStreamObjects = std::map<uint32_t, PdfObject>;

// The objects of one object stream itself (its header pairs), without its extensions.
// An object whose parse passes a bound of the limits is left out, the error going to `bound`.
Result<ObjectStreamObjects> parse_object_stream(const PdfStream& stream, const Limits& limits,
                                                PdfError* bound = nullptr);

// `stream_number` followed by the streams it extends, as far as they exist and do not repeat,
// to at most max_recursion_depth levels; empty when `stream_number` is no stream of generation 0.
std::vector<uint32_t> object_stream_chain(const ObjectTable& table, uint32_t stream_number, const Limits& limits);

}  // namespace ostrivel
