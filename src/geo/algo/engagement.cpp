#include "geo/algo/engagement.hpp"

#include <numbers>

#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/circle_polygon.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "lib/numbers.hpp"
#include "prof/prof.hpp"

namespace kelvane::geo::algo::engagement {

namespace poly = ::kelvane::geo::shape::polygon;

double get_disk_segment_area(double x, double r) {
    if (r <= 0 || x >= r) return 0;
    if (x <= -r) return std::numbers::pi * r * r;
    x = std::clamp(x, -r, r);
    return r * r * std::numbers::pi / 2 - x * std::sqrt(std::max(r * r - x * x, 0.0)) -
           r * r * std::asin(std::clamp(x / r, -1.0, 1.0));
}

Engagement get_point_engagement(Point2 center, double radius, std::span<const Polygon> fragments) {
    return compute_engagement(poly::get_signed_boundary_distance(center, fragments), radius);
}

double get_circle_polygon_intersection_area(std::span<const Polygon> fragments, Point2 center, double radius) {
    KELVANE_PROFILE("kelvane::geo::algo::engagement::get_circle_polygon_intersection_area");
    if (radius <= 0) return 0;
    const Polygon disk[1] = {poly::get_circle_polygon(center, radius, 32)};
    // The intersection can hold holes (uncleared material that the fragments surround): they are taken
    // off, not added.  Outer boundaries come back counter-clockwise, holes clockwise.
    double cleared = 0;
    for (const Polygon& piece : poly::get_polygons_group_intersection(disk, fragments)) {
        const double area = poly::get_polygon_area(piece);
        cleared += poly::signed_area(piece) < 0 ? -area : area;
    }
    return std::max(cleared, 0.0);
}

double get_angular_engagement(std::span<const Polygon> fragments, Point2 center, double radius) {
    if (fragments.empty()) return k_two_pi;
    const double cleared = get_circle_polygon_intersection_area(fragments, center, radius);
    // A zero radius has no disk: treated as a negative one (nothing cleared), not 0 / 0.
    if (radius == 0) return k_two_pi;
    const double whole = std::numbers::pi * radius * radius;
    return std::max(whole - cleared, 0.0) * 2 / (radius * radius);
}

}  // namespace kelvane::geo::algo::engagement
