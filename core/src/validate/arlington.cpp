// Arlington models: reading TSV model files and checking dictionaries against their rows.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "validate/internal.hpp"

namespace ostrivel {

namespace {

// Tests exactly the six characters std::isspace accepts in the C locale, so trimming does not
// depend on the process locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Strips those characters from both ends only; inner spaces stay, so " name ;dictionary " becomes
// "name ;dictionary", and a view of nothing but spaces becomes empty.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// The first seven tab-separated fields of a line, or false when it has fewer.
bool split_fields(std::string_view line, std::string_view (&fields)[7]) {
    // Counting stops at the seventh field, so anything after the seventh tab is ignored and the
    // seventh field ends at the next tab: "a\tb\tc\td\te\tf\tg\th" gives a to g. An empty line
    // yields one empty field and a count of 1, so it is rejected like any line of six fields or
    // fewer.
    size_t count = 0, start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        // With no further tab the field runs to the end of the line.
        std::string_view field = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (count < 7) fields[count] = field;
        ++count;
        if (count >= 7 || tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return count >= 7;
}

}  // namespace

Result<ArlingtonModel> parse_arlington_tsv(std::string_view text) {
    ArlingtonModel rows;
    size_t start = 0;
    bool header = true;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line;
        if (end == std::string_view::npos) {
            // A last line without a line feed keeps a carriage return it ends with.
            line = text.substr(start);
            start = text.size();
        } else {
            line = text.substr(start, end - start);
            // Only one carriage return right before the line feed is removed, so CRLF text splits
            // like LF text.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            start = end + 1;
        }
        // The flag is cleared on the first line read, before the blank-line test, so an empty
        // first line still counts as the header.
        if (header) {
            header = false;
            continue;
        }
        if (trim(line).empty()) continue;
        std::string_view fields[7];
        if (!split_fields(line, fields)) continue;
        // The count is tested before each push: exactly kMaxArlingtonRowsPerModel rows load, and
        // the next well-formed row fails the whole parse.
        if (rows.size() >= kMaxArlingtonRowsPerModel)
            return PdfError::security_limit("Arlington model has more than " +
                                            std::to_string(kMaxArlingtonRowsPerModel) + " rows");
        rows.push_back({std::string(trim(fields[0])), std::string(trim(fields[1])), std::string(trim(fields[2])),
                        std::string(trim(fields[3])), std::string(trim(fields[4])), std::string(trim(fields[5])),
                        std::string(trim(fields[6]))});
    }
    return rows;
}

namespace {

// Deleter for unique_ptr, so every return path of the reader closes the file.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The whole file, or the io_error_text of what went wrong; bounded by kMaxArlingtonFileBytes.
Result<std::string> read_model_file(const std::filesystem::path& path) {
    // Cleared first so a stale errno from earlier calls is not reported; when fopen or fread fails
    // without setting it, EIO is reported instead.
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.string().c_str(), "rb"));
    if (!file) return PdfError::io(io_error_text(errno ? errno : EIO));
    std::string text;
    char buffer[1 << 14];
    for (;;) {
        size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        if (n > 0) {
            // Tested before appending, so the text never grows past the limit: a file of exactly
            // kMaxArlingtonFileBytes bytes loads, one byte more is refused.
            if (text.size() + n > kMaxArlingtonFileBytes)
                return PdfError::security_limit("Arlington model file " + lossy_utf8(path.string()) +
                                                " is larger than " + std::to_string(kMaxArlingtonFileBytes) +
                                                " bytes");
            text.append(buffer, n);
        }
        // A short read means end of file or an error, which ferror tells apart; a file whose size
        // is a multiple of the buffer ends on a further read of 0 bytes.
        if (n < sizeof buffer) {
            if (std::ferror(file.get())) return PdfError::io(io_error_text(errno ? errno : EIO));
            break;
        }
    }
    return text;
}

}  // namespace

// Reads every entry whose name ends in ".tsv" into a map keyed by its stem; a listing error or any
// file that fails to open, read, decode as UTF-8 or parse fails the whole load rather than giving
// a partial set. A stem that is not valid UTF-8 is stored under the empty name.
Result<ArlingtonModelSet> load_arlington_dir(const std::string& directory) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(fs::path(directory), ec);
    if (ec) return PdfError::io("Failed reading Arlington TSV dir " + directory + ": " + io_error_text(ec.value()));
    ArlingtonModelSet models;
    // increment(ec) reports errors through ec instead of throwing; the break leaves ec set for the
    // check after the loop.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        std::string name = path.filename().string();
        // The extension is the text after the last dot; a leading dot alone does not start one.
        size_t dot = name.rfind('.');
        // The comparison is exact and case-sensitive: "Catalog.tsv" is read while "Catalog.TSV",
        // "Catalog.tsv.bak", ".tsv" and "tsv" are skipped. Directories are not filtered here, so
        // one named X.tsv reaches read_model_file and fails the load.
        if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "tsv") != 0) continue;
        std::string stem = name.substr(0, dot);
        if (!is_valid_utf8(stem)) stem.clear();
        std::string shown = lossy_utf8(path.string());
        auto text = read_model_file(path);
        if (!text.ok()) {
            // Limit errors pass through unchanged; only I/O errors get the file's path added.
            if (text.error().kind != ErrorKind::Io) return std::move(text).error();
            return PdfError::io("Failed reading " + shown + ": " + text.error().detail);
        }
        if (!is_valid_utf8(*text)) return PdfError::io("Failed reading " + shown + ": stream did not contain valid UTF-8");
        ArlingtonModel rows = OSTRIVEL_TRY(parse_arlington_tsv(*text));
        // Only a stem not yet in the map counts toward the limit, and it is tested after the file
        // was read and parsed; an empty file gives zero rows yet still counts as a model.
        if (!models.contains(stem) && models.size() >= kMaxArlingtonModels)
            return PdfError::security_limit("Arlington model directory holds more than " +
                                            std::to_string(kMaxArlingtonModels) + " models");
        models[stem] = std::move(rows);
    }
    // A listing that breaks off would leave a model set that quietly checks less.
    if (ec) return PdfError::io("Failed reading Arlington TSV dir " + directory + ": " + io_error_text(ec.value()));
    return models;
}

// ---------------------------------------------------------------------------------------------
// Checks

namespace {

// Whether one type name of a row admits a value of this kind.
bool type_name_accepts(std::string_view name, ObjectKind kind) {
    // Comparison is exact and case-sensitive, so "Array" or "STRING" admit nothing. An integer
    // fits number, integer and bitmask, a real only number. Null and reference kinds admit no
    // name: the caller passes resolved kinds and treats null values as absent.
    switch (kind) {
    case ObjectKind::Boolean: return name == "boolean";
    case ObjectKind::Integer: return name == "number" || name == "integer" || name == "bitmask";
    case ObjectKind::Real: return name == "number";
    case ObjectKind::String:
        return name == "date" || name == "string" || name == "string-byte" || name == "string-text" ||
               name == "string-ascii";
    case ObjectKind::Name: return name == "name";
    case ObjectKind::Array: return name == "rectangle" || name == "matrix" || name == "array";
    case ObjectKind::Dictionary: return name == "name-tree" || name == "number-tree" || name == "dictionary";
    case ObjectKind::Stream: return name == "stream";
    case ObjectKind::Null:
    case ObjectKind::Reference: return false;
    }
    // Reached only for a kind value outside the enumerators listed above.
    return false;
}

// Whether a row's type text admits a value of this kind. A piece fn:SinceVersion(v,type) is read
// as its type; the other fn: predicates depend on context the model does not carry here, so
// they admit every value.
bool type_accepts(std::string_view type, ObjectKind kind) {
    // Each semicolon-separated piece is trimmed and tried in turn, and the first that admits the
    // kind wins. For "fn:SinceVersion(1.6,array);stream" an array passes on the first piece
    // through the text after the comma; for "fn:Deprecated(2.0,array)" any value passes; an empty
    // type never matches. A SinceVersion piece with no comma admits nothing and the next piece is
    // tried, while one not ending in ")" falls to the generic fn: branch.
    for (;;) {
        size_t semicolon = type.find(';');
        std::string_view piece = trim(type.substr(0, semicolon));
        constexpr std::string_view kSince = "fn:SinceVersion(";
        if (piece.starts_with(kSince) && piece.ends_with(")")) {
            std::string_view inner = piece.substr(kSince.size(), piece.size() - kSince.size() - 1);
            size_t comma = inner.find(',');
            if (comma != std::string_view::npos && type_name_accepts(trim(inner.substr(comma + 1)), kind)) return true;
        } else if (piece.starts_with("fn:")) {
            return true;
        } else if (type_name_accepts(piece, kind)) {
            return true;
        }
        // The last piece was tried and none admitted the kind.
        if (semicolon == std::string_view::npos) return false;
        type.remove_prefix(semicolon + 1);
    }
}

}  // namespace

namespace validate_detail {

// Gives the entry unresolved, so the caller can still see whether it was written as a reference;
// an entry that resolves to null counts as absent, while one whose resolution fails still counts
// as present.
const PdfObject* entry_with_value(const Document& document, const Dictionary& dictionary, std::string_view key) {
    const PdfObject* value = dictionary.get(key);
    if (!value) return nullptr;
    auto resolved = resolve(document, *value);
    return resolved.ok() && (*resolved)->is_null() ? nullptr : value;
}

// Only the message goes through lossy_utf8, so key bytes that are not UTF-8 show there as U+FFFD.
Finding make_finding(std::string code, std::string message, std::optional<ObjectId> obj_ref, Severity severity) {
    return Finding{std::move(code), lossy_utf8(message), obj_ref, severity};
}

// The cache key pairs a parent's reference with the address of the key string, which is the row's
// key inside the model, so one walk serves every later dictionary under the same parent for the
// same row. Parents written directly are followed but not cached, and the starting dictionary
// itself is not examined.
bool ArlingtonChecker::inherits(const Dictionary& dictionary, const std::string& key) {
    // Walk up at most max_recursion_depth parents, stopping at a node already answered, at a
    // loop, or at the first node holding the key; then remember the answer for every node met.
    std::vector<ObjectId> path;
    const PdfObject* parent = dictionary.get("Parent");
    bool found = false;
    for (uint64_t depth = 0; parent && depth < document_.limits.max_recursion_depth; ++depth) {
        if (const ObjectId* ref = parent->as_reference()) {
            auto known = inherited_.find(NodeKey{*ref, &key});
            if (known != inherited_.end()) {
                found = known->second;
                break;
            }
            // A reference already on this walk means a /Parent loop: the walk ends with the key
            // not found, as for 1 -> 2 -> 3 -> 2.
            if (std::find(path.begin(), path.end(), *ref) != path.end()) break;
            path.push_back(*ref);
        }
        auto resolved = resolve(document_, *parent);
        // An unresolvable or non-dictionary parent ends the walk with the key not found.
        if (!resolved.ok()) break;
        const Dictionary* node = (*resolved)->dict();
        if (!node) break;
        if (entry_with_value(document_, *node, key)) {
            found = true;
            break;
        }
        parent = node->get("Parent");
    }
    // emplace leaves existing entries alone; each node walked receives the same answer, true when
    // the key was met at or above it.
    for (ObjectId id : path) inherited_.emplace(NodeKey{id, &key}, found);
    return found;
}

// Returns false with no findings when the set holds no such model. Otherwise rows are tested in
// model order, several rows for one key each on their own, and a present value yields its findings
// in the order deprecated, indirect, type. Rows whose key holds '*' anywhere are skipped.
bool ArlingtonChecker::check(std::string_view model_name, ObjectId id, const Dictionary& dictionary,
                             std::vector<Finding>& findings) {
    auto model = models_.find(model_name);
    if (model == models_.end()) return false;
    const std::string prefix = "ARLINGTON-" + std::string(model_name) + "-";
    const std::string name(model_name);
    for (const ArlingtonKeyRow& row : model->second) {
        if (row.key.find('*') != std::string::npos) continue;
        const PdfObject* value = entry_with_value(document_, dictionary, row.key);
        if (!value) {
            // Only the exact text "TRUE" makes a key required or inheritable; "true" or an
            // fn:IsRequired predicate asks nothing, and parents are searched only for an
            // inheritable row.
            if (row.required == "TRUE" && !(row.inheritable == "TRUE" && inherits(dictionary, row.key)))
                findings.push_back(make_finding(prefix + "REQUIRED", name + " missing required key /" + row.key, id,
                                                Severity::Error));
            continue;
        }
        // Only the exact text "2.0", and only in a PDF 2.0 document; a row deprecated in "1.3" is
        // never reported.
        if (is_pdf2_ && row.deprecated == "2.0")
            findings.push_back(make_finding(prefix + "DEPRECATED-2.0",
                                            name + " key /" + row.key + " is deprecated in PDF 2.0", id,
                                            Severity::Warning));
        // Judged on the unresolved entry; any text but "TRUE", such as "[FALSE];[TRUE]", asks
        // nothing.
        if (row.indirect == "TRUE" && !value->as_reference())
            findings.push_back(make_finding(prefix + "INDIRECT",
                                            name + " key /" + row.key + " must be an indirect reference", id,
                                            Severity::Error));
        auto resolved = resolve(document_, *value);
        // A value that cannot be resolved gets no type check.
        if (!resolved.ok()) continue;
        if (!type_accepts(row.type, (*resolved)->kind()))
            findings.push_back(make_finding(prefix + "TYPE",
                                            name + " key /" + row.key + " has invalid type for Arlington spec '" +
                                                row.type + "'",
                                            id, Severity::Error));
    }
    return true;
}

}  // namespace validate_detail

void check_arlington(const Document& document, std::string_view model_name, ObjectId id,
                     const Dictionary& dictionary, bool is_pdf2, const ArlingtonModelSet& models,
                     std::vector<Finding>& findings) {
    // A new checker per call, so its inheritance cache lasts for one dictionary; whether the model
    // was found is not passed on.
    validate_detail::ArlingtonChecker(document, models, is_pdf2).check(model_name, id, dictionary, findings);
}

}  // namespace ostrivel
