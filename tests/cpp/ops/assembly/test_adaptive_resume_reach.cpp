// The tool centre the walk's last resort enters stock from: a crescent that only the tip of a spike of
// the valid tool-centre area reaches, as the arc a tool sweeps from where two walls' insets meet.
#include <gtest/gtest.h>

#include <algorithm>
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

namespace {

Polygon box(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// The least distance from p to the ring's outline, 0 inside it.
double outline_distance(Point2 p, const Polygon& ring) {
    bool inside = false;
    double best = INFINITY;
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const Point2 a = ring[j], b = ring[i];
        if ((b.y > p.y) != (a.y > p.y) && p.x < (a.x - b.x) * (p.y - b.y) / (a.y - b.y) + b.x) inside = !inside;
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        best = std::min(best, std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy));
    }
    return inside ? 0.0 : best;
}

}  // namespace

// Round each crumb, the poses stand clear of it (their disk takes nothing of it before the step) within a
// step of it, heading at it; the crumb nearer the tool comes first, a sliver below 0.01 mm² not at all, and
// round a crumb by the valid area's edge only the centres inside it are offered.
TEST(AdaptiveResumeReach, ApproachPosesStandBesideEachCrumbHeadingIntoIt) {
    constexpr double r = 2.0, step = 0.6;
    const std::vector<Polygon> valid{box(0, 0, 40, 20)};
    const Polygon near = box(9.55, 9.75, 10.45, 10.25), far = box(29.55, 9.75, 30.45, 10.25),
                  edge = box(19.55, 0.75, 20.45, 1.25), sliver = box(20, 15, 20.05, 15.1);
    const std::vector<Polygon> left{far, sliver, edge, near};
    const Point2 from{5, 10};
    const std::vector<adaptive::ApproachPose> poses = adaptive::approach_poses(left, valid, r, step, from);
    const auto round_of = [&](const adaptive::ApproachPose& p) {
        for (const Polygon* c : {&near, &edge, &far})
            if (outline_distance(p.centre, *c) < r + step) return c;
        return static_cast<const Polygon*>(nullptr);
    };
    std::vector<const Polygon*> order;
    std::vector<std::size_t> counts;
    for (std::size_t i = 0; i < poses.size(); ++i) {
        const adaptive::ApproachPose& p = poses[i];
        const Polygon* crumb = round_of(p);
        ASSERT_NE(crumb, nullptr) << i;
        if (order.empty() || order.back() != crumb) order.push_back(crumb), counts.push_back(0);
        ++counts.back();
        EXPECT_GT(outline_distance(p.centre, *crumb), r) << i;
        // One step along the heading brings the disk over the crumb's pole.
        const Point2 pole{((*crumb)[0].x + (*crumb)[2].x) / 2, ((*crumb)[0].y + (*crumb)[2].y) / 2};
        const Point2 end{p.centre.x + step * std::cos(p.heading), p.centre.y + step * std::sin(p.heading)};
        EXPECT_LT(distance(end, pole), distance(p.centre, pole) - 0.99 * step) << i;
        EXPECT_LT(distance(end, pole), r) << i;
        if (i > 0 && round_of(poses[i - 1]) == crumb)
            EXPECT_GE(distance(p.centre, from), distance(poses[i - 1].centre, from)) << i;
    }
    EXPECT_EQ(order, (std::vector<const Polygon*>{&near, &edge, &far}));
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts[0], adaptive::k_approach_directions);
    EXPECT_GT(counts[1], 2u);
    EXPECT_LT(counts[1], adaptive::k_approach_directions * 3 / 4);  // none below the valid area's edge
    EXPECT_EQ(counts[2], adaptive::k_approach_directions);
}

// A field of crumbs: the poses of the k_approach_pieces crumbs nearest the tool, no more, so one search
// probes at most k_approach_pieces x k_approach_directions poses.
TEST(AdaptiveResumeReach, ApproachPosesAreBoundedToTheCrumbsNearestTheTool) {
    std::vector<Polygon> left;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j) left.push_back(box(10.0 * i + 9.55, 10.0 * j + 9.75, 10.0 * i + 10.45, 10.0 * j + 10.25));
    const std::vector<Polygon> valid{box(0, 0, 120, 120)};
    const auto poses = adaptive::approach_poses(left, valid, 2.0, 0.6, {0, 0});
    ASSERT_EQ(poses.size(), adaptive::k_approach_pieces * adaptive::k_approach_directions);
    // Every pose stands round one of the 64 crumbs nearest the origin (those within its 64 nearest poles).
    double farthest = 0;
    for (const auto& p : poses) farthest = std::max(farthest, std::hypot(p.centre.x, p.centre.y));
    EXPECT_LT(farthest, std::hypot(80.0, 70.0) + 3.0);
    EXPECT_LT(std::hypot(poses.front().centre.x - 10, poses.front().centre.y - 10), 3.0);
}

}  // namespace test_adaptive_resume_reach
