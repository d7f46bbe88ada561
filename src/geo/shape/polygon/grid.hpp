#pragma once
// The fixed-point grid of every boolean, offset and simplification of the polygon layer:
// 10,000,000 grid units per millimetre.
#include <cstdint>
#include <span>
#include <vector>

#include "geo/types.hpp"
#include "lib/numeric.hpp"

namespace kelvane::geo::shape::polygon {

inline constexpr double GeoScale = 10'000'000.0;
// One squared grid unit in mm².
inline constexpr double k_grid_area_unit = 1e-14;

struct GridPoint {
    std::int64_t x = 0, y = 0;
    bool operator==(const GridPoint&) const = default;
};
using GridPath = std::vector<GridPoint>;
using GridPaths = std::vector<GridPath>;

// round(v · 10⁷), halves away from zero, saturated to int64; NaN gives 0.
inline std::int64_t to_grid(double v) { return saturating_round<std::int64_t>(v * GeoScale); }
inline double from_grid(std::int64_t v) { return static_cast<double>(v) / GeoScale; }

// Every vertex kept in order (no de-duplication).
GridPath polygon_to_path(std::span<const Point2> polygon);
GridPaths polygons_to_paths(std::span<const Polygon> polygons);
// Every path converted back, none dropped.
Polygon path_to_polygon(const GridPath& path);
std::vector<Polygon> paths_to_polygons(const GridPaths& paths);
// The converted paths with more than 2 points.
std::vector<Polygon> paths_to_polygons_min3(const GridPaths& paths);

// Shoelace area of a grid path in squared grid units (positive counter-clockwise).
double grid_area(const GridPath& path);

}  // namespace kelvane::geo::shape::polygon
