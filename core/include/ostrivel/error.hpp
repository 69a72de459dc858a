// Errors, results and resource limits shared by every module of the core.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace ostrivel {

// Object number and generation; the key of the object table and the payload of a reference.
struct ObjectId {
    uint32_t number = 0;
    uint16_t generation = 0;

    friend constexpr bool operator==(const ObjectId&, const ObjectId&) = default;
    friend constexpr auto operator<=>(const ObjectId&, const ObjectId&) = default;
};

struct ObjectIdHash {
    size_t operator()(const ObjectId& id) const noexcept {
        return std::hash<uint64_t>{}((uint64_t(id.number) << 16) | id.generation);
    }
};

enum class ErrorKind : uint8_t {
    Syntax,
    Io,
    UnsupportedFilter,
    SecurityLimit,
    Encryption,
    InvalidXref,
    CyclicReference,
    Validation,
    RedactionAudit,
    AcroFormError,
    Extraction,
};

// One failure of a core operation. Only Syntax carries an offset and only CyclicReference an id.
struct PdfError {
    ErrorKind kind = ErrorKind::Io;
    std::string detail;
    uint64_t offset = 0;
    ObjectId id;

    static PdfError syntax(std::string detail, uint64_t offset) {
        return {ErrorKind::Syntax, std::move(detail), offset, {}};
    }
    static PdfError io(std::string detail) { return {ErrorKind::Io, std::move(detail), 0, {}}; }
    static PdfError unsupported_filter(std::string detail) {
        return {ErrorKind::UnsupportedFilter, std::move(detail), 0, {}};
    }
    static PdfError security_limit(std::string detail) {
        return {ErrorKind::SecurityLimit, std::move(detail), 0, {}};
    }
    static PdfError encryption(std::string detail) {
        return {ErrorKind::Encryption, std::move(detail), 0, {}};
    }
    static PdfError invalid_xref(std::string detail) {
        return {ErrorKind::InvalidXref, std::move(detail), 0, {}};
    }
    static PdfError cyclic_reference(ObjectId id) { return {ErrorKind::CyclicReference, {}, 0, id}; }
    static PdfError validation(std::string detail) {
        return {ErrorKind::Validation, std::move(detail), 0, {}};
    }
    static PdfError redaction_audit(std::string detail) {
        return {ErrorKind::RedactionAudit, std::move(detail), 0, {}};
    }
    static PdfError acroform(std::string detail) {
        return {ErrorKind::AcroFormError, std::move(detail), 0, {}};
    }
    static PdfError extraction(std::string detail) {
        return {ErrorKind::Extraction, std::move(detail), 0, {}};
    }
};

// The text of an error as shown to people: kind prefix, then detail.
std::string format_error(const PdfError& error);

// An operating-system error as people read it: the system's description of the error number,
// then " (os error N)". The text of every Io error made from an errno value.
std::string io_error_text(int error_number);

// Resource bounds applied while loading and decoding; every document carries its own copy.
struct Limits {
    uint64_t max_file_bytes = 536870912;
    uint64_t max_objects = 2000000;
    uint64_t max_recursion_depth = 64;
    uint64_t max_stream_bytes = 268435456;
    uint64_t max_expansion_ratio = 1000;
    uint64_t max_pages = 100000;
};

// A value or the error that prevented it. Small on purpose: the core never throws, so every
// fallible function returns one of these and callers pass errors up with OSTRIVEL_TRY.
template <class T>
class [[nodiscard]] Result {
public:
    Result(const T& value) : v_(std::in_place_index<0>, value) {}
    Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class U,
              class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                       !std::is_same_v<std::decay_t<U>, T> &&
                                       !std::is_same_v<std::decay_t<U>, PdfError> &&
                                       !std::is_same_v<std::decay_t<U>, Result>>>
    Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(PdfError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    PdfError& error() & { return std::get<1>(v_); }
    const PdfError& error() const& { return std::get<1>(v_); }
    PdfError&& error() && { return std::get<1>(std::move(v_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, PdfError> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(PdfError error) : error_(std::move(error)), failed_(true) {}

    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }
    void value() const {}
    PdfError& error() & { return error_; }
    const PdfError& error() const& { return error_; }
    PdfError&& error() && { return std::move(error_); }

private:
    PdfError error_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace ostrivel

// Evaluates a Result; on failure returns its error from the enclosing function, otherwise yields
// the value (a statement expression, supported by g++ and clang, including the MinGW builds).
#define OSTRIVEL_TRY(expr)                                             \
    ({                                                                 \
        auto&& ostrivel_try_result_ = (expr);                          \
        if (!ostrivel_try_result_.ok())                                \
            return std::move(ostrivel_try_result_).error();            \
        std::move(ostrivel_try_result_).value();                       \
    })

// For Results without a value (Status).
#define OSTRIVEL_CHECK(expr)                                           \
    do {                                                               \
        auto&& ostrivel_check_result_ = (expr);                        \
        if (!ostrivel_check_result_.ok())                              \
            return std::move(ostrivel_check_result_).error();          \
    } while (0)
