#pragma once
// The stock and pocket rings the machining entry points read must have finite coordinates: a ring with a
// NaN or an infinity has no inside, so the clipping and the finders would drop or bend it without a word
// (an island lost that way is cut into).  These refuse such a ring with ValueError naming the argument.
#include <span>

#include "geo/types.hpp"

namespace kelvane::python::ops {

// ValueError "argument '{argument}': point {i} is not finite: ({x}, {y})" for the first such point.
void require_finite_ring(std::span<const ::kelvane::geo::Point2> ring, const char* argument);

// ValueError "argument '{argument}': ring {k}, point {i} is not finite: ({x}, {y})" for the first such point.
void require_finite_rings(std::span<const ::kelvane::geo::Polygon> rings, const char* argument);

}  // namespace kelvane::python::ops
