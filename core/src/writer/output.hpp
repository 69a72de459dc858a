// The bytes of a file as the writer makes them: the text it produces, in one buffer, and the
// stream data it passes on by reference, so that a file is sized exactly before it is assembled,
// or handed on piece by piece, without copying the stream data twice.
#pragma once

#include <vector>

#include "ostrivel/object.hpp"

namespace ostrivel::writer_detail {

// One open container of the serializer. Values nested in a file can be deep, and values built
// in code have no depth bound at all, so serialization keeps its own stack on the heap.
struct SerializeFrame {
    const Array* array = nullptr;       // an array, or
    const Dictionary* dict = nullptr;   // the entries of a dictionary or stream dictionary
    const PdfStream* stream = nullptr;  // set for a stream: /Length comes from its data
    size_t next = 0;                    // next element or entry
    bool wrote_entry = false;
    bool length_pending = false;        // a stream's /Length is still to be written
};

struct Output {
    // Text before each stream's data, up to `text_end`, then the data.
    struct Piece {
        size_t text_end;
        ByteView data;
    };

    Bytes text;
    std::vector<Piece> pieces;
    uint64_t data_bytes = 0;
    std::vector<SerializeFrame> stack;  // reused by every object

    // The offset of the next byte in the file.
    uint64_t size() const { return text.size() + data_bytes; }
    void data(ByteView bytes) {
        if (bytes.empty()) return;
        pieces.push_back({text.size(), bytes});
        data_bytes += bytes.size();
    }
    // Hands the file to `emit` in order: text, data, text, ..., the text after the last data.
    template <class Emit>
    auto emit(Emit&& emit) const -> decltype(emit(ByteView())) {
        size_t at = 0;
        for (const Piece& piece : pieces) {
            if (piece.text_end > at) OSTRIVEL_CHECK(emit(ByteView(text).subspan(at, piece.text_end - at)));
            OSTRIVEL_CHECK(emit(piece.data));
            at = piece.text_end;
        }
        if (text.size() > at) OSTRIVEL_CHECK(emit(ByteView(text).subspan(at)));
        return {};
    }
};

// serialize_object, with stream data passed on by reference.
void serialize_into(const PdfObject& object, Output& out);

}  // namespace ostrivel::writer_detail
