#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

#include "geo/algo/fillet.hpp"
#include "geo/algo/smooth.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/sweep.hpp"
#include "prof/prof.hpp"
#include "prof_capture.hpp"

namespace test_smooth_fillet {

using namespace kelvane::geo;
namespace smooth = kelvane::geo::algo::smooth;
namespace fillet = kelvane::geo::algo::fillet;

namespace {

using kelvane::test::on_fresh_thread;
using kelvane::test::report_text;

// What prof_report prints for the calling thread.

// The call count booked under a section (its name without the "kelvane::" prefix); 0 when absent.
unsigned long long calls_of(const std::string& report, const std::string& name) {
    const auto at = report.find(" " + name + ": ");
    if (at == std::string::npos) return 0;
    const auto line_end = report.find('\n', at);
    const std::string line = report.substr(at, line_end - at);
    const auto c = line.find(" calls");
    auto b = line.rfind(' ', c - 1);
    return std::stoull(line.substr(b + 1, c - b - 1));
}


Polygon box(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

}  // namespace

TEST(GaussianKernel, AmountsAtOrBelowZeroAreTheOneTapKernel) {
    for (std::int32_t a : {0, -1, -2, -8, -9, -1000, std::numeric_limits<std::int32_t>::min()}) {
        const auto k = smooth::compute_gaussian_kernel(a);
        EXPECT_EQ(k.weights, std::vector<double>{1.0}) << a;
        EXPECT_EQ(k.sigma, 0.0) << a;
    }
}

TEST(GaussianKernel, NegativeAmountsSmoothNothing) {
    const Polygon3 pts{{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0}};
    for (std::int32_t a : {-1, -2, -50}) {
        EXPECT_EQ(smooth::smooth_polyline_3d(pts, a, std::nullopt, 90.0), pts);
        const std::vector<Point2> path{{0, 0}, {1, 1}, {2, 0}};
        EXPECT_EQ(smooth::smooth_path(path, {}, 1.0, a), (std::vector<Point2>{{0, 0}, {2, 0}}));
    }
}

TEST(SweepObstacles, AgreesWithTheSweepTest) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.0, 40.0), s(1.0, 6.0);
    std::vector<Polygon> obstacles;
    for (int i = 0; i < 30; ++i) {
        const double x = u(rng), y = u(rng), w = s(rng), h = s(rng);
        Polygon p = box(x, y, x + w, y + h);
        if (i % 5 == 0) std::reverse(p.begin(), p.end());  // a hole
        obstacles.push_back(std::move(p));
    }
    obstacles.push_back({{1, 1}, {2, 2}});  // too few vertices: ignored
    const auto bounds = shape::polygon::compute_polygon_bounds(obstacles);
    const shape::polygon::SweepObstacles set(obstacles, bounds);
    int hits = 0;
    for (int t = 0; t < 2000; ++t) {
        std::vector<Point2> path(2 + t % 3);
        const Point2 base{u(rng), u(rng)};
        for (auto& q : path) q = {base.x + 0.1 * u(rng), base.y + 0.1 * u(rng)};
        const double r = 0.1 * (t % 20);
        const bool want = shape::polygon::does_path_sweep_intersect_polygon(path, obstacles, bounds, r);
        EXPECT_EQ(set.hits(path, r), want);
        hits += want;
    }
    EXPECT_GT(hits, 200);
    EXPECT_LT(hits, 1800);
}

TEST(Profiling, LinkSectionsCloseOnEveryReturn) {
    const std::vector<Polygon> wall{box(4, -1, 6, 20)};
    const auto bounds = shape::polygon::compute_polygon_bounds(wall);
    const std::string out = on_fresh_thread([&] {
        // Below two waypoints; every waypoint needed; relaxed.
        smooth::build_smoothed_path(std::vector<Point2>{{5, 5}}, wall, bounds, {0, 0}, {10, 0}, 1.0, 120);
        smooth::build_smoothed_path(std::vector<Point2>{{2, -3}, {8, -3}}, wall, bounds, {0, 0}, {10, 0}, 0.5, 120);
        smooth::build_smoothed_path(std::vector<Point2>{{0, -4}, {5, -4}, {10, -4}}, wall, bounds, {0, 0}, {10, 0},
                                    0.5, 120);
        smooth::chaikin_corner_cut(std::vector<Point2>{{0, 0}, {1, 0}}, wall, bounds, 1.0, 3);
        smooth::chaikin_corner_cut(std::vector<Point2>{{0, 0}, {10, 0}, {10, 10}}, wall, bounds, 1.0, 3);
        std::vector<Point2> link{{0, 0}, {10, 10}};
        smooth::blend_tangent(link, std::vector<Point2>{{-5, 0}, {0, 0}}, std::vector<Point2>{{10, 10}, {10, 20}},
                              1.0);
        // Not finite; nothing fits; the first radius fits.
        const std::vector<Point2> arc{{0, 0}, {5, 0}, {10, 0}};
        fillet::get_descending_radius_fillet(arc, box(-10, -3.5, 30, 3.2), {}, INFINITY, 0.0, 1.0, 1.0);
        fillet::get_descending_radius_fillet(arc, box(-10, -3.5, 30, 3.1), {}, 3.0, 0.0, 1.0, 1.0);
        fillet::get_descending_radius_fillet(arc, box(-10, -10, 30, 10), wall, 3.0, 0.0, 1.0, 1.0);
    });
    EXPECT_EQ(calls_of(out, "geo::algo::smooth::build_smoothed_path"), 3u) << out;
    EXPECT_EQ(calls_of(out, "geo::algo::smooth::chaikin_corner_cut"), 2u) << out;
    EXPECT_EQ(calls_of(out, "geo::algo::smooth::blend_tangent"), 1u) << out;
    EXPECT_EQ(calls_of(out, "geo::algo::fillet::get_descending_radius_fillet"), 3u) << out;
    // The caller computed one set of bounds outside; the fillet search computes its own, once per call.
    EXPECT_EQ(calls_of(out, "geo::shape::polygon::compute_polygon_bounds"), 3u) << out;
}

TEST(Fillet, SegmentCountSaturates) {
    for (double sweep : std::initializer_list<double>{NAN, -INFINITY, INFINITY, 1e300, -1e300, 0.0}) {
        const auto f = fillet::create_fillet_polyline(false, {0, 0}, {1, 0}, 1.0, sweep, 1.0);
        EXPECT_TRUE(f.vertices.size() == 5 || f.vertices.size() == 65) << sweep;
    }
    EXPECT_EQ(fillet::create_fillet_polyline(false, {0, 0}, {1, 0}, 1.0, NAN, 1.0).vertices.size(), 5u);
    EXPECT_EQ(fillet::create_fillet_polyline(true, {0, 0}, {1, 0}, 1.0, INFINITY, NAN).vertices.size(), 5u);
    EXPECT_EQ(fillet::create_fillet_polyline(true, {0, 0}, {1, 0}, 1.0, -INFINITY, -1.0).vertices.size(), 65u);
}

TEST(SweepObstacles, GridLookupAgreesWithTheSweepTest) {
    // Enough obstacles for the grid: small posts, holes, a few that span the field (tested always), one
    // with a NaN vertex and some with fewer than 3 vertices.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0.0, 200.0), s(0.5, 8.0);
    std::vector<Polygon> obstacles;
    for (int i = 0; i < 600; ++i) {
        const double x = u(rng), y = u(rng), w = s(rng), h = s(rng);
        Polygon p = i % 7 == 0 ? Polygon{{x, y}, {x + w, y + 0.3 * h}, {x + 0.2 * w, y + h}} : box(x, y, x + w, y + h);
        if (i % 5 == 0) std::reverse(p.begin(), p.end());
        obstacles.push_back(std::move(p));
    }
    obstacles.push_back(box(-10, 90, 210, 95));
    obstacles.push_back(box(20, -10, 25, 210));
    obstacles.push_back({{50, 50}, {NAN, 60}, {40, 70}});
    obstacles.push_back({{1, 1}, {2, 2}});
    obstacles.push_back({});
    const auto bounds = shape::polygon::compute_polygon_bounds(obstacles);
    const shape::polygon::SweepObstacles set(obstacles, bounds);
    int hits = 0;
    for (int t = 0; t < 4000; ++t) {
        std::vector<Point2> path(2 + t % 3);
        const Point2 base{u(rng) * 1.1 - 10, u(rng) * 1.1 - 10};
        const double reach = t % 10 == 0 ? 1.0 : 0.03;
        for (auto& q : path) q = {base.x + reach * u(rng), base.y + reach * u(rng)};
        const double r = t % 50 == 0 ? -1.0 : 0.05 * (t % 40);
        const bool want = shape::polygon::does_path_sweep_intersect_polygon(path, obstacles, bounds, r);
        ASSERT_EQ(set.hits(path, r), want) << t;
        hits += want;
    }
    EXPECT_GT(hits, 400);
    EXPECT_LT(hits, 3600);
    for (double r : {NAN, INFINITY}) {
        const std::vector<Point2> path{{100, 100}, {101, 100}};
        EXPECT_EQ(set.hits(path, r), shape::polygon::does_path_sweep_intersect_polygon(path, obstacles, bounds, r));
    }
}

// Large obstacles meet a segment only through the edges near it (an edge grid per obstacle): the answers
// must be those of the full scan, also for paths at exactly r from an edge, one rounding step inside,
// radii that are not positive, NaN or huge, edges spanning the whole obstacle, holes, and coordinates
// far from the origin.
TEST(SweepObstacles, EdgeGridAgreesWithTheSweepTest) {
    const auto ring = [](double cx, double cy, double rad, int n, double wobble) {
        Polygon p;
        for (int k = 0; k < n; ++k) {
            const double t = 2 * M_PI * k / n, q = rad * (1 + wobble * ((k % 2) ? 1 : -1));
            p.push_back({cx + q * std::cos(t), cy + q * std::sin(t)});
        }
        return p;
    };
    // A 100 x 40 slab whose bottom edge is cut into 64 pieces (so it gets a grid) along y = 0.
    Polygon slab;
    for (int k = 0; k <= 64; ++k) slab.push_back({100.0 * k / 64, 0.0});
    slab.push_back({100, 40});
    slab.push_back({0, 40});
    Polygon hole = ring(50, 20, 8, 96, 0.0);
    std::reverse(hole.begin(), hole.end());
    Polygon zigzag;  // long teeth: edges crossing many cells
    for (int k = 0; k < 20; ++k) zigzag.push_back({150.0 + 5 * k, k % 2 ? 200.0 : 120.0});
    zigzag.push_back({245, 100});
    zigzag.push_back({150, 100});
    Polygon far = ring(1e6, 1e6, 30, 120, 0.02);
    Polygon with_nan = ring(120, 60, 10, 40, 0.0);
    with_nan[7].x = NAN;
    // With a NaN vertex among them every test takes the full path; without, most are decided by the edges
    // (a small ring nested in a larger one makes the winding 2 inside it).
    const std::vector<Polygon> base{slab, hole, ring(150, 40, 20, 400, 0.0), ring(60, 90, 25, 200, 0.3), zigzag, far,
                                    ring(150, 40, 5, 40, 0.0)};
    const std::vector<Polygon> nan_set = [&] {
        auto v = base;
        v.push_back(with_nan);
        return v;
    }();
    for (const auto* set_of : {&base, &nan_set}) {
        const std::vector<Polygon>& obstacles = *set_of;
        const auto bounds = shape::polygon::compute_polygon_bounds(obstacles);
        const shape::polygon::SweepObstacles set(obstacles, bounds);
        const auto check = [&](std::span<const Point2> path, double r) {
            ASSERT_EQ(set.hits(path, r), shape::polygon::does_path_sweep_intersect_polygon(path, obstacles, bounds, r))
                << path[0].x << " " << path[0].y << " r " << r;
        };
        // Along the slab's bottom edge at exactly r below it and one rounding step closer.
        for (double r : {0.5, 1.0, 3.0, 0.1})
            for (double y : {-r, std::nextafter(-r, 0.0), std::nextafter(-r, -1.0), -r - 1e-9, -r + 1e-9})
                for (double x : {-5.0, 10.3, 49.99, 99.0}) {
                    const Point2 path[2] = {{x, y}, {x + 7.7, y}};
                    check(path, r);
                }
        std::mt19937 rng(set_of == &base ? 5 : 6);
        std::uniform_real_distribution<double> u(-20.0, 260.0), unit(0.0, 1.0);
        int hits = 0;
        for (int t = 0; t < 6000; ++t) {
            std::vector<Point2> path(2 + t % 4);
            Point2 start{u(rng), u(rng)};
            if (t % 13 == 0) start = {1e6 + 30 * std::cos(t), 1e6 + 30 * std::sin(t)};
            const double reach = t % 7 == 0 ? 20.0 : 2.0;
            for (auto& q : path) q = {start.x + reach * unit(rng), start.y + reach * unit(rng)};
            const double r = t % 97 == 0 ? -1.0 : t % 89 == 0 ? 0.0 : t % 5 == 1 ? 1e-12 : t % 5 == 2 ? 1e-300 : 0.02 + 4.0 * unit(rng);
            const bool want = shape::polygon::does_path_sweep_intersect_polygon(path, obstacles, bounds, r);
            ASSERT_EQ(set.hits(path, r), want) << t;
            hits += want;
        }
        EXPECT_GT(hits, 1000);
        EXPECT_LT(hits, 5000);
        for (double r : {double(NAN), double(INFINITY), 1e9, 1e-300}) {
            const std::vector<Point2> into{{120, 55}, {121, 50}, {150, 40}};
            check(into, r);
            const std::vector<Point2> outside{{300, 300}, {301, 300}};
            check(outside, r);
        }
    }
}

// The open pass runs several points at a time from padded coordinate buffers, in wide registers where
// the processor has them: both ways it must equal the one-point, one-tap loop with clamped indices bit
// for bit, for kernels of every length (even ones reach one tap further right), chains shorter and
// longer than the kernel and than the wide block, reused buffers of other sizes, and coordinates that
// cancel, overflow or are not numbers.
std::uint64_t bits_of(double v) { return std::bit_cast<std::uint64_t>(v); }

class OpenPass : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { smooth::allow_wide_kernels(GetParam()); }
    void TearDown() override { smooth::allow_wide_kernels(true); }
};

TEST_P(OpenPass, EqualsTheClampedLoop) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-50.0, 50.0), wt(0.0, 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // 0: random; 1: one collinear run; 2: spikes of 1e300 among unit values (products overflow, sums
    // cancel); 3: a NaN, an infinity and a negative zero among random values.
    for (int kind = 0; kind < 4; ++kind) {
        for (std::size_t len : {0u, 1u, 2u, 3u, 4u, 5u, 8u, 9u, 39u, 40u}) {
            std::vector<double> w(len);
            for (double& x : w) x = wt(rng);
            for (std::size_t n : {2u, 3u, 4u, 5u, 7u, 9u, 10u, 12u, 17u, 38u, 39u, 40u, 41u, 100u, 6u}) {
                Polygon3 p(n);
                for (std::size_t i = 0; i < n; ++i) {
                    const double t = static_cast<double>(i);
                    if (kind == 1) p[i] = {0.1 * t - 3.0, 0.3 * t + 1.0, t};
                    else p[i] = {u(rng), u(rng), u(rng)};
                    if (kind == 2 && i % 5 == 2) p[i].x = (i % 2 ? -1e300 : 1e300), p[i].y = 1e-300;
                }
                if (kind == 3 && n > 4) p[n / 2].x = nan, p[n / 3].y = inf, p[1].x = -0.0, p[n - 2].y = -inf;
                Polygon3 want(p);
                const std::ptrdiff_t h = len > 0 ? (static_cast<std::ptrdiff_t>(len) - 1) / 2 : 0;
                for (std::ptrdiff_t i = 1; i + 1 < static_cast<std::ptrdiff_t>(n); ++i) {
                    double sx = 0, sy = 0;
                    for (std::ptrdiff_t k = 0; k < static_cast<std::ptrdiff_t>(len); ++k) {
                        const auto j = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i - h + k, 0, n - 1));
                        sx += w[k] * p[j].x;
                        sy += w[k] * p[j].y;
                    }
                    want[i] = {sx, sy, p[i].z};
                }
                const Polygon3 got = smooth::smooth_sub_segment(p, w);
                ASSERT_EQ(got.size(), n);
                for (std::size_t i = 0; i < n; ++i) {
                    const auto same = [](double a, double b) { return bits_of(a) == bits_of(b); };
                    ASSERT_TRUE(same(got[i].x, want[i].x) && same(got[i].y, want[i].y) && same(got[i].z, want[i].z))
                        << "kind " << kind << " len " << len << " n " << n << " i " << i << ": " << got[i].x << " "
                        << want[i].x << " " << got[i].y << " " << want[i].y;
                }
            }
        }
    }
}

// The routes' smoothing (39 taps) on a chain long enough to take the thread pool's blocks, against the
// baseline registers: the same bits.
TEST_P(OpenPass, LongChainMatchesTheBaselinePath) {
    const std::vector<double> w = smooth::compute_gaussian_kernel(120).weights;
    ASSERT_EQ(w.size(), 39u);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Polygon3 p(40000);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = {0.01 * static_cast<double>(i) + u(rng), u(rng), 0.0};
    const Polygon3 got = smooth::smooth_sub_segment(p, w);
    smooth::allow_wide_kernels(false);
    const Polygon3 want = smooth::smooth_sub_segment(p, w);
    for (std::size_t i = 0; i < p.size(); ++i)
        ASSERT_TRUE(bits_of(got[i].x) == bits_of(want[i].x) && bits_of(got[i].y) == bits_of(want[i].y)) << i;
}

INSTANTIATE_TEST_SUITE_P(WideAndBaseline, OpenPass, ::testing::Bool());

// A clear margin m certifies every path whose points each moved less than m: moved paths, up to just
// inside the margin and straight at the nearest obstacle, must all be clear by the full sweep test; and
// no margin is given for a path the full test finds blocked.
TEST(SweepObstacles, ClearMarginCertifiesEveryPathMovedLessThanIt) {
    Polygon blob;
    for (int k = 0; k < 120; ++k) {
        const double t = 2 * M_PI * k / 120, q = 12 * (1 + 0.2 * std::sin(5 * t));
        blob.push_back({50 + q * std::cos(t), 50 + q * std::sin(t)});
    }
    Polygon hole = box(44, 44, 56, 56);
    std::reverse(hole.begin(), hole.end());
    const std::vector<Polygon> obstacles{blob, hole, box(10, 10, 20, 14), box(80, 20, 82, 90), box(20, 80, 30, 82)};
    const auto bounds = shape::polygon::compute_polygon_bounds(obstacles);
    const shape::polygon::SweepObstacles set(obstacles, bounds);
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(0.0, 100.0), unit(0.0, 1.0);
    int certified = 0;
    for (int t = 0; t < 3000; ++t) {
        const double r = 0.2 + 3.0 * unit(rng), cap = t % 3 == 0 ? 0.1 : r;
        std::vector<Point2> path(2 + t % 3);
        const Point2 start{u(rng), u(rng)};
        for (auto& q : path) q = {start.x + 3 * unit(rng), start.y + 3 * unit(rng)};
        const auto margin = set.clear_margin(path, r, cap);
        if (!margin) continue;
        ASSERT_FALSE(shape::polygon::does_path_sweep_intersect_polygon(path, obstacles, bounds, r)) << t;
        ASSERT_GT(*margin, 0.0);
        ASSERT_LE(*margin, cap);
        ++certified;
        for (int k = 0; k < 8; ++k) {
            std::vector<Point2> moved = path;
            for (auto& q : moved) {
                const double a = 2 * M_PI * unit(rng), s = *margin * (k == 0 ? 0.999999 : unit(rng));
                q = {q.x + s * std::cos(a), q.y + s * std::sin(a)};
            }
            ASSERT_FALSE(shape::polygon::does_path_sweep_intersect_polygon(moved, obstacles, bounds, r)) << t << " " << k;
        }
    }
    EXPECT_GT(certified, 300);
    // A blocked path, a path through the hole into the blob's material, and no obstacles at all.
    const std::vector<Point2> blocked{{15, 5}, {15, 20}};
    EXPECT_FALSE(set.clear_margin(blocked, 1.0, 1.0));
    const std::vector<Point2> inside{{50, 50}, {51, 50.5}};
    EXPECT_EQ(set.clear_margin(inside, 1.0, 1.0).has_value(),
              !shape::polygon::does_path_sweep_intersect_polygon(inside, obstacles, bounds, 1.0));
    const std::vector<Polygon> none;
    const shape::polygon::SweepObstacles empty(none, {});
    EXPECT_EQ(empty.clear_margin(blocked, 1.0, 1.0), std::numeric_limits<double>::infinity());
}

// A blocked path's witness edge, met again by a moved path, must mean that the full test finds the moved
// path blocked too: moved paths from a touch up to well clear of the edge are checked.
TEST(SweepObstacles, WitnessEdgeImpliesAHit) {
    Polygon ring;
    for (int k = 0; k < 90; ++k) ring.push_back({30 + 10 * std::cos(2 * M_PI * k / 90), 30 + 10 * std::sin(2 * M_PI * k / 90)});
    const std::vector<Polygon> obstacles{ring, box(0, 0, 5, 60), box(50, 10, 52, 12)};
    const auto bounds = shape::polygon::compute_polygon_bounds(obstacles);
    const shape::polygon::SweepObstacles set(obstacles, bounds);
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> u(0.0, 60.0), unit(0.0, 1.0);
    int witnessed = 0, rehit = 0;
    for (int t = 0; t < 3000; ++t) {
        const double r = 0.1 + 2.0 * unit(rng);
        std::vector<Point2> path(2 + t % 3);
        const Point2 start{u(rng), u(rng)};
        for (auto& q : path) q = {start.x + 2 * unit(rng), start.y + 2 * unit(rng)};
        shape::polygon::SweepWitness w;
        const bool hit = set.hits(path, r, &w);
        ASSERT_EQ(hit, shape::polygon::does_path_sweep_intersect_polygon(path, obstacles, bounds, r));
        if (w.obstacle == UINT32_MAX) continue;
        ASSERT_TRUE(hit);
        ++witnessed;
        for (int k = 0; k < 6; ++k) {
            std::vector<Point2> moved = path;
            const double s = r * (k < 3 ? 0.3 * k : unit(rng));
            for (auto& q : moved) {
                const double a = 2 * M_PI * unit(rng);
                q = {q.x + s * std::cos(a), q.y + s * std::sin(a)};
            }
            if (!set.witness_hits(w, moved, r)) continue;
            ++rehit;
            ASSERT_TRUE(shape::polygon::does_path_sweep_intersect_polygon(moved, obstacles, bounds, r)) << t << " " << k;
        }
    }
    EXPECT_GT(witnessed, 100);
    EXPECT_GT(rehit, 100) << witnessed;
}

}  // namespace test_smooth_fillet
