#pragma once
// Walking a given distance along a closed 3D polygon or an open 3D polyline from a point on it.  Each
// call is O(n) and allocates nothing (the profile engine calls the polygon walk once per step).
#include <expected>
#include <span>

#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon3d {

// The walks' refusals; message() gives each one's exact text (no prefix).
enum class WalkError {
    PolygonTooSmall,    // "polygon must have at least 3 vertices"
    StartOffPolygon,    // "start point must lie on the polygon"
    PolylineTooSmall,   // "polyline must have at least 2 vertices"
    StartOffPolyline,   // "start point must lie on the polyline"
};
const char* message(WalkError e);

// The point `distance` (3D) from `start` along the polygon, in vertex order when `forward`, taken modulo
// the perimeter.  `start` must lie within 1e-9 of an edge (the first such edge, in index order, holds it;
// edges shorter than 1e-6 are passed over).  A negative distance walks the other way; a perimeter below
// 1e-12 or a distance that is not finite leaves `start`.
std::expected<Point3, WalkError> walk_along_polygon_3d(std::span<const Point3> polygon, Point3 start, bool forward,
                                                       double distance);
// As above on an open path without wrapping: a walk past either end stops there.  A negative distance
// walks the other way; a NaN distance leaves `start`.
std::expected<Point3, WalkError> walk_along_polyline_3d(std::span<const Point3> polyline, Point3 start, bool forward,
                                                        double distance);

}  // namespace kelvane::geo::shape::polygon3d
