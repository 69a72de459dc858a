/*
 * Checks serialize_object, write_name and write_string against exact text: each object kind, the
 * stream /Length rule, name and string escaping, and nesting 200000 levels deep. The last test
 * writes a small file made only of serialized objects and has qpdf check it. A Python script then
 * prints every value as pikepdf reads it, one line per token. expected_dump builds the same lines
 * from the original values, and the two lists are compared line by line, with reals compared
 * within a tolerance.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

using testing::to_string;

std::string serialized(const PdfObject& object) {
    Bytes out;
    serialize_object(object, out);
    return to_string(out);
}

PdfObject name(std::string_view n) { return PdfObject::name(n); }
PdfObject str(std::string_view bytes, bool is_hex = false) { return PdfObject::string(bytes, is_hex); }
// Builds a stream whose stored dictionary is kept exactly as given, stale or indirect /Length
// included, so tests can see the serializer override it.
PdfObject stream(Dictionary dict, std::string_view data) {
    return PdfStream{std::move(dict), SharedBytes(testing::to_bytes(std::string(data)))};
}

TEST(SerializeObject, EveryKind) {
    struct Case {
        PdfObject object;
        std::string text;
    };
    // NaN is written as 0, and both int64 limits and the largest object and generation numbers
    // come out exactly. In the second dictionary, byte order puts B (0x42) before "a b" (0x61), b
    // (0x62) and the key starting with byte 0xC3.
    const Case cases[] = {
        {PdfObject(), "null"},
        {true, "true"},
        {false, "false"},
        {0, "0"},
        {-17, "-17"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
        {3.0000004, "3.0000004"},
        {-2.5, "-2.5"},
        {std::nan(""), "0"},
        {str("hi"), "(hi)"},
        {str("hi", true), "<6869>"},
        {name("Type"), "/Type"},
        {ObjectId{12, 3}, "12 3 R"},
        {ObjectId{4294967295u, 65535}, "4294967295 65535 R"},
        {Array{}, "[]"},
        {Array{1, 2.5, name("N"), Array{}, ObjectId{1, 0}}, "[1 2.5 /N [] 1 0 R]"},
        {Array{Array{Array{}}}, "[[[]]]"},
        {Dictionary{}, "<<>>"},
        // Keys come out in byte order whatever order they were set in; every value, the last
        // one included, is followed by one space.
        {Dictionary{{"Type", name("Page")}, {"Parent", ObjectId{2, 0}}}, "<</Parent 2 0 R /Type /Page >>"},
        {Dictionary{{"b", 1}, {"B", 2}, {"\xC3\xA9", 3}, {"a b", 4}},
         "<</B 2 /a#20b 4 /b 1 /#C3#A9 3 >>"},
        {Dictionary{{"K", Dictionary{{"L", Array{Dictionary{}, str("")}}}}}, "<</K <</L [<<>> ()] >> >>"},
        {stream(Dictionary{}, ""), "<</Length 0 >>\nstream\n\nendstream"},
        {Array{stream(Dictionary{}, "x"), PdfObject()}, "[<</Length 1 >>\nstream\nx\nendstream null]"},
    };
    for (const auto& c : cases) EXPECT_EQ(serialized(c.object), c.text);

    // Appends: what the buffer held stays.
    Bytes out = {'%'};
    // The buffer starts with one byte, and the serializer appends after it rather than clearing
    // it.
    serialize_object(Array{1}, out);
    EXPECT_EQ(to_string(out), "%[1]");
}

TEST(SerializeObject, StreamLengthComesFromTheData) {
    struct Case {
        Dictionary dict;
        std::string text;
    };
    // Data with every kind of byte, line breaks and a fake "endstream" included, goes out as is.
    const std::string data = std::string("a\r\nendstream\0\xFF", 15);
    const std::string body = "\nstream\n" + data + "\nendstream";
    // In each case /Length 15 replaces whatever the dictionary stores, a reference or 999, and
    // lands at its byte-sorted place: between Lengt and LengthX, after A when A is the only key,
    // and before M since "M" compares above "Length".
    const Case cases[] = {
        {Dictionary{{"Length", ObjectId{5, 0}}}, "<</Length 15 >>" + body},
        {Dictionary{{"Length", 999}, {"Filter", name("FlateDecode")}, {"Type", name("XObject")}},
         "<</Filter /FlateDecode /Length 15 /Type /XObject >>" + body},
        {Dictionary{{"A", 1}, {"Lengt", 2}, {"LengthX", 3}, {"M", 4}},
         "<</A 1 /Lengt 2 /Length 15 /LengthX 3 /M 4 >>" + body},
        {Dictionary{{"A", 1}}, "<</A 1 /Length 15 >>" + body},
        {Dictionary{{"M", 1}}, "<</Length 15 /M 1 >>" + body},
        {Dictionary{{"DecodeParms", Dictionary{{"Columns", 7}}}, {"N", Array{}}},
         "<</DecodeParms <</Columns 7 >> /Length 15 /N [] >>" + body},
    };
    for (const auto& c : cases) {
        PdfObject s = stream(c.dict, data);
        EXPECT_EQ(serialized(s), c.text);
        // serialize_object reads the dictionary but leaves it unchanged.
        EXPECT_EQ(s.as_stream()->dict, c.dict);  // the stored dictionary is not changed
    }
}

TEST(SerializeObject, Names) {
    struct Case {
        std::string name;
        std::string text;
    };
    // Bytes from 0x21 to 0x7E are written as they are, except the eleven delimiters listed; every
    // other byte, space and 0x7F included, becomes # and two uppercase hex digits.
    const Case cases[] = {
        {"", "/"},
        {"A B#", "/A#20B#23"},
        {"\xC3\xA9", "/#C3#A9"},
        {"#%()/<>[]{}", "/#23#25#28#29#2F#3C#3E#5B#5D#7B#7D"},
        {std::string("\x00\x01\x09\x0A\x0D\x1F\x20\x21\x7E\x7F\x80\xFF", 12),
         "/#00#01#09#0A#0D#1F#20!~#7F#80#FF"},
        {"Az09-_.!\"$&'*+,:;=?@\\^`|~", "/Az09-_.!\"$&'*+,:;=?@\\^`|~"},
    };
    // write_name called directly and through serialize_object must agree.
    for (const auto& c : cases) {
        Bytes out;
        write_name(c.name, out);
        EXPECT_EQ(to_string(out), c.text);
        EXPECT_EQ(serialized(name(c.name)), c.text);
    }
}

TEST(SerializeObject, Strings) {
    struct Case {
        PdfString string;
        std::string text;
    };
    // Tab, newline and carriage return get letter escapes; other bytes below 0x20 or from 0x7F up
    // become three octal digits, e.g. 0xE9 = 3·64 + 5·8 + 1 → \351, and backspace and form feed
    // take the octal form too.
    const Case cases[] = {
        {{"", false}, "()"},
        {{"", true}, "<>"},
        {{"\x28\x5C\x0D\x29", false}, "(\\(\\\\\\r\\))"},
        {{"a\tb\nc\rd", false}, "(a\\tb\\nc\\rd)"},
        {{"\x08\x0C\x1F\x7F\xE9\xFF", false}, "(\\010\\014\\037\\177\\351\\377)"},
        {{std::string("\0" "1", 2), false}, "(\\0001)"},  // octal escapes are always three digits
        {{" ~'\"", false}, "( ~'\")"},
        {{std::string("\x00\xAB\x0A\xff", 4), true}, "<00AB0AFF>"},
        {{"()", true}, "<2829>"},
    };
    for (const auto& c : cases) {
        Bytes out;
        write_string(c.string, out);
        EXPECT_EQ(to_string(out), c.text);
        EXPECT_EQ(serialized(c.string), c.text);
    }

    // Every byte value: the literal form is printable ASCII only, never a raw line break.
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(char(b));
    std::string literal = serialized(str(all));
    // Holds because every byte outside 0x20..0x7E is escaped into printable characters.
    for (char c : literal) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << int(uint8_t(c));
    std::string hex = serialized(str(all, true));
    // Two delimiters plus two hex digits for each of the 256 bytes.
    EXPECT_EQ(hex.size(), 2u + 512);
    EXPECT_EQ(hex.substr(0, 9), "<00010203");
    EXPECT_EQ(hex.substr(hex.size() - 5), "FEFF>");
}

// A value nested far deeper than any parser allows is still written: the walk does not use the
// call stack for depth.
TEST(SerializeObject, DeepNestingBomb) {
    // Each level wraps the value in a one-entry dictionary inside a one-element array.
    constexpr size_t kDepth = 200000;
    PdfObject value = Dictionary{};
    for (size_t i = 0; i < kDepth; ++i) {
        // Built by moves: an initializer list would copy the whole tree at every level.
        Dictionary dict;
        dict.set("K", std::move(value));
        Array array;
        array.push_back(std::move(dict));
        value = std::move(array);
    }
    std::string text = serialized(value);
    // Each level adds "[<</K " (6 bytes) and " >>]" (4), ten in all, the length of the literal;
    // the innermost empty dictionary adds 4.
    EXPECT_EQ(text.size(), kDepth * std::string("[<</K  >>]").size() + 4);
    EXPECT_EQ(text.substr(0, 16), "[<</K [<</K [<</");
    EXPECT_EQ(text.substr(text.size() - 16), " >>] >>] >>] >>]");
    // The innermost opener starts at 6 × (kDepth − 1); after it come its <<>>, its own close and
    // the close of the level above.
    EXPECT_EQ(text.substr(kDepth * 6 - 6, 18), "[<</K <<>> >>] >>]");

    // Take the value apart from the top so that its destruction does not recurse either.
    while (auto* array = value.as_array()) {
        // The child is moved into a local before the assignment, because assigning to value
        // destroys the old outer array that holds it.
        PdfObject inner = std::move(*(*array)[0].as_dict()->get("K"));
        value = std::move(inner);
    }
}

// The oracle: qpdf checks a file whose objects are all written by the serializer, and pikepdf
// reads every value back.
class SerializeOracle : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::have_tool("qpdf") ||
            testing::run_command("/usr/bin/python3 -c 'import pikepdf' 2>/dev/null").status != 0)
            GTEST_SKIP() << "qpdf or pikepdf missing";
    }
};

// Lowercase, to match Python's bytes.hex() in the script's output.
std::string hex_of(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        out.push_back(digits[uint8_t(c) >> 4]);
        out.push_back(digits[uint8_t(c) & 15]);
    }
    return out;
}

// The shortest text that reads back as the same double.
std::string shortest(double v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Returns NaN when the text doesn't parse, since from_chars leaves v untouched on error; a NaN
// never passes EXPECT_NEAR.
double parse_double(std::string_view text) {
    double v = std::nan("");
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// The dump the reader script below prints, one line per token. Reals are marked with "real ~"
// and compared within the four-decimal rounding.
void expected_dump(const PdfObject& o, std::vector<std::string>& lines) {
    switch (o.kind()) {
    case ObjectKind::Null: lines.push_back("null"); break;
    case ObjectKind::Boolean: lines.push_back(*o.as_bool() ? "true" : "false"); break;
    case ObjectKind::Integer: lines.push_back("int " + std::to_string(*o.as_int())); break;
    case ObjectKind::Real: {
        // Non-finite reals are expected back as 0, as EveryKind shows for NaN.
        double v = std::isfinite(*o.as_real()) ? *o.as_real() : 0.0;
        // A real written in integer form is read back as that integer.
        if (format_real(v).find('.') == std::string::npos)
            lines.push_back("int " + std::to_string(std::llround(v)));
        else
            lines.push_back("real ~" + shortest(v));
        break;
    }
    case ObjectKind::String: lines.push_back("string " + hex_of(o.as_string()->bytes)); break;
    case ObjectKind::Name: lines.push_back("name " + hex_of(o.as_name()->bytes)); break;
    case ObjectKind::Array:
        lines.push_back("[");
        for (const auto& e : *o.as_array()) expected_dump(e, lines);
        lines.push_back("]");
        break;
    case ObjectKind::Dictionary:
    case ObjectKind::Stream:
        lines.push_back("<<");
        // Keys follow the dictionary's iteration order, and the script sorts pikepdf's keys by
        // their UTF-8 bytes to match. A stream's /Length is left out on both sides because the
        // written value comes from the data, not the dictionary.
        for (const auto& e : *o.dict()) {
            if (o.as_stream() && e.key == "Length") continue;
            lines.push_back("key " + hex_of(e.key));
            expected_dump(e.value, lines);
        }
        lines.push_back(">>");
        // Stream data is compared as read_raw_bytes returns it, with no filter applied.
        if (auto* s = o.as_stream()) lines.push_back("data " + hex_of(s->data.as_string()));
        break;
    case ObjectKind::Reference:
        lines.push_back("ref " + std::to_string(o.as_reference()->number) + " " +
                        std::to_string(o.as_reference()->generation));
        break;
    }
}

// Indirect objects met inside a value are printed as references, not followed; top=True lets the
// values array and objects 3 to 5 be dumped in full. Reals arrive as Decimal and are printed
// through float.
constexpr const char* kReaderScript = R"PY(
import re, sys
from decimal import Decimal
import pikepdf

def name_bytes(n):
    # qpdf writes a name with #xx escapes (and leaves a '#' not followed by hex digits as is).
    raw = n.unparse()[1:]
    return re.sub(rb'#([0-9a-fA-F]{2})', lambda m: bytes([int(m.group(1), 16)]), raw)

def dump(o, out, top=False):
    if not top and isinstance(o, pikepdf.Object) and o.is_indirect:
        out.append('ref %d %d' % o.objgen)
    elif o is None:
        out.append('null')
    elif isinstance(o, bool):
        out.append('true' if o else 'false')
    elif isinstance(o, int):
        out.append('int %d' % o)
    elif isinstance(o, Decimal):
        out.append('real %r' % float(o))
    elif isinstance(o, pikepdf.Name):
        out.append('name ' + name_bytes(o).hex())
    elif isinstance(o, pikepdf.String):
        out.append('string ' + bytes(o).hex())
    elif isinstance(o, pikepdf.Array):
        out.append('[')
        for x in o:
            dump(x, out)
        out.append(']')
    elif isinstance(o, (pikepdf.Dictionary, pikepdf.Stream)):
        out.append('<<')
        keys = sorted((k for k in o.keys() if not (isinstance(o, pikepdf.Stream) and k == '/Length')),
                      key=lambda k: k[1:].encode('utf-8'))
        for k in keys:
            out.append('key ' + k[1:].encode('utf-8').hex())
            dump(o[k], out)
        out.append('>>')
        if isinstance(o, pikepdf.Stream):
            out.append('data ' + o.read_raw_bytes().hex())
    else:
        out.append('unknown %r' % (o,))

pdf = pikepdf.open(sys.argv[1])
out = []
dump(pdf.Root.Values, out, top=True)
for number in sys.argv[2:]:
    dump(pdf.get_object(int(number), 0), out, top=True)
print('\n'.join(out))
)PY";

TEST_F(SerializeOracle, QpdfChecksAndPikepdfReadsBack) {
    std::string all_bytes;
    for (int b = 0; b < 256; ++b) all_bytes.push_back(char(b));
    std::string odd_name;  // every byte but NUL, which qpdf does not keep in names
    for (int b = 1; b < 256; ++b) odd_name.push_back(char(b));
    odd_name.erase(odd_name.find('#'), 1);  // kept apart: qpdf's own name text leaves '#' bare

    // Covers each kind: reals with many digits and non-finite ones, all 256 bytes as literal and
    // hex strings, odd names and keys, and references to objects 3 and 5, which the script prints
    // as refs.
    PdfObject values = Array{
        PdfObject(),
        true,
        false,
        std::numeric_limits<int64_t>::min(),
        std::numeric_limits<int64_t>::max(),
        Array{0.5, -2.5, 1.23456, 0.30000000000000004, 3.0000004, -0.00004, 1234567.0000019,
              1e12, 1000000000000000.5, 595.28, -841.89, std::nan(""), -HUGE_VAL},
        str(all_bytes),
        str(all_bytes, true),
        str(""),
        str("", true),
        str("\x28\x5C\x0D\x29"),
        name(""),
        name("A B#"),
        name("\xC3\xA9"),
        name(odd_name),
        Array{Array{Array{Dictionary{}}, Array{}}, Dictionary{{"X", Array{1, Array{name("Y")}}}}},
        Dictionary{{"A B", 1}, {"a/b(c)", name("d")}, {"\xC3\xA9", str("e")}, {"Nested", Dictionary{{"N", 2}}}},
        ObjectId{3, 0},
        ObjectId{5, 0},
    };
    PdfObject catalog = Dictionary{{"Type", name("Catalog")}, {"Pages", ObjectId{2, 0}}, {"Values", values}};
    PdfObject pages = Dictionary{{"Type", name("Pages")}, {"Kids", Array{ObjectId{3, 0}}}, {"Count", 1}};
    PdfObject page = Dictionary{{"Type", name("Page")},
                                {"Parent", ObjectId{2, 0}},
                                {"MediaBox", Array{0.0, 0.0, 595.28, 841.89}},
                                {"Contents", ObjectId{4, 0}},
                                {"Resources", Dictionary{}}};
    // The stored /Length points to 99, which is not in the file; it never reaches the output
    // because the serializer writes the data's length.
    PdfObject content = stream(Dictionary{{"Length", ObjectId{99, 0}}}, "0.5 0 0 RG 10 10 m 20 20 l S");
    // Stored /Length 3 against 14 bytes of data holding a fake endstream; the written /Length 14
    // is what lets a reader skip over it.
    PdfObject binary = stream(Dictionary{{"Length", 3}, {"Type", name("Blob")}, {"Z", str("z")}},
                              std::string("\0\r\nendstream\n\xFF", 14));

    std::vector<std::string> objects;
    // make_pdf gets the objects in the order catalog, pages, page, content, binary, matching the
    // numbers 1 to 5 the references inside them assume.
    for (const PdfObject* o : {&catalog, &pages, &page, &content, &binary}) objects.push_back(serialized(*o));
    testing::TempDir dir;
    testing::write_file(dir.file("values.pdf"), testing::make_pdf(objects));
    testing::write_file(dir.file("read.py"), kReaderScript);

    auto check = testing::run_command("qpdf --check " + dir.file("values.pdf") + " 2>&1");
    EXPECT_EQ(check.status, 0) << check.out;
    // Exit status 0 alone is not enough; the output must also contain qpdf's clean-check message.
    EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos) << check.out;

    // The values array, then objects 3 to 5 read on their own.
    auto read = testing::run_command("/usr/bin/python3 " + dir.file("read.py") + " " +
                                     dir.file("values.pdf") + " 3 4 5 2>&1");
    ASSERT_EQ(read.status, 0) << read.out;
    std::vector<std::string> got;
    std::istringstream lines(read.out);
    for (std::string line; std::getline(lines, line);) got.push_back(line);

    std::vector<std::string> want;
    // Same order as the script: the values array, then page 3, content 4 and binary 5.
    for (const PdfObject* o : {&values, &page, &content, &binary}) expected_dump(*o, want);
    // Equal line counts first, so a missing or extra token fails before the indexed comparison.
    ASSERT_EQ(got.size(), want.size()) << read.out;
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i].rfind("real ~", 0) == 0 && got[i].rfind("real ", 0) == 0) {
            double expected = parse_double(std::string_view(want[i]).substr(6));
            double actual = parse_double(std::string_view(got[i]).substr(5));
            // The absolute slack of 5e-5 covers the four-decimal rounding; the relative term
            // covers large values such as 1e12.
            EXPECT_NEAR(actual, expected, 5e-5 + std::fabs(expected) * 1e-15) << i;
        } else {
            EXPECT_EQ(got[i], want[i]) << i;
        }
    }
}

}  // namespace
}  // namespace ostrivel
