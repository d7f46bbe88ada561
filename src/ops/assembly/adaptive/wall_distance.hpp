#pragma once
// The distance from the tool centre to the walls of its region, asked after every step of the walk,
// answered through a grid of the wall edges: a query looks only at the edges near the point.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geo/algo/spatial_grid2d.hpp"
#include "geo/types.hpp"

namespace kelvane::ops::assembly::adaptive {

using geo::Point2;
using geo::Polygon;

class WallDistance {
public:
    // Indexes the edges of the rings (closing edges included) for queries that need the exact
    // distance only when it is below `reach`.  Borrows the rings: they must outlive this value.
    WallDistance(std::span<const Polygon> rings, double reach);
    // The distance from p to the nearest edge, bit for bit that of get_polygons_closest_point, whenever
    // that distance is below the reach; otherwise some value at least the reach (the largest finite
    // double when no edge is near).  Rings of fewer than 2 points have no edge.
    double distance(Point2 p) const;
    // get_polygons_closest_point of the rings, bit for bit (point, fraction, squared distance and ring
    // index, ties to the first ring and edge): through the grid when the nearest edge is within the reach,
    // by the scan otherwise.
    std::optional<geo::GroupClosestPoint> closest(Point2 p) const;

private:
    struct Edge {
        Point2 a, b;
        std::size_t ring = 0;
    };
    std::span<const Polygon> rings_;
    double reach_ = 0;
    bool indexed_ = false;  // false: every query scans all edges
    std::vector<Edge> edges_;
    geo::algo::spatial_grid2d::SpatialGrid grid_;
};

}  // namespace kelvane::ops::assembly::adaptive
