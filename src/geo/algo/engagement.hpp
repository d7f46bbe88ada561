#pragma once
// How much of a round tool's disk lies in uncut material: against a straight boundary at a signed
// distance, or exactly against cleared polygons.
#include <algorithm>
#include <cmath>
#include <span>

#include "geo/types.hpp"

namespace kelvane::geo::algo::engagement {

struct Engagement {
    double angle_rad = 0;    // central angle of the tool circle on the material side, [0, 2 pi]
    double area = 0;         // disk area on the material side
    double chord_depth = 0;  // r - |d| when |d| < r, else 0
    bool operator==(const Engagement&) const = default;
};

// The boundary as a straight line at signed distance d from the centre (positive: the centre is in
// material).  r <= 0 gives all zero.  Allocation-free: evaluated inline at candidate tool positions.
inline Engagement compute_engagement(double d, double r) {
    if (r <= 0) return {};
    const double c = std::clamp(d / r, -1.0, 1.0);
    const double angle = 6.283185307179586 - 2 * std::acos(c);
    return {angle, (angle - std::sin(angle)) * (r * r * 0.5), std::fabs(d) < r ? r - std::fabs(d) : 0.0};
}

// Area of the part of a disk of radius r beyond a chord at signed distance x from the centre.
double get_disk_segment_area(double x, double r);

// compute_engagement at the signed distance from the centre to the cleared fragments' boundary.
Engagement get_point_engagement(Point2 center, double radius, std::span<const Polygon> fragments);

// Area of a 32-vertex disk polygon intersected (NonZero) with the fragments; 0 for r <= 0.
double get_circle_polygon_intersection_area(std::span<const Polygon> fragments, Point2 center, double radius);

// The angle of a sector whose area equals the uncleared part of the disk: 2 max(pi r^2 - cleared, 0) / r^2,
// the cleared part measured on the 32-gon (so a wholly cleared disk gives about 0.0403 rad).  2 pi with
// no fragments, and for a radius of 0 or below.
double get_angular_engagement(std::span<const Polygon> fragments, Point2 center, double radius);

}  // namespace kelvane::geo::algo::engagement
