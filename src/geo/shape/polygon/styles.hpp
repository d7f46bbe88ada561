#pragma once
// The style enumerations of offsets and corner searches.

namespace kelvane::geo::shape::polygon {

// Corner join of offsets.
enum class JoinStyle { Miter = 0, Round = 1, Square = 2 };
// End cap of open-path offsets.
enum class EndStyle { Butt = 0, Square = 1, Round = 2 };
// Which corners find_polygon_corners reports.
enum class CornerType { Convex = 0, Concave = 1 };

}  // namespace kelvane::geo::shape::polygon
