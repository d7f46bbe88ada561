// The triangulation adapter, the banded ring containment, build_adjacency and the refusals of remesh on
// meshes Python cannot build.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <random>

#include "geo/shape/polygon/point_in_polygon.hpp"
#include "mesh/build.hpp"
#include "geo/cdt.hpp"
#include "mesh/cdt.hpp"
#include "mesh/remesh.hpp"
#include "mesh/ring_locator.hpp"

namespace test_mesh_triangulation {

namespace {

using kelvane::KelvaneError;
using kelvane::geo::Point2;
using kelvane::geo::Polygon;
namespace mesh = kelvane::mesh;
using kelvane::geo::shape::polygon::locate_point_in_polygon;
using kelvane::geo::shape::polygon::PointLocation;
using Tri = std::array<std::size_t, 3>;

double orient(Point2 a, Point2 b, Point2 c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

TEST(Cdt, RepeatedPositionsAndRefusals) {
    mesh::Cdt cdt;
    const auto a = cdt.insert({0, 0});
    const auto b = cdt.insert({1, 0});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, 0u);
    EXPECT_EQ(*b, 1u);
    EXPECT_EQ(cdt.insert({0, 0}).value(), 0u);
    EXPECT_EQ(cdt.vertex_count(), 2u);
    for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        EXPECT_EQ(cdt.insert({bad, 0}).error(), mesh::CdtError::refused);
        EXPECT_EQ(cdt.insert({0, bad}).error(), mesh::CdtError::refused);
    }
    // A refusal leaves the triangulation usable; collinear points give no face.
    EXPECT_EQ(cdt.insert({2, 0}).value(), 2u);
    EXPECT_TRUE(cdt.faces().value().empty());
    EXPECT_TRUE(cdt.add_constraint(0, 0).has_value());
    EXPECT_EQ(cdt.add_constraint(0, 7).error(), mesh::CdtError::failed);
    EXPECT_EQ(cdt.insert({1, 1}).value(), 3u);
    const auto faces = cdt.faces().value();
    ASSERT_EQ(faces.size(), 2u);
    const Point2 pos[] = {{0, 0}, {1, 0}, {2, 0}, {1, 1}};
    for (const auto& f : faces) EXPECT_GT(orient(pos[f[0]], pos[f[1]], pos[f[2]]), 0);
}

TEST(Cdt, CrossingConstraintsFailAndBreakTheTriangulation) {
    mesh::Cdt cdt;
    std::vector<mesh::Cdt::Vertex> v;
    for (Point2 p : {Point2{0, 0}, Point2{2, 2}, Point2{2, 0}, Point2{0, 2}, Point2{1, 1}}) v.push_back(cdt.insert(p).value());
    // A constraint through a vertex and one sharing an end are no crossing.
    ASSERT_TRUE(cdt.add_constraint(v[0], v[1]).has_value());
    ASSERT_TRUE(cdt.add_constraint(v[0], v[1]).has_value());
    ASSERT_TRUE(cdt.add_constraint(v[1], v[2]).has_value());
    mesh::Cdt other;
    std::vector<mesh::Cdt::Vertex> w;
    for (Point2 p : {Point2{0, 0}, Point2{2, 2}, Point2{2, 0}, Point2{0, 2}}) w.push_back(other.insert(p).value());
    ASSERT_TRUE(other.add_constraint(w[0], w[1]).has_value());
    EXPECT_EQ(other.add_constraint(w[2], w[3]).error(), mesh::CdtError::crossing);
    EXPECT_EQ(other.insert({5, 5}).error(), mesh::CdtError::failed);
    EXPECT_EQ(other.faces().error(), mesh::CdtError::failed);
}

TEST(Cdt, InsertAllMatchesOneByOne) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(0, 30);
    std::vector<Point2> pts;
    for (int k = 0; k < 400; ++k) pts.push_back({double(d(rng)), double(d(rng))});  // many repeats
    pts.push_back({std::nan(""), 1});
    mesh::Cdt one, all;
    std::vector<mesh::Cdt::Vertex> ids;
    ASSERT_TRUE(all.insert_all(pts, ids).has_value());
    ASSERT_EQ(ids.size(), pts.size());
    EXPECT_EQ(ids.back(), mesh::Cdt::k_refused);
    std::map<std::pair<double, double>, mesh::Cdt::Vertex> first_id;
    for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
        const auto [it, fresh] = first_id.emplace(std::pair{pts[k].x, pts[k].y}, ids[k]);
        EXPECT_EQ(it->second, ids[k]);  // one vertex per position
        one.insert(pts[k]).value();
    }
    EXPECT_EQ(all.vertex_count(), first_id.size());
    EXPECT_EQ(all.faces().value().size(), one.faces().value().size());
}

// Point sets for the insertion before any constraint: integer grids (co-circular cells, collinear rows
// along the hull), rounded grids beside a wavy ring, points on one line first, points arriving outside
// the hull, a fan of points on a circle with its centre last, and a flip cascade past the depth where
// the engine switches from recursion to a loop.
std::vector<std::vector<Point2>> insertion_cases() {
    std::vector<std::vector<Point2>> out;
    std::mt19937 rng(11);
    std::vector<Point2> grid;
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 30; ++j) grid.push_back({double(i), double(j)});
    std::shuffle(grid.begin(), grid.end(), rng);
    for (int k = 0; k < 40; ++k) grid.push_back(grid[k * 7]);  // repeats
    out.push_back(grid);
    std::vector<Point2> rounded;
    for (int k = 0; k < 300; ++k) {
        const double t = k * 2 * 3.14159265358979 / 300, r = 1 + 0.05 * std::sin(17 * t);
        rounded.push_back({40 * r * std::cos(t), 10 * r * std::sin(t)});
    }
    for (int i = 1; i < 40; ++i)
        for (int j = 1; j < 10; ++j) rounded.push_back({-40 + i * (80.0 / 40), -10 + j * (20.0 / 10)});
    out.push_back(rounded);
    std::vector<Point2> line_first;
    for (int k = 0; k < 50; ++k) line_first.push_back({double(k), 2.0 * k});
    for (int k = 0; k < 50; ++k) line_first.push_back({double(k), 2.0 * k + (k % 2 ? 1 : -1)});
    out.push_back(line_first);
    std::vector<Point2> outward;
    for (int k = 0; k < 300; ++k) {
        const double t = k * 0.7, r = 1 + k * 0.5;
        outward.push_back({r * std::cos(t), r * std::sin(t)});
    }
    out.push_back(outward);
    std::vector<Point2> fan;
    for (int k = 0; k < 600; ++k) {
        const double t = k * 3.14159265358979 / 600;
        fan.push_back({100 * std::cos(t), 100 * std::sin(t)});
    }
    fan.push_back({0, 0.5});
    out.push_back(fan);
    // A far point and a row: the triangulation is a fan, and a point below the row's middle lies in the
    // circumcircles of some three hundred of its triangles in a row, a flip cascade deeper than 100.
    std::vector<Point2> row = {{300, -1000}};
    for (int k = 0; k <= 600; ++k) row.push_back({double(k), 0});
    row.push_back({300.3, -20});
    out.push_back(row);
    return out;
}

struct CdtState {
    std::vector<mesh::Cdt::Vertex> ids;
    std::vector<mesh::Cdt::Face> faces;
    std::vector<std::array<std::int64_t, 3>> neighbors;
    std::vector<std::array<Point2, 3>> corners;
    bool operator==(const CdtState& o) const {
        auto same = [](const std::array<Point2, 3>& a, const std::array<Point2, 3>& b) {
            for (int k = 0; k < 3; ++k)
                if (a[k].x != b[k].x || a[k].y != b[k].y) return false;
            return true;
        };
        return ids == o.ids && faces == o.faces && neighbors == o.neighbors &&
               std::equal(corners.begin(), corners.end(), o.corners.begin(), o.corners.end(), same);
    }
};

// Inserts the points (all at once sorted, all at once in order, or one by one), then constraints from
// the first point to each of the next fifth (a star: none crosses another), then the first tenth of the
// points again, shifted.
std::vector<CdtState> run_insertion(const std::vector<Point2>& pts, int mode, bool engine_insertion) {
    mesh::Cdt cdt(engine_insertion);
    std::vector<CdtState> states;
    CdtState st;
    if (mode < 2) {
        EXPECT_TRUE(cdt.insert_all(pts, st.ids, mode == 0).has_value());
    } else {
        for (const Point2& p : pts) st.ids.push_back(cdt.insert(p).value());
    }
    auto snapshot = [&] {
        st.faces = cdt.faces(&st.neighbors, &st.corners).value();
        states.push_back(st);
    };
    snapshot();
    for (std::size_t k = 1; k < pts.size() / 5; ++k) EXPECT_TRUE(cdt.add_constraint(st.ids[0], st.ids[k]).has_value());
    snapshot();
    for (std::size_t k = 0; k < pts.size() / 10; ++k)
        if (auto v = cdt.insert({pts[k].x + 0.25, pts[k].y + 0.125})) st.ids.push_back(*v);
    snapshot();
    return states;
}

TEST(Cdt, UnconstrainedInsertionBuildsTheEngineTriangulation) {
    for (const auto& pts : insertion_cases())
        for (int mode = 0; mode < 3; ++mode) {
            const auto fast = run_insertion(pts, mode, false), plain = run_insertion(pts, mode, true);
            ASSERT_EQ(fast.size(), plain.size());
            for (std::size_t k = 0; k < fast.size(); ++k)
                ASSERT_TRUE(fast[k] == plain[k]) << pts.size() << " points, mode " << mode << ", stage " << k;
            EXPECT_FALSE(fast[0].faces.empty());
        }
}

// Rings with long vertical runs, horizontal edges, repeated points and collinear stretches, on small
// integers so that queries hit vertices and edges exactly.
std::vector<Polygon> hostile_rings() {
    std::vector<Polygon> rings;
    Polygon comb;
    for (int k = 0; k < 60; ++k) {
        comb.push_back({double(2 * k), 0});
        comb.push_back({double(2 * k), 40});
        comb.push_back({double(2 * k + 1), 40});
        comb.push_back({double(2 * k + 1), 1});
    }
    comb.push_back({120, -5});
    comb.push_back({0, -5});
    rings.push_back(comb);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> d(-20, 20);
    for (int r = 0; r < 20; ++r) {
        Polygon p;
        const int n = 3 + r * 7;
        for (int k = 0; k < n; ++k) p.push_back({double(d(rng)), double(d(rng))});
        if (r % 3 == 0) p.push_back(p.back());
        rings.push_back(p);
    }
    rings.push_back({{0, 0}, {10, 0}, {20, 0}, {20, 0.5}, {0, 0.5}});
    rings.push_back({{0, 0}, {1e-300, 0}, {1e-300, 1e-300}});
    rings.push_back({{0, 0}, {1, 1}});
    rings.push_back({{0, 0}, {std::nan(""), 1}, {2, 0}, {1, 3}});
    return rings;
}

std::vector<Point2> probes(const Polygon& ring) {
    std::vector<Point2> out = {{std::nan(""), 0}, {0, std::nan("")}, {INFINITY, 0}, {0, -INFINITY}};
    for (int y = -42; y <= 42; ++y)
        for (int x = -24; x <= 124; x += 1) out.push_back({x * 0.5, y * 0.5 + (x % 3 == 0 ? 0.25 : 0)});
    for (std::size_t k = 0; k < ring.size(); ++k) {
        const Point2 a = ring[k], b = ring[(k + 1) % ring.size()];
        out.push_back(a);
        out.push_back((a + b) * 0.5);
        out.push_back({a.x + 1e-12, a.y});
        out.push_back({(a.x + b.x) * 0.5, (a.y + b.y) * 0.5 + 1e-10});
    }
    out.push_back({1e-300, 5e-301});
    return out;
}

TEST(RingLocator, AnswersEqualThePlainTest) {
    for (const Polygon& ring : hostile_rings()) {
        const mesh::RingLocator loc(ring);
        for (const Point2& q : probes(ring))
            ASSERT_EQ(loc.locate(q.x, q.y), locate_point_in_polygon(ring, q.x, q.y))
                << ring.size() << " (" << q.x << ", " << q.y << ")";
    }
}

// Long slanted edges whose rounded crossing x falls outside their own x range: p.x + (r.x - p.x) = 0
// here although r.x = +-1e-17, so an edge must not be settled as clear of a query by its bare x range.
// Mirrored in x and y, at scales inside and outside the range the locator's margin covers, probed a
// few ulps either side of every vertex x.
TEST(RingLocator, SlantedEdgesKeepTheirRoundedCrossings) {
    std::vector<Polygon> rings;
    for (double scale : {1.0, 0x1p-300, 0x1p300, 0x1p520})
        for (double sx : {1.0, -1.0})
            for (double sy : {1.0, -1.0}) {
                Polygon base = {{1, -1e16}, {1e-17, 1}, {-1, 1}};
                Polygon ring;
                for (const Point2& q : base) ring.push_back({q.x * sx * scale, q.y * sy * scale});
                rings.push_back(ring);
                ring.push_back({-2 * sx * scale, 0.25 * sy * scale});  // a fourth vertex left of the slant
                rings.push_back(ring);
            }
    for (const Polygon& ring : rings) {
        const mesh::RingLocator loc(ring);
        std::vector<double> xs, ys;
        for (const Point2& v : ring) {
            double x = v.x;
            for (int k = 0; k < 6; ++k) x = std::nextafter(x, -INFINITY);
            for (int k = 0; k < 12; ++k, x = std::nextafter(x, INFINITY)) xs.push_back(x);
            xs.push_back(v.x * 0.5);
            ys.push_back(v.y);
        }
        const double top = std::max({ring[0].y, ring[1].y, ring[2].y}), bottom = std::min({ring[0].y, ring[1].y, ring[2].y});
        for (double t : {0.5, 0.25, 1e-3, 1 - 1e-9}) ys.push_back(bottom + (top - bottom) * t);
        for (double t : {0.5, 0.75, 1 - 1e-9}) ys.push_back(ring[1].y * t);
        for (double y : ys)
            for (double x : xs)
                ASSERT_EQ(loc.locate(x, y), locate_point_in_polygon(ring, x, y)) << ring[0].x << ": (" << x << ", " << y << ")";
    }
}

TEST(RingLocator, HolesAnswerAsAnyRing) {
    auto rings = hostile_rings();
    rings.erase(rings.begin());  // the comb covers the others
    for (int k = 0; k < 300; ++k) {  // many small holes, then the grid over them is fine-grained
        const double x = (k % 20) * 3.0 - 30, y = (k / 20) * 3.0 - 20;
        rings.push_back({{x, y}, {x + 2, y}, {x + 1, y + 2}});
    }
    const mesh::HoleLocator holes(rings);
    for (const Point2& q : probes(rings[5])) {
        bool any = false;
        for (const Polygon& r : rings) any = any || locate_point_in_polygon(r, q.x, q.y) != PointLocation::Outside;
        ASSERT_EQ(holes.in_any(q.x, q.y), any) << q.x << ", " << q.y;
    }
    EXPECT_FALSE(mesh::HoleLocator({}).in_any(0, 0));
}

// The pending-pair rule through a hash map, as a reference.
std::vector<std::int64_t> reference_adjacency(const std::vector<Tri>& tris) {
    std::vector<std::int64_t> out(tris.size() * 3, -1);
    std::map<std::pair<std::size_t, std::size_t>, std::pair<std::size_t, int>> pending;
    for (std::size_t t = 0; t < tris.size(); ++t)
        for (int e = 0; e < 3; ++e) {
            const std::size_t a = tris[t][e], b = tris[t][(e + 1) % 3];
            const auto key = std::pair{std::min(a, b), std::max(a, b)};
            if (auto it = pending.find(key); it != pending.end()) {
                out[3 * t + e] = static_cast<std::int64_t>(it->second.first);
                out[3 * it->second.first + it->second.second] = static_cast<std::int64_t>(t);
                pending.erase(it);
            } else {
                pending[key] = {t, e};
            }
        }
    return out;
}

TEST(BuildAdjacency, Examples) {
    EXPECT_EQ(mesh::build_adjacency(std::vector<Tri>{{0, 1, 2}, {2, 1, 3}}), (std::vector<std::int64_t>{-1, 1, -1, 0, -1, -1}));
    EXPECT_TRUE(mesh::build_adjacency({}).empty());
    // Five triangles on edge (0, 1): the first pairs with the second, the third with the fourth.
    const std::vector<Tri> five = {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {1, 0, 5}, {0, 1, 6}};
    const auto adj = mesh::build_adjacency(five);
    EXPECT_EQ(adj[0], 1);
    EXPECT_EQ(adj[3], 0);
    EXPECT_EQ(adj[6], 3);
    EXPECT_EQ(adj[9], 2);
    EXPECT_EQ(adj[12], -1);
}

TEST(BuildAdjacency, EqualsThePendingPairRule) {
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        // Few vertices make edges shared by many triangles, a fan makes one vertex's group large, and an
        // offset makes the indices sparse.
        const std::size_t vertices = 3 + round % 9 * 4;
        const std::size_t offset = round % 2 ? 0 : std::size_t{1} << 50;
        std::uniform_int_distribution<std::size_t> d(0, vertices - 1);
        std::vector<Tri> tris;
        for (int k = 0; k < 200; ++k) {
            std::size_t a = d(rng), b = d(rng), c = d(rng);
            if (round % 4 == 3) a = 0;
            tris.push_back({a + offset, b + offset, c + offset});
        }
        ASSERT_EQ(mesh::build_adjacency(tris), reference_adjacency(tris)) << round;
    }
}

TEST(Remesh, RefusesNonFiniteCoordinatesAndMalformedMeshes) {
    using mesh::BoundaryTag;
    mesh::TriangleMesh m;
    m.vertices = {{0, 0}, {1.7e308, 0}, {1.7e308, 1e308}};
    m.triangles = {{0, 1, 2}};
    m.adjacency = {-1, -1, -1};
    m.boundary_tags = {BoundaryTag::free, BoundaryTag::free, BoundaryTag::free};
    const std::vector<Point2> outer = {{0, 0}, {1.7e308, 0}, {1.7e308, 1.7e308}};
    // The midpoint of the edge from (1.7e308, 0) to (1.7e308, 1e308) overflows.
    EXPECT_EQ(mesh::remesh(m, outer, 1.0).error(), KelvaneError::runtime_error("mesh has a non-finite coordinate"));
    m.vertices = {{0, 0}, {1, 0}, {std::nan(""), 1}, {0, 1}};
    m.boundary_tags.push_back(BoundaryTag::free);
    m.triangles = {{0, 1, 3}};
    EXPECT_EQ(mesh::remesh(m, outer, 0.1).error(), KelvaneError::runtime_error("mesh has a non-finite coordinate"));
    // Nothing to split: the copy, whatever the vertices hold.
    const auto copy = mesh::remesh(m, outer, 10.0).value();
    EXPECT_EQ(copy.triangles, m.triangles);
    EXPECT_EQ(copy.vertices.size(), 4u);
    EXPECT_TRUE(std::isnan(copy.vertices[2].x));
    m.triangles = {{0, 1, 4}};
    EXPECT_EQ(mesh::remesh(m, outer, 0.1).error(), KelvaneError::runtime_error("mesh is malformed"));
    m.triangles = {{0, 1, 3}};
    m.boundary_tags.pop_back();
    EXPECT_EQ(mesh::remesh(m, outer, 0.1).error(), KelvaneError::runtime_error("mesh is malformed"));
}

TEST(BuildTriangleMesh, InsetTextsAndCounts) {
    const std::vector<Point2> square = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    EXPECT_EQ(mesh::build_triangle_mesh(square, {}, 1e20, 20).error(),
              KelvaneError::value_error("tool_radius 1e+20 leaves no area to mesh"));
    EXPECT_EQ(mesh::build_triangle_mesh(square, {}, -INFINITY, 20).error(),
              KelvaneError::value_error("tool_radius -inf leaves no area to mesh"));
    EXPECT_DOUBLE_EQ(mesh::uniform_min_angle(square, 5), 10);
    EXPECT_DOUBLE_EQ(mesh::uniform_min_angle({}, 5), 0.5);
    EXPECT_DOUBLE_EQ(mesh::uniform_min_angle(square, std::nan("")), 0.5);
}

}  // namespace

namespace {

// Hostile in-circle cases: exact rectangles and regular polygons on rounded grids (co-circular or within
// rounding of it), points far from the origin, tiny and huge scales, mixed exponents, zeros and repeats.
std::vector<std::array<Point2, 4>> circle_cases() {
    std::vector<std::array<Point2, 4>> out;
    std::mt19937_64 rng(83);
    std::uniform_real_distribution<double> u(-1, 1);
    const double offsets[] = {0, -510.25, 1e6, -3e9, 1e-13, 7.0 / 3.0};
    const double scales[] = {1, 5.1, 1e-7, 1e-150, 1e5, 1e150, 3.0 / 7.0};
    for (double o : offsets)
        for (double s : scales) {
            // Rounded grid points x_i = o + i·d, four corners of a cell (exactly co-circular) and
            // other quadruples of the grid, in every corner order.
            for (int trial = 0; trial < 40; ++trial) {
                std::array<Point2, 4> q;
                for (auto& p : q) {
                    const int i = static_cast<int>(u(rng) * 4), j = static_cast<int>(u(rng) * 4);
                    p = {o + i * s, o * 0.5 + j * s};
                }
                out.push_back(q);
            }
            for (int i = -3; i <= 3; ++i) {
                const double x0 = o + i * s, x1 = o + (i + 1) * s, y0 = -o + i * s * 0.5, y1 = -o + (i + 2) * s * 0.5;
                out.push_back({{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}});
                out.push_back({{{x0, y0}, {x1, y1}, {x1, y0}, {x0, y1}}});
                out.push_back({{{x1, y1}, {x0, y1}, {x0, y0}, {x1, y0}}});
            }
            // Near-circular points: a circle's points rounded, and random points nudged by an ulp.
            for (int trial = 0; trial < 40; ++trial) {
                std::array<Point2, 4> q;
                for (auto& p : q) {
                    const double a = u(rng) * 3.14159;
                    p = {o + s * std::cos(a), o + s * std::sin(a)};
                }
                out.push_back(q);
                q[3].x = std::nextafter(q[3].x, 1e300);
                out.push_back(q);
            }
            for (int trial = 0; trial < 40; ++trial) {
                std::array<Point2, 4> q;
                for (auto& p : q) p = {o + s * u(rng), o + s * u(rng)};
                out.push_back(q);
            }
        }
    // Rectangles (exactly co-circular) whose sides mix magnitudes, so the differences span from a few
    // bits to hundreds and some are not exact doubles; and the same with the fourth corner moved by an ulp.
    const double pool[] = {0,     1e-20,       -3e-7,      0.1,    1,          1 + 0x1p-52, -12345.678, 0x1p40 * 3,
                           0x1p52 + 1, 0x1p60 * 5 + 0x1p12, 0x1p61 + 0x1p9, 0x1p64 * 3 + 0x1p13, -1e15, 0x1p-30 * 7,
                           1e-200, 1e100};
    for (double x0 : pool)
        for (double x1 : pool)
            for (double y0 : pool)
                for (double y1 : pool) {
                    if (!(x0 < x1) || !(y0 < y1)) continue;
                    out.push_back({{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}});
                    out.push_back({{{x0, y0}, {x1, y0}, {x1, y1}, {std::nextafter(x0, -1e300), y1}}});
                    out.push_back({{{x0, y0}, {x1, y0}, {x1, y1}, {x0, std::nextafter(y1, 1e300)}}});
                }
    // Mixed exponents in one quadruple, zeros, repeated points and collinear points.
    out.push_back({{{0, 0}, {1e-300, 0}, {0, 1e-300}, {1e-300, 1e-300}}});
    out.push_back({{{1e-30, 0}, {500, 1e-20}, {0, 500}, {500, 500}}});
    out.push_back({{{0, 0}, {0, 0}, {1, 1}, {2, 2}}});
    out.push_back({{{0, 0}, {1, 0}, {2, 0}, {3, 0}}});
    out.push_back({{{0, 0}, {1, 1}, {2, 2}, {3, 3.0000000000000004}}});
    out.push_back({{{1e300, 1e300}, {-1e300, 1e300}, {-1e300, -1e300}, {1e300, -1e300}}});
    out.push_back({{{4.9e-324, 0}, {0, 4.9e-324}, {-4.9e-324, 0}, {0, -4.9e-324}}});
    // Exact differences more than a thousand bits apart: scaled for the largest, the smallest falls
    // below the doubles and must not read as zero (these points are not collinear).
    out.push_back({{{0, 0}, {1e300, 0}, {0, 1e-50}, {1e300, 2e-50}}});
    out.push_back({{{0, 0}, {1e300, 0}, {0, 1e-50}, {1e300, 1e-50}}});
    out.push_back({{{0, 0}, {0x1p-890, 0}, {0, 0x1p-1000}, {0x1p-890, 0x1p-999}}});
    return out;
}

}  // namespace

TEST(Cdt, CircleSideMatchesTheEnginePredicate) {
    std::size_t zeros = 0;
    for (const auto& q : circle_cases()) {
        // Every order of the four points, so each coordinate plays every role.
        std::array<int, 4> perm = {0, 1, 2, 3};
        do {
            const Point2 p = q[perm[0]], r = q[perm[1]], s = q[perm[2]], t = q[perm[3]];
            const int want = kelvane::geo::engine_circle_side(p, r, s, t);
            ASSERT_EQ(kelvane::geo::circle_side(p, r, s, t), want)
                << p.x << "," << p.y << " " << r.x << "," << r.y << " " << s.x << "," << s.y << " " << t.x << "," << t.y;
            zeros += want == 0;
        } while (std::next_permutation(perm.begin(), perm.end()));
    }
    EXPECT_GT(zeros, 1000u);  // the exactly co-circular cases are there
}

}  // namespace test_mesh_triangulation
