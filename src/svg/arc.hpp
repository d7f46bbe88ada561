#pragma once
// SVG elliptical arcs: the endpoint form converted to the centre form (with the correction of radii too
// small to reach both ends) and split into cubic Bézier pieces of at most a quarter turn.  Plain doubles
// in untransformed path coordinates.
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::svg {

struct ArcCenter {
    double cx = 0, cy = 0;  // centre of the ellipse
    double rx = 0, ry = 0;  // radii after correction, both positive
    double phi = 0;         // rotation of the ellipse's x axis, radians
    double theta1 = 0;      // angle parameter of the start point, radians
    double dtheta = 0;      // signed sweep of the angle parameter; positive is increasing angle
    bool operator==(const ArcCenter&) const = default;
};

// Start, first control, second control, end.
using BezierPiece = std::array<geo::Point2, 4>;

// Nothing when |rx| or |ry| is below 1e-9 or the end points are closer than 1e-9 in both coordinates.
// Negative radii act as their absolute values; the rotation is in degrees.
std::optional<ArcCenter> get_arc_center(bool large_arc, bool sweep, double x1, double y1, double rx, double ry,
                                        double rotation_deg, double x2, double y2);

// The point of the ellipse at angle parameter theta, and its derivative there.
geo::Point2 arc_point(const ArcCenter& a, double theta);
geo::Point2 arc_derivative(const ArcCenter& a, double theta);

// Pieces from start to end, each but the last a quarter turn of the angle parameter; chained without
// gaps.  Empty when theta1 or dtheta is not finite or |dtheta| is below 1e-12; the walk also stops
// where a step no longer advances the angle, so it always ends.  A non-zero `pieces` cuts the sweep
// into that many equal pieces instead.
std::vector<BezierPiece> convert_arc_to_beziers(const ArcCenter& a, std::size_t pieces = 0);

}  // namespace kelvane::svg
