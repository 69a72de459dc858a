// The PDF object model: the ten kinds of value every module reads, edits and writes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ostrivel/error.hpp"

namespace ostrivel {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline ByteView as_bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_chars(ByteView b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Immutable bytes shared between values: a whole source file, a decoded object stream, or a
// buffer made for one stream. Copies share the buffer; a loaded file's stream data points into
// the file's bytes instead of being copied per stream.
class SharedBytes {
public:
    SharedBytes() = default;
    SharedBytes(Bytes bytes)
        : owner_(std::make_shared<const Bytes>(std::move(bytes))), offset_(0), size_(owner_->size()) {}
    SharedBytes(std::shared_ptr<const Bytes> owner, size_t offset, size_t size)
        : owner_(std::move(owner)), offset_(offset), size_(size) {}

    ByteView view() const { return owner_ ? ByteView(owner_->data() + offset_, size_) : ByteView(); }
    const uint8_t* data() const { return view().data(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Bytes to_vector() const { auto v = view(); return Bytes(v.begin(), v.end()); }
    std::string_view as_string() const { return as_chars(view()); }

    friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
        auto x = a.view(), y = b.view();
        return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }

private:
    std::shared_ptr<const Bytes> owner_;
    size_t offset_ = 0;
    size_t size_ = 0;
};

struct PdfString {
    std::string bytes;  // raw bytes after escape or hex decoding
    bool is_hex = false;

    friend bool operator==(const PdfString&, const PdfString&) = default;
};

// A name without its slash: the raw bytes after #xx decoding (not necessarily UTF-8).
struct PdfName {
    std::string bytes;

    friend bool operator==(const PdfName&, const PdfName&) = default;
};

struct PdfObject;
struct DictEntry;

// Ordered map from key bytes to values, kept sorted by unsigned byte comparison. Inserting an
// existing key replaces its value.
class Dictionary {
public:
    Dictionary() = default;
    // The copy, move and destroy members, like size() and friends below, are defined after
    // DictEntry: clang instantiates vector members where they are written, and DictEntry is
    // still incomplete here.
    Dictionary(const Dictionary&);
    Dictionary(Dictionary&&) noexcept;
    Dictionary& operator=(const Dictionary&);
    Dictionary& operator=(Dictionary&&) noexcept;
    ~Dictionary();
    Dictionary(std::initializer_list<DictEntry> entries);
    // Builds from entries in any order in O(n log n); of equal keys the last one wins.
    static Dictionary from_entries(std::vector<DictEntry> entries);

    const PdfObject* get(std::string_view key) const;
    PdfObject* get(std::string_view key);
    bool contains(std::string_view key) const { return get(key) != nullptr; }
    // Inserts or replaces; returns the stored value.
    PdfObject& set(std::string_view key, PdfObject value);
    bool remove(std::string_view key);

    size_t size() const;
    bool empty() const;
    void clear();
    void reserve(size_t n);

    auto begin() const { return entries_.cbegin(); }
    auto end() const { return entries_.cend(); }
    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }

    friend bool operator==(const Dictionary& a, const Dictionary& b);

private:
    size_t lower_bound(std::string_view key) const;
    std::vector<DictEntry> entries_;
};

using Array = std::vector<PdfObject>;

struct PdfStream {
    Dictionary dict;
    SharedBytes data;  // stored (still encoded) bytes

    friend bool operator==(const PdfStream&, const PdfStream&) = default;
};

enum class ObjectKind : uint8_t {
    Null, Boolean, Integer, Real, String, Name, Array, Dictionary, Stream, Reference
};

struct PdfObject {
    using Value = std::variant<std::monostate, bool, int64_t, double, PdfString, PdfName, Array,
                               Dictionary, PdfStream, ObjectId>;
    Value value;

    PdfObject() = default;
    PdfObject(std::nullptr_t) {}
    PdfObject(bool b) : value(b) {}
    PdfObject(int i) : value(int64_t(i)) {}
    PdfObject(int64_t i) : value(i) {}
    PdfObject(uint32_t i) : value(int64_t(i)) {}
    PdfObject(double d) : value(d) {}
    PdfObject(PdfString s) : value(std::move(s)) {}
    PdfObject(PdfName n) : value(std::move(n)) {}
    PdfObject(Array a) : value(std::move(a)) {}
    PdfObject(Dictionary d) : value(std::move(d)) {}
    PdfObject(PdfStream s) : value(std::move(s)) {}
    PdfObject(ObjectId id) : value(id) {}

    static PdfObject name(std::string_view n) { return PdfName{std::string(n)}; }
    static PdfObject string(std::string_view bytes, bool is_hex = false) {
        return PdfString{std::string(bytes), is_hex};
    }

    ObjectKind kind() const { return ObjectKind(value.index()); }
    bool is_null() const { return value.index() == 0; }

    const bool* as_bool() const { return std::get_if<bool>(&value); }
    const int64_t* as_int() const { return std::get_if<int64_t>(&value); }
    const double* as_real() const { return std::get_if<double>(&value); }
    const PdfString* as_string() const { return std::get_if<PdfString>(&value); }
    const PdfName* as_name() const { return std::get_if<PdfName>(&value); }
    const Array* as_array() const { return std::get_if<Array>(&value); }
    const Dictionary* as_dict() const { return std::get_if<Dictionary>(&value); }
    const PdfStream* as_stream() const { return std::get_if<PdfStream>(&value); }
    const ObjectId* as_reference() const { return std::get_if<ObjectId>(&value); }
    PdfString* as_string() { return std::get_if<PdfString>(&value); }
    PdfName* as_name() { return std::get_if<PdfName>(&value); }
    Array* as_array() { return std::get_if<Array>(&value); }
    Dictionary* as_dict() { return std::get_if<Dictionary>(&value); }
    PdfStream* as_stream() { return std::get_if<PdfStream>(&value); }

    // Integer or Real as a float.
    std::optional<double> as_number() const {
        if (auto* i = as_int()) return double(*i);
        if (auto* r = as_real()) return *r;
        return std::nullopt;
    }
    bool is_name(std::string_view n) const {
        auto* p = as_name();
        return p && p->bytes == n;
    }
    // The dictionary of a Dictionary or of a Stream.
    const Dictionary* dict() const {
        if (auto* d = as_dict()) return d;
        if (auto* s = as_stream()) return &s->dict;
        return nullptr;
    }
    Dictionary* dict() {
        if (auto* d = as_dict()) return d;
        if (auto* s = as_stream()) return &s->dict;
        return nullptr;
    }

    friend bool operator==(const PdfObject&, const PdfObject&) = default;
};

struct DictEntry {
    std::string key;
    PdfObject value;

    friend bool operator==(const DictEntry&, const DictEntry&) = default;
};

inline Dictionary::Dictionary(std::initializer_list<DictEntry> entries) {
    for (const auto& e : entries) set(e.key, e.value);
}

inline Dictionary::Dictionary(const Dictionary&) = default;
inline Dictionary::Dictionary(Dictionary&&) noexcept = default;
inline Dictionary& Dictionary::operator=(const Dictionary&) = default;
inline Dictionary& Dictionary::operator=(Dictionary&&) noexcept = default;
inline Dictionary::~Dictionary() = default;
inline size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }
inline void Dictionary::clear() { entries_.clear(); }
inline void Dictionary::reserve(size_t n) { entries_.reserve(n); }

inline Dictionary Dictionary::from_entries(std::vector<DictEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const DictEntry& a, const DictEntry& b) {
        return std::string_view(a.key) < std::string_view(b.key);
    });
    Dictionary d;
    d.entries_.reserve(entries.size());
    for (auto& e : entries) {
        if (!d.entries_.empty() && d.entries_.back().key == e.key)
            d.entries_.back().value = std::move(e.value);
        else
            d.entries_.push_back(std::move(e));
    }
    return d;
}

inline size_t Dictionary::lower_bound(std::string_view key) const {
    // std::string_view compares as unsigned bytes (char_traits<char>::compare uses memcmp).
    size_t lo = 0, hi = entries_.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (std::string_view(entries_[mid].key) < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

inline const PdfObject* Dictionary::get(std::string_view key) const {
    size_t i = lower_bound(key);
    return i < entries_.size() && entries_[i].key == key ? &entries_[i].value : nullptr;
}

inline PdfObject* Dictionary::get(std::string_view key) {
    size_t i = lower_bound(key);
    return i < entries_.size() && entries_[i].key == key ? &entries_[i].value : nullptr;
}

inline PdfObject& Dictionary::set(std::string_view key, PdfObject value) {
    size_t i = lower_bound(key);
    if (i < entries_.size() && entries_[i].key == key) {
        entries_[i].value = std::move(value);
        return entries_[i].value;
    }
    auto it = entries_.insert(entries_.begin() + ptrdiff_t(i), DictEntry{std::string(key), std::move(value)});
    return it->value;
}

inline bool Dictionary::remove(std::string_view key) {
    size_t i = lower_bound(key);
    if (i < entries_.size() && entries_[i].key == key) {
        entries_.erase(entries_.begin() + ptrdiff_t(i));
        return true;
    }
    return false;
}

inline bool operator==(const Dictionary& a, const Dictionary& b) { return a.entries_ == b.entries_; }

// The value stored under key in the dictionary of a Dictionary or Stream; references are not
// followed.
inline const PdfObject* dict_get(const PdfObject& object, std::string_view key) {
    auto* d = object.dict();
    return d ? d->get(key) : nullptr;
}

// Deep copy. Stream data are immutable and shared, so copying them is cheap and still independent.
inline PdfObject clone_object(const PdfObject& object) { return object; }

// Debug form of a string as used inside parser messages: PdfString { bytes: [..], is_hex: .. }.
std::string debug_string(const PdfString& s);

// Lossy conversion of bytes to UTF-8 text: each maximal invalid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace ostrivel
