#pragma once
// Plain value types shared by the geometry layer.  Lengths in millimetres.
#include <vector>

namespace kelvane::geo {

struct Point2 {
    double x = 0, y = 0;
    bool operator==(const Point2&) const = default;
    Point2 operator+(Point2 o) const { return {x + o.x, y + o.y}; }
    Point2 operator-(Point2 o) const { return {x - o.x, y - o.y}; }
    Point2 operator*(double s) const { return {x * s, y * s}; }
};

struct Point3 {
    double x = 0, y = 0, z = 0;
    bool operator==(const Point3&) const = default;
    Point3 operator+(Point3 o) const { return {x + o.x, y + o.y, z + o.z}; }
    Point3 operator-(Point3 o) const { return {x - o.x, y - o.y, z - o.z}; }
    Point3 operator*(double s) const { return {x * s, y * s, z * s}; }
    Point2 xy() const { return {x, y}; }
};

// Axis-aligned rectangle (x_min, y_min, x_max, y_max).
struct Rect {
    double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
    bool operator==(const Rect&) const = default;
};

// Closed implicitly; counter-clockwise is an outer boundary, clockwise a hole.
using Polygon = std::vector<Point2>;
using Polygon3 = std::vector<Point3>;

}  // namespace kelvane::geo
