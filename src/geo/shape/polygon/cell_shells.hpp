#pragma once
// The cells of a uniform grid visited in square shells round one cell, for nearest-edge searches that stop
// once every cell left lies farther than the nearest edge found.
#include <algorithm>
#include <cstddef>
#include <limits>

#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon {

// The grid has nx × ny cells of cw × ch from (x0, y0).  visit(i, j) is called for each cell of the shell at
// Chebyshev distance s = 0, 1, ... from (cx, cy), clipped to the grid.  After each shell the walk ends when
// no cell is left, or when done(gap_sq) holds, gap_sq being the least squared distance from q to the part
// of the grid's box beyond the shells visited.
template <class Visit, class Done>
void visit_cell_shells(std::size_t nx, std::size_t ny, std::size_t cx, std::size_t cy, double x0, double y0, double cw,
                       double ch, Point2 q, Visit&& visit, Done&& done) {
    const double gx1 = x0 + static_cast<double>(nx) * cw, gy1 = y0 + static_cast<double>(ny) * ch;
    const auto to_box = [&](double bx0, double by0, double bx1, double by1) {
        const double dx = std::max({0.0, bx0 - q.x, q.x - bx1}), dy = std::max({0.0, by0 - q.y, q.y - by1});
        return dx * dx + dy * dy;
    };
    for (std::size_t s = 0;; ++s) {
        const bool left = cx >= s, right = cx + s < nx, down = cy >= s, up = cy + s < ny;
        const std::size_t i0 = left ? cx - s : 0, i1 = right ? cx + s : nx - 1;
        const std::size_t j0 = down ? cy - s : 0, j1 = up ? cy + s : ny - 1;
        if (s == 0) {
            visit(cx, cy);
        } else {
            if (down)
                for (std::size_t i = i0; i <= i1; ++i) visit(i, j0);
            if (up)
                for (std::size_t i = i0; i <= i1; ++i) visit(i, j1);
            const std::size_t k0 = down ? j0 + 1 : j0, k1 = up ? j1 - 1 : j1;
            for (std::size_t j = k0; j <= k1 && k0 <= k1; ++j) {
                if (left) visit(i0, j);
                if (right) visit(i1, j);
            }
        }
        // Every cell not yet visited lies beyond a side of the visited square that is not the grid's.
        const bool more_left = left && cx - s > 0, more_right = right && cx + s + 1 < nx;
        const bool more_down = down && cy - s > 0, more_up = up && cy + s + 1 < ny;
        if (!more_left && !more_right && !more_down && !more_up) return;
        double gap_sq = std::numeric_limits<double>::infinity();
        if (more_left) gap_sq = std::min(gap_sq, to_box(x0, y0, x0 + static_cast<double>(cx - s) * cw, gy1));
        if (more_right) gap_sq = std::min(gap_sq, to_box(x0 + static_cast<double>(cx + s + 1) * cw, y0, gx1, gy1));
        if (more_down) gap_sq = std::min(gap_sq, to_box(x0, y0, gx1, y0 + static_cast<double>(cy - s) * ch));
        if (more_up) gap_sq = std::min(gap_sq, to_box(x0, y0 + static_cast<double>(cy + s + 1) * ch, gx1, gy1));
        if (done(gap_sq)) return;
    }
}

}  // namespace kelvane::geo::shape::polygon
