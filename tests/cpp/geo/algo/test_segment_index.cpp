// The edge index's segment queries (trees of pieces turned to their direction) against a test of every
// piece, on rings and queries chosen to graze: queries along edges, through vertices, one rounding off
// an edge, nearly parallel to many spikes; and the work a query does on a star.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "geo/algo/segment_index.hpp"
#include "geo/rtree.hpp"

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::geo::algo::RingEdge;
using kelvane::geo::algo::SegmentIndex;

namespace {

Polygon star(int n, double outer, double inner, double scale = 1.0, Point2 at = {0, 0}) {
    Polygon p;
    for (int k = 0; k < n; ++k) {
        const double a = 2.0 * std::numbers::pi * k / n, r = (k % 2 == 0 ? outer : inner) * scale;
        p.push_back({at.x + r * std::cos(a), at.y + r * std::sin(a)});
    }
    return p;
}

// Teeth along x whose tips lie on one line, a repeated point and a collinear one up each tooth's side.
Polygon comb(int teeth) {
    Polygon out{{0, -3}, {2.0 * teeth, -3}};
    for (int t = teeth - 1; t >= 0; --t) {
        out.push_back({2.0 * t + 1.5, 0});
        out.push_back({2.0 * t + 1.5, 5});
        out.push_back({2.0 * t + 1.5, 5});
        out.push_back({2.0 * t + 1.5, 10});
        out.push_back({2.0 * t + 1.0, 10});
        out.push_back({2.0 * t + 1.0, 0});
    }
    out.push_back({0, 0});
    return out;
}

Point2 nudged(Point2 p, int ulps) {
    for (int i = 0; i < std::abs(ulps); ++i) {
        const double to = ulps > 0 ? INFINITY : -INFINITY;
        p = {std::nextafter(p.x, to), std::nextafter(p.y, to)};
    }
    return p;
}

// Queries that graze the rings: every edge itself and its reverse, edges shifted by a rounding either
// way, segments between vertices near each other and far apart, from each vertex along its next edge's
// normal, and random segments over the rings' box.
std::vector<std::pair<Point2, Point2>> grazing_queries(const std::vector<Polygon>& rings, std::size_t random) {
    std::vector<std::pair<Point2, Point2>> q;
    double lo = INFINITY, hi = -INFINITY;
    for (const Polygon& r : rings) {
        const std::size_t n = r.size();
        for (std::size_t k = 0; k < n; ++k) {
            const Point2 a = r[k], b = r[(k + 1) % n], c = r[(k + 7) % n], far = r[(k + n / 2) % n];
            lo = std::min({lo, a.x, a.y});
            hi = std::max({hi, a.x, a.y});
            q.push_back({a, b});
            q.push_back({b, a});
            q.push_back({nudged(a, 1), nudged(b, 1)});
            q.push_back({nudged(a, -1), nudged(b, -1)});
            q.push_back({a, c});
            q.push_back({a, far});
            const Point2 d{b.x - a.x, b.y - a.y};
            q.push_back({a, {a.x - d.y, a.y + d.x}});
            q.push_back({{a.x + 0.5 * d.x - 1e-4 * d.y, a.y + 0.5 * d.y + 1e-4 * d.x}, {b.x - 1e-4 * d.y, b.y + 1e-4 * d.x}});
            q.push_back({a, a});  // a point query
        }
    }
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(lo, hi);
    for (std::size_t i = 0; i < random; ++i) q.push_back({{u(rng), u(rng)}, {u(rng), u(rng)}});
    return q;
}

struct IndexCase {
    std::string name;
    std::vector<Polygon> rings;
    double piece;
    bool turnable = true;  // else both builds read the plain tree
};
void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

class SegmentIndexCases : public ::testing::TestWithParam<IndexCase> {};

// Both builds answer segment queries as the test of every piece does; box queries too where the pieces
// are in turned trees, and the plain tree with no edge the scan does not give.
TEST_P(SegmentIndexCases, QueriesAreThoseOfEveryPiece) {
    const IndexCase& c = GetParam();
    const SegmentIndex turned(c.rings, c.piece, SegmentIndex::Use::Segments);
    const SegmentIndex plain(c.rings, c.piece, SegmentIndex::Use::Boxes);
    std::vector<RingEdge> scan, by_turned, by_plain;
    std::size_t answers = 0, box_answers = 0;
    for (const auto& [a, b] : grazing_queries(c.rings, 500)) {
        turned.meeting_by_scan(a, b, scan);
        turned.meeting(a, b, by_turned);
        plain.meeting(a, b, by_plain);
        ASSERT_EQ(by_turned, scan) << "(" << a.x << ", " << a.y << ") - (" << b.x << ", " << b.y << ")";
        ASSERT_EQ(by_plain, scan) << "(" << a.x << ", " << a.y << ") - (" << b.x << ", " << b.y << ")";
        answers += scan.size();
        // The query's box, and the box of its first point (empty, or a point).
        for (const kelvane::geo::Rect box : {kelvane::geo::Rect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)},
                                             kelvane::geo::Rect{a.x, a.y, a.x, a.y}}) {
            turned.meeting_by_scan(box, scan);
            turned.meeting(box, by_turned);
            plain.meeting(box, by_plain);
            if (c.turnable)
                ASSERT_EQ(by_turned, scan) << "box (" << box.x_min << ", " << box.y_min << ") - (" << box.x_max << ", " << box.y_max << ")";
            ASSERT_TRUE(std::includes(scan.begin(), scan.end(), by_turned.begin(), by_turned.end()));
            ASSERT_TRUE(std::includes(scan.begin(), scan.end(), by_plain.begin(), by_plain.end()));
            box_answers += scan.size();
        }
    }
    EXPECT_GT(answers, 0u);
    EXPECT_GT(box_answers, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Grazing, SegmentIndexCases,
    ::testing::Values(IndexCase{"star", {star(400, 40, 5)}, 1.5},
                      IndexCase{"star_far_off_and_tiny", {star(200, 40, 5, 1e-6, {1e6, -3e6})}, 1e-7},
                      IndexCase{"star_huge", {star(200, 40, 5, 1e12)}, 0.0},
                      // Too large to turn: the plain tree answers.
                      IndexCase{"star_beyond_turning", {star(200, 40, 5, 1e305)}, 0.0, false},
                      IndexCase{"comb_with_collinear_tips", {comb(40)}, 0.5},
                      // A square and a hole whose edges lie along the square's and along its diagonal.
                      IndexCase{"nested_rings_on_common_lines",
                                {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{0, 5}, {5, 10}, {10, 10}, {5, 5}, {0, 0}}},
                                1.0},
                      // Every edge in one direction sector's border: steps of exactly 45 and 90 degrees.
                      IndexCase{"octagon_on_sector_borders",
                                {{{0, 0}, {2, 0}, {3, 1}, {3, 3}, {2, 4}, {0, 4}, {-1, 3}, {-1, 1}}},
                                0.25},
                      IndexCase{"degenerate_rings", {{{1, 1}, {1, 1}, {1, 1}}, {{0, 0}, {4, 0}}, {{2, -1}, {2, 3}, {2, -1}}}, 1.0}),
    [](const ::testing::TestParamInfo<IndexCase>& info) { return info.param.name; });

// A window edge beside a spike of a star of 8,000 vertices: spikes 0.008 mm apart near the centre, each
// long edge within a few degrees of the query.  In the plane the query meets the boxes of a thousand
// edges of neighbouring spikes; turned boxes hold the pieces near its own line.
TEST(SegmentIndex, QueriesBesideASpikeTestFewPieces) {
    const std::vector<Polygon> rings{star(8000, 40, 5)};
    const SegmentIndex index(rings, 1.5);
    std::vector<RingEdge> out, plain;
    std::size_t tested = 0, queries = 0, boxed = 0;
    for (std::size_t k = 0; k < rings[0].size(); k += 97) {
        const Point2 a = rings[0][k], b = rings[0][(k + 1) % rings[0].size()];
        const Point2 d{b.x - a.x, b.y - a.y};
        const double len = std::hypot(d.x, d.y);
        const Point2 n{-d.y / len * 1e-4, d.x / len * 1e-4};
        tested += index.meeting({a.x + n.x, a.y + n.y}, {b.x + n.x, b.y + n.y}, out);
        index.meeting_by_scan({a.x + n.x, a.y + n.y}, {b.x + n.x, b.y + n.y}, plain);
        const kelvane::geo::rtree::BSegment q({a.x + n.x, a.y + n.y}, {b.x + n.x, b.y + n.y});
        for (std::size_t e = 0; e < rings[0].size(); ++e) {
            const Point2 p = rings[0][e], r = rings[0][(e + 1) % rings[0].size()];
            boxed += boost::geometry::intersects(kelvane::geo::rtree::Box({std::min(p.x, r.x), std::min(p.y, r.y)}, {std::max(p.x, r.x), std::max(p.y, r.y)}), q);
        }
        EXPECT_EQ(out, plain);
        ++queries;
    }
    // About 50 pieces a query (23 of them its own edge's, 1e-4 beside it) against 1,365 whole edges
    // whose boxes in the plane it meets.
    EXPECT_LT(tested, queries * 80);
    EXPECT_LT(tested * 15, boxed);
}
