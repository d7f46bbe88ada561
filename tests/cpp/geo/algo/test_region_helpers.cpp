// Native entry points of the region helpers that Python does not reach as such: the spatial grid's
// first-appearance query order and its overflow list, the kept ranges written into a caller's buffers
// (and the polygons skipped by box), the pole search's precision floor and the inset's section.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

#include "geo/algo/clipping.hpp"
#include "geo/algo/offset.hpp"
#include "geo/algo/polylabel.hpp"
#include "geo/algo/spatial_grid2d.hpp"
#include "geo/shape/line.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/grid.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polygon/prepared_ring.hpp"
#include "prof/prof.hpp"
#include "prof_capture.hpp"

namespace test_region_helpers {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::geo::Rect;
namespace clipping = kelvane::geo::algo::clipping;
namespace polylabel = kelvane::geo::algo::polylabel;
using kelvane::geo::algo::spatial_grid2d::SpatialGrid;
using Indices = std::vector<std::uint64_t>;

namespace {

Polygon square(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// What prof_report prints on a fresh thread after running f there.

// The kept ranges as the kernel defines them, every polygon scanned.
std::vector<clipping::TRange> reference_ranges(Point2 p1, Point2 p2, const std::vector<Polygon>& polys, bool inside) {
    std::vector<clipping::TRange> out;
    if (polys.empty()) return out;
    std::vector<double> cuts;
    kelvane::geo::shape::line::get_line_segment_polygon_intersections_into(p1, p2, polys, cuts);
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        const double a = cuts[k], b = cuts[k + 1];
        if (std::abs(a - b) < 1e-9) continue;
        const double m = (a + b) * 0.5;
        const Point2 q{p1.x * (1 - m) + p2.x * m, p1.y * (1 - m) + p2.y * m};
        bool held = false;
        for (const Polygon& p : polys) held = held || kelvane::geo::shape::polygon::is_point_in_polygon(p, q.x, q.y);
        if (held == inside) out.push_back({a, b});
    }
    return out;
}

// The pole search with the plain signed distance (every edge scanned), step by step as specified.
std::optional<Point2> reference_polylabel(const Polygon& shell, const std::vector<Polygon>& holes, double precision) {
    struct Cell {
        double x, y, r, d;
    };
    auto less = [](const Cell& a, const Cell& b) { return a.d + a.r < b.d + b.r; };
    double x0 = shell[0].x, x1 = x0, y0 = shell[0].y, y1 = y0;
    for (const Point2& p : shell) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    const double g = 0.0625 * std::max(x1 - x0, y1 - y0), r0 = g / std::sqrt(2.0);
    std::priority_queue<Cell, std::vector<Cell>, decltype(less)> queue(less);
    std::vector<double> ys, xs;
    for (double y = y0 + g / 2; y < y1; y += g) ys.push_back(y);
    for (double x = x0 + g / 2; x < x1; x += g) xs.push_back(x);
    if (ys.empty()) ys.push_back((y0 + y1) / 2);
    if (xs.empty()) xs.push_back((x0 + x1) / 2);
    for (double y : ys)
        for (double x : xs) {
            const double d = polylabel::signed_distance(shell, holes, {x, y});
            if (d >= 0) queue.push({x, y, r0, d});
        }
    while (!queue.empty()) {
        const Cell c = queue.top();
        queue.pop();
        if (precision > c.r) return Point2{c.x, c.y};
        const double u = c.r / 2, h = u / std::sqrt(2.0);
        for (const Point2 k : {Point2{c.x - h, c.y - h}, Point2{c.x - h, c.y + h}, Point2{c.x + h, c.y - h},
                               Point2{c.x + h, c.y + h}}) {
            const double d = polylabel::signed_distance(shell, holes, k);
            if (u + d >= 0) queue.push({k.x, k.y, u, d});
        }
    }
    return std::nullopt;
}

}  // namespace

TEST(SpatialGrid, CoreQueryKeepsFirstAppearanceOrder) {
    SpatialGrid g(10.0);
    for (std::uint64_t i : {7, 1, 4}) g.insert(i, {1, 1, 2, 2});
    g.insert(9, {25, 1, 26, 2});  // cell (2, 0), after (0, 0) in ix order
    g.insert(3, {1, 25, 2, 26});  // cell (0, 2): ix 0 comes first
    EXPECT_EQ(g.query({0, 0, 30, 30}), (Indices{7, 1, 4, 3, 9}));
    EXPECT_EQ(g.query_sorted({0, 0, 30, 30}), (Indices{1, 3, 4, 7, 9}));
    Indices buffer{42};
    g.query_sorted({0, 0, 5, 5}, buffer);
    EXPECT_EQ(buffer, (Indices{1, 4, 7}));
}

TEST(SpatialGrid, OverflowItemsFollowTheCellEntriesInInsertionOrder) {
    SpatialGrid g(1.0);
    const Rect huge{-1e300, -1e300, 1e300, 1e300};
    g.insert(8, huge);
    g.insert(2, {0, 0, 0.5, 0.5});
    g.insert(5, huge);
    g.insert(2, huge);  // already seen among the cells
    g.insert(8, huge);
    EXPECT_EQ(g.cell_count(), 1u);
    EXPECT_EQ(g.query({0, 0, 0.5, 0.5}), (Indices{2, 8, 5}));
    EXPECT_EQ(g.query({100, 100, 101, 101}), (Indices{8, 5, 2}));
    g.remove(8, huge);  // every occurrence
    EXPECT_EQ(g.query({100, 100, 101, 101}), (Indices{5, 2}));
    // A box whose sides each fit under the cap but whose cell count does not, and one side beyond it.
    SpatialGrid c(1.0);
    c.insert(1, {0, 0, 1024.5, 1023.5});
    c.insert(2, {0, 0, 0.5, 2e6});
    EXPECT_EQ(c.cell_count(), 0u);
    EXPECT_EQ(c.query({-5, -5, -4, -4}), (Indices{1, 2}));
}

TEST(SpatialGrid, BoxesOverMoreCellsThanTheGridWalkTheExistingCellsInOrder) {
    // The same items in a grid queried by cell walk and by the walk of existing cells give the same
    // list in the same order.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> coord(-500, 500);
    SpatialGrid g(10.0);
    std::map<std::pair<int, int>, Indices> reference;  // ordered by (ix, iy)
    for (std::uint64_t i = 0; i < 200; ++i) {
        const double x = coord(rng), y = coord(rng);
        const Rect box{x, y, x + 15, y + 5};
        g.insert(i % 37, box);
        for (int ix = g.cell_of(box.x_min); ix <= g.cell_of(box.x_max); ++ix)
            for (int iy = g.cell_of(box.y_min); iy <= g.cell_of(box.y_max); ++iy) reference[{ix, iy}].push_back(i % 37);
    }
    for (const Rect q : {Rect{-1e9, -1e9, 1e9, 1e9}, Rect{-1e9, -100, 1e9, 120}, Rect{-3e5, -3e5, 40, 3e5}}) {
        Indices expected, seen;
        for (const auto& [cell, list] : reference) {
            const auto [ix, iy] = cell;
            if (ix < g.cell_of(q.x_min) || ix > g.cell_of(q.x_max) || iy < g.cell_of(q.y_min) || iy > g.cell_of(q.y_max))
                continue;
            for (auto v : list)
                if (std::find(expected.begin(), expected.end(), v) == expected.end()) expected.push_back(v);
        }
        EXPECT_EQ(g.query(q), expected);
    }
    g.remove(3, {-1e9, -1e9, 1e9, 1e9});
    const Indices all = g.query({-1e9, -1e9, 1e9, 1e9});
    EXPECT_EQ(std::find(all.begin(), all.end(), 3u), all.end());
    EXPECT_EQ(all.size(), 36u);
}

TEST(SpatialGrid, DegenerateCellSizesNeverWalkHugeRanges) {
    SpatialGrid zero(0.0);  // every coordinate maps to an extreme cell
    zero.insert(1, {-1, -1, 1, 1});
    EXPECT_EQ(zero.query({-1, -1, 1, 1}), (Indices{1}));
    SpatialGrid negative(-1.0);  // every box is reversed
    negative.insert(1, {0, 0, 5, 5});
    EXPECT_EQ(negative.cell_count(), 0u);
    EXPECT_EQ(negative.query({0, 0, 5, 5}), Indices{});
}

TEST(Clipping, KeptRangesSkipFarPolygonsAndMatchTheKernel) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> coord(-50, 50);
    std::vector<Polygon> polys;
    for (int i = 0; i < 40; ++i) {
        const double x = coord(rng), y = coord(rng);
        polys.push_back({{x, y}, {x + 7, y + 1}, {x + 3, y + 6}});
    }
    polys.push_back(square(-20, -20, 20, 20));
    polys.push_back({{0, 0}, {1, 1}});
    const clipping::Regions regions(polys);
    std::vector<clipping::TRange> out{{0.5, 0.6}};
    std::vector<double> cuts;
    std::vector<std::pair<Point2, Point2>> pieces;
    for (int k = 0; k < 2000; ++k) {
        const Point2 p1{coord(rng), coord(rng)};
        const Point2 p2 = k % 7 == 0 ? p1 : Point2{p1.x + coord(rng) * 0.3, p1.y + coord(rng) * 0.3};
        const bool inside = k % 2 == 0;
        clipping::compute_kept_t_ranges(p1, p2, regions, inside, out, cuts);
        ASSERT_EQ(out, reference_ranges(p1, p2, polys, inside)) << k;
        clipping::clip_line_segment_with_polygons_2d_into(p1, p2, regions, inside, pieces, out, cuts);
        ASSERT_EQ(pieces.size(), out.size());
    }
    clipping::compute_kept_t_ranges({0, 0}, {1, 1}, clipping::Regions({}), true, out, cuts);
    EXPECT_TRUE(out.empty());
}

TEST(Polylabel, PreparedRingsGiveThePlainSearchResult) {
    // Wavy outlines with holes, a comb of tall teeth (few containment buckets) and a slot: the
    // prepared rings answer every signed distance as the plain scans do, so the poles are equal.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<std::pair<Polygon, std::vector<Polygon>>> shapes;
    for (int s = 0; s < 12; ++s) {
        Polygon shell;
        const int n = 50 + 400 * s;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * M_PI * i / n, r = 100 * (1 + 0.2 * std::sin((3 + s) * a) + 0.05 * unit(rng));
            shell.push_back({r * std::cos(a), r * std::sin(a)});
        }
        std::vector<Polygon> holes;
        for (int k = 0; k < s % 4; ++k) holes.push_back(square(-60 + 40 * k, -10, -50 + 40 * k, 10));
        shapes.push_back({shell, holes});
    }
    Polygon comb{{0, 0}, {200, 0}, {200, 50}};
    for (int t = 99; t >= 0; --t) {
        comb.push_back({2.0 * t + 1.5, 50});
        comb.push_back({2.0 * t + 1.0, 1});
        comb.push_back({2.0 * t + 0.5, 50});
    }
    shapes.push_back({comb, {}});
    shapes.push_back({square(0, 0, 100, 3), {}});
    // Many small holes, near the pole and far from it: most are passed over by their boxes.
    for (int s = 0; s < 3; ++s) {
        Polygon shell;
        for (int i = 0; i < 3000; ++i) {
            const double a = 2 * M_PI * i / 3000, r = 500 * (1 + 0.1 * std::sin(9 * a) + 0.02 * std::sin(57 * a));
            shell.push_back({r * std::cos(a), r * std::sin(a)});
        }
        std::vector<Polygon> holes;
        for (int k = 0; k < 20; ++k) {
            const double t = 2 * M_PI * k / 20, rr = k % 2 ? 250 : 120 + 40 * s;
            Polygon h;
            for (int j = 0; j < 24; ++j)
                h.push_back({rr * std::cos(t) + 25 * std::cos(2 * M_PI * j / 24), rr * std::sin(t) + 25 * std::sin(2 * M_PI * j / 24)});
            holes.push_back(h);
        }
        shapes.push_back({shell, holes});
    }
    for (const auto& [shell, holes] : shapes)
        for (const double precision : {0.5, 0.05}) {
            const auto ours = polylabel::get_polylabel(shell, holes, precision);
            const auto expected = reference_polylabel(shell, holes, precision);
            ASSERT_EQ(ours.has_value(), expected.has_value());
            if (ours) EXPECT_EQ(*ours, *expected) << shell.size() << " " << precision;
        }
}

TEST(PreparedRing, EveryBucketDensityAnswersAsThePlainTest) {
    // A wavy outline, a comb of tall teeth (edges spanning many buckets) and a sliver; queries at
    // random, at the vertices, on the edges and on the bucket boundaries of every density.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Polygon> rings;
    Polygon wavy;
    for (int i = 0; i < 700; ++i) {
        const double a = 2 * M_PI * i / 700, r = 10 * (1 + 0.3 * std::sin(7 * a) + 0.05 * unit(rng));
        wavy.push_back({r * std::cos(a), r * std::sin(a)});
    }
    rings.push_back(wavy);
    Polygon comb{{0, 0}, {20, 0}, {20, 5}};
    for (int t = 19; t >= 0; --t) {
        comb.push_back({1.0 * t + 0.75, 5});
        comb.push_back({1.0 * t + 0.5, 0.1});
        comb.push_back({1.0 * t + 0.25, 5});
    }
    rings.push_back(comb);
    rings.push_back(square(-3, 0, 3, 1e-9));
    for (const Polygon& ring : rings) {
        Rect box{ring[0].x, ring[0].y, ring[0].x, ring[0].y};
        for (const Point2& p : ring)
            box = {std::min(box.x_min, p.x), std::min(box.y_min, p.y), std::max(box.x_max, p.x), std::max(box.y_max, p.y)};
        std::vector<Point2> queries;
        for (int i = 0; i < 3000; ++i)
            queries.push_back({box.x_min + (box.x_max - box.x_min) * (1.2 * unit(rng) - 0.1),
                               box.y_min + (box.y_max - box.y_min) * (1.2 * unit(rng) - 0.1)});
        for (std::size_t k = 0; k < ring.size(); ++k) {
            const Point2 a = ring[k], b = ring[(k + 1) % ring.size()];
            queries.push_back(a);
            queries.push_back({(a.x + b.x) / 2, (a.y + b.y) / 2});
        }
        for (const std::size_t per : {1u, 3u, 8u, 50u, 100000u}) {
            const std::size_t buckets = std::max<std::size_t>(ring.size() / per, 1);
            std::vector<Point2> at = queries;
            for (std::size_t b = 0; b <= buckets; ++b) {
                const double y = box.y_min + (box.y_max - box.y_min) * static_cast<double>(b) / static_cast<double>(buckets);
                at.push_back({box.x_min + (box.x_max - box.x_min) * unit(rng), y});
                at.push_back({box.x_min + (box.x_max - box.x_min) * unit(rng), std::nextafter(y, -1e300)});
            }
            const kelvane::geo::shape::polygon::PreparedRing prepared(ring, per);
            for (const Point2& q : at)
                ASSERT_EQ(prepared.contains(q), kelvane::geo::shape::polygon::is_point_in_polygon(ring, q.x, q.y))
                    << ring.size() << " " << per << " " << q.x << " " << q.y;
        }
    }
}

TEST(Polylabel, PrecisionFloorEndsTheSearch) {
    const Polygon sq = square(0, 0, 10, 10);
    for (const double precision : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        const auto p = polylabel::get_polylabel(sq, {}, precision);
        ASSERT_TRUE(p.has_value());
        EXPECT_NEAR(p->x, 5.0, 1e-6);
        EXPECT_NEAR(p->y, 5.0, 1e-6);
    }
}

TEST(Polylabel, SignedDistance) {
    const Polygon sq = square(0, 0, 10, 10);
    const std::vector<Polygon> holes{square(4, 4, 6, 6)};
    EXPECT_DOUBLE_EQ(polylabel::signed_distance(sq, {}, {30, 5}), -std::hypot(20.0, 5.0));  // to the first edge
    EXPECT_DOUBLE_EQ(polylabel::signed_distance(sq, {}, {5, -0.3}), -1.0);
    EXPECT_DOUBLE_EQ(polylabel::signed_distance(sq, holes, {5, 4.5}), -0.5);
    EXPECT_DOUBLE_EQ(polylabel::signed_distance(sq, holes, {2, 5}), 2.0);
    EXPECT_DOUBLE_EQ(polylabel::signed_distance(sq, holes, {5, 1}), 1.0);
}

TEST(Offset, InsetRegionIsProfiled) {
    const std::string text = kelvane::test::on_fresh_thread([] {
        const std::vector<Polygon> obstacles{square(5, 5, 6, 6)};
        kelvane::geo::algo::offset::compute_inset_region(square(0, 0, 20, 20), obstacles, 2.0);
    });
    EXPECT_NE(text.find("geo::algo::offset::compute_inset_region: "), std::string::npos) << text;
}

// Obstacles grown once for several boundaries: each boundary's region is the plain one, the obstacles are
// asked for once per region and not at all where the inset is empty.
TEST(Offset, InsetRegionWithObstaclesGrownOnce) {
    namespace offset = kelvane::geo::algo::offset;
    const std::vector<Polygon> obstacles{square(5, 5, 6, 6), square(5.5, 5.5, 9, 7), square(14, 2, 15, 18)};
    const kelvane::geo::PolygonGroup grown = offset::grow_obstacles(obstacles, 2.0);
    // The 3 mm square has no inset by 2 mm.
    for (const auto& [boundary, asks] : {std::pair{square(0, 0, 20, 20), 1}, {square(3, 3, 12, 11), 1}, {square(0, 0, 3, 3), 0}}) {
        int asked = 0;
        const auto got = offset::compute_inset_region(boundary, 2.0, [&]() -> const kelvane::geo::PolygonGroup& {
            ++asked;
            return grown;
        });
        const auto plain = offset::compute_inset_region(boundary, obstacles, 2.0);
        EXPECT_EQ(got.first, plain.first);
        EXPECT_EQ(got.second, plain.second);
        EXPECT_EQ(asked, asks);
    }
}

namespace {

// A ring through `turns` full turns about (cx, cy), its radius alternating between a and b.
Polygon fan(double cx, double cy, int points, double a, double b, int turns = 1) {
    Polygon out;
    for (int k = 0; k < points; ++k) {
        const double t = 2 * M_PI * turns * k / points, r = k % 2 ? b : a;
        out.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
    }
    return out;
}

// The inset of a ring's region resolved by a boolean first: one ring of the same area (within the grid's
// rounding) is inset as it is, otherwise each outer ring, minus each hole grown.
kelvane::geo::PolygonGroup resolved_inset(const Polygon& ring, double radius) {
    namespace poly = kelvane::geo::shape::polygon;
    using poly::JoinStyle;
    kelvane::geo::PolygonGroup merged = poly::get_polygons_group_difference(std::span<const Polygon>(&ring, 1), {});
    double perimeter = 0;
    for (std::size_t i = 0; i < ring.size(); ++i)
        perimeter += std::hypot(ring[(i + 1) % ring.size()].x - ring[i].x, ring[(i + 1) % ring.size()].y - ring[i].y);
    const double area = std::fabs(poly::signed_area(ring));
    if (merged.size() == 1 && std::fabs(poly::signed_area(merged[0]) - area) <= 2 * perimeter / poly::GeoScale + 1e-9 * area)
        return poly::offset_polygon(ring, -radius, JoinStyle::Round);
    kelvane::geo::PolygonGroup outer, holes;
    for (Polygon& r : merged) {
        if (poly::signed_area(r) > 0) {
            for (Polygon& p : poly::offset_polygon(r, -radius, JoinStyle::Round)) outer.push_back(std::move(p));
        } else {
            std::reverse(r.begin(), r.end());
            for (Polygon& p : poly::offset_polygon(r, radius, JoinStyle::Round)) holes.push_back(std::move(p));
        }
    }
    return holes.empty() || outer.empty() ? outer : poly::get_polygons_group_difference(outer, holes);
}

}  // namespace

// Rings that are not convex are inset as they are when they are star-shaped about their vertices' mean (a
// star, either way round, anywhere), and resolved first otherwise: twice round, the mean outside, a
// lobe twisted the other way round (the last two would turn back seen from the mean).
TEST(Offset, AStarShapedRingIsInsetAsTheResolvedRing) {
    Polygon clockwise = fan(0, 0, 40, 10, 3);
    std::reverse(clockwise.begin(), clockwise.end());
    const std::vector<std::pair<const char*, Polygon>> rings = {
        {"star", fan(0, 0, 40, 10, 3)},
        {"star away from the origin", fan(1234.5, -987.25, 400, 40, 5)},
        {"clockwise star", clockwise},
        {"twice round", fan(0, 0, 41, 10, 7, 2)},
        {"mean outside", {{0, 0}, {10, 0}, {10, 10}, {8, 10}, {8, 1}, {2, 1}, {2, 10}, {0, 10}}},
        {"a twisted lobe", {{0, 0}, {10, 0}, {10, 4}, {13, 6}, {13, 4}, {10, 6}, {10, 10}, {0, 10}}},
    };
    for (const auto& [name, ring] : rings) {
        SCOPED_TRACE(name);
        for (const double r : {0.3, 1.0}) {
            const auto got = kelvane::geo::algo::offset::compute_inset_region(ring, {}, r);
            EXPECT_EQ(got.first, resolved_inset(ring, r));
        }
    }
}

}  // namespace test_region_helpers
