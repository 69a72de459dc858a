/*
 * Tests the PDF lexer: most cases lex a whole input through lex_all and compare the rendered token
 * sequence, including any error with its offset. Further tests check that strict mode refuses
 * escaped NUL bytes in names, and that name escapes decode in both lenient and stopping modes.
 * Others cover the run and number helpers that byte scanners use, numbers beyond int64 or double
 * range, the lexer position after each token, and the debug renderings that all these expectations
 * are written in.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ostrivel/syntax.hpp"
#include "syntax/lexer_internal.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

// Lexes all tokens of `input` and renders them with their debug forms, separated by spaces;
// an error is rendered as "error@offset: detail".
std::string lex_all(std::string_view input, bool strict = false) {
    // The third argument selects strict mode; only the strict-mode test passes true.
    Lexer lx(as_bytes(input), 0, strict);
    std::string out;
    for (;;) {
        auto t = next_token(lx);
        // An error ends the rendering but keeps the tokens before it, so "x <41" gives
        // "Keyword(\"x\") error@2: ...".
        if (!t.ok()) {
            if (!out.empty()) out += ' ';
            return out + "error@" + std::to_string(t.error().offset) + ": " + t.error().detail;
        }
        // An empty optional marks the end of input, so whitespace or comments alone render as an
        // empty string.
        if (!*t) return out;
        if (!out.empty()) out += ' ';
        out += debug_token(**t);
    }
}

// Worked cases: octal escapes take at most three digits, so "\1234" is \123 = 83 followed by '4' =
// 52; "\777" and "\400" come out as 255 and 0. An odd hex digit count pads the last digit, so
// <ABC> gives AB = 171 and C0 = 192. 9223372036854775808 exceeds int64 and becomes a Real, while
// its negation still fits as an Integer.
TEST(Lexer, TokensAndErrors) {
    struct Case {
        std::string input, expected;
    } cases[] = {
        {"  %comment\r\n  /Type", "Name(\"Type\")"},
        {"% only a comment", ""},
        {"", ""},
        {"null true false True", "Null Boolean(true) Boolean(false) Keyword(\"True\")"},
        {"[ ] << >> ) { }", "ArrayStart ArrayEnd DictStart DictEnd Keyword(\")\") Keyword(\"{\") Keyword(\"}\")"},
        {"(a(b)c)", "String(PdfString { bytes: [97, 40, 98, 41, 99], is_hex: false })"},
        {"(a\\)b)", "String(PdfString { bytes: [97, 41, 98], is_hex: false })"},
        {"(x\\\ny)", "String(PdfString { bytes: [120, 121], is_hex: false })"},
        {"(a\r\nb)", "String(PdfString { bytes: [97, 10, 98], is_hex: false })"},
        {"(a\rb)", "String(PdfString { bytes: [97, 10, 98], is_hex: false })"},
        {"(\\101)", "String(PdfString { bytes: [65], is_hex: false })"},
        {"(\\7)", "String(PdfString { bytes: [7], is_hex: false })"},
        {"(\\1234)", "String(PdfString { bytes: [83, 52], is_hex: false })"},
        {"(\\8)", "String(PdfString { bytes: [56], is_hex: false })"},
        {"(\\777)(\\400)", "String(PdfString { bytes: [255], is_hex: false }) String(PdfString { bytes: [0], is_hex: false })"},
        {"(\\n\\r\\t\\b\\f)", "String(PdfString { bytes: [10, 13, 9, 8, 12], is_hex: false })"},
        {"(\\\r\nx)", "String(PdfString { bytes: [120], is_hex: false })"},
        {"  (abc", "error@2: Unterminated literal string"},
        {"(abc\\", "error@0: Unterminated literal string"},
        {"<48 65 6C6C 6F>", "String(PdfString { bytes: [72, 101, 108, 108, 111], is_hex: true })"},
        {"<ABC>", "String(PdfString { bytes: [171, 192], is_hex: true })"},
        {"<>", "String(PdfString { bytes: [], is_hex: true })"},
        {std::string("<4\0001>", 5), "String(PdfString { bytes: [65], is_hex: true })"},
        {"<4G>", "error@2: Invalid hex digit 0x47 in hex string"},
        {"x <41", "Keyword(\"x\") error@2: Unterminated hexadecimal string"},
        {"<", "error@0: Unterminated hexadecimal string"},
        {"/A#42", "Name(\"AB\")"},
        {"/A#20B", "Name(\"A B\")"},
        {"/A#4", "Name(\"A#4\")"},
        {"/A#4G", "Name(\"A#4G\")"},
        {"/Im#1 /Im# /#", "Name(\"Im#1\") Name(\"Im#\") Name(\"#\")"},
        {"/a#20#zz#2", "Name(\"a #zz#2\")"},
        {"/", "Name(\"\")"},
        {"/a/b", "Name(\"a\") Name(\"b\")"},
        {"/\xC3\xA9", "Name(\"\xC3\xA9\")"},
        {"/\xE9", "Name(\"\xEF\xBF\xBD\")"},
        {"/#00", "Name(\"\\0\")"},
        {"/a\"b\\c", "Name(\"a\\\"b\\\\c\")"},
        {"/#1b", "Name(\"\\u{1b}\")"},
        {"> x", "error@0: Unexpected single '>' delimiter"},
        {">", "error@0: Unexpected single '>' delimiter"},
        {"+5 -0 007 -.5 5. .5 +.5", "Integer(5) Integer(0) Integer(7) Real(-0.5) Real(5.0) Real(0.5) Real(0.5)"},
        {"9223372036854775808", "Real(9.223372036854776e18)"},
        {"-9223372036854775808", "Integer(-9223372036854775808)"},
        {"1.2.3 --5 +-5 5- 1e5 . + -", "Keyword(\"1.2.3\") Keyword(\"--5\") Keyword(\"+-5\") Keyword(\"5-\") Keyword(\"1e5\") Keyword(\".\") Keyword(\"+\") Keyword(\"-\")"},
        {"obj endobj R stream", "Keyword(\"obj\") Keyword(\"endobj\") Keyword(\"R\") Keyword(\"stream\")"},
        {"12 0 R", "Integer(12) Integer(0) Keyword(\"R\")"},
        {"1.5 2.0 0.0 100000000000000000000.0 0.000015", "Real(1.5) Real(2.0) Real(0.0) Real(1e20) Real(1.5e-5)"},
    };
    // Every case is lexed in lenient mode; the input is appended to any failure message to
    // identify it.
    for (const auto& c : cases) EXPECT_EQ(lex_all(c.input), c.expected) << c.input;
}

TEST(Lexer, StrictModeRefusesNulInNames) {
    // The error offset is where the name token starts (2, after the spaces), not where the #00
    // escape sits.
    EXPECT_EQ(lex_all("  /#00", true), "error@2: ISO 32000-2 \xC2\xA7" "7.3.5 forbids #00 (NUL) inside Name objects");
    // Lenient mode keeps the NUL, rendered as \0.
    EXPECT_EQ(lex_all("/a#00", false), "Name(\"a\\0\")");
    // A stray '#' stands for itself in strict mode too; an escaped NUL after it is still refused.
    EXPECT_EQ(lex_all("/#4G#00", true), "error@0: ISO 32000-2 \xC2\xA7" "7.3.5 forbids #00 (NUL) inside Name objects");
    // An incomplete escape such as "#1" stays literal in strict mode as well.
    EXPECT_EQ(lex_all("/Im#1", true), "Name(\"Im#1\")");
}

// decode_name_escapes(raw, out, true) decodes leniently and returns npos. With false it returns
// the offset in raw where an invalid escape stopped it, and out holds only what came before. For
// "a#20#zz#2" lenient gives "a #zz#2", while stopping decoding ends at 4, the '#' of "#zz", with
// "a " written.
TEST(Lexer, NameEscapesDecodedLeniently) {
    // An invalid escape is kept as written when decoding is lenient, and stops it otherwise.
    const struct {
        std::string_view raw, lenient;
        // The offset stopping decoding returns, or npos when it reads all of raw.
        size_t stop;
        std::string_view strict;
    } cases[] = {
        {"A#42", "AB", std::string_view::npos, "AB"},
        {"#41#62", "Ab", std::string_view::npos, "Ab"},
        {"A#4", "A#4", 1, "A"},
        {"A#", "A#", 1, "A"},
        {"#4G#41", "#4GA", 0, ""},
        {"a#20#zz#2", "a #zz#2", 4, "a "},
        {"#00", std::string_view("\0", 1), std::string_view::npos, std::string_view("\0", 1)},
    };
    for (const auto& c : cases) {
        std::string lenient, strict;
        EXPECT_EQ(syntax_detail::decode_name_escapes(c.raw, lenient, true), std::string_view::npos) << c.raw;
        EXPECT_EQ(lenient, c.lenient) << c.raw;
        EXPECT_EQ(syntax_detail::decode_name_escapes(c.raw, strict, false), c.stop) << c.raw;
        EXPECT_EQ(strict, c.strict) << c.raw;
        // decode_pdf_name_lenient must agree with the lenient mode of decode_name_escapes.
        EXPECT_EQ(decode_pdf_name_lenient(c.raw), c.lenient) << c.raw;
    }
}

// The pieces of the lexer that scanners of raw file bytes use.
TEST(Lexer, RunsAndNumbersForScanners) {
    // In "abc+1.5#x(def" the '(' sits at index 9, so '+', '.' and '#' count as regular bytes. From
    // 9 the run is empty and its end is 9; from 10 it reaches the end, 13.
    const std::string bytes = "abc+1.5#x(def";
    EXPECT_EQ(pdf_regular_run_end(testing::to_bytes(bytes), 0), 9u);
    EXPECT_EQ(pdf_regular_run_end(testing::to_bytes(bytes), 9), 9u);
    EXPECT_EQ(pdf_regular_run_end(testing::to_bytes(bytes), 10), bytes.size());
    // Signs and a leading or trailing point are accepted.
    for (std::string_view run : {"12", "+.5", "3.", "-0.25"}) EXPECT_TRUE(is_pdf_number(run)) << run;
    // An exponent, a doubled sign, two points or a lone point make a run that is no number.
    for (std::string_view run : {"", ".", "--1", "1.2.3", "1e5", "R"}) EXPECT_FALSE(is_pdf_number(run)) << run;
}

// 2^63 is read as a double; 1e400 is a keyword, since exponents are not PDF numbers. 400 nines
// overflow to infinity, and 0. followed by 400 zeros and a 1 underflows to 0.0.
TEST(Lexer, NumbersReadExactly) {
    const std::string input =
        "9223372036854775808 1e400 " + std::string(400, '9') + ".0 0." + std::string(400, '0') + "1";
    Lexer lx(as_bytes(input), 0, false);
    auto t = next_token(lx);
    EXPECT_EQ(std::get<double>((*t)->value), std::ldexp(1.0, 63));
    t = next_token(lx);  // 1e400 is a keyword
    EXPECT_TRUE((*t)->as_keyword());
    t = next_token(lx);
    EXPECT_TRUE(std::isinf(std::get<double>((*t)->value)));
    t = next_token(lx);
    EXPECT_EQ(std::get<double>((*t)->value), 0.0);
}

// After each token the position is just past its last byte: 4 after "(ab)", 7 after " /N", then
// 10, the input's end. The next call succeeds with an empty optional.
TEST(Lexer, PositionIsJustPastEachToken) {
    Lexer lx(as_bytes("(ab) /N 12"), 0, false);
    ASSERT_TRUE(next_token(lx).ok());
    EXPECT_EQ(lx.pos, 4u);
    ASSERT_TRUE(next_token(lx).ok());
    EXPECT_EQ(lx.pos, 7u);
    ASSERT_TRUE(next_token(lx).ok());
    EXPECT_EQ(lx.pos, 10u);
    auto end = next_token(lx);
    ASSERT_TRUE(end.ok());
    EXPECT_FALSE(*end);
}

TEST(Lexer, DebugForms) {
    EXPECT_EQ(debug_optional_token(std::nullopt), "None");
    EXPECT_EQ(debug_optional_token(Token{int64_t(5)}), "Some(Integer(5))");
    EXPECT_EQ(debug_optional_token(Token{1e20}), "Some(Real(1e20))");
    // Large and small reals switch to exponent form (1e16, -2.5e-7), while 9999999999999998.0 and
    // 0.0001 stay plain.
    EXPECT_EQ(debug_real(1e16), "1e16");
    EXPECT_EQ(debug_real(9999999999999998.0), "9999999999999998.0");
    EXPECT_EQ(debug_real(0.0001), "0.0001");
    EXPECT_EQ(debug_real(-2.5e-7), "-2.5e-7");
    // Control characters in keywords render as escapes.
    EXPECT_EQ(debug_token(Token{TokKeyword{"a\nb\r\t"}}), "Keyword(\"a\\nb\\r\\t\")");
}

}  // namespace
}  // namespace ostrivel
