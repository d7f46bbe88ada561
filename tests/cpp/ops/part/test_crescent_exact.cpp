// The tuned crescent kernel against the kernel as it stood before (crescent_reference.hpp): the same bits
// on random windows and on inputs chosen to break the shortcuts (tangent circles, edges through the centres,
// vertices on the circles, repeated vertices, holes, non-finite and huge coordinates), through every entry.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "crescent_reference.hpp"
#include "ops/part/crescent.hpp"

namespace test_crescent_exact {

namespace {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::geo::Rect;
namespace part = kelvane::ops::part;
namespace ref = kelvane::ops::part::reference;

constexpr double pi = std::numbers::pi;

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The outcome of one step through both kernels, the plain sweep of every edge included.
struct Compare {
    part::SweepWorkspace ws, ws_plain;
    ref::SweepWorkspace rws, rws_plain;
    int nonzero = 0;
    Compare() {
        ws_plain.all_events = true;
        rws_plain.all_events = true;
    }
    ::testing::AssertionResult operator()(std::span<const Polygon> fragments, std::span<const Polygon> valid, Point2 c1,
                                          Point2 c2, double r) {
        const part::CutArea a = part::cut_area(fragments, valid, c1, c2, r, ws);
        const ref::CutArea b = ref::cut_area(fragments, valid, c1, c2, r, rws);
        const part::CutArea pa = part::cut_area(fragments, valid, c1, c2, r, ws_plain);
        const ref::CutArea pb = ref::cut_area(fragments, valid, c1, c2, r, rws_plain);
        // The per-thread workspace of the plain entry as well.
        const part::CutArea t = part::cut_area(fragments, valid, c1, c2, r);
        nonzero += b.total != 0;
        if (same_bits(a.total, b.total) && same_bits(a.left, b.left) && same_bits(pa.total, pb.total) &&
            same_bits(pa.left, pb.left) && same_bits(t.total, b.total) && same_bits(t.left, b.left))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << std::hexfloat << "tuned (" << a.total << ", " << a.left << ") reference ("
                                             << b.total << ", " << b.left << "); plain (" << pa.total << ", " << pa.left
                                             << ") against (" << pb.total << ", " << pb.left << ")";
    }
};

Polygon jagged(std::mt19937_64& rng, double cx, double cy, double r0, double r1, int n, bool clockwise) {
    std::uniform_real_distribution<double> u(r0, r1);
    Polygon p;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * pi * i / n, rr = u(rng);
        p.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
    }
    if (clockwise) std::reverse(p.begin(), p.end());
    return p;
}

// Overlapping jagged rings around the origin, every third with a hole ring, as a stepper's window holds them.
std::vector<Polygon> window(std::mt19937_64& rng, int count, double spread) {
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Polygon> out;
    for (int i = 0; i < count; ++i) {
        const double a = 2 * pi * u(rng), d = spread * std::sqrt(u(rng));
        const double cx = d * std::cos(a), cy = d * std::sin(a), rr = 1.5 + 1.5 * u(rng);
        out.push_back(jagged(rng, cx, cy, 0.9 * rr, 1.1 * rr, 5 + static_cast<int>(40 * u(rng)), false));
        if (i % 3 == 0) out.push_back(jagged(rng, cx, cy, 0.3 * rr, 0.5 * rr, 5 + static_cast<int>(30 * u(rng)), true));
    }
    return out;
}

// Windows of 5 to 34 rings, `scenes` of them, the ring counts spread over that range.
void expect_random_windows_match(int scenes, int min_nonzero) {
    std::mt19937_64 rng(41);
    std::uniform_real_distribution<double> u(0, 1);
    Compare compare;
    for (int scene = 0; scene < scenes; ++scene) {
        const std::vector<Polygon> rings = window(rng, 5 + scene * 60 / scenes % 30, 2 + 6 * u(rng));
        const std::vector<Polygon> valid{jagged(rng, 0, 0, 3, 8, 40, false), jagged(rng, 2, 1, 2, 5, 12, false)};
        for (int k = 0; k < 40; ++k) {
            const Point2 c1{6 * u(rng) - 3, 6 * u(rng) - 3};
            const double len = k % 7 == 0 ? 6.5 * u(rng) : 0.3 + 2.7 * u(rng);
            const double h = k % 5 == 0 ? (k % 8) * pi / 4 : 2 * pi * u(rng);
            const Point2 c2{c1.x + len * std::cos(h), c1.y + len * std::sin(h)};
            const std::span<const Polygon> va = k % 4 == 0 ? std::span<const Polygon>(valid) : std::span<const Polygon>();
            ASSERT_TRUE(compare(rings, va, c1, c2, k % 3 == 0 ? 1.3 : 3.0)) << scene << " " << k;
        }
    }
    EXPECT_GT(compare.nonzero, min_nonzero);
}

TEST(CrescentExact, RandomWindowsGiveTheReferenceBits) { expect_random_windows_match(15, 340); }

TEST(CrescentExact, SlowManyRandomWindowsGiveTheReferenceBits) { expect_random_windows_match(60, 1200); }

// Rings laid out in the step frame of c1 -> c2 and turned back to the world.
struct StepFrame {
    Point2 c1, c2, p1, p2;
    double ct = 1, st = 0;
    StepFrame(Point2 a, Point2 b) : c1(a), c2(b) {
        const double t = pi / 2 - std::atan2(b.y - a.y, b.x - a.x);
        ct = std::cos(t);
        st = std::sin(t);
        p1 = {a.x * ct - a.y * st, a.x * st + a.y * ct};
        p2 = {b.x * ct - b.y * st, b.x * st + b.y * ct};
    }
    Point2 world(Point2 q) const { return {q.x * ct + q.y * st, -q.x * st + q.y * ct}; }
};

// `steps` steps; every 24 of them go through each length, axis heading and quarter turn.
void expect_hostile_rings_match(int steps, int min_nonzero) {
    std::mt19937_64 rng(43);
    std::uniform_real_distribution<double> u(0, 1);
    const double r = 3.0;
    Compare compare;
    for (int k = 0; k < steps; ++k) {
        const Point2 c1{40 * u(rng) - 20, 40 * u(rng) - 20};
        // Tangent disks (the step 2 r), nearly tangent, a tiny step, axis headings.
        const double lengths[] = {2 * r, 2 * r - 1e-12, 2 * r + 1e-12, 1e-6, 0.3 + 2.7 * u(rng), r};
        const double len = lengths[k % 6];
        const double h = k % 3 == 0 ? (k / 3 % 8) * pi / 4 : 2 * pi * u(rng);
        const Point2 c2{c1.x + len * std::cos(h), c1.y + len * std::sin(h)};
        const StepFrame fr(c1, c2);
        const auto on = [&](Point2 c, double rad, double a) {
            return fr.world({c.x + rad * std::cos(a), c.y + rad * std::sin(a)});
        };
        std::vector<Polygon> rings;
        // Vertices on both circles, at the circles' extreme x, and at their crossings.
        Polygon on_circles;
        for (int i = 0; i < 7; ++i) on_circles.push_back(on(i % 2 ? fr.p1 : fr.p2, r, i * 2 * pi / 7 + (k % 4) * pi / 2));
        rings.push_back(on_circles);
        rings.push_back({on(fr.p2, r, 0), on(fr.p2, r, pi / 2), on(fr.p2, r, pi), on(fr.p1, r, 3 * pi / 2)});
        // An edge through both centres, and one through c2 square to the step, with repeated vertices.
        rings.push_back({fr.world({fr.p1.x, fr.p1.y - 2 * r}), fr.world({fr.p2.x, fr.p2.y + 2 * r}),
                         fr.world({fr.p2.x, fr.p2.y + 2 * r}), fr.world({fr.p2.x + 0.7, fr.p2.y + r})});
        rings.push_back({fr.world({fr.p2.x - 2 * r, fr.p2.y}), fr.world({fr.p2.x + 2 * r, fr.p2.y}),
                         fr.world({fr.p2.x + 2 * r, fr.p2.y}), fr.world({fr.p2.x, fr.p2.y - 0.5 * r})});
        // A ring tangent to the circle from outside and from inside, and a clockwise hole within a cover.
        rings.push_back({fr.world({fr.p2.x + r, fr.p2.y - 1}), fr.world({fr.p2.x + r + 1, fr.p2.y}),
                         fr.world({fr.p2.x + r, fr.p2.y + 1})});
        rings.push_back({fr.world({fr.p2.x - r, fr.p2.y - 1}), fr.world({fr.p2.x - r, fr.p2.y + 1}),
                         fr.world({fr.p2.x - r + 0.5, fr.p2.y})});
        if (k % 2 == 0) {
            rings.push_back({fr.world({fr.p2.x - 9, fr.p2.y - 9}), fr.world({fr.p2.x + 9, fr.p2.y - 9}),
                             fr.world({fr.p2.x + 9, fr.p2.y + 9}), fr.world({fr.p2.x - 9, fr.p2.y + 9})});
            Polygon hole = jagged(rng, fr.p2.x, fr.p2.y + r / 2, 0.5, 1.5, 9, true);
            for (Point2& p : hole) p = fr.world(p);
            rings.push_back(hole);
        }
        // Vertical and horizontal edges in the step frame at the slab bounds, and a zero-area sliver.
        rings.push_back({fr.world({fr.p2.x + 0.5, fr.p2.y - 4}), fr.world({fr.p2.x + 0.5, fr.p2.y + 4}),
                         fr.world({fr.p2.x + 1.5, fr.p2.y + 4}), fr.world({fr.p2.x + 1.5, fr.p2.y - 4})});
        rings.push_back({fr.world({fr.p2.x - 2, fr.p2.y + 1}), fr.world({fr.p2.x + 2, fr.p2.y + 1}),
                         fr.world({fr.p2.x, fr.p2.y + 1})});
        // Random rings through the disk.
        for (Polygon& p : window(rng, 3, 2)) {
            for (Point2& q : p) q = {q.x + c2.x, q.y + c2.y};
            rings.push_back(p);
        }
        const std::span<const Polygon> all(rings);
        ASSERT_TRUE(compare(all, {}, c1, c2, r)) << k;
        // Each ring alone as fragments and as the valid area, and the whole set as the valid area.
        for (std::size_t i = 0; i < rings.size(); ++i) {
            ASSERT_TRUE(compare(all.subspan(i, 1), {}, c1, c2, r)) << k << " " << i;
            ASSERT_TRUE(compare({}, all.subspan(i, 1), c1, c2, r)) << k << " " << i;
        }
        ASSERT_TRUE(compare(all.subspan(0, 4), all.subspan(4), c1, c2, r)) << k;
    }
    EXPECT_GT(compare.nonzero, min_nonzero);
}

TEST(CrescentExact, HostileRingsGiveTheReferenceBits) { expect_hostile_rings_match(96, 2000); }

TEST(CrescentExact, SlowManyHostileRingsGiveTheReferenceBits) { expect_hostile_rings_match(400, 3000); }

TEST(CrescentExact, BadRingsAndArgumentsGiveTheReferenceBits) {
    const double nan = std::nan(""), inf = INFINITY, big = 1e308;
    std::mt19937_64 rng(47);
    const std::vector<Polygon> base = window(rng, 8, 3);
    const std::vector<Polygon> extra[] = {
        {{{0, 0}, {nan, 1}, {1, 1}}},
        {{{-10, 0}, {10, 0}, {inf, 10}}},
        {{{-10, 0}, {10, 0}, {5, -inf}}},
        {{{-big, -big}, {big, -big}, {big, big}, {0.5, 0.25}}},
        {{{-1e300, 0.1}, {1e300, 0.2}, {0, 1e300}}},
        // An edge whose x- and y-extents both overflow (a NaN slope) across the disk, a step along +y (no
        // rotation) keeping it finite.
        {{{-big, -big}, {big, big}, {big, -big}}},
        {{{-big, -big}, {big, big}, {-big, big}}, {{0.2, -3}, {0.3, 3}, {-0.4, 0}}},
        {{{0, 0}, {1, 1}}, {}, {{2, 2}}},
        {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {{{0.5, -5}, {0.5, 5}, {0.5, 0}}},
        {{{-0.0, -4}, {0.0, 4}, {1, 0}, {-0.0, 0.0}}},
    };
    Compare compare;
    for (const auto& e : extra) {
        std::vector<Polygon> rings = base;
        rings.insert(rings.end(), e.begin(), e.end());
        for (const auto& [c1, c2, r] : std::vector<std::tuple<Point2, Point2, double>>{
                 {{0, 0}, {1, 0}, 1.0}, {{0, 0}, {0, 1}, 3.0}, {{0.3, -0.2}, {-1.1, 1.7}, 2.5}, {{0, 0}, {1, 0}, nan},
                 {{0, 0}, {nan, 0}, 1.0}, {{inf, 0}, {1, 0}, 1.0}, {{0, 0}, {1e-10, 0}, 1.0}, {{0, 0}, {1, 0}, -1.0},
                 {{0, 0}, {1, 0}, 1e-300}, {{1e15, 1e15}, {1e15 + 1, 1e15}, 1.0}, {{0, 0}, {0, 1}, 1.0},
                 {{0.1, -0.5}, {0.1, 0.7}, 2.0}}) {
            ASSERT_TRUE(compare(rings, {}, c1, c2, r));
            ASSERT_TRUE(compare({}, rings, c1, c2, r));
            ASSERT_TRUE(compare(std::span<const Polygon>(e), {}, c1, c2, r));
        }
    }
}

TEST(CrescentExact, CroppedAndInPlaceEntriesGiveTheReferenceBits) {
    // The tracker's two entries: fragments cropped to a box around c1 (with the known hole flags and boxes),
    // and rings read in place with and without their boxes.
    std::mt19937_64 rng(53);
    std::uniform_real_distribution<double> u(0, 1);
    const double r = 1.5, h = 2 * r;
    int checked = 0;
    for (int scene = 0; scene < 30; ++scene) {
        std::vector<Polygon> rings = window(rng, 4 + scene % 8, 6);
        const Point2 c0{u(rng) - 0.5, u(rng) - 0.5};
        rings.push_back({{c0.x - 30, c0.y - 0.2}, {c0.x + 30, c0.y - 0.2}, {c0.x + 30, c0.y + 0.3}, {c0.x - 30, c0.y + 0.3}});
        if (scene % 3 == 0)
            rings.push_back({{c0.x - 50, c0.y - 50}, {c0.x + 50, c0.y - 50}, {c0.x + 50, c0.y + 50}, {c0.x - 50, c0.y + 50}});
        const Rect box{c0.x - h, c0.y - h, c0.x + h, c0.y + h};
        const part::CroppedFragments cropped = part::crop_fragments(rings, box);
        const ref::CroppedFragments ref_cropped = ref::crop_fragments(rings, box);
        std::vector<part::RingView> views(rings.begin(), rings.end());
        std::vector<Rect> boxes;
        for (const Polygon& p : rings) {
            Rect b{p[0].x, p[0].y, p[0].x, p[0].y};
            for (const Point2& q : p) b = {std::min(b.x_min, q.x), std::min(b.y_min, q.y), std::max(b.x_max, q.x), std::max(b.y_max, q.y)};
            boxes.push_back(b);
        }
        for (int k = 0; k < 40; ++k) {
            const double len = k % 5 == 0 ? 1e-3 : 0.75 * r * u(rng), a = k % 8 == 0 ? (k / 8) * pi / 2 : 2 * pi * u(rng);
            const Point2 c2{c0.x + len * std::cos(a), c0.y + len * std::sin(a)};
            const part::CutArea x = part::cut_area(cropped, c0, c2, r);
            const ref::CutArea y = ref::cut_area(ref_cropped, c0, c2, r);
            ASSERT_TRUE(same_bits(x.total, y.total) && same_bits(x.left, y.left)) << scene << " " << k;
            for (const bool with_boxes : {false, true}) {
                const std::span<const Rect> b = with_boxes ? std::span<const Rect>(boxes) : std::span<const Rect>();
                const part::CutArea p = part::cut_area_in_place(views, b, c0, c2, r);
                const ref::CutArea q = ref::cut_area_in_place(views, b, c0, c2, r);
                ASSERT_TRUE(same_bits(p.total, q.total) && same_bits(p.left, q.left)) << scene << " " << k;
            }
            checked += y.total != 0;
        }
    }
    EXPECT_GT(checked, 500);
}

}  // namespace

}  // namespace test_crescent_exact
