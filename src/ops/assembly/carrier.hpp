#pragma once
// What the carrier-driven generators (slot, toroid, toroidal clear) share: the finiteness test of the
// carrier, the plunge point put in front of it by their assemblers, and the band of the tool swept along
// it.
#include <optional>
#include <span>
#include <vector>

#include "ops/assembly/generator.hpp"

namespace kelvane::ops::assembly {

// InternalError "carrier must be finite" for the first carrier coordinate that is not finite.
Status require_finite_carrier(std::span<const Point2> carrier);

// Sum of the segment lengths, in the order given.
double carrier_length(std::span<const Point2> carrier);

// A copy of the carrier with a safe plunge point put in front of it: the point `find_plunge_point_in_sight`
// gives for the first carrier point, the face's cleared fragments, its stock region, the tool radius, a
// search radius of three tool radii and `clearance`, the least distance from the walls that the path
// along the link from it to the carrier needs (the tool radius for a slot; for loops around the carrier,
// their radius more).  Nothing for an empty carrier or when no point is found.
std::optional<std::vector<Point2>> carrier_with_plunge_point(const FaceState& face, std::span<const Point2> carrier,
                                                             double tool_radius, double clearance);

// The area the tool disk sweeps along the carrier (round joins and caps), consecutive points closer than
// 1e-12 taken as one; empty when fewer than two points are left.
PolygonGroup carrier_band(std::span<const Point2> carrier, double tool_radius);

}  // namespace kelvane::ops::assembly
