/*
 * Pins the edge behaviour of the numeric helpers: casts that clamp instead of overflowing,
 * arithmetic that returns an empty optional on overflow, and the two ways of printing a double.
 * The inputs are mainly NaN, infinities, huge magnitudes and halves, where a plain C++ conversion
 * would be undefined or would round differently.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lib/float_format.hpp"
#include "lib/numeric.hpp"

namespace test_numeric {

using namespace kelvane;

TEST(SaturatingCast, Bounds) {
    EXPECT_EQ(saturating_cast<std::int64_t>(std::nan("")), 0);
    EXPECT_EQ(saturating_cast<std::int64_t>(1e300), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturating_cast<std::int64_t>(-1e300), std::numeric_limits<std::int64_t>::min());
    // This literal is 2^63, one above the int64 maximum. A double cannot represent 2^63 - 1, so
    // the bound check must treat equality with 2^63 as overflow.
    EXPECT_EQ(saturating_cast<std::int64_t>(9.2233720368547758e18), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturating_cast<std::uint8_t>(-5.0), 0);
    EXPECT_EQ(saturating_cast<std::uint8_t>(300.0), 255);
    EXPECT_EQ(saturating_cast<std::int32_t>(-2.7), -2);
    // Halves round away from zero, whereas the cast above truncates toward it.
    EXPECT_EQ(saturating_round<std::int64_t>(2.5), 3);
    EXPECT_EQ(saturating_round<std::int64_t>(-2.5), -3);
}

TEST(CheckedArithmetic, Overflow) {
    EXPECT_FALSE(checked_mul(std::numeric_limits<std::size_t>::max(), 2).has_value());
    EXPECT_EQ(*checked_mul(3, 4), 12u);
    EXPECT_FALSE(checked_add(std::numeric_limits<std::size_t>::max(), 1).has_value());
    // NaN falls back to the lower bound, and a fraction is rounded up before clamping: 3.2 becomes
    // 4.
    EXPECT_EQ(bounded_count(std::nan(""), 1, 10), 1u);
    EXPECT_EQ(bounded_count(1e300, 1, 10), 10u);
    EXPECT_EQ(bounded_count(3.2, 1, 10), 4u);
}

TEST(FloatFormat, ReprMatchesPython) {
    struct Case {
        double v;
        const char* repr;
        const char* plain;
    } cases[] = {
        {1.0, "1.0", "1"},          {0.1, "0.1", "0.1"},         {-2.5, "-2.5", "-2.5"},
        {1e-7, "1e-07", "0.0000001"}, {1e16, "1e+16", "10000000000000000"},
        {123456789012345.0, "123456789012345.0", "123456789012345"},
        {0.0001, "0.0001", "0.0001"}, {0.0, "0.0", "0"},          {1.5e-300, "1.5e-300", nullptr},
        {std::numeric_limits<double>::infinity(), "inf", "inf"},
        {0.30000000000000004, "0.30000000000000004", "0.30000000000000004"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_float_repr(c.v), c.repr);
        // A null plain text marks a value whose positional form is not compared, here 1.5e-300.
        if (c.plain) {
            EXPECT_EQ(format_float_plain(c.v), c.plain);
        }
    }
    EXPECT_EQ(format_float_repr(std::nan("")), "nan");
}

}  // namespace test_numeric
