// SVG internals that Python cannot reach: the path-data tokenizer, parse_coords, the arc centre form and
// its Bézier split, and the replay of the fuzz corpus.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "../../fuzz/svg_micro_syntax_checks.hpp"
#include "svg/arc.hpp"
#include "svg/path.hpp"
#include "svg/path_tokenizer.hpp"
#include "svg/text.hpp"

namespace test_svg {

using namespace kelvane::svg;

namespace {

constexpr double k_pi = 3.141592653589793;

// Writes the tokenizer's steps as one compact string. Segments read before an error stay in the
// output, followed by "!", so a case shows both where parsing stopped and what was already
// delivered.
std::string segments_of(std::string_view text) {
    PathTokenizer t(text);
    PathSegment s;
    std::ostringstream out;
    for (;;) {
        const auto step = t.next(s);
        if (step == PathTokenizer::Step::End) break;
        if (step == PathTokenizer::Step::Error) {
            out << "!";
            break;
        }
        // The tokenizer reports the letter in upper case and keeps relativity in absolute; a
        // relative M is printed as m.
        out << (s.absolute ? s.command : static_cast<char>(s.command - 'A' + 'a'));
        // Number of arguments to print for each command; the final 2 serves M, L and T.
        const int n = s.command == 'Z' ? 0 : s.command == 'H' || s.command == 'V' ? 1 :
                      s.command == 'C' ? 6 : s.command == 'S' || s.command == 'Q' ? 4 : s.command == 'A' ? 7 : 2;
        for (int k = 0; k < n; ++k) out << (k ? "," : "") << s.args[k];
        out << ";";
    }
    return out.str();
}

}  // namespace

TEST(SvgPathTokenizer, GrammarTable) {
    // Extra pairs after M continue as L, and after m as l. A sign or a second dot starts a new
    // number, so "-3.5.5" gives -3.5 and 0.5. Arc flags are single digits: "1110" reads as flag 1,
    // flag 1, then 10. A segment with a bad or missing argument is not delivered at all.
    const std::pair<const char*, const char*> cases[] = {
        {"M 1 2 3 4", "M1,2;L3,4;"},
        {"m 1 2 3 4 5 6", "m1,2;l3,4;l5,6;"},
        {"M1-2-3.5.5", "M1,-2;L-3.5,0.5;"},
        {"M0 0a5 5 0 1110 10", "M0,0;a5,5,0,1,1,10,10;"},
        {"M0 0A5,5,0,0,1,1,1 2 2 30 1 0 3 3", "M0,0;A5,5,0,0,1,1,1;A2,2,30,1,0,3,3;"},
        {"M0 0 h1 2 V3", "M0,0;h1;h2;V3;"},
        {"M0 0zZ m1 1", "M0,0;z;Z;m1,1;"},
        {"M0 0 z 1", "M0,0;z;!"},
        {"M0 0 L1 1,", "M0,0;L1,1;!"},
        {"M0 0 L1 1,,2 2", "M0,0;L1,1;!"},
        {"M0 0 L,1 1", "M0,0;!"},
        {"M0 0 A 1 1 0 2 0 1 1", "M0,0;!"},
        {"M0 0 L 1e400 1", "M0,0;!"},
        {"M0 0 L 1e 1", "M0,0;!"},
        {"M0 0 L 1E+2 1e-2", "M0,0;L100,0.01;"},
        {"L 1 1", "!"},
        {"5", "!"},
        {"", ""},
        {" \t\r\n", ""},
        {"M0 0\f", "M0,0;!"},  // form feed is not path white space
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(segments_of(text), expected) << text;
}

TEST(SvgParseCoords, Tokens) {
    using V = std::vector<double>;
    // Text that is not part of a number acts as a separator, so a whole transform function can be
    // passed in.
    EXPECT_EQ(parse_coords("rotate(-45, 10 20)"), (V{-45, 10, 20}));
    EXPECT_EQ(parse_coords("1e3,2E-1"), (V{1000, 0.2}));
    EXPECT_EQ(parse_coords("- . 1e"), V{});
    // An exponent without digits discards its mantissa too: the 1 is lost and only 3 remains.
    EXPECT_EQ(parse_coords("1e+ 3"), V{3});
    EXPECT_EQ(parse_coords("1-2"), (V{1, -2}));
    EXPECT_EQ(parse_coords("1.5.5"), (V{1.5, 0.5}));
    EXPECT_EQ(parse_coords("1.e3 +.5 -5."), (V{1000, 0.5, -5}));
    // A number has at most one exponent; the second e only separates 1e3 from 4.
    EXPECT_EQ(parse_coords("1e3e4"), (V{1000, 4}));
    EXPECT_EQ(parse_coords("1e3.5"), (V{1000, 0.5}));
    EXPECT_EQ(parse_coords("inf nan infinity"), V{});
    EXPECT_EQ(parse_coords("-e5 7"), V{7});  // the whole token is dropped, not cut back
    // Overflow drops the value whatever its sign, and the scan goes on to the next token.
    EXPECT_EQ(parse_coords("1e400 2 -1e400"), V{2});
    EXPECT_EQ(parse_coords("4e-320"), V{4e-320});
    // Underflow, unlike overflow, keeps the value as a zero with its sign. Since -0.0 equals 0.0,
    // signbit is needed to tell them apart.
    const V under = parse_coords("-1e-400");
    ASSERT_EQ(under.size(), 1u);
    EXPECT_EQ(under[0], 0.0);
    EXPECT_TRUE(std::signbit(under[0]));
    // There is no hexadecimal form: x merely separates 0 from 10.
    EXPECT_EQ(parse_coords("0x10"), (V{0, 10}));
}

TEST(SvgText, UnicodeWhiteSpaceTrimsWholeSequences) {
    // The characters take two or three bytes in UTF-8, so trimming has to recognise whole
    // sequences from both ends.
    EXPECT_EQ(trim_white_space("\u00a0\u2000x\u3000\u0085"), "x");
    EXPECT_EQ(trim_white_space(" \u200b"), "\u200b");   // zero-width space is not White_Space
    EXPECT_EQ(trim_white_space("x\xa0"), "x\xa0");       // a lone continuation byte is kept
    EXPECT_EQ(trim_white_space("\xc2"), "\xc2");         // a truncated sequence is kept
    EXPECT_EQ(trim_white_space("\u2029\u2028"), "");
    double v = 1;
    EXPECT_FALSE(decimal_to_double("1e400", v));
    EXPECT_TRUE(decimal_to_double("+2", v));
    EXPECT_EQ(v, 2);
    // The entire text must be a number; a trailing character is refused, where parse_coords would
    // skip it.
    EXPECT_FALSE(decimal_to_double("2x", v));
}

TEST(SvgArc, CentreForm) {
    // The chord of 10 equals the diameter, so the centre is its midpoint (5, 0), the start lies at
    // angle pi and the sweep is half a turn.
    auto a = get_arc_center(false, true, 0, 0, 5, 5, 0, 10, 0);
    ASSERT_TRUE(a);
    EXPECT_DOUBLE_EQ(a->cx, 5);
    EXPECT_NEAR(a->cy, 0, 1e-12);
    EXPECT_EQ(a->rx, 5);
    EXPECT_EQ(a->ry, 5);
    EXPECT_DOUBLE_EQ(a->theta1, k_pi);
    EXPECT_DOUBLE_EQ(a->dtheta, k_pi);
    EXPECT_DOUBLE_EQ(get_arc_center(false, false, 0, 0, 5, 5, 0, 10, 0)->dtheta, -k_pi);

    auto grown = get_arc_center(false, true, 0, 0, 1, 1, 0, 10, 0);  // radii too small: scaled up by sqrt(25)
    EXPECT_DOUBLE_EQ(grown->rx, 5);
    EXPECT_DOUBLE_EQ(grown->ry, 5);
    EXPECT_DOUBLE_EQ(grown->cx, 5);

    // Half the chord is 3, so the centre lies sqrt(25 - 9) = 4 from it. The large sweep is 2 pi -
    // 2 asin(3/5), about 4.996.
    auto large = get_arc_center(true, true, 0, 0, 5, 5, 0, 6, 0);
    EXPECT_DOUBLE_EQ(large->cx, 3);
    EXPECT_DOUBLE_EQ(large->cy, -4);
    EXPECT_GT(large->dtheta, k_pi);
    EXPECT_NEAR(large->dtheta, 4.996, 1e-3);

    // No arc results from a zero radius, a radius within rounding of zero, or end points that
    // nearly coincide. A plainly negative radius counts by its magnitude.
    EXPECT_FALSE(get_arc_center(false, true, 0, 0, 0, 5, 0, 10, 0));
    EXPECT_FALSE(get_arc_center(false, true, 0, 0, 5, -1e-10, 0, 10, 0));
    EXPECT_FALSE(get_arc_center(false, true, 1, 1, 5, 5, 0, 1 + 1e-10, 1 - 1e-10));
    EXPECT_EQ(*get_arc_center(false, true, 0, 0, -5, -5, 0, 10, 0), *a);

    // Radii 10 and 5 turned by 90 degrees describe the same ellipse as 5 and 10 unturned. Only the
    // centres are compared, as the angles refer to different axes.
    auto turned = get_arc_center(false, true, 0, 0, 10, 5, 90, 4, 3);
    auto plain = get_arc_center(false, true, 0, 0, 5, 10, 0, 4, 3);
    EXPECT_NEAR(turned->cx, plain->cx, 1e-9);
    EXPECT_NEAR(turned->cy, plain->cy, 1e-9);
}

TEST(SvgArc, BezierSplitChainsAndEnds) {
    const ArcCenter a = *get_arc_center(true, true, 0, 0, 5, 5, 0, 6, 0);
    const auto pieces = convert_arc_to_beziers(a);
    // 4.996 / (pi / 2) is about 3.18, which rounds up to four pieces.
    ASSERT_EQ(pieces.size(), 4u);
    const auto p = [&](double t) { return arc_point(a, t); };
    EXPECT_EQ(pieces[0][0], p(a.theta1));
    EXPECT_EQ(pieces[3][3], p(a.theta1 + a.dtheta));
    // Exact equality is intended: neighbouring pieces share the same joint, so the path has no
    // gaps.
    for (std::size_t i = 1; i < pieces.size(); ++i) EXPECT_EQ(pieces[i][0], pieces[i - 1][3]);
    // Inner joints lie at full quarter turns from the start, and the last piece takes the
    // remaining 0.28 or so.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(pieces[i][3], p(a.theta1 + (i + 1) * 1.5707963267948966));
    EXPECT_NEAR(pieces[3][3].x, 6, 1e-12);
    EXPECT_NEAR(pieces[3][3].y, 0, 1e-12);

    // The count is the sweep's magnitude over a quarter turn, rounded up: -4 gives 2.55 and so 3,
    // while exactly one quarter must stay at 1.
    const double cases[][2] = {{0.5, 1}, {2, 2}, {3.5, 3}, {6.2, 4}, {-0.5, 1}, {-4, 3}, {1.5707963267948966, 1}};
    for (const auto& [sweep, count] : cases) {
        ArcCenter c = a;
        c.dtheta = sweep;
        EXPECT_EQ(convert_arc_to_beziers(c).size(), static_cast<std::size_t>(count)) << sweep;
    }
}

TEST(SvgArc, DegenerateSweepsEndAndGiveNothing) {
    ArcCenter a{0, 0, 1, 1, 0, 0.3, 0};
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (double d : {0.0, -0.0, 1e-13, -1e-13, nan, inf, -inf}) {
        a.dtheta = d;
        EXPECT_TRUE(convert_arc_to_beziers(a).empty()) << d;
    }
    a.dtheta = 1;
    a.theta1 = nan;
    EXPECT_TRUE(convert_arc_to_beziers(a).empty());
    // At this magnitude a quarter step does not move the angle (the spacing of doubles is 16), while the
    // end is far enough to differ: the walk stops instead of spinning.
    a.theta1 = 1e17;
    a.dtheta = 100;
    EXPECT_TRUE(convert_arc_to_beziers(a).empty());
    a.dtheta = -100;
    EXPECT_TRUE(convert_arc_to_beziers(a).empty());
    // Doubles are 2 apart here, so a quarter step still moves the angle, though unevenly; the test
    // only bounds the number of pieces.
    a.theta1 = 1e16;
    a.dtheta = 10;
    EXPECT_LE(convert_arc_to_beziers(a).size(), 8u);
}

TEST(SvgFuzzCorpus, ReplayKeepsEveryProperty) {
    const std::filesystem::path dir = std::filesystem::path(KELVANE_TEST_DATA_DIR) / "svg_fuzz";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // Binary mode hands the checks the exact bytes of each corpus file.
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An empty string means that every property held; otherwise the text describes the
        // failure.
        EXPECT_EQ(kelvane::svg::fuzz::check_micro_syntax(text), "") << entry.path();
        ++files;
    }
    // Keeps an empty or mostly missing corpus from passing unnoticed.
    EXPECT_GE(files, 20u);
}

}  // namespace test_svg
