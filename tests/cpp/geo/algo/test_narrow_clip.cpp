// Passages clipped to the pocket near themselves against the clip of the whole pocket: the same point
// sets (within the grid's rounding), on pockets chosen to break the edge index and the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

#include "geo/algo/narrow.hpp"
#include "geo/algo/segment_index.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/circle_polygon.hpp"

namespace test_narrow_clip {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;
namespace narrow = kelvane::geo::algo::narrow;
namespace poly = kelvane::geo::shape::polygon;

namespace {

Polygon rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

Polygon star(int n, double outer, double inner) {
    Polygon p;
    for (int k = 0; k < n; ++k) {
        const double a = 2.0 * std::numbers::pi * k / n, r = k % 2 == 0 ? outer : inner;
        p.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return p;
}

double group_area(const PolygonGroup& g) {
    double a = 0;
    for (const Polygon& r : g) a += poly::signed_area(r);
    return a;
}

// The area of the symmetric difference of the two clips (each a NonZero region).
double mismatch(const std::vector<Polygon>& a, const std::vector<Polygon>& b) {
    return std::abs(group_area(poly::get_polygons_group_difference(a, b))) +
           std::abs(group_area(poly::get_polygons_group_difference(b, a)));
}

struct Clips {
    std::vector<Polygon> local, whole;
    narrow::ClipWay way;  // of the local clip
};

Clips clip_both(const Polygon& passage, const Polygon& outer, const std::vector<Polygon>& holes) {
    const PolygonGroup domain = poly::get_polygons_group_difference(std::vector<Polygon>{outer}, holes);
    const kelvane::geo::algo::SegmentIndex index(domain, 1.0);
    Clips c;
    c.local = narrow::clip_passage(passage, domain, &index, &c.way);
    c.whole = narrow::clip_passage(passage, domain, nullptr);
    return c;
}

// Equal as point sets: no area between them beyond rounding on the 1e-7 mm grid along the outlines.
void expect_same_point_set(const Clips& c, double expected_area) {
    EXPECT_LE(mismatch(c.local, c.whole), 1e-9);
    EXPECT_NEAR(std::abs(group_area(c.local)), expected_area, 1e-6);
    EXPECT_NEAR(std::abs(group_area(c.whole)), expected_area, 1e-6);
    // Canonical rings: both ways give the same point lists here.
    EXPECT_EQ(c.local, c.whole);
}

}  // namespace

using Way = narrow::ClipWay;

struct ClipCase {
    const char* name;
    Polygon passage, outer;
    std::vector<Polygon> holes;
    double area;  // of the clip
    Way way;      // the way the local clip takes
};
void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

class NarrowClipCases : public ::testing::TestWithParam<ClipCase> {};

TEST_P(NarrowClipCases, LocalClipIsTheWholePocketClip) {
    const ClipCase& c = GetParam();
    const Clips clips = clip_both(c.passage, c.outer, c.holes);
    expect_same_point_set(clips, c.area);
    EXPECT_EQ(clips.way, c.way);
    // A clockwise passage (a hole ring of the union) is clipped as the same region.
    const Polygon reversed(c.passage.rbegin(), c.passage.rend());
    const Clips r = clip_both(reversed, c.outer, c.holes);
    EXPECT_LE(mismatch(r.local, r.whole), 1e-9);
    EXPECT_EQ(r.way, c.way);
    EXPECT_NEAR(std::abs(group_area(r.local)), c.area, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    BreakTheIndex, NarrowClipCases,
    ::testing::Values(
        // The passage's corner on a pocket edge, its other corners outside the pocket.
        ClipCase{"corner_on_an_edge", {{-2, 2}, {3, 2}, {3, 5}, {0, 5}, {-2, 4}}, rect(0, 0, 10, 10), {}, 9.0, Way::Local},
        // A reflex vertex of the pocket exactly on the passage's top edge.
        ClipCase{"pocket_vertex_on_the_passage_edge", rect(2, 3, 8, 5), {{0, 0}, {10, 0}, {10, 10}, {5, 5}, {0, 10}}, {}, 12.0,
                 Way::Local},
        // A pocket vertex exactly at a passage vertex.
        ClipCase{"vertices_coincide", {{5, 5}, {5, 1}, {7, 1}, {7, 5}}, {{0, 0}, {10, 0}, {10, 10}, {5, 5}, {0, 10}}, {}, 8.0,
                 Way::Untouched},
        // The passage's side along the pocket's wall, collinear and overlapping.
        ClipCase{"side_along_the_wall", rect(0, 2, 6, 4), rect(0, 0, 10, 10), {}, 12.0, Way::Untouched},
        // Collinear with the wall but reaching past the pocket's corner.
        ClipCase{"collinear_past_the_corner", rect(-3, -1, 4, 2), rect(0, 0, 10, 10), {}, 8.0, Way::Local},
        // An island edge along each long side, one on it and one 1e-4 outside (on the window's ring).
        ClipCase{"island_edges_along_the_sides", rect(1, 1, 5, 3), rect(0, 0, 10, 10),
                 {rect(0.5, 3.0, 6, 4), rect(0.5, 0.2, 6, 1.0 - 1e-4)}, 8.0, Way::Untouched},
        // An island edge 1e-5 inside the passage's side.
        ClipCase{"island_edge_just_inside", rect(1, 1, 5, 3), rect(0, 0, 10, 10), {rect(0.5, 3.0 - 1e-5, 6, 4)},
                 8.0 - 4e-5, Way::Local},
        // An island wholly inside the passage: a ring no window edge meets.
        ClipCase{"island_inside", rect(1, 1, 9, 3), rect(0, 0, 10, 10), {rect(4, 1.5, 5, 2.5)}, 15.0, Way::Local},
        // No pocket edge near: the passage is its own clip; and a passage wholly outside has none.
        ClipCase{"inside_alone", rect(2, 2, 4, 3), rect(0, 0, 10, 10), {}, 2.0, Way::Local},
        ClipCase{"outside_alone", rect(12, 2, 14, 3), rect(0, 0, 10, 10), {}, 0.0, Way::Local},
        ClipCase{"in_an_island", rect(2, 2, 4, 3), rect(0, 0, 10, 10), {rect(1, 1, 5, 5)}, 0.0, Way::Local},
        // Convex passages on the grid that no pocket edge enters, clipped without a boolean: along two
        // walls of a corner, sharing sides with an island from within it (no clip), and touching the
        // pocket at its corner from outside (read at that vertex).
        ClipCase{"in_a_corner", rect(0, 0, 2, 1), rect(0, 0, 10, 10), {}, 2.0, Way::Untouched},
        ClipCase{"inside_an_island_along_its_sides", rect(2, 2, 4, 3), rect(0, 0, 10, 10), {rect(2, 2, 5, 5)}, 0.0,
                 Way::Untouched},
        ClipCase{"corner_to_corner_outside", rect(10, 10, 12, 12), rect(0, 0, 10, 10), {}, 0.0, Way::Untouched},
        // A slanted pocket edge touching the passage's corner from outside, its side read along the wall.
        ClipCase{"slanted_edge_touching_a_corner", rect(0, 2, 2, 4), {{0, 0}, {6, 0}, {1, 5}, {0, 5}}, {}, 4.0,
                 Way::Untouched},
        // A pocket edge entering by one grid unit (the side read along the wall), or through two corners
        // of the passage along its diagonal, or across it from a side on the wall; a passage off the grid, one not convex, and one with a vertex a grid unit off the line through its
        // neighbours: the boolean clips.
        ClipCase{"island_edge_a_unit_inside", rect(0, 2, 6, 4), rect(0, 0, 10, 10), {rect(1, 4.0 - 1e-7, 3, 5)},
                 12.0 - 2e-7, Way::Local},
        ClipCase{"diagonal_through_two_corners", rect(2, 2, 4, 4), {{0, 0}, {10, 0}, {10, 10}}, {}, 2.0, Way::Local},
        ClipCase{"diagonal_across_a_side_on_the_wall", rect(2, 0, 4, 4), {{0, 0}, {10, 0}, {10, 10}}, {}, 6.0,
                 Way::Local},
        ClipCase{"off_the_grid", rect(0, 2, 6, 4 + 1e-9), rect(0, 0, 10, 10), {}, 12.0, Way::Local},
        ClipCase{"not_convex", {{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 3}, {0, 3}}, rect(0, 0, 10, 10), {}, 6.0, Way::Local},
        ClipCase{"vertex_near_a_straight_line", {{0, 2}, {3, 1.9999999}, {6, 2}, {6, 4}, {0, 4}}, rect(0, 0, 10, 10),
                 {}, 12.0, Way::Local}),
    [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

// A sawtooth wall crossing the passage's sides again and again, through its vertices and along its edges.
TEST(NarrowClip, SawtoothWallCrossingThePassage) {
    Polygon outer{{0, -5}, {20, -5}};
    for (int k = 20; k >= 0; --k) outer.push_back({static_cast<double>(k), k % 2 == 0 ? 1.0 : 3.0});
    const Polygon passage = rect(0, 1, 20, 3);  // every tooth's tip on its sides
    const Clips c = clip_both(passage, outer, {});
    EXPECT_LE(mismatch(c.local, c.whole), 1e-9);
    EXPECT_NEAR(std::abs(group_area(c.local)), 20.0, 1e-6);
    EXPECT_EQ(c.local, c.whole);
}

// Passages the finder makes on stars (every spike a passage, islands among them) and on rotated wavy
// channels: the local clips are the clips of the whole pocket.
TEST(NarrowClip, FinderPassagesClipAsTheWholePocket) {
    std::vector<std::pair<Polygon, std::vector<Polygon>>> pockets;
    pockets.emplace_back(star(300, 40, 5), std::vector<Polygon>{});
    std::vector<Polygon> islands;
    for (int k = 0; k < 8; ++k) {
        const double a = 2.0 * std::numbers::pi * (k + 0.37) / 8.0;
        islands.push_back(poly::get_circle_polygon({14.0 * std::cos(a), 14.0 * std::sin(a)}, 0.7, 16));
    }
    pockets.emplace_back(star(240, 40, 5), islands);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int t = 0; t < 3; ++t) {
        const double a = u(rng) * std::numbers::pi, ca = std::cos(a), sa = std::sin(a);
        auto rot = [&](Point2 p) { return Point2{p.x * ca - p.y * sa + 0.123, p.x * sa + p.y * ca + 0.456}; };
        Polygon outer;
        const double ph = u(rng);
        for (int x = 0; x <= 80; x += 4) outer.push_back(rot({double(x), -4 + 1.5 * std::sin(x / 5.0 + ph)}));
        for (int x = 80; x >= 0; x -= 4) outer.push_back(rot({double(x), 4 + 1.5 * std::sin(x / 6.0 + ph)}));
        const double cx = 30 + 20 * u(rng);
        pockets.emplace_back(outer, std::vector<Polygon>{{rot({cx - 6, -1.2}), rot({cx - 6, 1.1}), rot({cx + 6, 1.3}),
                                                          rot({cx + 6, -1.0})}});
    }
    for (const auto& [outer, holes] : pockets) {
        auto local = narrow::find_narrow_passages(outer, holes, 6.0, narrow::PassageClip::Local);
        auto whole = narrow::find_narrow_passages(outer, holes, 6.0, narrow::PassageClip::WholePocket);
        ASSERT_TRUE(local && whole);
        ASSERT_FALSE(local->empty());
        ASSERT_EQ(local->size(), whole->size());
        for (std::size_t i = 0; i < local->size(); ++i) {
            const std::vector<Polygon> a{(*local)[i]}, b{(*whole)[i]};
            EXPECT_LE(mismatch(a, b), 1e-6) << "passage " << i;
        }
    }
}

// An island grid a tenth of a millimetre apart: every gap's passage shares its sides with the islands'
// edges and is its own clip, the clip of the whole pocket point for point.
TEST(NarrowClip, IslandGridGapsClipAsTheWholePocket) {
    std::vector<Polygon> islands;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 6; ++i) islands.push_back(rect(6 + i * 1.1, 6 + j * 1.1, 7 + i * 1.1, 7 + j * 1.1));
    const Polygon outer = rect(0, 0, 12 + 6 * 1.1 - 0.1, 12 + 5 * 1.1 - 0.1);
    auto local = narrow::find_narrow_passages(outer, islands, 6.0, narrow::PassageClip::Local);
    auto whole = narrow::find_narrow_passages(outer, islands, 6.0, narrow::PassageClip::WholePocket);
    ASSERT_TRUE(local && whole);
    EXPECT_EQ(local->size(), 5u * 5 + 4 * 6);
    EXPECT_EQ(*local, *whole);
}

// A pocket shown simple (a star) without holes is clipped to its own ring, taken without a sweep; a hole
// far outside it sends the finder through the merge's sweep, which gives the same ring started elsewhere:
// the same passages, point for point.
TEST(NarrowClip, SimpleRingDomainGivesThePassagesOfTheMerge) {
    const std::vector<Polygon> far_hole{rect(1000, 1000, 1001, 1001)};
    for (const int n : {300, 2000}) {
        for (const bool clockwise : {false, true}) {
            Polygon outer = star(n, 40, 5);
            if (clockwise) std::reverse(outer.begin(), outer.end());
            auto alone = narrow::find_narrow_passages(outer, {}, 6.0);
            auto swept = narrow::find_narrow_passages(outer, far_hole, 6.0);
            ASSERT_TRUE(alone && swept);
            ASSERT_EQ(alone->size(), static_cast<std::size_t>(n));
            EXPECT_EQ(*alone, *swept) << n << (clockwise ? " clockwise" : "");
        }
    }
}

// The benchmark's 2,000-vertex star, every spike a passage: the local clips give as many passages as the
// whole-pocket clips, the same point lists or the same point sets within the grid's rounding along their
// outlines.  Clipper2 rounds a crossing into the scanbeam it falls in, so a clip of the whole pocket (whose
// scanbeams every spike divides) can put a point one grid unit from where a local clip puts it; a sliver
// whose width is below the 0.01 mm cleaning tolerance then keeps one or the other of its two tip points: the
// same triangle but for that point, within the tolerance of the other.
TEST(NarrowClip, SlowBenchmarkStarClipsAsTheWholePocket) {
    for (const int n : {2000}) {
        const Polygon outer = star(n, 40, 5);
        auto local = narrow::find_narrow_passages(outer, {}, 6.0, narrow::PassageClip::Local);
        auto whole = narrow::find_narrow_passages(outer, {}, 6.0, narrow::PassageClip::WholePocket);
        ASSERT_TRUE(local && whole);
        ASSERT_EQ(local->size(), whole->size()) << n;
        std::size_t rounded = 0, tips = 0;
        for (std::size_t i = 0; i < local->size(); ++i) {
            const Polygon &a = (*local)[i], &b = (*whole)[i];
            if (a == b) continue;
            double perimeter = 0.0;
            for (std::size_t k = 0; k < a.size(); ++k) perimeter += std::hypot(a[(k + 1) % a.size()].x - a[k].x, a[(k + 1) % a.size()].y - a[k].y);
            if (mismatch({a}, {b}) <= 1e-7 * perimeter) {
                ++rounded;
                continue;
            }
            ++tips;
            ASSERT_EQ(a.size(), 3u) << n << " passage " << i;
            ASSERT_EQ(b.size(), 3u) << n << " passage " << i;
            EXPECT_EQ(a[0], b[0]);
            EXPECT_EQ(a[2], b[2]);
            EXPECT_LE(std::hypot(a[1].x - b[1].x, a[1].y - b[1].y), 0.01) << n << " passage " << i;
        }
        // Most clips give the very same points.
        EXPECT_LE(rounded + tips, local->size() / 20) << n;
        std::printf("star %d: %zu passages, %zu equal within rounding, %zu with another tip point\n", n, local->size(),
                    rounded, tips);
    }
}

}  // namespace test_narrow_clip
