#pragma once
// No-fit polygons of nesting: positions of the orbiting polygon's first vertex at which it touches
// (boundary) or overlaps (interior) the static polygon.
#include <span>

#include "geo/types.hpp"

namespace kelvane::geo::algo::nest2d::nfp {

// Whether every turn of the closed polygon has one sign (|cross| < 1e-10 skipped).
bool is_convex(std::span<const Point2> polygon);
// The convex hull path for two convex polygons (triangles are not tested; the static one first),
// otherwise nfp_minkowski.  Empty below 3 points.
PolygonGroup no_fit_polygon(std::span<const Point2> static_poly, std::span<const Point2> orbiting);
// The union of the n·m edge-pair parallelograms of static_poly and -orbiting plus two filling copies,
// moved by orbiting[0]; only counter-clockwise outer boundaries are kept.  Empty below 3 points.
PolygonGroup nfp_minkowski(std::span<const Point2> static_poly, std::span<const Point2> orbiting);

}  // namespace kelvane::geo::algo::nest2d::nfp
