/*
 * Answers point and overlap queries by delegating to the point locator and the boolean layer, then
 * reducing their results to a yes or no.
 */
#include "geo/shape/polygon/containment.hpp"

#include <algorithm>
#include <cmath>

#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/grid.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"

namespace kelvane::geo::shape::polygon {

bool is_point_strictly_inside_polygon(std::span<const Point2> poly, double x, double y) {
    return locate_point_in_polygon(poly, x, y) == PointLocation::Inside;
}

bool do_polygons_intersect(std::span<const Point2> p1, std::span<const Point2> p2, double min_area) {
    if (p1.size() < 3 || p2.size() < 3) return false;
    const PolygonGroup pieces = get_polygons_intersection(p1, p2);
    if (min_area <= 0.0) return !pieces.empty();
    // Pieces are tested one by one, never summed: with min_area 5e12 the threshold is 0.05, so two
    // pieces of 0.04 give false.
    const double threshold = min_area / 1e14;
    for (const Polygon& piece : pieces)
        if (get_polygon_area(piece) > threshold) return true;
    return false;
}

}  // namespace kelvane::geo::shape::polygon
