/*
 * Finds the outward heading at a point on a polygon's boundary without visiting every edge. The
 * constructor spreads the edges over a uniform grid in two passes, one counting and one filling,
 * and keeps edges that span too many cells in a separate list. A query joins that list with the
 * edges of the point's own cell, averages the normals of those passing through the point and turns
 * the mean into an angle. Polygons the grid cannot hold go to the plain walk instead.
 */
#include "ops/cut/heading_index.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geo/shape/line.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/measures.hpp"

namespace kelvane::ops::cut {

namespace {

// Wider than the 1e-6 mm within which an edge counts as passing through the point.
constexpr double k_margin = 1e-5;
// An edge whose padded box covers more cells than this goes to wide_: a 3 by 5 box stays in the
// grid, a 17 by 1 box does not.
constexpr std::size_t k_max_cells_per_edge = 16;

}  // namespace

HeadingIndex::HeadingIndex(std::span<const geo::Point2> polygon) : poly_(polygon) {
    const std::size_t n = polygon.size();
    if (n < 3) return;
    ccw_ = geo::shape::polygon::signed_area(polygon) >= 0.0;
    double x1 = -std::numeric_limits<double>::infinity(), y1 = x1;
    x0_ = y0_ = std::numeric_limits<double>::infinity();
    for (const geo::Point2& p : polygon) {
        // Edge indices are stored in 32 bits and a non-finite coordinate has no cell, so in either
        // case no grid is built.
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || n > UINT32_MAX - 1) {
            plain_ = true;
            return;
        }
        x0_ = std::min(x0_, p.x), y0_ = std::min(y0_, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    x0_ -= k_margin, y0_ -= k_margin, x1 += k_margin, y1 += k_margin;
    // About one cell per edge.
    const double side = std::max({(x1 - x0_), (y1 - y0_), 1e-9});
    const auto cells_per_side = static_cast<std::size_t>(std::clamp(std::sqrt(static_cast<double>(n)), 1.0, 4096.0));
    const double cell = side / static_cast<double>(cells_per_side);
    inv_cell_ = 1.0 / cell;
    cols_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil((x1 - x0_) * inv_cell_)));
    rows_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil((y1 - y0_) * inv_cell_)));
    // Casting a negative double to an unsigned type is undefined, hence the floor at 0; the cap
    // puts whatever reaches past the far side into the last cell.
    const auto col = [&](double x) { return std::min(cols_ - 1, static_cast<std::size_t>(std::max(0.0, (x - x0_) * inv_cell_))); };
    const auto row = [&](double y) { return std::min(rows_ - 1, static_cast<std::size_t>(std::max(0.0, (y - y0_) * inv_cell_))); };
    struct Span {
        std::size_t c0, c1, r0, r1;
    };
    std::vector<Span> spans(n);
    // Counts go one slot late, so the running sum turns cell counts 2, 0, 3 into the starts 0, 2,
    // 2, 5.
    std::vector<std::uint32_t> count(cols_ * rows_ + 1, 0);
    for (std::size_t k = 0; k < n; ++k) {
        const geo::Point2 a = polygon[k], b = polygon[(k + 1) % n];
        Span s{col(std::min(a.x, b.x) - k_margin), col(std::max(a.x, b.x) + k_margin), row(std::min(a.y, b.y) - k_margin),
               row(std::max(a.y, b.y) + k_margin)};
        if ((s.c1 - s.c0 + 1) * (s.r1 - s.r0 + 1) > k_max_cells_per_edge) {
            wide_.push_back(static_cast<std::uint32_t>(k));
            s.c0 = 1, s.c1 = 0;  // none
        }
        spans[k] = s;
        for (std::size_t r = s.r0; s.c0 <= s.c1 && r <= s.r1; ++r)
            for (std::size_t c = s.c0; c <= s.c1; ++c) ++count[r * cols_ + c + 1];
    }
    for (std::size_t i = 1; i < count.size(); ++i) count[i] += count[i - 1];
    // Saved before the fill below, which advances count as the write position of each cell.
    start_ = count;
    edges_.resize(count.back());
    for (std::size_t k = 0; k < n; ++k) {
        const Span& s = spans[k];
        for (std::size_t r = s.r0; s.c0 <= s.c1 && r <= s.r1; ++r)
            for (std::size_t c = s.c0; c <= s.c1; ++c) edges_[count[r * cols_ + c]++] = static_cast<std::uint32_t>(k);
    }
}

double HeadingIndex::at(geo::Point2 point) const {
    const std::size_t n = poly_.size();
    if (n < 3) return 0.0;
    if (plain_) return geo::shape::polygon::get_polygon_heading_at(poly_, point);
    // The buffer is shared by all queries on this object, so two threads must not call at() on it
    // at once.
    scratch_.assign(wide_.begin(), wide_.end());
    const double fx = (point.x - x0_) * inv_cell_, fy = (point.y - y0_) * inv_cell_;
    if (fx >= 0 && fy >= 0 && fx < static_cast<double>(cols_) && fy < static_cast<double>(rows_)) {
        const std::size_t c = static_cast<std::size_t>(fx) + cols_ * static_cast<std::size_t>(fy);
        scratch_.insert(scratch_.end(), edges_.begin() + start_[c], edges_.begin() + start_[c + 1]);
    }
    // The edges in polygon order, as the plain walk sums them.
    std::sort(scratch_.begin(), scratch_.end());
    double sx = 0.0, sy = 0.0;
    std::size_t found = 0;
    for (const std::uint32_t k : scratch_) {
        const geo::Point2 a = poly_[k], b = poly_[(k + 1) % n];
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double len_sq = dx * dx + dy * dy;
        // The negated comparison also skips an edge whose length came out as NaN.
        if (!(len_sq >= geo::k_parameter_tolerance)) continue;
        if (!(geo::shape::line::get_line_segment_closest_point(a, b, point).distance_sq < geo::k_parameter_tolerance))
            continue;
        const double len = std::sqrt(len_sq);
        const double ux = dx / len, uy = dy / len;
        // The direction turned a quarter clockwise: the bottom edge of a counter-clockwise square
        // runs (1, 0) and gives (0, -1), which points out.
        sx += ccw_ ? uy : -uy;
        sy += ccw_ ? -ux : ux;
        ++found;
    }
    if (found == 0) return 0.0;
    const double mx = sx / static_cast<double>(found), my = sy / static_cast<double>(found);
    // Opposite normals, as on a fold of zero width, cancel and leave no direction to report.
    if (mx * mx + my * my < geo::k_parameter_tolerance) return 0.0;
    return std::atan2(my, mx);
}

}  // namespace kelvane::ops::cut
