#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "cnc/execution/cut_moves.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/circle_polygon.hpp"
#include "geo/shape/polygon/sweep.hpp"
#include "geo/shape/polygon/utilities.hpp"

namespace test_cut_moves {

namespace {

using kelvane::cnc::execution::CutMoves;
using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;
using kelvane::ops::Ops;
namespace poly = kelvane::geo::shape::polygon;

// The footprint less the bands of every run of moves at or below z that comes within 2r, all at once.
double uncut_all_at_once(const CutMoves& cuts, Point2 p, double z, double r) {
    const Polygon footprint = poly::get_circle_polygon(p, r - 0.005, 256);
    PolygonGroup bands;
    std::vector<Point2> path;
    const auto close_path = [&] {
        if (path.size() >= 2)
            for (Polygon& ring : poly::get_polyline_swept_polygon(path, r)) bands.push_back(std::move(ring));
        path.clear();
    };
    for (const auto& [a, b] : cuts.segments()) {
        const Point2 a2{a.x, a.y}, b2{b.x, b.y};
        if (std::max(a.z, b.z) > z + 1e-9 || poly::get_point_segment_distance(p, a2, b2) >= 2 * r) {
            close_path();
            continue;
        }
        if (path.empty() || path.back().x != a2.x || path.back().y != a2.y) {
            close_path();
            path.push_back(a2);
        }
        path.push_back(b2);
    }
    close_path();
    double area = 0;
    for (const Polygon& ring : poly::get_polygons_group_difference({&footprint, 1}, bands))
        area += poly::signed_area(ring);
    return std::max(area, 0.0);
}

// `loops` circles of radius rho round c at depth z, each of 48 straight moves.
void add_loops(Ops& ops, Point2 c, double rho, int loops, double z) {
    ops.move_to(c.x + rho, c.y, z);
    for (int l = 0; l < loops; ++l)
        for (int k = 1; k <= 48; ++k) {
            const double t = 2 * std::numbers::pi * k / 48;
            ops.line_to(c.x + rho * std::cos(t), c.y + rho * std::sin(t), z);
        }
}

CutMoves read(const Ops& ops) {
    CutMoves cuts(0);
    cuts.read(ops);
    return cuts;
}

TEST(CutMoves, AFootprintUnderManyPassesIsSettledByTheFirstThatCoverIt) {
    Ops ops;
    add_loops(ops, {0, 0}, 1.0, 40, -2);  // a tool of radius 2 on a circle of 1 covers its centre's footprint
    const CutMoves cuts = read(ops);
    EXPECT_EQ(cuts.uncut_footprint({0, 0}, -2, 2), 0.0);
    EXPECT_LE(cuts.last_swept(), 100u) << "of " << cuts.segments().size();
}

TEST(CutMoves, WhatIsLeftUncutIsTheFootprintLessEveryBand) {
    struct Case {
        const char* name;
        Point2 landing;
        double z;
    };
    Ops ops;
    ops.move_to(-10, 1.5, -2);
    ops.line_to(10, 1.5, -2);                 // a pass over a strip of the footprint
    ops.move_to(3.2, -1, -2);
    ops.line_to(10, -1, -2);                  // a pass that reaches it only by its band
    add_loops(ops, {-1.5, -1.2}, 0.3, 3, -2);  // more than one band's worth of moves
    ops.move_to(-6, -5, -2);
    for (int k = 0; k < 40; ++k) ops.line_to(-6 + 0.3 * k, k % 2 ? -6.0 : -5.0, -2);  // a zigzag across
    add_loops(ops, {0, 0}, 1.0, 2, 0);        // above the landing: not counted
    const CutMoves cuts = read(ops);
    for (const Case& c : {Case{"over the strip", {0, 0}, -2}, Case{"at the loops", {-1, -1}, -2},
                          Case{"beside the far pass", {0, -1}, -2},
                          Case{"at the zigzag", {-3, -4}, -2}, Case{"above every pass", {0, 0}, -3},
                          Case{"away from every pass", {30, 30}, -2}}) {
        const double expected = uncut_all_at_once(cuts, c.landing, c.z, 2);
        EXPECT_NEAR(cuts.uncut_footprint(c.landing, c.z, 2), expected, 1e-6) << c.name;
    }
    EXPECT_GT(cuts.uncut_footprint({0, 0}, -2, 2), 0.5);  // a sliver the passes leave
    EXPECT_NEAR(cuts.uncut_footprint({30, 30}, -2, 2), poly::signed_area(poly::get_circle_polygon({30, 30}, 1.995, 256)), 1e-9);
}

}  // namespace

}  // namespace test_cut_moves
