#pragma once
// Walkers over polygon boundaries that look for a place where the tool can start or resume cutting: the
// generic sample walk of one closed polygon, and the frontier engagement search of a cleared area.
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <span>
#include <type_traits>

#include "geo/types.hpp"
#include "lib/error.hpp"
#include "lib/numeric.hpp"
#include "ops/part/cleared_area.hpp"
#include "ops/part/stock_region.hpp"
#include "ops/types.hpp"
#include "prof/prof.hpp"

namespace kelvane::ops::cut {

using geo::Point2;

// The most samples taken along one edge, far above any real pocket (a 1 m edge sampled every 1 um).
inline constexpr std::size_t k_max_edge_samples = std::size_t{1} << 20;

// Walks the vertices of the closed polygon from `start_index`, forward (storage order) or backward,
// handing each sample and its walk angle to `visit` (point, angle) -> std::optional<R> until it gives a
// result.  With `spacing` > 0 an edge longer than it is sampled at j/m of its length first (m = ceil of
// length / spacing, at most k_max_edge_samples).  Without `skip_start` and with `start_fraction` > 0 the
// point at that fraction of the start edge comes first; `start_index` must then be below the vertex
// count, or the walk fails with an internal error.  Nothing below 3 vertices.  No allocation.
template <class Visit>
auto walk_polygon_samples(std::span<const Point2> polygon, std::size_t start_index, bool forward, bool skip_start,
                          Visit&& visit, double spacing, double start_fraction)
    -> Result<std::invoke_result_t<Visit&, Point2, double>> {
    using Found = std::invoke_result_t<Visit&, Point2, double>;
    KELVANE_PROFILE("kelvane::ops::cut::search::walk_polygon_samples");
    const std::size_t n = polygon.size();
    if (n < 3) return Found{};
    const auto next_of = [&](std::size_t i) { return forward ? (i + 1) % n : (i + n - 1) % n; };
    const auto prev_of = [&](std::size_t i) { return forward ? (i + n - 1) % n : (i + 1) % n; };
    if (!skip_start && start_fraction > 0) {
        if (start_index >= n)
            return fail(KelvaneError::internal_error("walk start index " + std::to_string(start_index) +
                                                     " out of range for a polygon of " + std::to_string(n) +
                                                     " vertices"));
        const Point2 a = polygon[start_index], b = polygon[next_of(start_index)];
        const double dx = b.x - a.x, dy = b.y - a.y;
        if (std::hypot(dx, dy) >= 1e-9) {
            if (Found r = visit(Point2{a.x + start_fraction * dx, a.y + start_fraction * dy}, std::atan2(dy, dx)))
                return r;
        }
    }
    const std::size_t start = start_index % n;
    for (std::size_t i = 0; i < n; ++i) {
        if (i == 0 && skip_start) continue;
        const std::size_t at = forward ? (start + i) % n : (start + n - i) % n;
        const Point2 v = polygon[at], w = polygon[next_of(at)];
        const double dx = w.x - v.x, dy = w.y - v.y;
        const double len = std::hypot(dx, dy);
        double angle = std::atan2(dy, dx);
        if (len < 1e-9) {
            const Point2 u = polygon[prev_of(at)];
            angle = std::atan2(v.y - u.y, v.x - u.x);
        }
        if (spacing > 0 && len > spacing) {
            const std::size_t m = bounded_count(len / spacing, 0, k_max_edge_samples);
            for (std::size_t j = 1; j < m; ++j) {
                const double f = static_cast<double>(j) / static_cast<double>(m);
                if (Found r = visit(Point2{v.x + f * dx, v.y + f * dy}, angle)) return r;
            }
        }
        if (Found r = visit(v, angle)) return r;
    }
    return Found{};
}

// The first frontier position (moved inward by radius - advance) whose forward step of `step_length`
// cuts an area within [min_cut_area, max_cut_area], walking the frontier inside the tool-centre envelope
// from the vertex nearest to the seed; otherwise the best-scored sample of the envelope's edges; nothing
// when neither finds one or nothing is cleared.  Results keep the seed's z.
//
// The clipped frontier and the envelope are kept per thread for the last (fragments, region, radius)
// seen, compared by value, so repeated searches on one revision of the cleared area compute them once.
std::optional<ToolPose> search_frontier_engagement(const part::ClearedArea& cleared, const part::StockRegion& region,
                                                   const ToolPose& start, double radius, double step_length,
                                                   double advance, double min_cut_area, double max_cut_area);

}  // namespace kelvane::ops::cut
