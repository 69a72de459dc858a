#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ostrivel/syntax.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

// A text and its normal form by Python's unicodedata: the program sets `t` to the text. None
// where Python cannot run it.
struct Normalised {
    std::string text, normal;
};
std::optional<Normalised> python_normalised(const std::string& program) {
    testing::TempDir dir;
    const std::string in = dir.file("in.txt"), out = dir.file("out.txt");
    if (testing::run_command("/usr/bin/python3 -c \"import sys, random, unicodedata\n" + program +
                             "open(sys.argv[1],'w',encoding='utf-8').write(t)\n"
                             "open(sys.argv[2],'w',encoding='utf-8').write(unicodedata.normalize('NFKC',t))\" " +
                             in + " " + out)
            .status != 0)
        return std::nullopt;
    return Normalised{testing::read_file(in), testing::read_file(out)};
}

TEST(Nfkc, Cases) {
    struct Case {
        std::string text, normal;
    } cases[] = {
        {"plain ASCII 42", "plain ASCII 42"},
        {"o\xEF\xAC\x83" "ce", "office"},                                    // U+FB03 ligature
        {"\xEF\xBC\xAA\xEF\xBD\x8F\xEF\xBD\x88\xEF\xBD\x8E", "John"},       // full-width
        {"e\xCC\x81", "\xC3\xA9"},                                           // e + acute composes
        {"\xE2\x84\xAB", "\xC3\x85"},                                        // Angstrom sign
        {"x\xC2\xB2 \xC2\xBD", "x2 1\xE2\x81\x84" "2"},                      // superscript, fraction
        {"\xC2\xA0", " "},                                                   // no-break space
        {"a\xCC\x87\xCC\xA3", "\xE1\xBA\xA1\xCC\x87"},                       // marks reordered, then composed
        {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", "\xEA\xB0\x81"},            // Hangul jamo compose
        {"\xEA\xB0\x81", "\xEA\xB0\x81"},                                    // a syllable stays
        {"\xCC\x81" "e", "\xCC\x81" "e"},                                    // a mark that starts the text
        {"A\xFF" "B", "A\xEF\xBF\xBD" "B"},                                  // invalid byte
        {"\xFF\xCC\x81" "e\xCC\x81", "\xEF\xBF\xBD\xCC\x81\xC3\xA9"},         // a mark after one stays
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(nfkc_text(c.text), c.normal) << c.text;
}

// Python's unicodedata gives the same normal form: for every character on a line of its own, and
// for strings of letters, marks, jamo and compatibility characters mixed at random.
TEST(Nfkc, AgreesWithPython) {
    if (!testing::have_tool("/usr/bin/python3")) GTEST_SKIP() << "python3 missing";
    const auto oracle = python_normalised(
        "t=[chr(c) for c in range(0x110000) if not 0xD800<=c<=0xDFFF]\n"
        "pool=[chr(c) for c in list(range(0x41,0x7B))+list(range(0x300,0x370))+"
        "list(range(0x1100,0x1200))+[0xAC00,0xAC01,0xFB03,0xFF2A,0x9BE,0x9C7,0x3099,0x304B,0x212B]]\n"
        "r=random.Random(7)\n"
        "t+=[''.join(r.choice(pool) for _ in range(r.randint(1,8))) for _ in range(20000)]\n"
        "t='\\n'.join(t)\n");
    ASSERT_TRUE(oracle);
    const std::string normal = nfkc_text(oracle->text);
    const std::string& expected = oracle->normal;
    ASSERT_EQ(normal.size(), expected.size());
    EXPECT_TRUE(normal == expected);
    // Each line alone as well: a text may begin with any character.
    std::string one_by_one;
    const std::string& input = oracle->text;
    for (size_t at = 0; at <= input.size();) {
        const size_t end = std::min(input.find('\n', at), input.size());
        if (at) one_by_one += '\n';
        one_by_one += nfkc_text(std::string_view(input).substr(at, end - at));
        at = end + 1;
    }
    EXPECT_TRUE(one_by_one == expected);
}

// Long sequences of marks out of canonical order, each a line, agree with Python's unicodedata.
TEST(Nfkc, LongSequencesOfMarks) {
    if (!testing::have_tool("/usr/bin/python3")) GTEST_SKIP() << "python3 missing";
    const auto oracle = python_normalised(
        "n=2000\n"
        "t=['a'+'\\u0301\\u0316'*n, '\\u0301\\u0316'*n+'e', 'x'+'\\u0345\\u0301\\u0316\\u0334'*(n//2),"
        " '\\u1100'+'\\u0301'*n+'\\u1161']\n"
        "t='\\n'.join(t)\n");
    ASSERT_TRUE(oracle);
    const std::string normal = nfkc_text(oracle->text);
    ASSERT_EQ(normal.size(), oracle->normal.size());
    EXPECT_TRUE(normal == oracle->normal);
}

// A text of a hundred thousand marks out of order (200 kB) is ordered in one sort, not by moving
// each mark past the others one place at a time, which took minutes: the marks below the acute
// (class 220) go before the acutes (230), and the first acute joins the letter.
TEST(Nfkc, HundredThousandMarksAreSortedAtOnce) {
    constexpr size_t n = 50000;
    std::string text = "a";
    for (size_t i = 0; i < n; ++i) text += "\xCC\x81\xCC\x96";  // U+0301 U+0316
    std::string expected = "\xC3\xA1";                             // U+00E1
    for (size_t i = 0; i < n; ++i) expected += "\xCC\x96";
    for (size_t i = 1; i < n; ++i) expected += "\xCC\x81";
    EXPECT_TRUE(nfkc_text(text) == expected);
}

}  // namespace
}  // namespace ostrivel
