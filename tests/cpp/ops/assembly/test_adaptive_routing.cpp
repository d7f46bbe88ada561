// The routing chain of the resume travel: the sweep test, the strategies in order, the lift fallback,
// the smoothing fallbacks and the emitted rapid moves with their travel events.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "geo/algo/medial_axis.hpp"
#include "geo/algo/offset.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/line.hpp"
#include "geo/shape/polygon/sweep.hpp"
#include "ops/assembly/adaptive/routing.hpp"
#include "ops/assembly/tracelet.hpp"
#include "ops/part/part.hpp"
#include "trace/move_kind.hpp"

namespace test_adaptive_routing {

namespace {

using kelvane::geo::Point2;
using kelvane::geo::Point3;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;
using kelvane::geo::Rect;
namespace adaptive = kelvane::ops::assembly::adaptive;
namespace poly = kelvane::geo::shape::polygon;
using kelvane::ops::assembly::Tracelet;
using kelvane::ops::part::Part;
using adaptive::RouteSource;

Polygon rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }
Polygon reversed(Polygon p) { return {p.rbegin(), p.rend()}; }

adaptive::AdaptiveClearingSpec spec_r3() {
    adaptive::AdaptiveClearingSpec s;
    s.tool_radius = 3.0;
    s.target_z = -5.0;
    s.safe_z = 2.0;
    s.tolerance = 0.1;
    return s;
}

// Every point of the path keeps at least r from the square [x0, x1] x [y0, y1].
double distance_to_rect(Point2 p, double x0, double y0, double x1, double y1) {
    const double dx = std::max({x0 - p.x, 0.0, p.x - x1}), dy = std::max({y0 - p.y, 0.0, p.y - y1});
    return std::hypot(dx, dy);
}

struct Emitted {
    adaptive::RouteSource source;
    adaptive::RouteDetails details;
    std::vector<Point3> points;
    Tracelet tracelet;
};

Emitted emit(const Part& part, Point3 from, Point3 to, const adaptive::MedialAxis* axis = nullptr) {
    Emitted e{};
    const auto& face = *part.face("");
    auto r = adaptive::emit_resume_travel(e.tracelet, face.cleared, axis, from, to, face, spec_r3(), &e.details);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    if (r) e.source = *r;
    for (const auto& op : e.tracelet.ops().commands()) e.points.push_back(op.end);
    return e;
}

// Material the cleared area counts as cut but that still stands (the band of a feed that came down onto
// its end) turns the straight travel across it into another route that keeps clear of it, or a lift; the
// part of it inside the tool disk where the tool stands is gone.
TEST(Routing, StandingMaterialTurnsTheTravelAside) {
    const Part part = Part::from_polygons_initial(rect(0, 0, 40, 40), {}, PolygonGroup{rect(-1, -1, 41, 41)}, {40, 40});
    const auto& face = *part.face("");
    const PolygonGroup standing{rect(19, 19, 21, 21)};
    Tracelet t;
    adaptive::RouteDetails d{};
    auto r = adaptive::emit_resume_travel(t, face.cleared, nullptr, {5, 20, -5}, {35, 20, -5}, face, spec_r3(), &d,
                                          standing);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_NE(*r, RouteSource::Direct);
    EXPECT_EQ(d[0], adaptive::route_detail::direct_collide);
    Point3 prev{5, 20, -5};
    for (const auto& op : t.ops().commands()) {
        // Below the top, every move keeps the travel clearance from the standing square.
        if (op.end.z < 0 && prev.z < 0)
            for (int k = 0; k <= 100; ++k) {
                const double u = k / 100.0;
                const Point2 q{prev.x + u * (op.end.x - prev.x), prev.y + u * (op.end.y - prev.y)};
                EXPECT_GE(distance_to_rect(q, 19, 19, 21, 21), adaptive::travel_clearance(3.0) - 1e-9);
            }
        prev = op.end;
    }
    // Standing material within the tool disk at the start stops nothing.
    Tracelet t2;
    auto r2 = adaptive::emit_resume_travel(t2, face.cleared, nullptr, {20, 20, -5}, {35, 20, -5}, face, spec_r3(),
                                           nullptr, standing);
    ASSERT_TRUE(r2.has_value());
    EXPECT_EQ(*r2, RouteSource::Direct);
}

TEST(Routing, NothingUncutGivesOneRapidAtItsOwnZ) {
    const Part part = Part::from_polygons_initial(rect(0, 0, 40, 40), {}, PolygonGroup{rect(-1, -1, 41, 41)}, {40, 40});
    Emitted e = emit(part, {10, 10, -5}, {30, 20, -4});
    EXPECT_EQ(e.source, RouteSource::Direct);
    ASSERT_EQ(e.points.size(), 1u);
    EXPECT_EQ(e.points[0], (Point3{30, 20, -4}));
    ASSERT_EQ(e.tracelet.events.size(), 1u);
    const auto& ev = e.tracelet.events[0];
    EXPECT_EQ(ev.move_kind, static_cast<std::uint8_t>(kelvane::trace::MoveKind::Travel));
    EXPECT_EQ(ev.progress->step_idx, 0u);
    EXPECT_EQ(ev.progress->ops_len, 1u);
    EXPECT_DOUBLE_EQ(ev.tool->heading, std::atan2(10.0, 20.0));
    EXPECT_EQ(ev.tool->prev_x, 10);
    EXPECT_EQ(e.tracelet.step_counter, 1u);
}

TEST(Routing, ClearDirectMoveEndsAboveTheHigherZ) {
    // Uncut material in one corner only.
    const Part part = Part::from_polygons_initial(rect(0, 0, 40, 40), {}, PolygonGroup{rect(0, 0, 40, 30)}, {40, 40});
    Emitted e = emit(part, {10, 10, -5}, {30, 12, -6});
    EXPECT_EQ(e.source, RouteSource::Direct);
    ASSERT_EQ(e.points.size(), 1u);
    EXPECT_EQ(e.points[0], (Point3{30, 12, -4.9}));
    EXPECT_EQ(e.details, adaptive::RouteDetails{});
}

TEST(Routing, ShortMovesAreSweptUnshortened) {
    const kelvane::ops::part::FaceState face;
    const auto spec = spec_r3();
    // An obstacle 2.95 beyond `to` along the move: the disk at `to` reaches into it, the disk a tolerance
    // short of `to` does not.
    struct Case {
        double length;
        bool clear;
    };
    for (const Case c : {Case{0.2, false}, Case{0.1, false}, Case{0.3, true}}) {
        const Point3 from{10, 10, 0}, to{10 + c.length, 10, 0};
        const PolygonGroup obstacles{rect(to.x + 2.95, 5, to.x + 10, 15)};
        const auto bounds = poly::compute_polygon_bounds(obstacles);
        const adaptive::RouteRequest req{spec, obstacles, bounds, face};
        std::uint8_t detail = 0;
        const auto route = adaptive::routing_chain().entries[0].strategy->find_route(req, from, to, detail);
        EXPECT_EQ(route.has_value(), c.clear) << c.length;
        EXPECT_EQ(detail, c.clear ? 0 : adaptive::route_detail::direct_collide) << c.length;
    }
}

TEST(Routing, GrazingAnObstaclesBoxIsClear) {
    const kelvane::ops::part::FaceState face;
    const auto spec = spec_r3();
    const PolygonGroup obstacles{{{0, 0}, {20, 0}, {0, 20}}};
    const auto bounds = poly::compute_polygon_bounds(obstacles);
    const adaptive::RouteRequest req{spec, obstacles, bounds, face};
    const std::vector<Point3> inside_box{{16, 19, 0}, {19, 16, 0}};
    EXPECT_TRUE(adaptive::sweep_clear(inside_box, req));
    const std::vector<Point3> across{{5, 5, 0}, {19, 16, 0}};
    EXPECT_FALSE(adaptive::sweep_clear(across, req));
    // With a prepared set the answers are the same.
    const poly::SweepObstacles sweep(obstacles, bounds);
    const adaptive::RouteRequest prepared{spec, obstacles, bounds, face, nullptr, nullptr, &sweep};
    EXPECT_TRUE(adaptive::sweep_clear(inside_box, prepared));
    EXPECT_FALSE(adaptive::sweep_clear(across, prepared));
    // A boundary too tight for the tool radius.
    const Polygon boundary = rect(14, 14, 21, 21);
    const adaptive::RouteRequest bounded{spec, {}, {}, face, nullptr, &boundary};
    EXPECT_FALSE(adaptive::sweep_clear(inside_box, bounded));
}

TEST(Routing, FrontierRouteGoesAroundAnIslandOfMaterialAndEndsAtItsLastWaypoint) {
    // A cleared ring around uncut material in the middle.
    const Part part = Part::from_polygons_initial(rect(0, 0, 40, 40), {},
                                                  PolygonGroup{rect(4, 4, 36, 36), reversed(rect(16, 16, 24, 24))},
                                                  {40, 40});
    // Another face planned first and after: what one face's travel computed never serves another's.
    const Part other = Part::from_polygons_initial(rect(0, 0, 40, 40), {}, PolygonGroup{rect(4, 4, 36, 36)}, {40, 40});
    const Emitted before = emit(other, {11, 20, -5}, {29, 20, -5});
    Emitted e = emit(part, {11, 20, -5}, {29, 20, -5});
    EXPECT_EQ(emit(other, {11, 20, -5}, {29, 20, -5}).points, before.points);
    EXPECT_EQ(emit(part, {11, 20, -5}, {29, 20, -5}).points, e.points);
    EXPECT_EQ(before.source, RouteSource::Direct);
    ASSERT_EQ(e.source, RouteSource::Frontier) << int(e.details[1]);
    EXPECT_EQ(e.details[0], adaptive::route_detail::direct_collide);
    EXPECT_EQ(e.details[1], 0);
    ASSERT_GE(e.points.size(), 2u);
    // The last waypoint is the offset frontier's point nearest to `to` (the ring shrunk by 1.3 r), not `to`.
    EXPECT_NEAR(e.points.back().x, 36 - 3.9, 0.05);
    EXPECT_NEAR(e.points.back().y, 20, 0.05);
    for (const Point3& p : e.points) {
        EXPECT_NEAR(p.z, -4.9, 1e-12);
        EXPECT_GE(distance_to_rect({p.x, p.y}, 16, 16, 24, 24), 3.0 - 1e-6);
    }
}

TEST(Routing, LiftFallbackWhenEverythingElseFails) {
    // Two cleared pockets with uncut material between them: the frontier offsets are two polygons.
    const Part part = Part::from_polygons_initial(rect(0, 0, 60, 30), {},
                                                  PolygonGroup{rect(2, 2, 20, 28), rect(40, 2, 58, 28)}, {60, 30});
    Emitted e = emit(part, {10, 15, -5}, {50, 15, -5});
    EXPECT_EQ(e.source, RouteSource::ZHop);
    EXPECT_EQ(e.details[0], adaptive::route_detail::direct_collide);
    EXPECT_EQ(e.details[1], adaptive::route_detail::diff_polygons);
    EXPECT_EQ(e.details[2], adaptive::route_detail::no_axis);
    EXPECT_EQ(e.details[3], 0);
    const std::vector<Point3> want{{10, 15, 2}, {50, 15, 2}, {50, 15, -4.5}};
    EXPECT_EQ(e.points, want);
    ASSERT_EQ(e.tracelet.events.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(e.tracelet.events[i].progress->step_idx, i);
        EXPECT_EQ(e.tracelet.events[i].progress->ops_len, i + 1);
    }
    EXPECT_EQ(e.tracelet.events[0].tool->heading, 0.0);  // straight up: no planar step
}

// An empty raw route (what an axis path without waypoints gives) smooths to [from] alone, which is no
// route: the chain passes over it and that strategy's detail byte keeps what the strategy wrote, 0 here.
TEST(Routing, EmptyRawRouteIsPassedOverWithItsDetail) {
    struct Empty final : adaptive::RoutingStrategy {
        std::uint8_t code = 0;
        explicit Empty(std::uint8_t c) : code(c) {}
        std::string_view label() const override { return "empty"; }
        std::optional<std::vector<Point3>> find_route(const adaptive::RouteRequest&, Point3, Point3,
                                                      std::uint8_t& detail) const override {
            if (code) detail = code;
            return std::vector<Point3>{};
        }
    };
    const Empty silent(0), coded(adaptive::route_detail::no_path);
    const auto& fixed = adaptive::routing_chain().entries;
    const adaptive::RoutingChain chain{{{{&silent, RouteSource::Mat},
                                         {&coded, RouteSource::Mat},
                                         fixed[2],
                                         fixed[3]}}};
    const Part part = Part::from_polygons_initial(rect(0, 0, 60, 30), {}, PolygonGroup{rect(2, 2, 20, 28)}, {60, 30});
    const auto& face = *part.face("");
    const auto spec = spec_r3();
    const auto obstacles = adaptive::travel_obstacles(face.cleared, face, 3.0);
    const auto bounds = poly::compute_polygon_bounds(obstacles);
    const adaptive::RouteRequest req{spec, obstacles, bounds, face, nullptr, &face.stock_region.boundary};
    adaptive::RouteDetails details;
    details.fill(77);
    const auto r = adaptive::optimize_route(chain, req, {10, 15, -5}, {15, 15, -5}, details);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, RouteSource::ZHop);
    EXPECT_EQ(details, (adaptive::RouteDetails{0, adaptive::route_detail::no_path, adaptive::route_detail::no_axis, 0}));
}

TEST(Routing, FailureMessage) {
    const adaptive::RouteDetails d{1, 5, 9, 0};
    EXPECT_EQ(adaptive::routing_failure_message({1.23456, -2, 0}, {3, 4.5, 0}, d),
              "cannot route from (1.235,-2.000) to (3.000,4.500)  "
              "(direct(sweep_collide) frontier(diff_polygons) mat(no_axis) zhop(unknown))");
}

TEST(SmoothRoute, ShortRoutesAndFallbacks) {
    const Point3 from{0, 0, -1};
    EXPECT_EQ(adaptive::smooth_route(from, {}, {}, nullptr, 1.0), std::vector<Point3>{from});
    const std::vector<Point3> one{{5, 5, 3}};
    EXPECT_EQ(adaptive::smooth_route(from, one, {}, nullptr, 1.0), (std::vector<Point3>{from, {5, 5, 3}}));
    // A detour the smoothing can shorten: the result is lifted to the higher z, its first point included.
    const std::vector<Point3> detour{{5, 0, 2}, {5, 5, 2}, {10, 5, 2}};
    const auto smoothed = adaptive::smooth_route(from, detour, {}, nullptr, 1.0);
    ASSERT_GE(smoothed.size(), 2u);
    EXPECT_EQ(smoothed.front(), (Point3{0, 0, 2}));
    EXPECT_EQ(smoothed.back(), (Point3{10, 5, 2}));
    for (const Point3& p : smoothed) EXPECT_EQ(p.z, 2);
    // Inside a boundary that only the raw route respects: the raw route, prefixed by from.
    const Polygon boundary{{-2, -2}, {7, -2}, {7, 3}, {12, 3}, {12, 7}, {3, 7}, {3, 2}, {-2, 2}};
    const auto kept = adaptive::smooth_route(from, detour, {}, &boundary, 0.5);
    std::vector<Point3> want{from};
    want.insert(want.end(), detour.begin(), detour.end());
    if (kept != want) {
        // When the smoothed path happens to stay inside, it must be confined.
        std::vector<Point2> p2;
        for (const Point3& p : kept) p2.push_back({p.x, p.y});
        EXPECT_TRUE(poly::is_path_confined_to_boundary(p2, boundary, 0.5));
    }
}

}  // namespace

namespace {

TEST(Routing, ObstaclesFollowTheirInputs) {
    // The reused set must never outlive a change of the cleared area, the radius or the face.
    const Part a = Part::from_polygons_initial(rect(0, 0, 40, 40), {}, PolygonGroup{rect(2, 2, 20, 20)}, {40, 40});
    const Part b = Part::from_polygons_initial(rect(0, 0, 40, 40), {}, PolygonGroup{rect(2, 2, 30, 20)}, {40, 40});
    const Part c = Part::from_polygons_initial(rect(0, 0, 40, 40), PolygonGroup{rect(30, 30, 35, 35)},
                                               PolygonGroup{rect(2, 2, 20, 20)}, {40, 40});
    const auto& fa = *a.face("");
    const auto first = adaptive::travel_obstacles(fa.cleared, fa, 3.0);
    const auto other = adaptive::travel_obstacles(b.face("")->cleared, *b.face(""), 3.0);
    const auto wider = adaptive::travel_obstacles(fa.cleared, fa, 4.0);
    const auto island = adaptive::travel_obstacles(c.face("")->cleared, *c.face(""), 3.0);
    const auto again = adaptive::travel_obstacles(fa.cleared, fa, 3.0);
    EXPECT_EQ(again, first);
    EXPECT_NE(other, first);
    // The whole uncut material is an obstacle, whatever the radius: none of it is left to the tool.
    EXPECT_EQ(wider, first);
    // The island is a hole of the uncut material and an obstacle of its own.
    EXPECT_EQ(island.size(), first.size() + 2);
    // A mutated cleared area of the same face.
    kelvane::ops::part::ClearedArea grown = fa.cleared.clone();
    grown.cut(PolygonGroup{rect(20, 2, 38, 38)});
    EXPECT_NE(adaptive::travel_obstacles(grown, fa, 3.0), first);
}

}  // namespace

namespace {

// An L-shaped pocket cleared along its medial axis by a sweep too narrow for the frontier offset
// (3.5 either side, 3.9 needed) and wide enough for the tool (3).
struct AxisCleared {
    std::optional<adaptive::MedialAxis> axis;
    Part part;
};

AxisCleared axis_cleared_bend() {
    const Polygon pocket{{0, 0}, {60, 0}, {60, 20}, {20, 20}, {20, 60}, {0, 60}};
    auto axis = adaptive::MedialAxis::compute(pocket, {}, 0.0, 1.0);
    EXPECT_TRUE(axis.has_value());
    const auto centre = axis ? axis->path_between({50, 10}, {10, 50}) : std::nullopt;
    EXPECT_TRUE(centre && centre->size() > 2);
    const PolygonGroup strip = centre ? poly::get_polyline_swept_polygon(*centre, 3.5) : PolygonGroup{};
    return {axis ? std::optional(std::move(*axis)) : std::nullopt,
            Part::from_polygons_initial(pocket, {}, strip, {60, 60})};
}

TEST(Routing, AxisRouteThroughABendEndsAtItsLastWaypoint) {
    auto [axis, part] = axis_cleared_bend();
    ASSERT_TRUE(axis.has_value());
    const Point3 from{50, 10, -5}, to{10, 50, -5};
    Emitted e = emit(part, from, to, &*axis);
    ASSERT_EQ(e.source, RouteSource::Mat) << int(e.details[0]) << " " << int(e.details[1]) << " " << int(e.details[2]);
    EXPECT_EQ(e.details[0], adaptive::route_detail::direct_collide);
    EXPECT_EQ(e.details[1], adaptive::route_detail::offset_empty);
    EXPECT_EQ(e.details[2], 0);
    // The last axis node nearest to `to`, not `to` itself; the whole route lifted and inside the strip.
    const auto way = axis->path_between_cleared(part.face("")->cleared.fragments(), {from.x, from.y}, {to.x, to.y});
    ASSERT_TRUE(way && !way->empty());
    EXPECT_NEAR(e.points.back().x, way->back().x, 1e-9);
    EXPECT_NEAR(e.points.back().y, way->back().y, 1e-9);
    for (const Point3& p : e.points) EXPECT_NEAR(p.z, -4.9, 1e-12);
}

// The same route over the cleared set kept in tiles whose lines run along the axis (x = 10, y = 10) and
// across it: a node on a seam is inside the cleared set, not outside both pieces that meet there.
TEST(Routing, AxisRouteReadsTiledClearedAreaAsOneRegion) {
    auto [axis, part] = axis_cleared_bend();
    ASSERT_TRUE(axis.has_value());
    const auto& face = *part.face("");
    const Point3 from{50, 10, -5}, to{10, 50, -5};
    const Emitted flat = emit(part, from, to, &*axis);
    ASSERT_EQ(flat.source, RouteSource::Mat);
    for (const double tile : {10.0, 5.0, 20.0}) {
        const auto tiled = kelvane::ops::part::ClearedArea::tiled(tile, face.cleared.fragments());
        ASSERT_TRUE(tiled.is_tiled());
        Emitted e{};
        auto r = adaptive::emit_resume_travel(e.tracelet, tiled, &*axis, from, to, face, spec_r3(), &e.details);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(*r, RouteSource::Mat) << tile << ": " << int(e.details[2]);
        for (const auto& op : e.tracelet.ops().commands()) e.points.push_back(op.end);
        ASSERT_EQ(e.points.size(), flat.points.size()) << tile;
        for (std::size_t k = 0; k < e.points.size(); ++k) {
            EXPECT_EQ(e.points[k].x, flat.points[k].x) << tile << " " << k;
            EXPECT_EQ(e.points[k].y, flat.points[k].y) << tile << " " << k;
        }
    }
}

}  // namespace

namespace {

// The thread's shared envelope is reused only for the same stock bit for bit and the same radius: a
// sequence that changes one thing at a time (a radius, an island, a signed zero, back to the first) gets
// the plain envelope at every step.
TEST(ClearedAreaEnvelope, SharedOnlyForTheSameStockAndRadius) {
    using kelvane::ops::part::StockRegion;
    const kelvane::ops::part::ClearedArea cleared;
    const StockRegion a{rect(0, 0, 40, 40), {rect(10, 10, 14, 14)}};
    StockRegion moved = a;
    moved.islands[0][2].x = 15;
    StockRegion signed_zero = a;
    signed_zero.boundary[0].x = -0.0;
    const StockRegion none{rect(0, 0, 40, 40), {}};
    const std::vector<std::pair<const StockRegion*, double>> steps{
        {&a, 3.0}, {&a, 3.0}, {&a, 2.0}, {&a, std::nextafter(2.0, 3.0)}, {&moved, 2.0}, {&signed_zero, 2.0},
        {&none, 2.0}, {&a, 3.0}, {&a, 0.0}, {&a, 30.0}, {&moved, 2.0}, {&signed_zero, 3.0}};
    for (const auto& [region, radius] : steps) {
        const auto got = cleared.envelope_shared(*region, radius);
        EXPECT_EQ(*got, kelvane::geo::algo::offset::compute_inset_region(region->boundary, region->islands, radius).first)
            << radius;
    }
    // The same answer object while nothing changes.
    EXPECT_EQ(cleared.envelope_shared(a, 3.0), cleared.envelope_shared(a, 3.0));
}

}  // namespace

namespace {

// The frontier route's offsets are reused per thread for the same union of the fragments (by identity).
// A clone has the same fragments but builds its union afresh from them, while its source kept its union
// current through the cuts: routing on one and then the other, each routes as on a thread of its own.
TEST(Routing, FrontierReuseFollowsTheUnionNotJustTheFragments) {
    const PolygonGroup islands{rect(16, 16, 24, 24)};
    Part part = Part::from_polygons_initial(rect(0, 0, 40, 40), islands, PolygonGroup{rect(8, 8, 32, 16)}, {40, 40});
    auto& cleared = part.face_mut("").cleared;
    (void)cleared.fragments_union();
    // The cleared ring reaches the island: no uncut band beside it for the frontier route to shave.
    for (const Polygon& p : {rect(8, 24, 32, 32), rect(8, 15, 16, 25), rect(24, 15, 32, 25)}) cleared.cut_fast(PolygonGroup{p});
    const kelvane::ops::part::ClearedArea copy = cleared.clone();
    ASSERT_EQ(copy.fragments(), cleared.fragments());
    const auto& face = *part.face("");
    const Point3 from{11, 20, -5}, to{29, 20, -5};
    const auto route = [&](const kelvane::ops::part::ClearedArea& c) {
        Tracelet t;
        adaptive::RouteDetails d{};
        auto r = adaptive::emit_resume_travel(t, c, nullptr, from, to, face, spec_r3(), &d);
        EXPECT_TRUE(r.has_value());
        std::vector<Point3> pts;
        for (const auto& op : t.ops().commands()) pts.push_back(op.end);
        return std::pair{r ? int(*r) : -1, pts};
    };
    const auto alone = [&](const kelvane::ops::part::ClearedArea& c) {
        std::pair<int, std::vector<Point3>> out;
        std::thread([&] { out = route(c); }).join();
        return out;
    };
    const auto own = alone(cleared), copied = alone(copy);
    EXPECT_EQ(own.first, int(RouteSource::Frontier));
    EXPECT_EQ(route(cleared), own);
    EXPECT_EQ(route(copy), copied);
    EXPECT_EQ(route(cleared), own);
}

}  // namespace

namespace {

// The nearest ring vertex by hypot, every vertex computed.
std::size_t nearest_plainly(std::span<const Point2> ring, Point2 q) {
    std::size_t best = 0;
    double bd = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const double d = std::hypot(ring[i].x - q.x, ring[i].y - q.y);
        if (d < bd) bd = d, best = i;
    }
    return best;
}

// The squared-distance filter against the plain search: exact ties (symmetric rings), distances one
// rounding step apart or ordered oppositely by their squares, coordinates whose squares overflow or fall below the normal range, NaN vertices.
TEST(Routing, NearestRingVertexAgreesWithThePlainSearch) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::pair<std::vector<Point2>, Point2>> cases;
    for (const double scale : {1.0, 1e-150, 1e-160, 1e140, 1e155, 1e300}) {
        for (int t = 0; t < 200; ++t) {
            std::vector<Point2> ring;
            const int n = 1 + t % 40;
            for (int k = 0; k < n; ++k) {
                const double a = 2 * M_PI * k / n;
                // Every third ring is a regular polygon around q (all vertices tie up to rounding).
                const double rad = t % 3 == 0 ? scale : scale * (1 + u(rng));
                ring.push_back({rad * std::cos(a), rad * std::sin(a)});
            }
            if (t % 5 == 1) ring.push_back({std::nextafter(ring[0].x, 1e308), ring[0].y});
            if (t % 7 == 2) ring.insert(ring.begin(), Point2{nan, 0.0});
            cases.push_back({ring, Point2{t % 4 == 0 ? 0.0 : scale * 0.01 * u(rng), 0.0}});
        }
    }
    // Pairs whose squared distances and hypot values are ordered oppositely by rounding.
    const Point2 reversed[][2] = {{{0.72985106937676258, 0.54512421848423342}, {0.72985106937676247, 0.54512421848423354}},
                                  {{0.58366704701759187, 0.71806206942844031}, {0.58366704701759176, 0.71806206942844042}}};
    for (const auto& pair : reversed) {
        cases.push_back({{pair[0], pair[1]}, Point2{0, 0}});
        cases.push_back({{pair[1], pair[0]}, Point2{0, 0}});
    }
    for (const auto& [ring, q] : cases) ASSERT_EQ(adaptive::nearest_ring_vertex(ring, q), nearest_plainly(ring, q));
    EXPECT_EQ(adaptive::nearest_ring_vertex({}, {0, 0}), 0u);
}

}  // namespace

namespace {

// The frontier strategy keeps its ring edges' sweep answers across the travels of one travel set: every
// route must be the one planned with no kept answer (the plain sweep over the whole path), for routes
// walking the ring both ways, colliding or not, on a face whose frontier meets islands of material.
TEST(Routing, KeptRingEdgeAnswersGiveThePlainRoutes) {
    const double w = 120, h = 80;
    PolygonGroup islands;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) {
            Polygon oct;
            for (int k = 0; k < 8; ++k)
                oct.push_back({15 + 30 * i + 3.5 * std::cos(k * M_PI / 4), 12 + 25 * j + 3.5 * std::sin(k * M_PI / 4)});
            islands.push_back(reversed(oct));
        }
    const PolygonGroup cleared{rect(2, 2, 118, 40), rect(20, 40, 34, 74), rect(70, 40, 84, 74), rect(96, 40, 110, 70)};
    const Part part = Part::from_polygons_initial(rect(0, 0, w, h), islands, cleared, {w, h});
    const auto& face = *part.face("");
    const auto spec = spec_r3();
    const auto obstacles = adaptive::travel_obstacles(face.cleared, face, spec.tool_radius);
    const auto bounds = poly::compute_polygon_bounds(obstacles);
    const poly::SweepObstacles sweep(obstacles, bounds);
    const adaptive::RouteRequest plain{spec, obstacles, bounds, face, nullptr, &face.stock_region.boundary, &sweep,
                                       &face.cleared};
    // Points of the cleared ground at least 3.5 from its edges and from the islands' centres by 7.
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> ux(0, w), uy(0, h);
    const auto sample = [&] {
        for (;;) {
            const Point2 p{ux(rng), uy(rng)};
            bool inside = false;
            for (const Polygon& c : cleared)
                inside = inside || (p.x > c[0].x + 3.5 && p.x < c[2].x - 3.5 && p.y > c[0].y + 3.5 && p.y < c[2].y - 3.5);
            for (const Polygon& i : islands) {
                const double cx = (i[0].x + i[4].x) / 2, cy = (i[0].y + i[4].y) / 2;
                inside = inside && std::hypot(p.x - cx, p.y - cy) > 7;
            }
            if (inside) return p;
        }
    };
    int frontier = 0, collided = 0;
    for (int t = 0; t < 400; ++t) {
        const Point2 a = sample(), b = sample();
        const Point3 from{a.x, a.y, -5}, to{b.x, b.y, -5};
        adaptive::RouteDetails want_details{};
        const auto want = adaptive::optimize_route(plain, from, to, want_details);
        ASSERT_TRUE(want.has_value());
        const Emitted got = emit(part, from, to);
        ASSERT_EQ(got.source, want->first) << t;
        ASSERT_EQ(got.details, want_details) << t;
        ASSERT_EQ(got.points.size() + 1, want->second.size()) << t;
        for (std::size_t k = 0; k < got.points.size(); ++k) {
            const Point3 p = got.points[k], q = want->second[k + 1];
            ASSERT_TRUE(std::bit_cast<std::uint64_t>(p.x) == std::bit_cast<std::uint64_t>(q.x) &&
                        std::bit_cast<std::uint64_t>(p.y) == std::bit_cast<std::uint64_t>(q.y) &&
                        std::bit_cast<std::uint64_t>(p.z) == std::bit_cast<std::uint64_t>(q.z))
                << t << " " << k;
        }
        frontier += got.source == RouteSource::Frontier;
        collided += want_details[1] == adaptive::route_detail::frontier_collide;
    }
    // Both kinds of answer were met.
    EXPECT_GT(frontier, 10) << collided;
    EXPECT_GT(collided, 10) << frontier;
}

}  // namespace

namespace {

// The least distance from the travel (from, then its points) to the rectangle.
double travel_distance_to_rect(Point3 from, const std::vector<Point3>& points, double x0, double y0, double x1,
                               double y1) {
    const Polygon box = rect(x0, y0, x1, y1);
    double d = std::numeric_limits<double>::infinity();
    Point2 prev{from.x, from.y};
    for (const Point3& p : points) {
        for (std::size_t k = 0; k < box.size(); ++k)
            d = std::min(d, kelvane::geo::shape::line::get_segment_segment_distance(prev, {p.x, p.y}, box[k],
                                                                                    box[(k + 1) % box.size()]));
        prev = {p.x, p.y};
    }
    return d;
}

// Uncut stock within a tool radius of a wall is material like any other: a travel along the band beside
// the wall keeps the whole tool off it, and one whose resume pose reaches into it stops at a clear point
// beside the pose (the walk feeds from there).
TEST(Routing, TravelsKeepTheToolOffTheUncutBandBesideAWall) {
    // Cleared but for a band along the wall x = 0: 2 wide, 2.9 for y in [15, 25], all within the tool
    // radius of the wall.
    const Part part = Part::from_polygons_initial(
        rect(0, 0, 40, 40), {}, PolygonGroup{rect(2, -1, 41, 15), rect(2.9, 14, 41, 26), rect(2, 25, 41, 41)}, {40, 40});
    const double clearance = adaptive::travel_clearance(3.0);
    EXPECT_GT(clearance, 3.0 - 0.004);
    // Along the band, the tool centre 2.6 from its wider part: the straight move would shave 0.4 off it.
    const Emitted along = emit(part, {5.5, 5, -5}, {5.5, 35, -5});
    EXPECT_NE(along.source, RouteSource::Direct);
    EXPECT_EQ(along.details[0], adaptive::route_detail::direct_collide);
    EXPECT_GE(travel_distance_to_rect({5.5, 5, -5}, along.points, -1, 15, 2.9, 25), clearance);
    EXPECT_GE(travel_distance_to_rect({5.5, 5, -5}, along.points, -1, -1, 2, 41), clearance);
    // A pose whose tool disk reaches 0.5 into the band: the travel ends beside it, the disk clear.
    const Emitted into = emit(part, {20, 30, -5}, {4.5, 32, -5});
    ASSERT_FALSE(into.points.empty());
    const Point3 end = into.points.back();
    EXPECT_GE(end.x - 2, clearance);
    EXPECT_LT(std::hypot(end.x - 4.5, end.y - 32), 1.0);
    EXPECT_GE(travel_distance_to_rect({20, 30, -5}, into.points, -1, -1, 2, 41), clearance);
}

// Material recorded inside the tool disk where the tool stands is gone (the tool is there): it does not
// keep the tool from leaving by the straight move.
TEST(Routing, MaterialUnderTheToolAtItsStartIsNoObstacle) {
    const Part part = Part::from_polygons_initial(rect(0, 0, 40, 40), {}, PolygonGroup{rect(10, 10, 30, 30)}, {40, 40});
    const Emitted e = emit(part, {11, 20, -5}, {25, 20, -5});
    EXPECT_EQ(e.source, RouteSource::Direct);
    EXPECT_EQ(e.points, (std::vector<Point3>{{25, 20, -4.9}}));
    // Towards the material, the tool would cut: the travel goes round or over.
    const Emitted back = emit(part, {13.5, 20, -5}, {13.5, 12, -5});
    EXPECT_EQ(back.source, RouteSource::Direct);
    const Emitted out = emit(part, {13.5, 13.5, -5}, {26.5, 26.5, -5});
    EXPECT_EQ(out.source, RouteSource::Direct);
}

}  // namespace

}  // namespace test_adaptive_routing
