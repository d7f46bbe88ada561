#pragma once
// Small 3D vector helpers of the polyline and walk kernels.
#include <cmath>

#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon3d::vec {

inline double dot(Point3 a, Point3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double length(Point3 v) { return std::sqrt(dot(v, v)); }
inline Point3 cross(Point3 a, Point3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// The unit vector along v; zero for a zero vector.
inline Point3 unit(Point3 v) {
    const double l = length(v);
    return l > 0.0 ? v * (1.0 / l) : Point3{};
}
// a·(1 − u) + b·u, coordinate by coordinate.
inline Point3 lerp(Point3 a, Point3 b, double u) {
    return {a.x * (1.0 - u) + b.x * u, a.y * (1.0 - u) + b.y * u, a.z * (1.0 - u) + b.z * u};
}

}  // namespace kelvane::geo::shape::polygon3d::vec
