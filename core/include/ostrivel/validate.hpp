// Validation: a fixed set of ISO 32000-2 checks on a loaded document and, when model files are
// given, checks of its catalog, interactive form and pages against the Arlington PDF Model; the
// report and its JSON form; the loader of a directory of Arlington TSV files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrivel/document.hpp"

namespace ostrivel {

// ---------------------------------------------------------------------------------------------
// Report

enum class Severity : uint8_t {
    Error = 0,    // the document is not valid
    Warning = 1,  // reported, no effect on the verdict
};

struct Finding {
    std::string code;     // "ISO-32000-2-<clause>" or "ARLINGTON-<model>-<check>"
    std::string message;  // always valid UTF-8
    std::optional<ObjectId> obj_ref;  // the object the finding is about; none for the document
    Severity severity = Severity::Error;

    friend bool operator==(const Finding&, const Finding&) = default;
};

struct ValidationReport {
    bool is_valid = true;     // no finding of severity Error
    std::string pdf_version;  // effective version, "2.0"
    uint64_t page_count = 0;  // 0 when the page tree cannot be walked
    uint64_t arlington_models_loaded = 0;
    std::vector<Finding> findings;  // in the order the checks ran
};

// ---------------------------------------------------------------------------------------------
// Arlington models

// One data row of a model file: its first seven columns, trimmed. Only exact texts switch a
// check on: `required` "TRUE", `indirect` "TRUE", `inheritable` "TRUE", `deprecated` "2.0";
// anything else (FALSE, a predicate such as fn:IsRequired(...)) leaves it off.
struct ArlingtonKeyRow {
    std::string key;   // a key holding "*" is a wildcard row and never tested
    std::string type;  // allowed type names separated by ";"
    std::string since;
    std::string deprecated;
    std::string required;
    std::string indirect;
    std::string inheritable;

    friend bool operator==(const ArlingtonKeyRow&, const ArlingtonKeyRow&) = default;
};

// The rows of one model file in file order (a key may appear in several rows).
using ArlingtonModel = std::vector<ArlingtonKeyRow>;
// Models by name, the file name without ".tsv" (Catalog, PageObject, ...).
using ArlingtonModelSet = std::map<std::string, ArlingtonModel, std::less<>>;

// Bounds on what the loader reads: far above the published model set (613 files, the largest
// about 11 KB and 54 rows), and small enough that checking every page against the rows stays
// cheap. Past any of them the load fails with SecurityLimit.
inline constexpr uint64_t kMaxArlingtonFileBytes = 1 << 20;
inline constexpr uint64_t kMaxArlingtonRowsPerModel = 1024;
inline constexpr uint64_t kMaxArlingtonModels = 4096;

// The rows of one model file's text: lines split at LF (a CR before the LF goes with it), line 1
// is the header, blank lines and lines of fewer than seven tab-separated fields are skipped.
// Fails with SecurityLimit past kMaxArlingtonRowsPerModel rows.
Result<ArlingtonModel> parse_arlington_tsv(std::string_view text);

// Reads every "*.tsv" entry of a directory (not recursive) into a model set. Fails with Io
// "Failed reading Arlington TSV dir <dir>: <reason>" when the directory cannot be listed,
// "Failed reading <path>: <reason>" for the first file that cannot be read or is not UTF-8,
// or SecurityLimit past the bounds above; nothing is returned of a failed load.
Result<ArlingtonModelSet> load_arlington_dir(const std::string& directory);

// Appends the findings of one dictionary against the named model (none when the set has no such
// model): per row, in row order, a missing required key (an inheritable one is first looked up
// along the /Parent chain), a key deprecated in 2.0 (only when `is_pdf2`), a direct value where
// an indirect reference is required, and a value whose type the row does not allow. A key whose
// value is null, or a reference to an object the file does not hold, counts as absent.
void check_arlington(const Document& document, std::string_view model_name, ObjectId id,
                     const Dictionary& dictionary, bool is_pdf2, const ArlingtonModelSet& models,
                     std::vector<Finding>& findings);

// ---------------------------------------------------------------------------------------------
// Validation

// Runs every check; never fails and changes nothing. `models` may be null (no Arlington checks).
// A catalog whose /Pages is null or names a missing object lacks /Pages.
ValidationReport validate_document(const Document& document, const ArlingtonModelSet* models);

// The report as one compact JSON object: is_valid, pdf_version, page_count,
// arlington_models_loaded, findings [{severity, code, obj_ref ("12 0 R" or null), message}].
std::string validation_report_to_json(const ValidationReport& report);

// A number as the messages write it: the shortest text that reads back as the same value, with
// ".0" on whole numbers, and exponent form ("1e16", "2.5e-5") below 1e-4 and from 1e16 on.
std::string format_message_number(double value);

}  // namespace ostrivel
