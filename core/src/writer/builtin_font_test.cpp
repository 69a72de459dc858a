// The built-in font is generated data: the script beside it must give the committed bytes.
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/testing.hpp"

namespace ostrivel {
namespace {

TEST(BuiltinFont, GeneratorGivesTheCommittedData) {
    if (!std::filesystem::exists("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"))
        GTEST_SKIP() << "fonts-liberation2 missing";
    if (testing::run_command("/usr/bin/python3 -c 'import fontTools.subset' 2>/dev/null").status != 0)
        GTEST_SKIP() << "python3-fonttools missing";
    const std::string folder = std::string(OSTRIVEL_SOURCE_DIR) + "/core/src/writer/";
    auto generated = testing::run_command("/usr/bin/python3 " + folder + "gen_builtin_font.py");
    ASSERT_EQ(generated.status, 0);
    EXPECT_TRUE(generated.out == testing::read_file(folder + "builtin_font_data.hpp"));
}

}  // namespace
}  // namespace ostrivel
