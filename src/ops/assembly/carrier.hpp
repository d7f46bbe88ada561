#pragma once
// What the carrier-driven generators (slot, toroid, toroidal clear) share: the finiteness test of the
// carrier, the plunge point put in front of it by their assemblers, and the band of the tool swept along
// it.
#include <cstddef>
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

// Carrier points per piece of a crowded band (consecutive pieces share their end point); a carrier of
// fewer segments is never crowded.
inline constexpr std::size_t k_band_piece_points = 32;

// The area the tool disk sweeps along the carrier (round joins and caps), consecutive points closer than
// 1e-12 taken as one; empty when fewer than two points are left.  The one outline swept along the
// carrier, unless the carrier crowds itself (band_is_crowded): then it is swept in pieces whose resolved
// outlines are united in pairs, so a carrier that crosses itself over and over costs in proportion to its
// length and the band's outline rather than to the square of its crossings.  The pieces' round caps at
// their shared points lie inside the tool disk there: the band covers the one outline's area, within the
// swept disks.
PolygonGroup carrier_band(std::span<const Point2> carrier, double tool_radius);
// Whether more than four pairs of segments per segment, more than two apart along the carrier, pass
// through one cell of a grid about four tool radii wide (an estimate of the one outline's crossings,
// made with work in proportion to the carrier's length).
bool band_is_crowded(std::span<const Point2> points, double tool_radius);
// The carrier points the band is swept along (closer neighbours than 1e-12 taken as one), and the
// pieces a crowded band is swept in.
std::vector<Point2> band_points(std::span<const Point2> carrier);
std::vector<std::span<const Point2>> band_pieces(std::span<const Point2> points);

}  // namespace kelvane::ops::assembly
