#pragma once
// A* search over a square grid laid on free-space polygons, with obstacles grown by a clearance.
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::algo::astar {

struct AStarPath {
    std::vector<Point2> waypoints;  // centres of the route's cells, start to goal
    std::uint64_t visited = 0;      // cells closed by the search, the goal included
    double length = 0;              // sum of the distances between consecutive waypoints
};

// Thrown when the per-cell arrays of an nx x ny grid cannot be allocated.
struct GridTooLarge : std::bad_alloc {
    std::uint64_t nx, ny;
    GridTooLarge(std::uint64_t nx_, std::uint64_t ny_) : nx(nx_), ny(ny_) {}
    const char* what() const noexcept override { return "grid too large to allocate"; }
};

// The cells: one cell beyond the free space's box on every side, rows growing with y.  A cell is free
// when its centre lies in (or on) some free-space polygon and in none of the obstacles grown by
// obstacle_margin + cell_size / 2 with round joins.  Start and goal snap to the first free cell within
// Chebyshev radius 9 of their own cells.  None when the free space is empty, cell_size <= 0 or not
// finite, the grid is thinner than 2 cells, a point has no free cell near it, or the goal cannot be
// reached.  Throws GridTooLarge when the grid cannot be held in memory.
std::optional<AStarPath> find_path(std::span<const Polygon> free_space, std::span<const Polygon> obstacles,
                                   Point2 from, Point2 to, double obstacle_margin, double cell_size);

// The blocked flags of an nx x ny grid of square cells (row-major, cell (c, r) centred at origin +
// ((c + 0.5) cell, (r + 0.5) cell)): 0 when the centre lies in (or on) some free-space polygon and in no
// obstacle, else 1.  Each polygon tests only the cells its box can hold.
std::vector<std::uint8_t> rasterize_blocked(std::span<const Polygon> free_space, std::span<const Polygon> obstacles,
                                            Point2 origin, double cell, std::int64_t nx, std::int64_t ny);

}  // namespace kelvane::geo::algo::astar
