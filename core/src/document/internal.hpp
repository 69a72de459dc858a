// Helpers shared by the loading code of the document module.
#pragma once

#include <algorithm>
#include <optional>
#include <utility>

#include "object/arithmetic.hpp"
#include "ostrivel/document.hpp"
#include "ostrivel/syntax.hpp"

namespace ostrivel::detail {


// Bounds the bytes read by object parses at file offsets during one load. On ordinary files every
// object is read once and objects do not overlap, so the total stays near the file size. Offsets
// chosen to make objects overlap (strings nested inside strings, each the start of an object)
// would otherwise cost time and memory quadratic in the file size.
class ParseBudget {
public:
    static constexpr uint64_t kFactor = 16;
    explicit ParseBudget(uint64_t input_size) : left_(input_size * kFactor + (uint64_t(1) << 20)) {}

    bool available() const { return left_ > 0; }
    void charge(uint64_t bytes) { left_ -= std::min(left_, bytes); }
    // Charges a read that started at `start` and ended at the lexer's position, or failed with
    // `error` (a string left open was read to the end of the input).
    void charge(const Lexer& lx, const PdfError* error, uint64_t start);

private:
    uint64_t left_;
};

// Reads "N G obj" at the lexer's position and the object after it: Null when "endobj" follows at
// once or the input ends. With a context, a stream's indirect /Length is looked up through the
// cross-reference entries. None when there is no such header or the object does not parse.
std::optional<std::pair<ObjectId, PdfObject>> read_indirect_object(Lexer& lx, const Limits& limits,
                                                                  const XrefContext* context, ParseBudget& budget);

}  // namespace ostrivel::detail
