#include "ops/assembly/adaptive/wall_distance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geo/shape/line.hpp"
#include "geo/shape/polygon/measures.hpp"

namespace kelvane::ops::assembly::adaptive {

namespace {

constexpr double k_none = std::numeric_limits<double>::max();
// Grid cells per edge and in all beyond which the index costs more than the scans it saves.
constexpr std::uint64_t k_max_cells_per_edge = 64;

// Coordinates whose squared differences stay finite; others take the plain scan.
constexpr double k_max_coordinate = 1e100;
bool finite(Point2 p) { return std::fabs(p.x) <= k_max_coordinate && std::fabs(p.y) <= k_max_coordinate; }

// The query half-width that holds every edge whose computed distance is below the reach: the rounding
// of a segment's closest point and of the box test is far below this margin.
double widened(double reach, Point2 p) {
    return reach * (1 + 1e-9) + 1e-9 * (1 + std::fabs(p.x) + std::fabs(p.y));
}

}  // namespace

WallDistance::WallDistance(std::span<const Polygon> rings, double reach)
    : rings_(rings), reach_(reach), grid_(std::max(reach, 1e-300)) {
    if (!(reach > 0) || !std::isfinite(reach)) return;
    std::uint64_t cells = 0;
    for (std::size_t k = 0; k < rings.size(); ++k) {
        const Polygon& ring = rings[k];
        const std::size_t n = ring.size();
        if (n < 2) continue;
        for (std::size_t i = 0; i < n; ++i) {
            const Point2 a = ring[i], b = ring[(i + 1) % n];
            if (!finite(a) || !finite(b)) {
                edges_.clear();
                return;
            }
            edges_.push_back({a, b, k});
            const double w = std::fabs(b.x - a.x) / reach + 1, h = std::fabs(b.y - a.y) / reach + 1;
            cells += static_cast<std::uint64_t>(std::min(w * h, 1e18));
            if (cells > k_max_cells_per_edge * edges_.size() + 4096) {
                edges_.clear();
                return;
            }
        }
    }
    for (std::size_t i = 0; i < edges_.size(); ++i) {
        const Edge& e = edges_[i];
        grid_.insert(i, {std::min(e.a.x, e.b.x), std::min(e.a.y, e.b.y), std::max(e.a.x, e.b.x),
                         std::max(e.a.y, e.b.y)});
    }
    indexed_ = true;
}

double WallDistance::distance(Point2 p) const {
    if (!indexed_ || !finite(p)) {
        const auto c = geo::shape::polygon::get_polygons_closest_point(rings_, p.x, p.y);
        return c ? std::sqrt(c->distance_sq) : k_none;
    }
    thread_local std::vector<std::uint64_t> found;
    const double h = widened(reach_, p);
    grid_.query_sorted({p.x - h, p.y - h, p.x + h, p.y + h}, found);
    double best = k_none;
    bool any = false;
    for (const std::uint64_t i : found) {
        const double d = geo::shape::line::get_line_segment_closest_point(edges_[i].a, edges_[i].b, p).distance_sq;
        if (!any || d < best) best = d, any = true;
    }
    return any ? std::sqrt(best) : k_none;
}

std::optional<geo::GroupClosestPoint> WallDistance::closest(Point2 p) const {
    if (indexed_ && finite(p)) {
        thread_local std::vector<std::uint64_t> found;
        const double h = widened(reach_, p);
        grid_.query_sorted({p.x - h, p.y - h, p.x + h, p.y + h}, found);
        // The edges in ascending index are the rings' edges in the scan's order, so the first of equal
        // distances is the scan's too.  Every edge nearer than the reach is a candidate: a nearest one
        // below it is the scan's answer.
        std::optional<geo::GroupClosestPoint> best;
        for (const std::uint64_t i : found) {
            const auto c = geo::shape::line::get_line_segment_closest_point(edges_[i].a, edges_[i].b, p);
            if (!best || c.distance_sq < best->distance_sq) best = geo::GroupClosestPoint{c.point, c.t, c.distance_sq, edges_[i].ring};
        }
        if (best && std::sqrt(best->distance_sq) < reach_) return best;
    }
    return geo::shape::polygon::get_polygons_closest_point(rings_, p.x, p.y);
}

}  // namespace kelvane::ops::assembly::adaptive
