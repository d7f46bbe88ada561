// Matrix internals the Python class cannot show: the bottom row, unguarded inversion and the spread
// of non-finite entries through the full 3x3 arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geo/matrix.hpp"

namespace test_matrix {

using namespace kelvane::geo;

namespace {

constexpr double k_inf = std::numeric_limits<double>::infinity();

bool all_finite(const Matrix& m) {
    for (double v : m.m)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

TEST(Matrix, InvertWithoutSingularityTest) {
    EXPECT_FALSE(all_finite(invert(scaling(0, 1))));
    EXPECT_FALSE(all_finite(invert(shearing(1, 1))));
    EXPECT_FALSE(invert_nonsingular(scaling(0, 1)).has_value());
    EXPECT_FALSE(invert_nonsingular(shearing(1, 1)).has_value());

    const Matrix m = from_compose(3, -4, 25, 2, 0.5, 12);
    const Matrix inv = invert(m);
    EXPECT_TRUE(eq(mul(m, inv), identity()));
    // The inverse of an affine matrix is affine: its bottom row is computed, and comes out (0, 0, 1).
    EXPECT_EQ(inv.m[2], 0.0);
    EXPECT_EQ(inv.m[5], 0.0);
    EXPECT_DOUBLE_EQ(inv.m[8], 1.0);
}

TEST(Matrix, NonFiniteEntriesSpreadThroughProducts) {
    // 0·inf is NaN: the bottom-right entry of I·T(inf, 0) is not skipped as a known 1.
    const Matrix p = mul(identity(), translation(k_inf, 0));
    EXPECT_TRUE(std::isnan(p.m[8]));
    EXPECT_TRUE(std::isinf(p.m[6]));
    // A general (non-affine) bottom row takes part like any other row.
    Matrix g = identity();
    g.m[2] = 2;  // row 2, column 0
    const Matrix q = mul(g, translation(1, 0));
    EXPECT_EQ(q.m[8], 3.0);
    const Matrix w = wrap_center(rotation(30), Point2{k_inf, 0});
    EXPECT_FALSE(all_finite(w));
}

TEST(Matrix, InverseOfNonAffineMatrix) {
    Matrix g{{2, 0, 1, 0, 1, 0, 0, 0, 1}};  // bottom row (1, 0, 1)
    const Matrix inv = invert(g);
    EXPECT_TRUE(eq(mul(g, inv), identity()));
    EXPECT_DOUBLE_EQ(inv.m[2], -0.5);
}

TEST(Matrix, GetChecksColumnFirst) {
    const Matrix m = translation(7, 8);
    EXPECT_EQ(get(m, 0, 2).value(), 7.0);
    EXPECT_EQ(get(m, 1, 2).value(), 8.0);
    EXPECT_EQ(get(m, 3, 0).error(), "index out of bounds");
    EXPECT_EQ(get(m, 3, 3).error(), "column index out of bounds");
    EXPECT_EQ(get(m, 0, 3).error(), "column index out of bounds");
}

TEST(Matrix, EqualityTolerance) {
    Matrix a = translation(1, 2), b = a;
    b.m[4] += 9e-7;
    EXPECT_TRUE(eq(a, b));
    b = a;
    b.m[3] = 1e-6;  // exactly 1e-6 away: the sum reaches 1e-12, which is not below it
    EXPECT_FALSE(eq(a, b));
    b = a;
    b.m[8] += 9e-7;  // the bottom row counts too
    EXPECT_TRUE(eq(a, b));
    b.m[8] = 1.0 + 2e-6;
    EXPECT_FALSE(eq(a, b));
}

TEST(Matrix, RotationUsesUnsnappedSineAndCosine) {
    const Matrix r = rotation(90);
    EXPECT_EQ(r.m[0], 6.123233995736766e-17);
    EXPECT_EQ(r.m[1], 1.0);
    EXPECT_EQ(r.m[3], -1.0);
    const Point2 p = transform_point(rotate_pre(translation(10, 0), std::nullopt, 90), {0, 0});
    EXPECT_EQ(p.y, 10.0);
    EXPECT_NEAR(p.x, 6.1e-16, 1e-17);
}

}  // namespace test_matrix
