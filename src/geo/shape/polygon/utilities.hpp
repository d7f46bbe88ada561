#pragma once
// Small measures and helpers of polygons: orientation, perimeter, convexity, vertex centroid, box
// translation, point-to-segment distance, the miter corner of two offset edges, a tolerance
// comparison, vertex walks and the truncating grid conversion of point arrays.
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon {

// A visited vertex: its index and coordinates.
struct WalkEntry {
    std::size_t index = 0;
    Point2 point;
    bool operator==(const WalkEntry&) const = default;
};

// Signed area below zero; false below 3 vertices.
bool is_polygon_clockwise(std::span<const Point2> polygon);
// Sum of the edge lengths, the closing edge included; 0 below 2 vertices.
double get_polygon_perimeter(std::span<const Point2> polygon);
// Consecutive turns of one sign (turns below 1e-10 passed over); false below 3 vertices, true for 3.
bool is_polygon_convex(std::span<const Point2> polygon);
// Mean of the vertices; (0, 0) for none.
Point2 get_polygon_vertex_centroid(std::span<const Point2> polygon);
Rect translate_bounds(const Rect& bounds, double dx, double dy);
// Distance from p to the segment a-b; a segment shorter than 1e-6 counts as its start.
double get_point_segment_distance(Point2 p, Point2 a, Point2 b);
// Meeting point of the line through v + off_a along dir_a and the line through v + off_b along dir_b;
// v + off_a when the directions are parallel.
Point2 get_miter_offset_intersection(Point2 v, Point2 off_a, Point2 dir_a, Point2 off_b, Point2 dir_b);
// tolerance > |a - b| (false on NaN).
bool is_almost_equal(double a, double b, double tolerance);
// Every stride-th vertex from start (mod n) forward or backward, never returning to the start; nothing
// below 3 vertices or for stride 0.  The visitor form hands each vertex to `body` (WalkEntry) and stops
// at the first answer that tests true, returning it (a value-initialised answer when none does).
template <class Body>
auto walk_polygon_vertices(std::span<const Point2> polygon, std::uint64_t start, bool forward, std::uint64_t stride,
                           Body&& body) -> std::invoke_result_t<Body&, WalkEntry> {
    using Answer = std::invoke_result_t<Body&, WalkEntry>;
    const std::uint64_t n = polygon.size();
    if (n < 3 || stride == 0) return Answer{};
    // Reduce first: start + n - j must not overflow for a huge start.
    const std::uint64_t s = start % n;
    for (std::uint64_t j = 0; j < n; j += stride) {
        const std::uint64_t idx = forward ? (s + j) % n : (s + n - j) % n;
        if (Answer a = body(WalkEntry{static_cast<std::size_t>(idx), polygon[idx]})) return a;
        if (stride > n - j) break;  // j + stride would leave [0, n) or wrap around
    }
    return Answer{};
}
std::vector<WalkEntry> walk_polygon_vertices(std::span<const Point2> polygon, std::uint64_t start, bool forward,
                                             std::uint64_t stride);
// All vertices in storage order from the one nearest q (the lowest index on a tie); empty below 3.
std::vector<WalkEntry> walk_polygon_from_point(std::span<const Point2> polygon, Point2 q);
// trunc(v · 10⁷) saturated to int64, NaN giving 0.
std::int64_t to_grid_truncated(double v);

}  // namespace kelvane::geo::shape::polygon
