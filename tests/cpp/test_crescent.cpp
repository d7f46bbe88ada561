// The native crescent cut area: exact values on small cases, the caller-held workspace, and calls from
// many pool threads at once.
#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "ops/part/crescent.hpp"
#include "prof_capture.hpp"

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
        EXPECT_NEAR(a.total, free_crescent(r, d), 1e-7) << d;
        EXPECT_NEAR(a.left, a.total / 2, 1e-7) << d;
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

}  // namespace
