#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(NumberText, Integers) {
    for (int64_t v : {int64_t(0), int64_t(7), int64_t(-42), std::numeric_limits<int64_t>::min(),
                      std::numeric_limits<int64_t>::max()}) {
        Bytes out = {'x'};
        write_integer(v, out);
        EXPECT_EQ(testing::to_string(out), "x" + std::to_string(v));
    }
}

TEST(NumberText, RealsTakeTheShortestFixedForm) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {3.0, "3"},
        {3.0000004, "3"},                        // within 1e-6 of an integer
        {-7.0000009, "-7"},
        {2.5, "2.5"},                            // a half is no integer
        {-2.5, "-2.5"},
        {0.5, "0.5"},
        {1.23456, "1.2346"},
        {0.30000000000000004, "0.3"},
        {595.28, "595.28"},
        {841.89, "841.89"},
        {0.00004, "0"},                          // four decimals leave "0.0000"
        {-0.00004, "0"},                         // and "-0" becomes "0"
        {-0.00006, "-0.0001"},
        {0.00015, "0.0001"},                     // the float lies below the half
        {0.99999, "1"},                          // rounds up to a whole number
        {1234567.0000019, "1234567"},            // beyond 1e-6, yet four decimals are zero
        {999999999999.5, "999999999999.5"},
        {1e12, "1000000000000"},                 // no integer step from 1e12 on
        {-1e12, "-1000000000000"},
        {1000000000000000.5, "1000000000000000.5"},
        {1e20, "100000000000000000000"},
        {kNaN, "0"},
        {kInf, "0"},
        {-kInf, "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_real(c.value), c.text) << c.value;
        Bytes out;
        write_real(c.value, out);
        EXPECT_EQ(testing::to_string(out), c.text) << c.value;
    }
    // The largest double is written in full, never with an exponent.
    std::string max = format_real(std::numeric_limits<double>::max());
    EXPECT_EQ(max.size(), 309u);
    EXPECT_EQ(max.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(format_real(-std::numeric_limits<double>::max()), "-" + max);
}

TEST(NumberText, FixedDecimalsRoundTiesToEvenAndKeepTheSign) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {2.125, 2, "2.12"},       // exact tie: even digit
        {2.375, 2, "2.38"},
        {0.125, 2, "0.12"},
        {-2.125, 2, "-2.12"},
        {2.675, 2, "2.67"},       // the float is just below 2.675
        {0.5, 4, "0.5000"},
        {1.0, 4, "1.0000"},
        {1.0, 2, "1.00"},
        {12.0, 1, "12.0"},
        {0.95, 3, "0.950"},
        {-3.5, 0, "-4"},
        {2.5, 0, "2"},
        {595.28, 2, "595.28"},
        {-0.0, 2, "-0.00"},       // a negative value keeps its minus sign...
        {-0.001, 2, "-0.00"},     // ...also when it comes out as zero
        {1e16, 2, "10000000000000000.00"},
        {kNaN, 2, "0.00"},        // no PDF number form: zero
        {kInf, 4, "0.0000"},
        {-kInf, 2, "0.00"},
        {0.1, 25, "0.10000000000000000555"},  // decimals are capped at 20
        {1.5, -3, "2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_fixed(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
        Bytes out = {'x'};
        write_fixed(c.value, c.decimals, out);
        EXPECT_EQ(testing::to_string(out), std::string("x") + c.text);
    }
    std::string max = format_fixed(-std::numeric_limits<double>::max(), 20);
    EXPECT_EQ(max.size(), 1u + 309 + 1 + 20);
}

TEST(NumberText, ExactRealsReadBackUnchanged) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.5, "0.5"}, {-1.25, "-1.25"}, {0.000123, "0.000123"}, {72.00001, "72.00001"}, {3, "3"},
        {1e20, "100000000000000000000"}, {-0.0, "0"}, {kNaN, "0"}, {kInf, "0"},
    };
    for (const auto& c : cases) {
        Bytes out;
        write_exact_real(c.value, out);
        EXPECT_EQ(testing::to_string(out), c.text);
    }
    for (double v : {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(), 0.1 + 0.2}) {
        Bytes out;
        write_exact_real(v, out);
        double back = 0;
        std::from_chars(reinterpret_cast<const char*>(out.data()), reinterpret_cast<const char*>(out.data() + out.size()),
                        back);
        EXPECT_EQ(back, v);
    }
}

}  // namespace
}  // namespace ostrivel
