/*
 * Converts polygons to integer grid paths and back, point for point with order and orientation
 * kept, and measures a path's signed area directly in grid units.
 */
#include "geo/shape/polygon/grid.hpp"

namespace kelvane::geo::shape::polygon {

GridPath polygon_to_path(std::span<const Point2> polygon) {
    GridPath out;
    out.reserve(polygon.size());
    for (const Point2& p : polygon) out.push_back({to_grid(p.x), to_grid(p.y)});
    return out;
}

GridPaths polygons_to_paths(std::span<const Polygon> polygons) {
    GridPaths out;
    out.reserve(polygons.size());
    for (const Polygon& p : polygons) out.push_back(polygon_to_path(p));
    return out;
}

Polygon path_to_polygon(const GridPath& path) {
    Polygon out;
    out.reserve(path.size());
    for (const GridPoint& p : path) out.push_back({from_grid(p.x), from_grid(p.y)});
    return out;
}

std::vector<Polygon> paths_to_polygons(const GridPaths& paths) {
    std::vector<Polygon> out;
    out.reserve(paths.size());
    for (const GridPath& p : paths) out.push_back(path_to_polygon(p));
    return out;
}

// Paths of one or two points enclose nothing and are dropped, so indices in the result may not
// match those of the input.
std::vector<Polygon> paths_to_polygons_min3(const GridPaths& paths) {
    std::vector<Polygon> out;
    out.reserve(paths.size());
    for (const GridPath& p : paths)
        if (p.size() > 2) out.push_back(path_to_polygon(p));
    return out;
}

double grid_area(const GridPath& path) {
    const std::size_t n = path.size();
    if (n < 3) return 0.0;
    // Differences in double: saturated coordinates must not overflow int64.
    double a = 0.0;
    // j trails i and starts at the last point, so the closing edge is counted first.
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const double xi = static_cast<double>(path[i].x), yi = static_cast<double>(path[i].y);
        const double xj = static_cast<double>(path[j].x), yj = static_cast<double>(path[j].y);
        // Trapezoid under each edge, doubled; counter-clockwise comes out positive with y up. The
        // unit square (0,0), (1,0), (1,1), (0,1) sums to 2, hence area 1.
        a += (yj + yi) * (xj - xi);
    }
    return a * 0.5;
}

}  // namespace kelvane::geo::shape::polygon
