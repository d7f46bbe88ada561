// The pocket less its barriers without the clip's runs far from the pocket: the same rings as one sweep
// over everything, point for point, on pockets whose barriers reach outside them and on hand-made clips
// that touch, run along or cross the subject.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/clipper_adapter.hpp"
#include "geo/shape/polygon/grid.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "ops/feature/narrow.hpp"
#include "ops/feature/region.hpp"

namespace test_region_difference {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
namespace feature = kelvane::ops::feature;
namespace poly = kelvane::geo::shape::polygon;
namespace clipper = poly::clipper;
using poly::GridPaths;

namespace {

constexpr double k_pi = std::numbers::pi;

// The runs are sought from `points` clip points on (set back afterwards).
struct PruningFrom {
    explicit PruningFrom(std::size_t points) { clipper::detail::set_difference_pruning_min_points(points); }
    ~PruningFrom() { clipper::detail::set_difference_pruning_min_points(clipper::k_difference_pruning_min_points); }
    PruningFrom(const PruningFrom&) = delete;
    PruningFrom& operator=(const PruningFrom&) = delete;
};

Polygon star(std::size_t n, double inner = 5.0, double outer = 40.0) {
    Polygon p;
    for (std::size_t k = 0; k < n; ++k) {
        const double t = 2 * k_pi * static_cast<double>(k) / static_cast<double>(n), r = k % 2 ? inner : outer;
        p.push_back({r * std::cos(t), r * std::sin(t)});
    }
    return p;
}

Polygon square(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

Polygon circle(double cx, double cy, double r, std::size_t n, bool clockwise = false) {
    Polygon p;
    for (std::size_t k = 0; k < n; ++k) {
        const double t = (clockwise ? -2.0 : 2.0) * k_pi * static_cast<double>(k) / static_cast<double>(n);
        p.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
    }
    return p;
}

// A 10 mm spine with `teeth` teeth 3 wide, the slots between them 4 wide and 30 deep.
Polygon comb(int teeth) {
    const double pitch = 7.0, width = teeth * pitch + 4.0;
    Polygon p{{0, 0}, {width, 0}, {width, 40}};
    for (int t = 0; t < teeth; ++t) {
        const double x = width - 4.0 - t * pitch;
        p.insert(p.end(), {{x, 40}, {x, 10}, {x - 3, 10}, {x - 3, 40}});
    }
    p.push_back({0, 40});
    return p;
}

// n square rooms 30 wide along x joined by corridors 4.5 wide and 10 long at mid height.
Polygon rooms(int n) {
    const double y0 = 12.75, y1 = 17.25;
    Polygon p;
    for (int i = 0; i < n; ++i) {
        const double x = i * 40.0;
        p.insert(p.end(), {{x, 0}, {x + 30, 0}});
        if (i < n - 1) p.insert(p.end(), {{x + 30, y0}, {x + 40, y0}});
    }
    for (int i = n - 1; i >= 0; --i) {
        const double x = i * 40.0;
        p.insert(p.end(), {{x + 30, 30}, {x, 30}});
        if (i > 0) p.insert(p.end(), {{x, y1}, {x - 10, y1}});
    }
    return p;
}

// The barriers find_regions cuts out: every passage grown by 0.1 with round joins, then the islands, merged.
std::vector<Polygon> barriers(const Polygon& pocket, const std::vector<Polygon>& islands, double r) {
    std::vector<Polygon> out;
    const auto passages = feature::analyze_pocket(pocket, islands, {r, 0.5, 0.0});
    for (const feature::NarrowRegion& p : passages.value())
        for (Polygon& g : poly::offset_polygon(p.polygon, 0.1, poly::JoinStyle::Round)) out.push_back(std::move(g));
    out.insert(out.end(), islands.begin(), islands.end());
    return poly::get_polygons_union(out);
}

struct Case {
    std::string name;
    std::vector<Polygon> subject, clip;
    bool cut = true;  // whether runs of the clip go
};

std::vector<Case> pocket_cases() {
    std::vector<Case> c;
    for (std::size_t n : {120u, 500u, 2000u}) c.push_back({"star of " + std::to_string(n), {star(n)}, barriers(star(n), {}, 2.0), true});
    // Barriers with their few points outside on straight walls: nothing worth cutting.
    c.push_back({"comb", {comb(40)}, barriers(comb(40), {}, 2.0), false});
    c.push_back({"rooms", {rooms(8)}, barriers(rooms(8), {}, 2.0), false});
    // Islands 1 mm square and 0.1 mm apart in a square pocket.
    std::vector<Polygon> islands;
    for (int j = 0; j < 12; ++j)
        for (int i = 0; i < 12; ++i) islands.push_back(square(6 + i * 1.1, 6 + j * 1.1, 7 + i * 1.1, 7 + j * 1.1));
    const Polygon box = square(0, 0, 12 + 12 * 1.1 - 0.1, 12 + 12 * 1.1 - 0.1);
    c.push_back({"islands 0.1 mm apart", {box}, barriers(box, islands, 2.0), false});
    return c;
}

// Clips reaching far out of a 10 mm square: a dense circle crossing it, a ring through two of its corners,
// one running along its bottom edge, a hole's ring and a ring winding twice; the subject also crosses
// itself in one case.
std::vector<Case> drawn_cases() {
    const Polygon sq = square(0, 0, 10, 10);
    std::vector<Case> c;
    c.push_back({"circle across the square", {sq}, {circle(5, 5, 6.5, 600)}});
    // Through the corners (0, 0) and (10, 10): a vertex of the clip on each.
    Polygon corners{{0, 0}};
    for (int k = 1; k < 300; ++k) corners.push_back({10.0 + 8.0 * std::sin(k_pi * k / 300.0), -8.0 * std::sin(k_pi * k / 300.0)});
    corners.push_back({10, 10});
    for (int k = 1; k < 300; ++k) corners.push_back({-8.0 * std::sin(k_pi * k / 300.0) + 10.0 * (1 - k / 300.0), 10.0 + 8.0 * std::sin(k_pi * k / 300.0)});
    c.push_back({"a ring through two corners", {sq}, {corners}});
    // Along the bottom edge from x = 2 to 8 (collinear with it), closed by an arc far below.
    Polygon along{{8, 0}, {2, 0}};
    for (int k = 1; k < 400; ++k) along.push_back({5.0 - 3.0 * std::cos(k_pi * k / 400.0), -6.0 * std::sin(k_pi * k / 400.0)});
    c.push_back({"a ring along the bottom edge", {sq}, {along}});
    // Collinear points on the clip's edges inside and outside the square.
    Polygon collinear;
    for (int k = 0; k <= 100; ++k) collinear.push_back({-5.0 + 0.2 * k, 3});
    for (int k = 0; k <= 100; ++k) collinear.push_back({15, 3 + 0.05 * k});
    for (int k = 0; k <= 100; ++k) collinear.push_back({15 - 0.2 * k, 8});
    for (int k = 0; k <= 100; ++k) collinear.push_back({-5, 8 - 0.05 * k});
    c.push_back({"a band of collinear points", {sq}, {collinear}});
    // Rings clear of the square that enclose it (or lie in it) stay.
    c.push_back({"a ring round the square and its hole", {sq}, {circle(5, 5, 9, 500), circle(5, 5, 8, 500, true), circle(5, 5, 3, 200)}, false});
    Polygon twice = circle(5, 5, 7.5, 400);
    const Polygon second = circle(5, 5, 7.6, 400);
    twice.insert(twice.end(), second.begin(), second.end());
    c.push_back({"a ring winding twice", {sq}, {twice}, false});
    c.push_back({"a subject crossing itself", {{{0, 0}, {10, 10}, {10, 0}, {0, 10}}}, {circle(5, 5, 6, 600)}});
    return c;
}

}  // namespace

// The pruned difference gives the rings of the whole sweep point for point, in the same order, both where
// the runs are cut and where every check keeps them.
TEST(RegionDifference, PrunedDifferenceIsTheWholeSweep) {
    const PruningFrom always(0);
    std::vector<Case> cases = pocket_cases();
    for (Case& d : drawn_cases()) cases.push_back(std::move(d));
    for (const Case& c : cases) {
        const GridPaths subject = poly::polygons_to_paths(c.subject), clip = poly::polygons_to_paths(c.clip);
        const std::size_t before = clipper::detail::difference_pruning_count().differences;
        const GridPaths ours = clipper::difference_pruned(subject, clip);
        const bool took = clipper::detail::difference_pruning_count().differences > before;
        EXPECT_EQ(ours, clipper::execute(clipper::ClipOp::Difference, subject, clip)) << c.name << (took ? " (cut)" : " (whole)");
        EXPECT_EQ(took, c.cut) << c.name;
    }
}

// find_regions takes the pruned difference on a star large enough for it, with the regions it had.
TEST(RegionDifference, FindRegionsKeepsItsRegions) {
    const Polygon s = star(1000);
    std::vector<feature::Region> whole;
    {
        const PruningFrom never(std::numeric_limits<std::size_t>::max());
        whole = feature::find_regions(s, {}, 2.0, 0.5);
    }
    const std::size_t before = clipper::detail::difference_pruning_count().differences;
    EXPECT_EQ(feature::find_regions(s, {}, 2.0, 0.5), whole);
    EXPECT_EQ(clipper::detail::difference_pruning_count().differences, before + 1);
    ASSERT_EQ(whole.size(), 1u);
}

// On the 4,000-vertex star the sweep takes under 6 points per outline vertex, of the 9 the outline and
// its barriers hold.
TEST(RegionDifference, TheStarsSweepSkipsTheBarriersOutsideIt) {
    const Polygon s = star(4000);
    const GridPaths subject = poly::polygons_to_paths(std::vector<Polygon>{s}), clip = poly::polygons_to_paths(barriers(s, {}, 2.0));
    std::size_t all = 4000;
    for (const auto& p : clip) all += p.size();
    const clipper::detail::PruningCount before = clipper::detail::difference_pruning_count();
    const GridPaths ours = clipper::difference_pruned(subject, clip);
    const clipper::detail::PruningCount after = clipper::detail::difference_pruning_count();
    ASSERT_EQ(after.differences - before.differences, 1u);
    EXPECT_GE(all, 9u * 4000u);
    EXPECT_LE(after.swept_points - before.swept_points, 6u * 4000u);
    EXPECT_EQ(ours.size(), 4001u);
}

}  // namespace test_region_difference
