// PDF object syntax. The output is compact and deterministic: the same value always gives the
// same bytes, whatever order it was built or read in.
#include <string_view>
#include <vector>

#include "object/append.hpp"
#include "ostrivel/writer.hpp"

namespace ostrivel {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void append_hex_byte(uint8_t b, Bytes& out) {
    out.push_back(uint8_t(kHexDigits[b >> 4]));
    out.push_back(uint8_t(kHexDigits[b & 15]));
}

bool is_regular_name_byte(uint8_t b) {
    if (b < 0x21 || b > 0x7E) return false;
    switch (b) {
    case '#': case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']':
    case '{': case '}':
        return false;
    default:
        return true;
    }
}

void write_reference(ObjectId id, Bytes& out) {
    write_integer(id.number, out);
    out.push_back(' ');
    write_integer(id.generation, out);
    append(" R", out);
}

// One open container on the way down. Values nested in a file can be deep, and values built in
// code have no depth bound at all, so the walk keeps its own stack on the heap rather than
// recursing on the call stack.
struct Frame {
    const Array* array = nullptr;       // an array, or
    const Dictionary* dict = nullptr;   // the entries of a dictionary or stream dictionary
    const PdfStream* stream = nullptr;  // set for a stream: /Length comes from its data
    size_t next = 0;                    // next element or entry
    bool wrote_entry = false;
    bool length_pending = false;        // a stream's /Length is still to be written
};

}  // namespace

void write_name(std::string_view name, Bytes& out) {
    out.push_back('/');
    for (char c : name) {
        uint8_t b = uint8_t(c);
        if (is_regular_name_byte(b)) {
            out.push_back(b);
        } else {
            out.push_back('#');
            append_hex_byte(b, out);
        }
    }
}

void write_string(const PdfString& string, Bytes& out) {
    if (string.is_hex) {
        out.push_back('<');
        for (char c : string.bytes) append_hex_byte(uint8_t(c), out);
        out.push_back('>');
        return;
    }
    out.push_back('(');
    for (char c : string.bytes) {
        uint8_t b = uint8_t(c);
        switch (b) {
        case '\t': append("\\t", out); break;
        case '\n': append("\\n", out); break;
        case '\r': append("\\r", out); break;
        case '(': case ')': case '\\':
            out.push_back('\\');
            out.push_back(b);
            break;
        default:
            if (b < 0x20 || b >= 0x7F) {
                out.push_back('\\');
                out.push_back(uint8_t('0' + (b >> 6)));
                out.push_back(uint8_t('0' + ((b >> 3) & 7)));
                out.push_back(uint8_t('0' + (b & 7)));
            } else {
                out.push_back(b);
            }
        }
    }
    out.push_back(')');
}

void serialize_object(const PdfObject& object, Bytes& out) {
    std::vector<Frame> stack;
    const PdfObject* pending = &object;
    for (;;) {
        if (pending) {
            const PdfObject& value = *pending;
            pending = nullptr;
            switch (value.kind()) {
            case ObjectKind::Null: append("null", out); break;
            case ObjectKind::Boolean: append(*value.as_bool() ? "true" : "false", out); break;
            case ObjectKind::Integer: write_integer(*value.as_int(), out); break;
            case ObjectKind::Real: write_real(*value.as_real(), out); break;
            case ObjectKind::String: write_string(*value.as_string(), out); break;
            case ObjectKind::Name: write_name(value.as_name()->bytes, out); break;
            case ObjectKind::Reference: write_reference(*value.as_reference(), out); break;
            case ObjectKind::Array:
                out.push_back('[');
                stack.push_back({.array = value.as_array()});
                break;
            case ObjectKind::Dictionary:
                append("<<", out);
                stack.push_back({.dict = value.as_dict()});
                break;
            case ObjectKind::Stream: {
                const PdfStream* s = value.as_stream();
                append("<<", out);
                stack.push_back({.dict = &s->dict, .stream = s, .length_pending = true});
                break;
            }
            }
        }
        if (stack.empty()) return;

        Frame& f = stack.back();
        if (f.array) {
            if (f.next < f.array->size()) {
                if (f.next > 0) out.push_back(' ');
                pending = &(*f.array)[f.next++];
            } else {
                out.push_back(']');
                stack.pop_back();
            }
            continue;
        }

        // Dictionary entries: every value is followed by one space, the last one included.
        if (f.wrote_entry) out.push_back(' ');
        auto entries = f.dict->begin() + ptrdiff_t(f.next);
        bool more = f.next < f.dict->size();
        if (f.length_pending && (!more || std::string_view(entries->key) >= "Length")) {
            // The stream's own /Length goes at its sorted place, replacing a stored one
            // (which may be an indirect reference); the stored dictionary is left as it is.
            if (more && entries->key == "Length") ++f.next;
            write_name("Length", out);
            out.push_back(' ');
            write_integer(int64_t(f.stream->data.size()), out);
            f.length_pending = false;
            f.wrote_entry = true;
            continue;
        }
        if (more) {
            write_name(entries->key, out);
            out.push_back(' ');
            pending = &entries->value;
            ++f.next;
            f.wrote_entry = true;
            continue;
        }
        append(">>", out);
        if (f.stream) {
            append("\nstream\n", out);
            auto data = f.stream->data.view();
            out.insert(out.end(), data.begin(), data.end());
            append("\nendstream", out);
        }
        stack.pop_back();
    }
}

}  // namespace ostrivel
