#pragma once
// The small vector arithmetic of Point2 and Point3 that the kernels share: dot and cross products,
// lengths and squared distances, each computed in one fixed order of operations.
//
//   using geo::vec::cross;
//   const double turn = cross(b - a, c - b);   // > 0 for a left turn
#include <cmath>

#include "geo/types.hpp"

namespace kelvane::geo::vec {

inline double dot(Point2 a, Point2 b) { return a.x * b.x + a.y * b.y; }
inline double dot(Point3 a, Point3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The z component of the 3D cross product of two XY vectors.
inline double cross(Point2 a, Point2 b) { return a.x * b.y - a.y * b.x; }
// cross(a − o, b − o): positive when o, a, b turn left.
inline double cross(Point2 o, Point2 a, Point2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }
inline Point3 cross(Point3 a, Point3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double length_sq(Point2 v) { return v.x * v.x + v.y * v.y; }
inline double length_sq(Point3 v) { return v.x * v.x + v.y * v.y + v.z * v.z; }
inline double length(Point2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
inline double length(Point3 v) { return std::sqrt(dot(v, v)); }
inline double dist_sq(Point2 a, Point2 b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }
// The unit vector along v; zero for a zero vector.
inline Point3 unit(Point3 v) {
    const double l = length(v);
    return l > 0.0 ? v * (1.0 / l) : Point3{};
}
// a·(1 − u) + b·u, coordinate by coordinate.
inline Point3 lerp(Point3 a, Point3 b, double u) {
    return {a.x * (1.0 - u) + b.x * u, a.y * (1.0 - u) + b.y * u, a.z * (1.0 - u) + b.z * u};
}

}  // namespace kelvane::geo::vec
