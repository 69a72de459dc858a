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

// Reads the object after an object header "N G obj" that the lexer has just read: Null when
// "endobj" follows at once or the input ends. With `lengths`, a stream's indirect /Length is
// looked up through it. None when the object does not parse. `start` is where the header began.
// Where it does not parse because it passes a bound of the limits, that error goes to `bound`.
std::optional<PdfObject> read_object_after_header(Lexer& lx, const Limits& limits, const StreamLengthLookup* lengths,
                                                  ParseBudget& budget, uint64_t start, PdfError* bound = nullptr);

// Reads "N G obj" at the lexer's position and the object after it; none when there is no such
// header or the object does not parse.
std::optional<std::pair<ObjectId, PdfObject>> read_indirect_object(Lexer& lx, const Limits& limits,
                                                                  const StreamLengthLookup* lengths,
                                                                  ParseBudget& budget);

// Scans the whole file from `from` for object headers "N G obj" that begin after TAB, LF, CR or
// space (or at `from` itself): the last header found for each number, as in-use entries with
// offsets counted from `from`, at most max_objects numbers. With `trailers`, every "trailer"
// keyword's dictionary is merged into it, later keys winning.
XrefEntries scan_object_headers(ByteView file, uint64_t from, const Limits& limits, Dictionary* trailers);

}  // namespace ostrivel::detail
