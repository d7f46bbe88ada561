// The tool centre the walk's last resort enters stock from: a crescent that only the tip of a spike of
// the valid tool-centre area reaches, as the arc a tool sweeps from where two walls' insets meet.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "ops/assembly/adaptive/resume_reach.hpp"

namespace test_adaptive_resume_reach {

namespace {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
namespace adaptive = kelvane::ops::assembly::adaptive;

constexpr double k_radius = 5.0;

// The valid centres: a spike 10 mm long, 2 mm wide at its base, its tip at the origin.
std::vector<Polygon> spike() { return {Polygon{{0, 0}, {10, -1}, {10, 1}}}; }

// The stock left: the band 0.2 mm wide just inside the tool's reach from the tip, on the side away from
// the spike (120 to 240 degrees).
std::vector<Polygon> crescent() {
    Polygon ring;
    constexpr int n = 48;
    for (int k = 0; k <= n; ++k) {
        const double a = std::numbers::pi * (2.0 / 3.0 + (2.0 / 3.0) * k / n);
        ring.push_back({k_radius * std::cos(a), k_radius * std::sin(a)});
    }
    for (int k = n; k >= 0; --k) {
        const double a = std::numbers::pi * (2.0 / 3.0 + (2.0 / 3.0) * k / n);
        ring.push_back({(k_radius - 0.2) * std::cos(a), (k_radius - 0.2) * std::sin(a)});
    }
    return {ring};
}

double distance(Point2 a, Point2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

// Entered once where the valid centres near the crescent are widest and still uncut, the crescent is
// entered next from the centre nearest its thickest point, which reaches it; entered there too, nothing
// is left to try and the search says the centres were entered before.
TEST(AdaptiveResumeReach, StockOnlyASpikesTipReachesIsEnteredFromTheTip) {
    const std::vector<Polygon> valid = spike(), left = crescent();
    const Point2 from{10, 0};
    constexpr double spacing = 0.15, tolerance = 1.0;
    bool before = true;
    const auto first = adaptive::find_reach_pose(left, valid, k_radius, from, {}, spacing, tolerance, &before);
    ASSERT_TRUE(first);
    EXPECT_FALSE(before);
    // The thickest point of the crescent, (-4.9, 0), lies beyond the tool's reach from that centre.
    EXPECT_GT(distance(first->centre, {-4.9, 0}), k_radius);

    std::vector<Point2> tried{first->centre};
    const auto second = adaptive::find_reach_pose(left, valid, k_radius, from, tried, spacing, tolerance, &before);
    ASSERT_TRUE(second);
    EXPECT_FALSE(before);
    EXPECT_LT(distance(second->centre, {0, 0}), 0.01);
    EXPECT_LT(distance(second->centre, {-4.9, 0}), k_radius);
    EXPECT_EQ(second->helix_radius, 0.0);

    tried.push_back(second->centre);
    EXPECT_FALSE(adaptive::find_reach_pose(left, valid, k_radius, from, tried, spacing, tolerance, &before));
    EXPECT_TRUE(before);
}

}  // namespace test_adaptive_resume_reach
