#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lib/quote.hpp"

namespace test_quote {

namespace {

// Qualified: a std::string argument would find std::quoted by argument-dependent lookup.
std::string quoted(std::string_view s) { return kelvane::quoted(s); }

TEST(Quoted, EscapesQuotesControlsAndInvisibleCharacters) {
    EXPECT_EQ(quoted("say \"hi\"\\"), R"("say \"hi\"\\")");
    EXPECT_EQ(quoted(std::string_view("a\0b\n\t", 5)), R"("a\0b\n\t")");
    EXPECT_EQ(quoted("\x01\u00ad\u200b"), R"("\u{1}\u{ad}\u{200b}")");
    EXPECT_EQ(quoted("caf\u00e9 'x'"), "\"caf\u00e9 'x'\"");
}

// A lone surrogate (the three-byte form a Python str keeps with surrogatepass) must never reach the
// text raw: no UTF-8 codec accepts it.
TEST(Quoted, LoneSurrogatesAreEscapedAsCodePoints) {
    EXPECT_EQ(quoted("x\xed\xa0\x80y"), R"("x\u{d800}y")");
    EXPECT_EQ(quoted("\xed\xbf\xbf"), R"("\u{dfff}")");
    EXPECT_EQ(quoted("\xed\x9f\xbf"), "\"\xed\x9f\xbf\"");  // U+D7FF is an ordinary character
}

TEST(Quoted, BytesThatAreNotUtf8AreEscapedOneByOne) {
    EXPECT_EQ(quoted("a\xff\xc3"), R"("a\u{ff}\u{c3}")");
}

}  // namespace

}  // namespace test_quote
