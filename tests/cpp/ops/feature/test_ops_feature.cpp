// Native entry points of the pocket feature finders: the pruned wall-distance sweep against every pair,
// the walls of a passage, the profiler section of region finding and the native calls over spans.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "geo/algo/narrow.hpp"
#include "geo/shape/line.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/circle_polygon.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "ops/feature/narrow.hpp"
#include "ops/feature/near.hpp"
#include "ops/feature/ramp.hpp"
#include "ops/feature/region.hpp"
#include "ops/feature/slot_path.hpp"
#include "prof_capture.hpp"

#include <tbb/global_control.h>

namespace test_ops_feature {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
namespace feature = kelvane::ops::feature;

namespace {

Polygon square(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// The smallest distance over every pair of edges of different walls.
double all_pairs(const std::vector<feature::Wall>& walls) {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t a = 0; a < walls.size(); ++a)
        for (std::size_t b = a + 1; b < walls.size(); ++b)
            for (const auto& [p0, p1] : walls[a])
                for (const auto& [q0, q1] : walls[b])
                    best = std::min(best, kelvane::geo::shape::line::get_segment_segment_distance(p0, p1, q0, q1));
    return walls.size() < 2 ? 0.0 : best;
}

}  // namespace

TEST(OpsFeatureWalls, SplitAtEntryEdgesFromTheSmallestOne) {
    const Polygon p{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}};
    const std::vector<std::size_t> entries{2, 5};
    const auto walls = feature::split_passage_walls(p, entries);
    ASSERT_EQ(walls.size(), 2u);
    // From edge 2: edges 3, 4 form the first wall, edges 0, 1 (after the entry edge 5) the second.
    EXPECT_EQ(walls[0], (feature::Wall{{p[3], p[4]}, {p[4], p[5]}}));
    EXPECT_EQ(walls[1], (feature::Wall{{p[0], p[1]}, {p[1], p[2]}}));
    EXPECT_DOUBLE_EQ(feature::passage_wall_distance(walls), 1.0);
    // Neighbouring entry edges close no empty wall; every edge an entry edge leaves none.
    EXPECT_EQ(feature::split_passage_walls(p, std::vector<std::size_t>{0, 1, 2, 3, 4, 5}).size(), 0u);
    EXPECT_EQ(feature::split_passage_walls(p, std::vector<std::size_t>{4}).size(), 1u);
    EXPECT_EQ(feature::passage_wall_distance(feature::split_passage_walls(p, std::vector<std::size_t>{4})), 0.0);
    // Indices past the last edge name no edge of this passage.
    EXPECT_EQ(feature::split_passage_walls(p, std::vector<std::size_t>{5, 2, 9}), walls);
    EXPECT_EQ(feature::split_passage_walls(p, std::vector<std::size_t>{6}).size(), 0u);
}

TEST(OpsFeatureWalls, PrunedSweepFindsTheMinimumOfEveryPair) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coord(-50, 50), small(-0.5, 0.5);
    for (int trial = 0; trial < 300; ++trial) {
        // Walls of long and short edges, some degenerate, some crossing others, on a few scales; equal
        // distances come from the grid-snapped trials.
        std::vector<feature::Wall> walls(2 + trial % 4);
        const bool snapped = trial % 3 == 0;
        for (auto& w : walls) {
            Point2 at{coord(rng), coord(rng)};
            const int n = 1 + static_cast<int>(rng() % 12);
            for (int k = 0; k < n; ++k) {
                const double scale = (k % 4 == 0) ? 40.0 : 2.0;
                Point2 next{at.x + scale * small(rng), at.y + scale * small(rng)};
                if (snapped) next = {std::round(next.x), std::round(next.y)};
                if (k % 7 == 6) next = at;
                w.emplace_back(at, next);
                at = next;
            }
        }
        EXPECT_EQ(feature::passage_wall_distance(walls), all_pairs(walls)) << "trial " << trial;
    }
}

TEST(OpsFeatureWalls, NanCoordinatesFallBackToEveryPair) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<feature::Wall> walls{{{{0, 0}, {10, 0}}, {{nan, 0}, {1, 1}}}, {{{0, 3}, {10, 3}}}};
    EXPECT_EQ(feature::passage_wall_distance(walls), all_pairs(walls));
    EXPECT_LE(feature::passage_wall_distance(walls), 3.0);
}

// A star whose every spike is a narrow passage, with round islands between the spikes' roots.
static Polygon spiky_star(std::size_t n, double outer, double inner) {
    Polygon star;
    for (std::size_t k = 0; k < n; ++k) {
        const double a = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
        const double r = k % 2 == 0 ? outer : inner;
        star.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return star;
}

// The passages are clipped to the pocket on the pool: the regions, their order and every coordinate are
// those of one thread, with and without islands (which make the pocket a boolean result).
TEST(OpsFeatureNarrow, PooledAnalysisIsTheOneThreadAnalysis) {
    const Polygon star = spiky_star(240, 40.0, 5.0);
    std::vector<Polygon> islands;
    for (int k = 0; k < 6; ++k) {
        const double a = 2.0 * std::numbers::pi * k / 6.0 + 0.1;
        islands.push_back(kelvane::geo::shape::polygon::get_circle_polygon({14.0 * std::cos(a), 14.0 * std::sin(a)}, 0.6, 12));
    }
    for (const std::vector<Polygon>& holes : {std::vector<Polygon>{}, islands}) {
        const feature::AnalysisOptions options{2.0, 0.5, 0.0};
        auto pooled = feature::analyze_pocket(star, holes, options);
        ASSERT_TRUE(pooled.has_value());
        ASSERT_GE(pooled->size(), 100u);
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        auto alone = feature::analyze_pocket(star, holes, options);
        ASSERT_TRUE(alone.has_value());
        EXPECT_EQ(*pooled, *alone);
    }
}

// Outlines on one horizontal or vertical line are answered without the finder; the finder itself finds
// no passage in them either (holes included), so the answer is the plain one.
TEST(OpsFeatureNarrow, AnOutlineOnOneLineHasNoPassageOrRegion) {
    const std::vector<Polygon> holes_cases[] = {{}, {square(1, 1, 2, 2)}, {square(-10, -10, 30, 30)}};
    const Polygon lines[] = {Polygon(5, Point2{3, 4}), {{0, 0}, {10, 0}, {20, 0}, {5, 0}}, {{3, 0}, {3, 10}, {3, 20}},
                             {{0, 0}, {10, 0}, {0, 0}, {10, 0}}};
    for (const Polygon& outline : lines) {
        EXPECT_TRUE(feature::encloses_nothing(outline));
        for (const std::vector<Polygon>& holes : holes_cases) {
            auto passages = kelvane::geo::algo::narrow::find_narrow_passages(outline, holes, 6.0);
            ASSERT_TRUE(passages.has_value());
            for (const Polygon& p : *passages) EXPECT_LT(p.size(), 3u);
            auto regions = feature::analyze_pocket(outline, holes, {2.0, 0.5, 0.0});
            ASSERT_TRUE(regions.has_value());
            EXPECT_TRUE(regions->empty());
            EXPECT_TRUE(feature::find_regions(outline, holes, 2.0, 0.5).empty());
        }
    }
    // Errors keep their order: too few points, then the width.
    EXPECT_FALSE(feature::analyze_pocket(lines[0], {}, {0.0, 0.5, 0.0}).has_value());
    EXPECT_FALSE(feature::analyze_pocket(Polygon(2, Point2{}), {}, {2.0, 0.5, 0.0}).has_value());
    for (const Polygon& p : {square(0, 0, 1, 1), Polygon{{0, 0}, {0, 1}, {1, 0}}, Polygon{{0, 0}, {1, 0}, {0, 1}}})
        EXPECT_FALSE(feature::encloses_nothing(p));
}

TEST(OpsFeatureRegions, RegionFindingIsTimedUnderItsModulePath) {
    const std::string report = kelvane::test::on_fresh_thread([] {
        const Polygon room = square(0, 0, 100, 50);
        EXPECT_EQ(feature::find_regions(room, {}, 3.0, 0.5).size(), 1u);
    });
    // The report drops the package word.
    EXPECT_NE(report.find(" ops::feature::region::find_regions:"), std::string::npos) << report;
}

// The regions handed out with their analysis are find_regions' own, and the analysis is the one
// analyze_pocket makes with the tolerance and no minimum slot width; none when no region is found.
TEST(OpsFeatureRegions, RegionsComeWithTheAnalysisTheyWereCutFrom) {
    const Polygon rooms{{0, 0}, {30, 0}, {30, 12.75}, {40, 12.75}, {40, 0}, {70, 0}, {70, 30}, {40, 30},
                        {40, 17.25}, {30, 17.25}, {30, 30}, {0, 30}};
    const std::vector<Polygon> islands{square(50, 5, 60, 10)};
    const auto features = feature::find_regions_and_passages(rooms, islands, 2.0, 0.5);
    EXPECT_EQ(features.regions.size(), 2u);
    EXPECT_EQ(features.regions, feature::find_regions(rooms, islands, 2.0, 0.5));
    auto analysis = feature::analyze_pocket(rooms, islands, {2.0, 0.5, 0.0});
    ASSERT_TRUE(analysis.has_value());
    ASSERT_FALSE(analysis->empty());
    EXPECT_EQ(features.passages, *analysis);
    const auto none = feature::find_regions_and_passages(rooms, islands, 0.0, 0.5);
    EXPECT_TRUE(none.regions.empty() && none.passages.empty());
}

TEST(OpsFeatureNative, FindersTakeSpansOfPolygons) {
    const Polygon slot = square(0, 0, 40, 8);
    auto analysis = feature::analyze_pocket(slot, {}, {.tool_radius = 3.0, .tolerance = 0.5, .min_slot_width = 0});
    ASSERT_TRUE(analysis.has_value());
    ASSERT_EQ(analysis->size(), 1u);
    EXPECT_EQ((*analysis)[0].narrow_class, feature::NarrowClass::Narrow);
    EXPECT_STREQ(feature::narrow_class_text(feature::NarrowClass::Unreachable), "unreachable");

    const std::vector<Polygon> cleared{square(0, 0, 100, 100)};
    EXPECT_EQ(feature::find_plunge_point({50, 50}, cleared, {}, {}, 3.0, 10.0), (Point2{50, 50}));
    const auto carrier = feature::find_ramp_carrier(square(0, 0, 100, 20), {}, 3.0, 45.0);
    ASSERT_TRUE(carrier.has_value());
    EXPECT_EQ(carrier->first.x, 3.0);
    // Out of range, the first entry edge gives nothing natively.
    const std::vector<std::size_t> past{4};
    EXPECT_FALSE(feature::find_slot_path(slot, past, {0, 4}, 3.0).has_value());
    const std::vector<std::size_t> left{3};
    EXPECT_TRUE(feature::find_slot_path(slot, left, {0, 4}, 3.0).has_value());
}

// A boundary whose box, shrunk by r, is shorter than a carrier both ways gets none without its region
// being computed; every answer matches the full search.  The rectangles straddle the bound (at 60
// degrees a carrier needs r, a 9 mm side leaves exactly r), where rounding to the grid can give a carrier
// to a side a few units short of it; the self-crossing ring and the tall one are never ruled out.
TEST(OpsFeatureRamp, BoxTooSmallForACarrierMatchesTheFullSearch) {
    constexpr double r = 3.0;
    const auto star = [](std::size_t n, double outer, double inner, double cx) {
        Polygon p;
        for (std::size_t k = 0; k < n; ++k) {
            const double a = 2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
            const double rad = k % 2 == 0 ? outer : inner;
            p.push_back({cx + rad * std::cos(a), rad * std::sin(a)});
        }
        return p;
    };
    const auto reversed = [](Polygon p) {
        std::reverse(p.begin(), p.end());
        return p;
    };
    struct Case {
        const char* what;
        Polygon boundary;
        std::vector<Polygon> islands;
        double angle;
        bool ruled_out;
    };
    const std::vector<Case> cases{
        {"2e-6 short", square(0, 0, 9 - 2e-6, 9 - 2e-6), {}, 60.0, true},
        {"5e-7 short", square(0, 0, 9 - 5e-7, 8), {}, 60.0, false},
        {"half a unit short", square(0, 0, 9 - 5e-8, 8), {}, 60.0, false},
        {"exactly r left", square(0, 0, 9, 8), {}, 60.0, false},
        {"exactly r left, 45 degrees", square(0, 0, 9, 9), {}, 45.0, false},
        {"a unit over", square(0, 0, 9 + 1e-7, 8), {}, 60.0, false},
        {"clockwise", reversed(square(0, 0, 8.5, 8.5)), {}, 45.0, true},
        {"tall", square(0, 0, 8, 40), {}, 45.0, false},
        {"steep angle needs more", square(0, 0, 20, 8), {}, 10.0, true},
        {"with an island", square(0, 0, 8.9, 8.9), {square(4, 4, 4.5, 4.5)}, 45.0, true},
        {"diamond", {{4.5, 0}, {9, 4.5}, {4.5, 9}, {0, 4.5}}, {}, 60.0, false},
        {"spiky star", star(400, 4.4, 2.0, 10.0), {}, 45.0, true},
        {"self-crossing", {{0, 0}, {8, 8}, {8, 0}, {0, 8}}, {}, 45.0, false},
    };
    for (const Case& c : cases) {
        const std::size_t before = feature::detail::carriers_ruled_out();
        const auto got = feature::find_ramp_carrier(c.boundary, c.islands, r, c.angle);
        EXPECT_EQ(feature::detail::carriers_ruled_out() - before, c.ruled_out ? 1u : 0u) << c.what;
        const auto full = feature::detail::find_ramp_carrier_in_full(c.boundary, c.islands, r, c.angle);
        EXPECT_EQ(got, full) << c.what;
        if (c.ruled_out) EXPECT_FALSE(got.has_value()) << c.what;
    }
    // The tall rectangle's carrier, and the one a side of exactly r leaves, found as before.
    EXPECT_TRUE(feature::find_ramp_carrier(square(0, 0, 8, 40), {}, r, 45.0).has_value());
}

// A 30 mm room with a 4.5 mm corridor leaving its right wall at mid height, the tool radius 2 and the
// carrier's start 3.34 mm into the corridor: the straight cut from the plunge point to it must pass the
// corridor's mouth at least the radius from both corners.
TEST(OpsFeatureNear, PlungePointInSightOfTheCarrierStart) {
    const Polygon room{{0, 0}, {30, 0}, {30, 12.75}, {40, 12.75}, {40, 17.25}, {30, 17.25}, {30, 30}, {0, 30}};
    const Point2 start{33.34, 15.0};
    constexpr double r = 2.0, search = 6.0;
    const auto clearance = [&](Point2 a, Point2 b) {
        double least = std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < room.size(); ++k)
            least = std::min(least, kelvane::geo::shape::line::get_segment_segment_distance(
                                        a, b, room[k], room[(k + 1) % room.size()]));
        return least;
    };
    struct Case {
        const char* what;
        std::vector<Polygon> cleared;
        bool nearest_in_sight, found;
    };
    const std::vector<Case> cases{
        // the room cleared up to a wall leaning left: its nearest safe point lies below the axis
        {"leaning wall", {{{0, 0}, {30, 0}, {30, 12}, {28.5, 30}, {0, 30}}}, false, true},
        {"whole room", {square(0, 0, 30, 30)}, true, true},
        // cleared only below the corridor's floor: no safe point within reach sees the start
        {"lower room", {square(0, 0, 30, 16.4)}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto nearest = feature::find_plunge_point(start, c.cleared, room, {}, r, search);
        const auto in_sight = feature::find_plunge_point_in_sight(start, c.cleared, room, {}, r, search, r);
        ASSERT_TRUE(nearest.has_value());
        EXPECT_EQ(clearance(*nearest, start) >= r - 1e-4, c.nearest_in_sight);
        ASSERT_EQ(in_sight.has_value(), c.found);
        if (!in_sight) continue;
        if (c.nearest_in_sight) {
            EXPECT_EQ(*in_sight, *nearest);
        }
        EXPECT_GE(clearance(*in_sight, start), r - 1e-4);
        EXPECT_LE(std::hypot(in_sight->x - start.x, in_sight->y - start.y), search);
        // a safe point: the finder keeps it (inside) or gives it back as the nearest boundary point
        const auto again = feature::find_plunge_point(*in_sight, c.cleared, room, {}, r, search);
        ASSERT_TRUE(again.has_value());
        EXPECT_LT(std::hypot(again->x - in_sight->x, again->y - in_sight->y), 1e-6);
    }
}

TEST(OpsFeatureNative, ProbeDiskCentroidOfAClippedDisk) {
    const std::vector<Polygon> region{square(0, 0, 10, 10)};
    const auto whole = feature::probe_disk_centroid(region, {5, 5}, 2.0);
    ASSERT_TRUE(whole.has_value());
    EXPECT_NEAR(whole->x, 5.0, 1e-9);
    EXPECT_NEAR(whole->y, 5.0, 1e-9);
    // Half the disk outside: the centroid moves inward.
    const auto half = feature::probe_disk_centroid(region, {0, 5}, 2.0);
    ASSERT_TRUE(half.has_value());
    EXPECT_GT(half->x, 0.5);
    EXPECT_FALSE(feature::probe_disk_centroid(region, {20, 20}, 2.0).has_value());
    EXPECT_FALSE(feature::probe_disk_centroid({}, {5, 5}, 2.0).has_value());
}

TEST(OpsFeatureNative, ProbeDiskCentroidIsTheCircleFunctionsDiskClipped) {
    // The probe's tabled 24-gon against get_circle_polygon, clipped the plain way, bit for bit.
    namespace poly = kelvane::geo::shape::polygon;
    const auto region = poly::offset_polygon(Polygon{{0, 0}, {40, 0}, {40, 40}, {32, 40}, {32, 8}, {0, 8}}, -3.0,
                                             poly::JoinStyle::Miter);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> at(-5, 45), radius(0.1, 6);
    for (int trial = 0; trial < 400; ++trial) {
        const Point2 c{at(rng), at(rng)};
        const double r = radius(rng);
        const Polygon disk = poly::get_circle_polygon(c, r, 24);
        const auto pieces = poly::get_polygons_group_intersection(std::span(&disk, 1), region);
        std::optional<Point2> expected;
        const Polygon* best = nullptr;
        double best_area = 0;
        for (const Polygon& p : pieces)
            if (const double a = poly::get_polygon_area(p); !best || a >= best_area) best = &p, best_area = a;
        if (best && best_area >= 1e-12) expected = poly::get_polygon_centroid(*best);
        EXPECT_EQ(feature::probe_disk_centroid(region, c, r), expected) << "trial " << trial;
    }
}

}  // namespace test_ops_feature
