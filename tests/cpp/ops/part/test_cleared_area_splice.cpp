// The windowed merge of a sweep into long cleared rings against the plain union, as regions, on the
// layouts that break a splice: rings crossing the window's edge many times, a sweep that closes or fills
// a hole, one that meets a ring at a vertex, one that joins two rings; and the work it does.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/sweep.hpp"
#include "ops/part/cleared_area.hpp"
#include "region_difference.hpp"
#include "ops/part/cleared_area_splice.hpp"

namespace test_cleared_area_splice {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;
using kelvane::ops::part::ClearedArea;
using kelvane::ops::part::splice_union;
using kelvane::ops::part::SpliceWork;
namespace poly = kelvane::geo::shape::polygon;
using kelvane::test::area_of;
using kelvane::test::region_difference;

namespace {

// A crossing of the window's edge rounded to the grid moves a long edge by up to half a grid unit at
// that end: up to about length x 5e-8 mm² each.
constexpr double k_rounding_area = 1e-6;

// The tracker's fragments lie on the grid: so do the fixtures, for the comparison to see the splice
// alone and not the rounding of points the union would move.
Point2 snapped(Point2 p) { return {std::round(p.x * 1e7) / 1e7, std::round(p.y * 1e7) / 1e7}; }

Polygon reversed(Polygon r) {
    std::reverse(r.begin(), r.end());
    return r;
}
Polygon square(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }
// A strip along x with a wavy top of n points: long enough that any window sees a small part of it.
Polygon wavy_strip(double length, std::size_t n, double y0 = 0) {
    Polygon r{{0, y0}, {length, y0}};
    for (std::size_t k = 0; k <= n; ++k) {
        const double x = length * (1.0 - static_cast<double>(k) / static_cast<double>(n));
        r.push_back(snapped({x, y0 + 10 + 0.4 * std::sin(x * 3.1)}));
    }
    return r;
}
// Teeth pointing up from a base, `gap` apart: a sweep across their tips closes holes between them.
Polygon comb(int teeth, double width, double gap, double height) {
    const double pitch = width + gap;
    Polygon r{{0, 0}, {teeth * pitch, 0}};
    for (int k = teeth - 1; k >= 0; --k) {
        const double x0 = k * pitch + gap, x1 = k * pitch + pitch;
        if (k != teeth - 1) r.push_back({x1, 1});
        r.push_back({x1, height});
        r.push_back({x0, height});
        r.push_back({x0, 1});
    }
    r.push_back({0, 1});
    return r;
}
PolygonGroup swept(std::vector<Point2> path, double radius) { return poly::get_polyline_swept_polygon(path, radius); }

struct Case {
    std::string name;
    PolygonGroup rings;
    PolygonGroup added;
};

PolygonGroup spliced(const Case& c, SpliceWork* work = nullptr) {
    std::vector<const Polygon*> rings;
    for (const Polygon& r : c.rings) rings.push_back(&r);
    auto out = splice_union(rings, c.added, 0.5, work);
    EXPECT_TRUE(out) << c.name << ": fell back to the plain union";
    return out ? *out : PolygonGroup{};
}

std::vector<Case> cases() {
    std::vector<Case> out;
    const Polygon strip = wavy_strip(200, 2000);
    // Half in the strip, half out: the window's edge crosses the wavy top and the straight bottom far
    // from any vertex of it.
    out.push_back({"across the top", {strip}, swept({{60, 8}, {64, 12}}, 2)});
    out.push_back({"across the bottom", {strip}, swept({{100, -1}, {108, 1}}, 1.5)});
    out.push_back({"inside the strip", {strip}, swept({{80, 4}, {84, 5}}, 2)});
    // The sweep bridges the teeth's tips: the gaps become holes, each bounded partly outside the window.
    const Polygon teeth = comb(60, 1.0, 0.5, 20);
    out.push_back({"closing holes", {teeth}, swept({{10, 21}, {30, 21}}, 1.5)});
    out.push_back({"closing a hole at the ends", {teeth}, swept({{0.2, 20.5}, {2.3, 20.5}}, 0.8)});
    // A ring with a hole the sweep covers, one it enters and one wholly outside the window.
    PolygonGroup holed{square(0, 0, 300, 40), reversed(square(50, 10, 52, 12)), reversed(square(70, 10, 90, 30)),
                       reversed(square(200, 5, 250, 35))};
    for (int k = 1; k <= 400; ++k) holed[0].insert(holed[0].begin() + 1, {300.0 - 0.7 * k, 0.0});
    out.push_back({"filling a hole", holed, swept({{49, 11}, {53, 11}}, 2)});
    out.push_back({"entering a hole", holed, swept({{68, 20}, {72, 20}}, 1)});
    // Meeting the ring at one of its vertices, from outside.
    out.push_back({"at a vertex", {strip}, swept({{50.0, 10 + 0.4 * std::sin(50.0 * 3.1) + 1.0}, {50.0, 14}}, 1.0)});
    // Joining two long strips that lie 1 mm apart.
    out.push_back({"joining two", {wavy_strip(200, 1500), wavy_strip(200, 1500, 11.5)}, swept({{120, 9}, {121, 12}}, 1.0)});
    // Round a corner of the strip: the window's edge meets both its sides.
    out.push_back({"round a corner", {strip}, swept({{199, -1}, {201, 1}}, 1.0)});
    return out;
}

}  // namespace

TEST(ClearedAreaSplice, MatchesThePlainUnionAsRegions) {
    for (const Case& c : cases()) {
        PolygonGroup all = c.rings;
        all.insert(all.end(), c.added.begin(), c.added.end());
        const PolygonGroup plain = poly::get_polygons_union(all);
        const PolygonGroup got = spliced(c);
        EXPECT_LT(region_difference(got, plain), k_rounding_area) << c.name;
        EXPECT_NEAR(area_of(got), area_of(plain), k_rounding_area) << c.name;
        // Outer rings counter-clockwise and holes clockwise, as the union gives them.
        EXPECT_EQ(got.size(), plain.size()) << c.name;
    }
}

TEST(ClearedAreaSplice, RandomSweepsAlongACombMatchThePlainUnion) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> x(-2, 92), y(-2, 22), d(-3, 3), r(0.3, 2.5);
    Case c{"comb", {comb(60, 1.0, 0.5, 20)}, {}};
    int spliced_merges = 0;
    for (int k = 0; k < 300; ++k) {
        const Point2 a{x(rng), y(rng)};
        c.added = swept({a, {a.x + d(rng), a.y + d(rng)}}, r(rng));
        std::vector<const Polygon*> rings;
        for (const Polygon& ring : c.rings) rings.push_back(&ring);
        const auto got = splice_union(rings, c.added, 0.5);
        PolygonGroup all = c.rings;
        all.insert(all.end(), c.added.begin(), c.added.end());
        const PolygonGroup plain = poly::get_polygons_union(all);
        if (got) {
            ++spliced_merges;
            ASSERT_LT(region_difference(*got, plain), k_rounding_area) << "sweep " << k;
            c.rings = *got;
        } else {
            c.rings = plain;
        }
    }
    // A fall-back is for degenerate layouts only.
    EXPECT_GE(spliced_merges, 290);
}

TEST(ClearedAreaSplice, UnitesOnlyWhatTheWindowHolds) {
    for (const std::size_t n : {2000u, 20000u}) {
        SpliceWork work;
        const Case c{"long strip", {wavy_strip(200, n)}, swept({{100, 9}, {101, 11}}, 1.0)};
        const PolygonGroup got = spliced(c, &work);
        // The sweep's outline, and the strip's points within half a millimetre of it: the same for any
        // length of strip that puts 10 or 100 points per millimetre.
        std::size_t added = 0;
        for (const Polygon& r : c.added) added += r.size();
        EXPECT_LE(work.united_points, added + 8 + 4 * n / 200 + 16) << n;
        EXPECT_GE(work.copied_points, n - n / 20) << n;
        // The strip's runs outside the window are read by a few points each: what is read on the grid
        // grows with the points near the window, not with the strip.
        EXPECT_LE(work.read_points, 4 * (4 * n / 200 + 16) + 64) << n;
        SpliceWork plain;
        std::vector<const Polygon*> rings{&c.rings[0]};
        ASSERT_TRUE(splice_union(rings, c.added, 0.5, &plain, true));
        EXPECT_GE(plain.read_points, 2 * n) << n;
    }
}

// A spliced ring starts where its ring started when that point lies outside the window, and a merge far
// from a ring's start leaves its stretches round the start as they were: readers of the rings near the
// start (the resume search compares crops of them) see the same rings after a merge elsewhere.
TEST(ClearedAreaSplice, KeepsTheStartOfTheRingOutsideTheWindow) {
    const Polygon strip = wavy_strip(200, 2000);
    for (const Point2 at : {Point2{100, 9}, Point2{180, 10}, Point2{30, 0}}) {
        const Case c{"strip", {strip}, swept({at, {at.x + 1, at.y + 1}}, 1.0)};
        const PolygonGroup got = spliced(c, nullptr);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].front(), strip.front()) << at.x;
        EXPECT_LT(region_difference(got, poly::get_polygons_union(PolygonGroup{strip, c.added[0]})), k_rounding_area);
    }
    // Two rings joined by the sweep: the joined ring starts where the first of them started.
    const Polygon a = square(0, 0, 50, 10), b = square(0, 12, 50, 22);
    const Case c{"two strips", {b, a}, swept({{25, 9}, {25, 13}}, 1.5)};
    const PolygonGroup got = spliced(c, nullptr);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].front(), b.front());
}

// The scan that reads a run of ring points lying in one region round the window by a few of its points
// gives what reading every point gives, bit for bit (or the same fall-back): on the layouts above, on a
// walk of merges along a comb, and on star rings round the window whose points sit in every region, in
// runs that clamp to one point, come back to their first clamped point, or lie within a grid unit of the
// window's lines (or on them: the splice then retries with a larger window).
struct ScanCase {
    std::vector<Polygon> rings;
    PolygonGroup added;
};

void expect_same_scans(const ScanCase& c, const std::string& name) {
    std::vector<const Polygon*> rings;
    for (const Polygon& r : c.rings) rings.push_back(&r);
    SpliceWork fast_work, plain_work;
    const auto fast = splice_union(rings, c.added, 0.5, &fast_work);
    const auto plain = splice_union(rings, c.added, 0.5, &plain_work, true);
    ASSERT_EQ(fast.has_value(), plain.has_value()) << name;
    if (fast) EXPECT_TRUE(*fast == *plain) << name;
    EXPECT_EQ(fast_work.united_points, plain_work.united_points) << name;
    EXPECT_EQ(fast_work.copied_points, plain_work.copied_points) << name;
}

// A three-lobed ring round (11, 11) about the window [9.5, 12.5]² of the square sweep below: its lobes
// run outside the window through side and corner regions and its dips lie inside.  Every seventh point is
// repeated a quarter grid unit off (runs whose first points clamp to one point).  With a spike, one more
// point sits on the window's left line, `spike` grid units right of it (on the edge after rounding within
// half a unit: the splice must retry).
Polygon lobes_round_window(std::optional<double> spike) {
    constexpr std::size_t n = 2100;
    constexpr double unit = 1e-7;
    Polygon ring;
    for (std::size_t k = 0; k < n; ++k) {
        const double a = 2 * std::numbers::pi * static_cast<double>(k) / n;
        const double r = 2.2 + 1.5 * std::cos(3 * a);
        ring.push_back({11 + r * std::cos(a), 11 + r * std::sin(a)});
        if (k % 7 == 0) ring.push_back({ring.back().x + unit / 4, ring.back().y + unit / 4});
        if (spike && k == n / 2) ring.push_back({9.5 + *spike * unit, 11.0});
    }
    return ring;
}

// A band of 800 points left of that window, from x = 5 to `side` grid units right of the window's left
// line, y in [10.5, 11.5]: its right side rounds onto the line within half a unit (the splice retries),
// and the rest of it lies in the left region.
Polygon band_left_of_window(double side) {
    const double x1 = 9.5 + side * 1e-7;
    Polygon ring;
    for (int k = 0; k < 200; ++k) ring.push_back({5 + (x1 - 5) * k / 200.0, 10.5});
    for (int k = 0; k < 200; ++k) ring.push_back({x1, 10.5 + k / 200.0});
    for (int k = 0; k < 200; ++k) ring.push_back({x1 - (x1 - 5) * k / 200.0, 11.5});
    for (int k = 0; k < 200; ++k) ring.push_back({5, 11.5 - k / 200.0});
    return ring;
}

TEST(ClearedAreaSplice, RunsReadByAFewPointsGiveThePlainScan) {
    for (const Case& c : cases()) expect_same_scans({c.rings, c.added}, c.name);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> x(-2, 92), y(-2, 22), d(-3, 3), r(0.3, 2.5);
    ScanCase comb_case{{comb(60, 1.0, 0.5, 20)}, {}};
    for (int k = 0; k < 100; ++k) {
        const Point2 a{x(rng), y(rng)};
        comb_case.added = swept({a, {a.x + d(rng), a.y + d(rng)}}, r(rng));
        expect_same_scans(comb_case, "comb sweep " + std::to_string(k));
        PolygonGroup all = comb_case.rings;
        all.insert(all.end(), comb_case.added.begin(), comb_case.added.end());
        comb_case.rings = poly::get_polygons_union(all);
    }
    expect_same_scans({{lobes_round_window(std::nullopt)}, {square(10, 10, 12, 12)}}, "lobes");
    for (const double spike : {-2.0, -1.5, -1.0, -0.6, -0.4, 0.0, 0.4, 0.6, 1.0, 1.5, 2.0})
        expect_same_scans({{lobes_round_window(spike)}, {square(10, 10, 12, 12)}}, "spike " + std::to_string(spike));
    for (const double side : {-2.0, -1.5, -1.0, -0.6, -0.4, 0.4, 0.6, 1.5})
        expect_same_scans({{band_left_of_window(side)}, {square(10, 10, 12, 12)}}, "band " + std::to_string(side));
    // A long ring round the window, clockwise (a hole) and counter-clockwise, its runs crossing from one
    // region to the next through the corners' regions.
    for (const bool hole : {false, true}) {
        Polygon frame;
        for (int k = 0; k < 4000; ++k) {
            const double a = 2 * std::numbers::pi * k / 4000.0;
            frame.push_back({11 + 3 * std::cos(a), 11 + 3 * std::sin(a)});
        }
        if (hole) frame = reversed(frame);
        expect_same_scans({{square(0, 0, 22, 22), frame}, {square(10, 10, 12, 12)}}, hole ? "hole" : "frame");
    }
}

TEST(ClearedAreaSplice, LocalMergesOnALongFragmentMatchTheFullUnion) {
    // The tracker's local merge splices a sweep into a long fragment; the full merge unites everything.
    ClearedArea local = ClearedArea::with_fragments(PolygonGroup{wavy_strip(200, 3000)});
    ClearedArea full = local.clone();
    const std::vector<std::vector<Point2>> paths{
        {{20, 9}, {24, 13}, {30, 9}}, {{24, 14}, {24, 20}}, {{150, -2}, {150, 2}}, {{100, 5}, {102, 5}}};
    for (const auto& path : paths) {
        for (ClearedArea* t : {&local, &full}) {
            t->begin_batch();
            for (std::size_t k = 1; k < path.size(); ++k) ASSERT_TRUE(t->expand_batched(path[k - 1], path[k], 1.5));
        }
        local.commit_batch_local();
        full.commit_batch();
        EXPECT_LT(region_difference(local.fragments(), full.fragments()), k_rounding_area);
        EXPECT_NEAR(local.total_area(), full.total_area(), k_rounding_area);
        // The union cache follows the fragments.
        EXPECT_LT(region_difference(*local.fragments_union(), full.fragments()), k_rounding_area);
    }
    // Each merge handed the union its sweep and the few hundred strip points round it, not the 3,000.
    EXPECT_GT(local.splice_work(), 0u);
    EXPECT_LT(local.splice_work(), paths.size() * 800);
}

}  // namespace test_cleared_area_splice
