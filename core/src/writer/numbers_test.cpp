/*
 * Checks the number writers against exact expected text: integers across the whole int64 range,
 * reals in shortest fixed notation, and a fixed count of decimals with ties rounded to even, the
 * count clamped and the minus sign kept. Each table case goes through both the string-returning
 * format_ function and the Bytes-appending write_ function. A sweep over raw bit patterns checks
 * that real text reads back to the same double and has no more significant digits than the
 * shortest scientific form. Non-finite inputs are expected to come out as zero text throughout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "ostrivel/writer.hpp"
#include "testing/testing.hpp"

namespace ostrivel {
namespace {

// Non-finite inputs have no number form, so every case that uses them expects zero text.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The int64 extremes are the longest results; the minimum takes 20 characters, including its sign.
TEST(NumberText, Integers) {
    for (int64_t v : {int64_t(0), int64_t(7), int64_t(-42), std::numeric_limits<int64_t>::min(),
                      std::numeric_limits<int64_t>::max()}) {
        // The buffer starts non-empty, so the check proves that write_integer appends after
        // existing bytes rather than replacing them.
        Bytes out = {'x'};
        write_integer(v, out);
        EXPECT_EQ(testing::to_string(out), "x" + std::to_string(v));
    }
}

// The cases cover each branch of real_text: zero and non-finite values, whole numbers below 2^53,
// fractions below 2^53, and values from 2^53 up, such as 1e20 and 1e23, which come from scientific
// digits padded with zeros.
TEST(NumberText, RealsTakeTheShortestFixedFormThatReadsBack) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {3.0, "3"},
        {-42.0, "-42"},
        {2.5, "2.5"},
        {-2.5, "-2.5"},
        {595.28, "595.28"},
        {841.89, "841.89"},
        {0.000123, "0.000123"},
        {3.0000004, "3.0000004"},                // close to an integer, but not one
        {-7.0000009, "-7.0000009"},
        {1.23456, "1.23456"},
        {0.30000000000000004, "0.30000000000000004"},  // not the double nearest to 0.3
        {0.00048828125, "0.00048828125"},        // 1/2048, a common font matrix entry
        {0.99628, "0.99628"},
        {0.00004, "0.00004"},
        {-0.00004, "-0.00004"},
        {1e-7, "0.0000001"},                     // never an exponent
        {1234567.0000019, "1234567.0000019"},
        {999999999999.5, "999999999999.5"},
        {1e12, "1000000000000"},
        {1000000000000000.5, "1000000000000000.5"},
        {1e20, "100000000000000000000"},
        {1e23, "100000000000000000000000"},      // the shortest digits, not the exact integer
        {kNaN, "0"},
        {kInf, "0"},
        {-kInf, "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_real(c.value), c.text) << c.value;
        Bytes out = {'x'};
        write_real(c.value, out);
        EXPECT_EQ(testing::to_string(out), std::string("x") + c.text) << c.value;
    }
    // The extremes are written in full, never with an exponent.
    std::string max = format_real(std::numeric_limits<double>::max());
    // The largest double has 17 shortest digits and exponent 308, so real_text writes those digits
    // and then 308 + 1 - 17 = 292 zeros.
    EXPECT_EQ(max, "17976931348623157" + std::string(292, '0'));
    EXPECT_EQ(format_real(-std::numeric_limits<double>::max()), "-" + max);
    // The shortest digit of denorm_min is a single 5 at the 324th decimal, so 323 zeros follow the
    // point before it.
    EXPECT_EQ(format_real(std::numeric_limits<double>::denorm_min()), "0." + std::string(323, '0') + "5");
    EXPECT_EQ(format_real(-std::numeric_limits<double>::min()),
              "-0." + std::string(307, '0') + "22250738585072014");
}

// Doubles spread over every exponent read back exactly from their text, which has no exponent
// and no more significant digits than the shortest scientific form.
TEST(NumberText, EveryRealReadsBackUnchanged) {
    // A fixed non-zero seed, so every run tests the same 20000 bit patterns.
    uint64_t state = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 20000; ++i) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        // The state is used directly as the bits of a double, so the sample spans every exponent,
        // subnormals and both signs.
        double value = std::bit_cast<double>(state);
        // An all-ones exponent gives infinity or NaN, which format_real writes as 0 and which
        // cannot read back, so those patterns are skipped.
        if (!std::isfinite(value)) continue;
        const std::string text = format_real(value);
        // Only the sign, the point and digits may appear, which rules out an exponent letter.
        ASSERT_EQ(text.find_first_not_of("-.0123456789"), std::string::npos) << text;
        double back = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), back);
        // from_chars must consume the whole text; stopping early would leave characters that are
        // not part of the number.
        ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
        ASSERT_EQ(back, value) << text;
        char sci[32];
        auto s = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
        // The text before 'e' in the shortest scientific form supplies the reference digit count.
        const std::string_view mantissa(sci, size_t(std::find(sci, s.ptr, 'e') - sci));
        // Counts digits from the first to the last non-zero digit, skipping the point. For 0.00120
        // it counts 1 and 2, giving 2, so the zeros padded onto 1e23 don't count.
        const auto significant = [](std::string_view t) {
            const size_t first = t.find_first_of("123456789"), last = t.find_last_of("123456789");
            return first == t.npos ? 0 : std::count_if(t.begin() + first, t.begin() + last + 1,
                                                        [](char c) { return c != '.'; });
        };
        ASSERT_EQ(significant(text), significant(mantissa)) << text;
    }
}

// 2.125 and 0.125 are exact ties in binary and go to the even digit, while 2.675 lies just off a
// tie, so only rounding of the exact binary value gives all of these.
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
    // The most negative finite value with 20 decimals fills the fixed buffer exactly: 1 sign, 309
    // digits, 1 point and 20 decimals, so nothing can have been cut off.
    std::string max = format_fixed(-std::numeric_limits<double>::max(), 20);
    EXPECT_EQ(max.size(), 1u + 309 + 1 + 20);
}

}  // namespace
}  // namespace ostrivel
