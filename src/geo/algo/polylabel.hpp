#pragma once
// The pole of inaccessibility of a polygon with holes: a best-first search over square cells.
#include <optional>
#include <utility>
#include <span>

#include "geo/types.hpp"

namespace kelvane::geo::algo::polylabel {

// Signed distance of p: outside the shell, -max(distance to the shell's first edge, 1) (a cheap
// negative value); inside the shell but in a hole (the first that holds it), minus the distance to that
// hole's edges; otherwise the distance to the nearest edge of the shell and the holes.
double signed_distance(std::span<const Point2> shell, std::span<const Polygon> holes, Point2 p);

// The centre of the first cell smaller than the precision that leaves the queue.  None below 3 shell
// points, for a bounding box whose width or height is not a positive finite number, or when no cell
// holds material.  A box at most g/2 high (or wide) for the cell side g starts from the single row (or
// column) through its middle.  A precision that is not above the floor max(1e-9 x the box's larger
// side, 1e-12 x its largest |coordinate|) (NaN included) is raised to it, so refinement always ends.
// Throws std::bad_alloc when the cell queue outgrows memory (or 2^26 cells).
std::optional<Point2> get_polylabel(std::span<const Point2> shell, std::span<const Polygon> holes, double precision);

// The pole with its clearance: the distance to the nearest boundary point of the shell and the holes
// (holes below 2 points skipped).  None when there is no pole.
std::optional<std::pair<Point2, double>> find_largest_circle(std::span<const Point2> shell,
                                                             std::span<const Polygon> holes, double precision);

}  // namespace kelvane::geo::algo::polylabel
