// The boundary index against the scans it stands for: the same nearest point (ties included) and the same
// signed distance, bit for bit, on rings and points chosen to break a grid.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "geo/shape/polygon/boundary_index.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "ops/part/cleared_area.hpp"
#include "circle_ring.hpp"

namespace test_geo_boundary_index {

using kelvane::geo::GroupClosestPoint;
using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;
using kelvane::ops::part::ClearedArea;
namespace poly = kelvane::geo::shape::polygon;

namespace {

constexpr double k_nan = std::numeric_limits<double>::quiet_NaN();
constexpr double k_inf = std::numeric_limits<double>::infinity();

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Equal to the last bit (NaN equal to the same NaN).
::testing::AssertionResult same(const std::optional<GroupClosestPoint>& a, const std::optional<GroupClosestPoint>& b) {
    if (a.has_value() != b.has_value()) return ::testing::AssertionFailure() << "one answer is empty";
    if (!a) return ::testing::AssertionSuccess();
    if (bits(a->point.x) != bits(b->point.x) || bits(a->point.y) != bits(b->point.y) || bits(a->t) != bits(b->t) ||
        bits(a->distance_sq) != bits(b->distance_sq) || a->index != b->index)
        return ::testing::AssertionFailure() << "(" << a->point.x << ", " << a->point.y << ") t " << a->t << " d2 "
                                             << a->distance_sq << " ring " << a->index << " against (" << b->point.x
                                             << ", " << b->point.y << ") t " << b->t << " d2 " << b->distance_sq
                                             << " ring " << b->index;
    return ::testing::AssertionSuccess();
}

using kelvane::test::circle;

// A square whose sides are runs of collinear vertices, with repeated vertices (zero-length edges).
Polygon collinear_square(double side, int per_side) {
    Polygon out;
    const Point2 corners[4] = {{0, 0}, {side, 0}, {side, side}, {0, side}};
    for (int s = 0; s < 4; ++s) {
        const Point2 a = corners[s], b = corners[(s + 1) % 4];
        for (int k = 0; k < per_side; ++k) {
            const double t = static_cast<double>(k) / per_side;
            out.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
            if (k % 7 == 3) out.push_back(out.back());
        }
    }
    return out;
}

// Points that sit where a grid goes wrong: every vertex, every edge midpoint and quarter point, the
// middle of the box and points along its axes (equidistant from opposite edges), far points, random ones.
std::vector<Point2> probes(const PolygonGroup& rings, std::uint32_t seed) {
    std::vector<Point2> out;
    double x0 = k_inf, y0 = k_inf, x1 = -k_inf, y1 = -k_inf;
    for (const Polygon& r : rings) {
        for (std::size_t i = 0; i < r.size(); ++i) {
            const Point2 a = r[i], b = r[(i + 1) % r.size()];
            out.push_back(a);
            out.push_back({0.5 * (a.x + b.x), 0.5 * (a.y + b.y)});
            out.push_back({a.x + 0.25 * (b.x - a.x), a.y + 0.25 * (b.y - a.y)});
            if (std::isfinite(a.x) && std::isfinite(a.y)) {
                x0 = std::min(x0, a.x), x1 = std::max(x1, a.x), y0 = std::min(y0, a.y), y1 = std::max(y1, a.y);
            }
        }
    }
    if (!(x0 <= x1)) x0 = y0 = 0, x1 = y1 = 1;
    const double mx = 0.5 * (x0 + x1), my = 0.5 * (y0 + y1), w = x1 - x0 + 1, h = y1 - y0 + 1;
    for (int k = -8; k <= 8; ++k) {
        out.push_back({mx, my + k * h / 16});
        out.push_back({mx + k * w / 16, my});
        out.push_back({x0 + k * w / 16, y0 + k * h / 16});
    }
    for (const Point2 far : {Point2{mx + 50 * w, my}, Point2{mx, my - 70 * h}, Point2{x0 - 3 * w, y1 + 5 * h},
                             Point2{1e12, -1e12}, Point2{k_nan, my}, Point2{mx, k_inf}, Point2{-k_inf, k_nan}})
        out.push_back(far);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(x0 - 0.3 * w, x1 + 0.3 * w), uy(y0 - 0.3 * h, y1 + 0.3 * h);
    for (int i = 0; i < 400; ++i) out.push_back({ux(rng), uy(rng)});
    return out;
}

void expect_same_answers(const PolygonGroup& rings, bool indexed, std::uint32_t seed = 1) {
    const poly::BoundaryIndex index(rings);
    EXPECT_EQ(index.indexed(), indexed);
    for (const Point2 p : probes(rings, seed)) {
        SCOPED_TRACE(::testing::Message() << "at (" << p.x << ", " << p.y << ")");
        EXPECT_TRUE(same(index.closest_point(p), poly::get_polygons_closest_point(rings, p.x, p.y)));
        EXPECT_EQ(bits(index.signed_boundary_distance(p)), bits(poly::get_signed_boundary_distance(p, rings)));
    }
}

struct Case {
    std::string name;
    PolygonGroup rings;
    bool indexed = true;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    out.push_back({"circle with a hole", {circle({0, 0}, 40, 720), circle({5, -3}, 12, 300, false)}});
    out.push_back({"collinear runs and repeated vertices", {collinear_square(30, 150)}});
    // The same ring twice, and rings touching along an edge: equally near rings, the first must win.
    out.push_back({"equal rings", {collinear_square(10, 20), collinear_square(10, 20), circle({5, 5}, 5, 64)}});
    out.push_back({"shared edges", {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{10, 0}, {20, 0}, {20, 10}, {10, 10}},
                                    {{20, 10}, {20, 0}, {10, 0}, {10, 10}}}});
    // Short rings: a segment (two edges, one each way), one point and an empty ring (skipped, counted).
    out.push_back({"short rings", {{}, {{3, 3}}, {{0, 0}, {10, 10}}, circle({4, 6}, 3, 200), {{1, 1}, {2, 1}}}});
    // Rings with no height or no width at all, and a ring that is one point repeated.
    out.push_back({"flat boxes", {{{0, 2}, {5, 2}, {9, 2}, {20, 2}}, {{7, -5}, {7, 0}, {7, 30}}, {{4, 4}, {4, 4}, {4, 4}}}});
    // A comb: long teeth span many cells and go to the list every query tests.
    {
        Polygon comb{{0, 0}, {100, 0}};
        for (int k = 20; k >= 0; --k) {
            comb.push_back({5.0 * k, 80});
            comb.push_back({5.0 * k - 2.5, 1});
        }
        out.push_back({"comb", {comb}});
    }
    // Far from the origin: the rounding margin scales with the coordinates.
    out.push_back({"far away", {circle({3.7e7, -2.2e7}, 25, 400), circle({3.7e7 + 60, -2.2e7}, 25, 400, false)}});
    out.push_back({"NaN vertex", {circle({0, 0}, 10, 64), Polygon{{0, 0}, {k_nan, 1}, {2, 2}}}, false});
    out.push_back({"infinite vertex", {Polygon{{0, 0}, {k_inf, 0}, {1, 1}}, circle({0, 0}, 3, 40)}, false});
    out.push_back({"beyond 1e100", {Polygon{{0, 0}, {1e200, 0}, {1, 1}}}, false});
    out.push_back({"no edges", {{}, {{1, 1}}}, false});
    return out;
}

}  // namespace

TEST(BoundaryIndex, AnswersAsTheScans) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        expect_same_answers(c.rings, c.indexed);
    }
}

TEST(BoundaryIndex, AnswersAsTheScansOnRandomRings) {
    std::mt19937 rng(91);
    std::uniform_real_distribution<double> u(-50, 50);
    for (int round = 0; round < 20; ++round) {
        PolygonGroup rings(1 + round % 4);
        for (Polygon& r : rings) {
            const int n = 3 + static_cast<int>(rng() % 300);
            for (int i = 0; i < n; ++i) r.push_back({u(rng), u(rng)});
        }
        SCOPED_TRACE(round);
        expect_same_answers(rings, true, round);
    }
}

// A query measures the edges within about its distance to the boundary, not the rings: about a hundred of
// 8,000 near the boundary, inside or outside, under a tenth far outside, and every edge when a coordinate
// is not finite.
TEST(BoundaryIndex, AQueryMeasuresTheEdgesNearIt) {
    const PolygonGroup rings{circle({0, 0}, 100, 6000), circle({0, 0}, 30, 2000, false)};
    const poly::BoundaryIndex index(rings);
    for (const auto& [p, most] : {std::pair{Point2{100, 0}, 150u}, std::pair{Point2{-70.7, 70.7}, 150u},
                                  std::pair{Point2{0, -31}, 150u}, std::pair{Point2{31.5, 0.5}, 150u},
                                  std::pair{Point2{98, -3}, 150u}, std::pair{Point2{250, 30}, 800u},
                                  std::pair{Point2{-400, -400}, 800u}}) {
        std::size_t tested = 0;
        index.closest_point(p, &tested);
        EXPECT_LE(tested, most) << p.x << ", " << p.y;
        EXPECT_GE(tested, 1u);
    }
    std::size_t tested = 0;
    index.closest_point({k_nan, 0}, &tested);
    EXPECT_EQ(tested, 8000u);
}

// A tracker asked many times about one state answers from its index, and after a mutation about the new
// state: every answer is the one of a fresh tracker on the same fragments (the scans).
TEST(BoundaryIndex, TheTrackersIndexFollowsItsFragments) {
    ClearedArea warm = ClearedArea::with_fragments(PolygonGroup{circle({0, 0}, 20, 400), circle({3, 0}, 6, 200, false)});
    const auto check = [&](int rounds) {
        const ClearedArea fresh = ClearedArea::with_fragments(warm.fragments());
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(-30, 30);
        for (int i = 0; i < rounds; ++i) {
            const Point2 p = i % 5 == 0 ? warm.fragments()[0][i % 400] : Point2{u(rng), u(rng)};
            const ClearedArea cold = ClearedArea::with_fragments(fresh.fragments());
            ASSERT_EQ(bits(warm.signed_boundary_distance(p)), bits(cold.signed_boundary_distance(p))) << i;
            ASSERT_TRUE(same(warm.closest_boundary_point(p), poly::get_polygons_closest_point(fresh.fragments(), p.x, p.y)))
                << i;
        }
    };
    check(60);
    warm.expand_step({15, 0}, {30, 0}, 4);
    check(60);
    warm.set_fragments(PolygonGroup{circle({100, 100}, 30, 600)});
    check(60);
}

}  // namespace test_geo_boundary_index
