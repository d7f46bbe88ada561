/*
 * Checks that is_path_confined_to_boundary answers as a brute-force reference does that measures
 * each path segment against each boundary edge. Random paths in a concave star and a rectangle are
 * tried at clearances derived from the path's own least distance, so the comparison is tightest
 * where a tie decides. The reference and the least-distance helper use the same segment distance
 * function with the same argument order, so a tie is exact to the last bit. A second test sends
 * infinities and NaN through both.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "geo/shape/line.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polygon/sweep.hpp"

namespace test_path_confinement {

using namespace kelvane::geo;

namespace {

// Every point inside, every segment against every edge: the confinement test without its box skip.
bool confined_plainly(const std::vector<Point2>& path, const Polygon& boundary, double clearance) {
    if (boundary.size() < 3 || path.empty()) return true;
    for (const Point2& q : path)
        if (!shape::polygon::is_point_in_polygon(boundary, q.x, q.y)) return false;
    // Writing s + 1 < size keeps the unsigned count from wrapping, and a one-point path has no
    // segments, so the point test alone decides. A clearance equal to the distance passes, and a
    // NaN on either side of the comparison does not reject.
    for (std::size_t s = 0; s + 1 < path.size(); ++s)
        for (std::size_t k = 0; k < boundary.size(); ++k)
            if (clearance > shape::line::get_segment_segment_distance(path[s], path[s + 1], boundary[k],
                                                                      boundary[(k + 1) % boundary.size()]))
                return false;
    return true;
}

// The least distance from the path's segments to the boundary's edges, as the test computes it.
double least_distance(const std::vector<Point2>& path, const Polygon& boundary) {
    // Stays infinite for a path with fewer than two points, which has no segment to measure.
    double d = std::numeric_limits<double>::infinity();
    for (std::size_t s = 0; s + 1 < path.size(); ++s)
        for (std::size_t k = 0; k < boundary.size(); ++k)
            d = std::min(d, shape::line::get_segment_segment_distance(path[s], path[s + 1], boundary[k],
                                                                      boundary[(k + 1) % boundary.size()]));
    return d;
}

// A star with long and short edges (concave), shifted to `origin`.
Polygon star(Point2 origin) {
    Polygon p;
    for (int k = 0; k < 40; ++k) {
        // Odd vertices lie at radius 20 and even ones at 45, 9 degrees apart, so the outline turns
        // inward at each odd vertex.
        const double t = 2 * M_PI * k / 40, q = k % 2 ? 20.0 : 45.0;
        p.push_back({origin.x + q * std::cos(t), origin.y + q * std::sin(t)});
    }
    return p;
}

}  // namespace

// Clearances exactly at the least distance, one step either side of it, and far from it; near and far
// from the origin (where the skip's margin matters); axis-parallel segments along axis-parallel edges.
TEST(PathConfinement, BoxSkipAgreesWithThePlainTest) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    int checked = 0, confined = 0;
    for (const Point2 origin : {Point2{0, 0}, Point2{3e6, -7e5}}) {
        const Polygon boundaries[] = {star(origin),
                                      {{origin.x, origin.y}, {origin.x + 80, origin.y}, {origin.x + 80, origin.y + 50},
                                       {origin.x, origin.y + 50}}};
        for (const Polygon& boundary : boundaries) {
            for (int t = 0; t < 600; ++t) {
                std::vector<Point2> path;
                // The centre lies 10 to 70 across and 5 to 45 up from the origin. With the 12 of
                // scatter below, some paths leave the 80 by 50 rectangle and both answers occur.
                const Point2 c{origin.x + 40 + 30 * u(rng), origin.y + 25 + 20 * u(rng)};
                for (int k = 0; k < 2 + t % 5; ++k) path.push_back({c.x + 12 * u(rng), c.y + 12 * u(rng)});
                // Every seventh path is one horizontal segment 1 to 5 above the rectangle's bottom
                // edge: t = 7 gives height 3.
                if (t % 7 == 0) path = {{origin.x + 3, origin.y + 1 + t % 5}, {origin.x + 70, origin.y + 1 + t % 5}};
                const double d = least_distance(path, boundary);
                // At d the distance check passes, and one double above d it fails, so a skip that
                // is off by a single rounding step shows up here.
                for (const double clearance : {d, std::nextafter(d, 0.0), std::nextafter(d, 1e300), 0.5 * d, 2 * d,
                                               0.0, -1.0}) {
                    const bool plain = confined_plainly(path, boundary, clearance);
                    ASSERT_EQ(shape::polygon::is_path_confined_to_boundary(path, boundary, clearance), plain)
                        << t << " " << clearance;
                    ++checked;
                    confined += plain;
                }
            }
        }
    }
    // Both answers must be well represented, or agreement would prove little: of 2 * 2 * 600 * 7 =
    // 16800 checks, more than 3360 and fewer than 13440 must be confined.
    EXPECT_GT(confined, checked / 5);
    EXPECT_LT(confined, checked - checked / 5);
}

TEST(PathConfinement, NonFiniteInputsAreTestedPlainly) {
    const Polygon square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const std::vector<Point2> path{{2, 2}, {8, 3}};
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // The path comes within 2 of the square's sides, so 1.0 is confined and 2.5 is not. Infinity
    // exceeds each distance and fails, while NaN compares false and passes.
    for (const double clearance : {inf, nan, 1.0, 2.5})
        EXPECT_EQ(shape::polygon::is_path_confined_to_boundary(path, square, clearance),
                  confined_plainly(path, square, clearance))
            << clearance;
    Polygon broken = square;
    // The odd vertex goes between (10, 0) and (10, 10), so two edges touch it. Agreement with the
    // reference is what counts, not a particular answer.
    broken.insert(broken.begin() + 2, Point2{nan, 5});
    Polygon far = square;
    far.insert(far.begin() + 2, Point2{inf, 5});
    for (const Polygon& b : {broken, far})
        for (const double clearance : {0.5, 1.5, 3.0})
            EXPECT_EQ(shape::polygon::is_path_confined_to_boundary(path, b, clearance), confined_plainly(path, b, clearance));
}

}  // namespace test_path_confinement
