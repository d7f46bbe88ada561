// Whether an inset of a passage holds a point, answered from the passage's width where it is too narrow,
// against the inset itself: slivers at every slope, widths at the inset's diameter, and shapes whose
// width exceeds the diameter while no disk of it fits.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "ops/feature/narrow.hpp"

namespace test_passage_fits {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
namespace feature = kelvane::ops::feature;

namespace {

// A w x h rectangle turned by `angle` about (x, y).
Polygon turned_rect(double w, double h, double angle, double x = 3.0, double y = -2.0) {
    const double c = std::cos(angle), s = std::sin(angle);
    Polygon p;
    for (auto [u, v] : {std::pair{0.0, 0.0}, {w, 0.0}, {w, h}, {0.0, h}}) p.push_back({x + c * u - s * v, y + s * u + c * v});
    return p;
}

}  // namespace

TEST(PassageFits, WidthOfTheHull) {
    EXPECT_NEAR(feature::convex_hull_width(turned_rect(10, 0.3, 0.7)), 0.3, 1e-12);
    EXPECT_NEAR(feature::convex_hull_width(Polygon{{0, 0}, {4, 0}, {0, 3}}), 2.4, 1e-12);
    EXPECT_EQ(feature::convex_hull_width(Polygon{{0, 0}, {1, 1}, {2, 2}}), 0.0);
}

// Widths about the diameter 2 x 1.25 at many slopes, long and short: the answer of the inset itself.
TEST(PassageFits, SliversAboutTheDiameterAnswerAsTheInset) {
    const double inset = 1.25;
    int answered_false = 0;
    for (double width : {0.05, 1.0, 2.49, 2.5 - 1e-5, 2.5 - 1e-7, 2.5, 2.5 + 1e-7, 2.51, 3.0})
        for (double length : {2.6, 40.0})
            for (int k = 0; k < 12; ++k) {
                const Polygon p = turned_rect(length, width, k * std::numbers::pi / 12);
                const bool plain = feature::fits_by_inset(p, inset);
                EXPECT_EQ(feature::fits(p, inset), plain) << width << " " << length << " " << k;
                answered_false += !plain;
            }
    EXPECT_GT(answered_false, 0);
}

// Wide enough by their hulls but holding no disk of the diameter (a thin L, a star's spikes, a long
// thin triangle), and random star-shaped passages: the offset decides, as without the width.
TEST(PassageFits, WideHullsAndRandomPassagesAnswerAsTheInset) {
    std::vector<Polygon> cases;
    cases.push_back({{0, 0}, {10, 0}, {10, 0.4}, {0.4, 0.4}, {0.4, 10}, {0, 10}});
    Polygon star;
    for (int k = 0; k < 10; ++k) {
        const double a = 2.0 * std::numbers::pi * k / 10, r = k % 2 == 0 ? 8.0 : 0.8;
        star.push_back({r * std::cos(a), r * std::sin(a)});
    }
    cases.push_back(star);
    cases.push_back({{0, 0}, {30, 0}, {30, 2.6}});
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> radius(0.2, 4.0), turn(0.0, 2.0 * std::numbers::pi);
    for (int i = 0; i < 200; ++i) {
        const int n = 3 + i % 9;
        const double stretch = 0.05 + (i % 7) * 0.3, a0 = turn(rng);
        Polygon p;
        for (int k = 0; k < n; ++k) {
            const double a = 2.0 * std::numbers::pi * k / n, r = radius(rng);
            const double u = r * std::cos(a), v = stretch * r * std::sin(a);
            p.push_back({u * std::cos(a0) - v * std::sin(a0), u * std::sin(a0) + v * std::cos(a0)});
        }
        cases.push_back(p);
    }
    for (const Polygon& p : cases)
        for (double inset : {0.1, 0.5, 1.0, 1.25, 2.25})
            EXPECT_EQ(feature::fits(p, inset), feature::fits_by_inset(p, inset)) << inset;
}

}  // namespace test_passage_fits
