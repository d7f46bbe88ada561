#include "ops/feature/narrow.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "geo/algo/narrow.hpp"
#include "geo/algo/segment_index.hpp"
#include "geo/shape/line.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "geo/shape/polygon/transform.hpp"

namespace kelvane::ops::feature {
namespace {

namespace poly = geo::shape::polygon;
using geo::Rect;

constexpr double k_entry_tolerance = 0.1;
constexpr double k_width_margin = 0.01;

struct WallEdge {
    Point2 a, b;
    Rect box;
    std::size_t wall;
};

// find_entry_edges for many passages of one pocket: each edge midpoint is measured against the boundary
// edges that come within the tolerance of it (an index of the boundary's edges), not against every one;
// an edge is on the boundary when one of them lies within the tolerance, as when the nearest does.
// Boundaries with a coordinate that is not finite keep the plain scan.
class EntryEdgeFinder {
public:
    EntryEdgeFinder(std::span<const Polygon> boundaries, double tolerance)
        : boundaries_(boundaries), tolerance_(tolerance) {
        if (geo::algo::SegmentIndex::usable(boundaries) && std::isfinite(tolerance) && tolerance >= 0.0)
            index_.emplace(boundaries, std::max(1.0, 10.0 * tolerance), geo::algo::SegmentIndex::Use::Boxes);
    }

    std::vector<std::size_t> operator()(std::span<const Point2> passage) const {
        const bool finite = std::ranges::all_of(passage, [](Point2 p) { return std::isfinite(p.x) && std::isfinite(p.y); });
        if (!index_ || !finite) return poly::find_entry_edges(passage, boundaries_, tolerance_);
        std::vector<std::size_t> out;
        const std::size_t n = passage.size();
        if (n < 3) return out;
        // Each midpoint's box, grown by more than the rounding of a distance, so that no edge the scan
        // would accept is left out; each candidate is then measured as the scan measures it.
        thread_local std::vector<Rect> boxes;
        boxes.clear();
        Rect all{INFINITY, INFINITY, -INFINITY, -INFINITY};
        double cells = 0.0;  // the boxes' area
        for (std::size_t i = 0; i < n; ++i) {
            const Point2 a = passage[i], b = passage[(i + 1) % n];
            const Point2 mid{(a.x + b.x) * 0.5, (a.y + b.y) * 0.5};
            const double g = tolerance_ * (1.0 + 1e-9) + 1e-12 * (1.0 + std::abs(mid.x) + std::abs(mid.y));
            const Rect r{mid.x - g, mid.y - g, mid.x + g, mid.y + g};
            boxes.push_back(r);
            all = {std::min(all.x_min, r.x_min), std::min(all.y_min, r.y_min), std::max(all.x_max, r.x_max),
                   std::max(all.y_max, r.y_max)};
            cells += 4.0 * g * g;
        }
        // A small passage asks once for the edges near all its midpoints (a superset of each one's).
        const bool once = (all.x_max - all.x_min) * (all.y_max - all.y_min) <= 4.0 * cells;
        thread_local std::vector<geo::algo::RingEdge> near;
        if (once) index_->meeting(all, near);
        for (std::size_t i = 0; i < n; ++i) {
            const Point2 a = passage[i], b = passage[(i + 1) % n];
            const Point2 mid{(a.x + b.x) * 0.5, (a.y + b.y) * 0.5};
            if (!once) index_->meeting(boxes[i], near);
            bool on_boundary = false;
            for (const geo::algo::RingEdge& e : near) {
                const double d = geo::shape::line::get_line_segment_closest_point(index_->start(e), index_->end(e), mid).distance_sq;
                if (tolerance_ >= std::sqrt(d)) {
                    on_boundary = true;
                    break;
                }
            }
            if (!on_boundary) out.push_back(i);
        }
        return out;
    }

private:
    std::span<const Polygon> boundaries_;
    double tolerance_;
    std::optional<geo::algo::SegmentIndex> index_;
};

}  // namespace

double convex_hull_width(std::span<const Point2> polygon) {
    const Polygon hull = poly::get_polygon_convex_hull(polygon);
    const std::size_t n = hull.size();
    if (n < 3) return 0.0;
    double width = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 a = hull[i], b = hull[(i + 1) % n];
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        if (!(len > 0.0)) continue;
        double far = 0.0;
        for (const Point2& p : hull) far = std::max(far, std::abs((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) / len);
        width = std::min(width, far);
    }
    return width;
}

bool fits(const Polygon& passage, double inset) {
    // No disk of radius `inset` lies in a passage narrower than its diameter in some direction, and an
    // inset holds no point farther than `inset` from the passage's outline but within the grid's
    // rounding: a passage well narrower than that has none.
    const double width = convex_hull_width(passage);
    if (std::isfinite(width) && std::isfinite(inset) && width < 2.0 * inset * (1.0 - 1e-6) - 1e-6) return false;
    return fits_by_inset(passage, inset);
}

bool fits_by_inset(const Polygon& passage, double inset) {
    const geo::PolygonGroup inner = poly::offset_polygon(passage, -inset, poly::JoinStyle::Miter);
    if (inner.empty()) return false;
    const Rect box = poly::get_polygon_bounds(passage);
    return std::ranges::all_of(inner, [&](const Polygon& ring) {
        return std::ranges::all_of(ring, [&](Point2 p) {
            return p.x >= box.x_min && p.x <= box.x_max && p.y >= box.y_min && p.y <= box.y_max;
        });
    });
}

const char* narrow_class_text(NarrowClass c) {
    switch (c) {
        case NarrowClass::Narrow: return "narrow";
        case NarrowClass::Slot: return "slot";
        case NarrowClass::Unreachable: return "unreachable";
    }
    return "narrow";
}

std::vector<Wall> split_passage_walls(std::span<const Point2> polygon, std::span<const std::size_t> entry_edges) {
    std::vector<Wall> walls;
    const std::size_t n = polygon.size();
    if (entry_edges.empty() || n == 0) return walls;
    std::vector<char> is_entry(n, 0);
    std::size_t s = n;
    for (std::size_t j : entry_edges)
        if (j < n) {
            is_entry[j] = 1;
            s = std::min(s, j);
        }
    if (s == n) return walls;
    Wall current;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t e = (s + i) % n;
        if (is_entry[e]) {
            if (!current.empty()) walls.push_back(std::move(current));
            current.clear();
        } else {
            current.emplace_back(polygon[e], polygon[(e + 1) % n]);
        }
    }
    if (!current.empty()) walls.push_back(std::move(current));
    return walls;
}

double passage_wall_distance(std::span<const Wall> walls) {
    if (walls.size() < 2) return 0.0;
    std::vector<WallEdge> edges;
    bool finite = true;
    for (std::size_t w = 0; w < walls.size(); ++w)
        for (const auto& [a, b] : walls[w]) {
            const Rect box{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
            finite = finite && !std::isnan(a.x) && !std::isnan(a.y) && !std::isnan(b.x) && !std::isnan(b.y);
            edges.push_back({a, b, box, w});
        }
    double best = std::numeric_limits<double>::infinity();
    auto measure = [&](const WallEdge& p, const WallEdge& q) {
        const double d = geo::shape::line::get_segment_segment_distance(p.a, p.b, q.a, q.b);
        if (d < best) best = d;
    };
    if (!finite) {
        for (std::size_t i = 0; i < edges.size(); ++i)
            for (std::size_t j = i + 1; j < edges.size(); ++j)
                if (edges[i].wall != edges[j].wall) measure(edges[i], edges[j]);
        return best;
    }
    // Sweep in x: a pair whose boxes lie farther apart than the best distance so far cannot beat it,
    // so the minimum is that of every pair.
    std::vector<std::size_t> order(edges.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t l, std::size_t r) { return edges[l].box.x_min < edges[r].box.x_min; });
    for (std::size_t oi = 0; oi < order.size(); ++oi) {
        const WallEdge& p = edges[order[oi]];
        for (std::size_t oj = oi + 1; oj < order.size(); ++oj) {
            const WallEdge& q = edges[order[oj]];
            if (q.box.x_min - p.box.x_max > best) break;
            if (q.wall == p.wall) continue;
            if (q.box.y_min - p.box.y_max > best || p.box.y_min - q.box.y_max > best) continue;
            measure(p, q);
        }
    }
    return best;
}

bool encloses_nothing(std::span<const Point2> outline) {
    if (outline.empty()) return true;
    const Point2 first = outline.front();
    bool same_x = true, same_y = true;
    for (const Point2& p : outline) {
        same_x = same_x && p.x == first.x;
        same_y = same_y && p.y == first.y;
        if (!same_x && !same_y) return false;
    }
    return true;
}

Result<std::vector<NarrowRegion>> analyze_pocket(std::span<const Point2> polygon,
                                                 std::span<const Polygon> holes,
                                                 const AnalysisOptions& options) {
    const double d = 2.0 * options.tool_radius;
    const double max_width = 1.5 * d;
    // A radius that is not finite is refused like one of 0 or below; the finder tests the outline first.
    if (polygon.size() >= 3 && !std::isfinite(max_width))
        return fail(KelvaneError::runtime_error("max_width must be positive"));
    if (polygon.size() >= 3 && max_width > 0 && encloses_nothing(polygon)) return std::vector<NarrowRegion>{};
    auto passages = geo::algo::narrow::find_narrow_passages(polygon, holes, max_width);
    if (!passages) return fail(std::move(passages.error()));

    std::vector<Polygon> boundaries;
    boundaries.reserve(holes.size() + 1);
    boundaries.emplace_back(polygon.begin(), polygon.end());
    boundaries.insert(boundaries.end(), holes.begin(), holes.end());

    const double tolerance_inset = (d + options.tolerance) / 2.0;
    const double slot_width = options.min_slot_width > 0.0 ? options.min_slot_width : d;

    const EntryEdgeFinder entry_edges(boundaries, k_entry_tolerance);
    std::vector<NarrowRegion> regions;
    for (Polygon& passage : *passages) {
        if (passage.size() < 3) continue;
        NarrowRegion r;
        r.entry_edge_indices = entry_edges(passage);
        if (fits(passage, tolerance_inset)) {
            r.narrow_class = NarrowClass::Narrow;
            r.min_width = d + options.tolerance + k_width_margin;
        } else if (fits(passage, slot_width / 2.0)) {
            r.narrow_class = NarrowClass::Slot;
            r.min_width = d + k_width_margin;
        } else {
            r.narrow_class = NarrowClass::Unreachable;
            r.min_width = d / 2.0;
        }
        if (!r.entry_edge_indices.empty())
            r.min_width = passage_wall_distance(split_passage_walls(passage, r.entry_edge_indices));
        r.polygon = std::move(passage);
        regions.push_back(std::move(r));
    }
    std::stable_sort(regions.begin(), regions.end(),
                     [](const NarrowRegion& a, const NarrowRegion& b) { return a.min_width > b.min_width; });
    return regions;
}

}  // namespace kelvane::ops::feature
