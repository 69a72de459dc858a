// JSON text: the one string escaping of every JSON text the system writes, and a detected table
// as a JSON object.

#include "object/append.hpp"
#include "ostrivel/extract.hpp"
#include "ostrivel/writer.hpp"

namespace ostrivel {
namespace {

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

void escape_valid_utf8(std::string_view text, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Every byte of a multi-byte UTF-8 sequence is 0x80 or above, so escaping the bytes below
    // 0x20 one by one escapes exactly the characters below U+0020.
    size_t run = 0;  // start of the bytes not yet copied
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0x0F];
        }
    }
    out.append(text.data() + run, text.size() - run);
}

std::string_view mode_name(TableMode mode) {
    switch (mode) {
        case TableMode::TaggedPdf: return "tagged_pdf";
        case TableMode::GeometricLattice: return "geometric_lattice";
        case TableMode::GeometricStream: return "geometric_stream";
    }
    return "tagged_pdf";
}

}  // namespace

void json_escape(std::string_view text, std::string& out) {
    if (is_ascii(text)) return escape_valid_utf8(text, out);
    // lossy_utf8 returns valid UTF-8 unchanged.
    escape_valid_utf8(lossy_utf8(text), out);
}

std::string json_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    json_escape(text, out);
    return out;
}

std::string table_to_json(const ExtractedTable& table) {
    std::string out = "{\"page_index\":";
    append_unsigned(table.page_index, out);
    out += ",\"mode\":\"";
    out += mode_name(table.mode);
    out += "\",\"row_count\":";
    append_unsigned(table.row_count, out);
    out += ",\"col_count\":";
    append_unsigned(table.col_count, out);
    out += ",\"confidence\":";
    out += format_fixed(table.confidence, 3);
    out += ",\"cells\":[";
    for (size_t i = 0; i < table.cells.size(); ++i) {
        const TableCell& cell = table.cells[i];
        if (i) out += ',';
        out += "{\"row\":";
        append_unsigned(cell.row, out);
        out += ",\"col\":";
        append_unsigned(cell.col, out);
        out += ",\"row_span\":";
        append_unsigned(cell.row_span, out);
        out += ",\"col_span\":";
        append_unsigned(cell.col_span, out);
        out += cell.is_header ? ",\"is_header\":true,\"text\":\"" : ",\"is_header\":false,\"text\":\"";
        json_escape(cell.text, out);
        out += "\"}";
    }
    out += "]}";
    return out;
}

}  // namespace ostrivel
