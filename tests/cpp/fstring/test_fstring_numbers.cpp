#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fstring/named.hpp"

namespace test_fstring_numbers {

using kelvane::fstring::parse_number;

namespace {

// The value std::from_chars reads, its sign applied as parse_number applies it.
double plain_value(const std::string& text) {
    const bool negative = text[0] == '-';
    const std::size_t skip = text[0] == '-' || text[0] == '+' ? 1 : 0;
    double v = 0;
    std::from_chars(text.data() + skip, text.data() + text.size(), v);
    return negative ? -v : v;
}

}  // namespace

TEST(FstringNumbers, DecimalsReadAsFromCharsReadsThem) {
    // Whole numbers at and past 2^53, 19 and 20 digits (the first that may not fit in 64 bits), ties
    // between neighbouring doubles, leading zeros, a bare point at either end, signed zeros, and random
    // decimals with the point anywhere.
    std::vector<std::string> texts = {
        "9007199254740992", "9007199254740993", "9007199254740991.5", "900719925474099.25", "4503599627370497.5",
        "1234567890123456789", "9999999999999999999", "18446744073709551616", "99999999999999999999",
        "12345678901234567890", "0.1", "0.3", "1234.5678", "1234.5688000000001", "0.0000000000000000001",
        "0.00000000000000000001", "000000000000000000001", "5.", ".5", "0", "-0", "-0.0", "+0.000",
        "2.5", "0.125", "1e5", "1.5E-3", "-123.456", "+7", "0.1000000000000000055511151231257827",
    };
    std::mt19937_64 rng(5);
    for (int k = 0; k < 20000; ++k) {
        const int digits = 1 + static_cast<int>(rng() % 19);
        std::string t;
        for (int d = 0; d < digits; ++d) t += static_cast<char>('0' + rng() % 10);
        t.insert(rng() % (t.size() + 1), ".");
        if (rng() % 3 == 0) t.insert(0, "-");
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        const auto got = parse_number(t);
        ASSERT_TRUE(got) << t;
        const double want = plain_value(t);
        EXPECT_EQ(std::memcmp(&*got, &want, sizeof want), 0) << t << " " << *got << " " << want;
    }
}

}  // namespace test_fstring_numbers
