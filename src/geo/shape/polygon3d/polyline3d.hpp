#pragma once
// 3D point lists as paths: corner fillets, sideways offsets, resampling, deduplication and the end
// direction.  Lengths, angles and interpolation are 3D unless stated.  An open path p_0 … p_(n-1);
// a closed one also runs p_(n-1) → p_0 without repeating p_0.  Nothing here fails.
#include <span>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon3d {

// Rounds every interior corner with an arc of `radius` in the plane of the corner, m = ceil(4θ) pieces
// (4 to 64) for a turn θ.  A leg between two interior vertices is shared: each of its corners uses at
// most half of it (a clamped corner gets the radius that fits), so fillets never overlap.  A corner
// whose first or last leg is shorter than its tangent distance stays sharp, as do straight and
// reversing corners.  A copy below 3 points or for a radius that is not > 0.
Polygon3 fillet_polyline_3d(std::span<const Point3> polyline, double radius);

// Moves each vertex by `distance` along its miter vector (toward the inside of the bend, no miter
// limit; to the left in XY at a straight vertex), one point out per point in.  An open end takes the
// direction of its nearest segment that is not degenerate (an end point with none stays).  A copy for
// distance == 0.0; empty for no point; a single point unchanged.
Polygon3 offset_polyline_3d(std::span<const Point3> polyline, double distance, bool closed);

// Clears `out` (keeping its capacity) and fills it with the points, every segment longer than
// `max_segment_length` (3D) split into ceil(L / max) equal parts in XY; inserted points take the
// segment start's z.  A closed path splits its closing segment and does not repeat p_0.  A maximum
// that is not > 0 (or NaN) splits nothing.  Throws std::bad_alloc when the result cannot fit in memory.
void resample_polyline_3d(std::span<const Point3> points, bool is_closed, std::vector<Point3>& out,
                          double max_segment_length);
// Whether resample_polyline_3d would insert any point: when not, its result is the points as they are.
bool resample_polyline_3d_inserts(std::span<const Point3> points, bool is_closed, double max_segment_length);

// Drops every point within 1e-6 mm of the last kept point (p_0 is always kept).
Polygon3 deduplicate_polyline_3d(std::span<const Point3> polyline);

// Unit XY direction of the last segment; (1, 0) below 2 points or when it has no XY extent.
Point2 get_polyline_end_tangent_3d(std::span<const Point3> polyline);

}  // namespace kelvane::geo::shape::polygon3d
