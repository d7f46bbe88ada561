// The prepared sweep set against its plain computation: the kept solid_at answers, the least-distance
// scan of clear_margin (whose filters narrow as it goes), and the frontier route's kept boundary answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "geo/shape/line.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/sweep.hpp"
#include "ops/assembly/adaptive/routing.hpp"
#include "ops/part/part.hpp"

namespace test_sweep_kept {

namespace {

using kelvane::geo::Point2;
using kelvane::geo::Point3;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;
using kelvane::geo::Rect;
namespace poly = kelvane::geo::shape::polygon;
namespace line = kelvane::geo::shape::line;
namespace adaptive = kelvane::ops::assembly::adaptive;

Polygon rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

Polygon ring(double cx, double cy, double rad, int n, double wobble) {
    Polygon p;
    for (int k = 0; k < n; ++k) {
        const double t = 2 * M_PI * k / n, q = rad * (1 + wobble * std::sin(7 * t));
        p.push_back({cx + q * std::cos(t), cy + q * std::sin(t)});
    }
    return p;
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Obstacles for the grids (more than 8, two large enough for edge grids), a hole, a shared vertex, and
// an obstacle of 2 points that takes no part.
struct Field {
    std::vector<Polygon> obstacles;
    std::vector<Rect> bounds;
    Field() {
        obstacles.push_back(ring(50, 50, 20, 160, 0.15));
        Polygon hole = rect(44, 44, 56, 56);
        std::reverse(hole.begin(), hole.end());
        obstacles.push_back(hole);
        obstacles.push_back(ring(120, 40, 15, 64, 0.0));
        for (int i = 0; i < 8; ++i) obstacles.push_back(rect(10 + 20 * i, 90, 14 + 20 * i, 96));
        // Two triangles meeting at (100, 100).
        obstacles.push_back({{90, 100}, {100, 100}, {95, 108}});
        obstacles.push_back({{100, 100}, {110, 100}, {105, 108}});
        obstacles.push_back({{1, 1}, {2, 2}});
        bounds = poly::compute_polygon_bounds(obstacles);
    }
};

// clear_margin with every edge measured and nothing passed over: the least distance from r + cap down,
// nothing when it comes within r + 2 mu, the conditions of the set up front.
std::optional<double> full_scan_margin(const std::vector<Polygon>& obstacles, const poly::SweepObstacles& plain,
                                       std::span<const Point2> path, double r, double cap) {
    double scale = 0;
    bool any = false;
    for (const Polygon& o : obstacles) {
        if (o.size() < 3) continue;
        any = true;
        for (const Point2& q : o) scale = std::isnan(q.x + q.y) ? NAN : std::max({scale, std::abs(q.x), std::abs(q.y)});
    }
    if (path.size() < 2 || !any) return std::numeric_limits<double>::infinity();
    if (!(cap > 0) || !std::isfinite(cap)) return std::nullopt;
    bool finite = true;
    for (const Point2& q : path) {
        scale = std::max({scale, std::abs(q.x), std::abs(q.y)});
        finite = finite && std::isfinite(q.x) && std::isfinite(q.y);
    }
    if (!(r > 1e-9 * (1 + scale)) || !std::isfinite(scale + r) || !finite) return std::nullopt;
    if (plain.solid_at(path[0])) return std::nullopt;
    const double mu = 4e-9 * (1 + r + cap + scale);
    double least = r + cap;
    for (const Polygon& o : obstacles) {
        if (o.size() < 3) continue;
        for (std::size_t s = 0; s + 1 < path.size(); ++s)
            for (std::size_t k = 0; k < o.size(); ++k)
                least = std::min(least, line::get_segment_segment_distance(path[s], path[s + 1], o[k],
                                                                           o[k + 1 == o.size() ? 0 : k + 1]));
    }
    if (!(least > r + 2 * mu)) return std::nullopt;
    return least - r - mu;
}

void expect_same(const std::optional<double>& got, const std::optional<double>& want, int t) {
    ASSERT_EQ(got.has_value(), want.has_value()) << t;
    if (got) {
        ASSERT_EQ(bits(*got), bits(*want)) << t << " " << *got << " " << *want;
    }
}

// Paths meant to break the narrowing scan: at exactly r + cap and one rounding step inside it from an
// edge, through a vertex, along an edge, past the vertex two edges share, zero-length steps, NaN, infinite
// and huge coordinates, and random short paths near the edges.
TEST(SweepKept, ClearMarginIsTheFullScansLeastDistance) {
    const Field f;
    const poly::SweepObstacles kept(f.obstacles, f.bounds);
    poly::SweepObstacles plain(f.obstacles, f.bounds);
    plain.keep_answers(false);
    std::vector<std::vector<Point2>> paths;
    const double below = std::nextafter(96.0 + 2.0, 0.0);
    for (const double r : {1.0, 0.5}) {
        const double edge = 96 + 2 * r;  // r + cap above the posts' top edges (cap = r)
        paths.push_back({{5, edge}, {30, edge}});
        paths.push_back({{5, std::nextafter(edge, 0.0)}, {30, std::nextafter(edge, 0.0)}, {31, edge}});
    }
    paths.push_back({{5, below}, {12, below}});
    paths.push_back({{100, 101.5}, {100, 103}});    // straight at the shared vertex, from above
    paths.push_back({{100, 98.5}, {100, 97}});      // and from below
    paths.push_back({{88, 98.9}, {112, 98.9}});     // along both triangles' bottom edges
    paths.push_back({{90, 100}, {100, 100}});       // on an edge
    paths.push_back({{14, 93}, {14, 93}, {16, 93}});  // zero-length step through a post's edge
    paths.push_back({{60, 20}, {60, 20}});
    paths.push_back({{120, 22.5}, {120, 22.5}, {122, 22.4}});
    paths.push_back({{NAN, 20}, {60, 20}});
    paths.push_back({{60, 20}, {INFINITY, 20}});
    paths.push_back({{1e300, 1e300}, {1e300, 1.0000001e300}});
    paths.push_back({{1e12, 5}, {1e12 + 1, 5}});
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.0, 140.0), unit(0.0, 1.0);
    for (int t = 0; t < 3000; ++t) {
        std::vector<Point2> path(2 + t % 2);
        // Half of them start on an obstacle vertex, moved a little.
        const Polygon& o = f.obstacles[t % (f.obstacles.size() - 1)];
        const Point2 v = o[static_cast<std::size_t>(unit(rng) * o.size()) % o.size()];
        const Point2 start = t % 2 ? Point2{v.x + 4 * unit(rng) - 2, v.y + 4 * unit(rng) - 2} : Point2{u(rng), u(rng)};
        for (auto& q : path) q = {start.x + 2 * unit(rng), start.y + 2 * unit(rng)};
        paths.push_back(path);
    }
    int certified = 0, t = 0;
    for (const auto& path : paths) {
        for (const double r : {1.0, 0.5, 3.0}) {
            const double cap = t % 3 == 0 ? 0.2 : r;
            const auto want = full_scan_margin(f.obstacles, plain, path, r, cap);
            expect_same(kept.clear_margin(path, r, cap), want, t);
            expect_same(plain.clear_margin(path, r, cap), want, t);
            certified += want.has_value() && std::isfinite(*want);
            ++t;
        }
    }
    EXPECT_GT(certified, 2000);
    EXPECT_LT(certified, 8000);
}

// A notched post whose edges are scanned in order: the first (its top left) lowers the least distance,
// the top right, later, lies nearer to the path by less than the margin the filters keep for rounding,
// and the narrowed filters must still let it lower the least distance.
TEST(SweepKept, ClearMarginFindsAnEdgeBarelyNearerThanTheFirst) {
    const double top = 96 + 3e-7;
    const std::vector<Polygon> posts{
        {{210, 96}, {200, 96}, {200, 90}, {220, 90}, {220, top}, {210.5, top}, {210.5, 95}, {210, 95}}};
    const auto bounds = poly::compute_polygon_bounds(posts);
    const poly::SweepObstacles kept(posts, bounds);
    poly::SweepObstacles plain(posts, bounds);
    plain.keep_answers(false);
    for (const double gap : {1.5, 1.9, 1.999, 1.2}) {
        const std::vector<Point2> path{{199, 96 + gap}, {221, 96 + gap}};
        const auto want = full_scan_margin(posts, plain, path, 1.0, 1.0);
        ASSERT_TRUE(want && *want < gap - 1.0 - 2e-7) << gap;
        expect_same(kept.clear_margin(path, 1.0, 1.0), want, static_cast<int>(gap * 1000));
    }
}

// The kept solid_at answers are those computed afresh, for points asked again in any order: vertices,
// edge points, points one rounding step off an edge, pairs sharing x or y, -0 and 0, NaN and infinities;
// more distinct points than the slots, so slots are taken over.  The sweep queries that read the answers
// are compared too.
TEST(SweepKept, SolidAtKeptAnswersAreTheFreshOnes) {
    const Field f;
    const poly::SweepObstacles kept(f.obstacles, f.bounds);
    poly::SweepObstacles plain(f.obstacles, f.bounds);
    plain.keep_answers(false);
    std::vector<Point2> points{{0.0, 0.0}, {-0.0, 0.0}, {0.0, -0.0}, {NAN, 50}, {50, NAN}, {INFINITY, 50},
                               {50, -INFINITY}, {1e300, 1e300}, {100, 100}, {95, 100}, {105, 104}, {100, 104}};
    for (const Polygon& o : f.obstacles)
        for (std::size_t k = 0; k < o.size(); ++k) {
            const Point2 c = o[k], d = o[k + 1 == o.size() ? 0 : k + 1];
            points.push_back(c);
            points.push_back({0.5 * (c.x + d.x), 0.5 * (c.y + d.y)});
            points.push_back({std::nextafter(c.x, 0.0), c.y});
        }
    // Columns and rows of points: the same x (or y) in and out of material.
    for (int k = 0; k < 200; ++k) {
        points.push_back({50, 20.0 + 0.3 * k});
        points.push_back({20.0 + 0.4 * k, 93});
    }
    std::mt19937 rng(3);
    std::uniform_int_distribution<std::size_t> pick(0, points.size() - 1);
    int solid = 0;
    for (int t = 0; t < 20000; ++t) {
        const Point2 p = points[t < static_cast<int>(points.size()) ? static_cast<std::size_t>(t) : pick(rng)];
        const bool want = plain.solid_at(p);
        ASSERT_EQ(kept.solid_at(p), want) << t << " " << p.x << " " << p.y;
        solid += want;
        if (t % 4 == 0) {
            const Point2 q = points[pick(rng)];
            const std::vector<Point2> path{p, q};
            poly::SweepWitness wk, wp;
            ASSERT_EQ(kept.hits(path, 0.5, &wk), plain.hits(path, 0.5, &wp)) << t;
            ASSERT_TRUE(wk.obstacle == wp.obstacle && wk.edge == wp.edge) << t;
        }
    }
    EXPECT_GT(solid, 3000);
    EXPECT_LT(solid, 17000);
}

// witness_hits as the segment distances alone decide it: any segment nearer to the witness edge than r
// less the rounding margin.
bool witness_by_segments(const Polygon& o, std::size_t edge, std::span<const Point2> path, double r) {
    if (path.size() < 2 || !(r > 0) || !std::isfinite(r)) return false;
    double scale = 0;
    for (const Point2& q : o) scale = std::isnan(q.x + q.y) ? NAN : std::max({scale, std::abs(q.x), std::abs(q.y)});
    if (!std::isfinite(scale)) return false;
    for (const Point2& q : path) scale = std::max({scale, std::abs(q.x), std::abs(q.y)});
    if (!std::isfinite(scale)) return false;
    const double mu = 4e-9 * (1 + r + scale);
    const Point2 c = o[edge], d = o[edge + 1 == o.size() ? 0 : edge + 1];
    for (std::size_t s = 0; s + 1 < path.size(); ++s)
        if (line::get_segment_segment_distance(path[s], path[s + 1], c, d) < r - mu) return true;
    return false;
}

// The witness test's quick look at path[1] must agree with the segment distances: points just inside and
// just outside r less the margin from an edge, beyond an edge's end on its line, on the edge, on edges
// shorter than the parameter tolerance, after zero-length steps, and at huge or NaN coordinates.
TEST(SweepKept, WitnessQuickLookAgreesWithTheSegments) {
    std::vector<Polygon> obstacles{rect(0, 0, 10, 10), {{20, 0}, {20 + 5e-7, 0}, {20, 5e-7}},
                                   {{1e12, 0}, {1e12 + 10, 0}, {1e12, 10}}, rect(30, 0, 30 + 1e-13, 1e-13)};
    const auto bounds = poly::compute_polygon_bounds(obstacles);
    const poly::SweepObstacles set(obstacles, bounds);
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int agreed_true = 0, t = 0;
    for (std::uint32_t i = 0; i < obstacles.size(); ++i) {
        const Polygon& o = obstacles[i];
        for (std::uint32_t k = 0; k < o.size(); ++k) {
            const Point2 c = o[k], d = o[k + 1 == o.size() ? 0 : k + 1];
            const double len = std::hypot(d.x - c.x, d.y - c.y);
            const Point2 n{len > 0 ? (c.y - d.y) / len : 0.0, len > 0 ? (d.x - c.x) / len : 1.0};
            double obstacle_scale = 0;
            for (const Point2& q : o) obstacle_scale = std::max({obstacle_scale, std::abs(q.x), std::abs(q.y)});
            for (const double r : {1.0, 0.25, 1e-3}) {
                for (int trial = 0; trial < 40; ++trial) {
                    const double f = trial < 8 ? 0.5 : trial < 12 ? -0.3 - unit(rng) : trial < 16 ? 1.3 + unit(rng) : unit(rng);
                    const double spread = 2 * unit(rng);
                    // path[1] at `off` from the edge's line; the margin mu is that of the finished path.
                    const auto build = [&](double mu, double scale) {
                        const double off = trial % 4 == 0 ? r - mu - 0.5e-10 * (1 + scale)
                                           : trial % 4 == 1 ? r - mu + 0.5e-10 * (1 + scale)
                                           : trial % 4 == 2 ? 0.0
                                                            : r * spread;
                        const Point2 b{c.x + f * (d.x - c.x) + off * n.x, c.y + f * (d.y - c.y) + off * n.y};
                        const Point2 a = trial % 5 == 0 ? b : Point2{b.x + 3 * r * n.x + r, b.y + 3 * r * n.y};
                        std::vector<Point2> path{a, b};
                        if (trial % 3 == 0) path.push_back({b.x + 4 * r * n.x, b.y + 4 * r * n.y});
                        return path;
                    };
                    const auto scale_of = [&](const std::vector<Point2>& path) {
                        double scale = obstacle_scale;
                        for (const Point2& q : path) scale = std::max({scale, std::abs(q.x), std::abs(q.y)});
                        return scale;
                    };
                    std::vector<Point2> path = build(0, obstacle_scale);
                    for (int pass = 0; pass < 2; ++pass) {
                        const double scale = scale_of(path);
                        path = build(4e-9 * (1 + r + scale), scale);
                    }
                    if (trial == 39) path[0].x = NAN;
                    const poly::SweepWitness w{i, k};
                    const bool want = witness_by_segments(o, k, path, r);
                    ASSERT_EQ(set.witness_hits(w, path, r), want) << i << " " << k << " " << r << " " << trial;
                    agreed_true += want;
                    ++t;
                }
            }
        }
    }
    EXPECT_GT(agreed_true, t / 4);
    EXPECT_LT(agreed_true, t);
}

// The ring grid's nearest vertex is the plain scan's, on rings meant to break it: a regular polygon around
// its centre (every vertex ties up to rounding), repeated vertices, a ring along one line, one point
// repeated, query points on vertices, on cell boundaries, far outside, NaN and huge, and rings beyond the
// gridded range.
TEST(SweepKept, RingGridNearestIsThePlainScans) {
    std::mt19937 rng(12);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<std::vector<Point2>> rings;
    for (const int n : {16, 40, 400, 3000}) {
        std::vector<Point2> regular, wobbly, doubled, flat, tilted;
        for (int k = 0; k < n; ++k) {
            const double a = 2 * M_PI * k / n;
            regular.push_back({30 * std::cos(a), 30 * std::sin(a)});
            wobbly.push_back({100 + 40 * std::cos(a) * (1 + 0.3 * std::sin(5 * a)), 50 + 25 * std::sin(a)});
            flat.push_back({0.01 * k, 7.0});
            tilted.push_back({1e6 + 3.0 * (k % 97), -2e6 + 0.5 * k});
        }
        doubled = wobbly;
        for (int k = 0; k < n; k += 3) doubled.insert(doubled.begin() + k, doubled[static_cast<std::size_t>(k)]);
        rings.insert(rings.end(), {regular, wobbly, doubled, flat, tilted});
    }
    rings.push_back(std::vector<Point2>(20, Point2{3, 4}));
    std::vector<Point2> huge = rings[1];
    for (auto& p : huge) p = {p.x * 1e149, p.y * 1e149};
    rings.push_back(huge);
    std::vector<Point2> with_nan = rings[1];
    with_nan[5].x = NAN;
    rings.push_back(with_nan);
    for (const auto& ring : rings) {
        const adaptive::RingVertexGrid grid(ring);
        std::vector<Point2> queries{{0, 0}, {NAN, 1}, {1e200, 0}, {-1e5, 3e5}, ring[0], ring[ring.size() / 2],
                                    {std::nextafter(ring[1].x, 1e300), ring[1].y}};
        double x0 = ring[0].x, x1 = x0, y0 = ring[0].y, y1 = y0;
        for (const Point2& p : ring)
            if (std::isfinite(p.x)) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        for (int t = 0; t < 300; ++t) {
            const double fx = 0.5 + 0.8 * u(rng), fy = 0.5 + 0.8 * u(rng);
            queries.push_back({x0 + fx * (x1 - x0), y0 + fy * (y1 - y0)});
            // Halfway between two neighbouring vertices: the two tie.
            const std::size_t k = static_cast<std::size_t>(t) % (ring.size() - 1);
            queries.push_back({0.5 * (ring[k].x + ring[k + 1].x), 0.5 * (ring[k].y + ring[k + 1].y)});
        }
        for (const Point2& q : queries)
            ASSERT_EQ(grid.nearest(ring, q), adaptive::nearest_ring_vertex(ring, q))
                << ring.size() << " " << ring[0].x << " " << q.x << " " << q.y;
    }
}

// The frontier route keeps its ring edges' boundary answers while the travel set and the boundary stand:
// every route must be the one planned with the plain whole-path tests, for a boundary the rings cross, the
// stock boundary, and the two taking turns under one serial (the kept answers of one must not serve the
// other).
TEST(SweepKept, FrontierBoundaryAnswersFollowTheBoundary) {
    using kelvane::ops::part::Part;
    const double w = 120, h = 80;
    PolygonGroup islands;
    for (int i = 0; i < 3; ++i) {
        Polygon oct = ring(25 + 35 * i, 20, 3.5, 8, 0.0);
        islands.push_back({oct.rbegin(), oct.rend()});
    }
    const PolygonGroup cleared{rect(2, 2, 118, 40), rect(20, 40, 34, 74), rect(70, 40, 84, 74)};
    const Part part = Part::from_polygons_initial(rect(0, 0, w, h), islands, cleared, {w, h});
    const auto& face = *part.face("");
    adaptive::AdaptiveClearingSpec spec;
    spec.tool_radius = 3.0;
    spec.target_z = -5.0;
    spec.safe_z = 2.0;
    spec.tolerance = 0.1;
    const auto obstacles = adaptive::travel_obstacles(face.cleared, face, spec.tool_radius);
    const auto bounds = poly::compute_polygon_bounds(obstacles);
    const poly::SweepObstacles sweep(obstacles, bounds);
    // A boundary cutting through the cleared ground (its right part and the top of one finger), and the stock.
    const Polygon cut{{0, 0}, {92, 0}, {92, 30}, {100, 30}, {100, 0}, {120, 0}, {120, 64}, {0, 64}};
    const Polygon& stock = face.stock_region.boundary;
    const std::uint64_t serial = std::uint64_t{1} << 62;
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> ux(5, 115), uy(5, 37);
    int frontier = 0, fenced_out = 0;
    for (int t = 0; t < 300; ++t) {
        const Polygon& boundary = (t / 3) % 2 ? cut : stock;
        const adaptive::RouteRequest plain{spec, obstacles, bounds, face, nullptr, &boundary, &sweep, &face.cleared};
        const adaptive::RouteRequest keeping{spec, obstacles, bounds, face, nullptr, &boundary, &sweep, &face.cleared,
                                             serial};
        const Point3 from{ux(rng), uy(rng), -5}, to{ux(rng), uy(rng), -5};
        adaptive::RouteDetails want_details{}, got_details{};
        const auto want = adaptive::optimize_route(plain, from, to, want_details);
        const auto got = adaptive::optimize_route(keeping, from, to, got_details);
        ASSERT_EQ(got.has_value(), want.has_value()) << t;
        ASSERT_EQ(got_details, want_details) << t;
        if (!want) continue;
        ASSERT_EQ(got->first, want->first) << t;
        ASSERT_EQ(got->second.size(), want->second.size()) << t;
        for (std::size_t k = 0; k < got->second.size(); ++k)
            ASSERT_TRUE(bits(got->second[k].x) == bits(want->second[k].x) &&
                        bits(got->second[k].y) == bits(want->second[k].y))
                << t << " " << k;
        frontier += want->first == adaptive::RouteSource::Frontier;
        if (&boundary == &cut && want_details[1] == adaptive::route_detail::frontier_collide) {
            const adaptive::RouteRequest in_stock{spec, obstacles, bounds, face, nullptr, &stock, &sweep, &face.cleared};
            std::uint8_t detail = 0;
            fenced_out += adaptive::routing_chain().entries[1].strategy->find_route(in_stock, from, to, detail).has_value();
        }
    }
    // Frontier routes were found, and some were refused by the cutting boundary alone.
    EXPECT_GT(frontier, 20) << fenced_out;
    EXPECT_GT(fenced_out, 5) << frontier;
}

}  // namespace

}  // namespace test_sweep_kept
