#pragma once
// Measures of one polygon and nearest-point queries on polygon boundaries.
#include <cstddef>
#include <optional>
#include <span>

#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon {

// The closest boundary point of one polygon: the parameter t in [0, 1] along the edge that holds it,
// the point and its squared distance from the query.
struct ClosestPoint {
    double t = 0;
    Point2 point;
    double distance_sq = 0;
    bool operator==(const ClosestPoint&) const = default;
};

// The same over a list of polygons, with the index of the polygon (counting skipped ones).
struct GroupClosestPoint {
    std::size_t index = 0;
    double t = 0;
    Point2 point;
    double distance_sq = 0;
    bool operator==(const GroupClosestPoint&) const = default;
};

// |signed area|; 0 below 3 vertices.
double get_polygon_area(std::span<const Point2> polygon);
// Area centroid, the vertex mean when |area| < 1e-9, (0, 0) for no vertex.
Point2 get_polygon_centroid(std::span<const Point2> polygon);
// Counter-clockwise monotone-chain hull without collinear or repeated points; up to 2 points copied.
Polygon get_polygon_convex_hull(std::span<const Point2> points);
// Nothing below 2 vertices; the first of equally close edges wins.
std::optional<ClosestPoint> get_polygon_closest_point(std::span<const Point2> polygon, double x, double y);
// Polygons below 2 vertices are skipped; the earliest of equally close polygons wins.
std::optional<GroupClosestPoint> get_polygons_closest_point(std::span<const Polygon> polygons, double x, double y);
// Smallest distance from an edge midpoint of either polygon to the other's edges; the largest finite
// double when either has fewer than 2 vertices.
double get_polygon_boundary_distance(std::span<const Point2> a, std::span<const Point2> b);
// Distance to the nearest boundary of the group, negative inside the region (NonZero winding sum of the
// containing polygons of at least 3 vertices above 0), positive elsewhere; the largest finite double
// when no polygon has an edge.
double get_signed_boundary_distance(Point2 point, std::span<const Polygon> polygons);
// Angle of the mean outward normal of the edges through the point (within 1e-6 mm); 0 when none.
double get_polygon_heading_at(std::span<const Point2> polygon, Point2 point);

// Closest point on the segment a–b to q, with its parameter (0 for a segment shorter than 1e-6).
inline ClosestPoint closest_on_segment(Point2 a, Point2 b, Point2 q) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len_sq = dx * dx + dy * dy;
    double t = 0.0;
    if (!(len_sq < 1e-12)) {
        t = ((q.x - a.x) * dx + (q.y - a.y) * dy) / len_sq;
        t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    }
    const Point2 p{a.x + t * dx, a.y + t * dy};
    const double ex = q.x - p.x, ey = q.y - p.y;
    return {t, p, ex * ex + ey * ey};
}

}  // namespace kelvane::geo::shape::polygon
