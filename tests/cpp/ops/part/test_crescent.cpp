// The native crescent cut area: exact values on small cases, the caller-held workspace, and calls from
// many pool threads at once.
#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <random>
#include <tuple>
#include <vector>

#include "ops/part/crescent.hpp"
#include "prof_capture.hpp"

namespace test_crescent {

namespace {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::ops::part::CutArea;
using kelvane::ops::part::cut_area;
using kelvane::ops::part::SweepWorkspace;

constexpr double pi = std::numbers::pi;

// Area of disk(r) minus its overlap with a disk of the same radius at distance d.
double free_crescent(double r, double d) {
    if (d >= 2 * r) return pi * r * r;
    const double lens = 2 * r * r * std::acos(d / (2 * r)) - d / 2 * std::sqrt(4 * r * r - d * d);
    return pi * r * r - lens;
}

Polygon square(double x0, double y0, double x1, double y1, bool clockwise = false) {
    Polygon p{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    if (clockwise) std::reverse(p.begin(), p.end());
    return p;
}

// A jagged ring around (cx, cy): n vertices at radii between r0 and r1.
Polygon jagged(std::mt19937_64& rng, double cx, double cy, double r0, double r1, int n, bool clockwise) {
    std::uniform_real_distribution<double> u(r0, r1);
    Polygon p;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * pi * i / n;
        const double rr = u(rng);
        p.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
    }
    if (clockwise) std::reverse(p.begin(), p.end());
    return p;
}

struct Step {
    Point2 c1, c2;
};

// Fragments around the origin (some with hole rings) and steps through them.
struct Scene {
    std::vector<Polygon> fragments;
    std::vector<Step> steps;
};

Scene random_scene(unsigned seed, int fragment_count, int step_count) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> pos(-6, 6), len(0.3, 3.0), head(0, 2 * pi);
    Scene s;
    for (int i = 0; i < fragment_count; ++i) {
        const double cx = pos(rng), cy = pos(rng);
        s.fragments.push_back(jagged(rng, cx, cy, 2.0, 3.5, 30, false));
        if (i % 3 == 0) s.fragments.push_back(jagged(rng, cx, cy, 0.5, 1.2, 12, true));
    }
    for (int i = 0; i < step_count; ++i) {
        const Point2 c1{pos(rng), pos(rng)};
        const double l = len(rng), h = head(rng);
        s.steps.push_back({c1, {c1.x + l * std::cos(h), c1.y + l * std::sin(h)}});
    }
    return s;
}

TEST(Crescent, FreeCrescentIsTheDiskMinusTheLens) {
    for (const double d : {1e-6, 0.01, 0.3, 1.0, 1.7, 2.9, 3.0, 6.0, 7.5}) {
        const double r = 1.5;
        const CutArea a = cut_area({}, {}, {0.3, -0.2}, {0.3 + d * std::cos(0.7), -0.2 + d * std::sin(0.7)}, r);
        // Where a slab ends at a circle's extreme x, the arc integral loses about half its digits.
        EXPECT_NEAR(a.total, free_crescent(r, d), 1e-12) << d;
        EXPECT_NEAR(a.left, a.total / 2, 1e-12) << d;
    }
}

TEST(Crescent, HalfPlaneFragmentClearsTheLeftHalf) {
    const std::vector<Polygon> upper{square(-10, 0, 10, 10)};
    const CutArea a = cut_area(upper, {}, {0, 0}, {1, 0}, 1.0);
    EXPECT_NEAR(a.total, free_crescent(1, 1) / 2, 1e-12);
    EXPECT_NEAR(a.left, 0.0, 1e-12);
    const std::vector<Polygon> lower{square(-10, -10, 10, 0)};
    EXPECT_NEAR(cut_area({}, lower, {0, 0}, {1, 0}, 1.0).total, a.total, 1e-12);
}

TEST(Crescent, HoleInsideAnEnclosingRingIsFresh) {
    const std::vector<Polygon> outer_only{square(-20, -20, 20, 20)};
    EXPECT_EQ(cut_area(outer_only, {}, {0, 0}, {1, 0}, 1.0), CutArea{});
    // The hole covers the crescent's right half (x >= 1), so the fresh part is half the crescent.
    const std::vector<Polygon> with_hole{square(-20, -20, 20, 20), square(1, -5, 5, 5, true)};
    const CutArea a = cut_area(with_hole, {}, {0, 0}, {1, 0}, 1.0);
    EXPECT_NEAR(a.total, pi / 2, 1e-12);
    EXPECT_NEAR(a.left, pi / 4, 1e-12);
}

TEST(Crescent, NonFiniteRingsTakeNoPartAndNonFiniteArgumentsGiveZero) {
    const double nan = std::nan(""), inf = INFINITY;
    const std::vector<Polygon> bad{{{0, 0}, {nan, 1}, {1, 1}}, {{-10, 0}, {10, 0}, {inf, 10}}};
    const CutArea free = cut_area({}, {}, {0, 0}, {1, 0}, 1.0);
    EXPECT_EQ(cut_area(bad, {}, {0, 0}, {1, 0}, 1.0), free);
    // A valid area of nothing but skipped rings restricts to nothing.
    EXPECT_EQ(cut_area({}, bad, {0, 0}, {1, 0}, 1.0), CutArea{});
    for (const double v : {nan, inf, -inf}) {
        EXPECT_EQ(cut_area({}, {}, {v, 0}, {1, 0}, 1.0), CutArea{});
        EXPECT_EQ(cut_area({}, {}, {0, 0}, {1, v}, 1.0), CutArea{});
        EXPECT_EQ(cut_area({}, {}, {0, 0}, {1, 0}, v), CutArea{});
    }
    // Coordinates that overflow in the sweep never break the sort.
    const std::vector<Polygon> huge{{{-1e308, -1e308}, {1e308, -1e308}, {1e308, 1e308}, {0.5, 0.25}}};
    const CutArea h = cut_area(huge, {}, {0, 0}, {1, 0}, 1.0);
    (void)h;
}

// Disjoint rings with holes in a grid of cells, some axis-aligned on integer coordinates (so slab
// middles meet vertex x-values of edges the sweep leaves out), some jagged.
std::vector<Polygon> cell_rings(std::mt19937_64& rng) {
    std::vector<Polygon> out;
    std::uniform_real_distribution<double> u(0, 1);
    for (int i = -4; i < 4; ++i)
        for (int j = -4; j < 4; ++j) {
            const double cx = 2.5 * i + 1.25, cy = 2.5 * j + 1.25;
            const double kind = u(rng);
            if (kind < 0.25) continue;
            if (kind < 0.45) {
                out.push_back(square(2.5 * i + 0.25, 2.5 * j + 0.25, 2.5 * i + 2.25, 2.5 * j + 2.25));
                out.push_back(square(2.5 * i + 1.0, 2.5 * j + 1.0, 2.5 * i + 1.5, 2.5 * j + 1.5, true));
                continue;
            }
            out.push_back(jagged(rng, cx, cy, 0.6, 1.15, 7 + static_cast<int>(u(rng) * 30), false));
            if (u(rng) < 0.5) out.push_back(jagged(rng, cx, cy, 0.2, 0.45, 5 + static_cast<int>(u(rng) * 10), true));
        }
    return out;
}

TEST(Crescent, PrunedSweepMatchesTheSweepOfEveryEdge) {
    // The default sweep leaves out edges above the fresh region and counts those below by parity; the
    // plain sweep takes every edge and vertex.  Rings here never cross (the
    // valid area runs along the gaps), so both are exact.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> pos(-7, 7), head(0, 2 * pi), u(0, 1);
    SweepWorkspace pruned, plain;
    plain.all_events = true;
    int checked = 0;
    for (int scene = 0; scene < 30; ++scene) {
        const std::vector<Polygon> rings = cell_rings(rng);
        const std::vector<Polygon> valid{square(-5, -2.5, 5, 7.5)};  // along the gaps between cells
        for (int k = 0; k < 60; ++k) {
            // Steps on grid lines and axis directions too, where ties and shared x-values are common.
            const bool grid = k % 4 == 0;
            const Point2 c1 =
                grid ? Point2{std::round(pos(rng)) + 0.25, std::round(pos(rng))} : Point2{pos(rng), pos(rng)};
            const double len = k % 3 == 0 ? 0.01 : (k % 3 == 1 ? 0.3 + 2.7 * u(rng) : 7.0);
            const double h = grid ? (k % 8) * pi / 4 : head(rng);
            const Point2 c2{c1.x + len * std::cos(h), c1.y + len * std::sin(h)};
            const double r = k % 2 ? 3.0 : 1.3;
            const std::span<const Polygon> va =
                k % 5 == 0 ? std::span<const Polygon>(valid) : std::span<const Polygon>();
            const CutArea a = cut_area(rings, va, c1, c2, r, pruned);
            const CutArea b = cut_area(rings, va, c1, c2, r, plain);
            ASSERT_NEAR(a.total, b.total, 1e-12) << scene << " " << k;
            ASSERT_NEAR(a.left, b.left, 1e-12) << scene << " " << k;
            checked += b.total > 0;
        }
    }
    EXPECT_GT(checked, 1000);
}

TEST(Crescent, RingsAtTheEdgeOfTheDiskBoxMatchTheSweepOfEveryRing) {
    // Thin rings whose nearest vertex lies on, just inside or just outside the disk's box in the step
    // frame (at its sides and corners, where the box and the disk part), and rings crossing the circle
    // there, under random headings: the rings dropped before their rotation must be exactly those the
    // rotated box test drops.  Fragments (some clockwise) and valid areas both.  Vertices this close to the
    // circle's leftmost and rightmost x put the two sweeps' slab bounds at different x-values there,
    // where the arc integral must stay accurate to rounding; a ring dropped wrongly changes the area by
    // far more.
    constexpr double k_tangent_tol = 1e-12;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> pos(-20, 20), head(0, 2 * pi), u(0, 1);
    SweepWorkspace pruned, plain;
    plain.all_events = true;
    const double gaps[] = {-0.3, -1e-6, -1e-12, 0.0, 1e-12, 1e-6, 0.3};
    int checked = 0;
    for (int k = 0; k < 300; ++k) {
        const Point2 c1{pos(rng), pos(rng)};
        const double len = 0.3 + 2.7 * u(rng), h = k % 10 == 0 ? (k / 10 % 8) * pi / 4 : head(rng), r = 3.0;
        const Point2 c2{c1.x + len * std::cos(h), c1.y + len * std::sin(h)};
        // Step frame to world: the inverse of the rotation by pi/2 - h.
        const double t = pi / 2 - std::atan2(c2.y - c1.y, c2.x - c1.x), ct = std::cos(t), st = std::sin(t);
        const Point2 p2{c2.x * ct - c2.y * st, c2.x * st + c2.y * ct};
        const auto world = [&](double x, double y) { return Point2{x * ct + y * st, -x * st + y * ct}; };
        std::vector<Polygon> rings;
        for (int side = 0; side < 8; ++side) {
            const double a = side * pi / 4, ux = std::cos(a), uy = std::sin(a);
            // Out to the box's side (or corner) along the direction, plus the gap.
            const double reach = r / std::max(std::abs(ux), std::abs(uy)) + gaps[(k + side) % 7];
            const double qx = p2.x + reach * ux, qy = p2.y + reach * uy, w = 0.02 + 0.5 * u(rng);
            Polygon ring{world(qx, qy), world(qx + 4 * ux - w * uy, qy + 4 * uy + w * ux),
                         world(qx + 4 * ux + w * uy, qy + 4 * uy - w * ux)};
            if (u(rng) < 0.3) std::reverse(ring.begin(), ring.end());
            rings.push_back(ring);
        }
        const std::span<const Polygon> all(rings);
        const CutArea fa = cut_area(all, {}, c1, c2, r, pruned), fb = cut_area(all, {}, c1, c2, r, plain);
        ASSERT_NEAR(fa.total, fb.total, k_tangent_tol) << k;
        ASSERT_NEAR(fa.left, fb.left, k_tangent_tol) << k;
        for (std::size_t i = 0; i < rings.size(); ++i) {
            // One valid ring at a time: a wrongly dropped one turns the area into (0, 0).
            const std::span<const Polygon> valid = all.subspan(i, 1);
            const CutArea va = cut_area({}, valid, c1, c2, r, pruned), vb = cut_area({}, valid, c1, c2, r, plain);
            ASSERT_NEAR(va.total, vb.total, k_tangent_tol) << k << " " << i;
            ASSERT_NEAR(va.left, vb.left, k_tangent_tol) << k << " " << i;
            checked += vb.total > 0;
        }
    }
    EXPECT_GT(checked, 300);
}

// A square of half-size h about (cx, cy), turned by the angle.
Polygon turned_square(double cx, double cy, double h, double angle) {
    Polygon p;
    for (int i = 0; i < 4; ++i) {
        const double a = angle + pi / 4 + i * pi / 2;
        p.push_back({cx + h * std::sqrt(2.0) * std::cos(a), cy + h * std::sqrt(2.0) * std::sin(a)});
    }
    return p;
}

// The part of the convex counter-clockwise subject inside the convex counter-clockwise clip.
Polygon clip_convex(const Polygon& subject, const Polygon& clip) {
    Polygon out = subject;
    for (std::size_t i = 0; i < clip.size() && !out.empty(); ++i) {
        const Point2 a = clip[i], b = clip[(i + 1) % clip.size()];
        const auto side = [&](Point2 p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); };
        Polygon next;
        for (std::size_t j = 0; j < out.size(); ++j) {
            const Point2 p = out[j], q = out[(j + 1) % out.size()];
            const double sp = side(p), sq = side(q);
            if (sp >= 0) next.push_back(p);
            if ((sp >= 0) != (sq >= 0)) next.push_back(p + (q - p) * (sp / (sp - sq)));
        }
        out = next;
    }
    return out;
}

TEST(Crescent, CrossingEdgesInsideASlabSplitIt) {
    // Two turned squares cross each other inside the disk, between vertex x-values: the slab between
    // holds both orders of their edges, and only a split at the crossing integrates it exactly.
    const Polygon a = turned_square(0.2, 0.1, 1.1, 0.5), b = turned_square(1.0, -0.2, 1.0, -0.35);
    const std::vector<Polygon> both{a, b}, common{clip_convex(a, b)};
    const Point2 c1{-0.4, -0.9}, c2{0.6, 0.3};
    const CutArea exact = cut_area({}, common, c1, c2, 1.4);
    ASSERT_GT(exact.total, 0.5);
    const CutArea split = cut_area({}, both, c1, c2, 1.4);
    EXPECT_NEAR(split.total, exact.total, 1e-12);
    EXPECT_NEAR(split.left, exact.left, 1e-12);
    // The same squares as cleared fragments: the fresh part is the crescent outside their union.
    const CutArea free = cut_area({}, {}, c1, c2, 1.4);
    const std::vector<Polygon> va{a}, vb{b};
    const CutArea only_a = cut_area({}, va, c1, c2, 1.4), only_b = cut_area({}, vb, c1, c2, 1.4);
    const CutArea cleared = cut_area(both, {}, c1, c2, 1.4);
    EXPECT_NEAR(cleared.total, free.total - only_a.total - only_b.total + exact.total, 1e-12);
    EXPECT_NEAR(cleared.left, free.left - only_a.left - only_b.left + exact.left, 1e-12);
    // Without the split the plain sweep misses by far more than rounding.
    SweepWorkspace plain;
    plain.all_events = true;
    const double plain_total = cut_area({}, both, c1, c2, 1.4, plain).total;
    EXPECT_GT(std::abs(plain_total - exact.total), 1e-6) << plain_total << " " << exact.total;
}

TEST(Crescent, FragmentsCroppedAroundTheStepGiveTheSameBits) {
    // Windows of overlapping jagged rings with holes, long bars running far out of the box, a ring around
    // the whole box (with a hole ring crossing it), a figure eight whose large lobe lies outside (its hole
    // flag would turn), and rings touching the box, outside it, or outside it with a box that covers it;
    // steps from the box's centre whose disks the crop keeps, at every heading.
    using kelvane::ops::part::crop_fragments;
    using kelvane::ops::part::crop_keeps_cut_area;
    std::mt19937_64 rng(23);
    std::uniform_real_distribution<double> u(0, 1), head(0, 2 * pi);
    const double r = 1.5, h = 2 * r;
    std::size_t whole_points = 0, cropped_points = 0;
    int checked = 0;
    for (int scene = 0; scene < 40; ++scene) {
        const Point2 c1{u(rng) * 20 - 10, u(rng) * 20 - 10};
        Scene s = random_scene(100 + scene, 12, 0);
        for (Polygon& ring : s.fragments)
            for (Point2& p : ring) p = {p.x * 0.6 + c1.x, p.y * 0.6 + c1.y};
        std::vector<Polygon> rings = s.fragments;
        for (int k = 0; k < 4; ++k) {  // bars, some clockwise
            const double y = c1.y + (u(rng) - 0.5) * 2 * h, x0 = c1.x - 30 * u(rng), x1 = c1.x + 30 * u(rng);
            rings.push_back(square(x0, y, x1, y + 0.2 + u(rng), k % 2 == 1));
        }
        if (scene % 4 == 0) rings.push_back(square(c1.x - 50, c1.y - 50, c1.x + 50, c1.y + 50));
        if (scene % 4 == 1) rings.push_back(square(c1.x - 0.5, c1.y - 50, c1.x + 0.5, c1.y + 50, true));
        // A figure eight: a large counter-clockwise lobe far outside, a small clockwise one at c1.
        if (scene % 3 == 0)
            rings.push_back({{c1.x + 30, c1.y}, {c1.x + 40, c1.y - 5}, {c1.x + 40, c1.y + 5}, {c1.x + 30, c1.y},
                             {c1.x, c1.y + 1}, {c1.x, c1.y - 1}});
        // A thin diagonal ring past the box's corner: its own box covers the disk's, its points stay outside
        // (a hole ring in half the scenes, which decides whether a hole lies near an enclosed disk).
        Polygon diagonal{{c1.x - 20, c1.y + 2 * h + 21}, {c1.x + 2 * h + 21, c1.y - 20}, {c1.x + 2 * h + 21.3, c1.y - 19.7},
                         {c1.x - 19.7, c1.y + 2 * h + 21.3}};
        if (scene % 8 < 4) std::reverse(diagonal.begin(), diagonal.end());
        rings.push_back(diagonal);
        rings.push_back({{c1.x + h, c1.y}, {c1.x + h + 1, c1.y - 1}, {c1.x + h + 1, c1.y + 1}});  // touches the box
        rings.push_back(square(c1.x + h + 1, c1.y + h + 1, c1.x + h + 2, c1.y + h + 2));       // outside, near
        // Bars leaving the box through one side only, each of the four.
        const double reach = 0.5 * h * u(rng);
        rings.push_back(square(c1.x - 40, c1.y - 0.3, c1.x + reach, c1.y + 0.4, scene % 2 == 0));
        rings.push_back(square(c1.x - reach, c1.y + 0.1, c1.x + 40, c1.y + 0.6, scene % 2 == 1));
        rings.push_back(square(c1.x - 0.2, c1.y - 40, c1.x + 0.5, c1.y + reach, scene % 3 == 0));
        rings.push_back(square(c1.x + 0.1, c1.y - reach, c1.x + 0.9, c1.y + 40, scene % 3 == 1));
        // Rings of no area, whose hole flag rounding decides: past the box's corner, and across the disk.
        rings.push_back({{c1.x + h + 0.5, c1.y + h + 0.5}, {c1.x + h + 3, c1.y + h + 3}, {c1.x + h + 1.5, c1.y + h + 1.5}});
        rings.push_back({{c1.x - 2 * h, c1.y - 0.1}, {c1.x + 2 * h, c1.y + 0.1}, {c1.x, c1.y}});
        const kelvane::geo::Rect box{c1.x - h, c1.y - h, c1.x + h, c1.y + h};
        const kelvane::ops::part::CroppedFragments cropped = crop_fragments(rings, box);
        for (const Polygon& ring : rings) whole_points += ring.size();
        for (const auto& ring : cropped.rings) cropped_points += ring.size();
        for (int k = 0; k < 40; ++k) {
            const double len = k % 5 == 0 ? 1e-3 : 0.75 * r * u(rng), a = k % 8 == 0 ? (k / 8) * pi / 2 : head(rng);
            const Point2 c2{c1.x + len * std::cos(a), c1.y + len * std::sin(a)};
            ASSERT_TRUE(crop_keeps_cut_area(box, c2, r));
            const CutArea whole = cut_area(rings, {}, c1, c2, r), part = cut_area(cropped, c1, c2, r);
            ASSERT_EQ(part.total, whole.total) << scene << " " << k;
            ASSERT_EQ(part.left, whole.left) << scene << " " << k;
            checked += whole.total > 0;
        }
    }
    EXPECT_GT(checked, 800);
    EXPECT_LT(cropped_points, whole_points);
    // The box edge: a disk reaching within a quarter radius of it is not kept.
    const kelvane::geo::Rect box{-2 * r, -2 * r, 2 * r, 2 * r};
    EXPECT_TRUE(crop_keeps_cut_area(box, {0.75 * r, 0}, r));
    EXPECT_FALSE(crop_keeps_cut_area(box, {0.76 * r, 0}, r));
    EXPECT_FALSE(crop_keeps_cut_area(box, {0, std::nan("")}, r));
}

TEST(Crescent, RingsWithAVertexNearTheDiskEncloseItExactlyWhenTheFullTestSays) {
    // A square around disk(c2) with a notch whose tip comes to distance d from c2, and a hole in the crescent.
    // Clear of the circle (beyond the rounding of the rotation) the square encloses the disk: it adds only the
    // base winding, to the bit the same as a square without the notch.  Inside the disk it does not; within
    // rounding of the circle the full test decides, and the two sweeps agree.
    const double r = 3;
    for (const double d : {2.5, r - 1e-6, r - 1e-9, r - 1e-12, r, r + 1e-12, r + 1e-8, 3.5})
        for (const double heading : {0.0, 0.7, 2.0, 4.1}) {
            const double c = std::cos(heading), sn = std::sin(heading);
            const auto at = [&](double x, double y) { return Point2{100 + x * c - y * sn, -50 + x * sn + y * c}; };
            const Polygon hole{at(-0.4, 2.2), at(-0.4, 2.6), at(0.3, 2.6), at(0.3, 2.2)};
            const std::vector<Polygon> notched{{at(-10, -10), at(10, -10), at(10, 10), at(0.5, 10), at(0, d),
                                                at(-0.5, 10), at(-10, 10)},
                                               hole};
            const std::vector<Polygon> plain_square{{at(-10, -10), at(10, -10), at(10, 10), at(-10, 10)}, hole};
            const Point2 c1 = at(0, -1), c2 = at(0, 0);
            SweepWorkspace plain;
            plain.all_events = true;
            const CutArea pruned = cut_area(notched, {}, c1, c2, r), full = cut_area(notched, {}, c1, c2, r, plain);
            EXPECT_NEAR(pruned.total, full.total, 1e-9) << d << " " << heading;
            EXPECT_NEAR(pruned.left, full.left, 1e-9) << d << " " << heading;
            const CutArea square_only = cut_area(plain_square, {}, c1, c2, r);
            EXPECT_NEAR(square_only.total, 0.28, 1e-12);
            if (d >= r + 1e-9) {
                EXPECT_EQ(pruned, square_only) << d << " " << heading;
            } else if (d <= r - 1e-6) {
                EXPECT_GT(pruned.total, square_only.total) << d << " " << heading;
            }
        }
}

TEST(Crescent, HeldWorkspaceGivesTheSameBitsAcrossReuse) {
    const Scene s = random_scene(7, 15, 200);
    SweepWorkspace ws;
    for (const Step& st : s.steps) {
        const CutArea held = cut_area(s.fragments, {}, st.c1, st.c2, 3.0, ws);
        SweepWorkspace fresh;
        EXPECT_EQ(held, cut_area(s.fragments, {}, st.c1, st.c2, 3.0, fresh));
        EXPECT_EQ(held, cut_area(s.fragments, {}, st.c1, st.c2, 3.0));
    }
}

TEST(Crescent, PoolThreadsGiveIdenticalResults) {
    const Scene s = random_scene(11, 20, 1500);
    std::vector<CutArea> serial(s.steps.size());
    for (std::size_t i = 0; i < s.steps.size(); ++i)
        serial[i] = cut_area(s.fragments, {}, s.steps[i].c1, s.steps[i].c2, 3.0);
    // Each step four times over, so threads run the same inputs at once, on per-thread and held workspaces.
    std::atomic<int> mismatches{0};
    tbb::parallel_for(std::size_t{0}, s.steps.size() * 4, [&](std::size_t k) {
        const std::size_t i = k % s.steps.size();
        CutArea a;
        if (k % 2 == 0) {
            a = cut_area(s.fragments, {}, s.steps[i].c1, s.steps[i].c2, 3.0);
        } else {
            SweepWorkspace ws;
            a = cut_area(s.fragments, {}, s.steps[i].c1, s.steps[i].c2, 3.0, ws);
        }
        if (!(a == serial[i])) ++mismatches;
    });
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(Crescent, SweepIsTimedUnderItsSection) {
    const std::string out = kelvane::test::on_fresh_thread([] { cut_area({}, {}, {0, 0}, {1, 0}, 1.0); });
    EXPECT_NE(out.find("ops::part::crescent::sweep_area:"), std::string::npos) << out;
}

TEST(Crescent, IndexedCropsGiveTheCropsOfThePlainPasses) {
    // Large rings cropped with their index against the plain crop, point for point: stars and combs of
    // hundreds of vertices on a 0.5 grid (vertices on the box's lines, runs of moved vertices across block
    // ends and round the ring's start), both orientations, a square of many collinear vertices round the
    // box (no edge meets it), a large figure eight (no sure hole flag), rings far off, and small rings
    // (no index entry) among them; boxes on the same grid, inside, across and beyond the rings.
    using kelvane::ops::part::crop_fragments_in_place;
    using kelvane::ops::part::RingView;
    std::mt19937_64 rng(41);
    std::uniform_real_distribution<double> u(0, 1);
    const auto snap = [](double v) { return std::round(v * 2) / 2; };
    std::vector<Polygon> rings;
    for (int k = 0; k < 6; ++k) {  // stars
        const std::size_t n = 130 + 97 * k;
        const Point2 c{snap(u(rng) * 20 - 10), snap(u(rng) * 20 - 10)};
        Polygon star;
        for (std::size_t i = 0; i < n; ++i) {
            const double a = 2 * pi * static_cast<double>(i) / static_cast<double>(n), rad = 4 + 16 * u(rng);
            star.push_back({snap(c.x + rad * std::cos(a)), snap(c.y + rad * std::sin(a))});
        }
        if (k % 2 == 1) std::reverse(star.begin(), star.end());
        rings.push_back(star);
    }
    for (int k = 0; k < 2; ++k) {  // combs along x, teeth up
        Polygon comb{{-40, -1.0 - k}, {40, -1.0 - k}};
        for (int t = 79; t >= -40; --t) {
            const double x = t, top = 2 + (t % 3) + k;
            comb.push_back({x + 1, top});
            comb.push_back({x + 0.5, top});
            comb.push_back({x + 0.5, 0.5});
            comb.push_back({x, 0.5});
        }
        if (k == 1) std::reverse(comb.begin(), comb.end());
        rings.push_back(comb);
    }
    Polygon frame;  // a square of 400 vertices round every box
    for (int i = 0; i < 100; ++i) frame.push_back({-60 + 1.2 * i, -60});
    for (int i = 0; i < 100; ++i) frame.push_back({60, -60 + 1.2 * i});
    for (int i = 0; i < 100; ++i) frame.push_back({60 - 1.2 * i, 60});
    for (int i = 0; i < 100; ++i) frame.push_back({-60, 60 - 1.2 * i});
    rings.push_back(frame);
    Polygon eight;  // two lobes of equal area, opposite ways round
    for (int i = 0; i < 150; ++i) {
        const double a = 2 * pi * i / 150;
        eight.push_back({10 * std::sin(a), 5 * std::sin(2 * a)});
    }
    rings.push_back(eight);
    Polygon far;
    for (int i = 0; i < 140; ++i) far.push_back({200 + 3 * std::cos(2 * pi * i / 140), 3 * std::sin(2 * pi * i / 140)});
    rings.push_back(far);
    rings.push_back(square(-3, -3, 2.5, 1.5));
    rings.push_back(square(-1, -1, 1, 1, true));
    std::vector<RingView> views(rings.begin(), rings.end());
    const kelvane::ops::part::CropIndex index = kelvane::ops::part::index_for_crops(views);
    std::size_t owned = 0;
    for (int b = 0; b < 400; ++b) {
        const double x = snap(u(rng) * 60 - 30), y = snap(u(rng) * 40 - 20), w = snap(0.5 + 12 * u(rng) * u(rng));
        const kelvane::geo::Rect box{x - w, y - w, x + w, y + w};
        const kelvane::ops::part::CroppedFragments plain = crop_fragments_in_place(views, box),
                                                   indexed = crop_fragments_in_place(views, index, box);
        ASSERT_EQ(indexed.rings.size(), plain.rings.size()) << b;
        for (std::size_t i = 0; i < plain.rings.size(); ++i) {
            ASSERT_TRUE(std::ranges::equal(indexed.rings[i], plain.rings[i],
                                           [](Point2 p, Point2 q) { return p.x == q.x && p.y == q.y; }))
                << b << " " << i;
            ASSERT_EQ(indexed.orientations[i], plain.orientations[i]) << b << " " << i;
            const kelvane::geo::Rect &p = plain.boxes[i], &q = indexed.boxes[i];
            ASSERT_EQ(std::tie(p.x_min, p.y_min, p.x_max, p.y_max), std::tie(q.x_min, q.y_min, q.x_max, q.y_max)) << b;
        }
        owned += plain.owned.size();
    }
    EXPECT_GT(owned, 1000u);  // most boxes cut rings
}

}  // namespace

}  // namespace test_crescent
