// A cluster's hulls united part by part against one union of them all: hulls that meet only at a corner
// of their boxes or at a point of slanted edges, share an edge or a stretch of one, overlap, or come apart
// only below the grid's unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "geo/algo/narrow.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"

namespace test_narrow_hulls {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
namespace narrow = kelvane::geo::algo::narrow;
namespace poly = kelvane::geo::shape::polygon;

namespace {

Polygon rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// Simple loops: a ring through one point twice (two regions meeting there) split into two loops, and
// every vertex on the line between its neighbours dropped (which of those a merge keeps hangs on the
// order in which it met the rings).
std::vector<Polygon> loops(const std::vector<Polygon>& rings) {
    std::vector<Polygon> todo = rings, out;
    while (!todo.empty()) {
        Polygon r = std::move(todo.back());
        todo.pop_back();
        bool split = false;
        for (std::size_t i = 0; i < r.size() && !split; ++i)
            for (std::size_t j = i + 1; j < r.size() && !split; ++j)
                if (r[i] == r[j]) {
                    todo.emplace_back(r.begin() + static_cast<std::ptrdiff_t>(i), r.begin() + static_cast<std::ptrdiff_t>(j));
                    Polygon rest(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(i));
                    rest.insert(rest.end(), r.begin() + static_cast<std::ptrdiff_t>(j), r.end());
                    todo.push_back(std::move(rest));
                    split = true;
                }
        if (split) continue;
        Polygon kept;
        for (std::size_t i = 0; i < r.size(); ++i) {
            const Point2 a = r[(i + r.size() - 1) % r.size()], b = r[i], c = r[(i + 1) % r.size()];
            if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) != 0.0) kept.push_back(b);
        }
        auto least = std::min_element(kept.begin(), kept.end(), [](Point2 a, Point2 b) { return std::tie(a.x, a.y) < std::tie(b.x, b.y); });
        std::rotate(kept.begin(), least, kept.end());
        out.push_back(std::move(kept));
    }
    std::sort(out.begin(), out.end(), [](const Polygon& a, const Polygon& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](Point2 p, Point2 q) { return std::tie(p.x, p.y) < std::tie(q.x, q.y); });
    });
    return out;
}

std::string text(const std::vector<Polygon>& rings) {
    std::string out;
    char buf[64];
    for (const Polygon& r : rings) {
        for (Point2 p : r) {
            std::snprintf(buf, sizeof buf, "(%.17g %.17g) ", p.x, p.y);
            out += buf;
        }
        out += "\n";
    }
    return out;
}

// The parts' rings are the whole union's, but for the straight vertices either keeps and the rings the
// whole union joins at a point where two of its regions meet.
void expect_union_of_all(const std::vector<Polygon>& hulls) {
    EXPECT_EQ(text(loops(narrow::union_of_hulls(hulls))), text(loops(poly::get_polygons_union(hulls))));
}

}  // namespace

struct HullCase {
    const char* name;
    std::vector<Polygon> hulls;
    std::size_t rings;  // of the union
};
void PrintTo(const HullCase& c, std::ostream* os) { *os << c.name; }

class NarrowHullCases : public ::testing::TestWithParam<HullCase> {};

TEST_P(NarrowHullCases, PartsGiveTheRingsOfTheWholeUnion) {
    const HullCase& c = GetParam();
    EXPECT_EQ(narrow::union_of_hulls(c.hulls).size(), c.rings);
    expect_union_of_all(c.hulls);
}

INSTANTIATE_TEST_SUITE_P(
    BreakTheParts, NarrowHullCases,
    ::testing::Values(
        // Corner to corner, both ways round, and four squares about one point (their edges shared).
        HullCase{"corner_up", {rect(0, 0, 1, 1), rect(1, 1, 2, 2)}, 2},
        HullCase{"corner_down", {rect(0, 1, 1, 2), rect(1, 0, 2, 1)}, 2},
        HullCase{"four_about_a_point", {rect(0, 0, 1, 1), rect(1, 1, 2, 2), rect(0, 1, 1, 2), rect(1, 0, 2, 1)}, 1},
        // Triangles whose tips meet at the boxes' shared corner, and a triangle missing that corner.
        HullCase{"tips_meet", {{{0, 0}, {1, 0.5}, {1, 1}}, {{1, 1}, {2, 1.5}, {1.5, 2}}}, 2},
        HullCase{"tip_misses_the_corner", {{{0, 0}, {1, 0}, {0, 1}}, {{1, 1}, {2, 1}, {2, 2}}}, 2},
        // Boxes sharing a side: rings sharing an edge, merged; boxes overlapping with rings apart.
        HullCase{"shared_side", {rect(0, 0, 1, 1), rect(1, 0, 2, 1)}, 1},
        HullCase{"boxes_overlap_rings_apart", {{{0, 0}, {2, 0}, {0, 2}}, {{2, 2}, {2, 0.5}, {0.5, 2}}}, 2},
        // Apart by less than the grid's unit: one point on the grid, so a shared side.
        HullCase{"apart_below_the_grid", {rect(0, 0, 1, 1), rect(1 + 1e-9, 0, 2, 1)}, 1},
        // A corner touch next to an overlap that links both into one part through a third hull.
        HullCase{"linked_through_a_third", {rect(0, 0, 1, 1), rect(1, 1, 2, 2), rect(0.5, 0.5, 1.5, 1.5)}, 1},
        // Slanted rings (counter-clockwise, as hulls are) whose boxes overlap: meeting at a vertex, at a vertex inside the other's edge,
        // along a stretch of one slanted edge (merged), end to end along one line, and a grid unit apart
        // along a slanted edge (apart) or overlapping by one (merged).
        HullCase{"slanted_vertex_touch", {{{0, 0}, {2, 1}, {1, 3}}, {{2, 1}, {4, 0}, {3, 3}}}, 2},
        HullCase{"vertex_inside_an_edge", {{{0, 0}, {4, 0}, {2, 3}}, {{3, 1.5}, {5, 2}, {4, 4}}}, 2},
        HullCase{"slanted_shared_stretch", {{{0, 0}, {3, 1}, {0, 2}}, {{1.5, 0.5}, {4, -1}, {4.5, 1.5}}}, 1},
        HullCase{"end_to_end_on_a_line", {{{0, 0}, {2, 1}, {0, 2}}, {{2, 1}, {4, 0}, {4, 2}}}, 2},
        HullCase{"a_unit_apart", {{{0, 0}, {3, 1}, {0, 2}}, {{3, 1.0000001}, {3, 3}, {0, 2.0000001}}}, 2},
        HullCase{"a_unit_over", {{{0, 0}, {3, 1}, {0, 2}}, {{3, 0.9999999}, {3, 3}, {0, 1.9999999}}}, 1},
        // A hull whose grid points are one segment: merged with what its box meets, as before.
        HullCase{"flat_on_the_grid", {{{0, 0}, {1, 1}, {2, 2.00000001}}, {{1, 0}, {2, 2}, {0, 2}}}, 1}),
    [](const ::testing::TestParamInfo<HullCase>& info) { return std::string(info.param.name); });

// The gaps of an island grid 0.1 apart: every gap's box meets four others at its corners only.
TEST(NarrowHulls, GapsOfAnIslandGridStayApart) {
    std::vector<Polygon> hulls;
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 5; ++i) {
            const double x = 1.0 + i * 1.1, y = j * 1.1;
            hulls.push_back(rect(x, y, x + 0.1, y + 1.0));
            hulls.push_back(rect(y, x, y + 1.0, x + 0.1));
        }
    EXPECT_EQ(narrow::union_of_hulls(hulls).size(), hulls.size());
    expect_union_of_all(hulls);
}

// The bases of a star's spikes: quads between neighbouring valleys, each meeting the next at a valley
// point, every box overlapping its neighbours'.
TEST(NarrowHulls, SpikeBasesMeetingAtValleysStayApart) {
    constexpr int k_spikes = 90;
    const double pi = std::acos(-1.0);
    auto at = [&](double r, double a) { return Point2{r * std::cos(a), r * std::sin(a)}; };
    std::vector<Polygon> hulls;
    for (int k = 0; k < k_spikes; ++k) {
        const double a0 = 2 * pi * k / k_spikes, a1 = 2 * pi * (k + 1) / k_spikes, am = (a0 + a1) / 2;
        hulls.push_back({at(5, a0), at(5, a1), at(6.5, am + 0.2 * (a1 - a0)), at(6.5, am - 0.2 * (a1 - a0))});
    }
    EXPECT_EQ(narrow::union_of_hulls(hulls).size(), hulls.size());
    expect_union_of_all(hulls);
}

// Random triangles on a lattice: slanted edges touching at points, along stretches of a line and
// crossing, more hulls than the union merges at once.
TEST(NarrowHulls, LatticeTrianglesGiveTheRingsOfTheWholeUnion) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> cell(0, 9), step(-2, 2);
    for (int round = 0; round < 60; ++round) {
        std::vector<Polygon> hulls;
        while (hulls.size() < 20) {
            const int x = cell(rng), y = cell(rng);
            const Point2 a{double(x), double(y)}, b{double(x + step(rng)), double(y + step(rng))},
                c{double(x + step(rng)), double(y + step(rng))};
            if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) != 0.0) hulls.push_back({a, b, c});
        }
        expect_union_of_all(hulls);
    }
}

// Random squares on a lattice: corner touches, shared sides and overlaps in every mix, more hulls than
// the union merges at once.
TEST(NarrowHulls, LatticeSquaresGiveTheRingsOfTheWholeUnion) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> cell(0, 11), size(1, 2);
    for (int round = 0; round < 40; ++round) {
        std::vector<Polygon> hulls;
        for (int k = 0; k < 24; ++k) {
            const int x = cell(rng), y = cell(rng), s = size(rng);
            hulls.push_back(rect(x, y, x + s, y + s));
        }
        expect_union_of_all(hulls);
    }
}

}  // namespace test_narrow_hulls
