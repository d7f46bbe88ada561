/*
 * Checks the 64-bit hash against fixed reference values, then checks that feeding a SipHasher13 in
 * pieces gives the same result as hashing the whole input at once with siphash13.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/siphash.hpp"

namespace test_siphash {

namespace {

std::uint64_t of(const std::string& s) {
    return kelvane::siphash13({reinterpret_cast<const unsigned char*>(s.data()), s.size()});
}

// Values of CPython's SipHash-1-3 bytes hash with a zero key (PYTHONHASHSEED=0), read as unsigned.
TEST(SipHash13, MatchesReferenceValues) {
    EXPECT_EQ(static_cast<std::int64_t>(of("abc")), -4594863902769663758LL);
    EXPECT_EQ(static_cast<std::int64_t>(of("abcdefghijklmnop")), -7712962755478248686LL);
}

TEST(SipHash13, IncrementalEqualsOneShot) {
    const std::string s = "the quick brown fox jumps over the lazy dog 0123456789";
    // The cuts include 0 and the full length, so an empty write before or after the data must
    // leave the hash unchanged.
    for (std::size_t cut = 0; cut <= s.size(); ++cut) {
        kelvane::SipHasher13 h;
        h.write(s.data(), cut);
        h.write(s.data() + cut, s.size() - cut);
        EXPECT_EQ(h.finish(), of(s)) << cut;
    }
    kelvane::SipHasher13 a;
    a.write("x", 1);
    // The integer counts as eight bytes, lowest first, and follows a single byte, so it does not
    // start on a word boundary.
    a.write_u64(0x0807060504030201ULL);
    EXPECT_EQ(a.finish(), of(std::string("x\x01\x02\x03\x04\x05\x06\x07\x08", 9)));
}

}  // namespace

}  // namespace test_siphash
