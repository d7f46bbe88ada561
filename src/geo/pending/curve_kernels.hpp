#pragma once
// Stand-ins for the arc and cubic Bézier shape kernels that the path model calls (bounds, closest point,
// linearisation).  They keep the kernels' contracts so that callers switch over without change once the
// shape modules provide them.
#include <optional>
#include <utility>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::pending {

using Segment3 = std::pair<Point3, Point3>;

struct ClosestPoint {
    Point2 point;
    double t = 0;
    double distance_sq = 0;
};

// Command arc by tolerance; `current` is read as the start and left at the last emitted point.
void linearize_arc(Point3 end, Point3 center_offset, Point3 normal, Point3& current, std::vector<Segment3>& out,
                   double resolution);
Rect get_arc_bounds(bool clockwise, Point2 start, Point2 end, Point2 offset);
std::optional<ClosestPoint> get_arc_closest_point(Point3 end, Point3 center_offset, Point3 normal, Point3 start,
                                                  double x, double y);

Rect get_bezier_bounds(Point2 p0, Point2 p1, Point2 p2, Point2 p3);
// One coordinate of one cubic: lowers `lo` / raises `hi` by the interior extrema (and the end values).
void cubic_bounds_1d(double a, double b, double c, double d, double& lo, double& hi);
ClosestPoint get_bezier_closest_point(Point2 p0, Point2 p1, Point2 p2, Point2 p3, double x, double y);
// n fixed steps appended to `out`.
void linearize_bezier(Point3 p0, Point3 p1, Point3 p2, Point3 p3, std::size_t n, std::vector<Segment3>& out);

}  // namespace kelvane::geo::pending
