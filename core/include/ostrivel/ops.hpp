// Document assembly: moving objects between numbering spaces and dense renumbering.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "ostrivel/document.hpp"

namespace ostrivel {

// ---------------------------------------------------------------------------------------------
// Renumbering

// Old object number -> new id. The generation of a reference plays no part in the lookup, so one
// entry serves every generation of a number. Only ever looked up, never iterated.
using RenumberMap = std::unordered_map<uint32_t, ObjectId>;

// What becomes of a reference whose number the map does not hold.
enum class UnmappedReference : uint8_t {
    // It keeps its old number: the map renames some objects and leaves the others alone.
    Keep,
    // It becomes null: the value moves into another numbering, where the old number could name
    // an unrelated object.
    Null,
};

// Rewrites, in place, every reference inside the value (arrays, dictionaries and stream
// dictionaries; never stream data) whose number the map holds to the map's id. References are
// not followed. Cannot fail.
void rewrite_references(PdfObject& value, const RenumberMap& map,
                        UnmappedReference unmapped = UnmappedReference::Keep);

// Numbers the document densely: drops what the trailer cannot reach, makes the catalog 1 0 and
// numbers every other object 2 0, 3 0, ... in the order of its old number (of several generations
// of one number the highest survives), rewrites every reference (a reference to an object the
// table does not hold becomes null), sets the trailer /Size and releases the source bytes.
// Fails only when the trailer has no indirect /Root; the pruning is then already done.
Status renumber_objects(Document& document);

}  // namespace ostrivel
