// Native entry points of the placement search and gravity compaction that Python does not reach:
// candidate evaluation, the thinning distance, the capped walks and the profiled polygon sections.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "geo/algo/nest2d/gravity.hpp"
#include "geo/algo/nest2d/placement.hpp"
#include "prof_capture.hpp"

namespace test_nest2d_placement {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;
using kelvane::geo::Rect;
using kelvane::geo::algo::spatial_grid2d::SpatialGrid;
namespace placement = kelvane::geo::algo::nest2d::placement;
namespace gravity = kelvane::geo::algo::nest2d::gravity;

namespace {

Polygon square(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// The call count the report shows for a section (-1 when it is not shown).
long calls_of(const std::string& report, const std::string& section) {
    const std::size_t at = report.find(section + ": ");
    if (at == std::string::npos) return -1;
    const std::size_t end = report.find(" calls", at);
    std::size_t start = end;
    while (start > at && report[start - 1] != ' ') --start;
    return std::stol(report.substr(start, end - start));
}

const std::string k_bounds = "geo::shape::polygon::get_polygon_group_bounds";
const std::string k_area = "geo::shape::polygon::get_polygon_area";

}  // namespace

TEST(Nest2dPlacement, EvaluationKeepsTheLowestKeyAndTheEarliestOfEqualKeys) {
    const SpatialGrid grid(50.0);
    const std::vector<Polygon> region{square(0, 0, 200, 50)};
    const PolygonGroup part{square(0, 0, 10, 10)};
    const Rect pb{0, 0, 10, 10};
    // One unit lower in y outweighs 70 units further left.
    std::vector<Point2> cands{{50, 1}, {120, 0}};
    EXPECT_EQ(placement::evaluate_candidates(cands, region, part, {}, {}, {}, grid, pb), (Point2{120, 0}));
    // Equal keys (100): the earlier one wins; outside the region candidates are skipped.
    cands = {{-5, 0}, {100, 0}, {0, 1}};
    EXPECT_EQ(placement::evaluate_candidates(cands, region, part, {}, {}, {}, grid, pb), (Point2{100, 0}));
    cands = {{-5, 0}};
    EXPECT_EQ(placement::evaluate_candidates(cands, region, part, {}, {}, {}, grid, pb), std::nullopt);
}

TEST(Nest2dPlacement, ThinningDistanceFollowsTheTolerance) {
    const std::vector<Point2> pts{{0, 0}, {0.9, 0}, {0.3, 0}};
    // 0.5 thins at 1.0; 0.05 at the floor 0.2 (0.3 is 0.3 from (0, 0), 0.6 from (0.9, 0)); NaN as 0.1.
    EXPECT_EQ(placement::filter_dist(pts, 0.5), (std::vector<Point2>{{0, 0}}));
    EXPECT_EQ(placement::filter_dist(pts, 0.05), pts);
    EXPECT_EQ(placement::filter_dist(pts, std::nan("")), pts);
    EXPECT_EQ(placement::filter_dist(std::vector<Point2>{{0, 0}, {5.9, 0}, {6, 0}}, 3.0),
              (std::vector<Point2>{{0, 0}, {6, 0}}));
}

TEST(Nest2dPlacement, WalksOverTheCapGiveNothing) {
    const double inf = std::numeric_limits<double>::infinity();
    const Rect part{0, 0, 10, 10};
    for (const Rect& b : {Rect{-inf, 0, 10, 10}, Rect{0, 0, inf, 10}, Rect{1e17, 0, 2e17, 0}, Rect{0, 0, 1e5, 1e5}}) {
        EXPECT_GT(placement::grid_candidate_count(b, 1.0), placement::k_max_candidates);
        EXPECT_TRUE(placement::generate_grid_candidates(b, part, 1.0).empty());
    }
    // A step that is not positive never advances; a NaN step ends after one point.
    EXPECT_GT(placement::bottom_left_candidate_count({0, 0, 10, 10}, {0, 0, 0, 0}, 0.0), placement::k_max_candidates);
    EXPECT_TRUE(placement::generate_bottom_left_candidates({0, 0, 10, 10}, {0, 0, 0, 0}, 0.0).empty());
    EXPECT_EQ(placement::generate_bottom_left_candidates({0, 0, 10, 10}, {0, 0, 1, 1}, std::nan("")).size(), 1u);
    EXPECT_EQ(placement::grid_candidate_count({0, 0, 1e4 - 1, 999}, 1.0), placement::k_max_candidates);
}

TEST(Nest2dPlacement, ProfiledPolygonSections) {
    const SpatialGrid grid(50.0);
    // Empty sheet: the part's and the region's bounds, nothing else (no placed part to test).
    std::string text = kelvane::test::on_fresh_thread([&] {
        const std::vector<Polygon> region{square(0, 0, 100, 50)};
        const PolygonGroup part{square(0, 0, 10, 10)};
        EXPECT_EQ(placement::find_valid_position_scored(region, part, {}, {}, {}, grid, {200, 0}, 1.0, {}),
                  (Point2{200, 0}));
    });
    EXPECT_EQ(calls_of(text, k_bounds), 2) << text;
    EXPECT_EQ(calls_of(text, k_area), -1) << text;

    // The no-fit search beside a thin placed strip: the part's and the region's bounds, the strip's
    // bounds for its corners, and one group box in each of the two overlap tests: (0, 0) overlaps the
    // strip (one intersection piece, one area), (10, 0) only touches it; every later key is higher.
    text = kelvane::test::on_fresh_thread([&] {
        SpatialGrid g(50.0);
        g.insert(0, {0, 0, 10, 0.5});
        const std::vector<Polygon> region{square(0, 0, 100, 50)};
        const PolygonGroup part{square(0, 0, 10, 10)};
        const std::vector<PolygonGroup> placed{{square(0, 0, 10, 0.5)}};
        EXPECT_EQ(placement::find_valid_position_nfp(region, part, {}, placed, {}, g, {0, 0}, 0.0, {}),
                  (Point2{10, 0}));
    });
    EXPECT_EQ(calls_of(text, k_bounds), 5) << text;
    EXPECT_EQ(calls_of(text, k_area), 1) << text;

    // Two squares on one sheet: an area per polygon and a bounds per group.
    text = kelvane::test::on_fresh_thread([&] {
        const std::vector<PolygonGroup> groups{{square(0, 0, 10, 10)}, {square(10, 0, 20, 10)}};
        EXPECT_NEAR(placement::calculate_fitness(groups, {}, {}, 2), 1.0855599205235722, 1e-12);
    });
    EXPECT_EQ(calls_of(text, k_bounds), 2) << text;
    EXPECT_EQ(calls_of(text, k_area), 2) << text;

    // The gravity example.  Bounds: each pass takes 2 sort keys and each slide its minimum corner, plus
    // one containment box per trial free of overlap (cycle 1: 1, 1 down; 1, 6 left; cycle 2: none);
    // 4 passes x 2 keys + 8 slides + 9 = 25.  Area: one intersection piece per overlapping trial of the
    // second square (10 in cycle 1, 7 in cycle 2, where every trial overlaps).
    text = kelvane::test::on_fresh_thread([&] {
        const std::vector<PolygonGroup> groups{{square(50, 50, 60, 60)}, {square(70, 50, 80, 60)}};
        const auto off = gravity::apply_gravity(groups, square(0, 0, 100, 100), 0.0);
        EXPECT_EQ(off, (std::vector<Point2>{{-50, -50}, {-59.8828125, -50}}));
    });
    EXPECT_EQ(calls_of(text, k_bounds), 25) << text;
    EXPECT_EQ(calls_of(text, k_area), 17) << text;
}

TEST(Nest2dPlacement, SearchOverAHugeRegionSkipsTheCappedRules) {
    // 1e12 mm square: the 10 mm grid and slots would be 1e22 points; the region's vertices still count.
    const SpatialGrid grid(50.0);
    const std::vector<Polygon> region{square(0, 0, 1e12, 1e12)};
    const PolygonGroup part{square(0, 0, 10, 10)};
    EXPECT_EQ(placement::find_valid_position_scored(region, part, {}, {}, {}, grid, {0, 0}, 1.0, {}), (Point2{0, 0}));
}

}  // namespace test_nest2d_placement
