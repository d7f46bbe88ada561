#pragma once
// Small measures and helpers of polygons: orientation, perimeter, convexity, vertex centroid, box
// translation, point-to-segment distance, the miter corner of two offset edges, a tolerance
// comparison, vertex walks and the truncating grid conversion of point arrays.
#include <cstddef>
#include <cstdint>
#include <span>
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
// Every stride-th vertex from start (mod n) forward or backward, never returning to the start; empty
// below 3 vertices or for stride 0.
std::vector<WalkEntry> walk_polygon_vertices(std::span<const Point2> polygon, std::uint64_t start, bool forward,
                                             std::uint64_t stride);
// All vertices in storage order from the one nearest q (the lowest index on a tie); empty below 3.
std::vector<WalkEntry> walk_polygon_from_point(std::span<const Point2> polygon, Point2 q);
// trunc(v · 10⁷) saturated to int64, NaN giving 0.
std::int64_t to_grid_truncated(double v);

}  // namespace kelvane::geo::shape::polygon
