#include "ops/cut/valid_area.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ranges>

#include "geo/shape/line.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"

namespace kelvane::ops::cut {

namespace poly = geo::shape::polygon;

ValidArea::ValidArea(std::span<const Polygon> rings, bool prepared) {
    rings_.reserve(rings.size());
    for (const Polygon& r : rings) {
        if (r.size() < 3) continue;
        constexpr double inf = std::numeric_limits<double>::infinity();
        geo::Rect box{inf, inf, -inf, -inf};
        bool finite = true;
        for (const Point2& p : r) {
            box.x_min = std::min(box.x_min, p.x), box.y_min = std::min(box.y_min, p.y);
            box.x_max = std::max(box.x_max, p.x), box.y_max = std::max(box.y_max, p.y);
            finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
        }
        // A ring with a non-finite coordinate keeps no box test: containment decides alone.
        if (!finite) box = {-inf, -inf, inf, inf};
        rings_.push_back({r, box, poly::signed_area(r) > 0});
    }
    if (prepared) {
        prepared_.reserve(rings_.size());
        for (const Ring& r : rings_) prepared_.emplace_back(r.points);
        for (std::size_t i = 0; i < rings_.size(); ++i) find_disk(i);
        build_grid();
    }
}

namespace {

// Below this many rings a query tests them all; the grid has at most k_max_side cells a side.
constexpr std::size_t k_min_grid_rings = 6, k_max_side = 16;

// floor(t) clamped to [0, n - 1]; NaN gives 0.  Monotone in t.
std::size_t clamped_cell(double t, std::size_t n) {
    if (!(t >= 1.0)) return 0;
    if (t >= static_cast<double>(n - 1)) return n - 1;
    return static_cast<std::size_t>(t);
}

bool finite_box(const geo::Rect& b) {
    return std::isfinite(b.x_min) && std::isfinite(b.x_max) && std::isfinite(b.y_min) && std::isfinite(b.y_max);
}

}  // namespace

std::size_t ValidArea::column(double x) const { return clamped_cell((x - extent_.x_min) * column_scale_, columns_); }
std::size_t ValidArea::row(double y) const { return clamped_cell((y - extent_.y_min) * row_scale_, rows_); }

// A ring can hold p only when p lies in its box; the cell of p, found by the same monotone map as the
// cells of each box's corners, then lies between them, so p's cell lists every ring that can hold p.
void ValidArea::build_grid() {
    const std::size_t n = rings_.size();
    if (n < k_min_grid_rings || n >= std::numeric_limits<std::uint32_t>::max()) return;
    constexpr double inf = std::numeric_limits<double>::infinity();
    geo::Rect e{inf, inf, -inf, -inf};
    for (const Ring& r : rings_) {
        if (!finite_box(r.box)) continue;
        e.x_min = std::min(e.x_min, r.box.x_min), e.y_min = std::min(e.y_min, r.box.y_min);
        e.x_max = std::max(e.x_max, r.box.x_max), e.y_max = std::max(e.y_max, r.box.y_max);
    }
    if (!(e.x_min <= e.x_max)) return;
    const std::size_t side = std::min(k_max_side, 2 * static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n)))));
    const auto scale = [&](double lo, double hi) {
        const double s = static_cast<double>(side) / (hi - lo);
        return std::isfinite(s) && s > 0 ? s : 0.0;
    };
    extent_ = e, columns_ = rows_ = side;
    column_scale_ = scale(e.x_min, e.x_max), row_scale_ = scale(e.y_min, e.y_max);
    // Two passes over the rings: the count per cell, then the lists.
    const auto each_cell = [&](const Ring& r, auto&& f) {
        const bool all = !finite_box(r.box);
        const std::size_t c0 = all ? 0 : column(r.box.x_min), c1 = all ? columns_ - 1 : column(r.box.x_max);
        const std::size_t r0 = all ? 0 : row(r.box.y_min), r1 = all ? rows_ - 1 : row(r.box.y_max);
        for (std::size_t j = r0; j <= r1; ++j)
            for (std::size_t i = c0; i <= c1; ++i) f(j * columns_ + i);
    };
    cell_start_.assign(columns_ * rows_ + 1, 0);
    for (const Ring& r : rings_) each_cell(r, [&](std::size_t c) { ++cell_start_[c + 1]; });
    for (std::size_t c = 0; c + 1 < cell_start_.size(); ++c) cell_start_[c + 1] += cell_start_[c];
    cell_rings_.resize(cell_start_.back());
    // Holes first: a point in a hole needs no shell test.
    std::vector<std::uint32_t> fill(cell_start_.begin(), cell_start_.end() - 1);
    for (const bool shells : {false, true})
        for (std::size_t k = 0; k < n; ++k)
            if (rings_[k].shell == shells)
                each_cell(rings_[k], [&](std::size_t c) { cell_rings_[fill[c]++] = static_cast<std::uint32_t>(k); });
}

// The containment test of a ring answers by the even-odd count of its edges crossed by a ray towards +x,
// or inside when the point is within an edge's box and |edge x (point - edge start)| < 1e-9.  The latter
// holds only within sqrt(1e-9) * 1.42 < 4.5e-5 of that edge (plus rounding, below 1e-14 of the largest
// coordinate C), and the crossing tests round by less than that too.  So every point farther than
// k_disk_margin(C) from all edges gets the exact even-odd answer, which is the same at all points of a
// disk that no edge comes near: such a point takes the answer computed at the disk's centre.
namespace {
constexpr double k_max_disk_coordinate = 1e100;  // squares and products stay finite
double disk_margin(double c) { return 1e-4 + 1e-9 * (1 + c); }
}  // namespace

void ValidArea::find_disk(std::size_t i) {
    Ring& r = rings_[i];
    const auto pts = r.points;
    double c = 0;
    for (const Point2& q : pts) {
        if (!(std::fabs(q.x) <= k_max_disk_coordinate && std::fabs(q.y) <= k_max_disk_coordinate)) return;
        c = std::max({c, std::fabs(q.x), std::fabs(q.y)});
    }
    const Point2 o{0.5 * r.box.x_min + 0.5 * r.box.x_max, 0.5 * r.box.y_min + 0.5 * r.box.y_max};
    double nearest_sq = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < pts.size(); ++k) {
        const Point2 a = pts[k == 0 ? pts.size() - 1 : k - 1], b = pts[k];
        nearest_sq = std::min(nearest_sq, geo::shape::line::get_line_segment_closest_point(a, b, o).distance_sq);
    }
    // Points within the radius lie more than two margins from every edge, rounding of the distances included.
    const double radius = std::sqrt(nearest_sq) - 3 * disk_margin(c);
    if (!(radius > 0)) return;
    r.centre = o;
    r.radius_sq = radius * radius;
    r.centre_inside = prepared_[i].contains(o);
}

bool ValidArea::ring_contains(std::size_t i, Point2 p) const {
    const Ring& r = rings_[i];
    if (!(p.x >= r.box.x_min && p.x <= r.box.x_max && p.y >= r.box.y_min && p.y <= r.box.y_max)) return false;
    if (prepared_.empty()) return poly::is_point_in_polygon(r.points, p.x, p.y);
    const double dx = p.x - r.centre.x, dy = p.y - r.centre.y;
    if (dx * dx + dy * dy < r.radius_sq) return r.centre_inside;
    return prepared_[i].contains(p);
}

template <class Indices>
bool ValidArea::answer(const Indices& candidates, Point2 p) const {
    bool in_shell = false;
    for (const auto i : candidates) {
        if (rings_[i].shell) {
            in_shell = in_shell || ring_contains(i, p);
        } else if (ring_contains(i, p)) {
            return false;
        }
    }
    return in_shell;
}

// A hole ring holds its disk when the disk's centre is inside it; it then holds every point of the disk
// (its box too), and a point held by a hole is outside the valid area.
std::optional<ValidArea::Disk> ValidArea::hole_disk_at(Point2 p) const {
    if (prepared_.empty()) return std::nullopt;
    const auto find = [&](const auto& candidates) -> std::optional<Disk> {
        for (const auto i : candidates) {
            const Ring& r = rings_[i];
            if (r.shell || !r.centre_inside || !(r.radius_sq > 0)) continue;
            const Disk d{r.centre, r.radius_sq};
            if (d.holds(p)) return d;
        }
        return std::nullopt;
    };
    if (cell_start_.empty()) return find(std::views::iota(std::size_t{0}, rings_.size()));
    const std::size_t c = row(p.y) * columns_ + column(p.x);
    return find(std::span(cell_rings_).subspan(cell_start_[c], cell_start_[c + 1] - cell_start_[c]));
}

// Inside some shell and no hole: the answer does not depend on the order of the rings tested.
bool ValidArea::contains(Point2 p) const {
    if (!cell_start_.empty()) {
        const std::size_t c = row(p.y) * columns_ + column(p.x);
        return answer(std::span(cell_rings_).subspan(cell_start_[c], cell_start_[c + 1] - cell_start_[c]), p);
    }
    return answer(std::views::iota(std::size_t{0}, rings_.size()), p);
}

bool ValidArea::ring_has_edge_within(std::size_t i, Point2 p, double d) const {
    if (!prepared_.empty()) return prepared_[i].has_edge_within(p, d);
    const auto pts = rings_[i].points;
    for (std::size_t k = 0; k < pts.size(); ++k)
        if (geo::shape::line::get_line_segment_closest_point(pts[k == 0 ? pts.size() - 1 : k - 1], pts[k], p).distance_sq <=
            d * d)
            return true;
    return false;
}

// A point held by a hole is within d of the area when that hole's edges come within d; a point outside
// every shell when some shell's edges do.  Every ring holding p is among the candidates, and a shell whose
// edges come within d of a point in its box's cell is too when the point lies in that box.
template <class Indices>
bool ValidArea::answer_within(const Indices& candidates, Point2 p, double d) const {
    bool in_shell = false, hole = false;
    for (const auto i : candidates) {
        if (rings_[i].shell) {
            in_shell = in_shell || ring_contains(i, p);
        } else if (ring_contains(i, p)) {
            hole = true;
            if (!ring_has_edge_within(i, p, d)) return false;
        }
    }
    if (hole || in_shell) return true;
    for (const auto i : candidates)
        if (rings_[i].shell && ring_has_edge_within(i, p, d)) return true;
    return false;
}

bool ValidArea::within(Point2 p, double d) const {
    if (!cell_start_.empty()) {
        const std::size_t c = row(p.y) * columns_ + column(p.x);
        return answer_within(std::span(cell_rings_).subspan(cell_start_[c], cell_start_[c + 1] - cell_start_[c]), p, d);
    }
    return answer_within(std::views::iota(std::size_t{0}, rings_.size()), p, d);
}

bool point_in_valid_area(Point2 p, std::span<const Polygon> rings) { return ValidArea(rings).contains(p); }

}  // namespace kelvane::ops::cut
