// does_polygon_enclose_circle_impl skips edges by their boxes; the answers must equal the plain test
// that measures every edge.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polygon/sweep.hpp"
#include "geo/vec.hpp"

namespace test_polygon_enclose_circle {

namespace {

using kelvane::geo::Point2;
namespace poly = kelvane::geo::shape::polygon;

// The test before edges were skipped by box: every edge measured with its projected point.
bool enclose_reference(const std::vector<Point2>& polygon, Point2 c, double r) {
    if (polygon.size() < 3) return false;
    const auto box = poly::get_polygon_bounds(polygon);
    // Written as a negated conjunction so that a NaN centre or radius, which makes the comparisons
    // false, is refused here.
    if (!(box.x_min <= c.x - r && box.y_min <= c.y - r && c.x + r <= box.x_max && c.y + r <= box.y_max))
        return false;
    if (!poly::is_point_in_polygon(polygon, c.x, c.y)) return false;
    for (std::size_t k = 0; k < polygon.size(); ++k) {
        const Point2 v = polygon[k], w = polygon[k + 1 == polygon.size() ? 0 : k + 1];
        const Point2 d{w.x - v.x, w.y - v.y};
        const double len = std::hypot(d.x, d.y);
        Point2 q = v;
        // An edge shorter than the tolerance is measured as the point v, which avoids dividing by
        // a length near zero. A NaN length fails the comparison and goes on to the projection.
        if (!(len < kelvane::geo::k_point_tolerance)) {
            // The distance along the edge from v to the foot of the perpendicular, held to 0..len.
            // For v (0, 0), w (10, 0) and c (5, 5), s = 50 / 10 = 5 and q = (5, 0). The negated
            // test also turns a NaN into 0.
            double s = ((c.x - v.x) * d.x + (c.y - v.y) * d.y) / len;
            if (!(s >= 0.0)) s = 0.0;
            if (s > len) s = len;
            q = {v.x + d.x * (s / len), v.y + d.y * (s / len)};
        }
        // A circle that just touches an edge still counts as enclosed, since r must exceed the
        // distance to fail.
        if (r > std::hypot(c.x - q.x, c.y - q.y)) return false;
    }
    return true;
}

// A star-shaped ring around (cx, cy) with n jittered vertices, some edges repeated points.
std::vector<Point2> star(std::mt19937_64& g, double cx, double cy, double scale, int n) {
    // Radii stay between 0.3 and 1 times the scale while the angle grows steadily, so before
    // rounding the ring goes once round its centre without crossing itself.
    std::uniform_real_distribution<double> u(0.3, 1.0);
    std::vector<Point2> pts;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * 3.141592653589793 * i / n, rr = scale * u(g);
        pts.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
        if (i % 17 == 5) pts.push_back(pts.back());  // a zero-length edge
    }
    return pts;
}

// `rings` rings of 5 to 204 vertices at each offset, `centres` centres in each.
void expect_same_answer_as_every_edge_measured(int rings, int centres) {
    std::mt19937_64 g(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    int enclosed = 0, borderline = 0, total = 0;
    // Doubles are about 1.2e-4 apart at 1e12 and 0.5 apart at 3e15, so the larger offsets distort
    // small rings, down to a single point for scale 1e-3 at the last one.
    for (const double offset : {0.0, 1e6, 1e12, -3e15}) {
        for (int t = 0; t < rings; ++t) {
            const double scale = t % 3 == 0 ? 1e-3 : (t % 3 == 1 ? 10.0 : 1e4);
            // Evaluated left to right as (t * 300 / rings) % 200: with 60 rings, t = 41 gives 205
            // % 200 = 5, so 10 vertices before the repeated ones.
            const auto ring = star(g, offset, -offset, scale, 5 + t * 300 / rings % 200);
            for (int q = 0; q < centres; ++q) {
                const Point2 c{offset + 0.3 * scale * u(g), -offset + 0.3 * scale * u(g)};
                // Radii at and around the exact distance to the nearest edge, so ties are hit.
                double nearest = std::numeric_limits<double>::infinity();
                // Vertices and edge midpoints are measured, so the result equals the distance to
                // the ring when one of them is the closest point and is an upper bound otherwise.
                for (std::size_t k = 0; k < ring.size(); ++k) {
                    const Point2 v = ring[k], w = ring[(k + 1) % ring.size()];
                    nearest = std::min(nearest, std::hypot(c.x - v.x, c.y - v.y));
                    nearest = std::min(nearest, std::hypot(c.x - 0.5 * (v.x + w.x), c.y - 0.5 * (v.y + w.y)));
                }
                for (const double r : {0.0, nearest * 0.5, std::nextafter(nearest, 0.0), nearest,
                                       std::nextafter(nearest, 1e300), nearest * (1 + 1e-12), scale * 0.01}) {
                    const bool want = enclose_reference(ring, c, r);
                    // No box is passed here, while the non-finite test passes one, so both forms
                    // of the call are compared.
                    ASSERT_EQ(poly::does_polygon_enclose_circle_impl(ring, std::nullopt, c, r), want)
                        << "offset " << offset << " scale " << scale << " r " << r;
                    enclosed += want;
                    borderline += r == nearest;
                    ++total;
                }
            }
        }
    }
    // Neither answer may make up nine tenths of the checks, or agreement would say little about
    // the other.
    EXPECT_GT(enclosed, total / 10);
    EXPECT_LT(enclosed, total - total / 10);
}

}  // namespace

TEST(PolygonEncloseCircle, SameAnswerAsEveryEdgeMeasured) { expect_same_answer_as_every_edge_measured(60, 10); }

// With 300 rings the vertex count rises by one per ring, so each size from 5 to 204 occurs; 4 *
// 300 * 40 * 7 = 336000 checks in all.
TEST(PolygonEncloseCircle, SlowManyRingsGiveTheSameAnswerAsEveryEdgeMeasured) { expect_same_answer_as_every_edge_measured(300, 40); }

TEST(PolygonEncloseCircle, NonFiniteCoordinatesAnswerAsBefore) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    std::vector<std::vector<Point2>> rings = {
        {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
        {{0, 0}, {10, 0}, {nan, 5}, {10, 10}, {0, 10}},
        {{0, 0}, {10, 0}, {inf, 5}, {10, 10}, {0, 10}},
        {{0, 0}, {1e300, 0}, {1e300, 1e300}, {0, 1e300}},
    };
    // In the last ring a squared edge length would overflow to infinity, while std::hypot stays
    // finite. In the plain square the centre (9.5, 5) is 0.5 from an edge, so radius 0.4 is
    // enclosed and 1.0 is not.
    for (const auto& ring : rings)
        for (const Point2 c : {Point2{5, 5}, Point2{nan, 5}, Point2{9.5, 5}, Point2{5, inf}})
            for (const double r : {0.4, 1.0, 5.0, nan, inf}) {
                const auto box = poly::get_polygon_bounds(ring);
                EXPECT_EQ(poly::does_polygon_enclose_circle_impl(ring, box, c, r), enclose_reference(ring, c, r));
            }
}

}  // namespace test_polygon_enclose_circle
