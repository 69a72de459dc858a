// What the report and the model checks share inside the module.
#pragma once

#include <string>
#include <unordered_map>

#include "ostrivel/validate.hpp"

namespace ostrivel::validate_detail {

// The entry of `key` when it holds a value. An entry that is null, or a reference to an object
// the file does not hold, counts as absent, as the PDF standard reads it; one whose reference
// chain cannot be followed (a loop) counts as present, since nothing shows it to be null.
const PdfObject* entry_with_value(const Document& document, const Dictionary& dictionary, std::string_view key);

// A finding whose message is made valid UTF-8 here, whatever bytes went into it.
Finding make_finding(std::string code, std::string message, std::optional<ObjectId> obj_ref, Severity severity);

// Checks dictionaries against models, remembering along the way which page-tree nodes hold (or
// inherit) which keys, so that many pages under one node walk their /Parent chain once.
class ArlingtonChecker {
public:
    ArlingtonChecker(const Document& document, const ArlingtonModelSet& models, bool is_pdf2)
        : document_(document), models_(models), is_pdf2_(is_pdf2) {}

    // False, with no finding, when the set holds no model of that name.
    bool check(std::string_view model_name, ObjectId id, const Dictionary& dictionary,
               std::vector<Finding>& findings);

private:
    // Whether an ancestor reached through /Parent holds `key`.
    bool inherits(const Dictionary& dictionary, const std::string& key);

    struct NodeKey {
        ObjectId node;
        const std::string* key;  // a row's key, owned by the model set
        friend bool operator==(const NodeKey&, const NodeKey&) = default;
    };
    struct NodeKeyHash {
        size_t operator()(const NodeKey& k) const noexcept {
            return ObjectIdHash{}(k.node) ^ (std::hash<const void*>{}(k.key) * 31);
        }
    };

    const Document& document_;
    const ArlingtonModelSet& models_;
    bool is_pdf2_;
    std::unordered_map<NodeKey, bool, NodeKeyHash> inherited_;
};

}  // namespace ostrivel::validate_detail
