#include "mesh/ring_locator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvane::mesh {
namespace {

using geo::shape::polygon::PointLocation;

bool finite_point(const geo::Point2& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// A monotone map of [lo, ...] onto 0 .. count - 1: a value not below another never gets a smaller
// index, which is all that the bucket searches rely on.
std::size_t bucket(double v, double lo, double scale, std::size_t count) {
    const double t = (v - lo) * scale;
    if (!(t > 0)) return 0;
    if (t >= static_cast<double>(count)) return count - 1;
    return std::min(static_cast<std::size_t>(t), count - 1);
}

// count / extent, or 0 (everything in bucket 0) when that is not a usable finite positive scale.
double scale_for(std::size_t count, double extent) {
    const double s = static_cast<double>(count) / extent;
    return std::isfinite(s) && s > 0 ? s : 0.0;
}

}  // namespace

// The edge p..r with the bounds of its rounded ray crossings.  For y between p.y and r.y the crossing
// x = p.x + (r.x - p.x) * (y - p.y) / (r.y - p.y) has |y - p.y| <= |r.y - p.y| after rounding, so the
// quotient has the sign of r.x - p.x and at most its magnitude times (1 + eps)^3, plus an underflow
// term below 2^-1073 / |r.y - p.y|; x therefore stays within the x range of the edge widened by
// 10 eps (|p.x| + |r.x|) + 2^-570 when every coordinate is at most 2^500 and |r.y - p.y| is 0 or at
// least 2^-500.  The margin used, 2^-40 (|p.x| + |r.x|) + 2^-400, is far wider; outside that range the
// bounds are infinite and the edge is always tested in full.
RingLocator::Edge RingLocator::settled_edge(geo::Point2 p, geo::Point2 r) {
    constexpr double big = 0x1p500, small = 0x1p-500;
    const double dy = std::abs(r.y - p.y);
    const bool covered = std::abs(p.x) <= big && std::abs(p.y) <= big && std::abs(r.x) <= big &&
                         std::abs(r.y) <= big && (dy == 0 || dy >= small);
    if (!covered) return {p, r, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    const double margin = 0x1p-40 * (std::abs(p.x) + std::abs(r.x)) + 0x1p-400;
    return {p, r, std::min(p.x, r.x) - margin, std::max(p.x, r.x) + margin};
}

RingLocator::RingLocator(std::span<const geo::Point2> ring) : ring_(ring) {
    const std::size_t m = ring.size();
    // Rings the bands cannot serve exactly are answered by the plain walk (bands_ stays 0).
    if (m < 3 || m >= std::numeric_limits<std::uint32_t>::max() ||
        !std::all_of(ring.begin(), ring.end(), finite_point))
        return;
    bounds_ = {ring[0].x, ring[0].y, ring[0].x, ring[0].y};
    double dy_sum = 0;
    for (std::size_t k = 0; k < m; ++k) {
        const geo::Point2& p = ring[k];
        bounds_.x_min = std::min(bounds_.x_min, p.x);
        bounds_.x_max = std::max(bounds_.x_max, p.x);
        bounds_.y_min = std::min(bounds_.y_min, p.y);
        bounds_.y_max = std::max(bounds_.y_max, p.y);
        dy_sum += std::abs(p.y - ring[k == 0 ? m - 1 : k - 1].y);
    }
    // About m bands, fewer when tall edges would each be entered in many of them: the entries then
    // stay within about 5 m.
    const double h = bounds_.y_max - bounds_.y_min;
    double want = static_cast<double>(m);
    if (dy_sum > 0 && std::isfinite(dy_sum) && std::isfinite(h)) want = std::min(want, 3.0 * want * (h / dy_sum));
    bands_ = static_cast<std::size_t>(std::max(1.0, want));
    y0_ = bounds_.y_min;
    scale_ = scale_for(bands_, h);
    if (scale_ == 0) bands_ = 1;

    start_.assign(bands_ + 1, 0);
    auto span_of = [&](std::size_t k) {
        const double a = ring[k == 0 ? m - 1 : k - 1].y, b = ring[k].y;
        return std::pair{band_of(std::min(a, b)), band_of(std::max(a, b))};
    };
    for (std::size_t k = 0; k < m; ++k) {
        const auto [lo, hi] = span_of(k);
        for (std::size_t b = lo; b <= hi; ++b) ++start_[b + 1];
    }
    for (std::size_t b = 0; b < bands_; ++b) start_[b + 1] += start_[b];
    edges_.resize(start_[bands_]);
    std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
    for (std::size_t k = 0; k < m; ++k) {
        const auto [lo, hi] = span_of(k);
        for (std::size_t b = lo; b <= hi; ++b) edges_[fill[b]++] = static_cast<std::uint32_t>(k);
    }
    edge_.resize(m);
    for (std::size_t k = 0; k < m; ++k) edge_[k] = settled_edge(ring[k == 0 ? m - 1 : k - 1], ring[k]);
}

std::size_t RingLocator::band_of(double y) const { return bucket(y, y0_, scale_, bands_); }

PointLocation RingLocator::locate(double x, double y) const {
    if (bands_ == 0) return geo::shape::polygon::locate_point_in_polygon(ring_, x, y);
    if (x < bounds_.x_min || x > bounds_.x_max || y < bounds_.y_min || y > bounds_.y_max) return PointLocation::Outside;
    // No edge test passes for a NaN coordinate.
    if (std::isnan(x) || std::isnan(y)) return PointLocation::Outside;
    const std::size_t b = band_of(y);
    bool inside = false;
    // The tests of locate_point_in_polygon, on the same edge orientation, so that rounding agrees.
    for (std::uint32_t i = start_[b], e = start_[b + 1]; i < e; ++i) {
        const Edge& edge = edge_[edges_[i]];
        // Clear to the left: neither holds the point nor crosses the ray right of it.
        if (edge.hi < x) continue;
        const geo::Point2 p = edge.p, r = edge.r;
        // Clear to the right: does not hold the point, and any crossing is right of it.
        if (edge.lo > x) {
            inside ^= (p.y > y) != (r.y > y);
            continue;
        }
        if (x >= std::min(p.x, r.x) && x <= std::max(p.x, r.x) && y >= std::min(p.y, r.y) &&
            y <= std::max(p.y, r.y)) {
            const double cross = (r.y - p.y) * (x - p.x) - (r.x - p.x) * (y - p.y);
            if (std::abs(cross) < 1e-9) return PointLocation::OnEdge;
        }
        if ((p.y > y) != (r.y > y) && p.x + (r.x - p.x) * (y - p.y) / (r.y - p.y) > x) inside = !inside;
    }
    return inside ? PointLocation::Inside : PointLocation::Outside;
}

HoleLocator::HoleLocator(std::span<const geo::Polygon> holes) {
    rings_.reserve(holes.size());
    for (const geo::Polygon& h : holes) rings_.emplace_back(h);
    // Holes whose bounds are not known (too short, or not finite) are tested by every query, through
    // the list of cell count (one past the last cell).
    bool any = false;
    std::vector<bool> boxed(rings_.size());
    for (std::size_t i = 0; i < rings_.size(); ++i) {
        const geo::Polygon& h = holes[i];
        boxed[i] = h.size() >= 3 && h.size() < std::numeric_limits<std::uint32_t>::max() &&
                   std::all_of(h.begin(), h.end(), finite_point);
        if (!boxed[i]) continue;
        const geo::Rect& b = rings_[i].bounds();
        if (!any) bounds_ = b;
        bounds_ = {std::min(bounds_.x_min, b.x_min), std::min(bounds_.y_min, b.y_min),
                   std::max(bounds_.x_max, b.x_max), std::max(bounds_.y_max, b.y_max)};
        any = true;
    }
    // About one cell per hole, in the shape of the holes' bounding box (a row of holes gets a row of
    // cells); fewer when large boxes would each be entered in many cells.  Any grid gives the same
    // answers, as each ring tests its own bounds first.
    const double n = static_cast<double>(rings_.size()), w = bounds_.x_max - bounds_.x_min, h = bounds_.y_max - bounds_.y_min;
    auto per_axis = [&](double v) {
        if (!(v >= 1)) return std::size_t{1};
        return v >= n ? std::max<std::size_t>(rings_.size(), 1) : static_cast<std::size_t>(std::ceil(v));
    };
    std::size_t sx = per_axis(std::sqrt(n * (w / h))), sy = per_axis(std::sqrt(n * (h / w)));
    for (;;) {
        nx_ = sx;
        ny_ = sy;
        sx_ = scale_for(nx_, bounds_.x_max - bounds_.x_min);
        sy_ = scale_for(ny_, bounds_.y_max - bounds_.y_min);
        std::size_t entries = 0;
        for (std::size_t i = 0; i < rings_.size(); ++i) {
            if (!boxed[i]) continue;
            const geo::Rect& b = rings_[i].bounds();
            entries += (bucket(b.x_max, bounds_.x_min, sx_, nx_) - bucket(b.x_min, bounds_.x_min, sx_, nx_) + 1) *
                       (bucket(b.y_max, bounds_.y_min, sy_, ny_) - bucket(b.y_min, bounds_.y_min, sy_, ny_) + 1);
        }
        if ((sx == 1 && sy == 1) || entries <= 8 * rings_.size()) break;
        sx = std::max<std::size_t>(1, sx / 2);
        sy = std::max<std::size_t>(1, sy / 2);
    }
    const std::size_t cells = nx_ * ny_;
    start_.assign(cells + 2, 0);
    auto for_cells = [&](std::size_t i, auto&& f) {
        if (!boxed[i]) return f(cells);
        const geo::Rect& b = rings_[i].bounds();
        const std::size_t x0 = bucket(b.x_min, bounds_.x_min, sx_, nx_), x1 = bucket(b.x_max, bounds_.x_min, sx_, nx_);
        const std::size_t y0 = bucket(b.y_min, bounds_.y_min, sy_, ny_), y1 = bucket(b.y_max, bounds_.y_min, sy_, ny_);
        for (std::size_t cy = y0; cy <= y1; ++cy)
            for (std::size_t cx = x0; cx <= x1; ++cx) f(cy * nx_ + cx);
    };
    for (std::size_t i = 0; i < rings_.size(); ++i) for_cells(i, [&](std::size_t c) { ++start_[c + 1]; });
    for (std::size_t c = 0; c <= cells; ++c) start_[c + 1] += start_[c];
    cell_holes_.resize(start_[cells + 1]);
    std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < rings_.size(); ++i)
        for_cells(i, [&](std::size_t c) { cell_holes_[fill[c]++] = static_cast<std::uint32_t>(i); });
    if (!any) bounds_ = {1, 1, 0, 0};  // no boxed hole: no cell can hold a point
}

bool HoleLocator::in_any(double x, double y) const {
    const std::size_t cells = nx_ * ny_;
    for (std::uint32_t i = start_[cells], e = start_[cells + 1]; i < e; ++i)
        if (rings_[cell_holes_[i]].contains(x, y)) return true;
    if (!(x >= bounds_.x_min && x <= bounds_.x_max && y >= bounds_.y_min && y <= bounds_.y_max)) return false;
    const std::size_t c = bucket(y, bounds_.y_min, sy_, ny_) * nx_ + bucket(x, bounds_.x_min, sx_, nx_);
    for (std::uint32_t i = start_[c], e = start_[c + 1]; i < e; ++i)
        if (rings_[cell_holes_[i]].contains(x, y)) return true;
    return false;
}

}  // namespace kelvane::mesh
