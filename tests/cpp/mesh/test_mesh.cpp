// The mesh records, the prism helpers and the ear clipping on inputs Python does not reach directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "mesh/ear_clip.hpp"
#include "mesh/prism.hpp"
#include "mesh/solid.hpp"
#include "mesh/types.hpp"

namespace test_mesh {

namespace {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
namespace mesh = kelvane::mesh;

TEST(MeshRecords, SolidMeshIndexRange) {
    mesh::SolidMesh s;
    // With no triangles there is no index to be out of range, even though there are no positions
    // either.
    EXPECT_TRUE(s.indices_in_range());
    s.positions = {{0, 0, 0}};
    s.triangles = {{0, 1, 2}};
    EXPECT_FALSE(s.indices_in_range());
    s.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    EXPECT_TRUE(s.indices_in_range());
    // Index 3 equals the number of positions, the smallest value that is out of range.
    s.triangles.push_back({2, 3, 0});
    EXPECT_FALSE(s.indices_in_range());
    // The size is the number of triangles, here two, not that of the three positions.
    EXPECT_EQ(s.size(), 2u);
    mesh::SolidMesh copy = s;
    EXPECT_EQ(copy, s);
    copy.positions[0].z = 1;
    EXPECT_NE(copy, s);
}

TEST(MeshRecords, BoundaryTags) {
    EXPECT_EQ(sizeof(mesh::BoundaryTag), 1u);
    EXPECT_STREQ(mesh::boundary_tag_name(mesh::BoundaryTag::outer), "outer");
    EXPECT_STREQ(mesh::boundary_tag_name(mesh::BoundaryTag::inner), "inner");
    EXPECT_STREQ(mesh::boundary_tag_name(mesh::BoundaryTag::free), "free");
    mesh::TriangleMesh a{{{0, 0}, {1, 0}, {0, 1}}, {{0, 1, 2}}, {-1, -1, -1},
                         {mesh::BoundaryTag::outer, mesh::BoundaryTag::inner, mesh::BoundaryTag::free}};
    mesh::TriangleMesh b = a;
    EXPECT_EQ(a, b);
    b.boundary_tags[2] = mesh::BoundaryTag::outer;
    EXPECT_NE(a, b);
}

// The first count contributes two vertices per unit and the second four, and the total must stay
// below 2^32.
TEST(Prism, IndexLimit) {
    constexpr std::size_t max = std::numeric_limits<std::uint32_t>::max();
    EXPECT_TRUE(mesh::prism_fits_32bit_indices(0, 0));
    EXPECT_TRUE(mesh::prism_fits_32bit_indices(max / 2, 0));       // 2^32 - 2 vertices
    EXPECT_FALSE(mesh::prism_fits_32bit_indices(max / 2 + 1, 0));  // 2^32
    EXPECT_TRUE(mesh::prism_fits_32bit_indices(1, max / 4));       // 2 + 2^32 - 4
    EXPECT_FALSE(mesh::prism_fits_32bit_indices(2, max / 4));      // 2^32
    EXPECT_FALSE(mesh::prism_fits_32bit_indices(0, max / 4 + 1));
    // Counts whose products would wrap a 64-bit size are refused, not wrapped into range.
    EXPECT_FALSE(mesh::prism_fits_32bit_indices(std::size_t{1} << 63, 0));
    // Four times 2^62 is 2^64, which wraps to 0 in 64 bits and would look like an empty mesh.
    EXPECT_FALSE(mesh::prism_fits_32bit_indices(0, std::size_t{1} << 62));
    EXPECT_FALSE(mesh::prism_fits_32bit_indices(std::numeric_limits<std::size_t>::max(),
                                                std::numeric_limits<std::size_t>::max()));
}

TEST(Prism, ToCcw) {
    const Polygon square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const Polygon reversed(square.rbegin(), square.rend());
    EXPECT_EQ(mesh::to_ccw(square), square);
    // The whole list is reversed, so the ring also starts at the vertex that was last before.
    EXPECT_EQ(mesh::to_ccw(reversed), square);
    EXPECT_TRUE(mesh::to_ccw(Polygon{}).empty());
    const Polygon flat{{0, 0}, {2, 0}, {1, 0}};
    // A ring of zero area has no orientation and keeps its order.
    EXPECT_EQ(mesh::to_ccw(flat), flat);
    const double nan = std::nan("");
    const Polygon with_nan{{0, 0}, {0, 1}, {1, nan}};  // area not a number: unchanged
    const Polygon got = mesh::to_ccw(with_nan);
    ASSERT_EQ(got.size(), 3u);
    // One coordinate is compared instead of the whole polygon, because NaN never equals itself.
    EXPECT_EQ(got[1].y, 1.0);
}

TEST(Prism, RingWalls) {
    mesh::PrismMesh m;
    // The repeated point (1,0) makes one of the four edges zero-length. The closing edge from
    // (1,1) back to (0,0) counts as an edge.
    const Polygon ring{{0, 0}, {1, 0}, {1, 0}, {1, 1}};
    mesh::push_ring_walls(m, ring, true, 2.0, 0.5, 1.0);
    // The zero-length edge gets no quad: three quads, each addressing its own four vertices.
    ASSERT_EQ(m.vertex_count(), 12u);
    ASSERT_EQ(m.indices.size(), 18u);
    for (std::uint32_t q = 0; q < 3; ++q) {
        const std::uint32_t o = 4 * q;
        // Both triangles share the diagonal from o to o + 2.
        const std::vector<std::uint32_t> want{o + 2, o + 1, o, o + 2, o, o + 3};
        EXPECT_EQ(std::vector<std::uint32_t>(m.indices.begin() + 6 * q, m.indices.begin() + 6 * q + 6), want);
    }
    // Flipped: the first edge (0,0)->(1,0) of a counter-clockwise hole faces +y, into the hole.
    EXPECT_EQ(m.normals[0], 0.0f);
    EXPECT_EQ(m.normals[1], 1.0f);
    // Positions are flat x, y, z triples, so index 2 is the height of the first vertex and index 8
    // that of the third.
    EXPECT_EQ(m.positions[2], 0.5f);
    EXPECT_EQ(m.positions[8], 2.0f);
    mesh::PrismMesh empty;
    mesh::push_ring_walls(empty, Polygon{}, false, 0, -1, 1);
    EXPECT_EQ(empty, mesh::PrismMesh{});
}

// ---- ear clipping ------------------------------------------------------------------------------

double cross(Point2 o, Point2 a, Point2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Shoelace sum, positive for a counter-clockwise ring. The modulo joins the last point to the
// first, so rings are given without repeating the start.
double signed_area(const Polygon& r) {
    double s = 0;
    for (std::size_t i = 0; i < r.size(); ++i) s += r[i].x * r[(i + 1) % r.size()].y - r[i].y * r[(i + 1) % r.size()].x;
    return s / 2;
}

// Input in the form ear_clip takes: the outer ring's points followed by those of the holes, with
// starts holding the index of each hole's first point. The area is that of the outer ring minus
// the holes, which is right only if the holes lie inside it and do not overlap.
struct Region {
    std::vector<Point2> flat;
    std::vector<std::size_t> starts;
    double area = 0;
};

// An outer ring plus holes, flattened.
Region region(const Polygon& outer, const std::vector<Polygon>& holes) {
    Region r;
    r.flat = outer;
    r.area = std::fabs(signed_area(outer));
    for (const auto& h : holes) {
        // Recorded before the insertion, while the size is still the index the hole's first point
        // will get.
        r.starts.push_back(r.flat.size());
        r.flat.insert(r.flat.end(), h.begin(), h.end());
        r.area -= std::fabs(signed_area(h));
    }
    return r;
}

// Every index in range, every triangle counter-clockwise with positive area; returns the area covered.
double check_triangles(const std::vector<Point2>& pts, const std::vector<std::uint32_t>& tri) {
    EXPECT_EQ(tri.size() % 3, 0u);
    double sum = 0;
    for (std::size_t t = 0; t + 2 < tri.size(); t += 3) {
        EXPECT_LT(tri[t], pts.size());
        EXPECT_LT(tri[t + 1], pts.size());
        EXPECT_LT(tri[t + 2], pts.size());
        // EXPECT_LT records a failure but carries on, so this return prevents the out-of-range
        // read below. The -1 also fails the callers' own checks on the area.
        if (tri[t] >= pts.size() || tri[t + 1] >= pts.size() || tri[t + 2] >= pts.size()) return -1;
        const double c = cross(pts[tri[t]], pts[tri[t + 1]], pts[tri[t + 2]]);
        EXPECT_GT(c, 0);
        // The cross product is twice the triangle's area.
        sum += c / 2;
    }
    return sum;
}

Polygon circle(double cx, double cy, double r, int n, bool clockwise) {
    Polygon p;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n * (clockwise ? -1 : 1);
        p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return p;
}

TEST(EarClip, SquareAndTriangle) {
    const std::vector<Point2> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const auto t = mesh::ear_clip(square, {});
    EXPECT_EQ(t.size(), 6u);
    EXPECT_DOUBLE_EQ(check_triangles(square, t), 100.0);
    // A clockwise ring must still give counter-clockwise triangles, which check_triangles demands.
    const std::vector<Point2> cw{{0, 0}, {0, 10}, {10, 0}};
    EXPECT_DOUBLE_EQ(check_triangles(cw, mesh::ear_clip(cw, {})), 50.0);
}

// Many holes in a grid: the bridges are found through the y-bands (also where long comb teeth force
// fewer bands); the triangles must still cover exactly the region.
TEST(EarClip, ManyHolesCoverTheRegion) {
    for (bool comb : {false, true}) {
        Polygon outer;
        if (comb) {
            // A comb of 400 teeth 1000 high: every tooth edge spans the whole height.
            outer.push_back({0, -1000});
            for (int i = 0; i < 400; ++i) {
                outer.push_back({2.0 * i + 0.0, 1000});
                outer.push_back({2.0 * i + 1.0, 1000});
                outer.push_back({2.0 * i + 1.0, 0});
                outer.push_back({2.0 * i + 2.0, 0});
            }
            outer.push_back({800, -1000});
            // (clockwise as listed)
        } else {
            outer = circle(0, 0, 1000, 5000, false);
        }
        std::vector<Polygon> holes;
        for (int i = 0; i < 20; ++i)
            for (int j = 0; j < 20; ++j) {
                // The spacing keeps the holes disjoint and inside the outline, as the expected
                // area requires. In the disc, centres are 63 apart with radius 20, and the
                // farthest is about 849 from the origin, within the radius of 1000. In the comb,
                // the holes stay in the solid strip below y = 0.
                const double cx = comb ? 20 + 38.0 * i : -600 + 63.0 * i;
                const double cy = comb ? -950 + 45.0 * j : -600 + 63.0 * j;
                if (comb && cy > -20) continue;
                // Holes have 5 to 11 sides and alternate in direction, so the result must not
                // depend on how a hole is wound.
                holes.push_back(circle(cx, cy, comb ? 10 : 20, 5 + (i + j) % 7, (i + j) % 2 == 0));
            }
        const Region r = region(outer, holes);
        const auto t = mesh::ear_clip(r.flat, r.starts);
        EXPECT_NEAR(check_triangles(r.flat, t), r.area, 1e-6 * r.area) << comb;
        // A simple ring of n points gives n - 2 triangles, and the bridge to each hole adds two
        // points. A square with one square hole would give 8 + 2 - 2 = 8.
        EXPECT_EQ(t.size() / 3, r.flat.size() + 2 * holes.size() - 2) << comb;
    }
}

TEST(EarClip, HoleStartsOutOfOrderAreClamped) {
    // Four points of an outer square, then four of a square hole, so {4} would be the regular
    // start. The lists below descend, repeat, or reach the point count of 8 and beyond.
    const std::vector<Point2> pts{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {2, 2}, {4, 2}, {4, 4}, {2, 4}};
    for (const std::vector<std::size_t>& starts : std::vector<std::vector<std::size_t>>{
             {4, 2}, {4, 100}, {100}, {0}, {8}, {4, 4, 4}, {6, 4}}) {
        const auto t = mesh::ear_clip(pts, starts);
        // Only validity is required: indices in range and positive triangles. An empty result
        // passes with a sum of 0.
        EXPECT_GE(check_triangles(pts, t), 0.0);
    }
    // No outer ring at all: nothing to triangulate.
    EXPECT_TRUE(mesh::ear_clip(pts, std::vector<std::size_t>{0}).empty());
}

TEST(EarClip, DegenerateInputYieldsValidTrianglesOrNone) {
    const double nan = std::nan(""), inf = INFINITY;
    const std::vector<std::vector<Point2>> cases{
        {},
        {{0, 0}, {1, 1}},
        {{0, 0}, {1, 1}, {2, 2}, {3, 3}},
        {{5, 5}, {5, 5}, {5, 5}, {5, 5}},
        {{nan, nan}, {nan, 0}, {0, nan}},
        {{0, 0}, {inf, 0}, {10, 0}, {10, 10}, {-inf, inf}, {0, 10}},
        {{0, 0}, {10, 10}, {10, 0}, {0, 10}},  // bow tie
        {{0, 0}, {10, 0}, {0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
    };
    for (const auto& pts : cases) EXPECT_GE(check_triangles(pts, mesh::ear_clip(pts, {})), 0.0);
    // Non-finite points are skipped: the square around them is still covered.
    const std::vector<Point2> square_nan{{0, 0}, {nan, 3}, {10, 0}, {10, 10}, {inf, 1}, {0, 10}};
    // The returned indices address the list as passed in, including the skipped points, since they
    // are looked up in square_nan itself.
    EXPECT_DOUBLE_EQ(check_triangles(square_nan, mesh::ear_clip(square_nan, {})), 100.0);
}

TEST(EarClip, RandomSelfCrossingRingsTerminate) {
    // A fixed seed keeps the sequence of engine values the same on each run.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 100);
    for (std::size_t size : {3u, 10u, 100u, 1000u, 5000u}) {
        Region r;
        for (std::size_t i = 0; i < size; ++i) r.flat.push_back({u(rng), u(rng)});
        // One five-point hole for every 20 outer points: none for sizes 3 and 10, and 250 for
        // 5000. Holes may cross each other and the outer ring, so no area is known and r.area
        // stays unset.
        for (std::size_t h = 0; h < size / 20; ++h) {
            r.starts.push_back(r.flat.size());
            for (int k = 0; k < 5; ++k) r.flat.push_back({u(rng), u(rng)});
        }
        EXPECT_GE(check_triangles(r.flat, mesh::ear_clip(r.flat, r.starts)), 0.0) << size;
    }
}

TEST(EarClip, ExtremeScales) {
    for (double scale : {1e-310, 1e-300, 1e300, 1.5e308}) {
        // The fourth point dents the top edge inward, so the ring is concave and not every corner
        // can be clipped.
        const std::vector<Point2> pts{{0, 0}, {scale, 0}, {scale, scale}, {0.5 * scale, 0.25 * scale}, {0, scale}};
        const auto t = mesh::ear_clip(pts, {});
        // Five points give three triangles, or nine indices. Only the count is checked, because
        // the products in cross would underflow to zero at 1e-310 and overflow at 1e300.
        EXPECT_EQ(t.size(), 9u) << scale;
    }
}

}  // namespace

}  // namespace test_mesh
