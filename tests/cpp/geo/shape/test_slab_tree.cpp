// The slab tree's containment answers against the plain scan of is_point_in_polygon, on rings chosen to
// break it (crossing and touching edges, repeated vertices, flat and near-flat edges, far-off and tiny
// coordinates) and queries chosen to sit on its boundaries (vertices, edges, every vertex y and the
// doubles beside them); and its work on a star, where y-buckets scan half the ring for every query.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>

#include "geo/shape/line.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polygon/prepared_ring.hpp"
#include "geo/shape/polygon/slab_tree.hpp"

namespace test_slab_tree {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
namespace poly = kelvane::geo::shape::polygon;

namespace {

Polygon star(int n, double outer, double inner, double cx = 0.0, double cy = 0.0) {
    Polygon p;
    for (int k = 0; k < n; ++k) {
        const double a = 2.0 * std::numbers::pi * k / n, r = k % 2 == 0 ? outer : inner;
        p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return p;
}

// Random points over the ring's box and a margin; every vertex and the doubles beside it; points on,
// and a rounding off, every edge; points at every vertex y (and beside it) across the box.
std::vector<Point2> hostile_queries(const Polygon& ring, std::mt19937& rng) {
    double x0 = ring[0].x, x1 = ring[0].x, y0 = ring[0].y, y1 = ring[0].y;
    for (const Point2& p : ring) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Point2> q;
    for (int i = 0; i < 2000; ++i)
        q.push_back({x0 + (x1 - x0) * (1.2 * unit(rng) - 0.1), y0 + (y1 - y0) * (1.2 * unit(rng) - 0.1)});
    const std::size_t n = ring.size();
    for (std::size_t k = 0; k < n; ++k) {
        const Point2 a = ring[k], b = ring[(k + 1) % n];
        for (const double dx : {-1.0, 0.0, 1.0})
            for (const double dy : {-1.0, 0.0, 1.0})
                q.push_back({dx == 0 ? a.x : std::nextafter(a.x, dx * 1e300), dy == 0 ? a.y : std::nextafter(a.y, dy * 1e300)});
        for (const double t : {0.5, 0.25, 1.0 / 3.0}) {
            const Point2 m{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
            q.push_back(m);
            q.push_back({std::nextafter(m.x, 1e300), m.y});
            q.push_back({std::nextafter(m.x, -1e300), m.y});
            q.push_back({m.x + 1e-10, m.y});
            q.push_back({m.x - 1e-10, m.y});
        }
        for (int i = 0; i < 3; ++i) {
            const double x = x0 + (x1 - x0) * unit(rng);
            q.push_back({x, a.y});
            q.push_back({x, std::nextafter(a.y, 1e300)});
            q.push_back({x, std::nextafter(a.y, -1e300)});
        }
        // The ray along an edge's line and through the vertex from the left.
        q.push_back({x0 - 1.0, a.y});
        q.push_back({std::nextafter(a.x, -1e300), a.y});
    }
    return q;
}

struct Ring {
    const char* name;
    Polygon ring;
};
void PrintTo(const Ring& r, std::ostream* os) { *os << r.name; }

std::vector<Ring> hostile_rings() {
    std::vector<Ring> out;
    out.push_back({"star", star(400, 40, 5)});
    out.push_back({"star far off", star(200, 40, 5, 1e6, -3e6)});
    out.push_back({"star of tiny size", star(200, 4e-7, 5e-8)});
    out.push_back({"clockwise star", [] { Polygon p = star(300, 40, 5); std::reverse(p.begin(), p.end()); return p; }()});
    // Every tooth's tip on one y, every valley on another: long lists of edges with one upper y.
    Polygon comb{{0, 0}, {40, 0}, {40, 10}};
    for (int t = 39; t >= 0; --t) comb.insert(comb.end(), {{t + 0.75, 10}, {t + 0.5, 0.5}, {t + 0.25, 10}});
    out.push_back({"comb with tips on one line", comb});
    // Edges crossing each other: a bowtie, a pentagram, a ring that doubles back over itself.
    out.push_back({"bowtie", {{0, 0}, {10, 10}, {10, 0}, {0, 10}}});
    out.push_back({"pentagram", [] {
                       Polygon p;
                       for (int k = 0; k < 5; ++k) {
                           const double a = 2.0 * std::numbers::pi * (2 * k) / 5;
                           p.push_back({10 * std::cos(a), 10 * std::sin(a)});
                       }
                       return p;
                   }()});
    out.push_back({"spiral doubling back", [] {
                       Polygon p;
                       for (int i = 0; i < 300; ++i) {
                           const double a = 0.1 * i, r = 1 + 0.05 * i;
                           p.push_back({r * std::cos(a), r * std::sin(a)});
                       }
                       for (int i = 299; i >= 0; --i) {
                           const double a = 0.1 * i + 0.5, r = 1.2 + 0.05 * i;
                           p.push_back({r * std::cos(a), r * std::sin(a)});
                       }
                       return p;
                   }()});
    // Repeated vertices, collinear runs, flat and near-flat edges, a spike back along itself.
    out.push_back({"repeats and collinear runs",
                   {{0, 0}, {0, 0}, {5, 0}, {10, 0}, {10, 0}, {10, 5}, {10, 5 + 1e-12}, {10, 10}, {7, 10},
                    {7, 10}, {7, 3}, {7, 10}, {3, 10}, {3, 10 - 1e-15}, {0, 10}, {0, 5}}});
    out.push_back({"near-flat edges", {{0, 0}, {100, 1e-9}, {100, 2e-9}, {50, 1e-3}, {0, 3e-9}}});
    // Zero of both signs as one y, and many vertices on each of a few y met in scrambled order.
    out.push_back({"signed zeros and shared y", [] {
                       Polygon p{{0, 0.0}, {3, -0.0}, {6, 0.0}, {9, -0.0}, {9, 4}, {7, -0.0}, {5, 4}, {3, 0.0}, {1, 4}};
                       for (int i = 0; i < 40; ++i) {
                           const int y = i * 7 % 5;
                           p.push_back({-1.0 - (i % 3), y == 0 && i % 2 == 1 ? -0.0 : static_cast<double>(y)});
                       }
                       return p;
                   }()});
    out.push_back({"zigzag of shared slabs", [] {
                       Polygon p;
                       for (int i = 0; i <= 200; ++i) p.push_back({static_cast<double>(i), i % 2 == 0 ? 0.0 : 7.0});
                       p.push_back({200, -5});
                       p.push_back({0, -5});
                       return p;
                   }()});
    return out;
}

}  // namespace

class SlabTreeRings : public ::testing::TestWithParam<Ring> {};

TEST_P(SlabTreeRings, AnswersAsThePlainScan) {
    const Polygon& ring = GetParam().ring;
    std::mt19937 rng(11);
    const poly::SlabTree tree(ring);
    for (const Point2& q : hostile_queries(ring, rng))
        ASSERT_EQ(tree.contains(ring, q), poly::is_point_in_polygon(ring, q.x, q.y))
            << GetParam().name << " at " << q.x << " " << q.y;
}

INSTANTIATE_TEST_SUITE_P(Hostile, SlabTreeRings, ::testing::ValuesIn(hostile_rings()),
                         [](const auto& info) {
                             std::string s = info.param.name;
                             for (char& c : s)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return s;
                         });

TEST(SlabTree, HugeAndTinyCoordinatesAnswerAsThePlainScan) {
    // Crossings whose x overflows or underflows: their edges are always tested.
    const std::vector<Polygon> rings{{{-1e308, -1e308}, {1e308, -1e308}, {1e308, 1e308}, {-1e308, 1e308}},
                                     {{-1e308, 0}, {1e308, -1e-300}, {1e308, 1e-300}},
                                     {{0, 0}, {1e-300, 1e-310}, {2e-300, 0}, {1e-300, 3e-300}}};
    std::mt19937 rng(3);
    for (const Polygon& ring : rings) {
        const poly::SlabTree tree(ring);
        for (const Point2& q : hostile_queries(ring, rng))
            ASSERT_EQ(tree.contains(ring, q), poly::is_point_in_polygon(ring, q.x, q.y)) << q.x << " " << q.y;
    }
}

TEST(SlabTree, AStarsQueriesTestAFewEdgesEach) {
    // Every ray through the star crosses about half its spikes; the tree tests only the edges near the
    // query.  PreparedRing takes the tree for such a ring, and keeps its buckets for a circle.
    const Polygon ring = star(8000, 40, 5);
    const poly::PreparedRing prepared(ring);
    EXPECT_TRUE(prepared.slabs());
    const poly::SlabTree tree(ring);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(-40, 40);
    std::size_t tested = 0, queries = 0;
    for (int i = 0; i < 4000; ++i) {
        const Point2 q{unit(rng), unit(rng)};
        const bool plain = poly::is_point_in_polygon(ring, q.x, q.y);
        ASSERT_EQ(tree.contains(ring, q, &tested), plain);
        ASSERT_EQ(prepared.contains(q), plain);
        ++queries;
    }
    EXPECT_LT(tested, 16 * queries);
    EXPECT_FALSE(poly::PreparedRing(star(8000, 40, 40)).slabs());
}

namespace {

// n 30 mm rooms along x joined by 4.5 mm corridors at mid height: every horizontal line through the
// rooms crosses two walls per room.
Polygon rooms_along_x(int n) {
    const double side = 30, gap = 10, y0 = (side - 4.5) / 2, y1 = (side + 4.5) / 2;
    Polygon p;
    for (int i = 0; i < n; ++i) {
        const double x = i * (side + gap);
        p.push_back({x, 0}), p.push_back({x + side, 0});
        if (i < n - 1) p.push_back({x + side, y0}), p.push_back({x + side + gap, y0});
    }
    for (int i = n - 1; i >= 0; --i) {
        const double x = i * (side + gap);
        p.push_back({x + side, side}), p.push_back({x, side});
        if (i > 0) p.push_back({x, y1}), p.push_back({x - gap, y1});
    }
    return p;
}

Polygon turned_a_quarter(const Polygon& ring) {
    Polygon out;
    for (const Point2& p : ring) out.push_back({30 - p.y, p.x});
    return out;
}

}  // namespace

class PreparedRooms : public ::testing::TestWithParam<bool> {};

TEST_P(PreparedRooms, QueriesTestAFewEdgesWhicheverWayTheRowRuns) {
    // Along x every ray crosses all the walls, along y two: the work per query must not follow the
    // orientation.
    const Polygon along_x = rooms_along_x(10);
    const Polygon ring = GetParam() ? turned_a_quarter(along_x) : along_x;
    const poly::PreparedRing prepared(ring);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> across(0, 30), along(-1, 391);
    std::size_t tested = 0, queries = 0;
    for (int i = 0; i < 4000; ++i) {
        const Point2 q = GetParam() ? Point2{across(rng), along(rng)} : Point2{along(rng), across(rng)};
        ASSERT_EQ(prepared.contains(q, &tested), poly::is_point_in_polygon(ring, q.x, q.y)) << q.x << " " << q.y;
        ++queries;
        // The edge-distance query still reads its buckets, whichever way containment goes.
        bool near = false;
        for (std::size_t k = 0; k < ring.size(); ++k)
            near |= kelvane::geo::shape::line::get_line_segment_closest_point(ring[k], ring[(k + 1) % ring.size()], q)
                        .distance_sq <= 1.0;
        ASSERT_EQ(prepared.has_edge_within(q, 1.0), near) << q.x << " " << q.y;
    }
    // On the vertices' own rows and columns too, where the edges begin and end.
    for (const Point2& v : ring)
        for (const Point2 q : {v, Point2{v.x, v.y + 1e-9}, Point2{v.x - 1e-9, v.y}, Point2{v.x + 3, v.y}})
            ASSERT_EQ(prepared.contains(q), poly::is_point_in_polygon(ring, q.x, q.y)) << q.x << " " << q.y;
    EXPECT_LT(tested, 8 * queries);
}

INSTANTIATE_TEST_SUITE_P(Orientations, PreparedRooms, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AlongY" : "AlongX"; });

}  // namespace test_slab_tree
