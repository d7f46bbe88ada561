#pragma once
// Kernels on circles in the plane.  Results of a few points are returned in fixed-capacity records so that
// callers in hot loops never allocate.
#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "geo/types.hpp"

namespace kelvane::geo::shape::circle {

// Up to N values, in order.
template <class T, std::size_t N>
struct SmallList {
    std::array<T, N> items{};
    std::size_t count = 0;
    void push(const T& v) { items[count++] = v; }
    std::span<const T> view() const { return {items.data(), count}; }
    const T* begin() const { return items.data(); }
    const T* end() const { return items.data() + count; }
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const T& operator[](std::size_t i) const { return items[i]; }
};

// A circle of the asked radius through the pass-through point, touching a segment at `tangent`.
struct TangentCandidate {
    Point2 center;
    Point2 tangent;
    bool operator==(const TangentCandidate&) const = default;
};

struct TangentCircle {
    Point2 center;
    Point2 tangent;
    std::size_t segment = 0;  // index of the polyline segment touched, counted from the polyline's start
    bool operator==(const TangentCircle&) const = default;
};

// ---- kernels shared with the arc and material-removal layers ---------------------------------

// 0, 1 (tangent) or 2 points; none for concentric, separate or nested circles.
SmallList<Point2, 2> get_circle_circle_intersections(Point2 c1, double r1, Point2 c2, double r2);
// Circles of the radius through pass_through touching seg_a-seg_b: left side then right side, each in
// ascending arc length along the segment.
SmallList<TangentCandidate, 4> find_tangent_circle_centers(Point2 pass_through, Point2 seg_a, Point2 seg_b,
                                                           double radius);

// ---- circle queries -------------------------------------------------------------------------

// Crossings of the segment p1-p2 with the circle, entry point first.
SmallList<Point2, 2> get_line_circle_intersections(Point2 p1, Point2 p2, Point2 center, double radius);
// Touching the sides from inside counts as inside.
bool is_circle_inside_rect(Point2 center, double radius, const Rect& rect);
// Whether the circle's outline meets the rectangle's outline.
bool does_circle_intersect_rect(Point2 center, double radius, const Rect& rect);
// True when the segment comes within the radius of the centre (a tangent segment counts).
bool line_segment_intersects_circle(Point2 p1, Point2 p2, Point2 center, double radius);
// Nearest point of the circumference; none for the centre itself.
std::optional<Point2> project_point_onto_circle(Point2 point, Point2 center, double radius);
// The tangent circle through `point` whose centre lies in `containment` (3 points or more) and whose tangent
// point is nearest to the polyline's start (or end, with from_end).
std::optional<TangentCircle> nearest_tangent_circle_on_polyline(Point2 point, std::span<const Point2> polyline,
                                                                double radius, bool from_end,
                                                                std::span<const Point2> containment);

}  // namespace kelvane::geo::shape::circle
