#include <gtest/gtest.h>

#include "ostrivel/syntax.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

TEST(Lowercase, Cases) {
    struct Case {
        std::string text, lower;
    } cases[] = {
        {"Hello WORLD 42", "hello world 42"},
        {"\xC3\x84" "BC", "\xC3\xA4" "bc"},                                      // ÄBC
        {"\xC4\xB0", "i\xCC\x87"},                                               // İ: two characters
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ: final sigma
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                // ΣΑ: sigma opens a word
        {"\xCE\xA3", "\xCF\x83"},                                                // Σ alone
        {"A'\xCE\xA3 x", "a'\xCF\x82 x"},                                        // ignorable before
        {"A\xCE\xA3'B", "a\xCF\x83'b"},                                          // cased letter after
        {"\xE1\xBA\x9E", "\xC3\x9F"},                                            // ẞ
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                                // Deseret
        {"A\xFF" "B", "a\xEF\xBF\xBD" "b"},                                      // invalid byte
        {"A\xFF\xCE\xA3", "a\xEF\xBF\xBD\xCF\x83"},                             // invalid byte ends the word
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(lowercase_text(c.text), c.lower) << c.text;
}

// Python's str.lower applies the same full mapping: every character on a line of its own.
TEST(Lowercase, AgreesWithPythonOnEveryCharacter) {
    if (!testing::have_tool("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 missing";
    testing::TempDir dir;
    const std::string in = dir.file("in.txt"), out = dir.file("out.txt");
    ASSERT_EQ(testing::run_command("/usr/bin/python3 -c \"import sys\n"
                                   "t='\\n'.join(chr(c) for c in range(0x110000) if not 0xD800<=c<=0xDFFF)\n"
                                   "open(sys.argv[1],'w',encoding='utf-8').write(t)\n"
                                   "open(sys.argv[2],'w',encoding='utf-8').write(t.lower())\" " +
                                   in + " " + out)
                  .status,
              0);
    const std::string lowered = lowercase_text(testing::read_file(in));
    const std::string expected = testing::read_file(out);
    ASSERT_EQ(lowered.size(), expected.size());
    EXPECT_TRUE(lowered == expected);
}

}  // namespace
}  // namespace ostrivel
