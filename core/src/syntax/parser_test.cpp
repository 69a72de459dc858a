#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ostrivel/syntax.hpp"

namespace ostrivel {
namespace {

using namespace std::string_literals;

Result<std::optional<PdfObject>> parse(std::string_view text, uint64_t* end = nullptr, const Limits& limits = {}) {
    Lexer lx(as_bytes(text), 0, false);
    auto r = parse_object(lx, limits, 0);
    if (end) *end = lx.pos;
    return r;
}

std::string error_text(std::string_view text, const Limits& limits = {}) {
    auto r = parse(text, nullptr, limits);
    return r.ok() ? "ok" : format_error(r.error());
}

std::string nested_arrays(int n) { return std::string(n, '[') + std::string(n, ']'); }

TEST(Parser, ScalarsReferencesAndContainers) {
    auto a = parse("[1 0 R 2]");
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(**a, PdfObject(Array{ObjectId{1, 0}, 2}));
    EXPECT_EQ(**parse("[1 2 3]"), PdfObject(Array{1, 2, 3}));
    EXPECT_EQ(**parse("[1 0 5]"), PdfObject(Array{1, 0, 5}));
    EXPECT_EQ(**parse("4294967295 65535 R"), PdfObject(ObjectId{UINT32_MAX, 65535}));
    EXPECT_EQ(**parse("<< /A 1 /A 2 >>"), PdfObject(Dictionary{{"A", 2}}));
    EXPECT_EQ(**parse("<< /K [ /N (s) <00> true null 1.5 ] >>"),
              PdfObject(Dictionary{{"K", Array{PdfObject::name("N"), PdfObject::string("s"),
                                               PdfObject::string(std::string(1, '\0'), true), true, nullptr, 1.5}}}));
    auto none = parse("  % nothing\n");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(*none);

    uint64_t end = 0;
    ASSERT_TRUE(parse("<< >> 5", &end).ok());
    Lexer lx(as_bytes("<< >> 5"), end, false);
    EXPECT_EQ(**parse_object(lx, Limits{}, 0), PdfObject(5));
}

TEST(Parser, ErrorTexts) {
    Limits small;
    small.max_objects = 2;
    struct Case {
        std::string input, expected;
        Limits limits = {};
    } cases[] = {
        {"[0 0 R]", "PDF syntax error at byte 6: Unexpected token Keyword(\"R\") when parsing PDF object"},
        {"[-1 0 R]", "PDF syntax error at byte 7: Unexpected token Keyword(\"R\") when parsing PDF object"},
        {"[4294967296 0 R]", "PDF syntax error at byte 15: Unexpected token Keyword(\"R\") when parsing PDF object"},
        {"[5 65536 R]", "PDF syntax error at byte 10: Unexpected token Keyword(\"R\") when parsing PDF object"},
        {"<< /A >>", "PDF syntax error at byte 8: Unexpected token DictEnd when parsing PDF object"},
        {"<< /A", "PDF syntax error at byte 5: Missing value for dictionary key /A"},
        {"<< 1 2 >>", "PDF syntax error at byte 3: Expected Name key in dictionary, got Some(Integer(1))"},
        {"<< /A 1", "PDF syntax error at byte 7: Expected Name key in dictionary, got None"},
        {"[1 2", "PDF syntax error at byte 4: Unterminated array '['"},
        {"[1 % comment", "PDF syntax error at byte 12: Unterminated array '['"},
        {"]", "PDF syntax error at byte 1: Unexpected token ArrayEnd when parsing PDF object"},
        {"endobj", "PDF syntax error at byte 6: Unexpected token Keyword(\"endobj\") when parsing PDF object"},
        {"[1 2 3]", "Security limit exceeded: Array length limit exceeded", small},
        {"<< /A 1 /B 2 /C 3 >>", "Security limit exceeded: Dictionary size limit exceeded", small},
        {"[1 2]", "ok", small},
        {nested_arrays(65), "ok"},
        {nested_arrays(66), "Security limit exceeded: Recursion depth exceeded limit 64"},
        {"<< /Length 536870913 >>\nstream\nx\nendstream",
         "Security limit exceeded: Declared stream length 536870913 exceeds max_file_bytes"},
        {"<< >> stream", "PDF syntax error at byte 12: Missing 'endstream' keyword for stream object"},
        {"<< >> stream\nabc", "PDF syntax error at byte 13: Missing 'endstream' keyword for stream object"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text(c.input, c.limits), c.expected) << c.input;
}

TEST(Parser, StreamBodies) {
    struct Case {
        std::string input, data;
    } cases[] = {
        {"<< /Length 5 >>\nstream\nhello\nendstream", "hello"},
        {"<< /Length 3 >>\nstream\nhello\nendstream", "hello"},
        {"<< /Length 99 >>\nstream\nhello\nendstream", "hello"},
        {"<< /Length -1 >>\nstream\nhello\r\nendstream", "hello"},
        {"<< >>\nstream\r\nhello\rendstream", "hello"},
        {"<< /Length 9 0 R >>\nstream\nhello\nendstream", "hello"},
        {"<< /Length 5 >>stream  \nhello \t\r\n endstream", "hello"},
        {"<< >>\nstream\r\nendstream", ""},
        {"<< /Length 0 >>\nstream\n\nendstream", ""},
        {"<< >>\nstream\n\nendstream", ""},
        // A single white-space byte other than an end of line, or none, before the data.
        {"<< /Length 1 >>\nstream x\nendstream", "x"},
        {"<< /Length 14 >>\nstream (Potato) Tj\nendstream", "(Potato) Tj"},
        {"<< /Length 11 >>\nstream\t(Potato) Tj\nendstream", "(Potato) Tj"},
        {"<< /Length 15 >>\nstream%comment\nq Q\nendstream", "%comment\nq Q"},
        {"<< >>\nstream%c\nq\nendstream", "%c\nq"},
        {"<< /Length 3 >>\nstream  \tq Q\nendstream", " \tq Q"},
    };
    for (const auto& c : cases) {
        uint64_t end = 0;
        auto r = parse(c.input, &end);
        ASSERT_TRUE(r.ok()) << c.input << ": " << format_error(r.error());
        ASSERT_TRUE((*r)->as_stream()) << c.input;
        EXPECT_EQ((*r)->as_stream()->data.as_string(), c.data) << c.input;
        EXPECT_EQ(end, c.input.size()) << c.input;
    }
}

TEST(Parser, DeclaredDataWithoutTheirEndstream) {
    // The data as read and where the parse stopped (after endstream, or after the declared data
    // when they are kept without one).
    struct Case {
        std::string input, data;
        size_t end;
    } cases[] = {
        // The keyword misspelt or missing, and the object ends: the declared bytes.
        {"<< /Length 5 >>\nstream\nhello\nendstrem\nendobj", "hello", 28},
        {"<< /Length 5 >>\nstream\nhello\nendsteam\nendobj", "hello", 28},
        {"<< /Length 5 >>\nstream\nhello\nENDSTREAM\nendobj", "hello", 28},
        {"<< /Length 5 >>\nstream\nhello\nendobj", "hello", 28},
        {"<< /Length 5 >>\nstream\nhello", "hello", 28},
        {"<< /Length 0 >>\nstream\nendobj", "", 23},
        // The endstream of a later object is not this one's.
        {"<< /Length 5 >>\nstream\nhello\nendstrem\nendobj\n2 0 obj\n<< /Length 1 >>\nstream\nx\nendstream",
         "hello", 28},
        // The length is wrong: the body ends at the endstream that ends this object.
        {"<< /Length 3 >>\nstream\nhello\nendstream\nendobj", "hello", 38},
        {"<< /Length 12 >>\nstream\nhello\nendstream\nendobj\n", "hello", 39},
        {"<< /Length 3 >>\nstream\nhello\nendstream\nendobj\n2 0 obj\n<< >>\nendobj", "hello", 38},
        // Too short and misspelt: what it declares is all there is to go by.
        {"<< /Length 3 >>\nstream\nhello\nendstrem\nendobj", "hel", 26},
    };
    for (const auto& c : cases) {
        // Searched directly, and through the index of a shared source.
        auto owner = std::make_shared<const Bytes>(c.input.begin(), c.input.end());
        ParseSource source(owner);
        const ParseSource* sources[] = {nullptr, &source};
        for (const ParseSource* with : sources) {
            Lexer lx(as_bytes(c.input), 0, false, with);
            if (with) lx.data = source.data();
            auto r = parse_object(lx, Limits{}, 0);
            ASSERT_TRUE(r.ok()) << c.input << ": " << format_error(r.error());
            ASSERT_TRUE(*r && (*r)->as_stream()) << c.input;
            EXPECT_EQ((*r)->as_stream()->data.as_string(), c.data) << c.input;
            EXPECT_EQ(lx.pos, c.end) << c.input;
        }
    }
    // Without a declared length that fits, a missing endstream still fails.
    EXPECT_EQ(error_text("<< /Length 99 >>\nstream\nhello\nendstrem\nendobj"),
              "PDF syntax error at byte 24: Missing 'endstream' keyword for stream object");
}

TEST(Parser, IndirectLengthComesFromTheLookup) {
    Limits limits;
    auto read = [&](const std::string& text, std::optional<uint64_t> length) {
        std::vector<ObjectId> asked;
        StreamLengthLookup lookup = [&](ObjectId id) {
            asked.push_back(id);
            return length;
        };
        Lexer lx(as_bytes(text), 0, false);
        auto r = parse_object(lx, limits, 0, lookup);
        EXPECT_EQ(asked, (std::vector<ObjectId>{{2, 0}}));
        if (!r.ok()) return format_error(r.error());
        return r.ok() && *r && (*r)->as_stream() ? std::string((*r)->as_stream()->data.as_string()) : "?";
    };
    // The length is used when endstream follows it; otherwise, and without a length, the body
    // ends at endstream.
    EXPECT_EQ(read("<< /Length 2 0 R >>\nstream\nhello\nendstream", 5), "hello");
    EXPECT_EQ(read("<< /Length 2 0 R >>\nstream\nhello world\nendstream", 5), "hello world");
    EXPECT_EQ(read("<< /Length 2 0 R >>\nstream\nhello world\nendstream", std::nullopt), "hello world");
    EXPECT_EQ(read("<< /Length 2 0 R >>\nstream\nx\nendstream", 536870913),
              "Security limit exceeded: Declared stream length 536870913 exceeds max_file_bytes");
    // Without a lookup an indirect length is not followed.
    Lexer lx(as_bytes("<< /Length 2 0 R >>\nstream\nhello world\nendstream"), 0, false);
    EXPECT_EQ((*parse_object(lx, limits, 0))->as_stream()->data.as_string(), "hello world");
}

// Many stream keywords and a single endstream at the end: each stream's body search must not scan
// (or copy) the rest of the buffer again.
TEST(Parser, ManyUnterminatedStreamsStayLinear) {
    std::string text;
    const int count = 100000;
    for (int i = 0; i < count; ++i) text += "<< >>stream\nxxxxxxxxxxxxxxxxxxxxxxxx\n";
    text += "endstream";
    auto owner = std::make_shared<const Bytes>(text.begin(), text.end());
    ParseSource source(owner);
    Lexer lx(source.data(), 0, false, &source);
    auto r = parse_object(lx, Limits{}, 0);
    ASSERT_TRUE(r.ok());
    // Start every object at its own offset: all reach the same endstream.
    size_t total = 0;
    for (size_t at = 0, i = 0; i < 2000; ++i, at += text.size() / 2000) {
        size_t start = text.find("<<", at);
        Lexer l(source.data(), start, false, &source);
        auto s = parse_object(l, Limits{}, 0);
        ASSERT_TRUE(s.ok());
        total += (*s)->as_stream()->data.size();
    }
    EXPECT_GT(total, 0u);
}

TEST(ContentParser, Operations) {
    auto ops = parse_content_operations(as_bytes("1 0 0 1 72 720 cm BT /F1 12 Tf (Hi) Tj ET [(A) -120 (B)] TJ 10 20"), {});
    ASSERT_TRUE(ops.ok());
    ASSERT_EQ(ops->size(), 6u);
    EXPECT_EQ((*ops)[0].op, "cm");
    EXPECT_EQ((*ops)[0].operands, (std::vector<PdfObject>{1, 0, 0, 1, 72, 720}));
    EXPECT_EQ((*ops)[1].op, "BT");
    EXPECT_EQ((*ops)[2].operands, (std::vector<PdfObject>{PdfObject::name("F1"), 12}));
    EXPECT_EQ((*ops)[3].operands, (std::vector<PdfObject>{PdfObject::string("Hi")}));
    EXPECT_EQ((*ops)[5].op, "TJ");
    EXPECT_EQ((*ops)[5].operands[0].as_array()->size(), 3u);

    auto misc = parse_content_operations(as_bytes("true false null ) } 5 0 R Do"), {});
    ASSERT_TRUE(misc.ok());
    ASSERT_EQ(misc->size(), 3u);
    EXPECT_EQ((*misc)[0].op, ")");
    EXPECT_EQ((*misc)[0].operands, (std::vector<PdfObject>{true, false, nullptr}));
    EXPECT_EQ((*misc)[1].op, "}");
    EXPECT_EQ((*misc)[2].operands, (std::vector<PdfObject>{ObjectId{5, 0}}));
}

TEST(ContentParser, ASignOrPointAloneIsZero) {
    // Between the strings of a TJ array, as operands, in a property list and in an inline image's
    // dictionary; a sign or point with more after it stays a keyword.
    auto ops = parse_content_operations(
        as_bytes("[(e)-4(x)-(t)+(e).(n)] TJ - + . Td /P << /A - >> BDC BI /D [1 -] ID x EI -- -. Q"), {});
    ASSERT_TRUE(ops.ok()) << format_error(ops.error());
    ASSERT_EQ(ops->size(), 7u);
    const auto s = [](const char* text) { return PdfObject::string(text); };
    EXPECT_EQ((*ops)[0].operands[0], PdfObject(Array{s("e"), -4, s("x"), 0, s("t"), 0, s("e"), 0.0, s("n")}));
    EXPECT_EQ((*ops)[1].operands, (std::vector<PdfObject>{0, 0, 0.0}));
    EXPECT_EQ((*ops)[2].operands[1], PdfObject(Dictionary{{"A", 0}}));
    EXPECT_EQ(*(*ops)[3].operands[0].as_stream()->dict.get("D"), PdfObject(Array{1, 0}));
    EXPECT_EQ((*ops)[4].op, "--");
    EXPECT_EQ((*ops)[5].op, "-.");
    EXPECT_EQ((*ops)[6].operands, std::vector<PdfObject>{});
    // Objects of the file keep refusing it.
    EXPECT_EQ(error_text("[1 -]"),
              "PDF syntax error at byte 4: Unexpected token Keyword(\"-\") when parsing PDF object");
    EXPECT_EQ(error_text("<< /A . >>"),
              "PDF syntax error at byte 7: Unexpected token Keyword(\".\") when parsing PDF object");
}

// The streams joined as a page's content is: a line feed where ContentJoin says.
std::string joined(const std::vector<std::string>& streams) {
    std::string out;
    ContentJoin join;
    for (const std::string& stream : streams) {
        if (!out.empty() && join.separates(as_bytes(out))) out += '\n';
        out += stream;
    }
    return out;
}

TEST(ContentJoin, StringsRunOnAndOtherTokensStayApart) {
    const struct {
        std::vector<std::string> streams;
        std::string content;
    } cases[] = {
        {{"BT (Pot", "ato) Tj ET"}, "BT (Potato) Tj ET"},
        {{"0 0 m 9 9 l", "S"}, "0 0 m 9 9 l\nS"},
        {{"(a) Tj", "(b) Tj"}, "(a) Tj\n(b) Tj"},
        // Nested parentheses, an escape that runs on, an escaped backslash that does not.
        {{"(a(b", ")c", ") Tj"}, "(a(b)c) Tj"},
        {{"(a\\", ")b) Tj"}, "(a\\)b) Tj"},
        {{"(a\\\\", ") Tj"}, "(a\\\\) Tj"},
        // Empty streams in between.
        {{"", "(a", "", "b) Tj", ""}, "(ab) Tj\n"},
        // A string in an array; parentheses in a comment; a hexadecimal string.
        {{"[(a", "b)] TJ"}, "[(ab)] TJ"},
        {{"% (", "(a) Tj"}, "% (\n(a) Tj"},
        {{"<41", "42> Tj"}, "<41\n42> Tj"},
        // Parentheses in inline image data, which may also run on into the next stream; an
        // image without data; BI ending a stream.
        {{"BI /W 1 /H 1 ID ((( EI (Pot", "ato) Tj"}, "BI /W 1 /H 1 ID ((( EI (Potato) Tj"},
        {{"BI /W 1 /H 1 ID (((", "EI (a) Tj"}, "BI /W 1 /H 1 ID (((\nEI (a) Tj"},
        {{"BI /W 1 /H 1 ID (((", "xEI (", "EI (a", "b) Tj"}, "BI /W 1 /H 1 ID (((\nxEI (\nEI (ab) Tj"},
        {{"BI /W 1 ID EI (a", "b) Tj"}, "BI /W 1 ID EI (ab) Tj"},
        {{"BI /W 1 EI (a", "b) Tj"}, "BI /W 1 EI (ab) Tj"},
        {{"q BI", "/W 1 ID", "( EI (a", "b) Tj"}, "q BI\n/W 1 ID\n( EI (ab) Tj"},
        // Data of a length the dictionary tells end there, whatever they hold; a stream may end
        // before their EI, in the white-space before it, or in them (the line feed is then a byte
        // of the data, which end at the next EI).
        {{"BI /W 5 /H 1 /BPC 8 /CS /G ID  EI (\nEI Q", "(a) Tj"}, "BI /W 5 /H 1 /BPC 8 /CS /G ID  EI (\nEI Q\n(a) Tj"},
        {{"BI /W 2 /H 1 /BPC 8 /CS /G ID (", "EI (Pot", "ato) Tj"}, "BI /W 2 /H 1 /BPC 8 /CS /G ID (\nEI (Potato) Tj"},
        {{"BI /W 2 /H 1 /BPC 8 /CS /G ID () ", " EI (Pot", "ato) Tj"},
         "BI /W 2 /H 1 /BPC 8 /CS /G ID () \n EI (Potato) Tj"},
        {{"BI /W 4 /H 1 /BPC 8 /CS /G ID ((", "((\nEI (Pot", "ato) Tj"},
         "BI /W 4 /H 1 /BPC 8 /CS /G ID ((\n((\nEI (Potato) Tj"},
        {{"q BI /W 6 /H 1", "/BPC 8 /CS /G ID", "x EI ( EI (a", "b) Tj"},
         "q BI /W 6 /H 1\n/BPC 8 /CS /G ID\nx EI ( EI (ab) Tj"},
        // No EI after them: they run on to the end.
        {{"BI /W 2 /H 1 /BPC 8 /CS /G ID () E", "I (Pot", "ato) Tj"},
         "BI /W 2 /H 1 /BPC 8 /CS /G ID () E\nI (Pot\nato) Tj"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(joined(c.streams), c.content) << c.content;
        EXPECT_TRUE(parse_content_operations(as_bytes(c.content), {}).ok()) << c.content;
    }
    // Each byte is read once: a string run on through many streams costs no more than one.
    std::vector<std::string> pieces(200000, "x");
    pieces.front() = "BI ID ";
    pieces[100000] = " EI (";
    pieces.back() = ") Tj";
    const std::string content = joined(pieces);
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 100000);
    EXPECT_TRUE(content.ends_with("(" + std::string(99998, 'x') + ") Tj"));
}

// Random content of strings (nested parentheses, escapes), hexadecimal strings, arrays, names,
// numbers, operators and inline images (whose data hold parentheses), cut into streams inside its
// literal and hexadecimal strings and before the white-space between its tokens: joined again,
// it parses to the operations of the whole.
TEST(ContentJoin, CutsBetweenTokensOrInStringsReadAsTheWhole) {
    std::mt19937 rng(4321);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    for (int round = 0; round < 300; ++round) {
        std::string content;
        std::vector<size_t> cuts;  // where a stream may end
        auto space = [&] {
            cuts.push_back(content.size());
            content += pick(3) ? " " : "\n";
        };
        auto literal = [&] {
            content += '(';
            int depth = 1;
            for (int k = pick(12); k > 0 || depth > 1; --k) {
                cuts.push_back(content.size());
                switch (pick(6)) {
                case 0:
                case 1:
                case 2:
                    // An escape, which a stream may end in the middle of.
                    content += '\\';
                    cuts.push_back(content.size());
                    content += "()\\"[pick(3)];
                    break;
                case 3:
                    if (k > 0) {
                        content += '(';
                        ++depth;
                        break;
                    }
                    [[fallthrough]];
                case 4:
                    if (depth > 1) {
                        content += ')';
                        --depth;
                        break;
                    }
                    [[fallthrough]];
                default: content += char('a' + pick(26));
                }
            }
            cuts.push_back(content.size());
            content += ')';
        };
        for (int op = pick(12) + 1; op > 0; --op) {
            switch (pick(5)) {
            case 0:
                literal();
                space();
                content += "Tj";
                break;
            case 1:
                content += "[";
                for (int k = pick(4); k >= 0; --k) {
                    literal();
                    content += k ? " -250 " : "";
                }
                content += "]";
                space();
                content += "TJ";
                break;
            case 2:
                content += "<4";
                cuts.push_back(content.size());
                content += "1 42>";
                space();
                content += "Tj";
                break;
            case 3:
                // Data whose end is searched for, or of a known length holding what could end them.
                if (pick(2)) {
                    content += "BI /W 4 /H 1 /CS /G ID ";
                    for (int k = 0; k < 4; ++k) content += "()\\x"[pick(4)];
                    content += " EI";
                } else {
                    content += "BI /W 6 /H 1 /CS /G /BPC 8 ID ";
                    for (int k = 0; k < 6; ++k) content += " ()EI"[pick(5)];
                    space();
                    content += "EI";
                }
                break;
            default:
                content += "/F1";
                space();
                content += "12";
                space();
                content += "Tf";
            }
            space();
        }
        auto whole = parse_content_operations(as_bytes(content), {});
        ASSERT_TRUE(whole.ok()) << content;
        std::vector<std::string> streams;
        size_t from = 0;
        for (size_t cut : cuts)
            if (pick(3) == 0) {
                streams.push_back(content.substr(from, cut - from));
                from = cut;
            }
        streams.push_back(content.substr(from));
        auto parts = parse_content_operations(as_bytes(joined(streams)), {});
        ASSERT_TRUE(parts.ok()) << joined(streams);
        ASSERT_EQ(parts->size(), whole->size()) << joined(streams);
        for (size_t k = 0; k < whole->size(); ++k) {
            EXPECT_EQ((*parts)[k].op, (*whole)[k].op) << joined(streams);
            EXPECT_EQ((*parts)[k].operands, (*whole)[k].operands) << joined(streams);
        }
    }
}

TEST(ContentParser, InlineImages) {
    struct Case {
        std::string content;
        std::string data;
        std::vector<std::string> ops;
    } cases[] = {
        {"BI /W 2 /H 1 /BPC 8 /CS /G ID \x00\xFF EI Q"s, "\x00\xFF"s, {"BI", "Q"}},
        {"BI /W 1 ID\nEI\n", "", {"BI"}},
        {"BI /W 1 ID xEIy EI Q", "xEIy", {"BI", "Q"}},
        {"BI /W 1 ID abc", "abc", {"BI"}},
        {"q BI /W 1 ID a\tEI Q", "a\t", {"q", "BI", "Q"}},
        {"BI /W 1 ID\r\nab\r\nEI", "ab\r", {"BI"}},
    };
    for (const auto& c : cases) {
        auto ops = parse_content_operations(as_bytes(c.content), {});
        ASSERT_TRUE(ops.ok()) << format_error(ops.error());
        std::vector<std::string> names;
        for (const auto& op : *ops) names.push_back(op.op);
        EXPECT_EQ(names, c.ops) << c.content;
        for (const auto& op : *ops)
            if (op.op == "BI") {
                ASSERT_EQ(op.operands.size(), 1u);
                EXPECT_EQ(op.operands[0].as_stream()->data.as_string(), c.data) << c.content;
            }
    }
    auto ops = parse_content_operations(as_bytes("BI /W 2 /H 1 /BPC 8 /CS /G ID \x01 EI"), {});
    const Dictionary& d = (*ops)[0].operands[0].as_stream()->dict;
    EXPECT_EQ(d.size(), 4u);
    EXPECT_TRUE(d.get("CS")->is_name("G"));
}

// Data whose length the dictionary tells end there, whatever they hold, when EI follows (past
// white-space); where it does not, the data end at the next EI after that length, or run on to
// the end of the content. Filtered data without /L, and samples in a colour space of the
// resources, end at the first EI that can end them.
TEST(ContentParser, InlineImagesOfKnownLength) {
    struct Case {
        std::string content;
        std::string data;
        std::vector<std::string> ops;
    } cases[] = {
        // Samples holding " EI ": rows of whole bytes, whatever /L says.
        {"BI /W 4 /H 1 /BPC 8 /CS /G ID  EI \nEI Q", " EI ", {"BI", "Q"}},
        {"BI /Width 4 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /L 2 ID  EI EI Q", " EI ", {"BI", "Q"}},
        {"BI /W 2 /H 2 /BPC 4 /CS /RGB ID  EI (a\r\n \tEI Q", " EI (a", {"BI", "Q"}},
        {"BI /W 9 /H 2 /IM true ID  EI\tEI Q", " EI\t", {"BI", "Q"}},
        {"BI /W 3 /H 1 /BPC 8 /CS [/I /RGB 1 <000000FFFFFF>] ID  EI\nEI Q", " EI", {"BI", "Q"}},
        {"BI /W 1 /H 1 /BPC 16 /CS /CMYK ID ( EI (EI EI Q", "( EI (EI", {"BI", "Q"}},
        {"BI /W 1 /H 1 /BPC 8 /CS [/DeviceN [/A /B] /G 1 0 R] ID  EEI Q", " E", {"BI", "Q"}},
        {"BI /W 0 /H 0 /BPC 8 /CS /G ID EI Q", "", {"BI", "Q"}},
        {"BI /F /Fl /L 4 ID a EI EI Q", "a EI", {"BI", "Q"}},
        {"BI /Filter [] /W 2 /H 1 /BPC 8 /CS /G ID ab EI Q", "ab", {"BI", "Q"}},
        // Too short: the next EI after them ends them.
        {"BI /W 1 /H 1 /BPC 8 /CS /G ID ab EI Q", "ab", {"BI", "Q"}},
        {"BI /W 2 /H 1 /BPC 8 /CS /G ID  EI x\nEI Q", " EI x", {"BI", "Q"}},
        // Too long: the data run on to the next EI after their length, or to the end.
        {"BI /W 5 /H 1 /BPC 8 /CS /G ID abc EI Q (x) Tj EI Q", "abc EI Q (x) Tj", {"BI", "Q"}},
        {"BI /W 50 /H 1 /BPC 8 /CS /G ID abc EI Q", "abc EI Q", {"BI"}},
        {"BI /W 4294967296 /H 4294967296 /BPC 16 /CS /CMYK ID abc EI Q", "abc EI Q", {"BI"}},
        // Unknown: found by the search.
        {"BI /F /Fl ID a EI b EI Q", "a", {"BI", "b", "EI", "Q"}},
        {"BI /W 4 /H 1 /BPC 8 /CS /Cs1 ID  EI \nEI Q", "", {"BI", "EI", "Q"}},
        {"BI /W 4 /H 1 /BPC 3 /CS /G ID  EI \nEI Q", "", {"BI", "EI", "Q"}},
        {"BI /W 4 /H 1 /CS /G ID  EI \nEI Q", "", {"BI", "EI", "Q"}},
    };
    for (const auto& c : cases) {
        auto ops = parse_content_operations(as_bytes(c.content), {});
        ASSERT_TRUE(ops.ok()) << c.content << ": " << format_error(ops.error());
        std::vector<std::string> names;
        for (const auto& op : *ops) names.push_back(op.op);
        EXPECT_EQ(names, c.ops) << c.content;
        ASSERT_FALSE(ops->empty());
        EXPECT_EQ((*ops)[0].operands[0].as_stream()->data.as_string(), c.data) << c.content;
    }
}

TEST(ContentParser, Errors) {
    for (const char* bad : {"(unterminated", "q <41 Tj", "[(a) Tj", "/P << /A ] >> BDC"}) {
        auto ops = parse_content_operations(as_bytes(bad), {});
        EXPECT_FALSE(ops.ok()) << bad;
    }
    auto r = parse_content_operations(as_bytes("q <41 Tj"), {});
    EXPECT_EQ(format_error(r.error()), "PDF syntax error at byte 2: Unterminated hexadecimal string");
}

// Damage other readers read past: a closing bracket with nothing open goes with the operands
// gathered before it; an operator or a closing delimiter inside an array goes and the rest of the
// array stays; a byte of a hexadecimal string that is no digit counts as 0.
TEST(ContentParser, StrayTokensAreSteppedOver) {
    const auto s = [](std::string_view text, bool hex = false) { return PdfObject(PdfString{std::string(text), hex}); };
    const struct {
        std::string content;
        std::vector<ContentOperation> ops;
    } cases[] = {
        {"q 1 2 ] 3 4 Td Q", {{"q", {}}, {"Td", {3, 4}}, {"Q", {}}}},
        {"1 >> 2 0 Td ]]]", {{"Td", {2, 0}}}},
        {"q > Q >", {{"q", {}}, {"Q", {}}}},
        {"(a) ] Tj (b) Tj", {{"Tj", {}}, {"Tj", {s("b")}}}},
        {"[(Hello) 0 Tc -250 (World)] TJ", {{"TJ", {Array{s("Hello"), 0, -250, s("World")}}}}},
        {"[(a) >> > ) { } foo T* true /N [1 x] << /A 1 >> (b)] TJ",
         {{"TJ", {Array{s("a"), true, PdfObject::name("N"), Array{1}, Dictionary{{"A", 1}}, s("b")}}}}},
        {"<4zz1> Tj [<zz> 5 <41 g>] TJ",
         {{"Tj", {s("\x40\x01", true)}}, {"TJ", {Array{s("\0"s, true), 5, s("A\0"s, true)}}}}},
        {"/P << /T <5z> >> BDC", {{"BDC", {PdfObject::name("P"), Dictionary{{"T", s("P", true)}}}}}},
    };
    for (const auto& c : cases) {
        auto ops = parse_content_operations(as_bytes(c.content), {});
        ASSERT_TRUE(ops.ok()) << c.content << ": " << format_error(ops.error());
        ASSERT_EQ(ops->size(), c.ops.size()) << c.content;
        for (size_t i = 0; i < ops->size(); ++i) {
            EXPECT_EQ((*ops)[i].op, c.ops[i].op) << c.content;
            EXPECT_EQ((*ops)[i].operands, c.ops[i].operands) << c.content;
        }
    }
    // Objects of the file keep refusing them.
    EXPECT_EQ(error_text("[(a) Tc]"),
              "PDF syntax error at byte 7: Unexpected token Keyword(\"Tc\") when parsing PDF object");
    EXPECT_EQ(error_text("<4zz1>"), "PDF syntax error at byte 2: Invalid hex digit 0x7A in hex string");
    EXPECT_EQ(error_text("[1 >]"), "PDF syntax error at byte 3: Unexpected single '>' delimiter");
}

// A flood of stray tokens costs a step each, and nothing piles up.
TEST(ContentParser, StrayTokenFloodIsLinear) {
    std::string content = "q ";
    for (int i = 0; i < 100000; ++i) content += "1 ] [) > T* >> (a)] ";
    content += "Q";
    auto ops = parse_content_operations(as_bytes(content), {});
    ASSERT_TRUE(ops.ok());
    ASSERT_EQ(ops->size(), 2u);
    EXPECT_EQ(ops->back().op, "Q");
}

// Truncations and random mutations of a representative input: the parsers must fail or succeed
// without reading outside the input (checked by the sanitizers).
TEST(Parser, SurvivesTruncatedAndMutatedInput) {
    const std::string seed =
        "<< /Type /Page /A [1 0 R 2 (str\\)ing) <414243> /N#20x 3.5 -7 true null] /L 5 >>\nstream\nhello\nendstream "
        "q 1 0 0 1 0 0 cm BT /F1 12 Tf [(a) -5 (b)] TJ ET BI /W 1 /H 1 ID \x01 EI Q";
    std::mt19937 rng(1234);
    const char alphabet[] = "()<>[]{}/%#\\ \n\r0123456789.+-RobjstreamendEI";
    for (int round = 0; round < 4000; ++round) {
        std::string input = seed.substr(0, rng() % (seed.size() + 1));
        int flips = int(rng() % 4);
        for (int f = 0; f < flips && !input.empty(); ++f) input[rng() % input.size()] = alphabet[rng() % (sizeof alphabet - 1)];
        // Exact-size heap copy so that any overrun is caught.
        auto owned = std::make_unique<uint8_t[]>(input.size() + 1);
        std::copy(input.begin(), input.end(), owned.get());
        ByteView view(owned.get(), input.size());
        Lexer lx(view, 0, round % 2 == 0);
        for (int i = 0; i < 64; ++i) {
            auto r = parse_object(lx, Limits{}, 0);
            if (!r.ok() || !*r) break;
        }
        (void)parse_content_operations(view, Limits{});
    }
}

}  // namespace
}  // namespace ostrivel

namespace ostrivel {
namespace {

TEST(ContentParser, BoundedParseKeepsNothingPastItsBounds) {
    auto run = [](const std::string& content, uint64_t max_ops, uint64_t max_values, bool& truncated) {
        return parse_content_operations_bounded(as_bytes(content), Limits{}, max_ops, max_values, truncated);
    };
    bool truncated = true;
    auto all = run("q 1 0 0 1 0 0 cm Q", 3, 6, truncated);
    ASSERT_TRUE(all.ok());
    EXPECT_FALSE(truncated);
    EXPECT_EQ(all->size(), 3u);

    auto ops = run("q Q q Q", 3, 100, truncated);
    ASSERT_TRUE(ops.ok());
    EXPECT_TRUE(truncated);
    EXPECT_TRUE(ops->empty());

    // Operands count with the elements inside them, and pile up without an operator too.
    EXPECT_TRUE(run("[1 2 3 [4 5]] TJ", 10, 5, truncated).ok());
    EXPECT_TRUE(truncated);
    EXPECT_TRUE(run("1 2 3 4 5 6 7", 10, 5, truncated).ok());
    EXPECT_TRUE(truncated);

    // A syntax error after the bounds still fails the parse, as it would unbounded.
    auto bad = run("q Q q Q q Q (open", 1, 100, truncated);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().detail, "Unterminated literal string");
}

}  // namespace
}  // namespace ostrivel
