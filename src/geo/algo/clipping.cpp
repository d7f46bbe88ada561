#include "geo/algo/clipping.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "geo/shape/line.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/grid.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polygon/prepared_ring.hpp"
#include "lib/numeric.hpp"

namespace kelvane::geo::algo::clipping {
namespace {

namespace poly = shape::polygon;

// The box margin of the crossing scan, relative to the largest coordinate magnitude (plus one).
constexpr double k_margin_ratio = 1e-6;
// Cut parameters along a segment closer than this bound no piece of their own.
constexpr double k_same_cut = 1e-9;

bool in_box(const Rect& r, Point2 p) { return r.x_min <= p.x && p.x <= r.x_max && r.y_min <= p.y && p.y <= r.y_max; }

// Whether the segment's box comes near the polygon's box.  The margin covers the rounding of the
// crossing test, whose parameters land in [0, 1] only for edges that meet the segment: a polygon
// beyond it contributes no cut, and skipping it leaves the cuts as they were.
bool may_cross(const Rect& seg, const Rect& box) {
    const double scale = std::max({std::abs(seg.x_min), std::abs(seg.x_max), std::abs(seg.y_min), std::abs(seg.y_max),
                                   std::abs(box.x_min), std::abs(box.x_max), std::abs(box.y_min), std::abs(box.y_max)});
    const double m = k_margin_ratio * (scale + 1.0);
    // NaN anywhere makes every comparison false: such a polygon is scanned as before.
    return !(seg.x_min > box.x_max + m || box.x_min > seg.x_max + m || seg.y_min > box.y_max + m ||
             box.y_min > seg.y_max + m);
}

bool inside_any(const Regions& regions, Point2 p) {
    const auto polys = regions.polygons();
    const auto boxes = regions.bounds();
    for (std::size_t i = 0; i < polys.size(); ++i)
        if (polys[i].size() >= 3 && in_box(boxes[i], p) && poly::is_point_in_polygon(polys[i], p.x, p.y)) return true;
    return false;
}

Point2 at(Point2 p1, Point2 p2, double t) { return {p1.x * (1.0 - t) + p2.x * t, p1.y * (1.0 - t) + p2.y * t}; }
Point3 at(Point3 p1, Point3 p2, double t) {
    return {p1.x * (1.0 - t) + p2.x * t, p1.y * (1.0 - t) + p2.y * t, p1.z * (1.0 - t) + p2.z * t};
}

template <class P>
std::vector<std::pair<P, P>> pieces(P p1, P p2, std::span<const Polygon> polygons, bool keep_inside) {
    std::vector<std::pair<P, P>> out;
    for (const TRange& r : compute_kept_t_ranges({p1.x, p1.y}, {p2.x, p2.y}, polygons, keep_inside))
        out.push_back({at(p1, p2, r.t_start), at(p1, p2, r.t_end)});
    return out;
}

int region_code(double x, double y, const Rect& r) {
    int code = 0;
    if (x < r.x_min) code |= 1;
    else if (x > r.x_max) code |= 2;
    if (y < r.y_min) code |= 4;
    else if (y > r.y_max) code |= 8;
    return code;
}

}  // namespace

namespace {
// Containment in one ring, answering exactly as is_point_in_polygon (a point on an edge is inside, else
// the even-odd rule with a ray towards +x), for many queries against a ring whose rows are long.  Edges
// are kept in y-buckets, each bucket's edges once in ascending order of their smaller x and once in
// descending order of their larger x.  Around a closed ring the edges that straddle a height are even in
// number, so the parity of those crossing the ray to the right of x equals the parity of the others:
// a query reads only the side of x with fewer edges, evaluating each with the very same expressions.
// An edge wholly beyond x by more than the rounding of its crossing (slack) decides nothing on its
// side, and a point on an edge lies within that edge's x-range, which both sides read.
class RowIndex {
public:
    explicit RowIndex(std::span<const Point2> ring) : ring_(ring) {
        const std::size_t m = ring.size();
        if (m < 3 || m >= std::numeric_limits<std::uint32_t>::max()) return;
        box_ = {ring[0].x, ring[0].y, ring[0].x, ring[0].y};
        double scale = 0.0;
        for (const Point2& p : ring) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
            box_ = {std::min(box_.x_min, p.x), std::min(box_.y_min, p.y), std::max(box_.x_max, p.x),
                    std::max(box_.y_max, p.y)};
            scale = std::max(scale, std::abs(p.x));
        }
        // The crossing x of an edge lies within a few units of rounding of its x-range.
        slack_ = 1e-14 * scale + 1e-300;
        lo_.resize(m);
        hi_.resize(m);
        for (std::size_t k = 0; k < m; ++k) {
            const Point2 p = ring[k == 0 ? m - 1 : k - 1], r = ring[k];
            lo_[k] = std::min(p.x, r.x);
            hi_[k] = std::max(p.x, r.x);
        }
        // About one edge to a bucket.
        buckets_ = poly::EdgeBuckets(ring, box_.y_min, box_.y_max, m);
        by_lo_ = std::move(buckets_.edges);  // only the sorted copies are read
        by_hi_ = by_lo_;
        const std::vector<std::uint32_t>& start = buckets_.start;
        for (std::size_t b = 0; b < buckets_.count; ++b) {
            const auto first = static_cast<std::ptrdiff_t>(start[b]), last = static_cast<std::ptrdiff_t>(start[b + 1]);
            std::sort(by_lo_.begin() + first, by_lo_.begin() + last,
                      [&](std::uint32_t a, std::uint32_t c) { return lo_[a] < lo_[c]; });
            std::sort(by_hi_.begin() + first, by_hi_.begin() + last,
                      [&](std::uint32_t a, std::uint32_t c) { return hi_[a] > hi_[c]; });
        }
        indexed_ = true;
    }

    bool contains(Point2 q) const {
        if (!indexed_) return poly::is_point_in_polygon(ring_, q.x, q.y);
        if (!in_box(box_, q)) return false;
        const std::size_t m = ring_.size();
        const double x = q.x, y = q.y;
        const std::size_t b = buckets_.bucket_of(y);
        const auto lo = static_cast<std::ptrdiff_t>(buckets_.start[b]);
        const auto hi = static_cast<std::ptrdiff_t>(buckets_.start[b + 1]);
        const auto first = by_lo_.begin() + lo, last = by_lo_.begin() + hi;
        const auto hfirst = by_hi_.begin() + lo, hlast = by_hi_.begin() + hi;
        // The edges that may reach x from the left (or hold it), and those that may reach it from the right.
        const auto left_end =
            std::upper_bound(first, last, x + slack_, [&](double v, std::uint32_t k) { return v < lo_[k]; });
        const auto right_end =
            std::upper_bound(hfirst, hlast, x - slack_, [&](double v, std::uint32_t k) { return v > hi_[k]; });
        const bool left = left_end - first <= right_end - hfirst;
        const auto from = left ? first : hfirst;
        const auto to = left ? left_end : right_end;
        bool odd = false;
        for (auto e = from; e != to; ++e) {
            const std::size_t k = *e;
            const Point2 p = ring_[k == 0 ? m - 1 : k - 1];
            const Point2 r = ring_[k];
            if (poly::is_point_on_edge(p, r, x, y)) return true;
            if ((p.y > y) != (r.y > y) && (p.x + (r.x - p.x) * (y - p.y) / (r.y - p.y) > x) != left) odd = !odd;
        }
        return odd;
    }

private:
    std::span<const Point2> ring_;
    bool indexed_ = false;
    Rect box_{1.0, 1.0, 0.0, 0.0};
    double slack_ = 0.0;
    std::vector<double> lo_, hi_;  // the x-range of edge k (from vertex k - 1 to vertex k)
    poly::EdgeBuckets buckets_;
    // Each bucket b (by_lo_[start[b] .. start[b + 1]), by_hi_ too): its edges by ascending lo_, by descending hi_.
    std::vector<std::uint32_t> by_lo_, by_hi_;
};

double box_scale(const Rect& r) {
    return std::max({std::abs(r.x_min), std::abs(r.x_max), std::abs(r.y_min), std::abs(r.y_max)});
}
}  // namespace

struct IndexedRegions::Index {
    struct Edge {
        Point2 a, b;
        Rect box;
    };
    std::vector<Edge> edges;
    std::vector<RowIndex> rings;  // each ring prepared for containment
    Rect area{};
    double region_scale = 0;
    std::size_t nx = 1, ny = 1;
    double sx = 0, sy = 0;                 // cells per mm
    std::vector<std::uint32_t> start;      // cell c holds cell_edges[start[c] .. start[c + 1])
    std::vector<std::uint32_t> cell_edges;
    mutable std::vector<std::uint32_t> mark;
    mutable std::uint32_t stamp = 0;

    std::size_t cx(double x) const {
        const double f = std::floor((x - area.x_min) * sx);
        return f <= 0 ? 0 : f >= static_cast<double>(nx - 1) ? nx - 1 : static_cast<std::size_t>(f);
    }
    std::size_t cy(double y) const {
        const double f = std::floor((y - area.y_min) * sy);
        return f <= 0 ? 0 : f >= static_cast<double>(ny - 1) ? ny - 1 : static_cast<std::size_t>(f);
    }
};

IndexedRegions::~IndexedRegions() = default;

IndexedRegions::IndexedRegions(std::span<const Polygon> polygons) : plain_(polygons) {
    std::size_t count = 0;
    for (const Polygon& p : polygons) {
        for (const Point2& q : p)
            if (!std::isfinite(q.x) || !std::isfinite(q.y)) return;
        count += p.size();
    }
    if (count == 0 || count > 0xFFFFFFF0u) return;
    auto ix = std::make_unique<Index>();
    ix->edges.reserve(count);
    Rect area{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const Polygon& p : polygons) {
        ix->rings.emplace_back(p);
        for (std::size_t k = 0; k < p.size(); ++k) {
            const Point2 a = p[k], b = p[k + 1 == p.size() ? 0 : k + 1];
            const Rect box{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
            ix->edges.push_back({a, b, box});
            area = {std::min(area.x_min, box.x_min), std::min(area.y_min, box.y_min), std::max(area.x_max, box.x_max),
                    std::max(area.y_max, box.y_max)};
        }
    }
    ix->area = area;
    ix->region_scale = box_scale(area);
    const double side = std::max(1.0, std::ceil(std::sqrt(static_cast<double>(count))));
    ix->nx = ix->ny = static_cast<std::size_t>(std::min(side, 1024.0));
    const double w = area.x_max - area.x_min, h = area.y_max - area.y_min;
    ix->sx = w > 0 ? static_cast<double>(ix->nx) / w : 0.0;
    ix->sy = h > 0 ? static_cast<double>(ix->ny) / h : 0.0;
    if (!std::isfinite(ix->sx) || !std::isfinite(ix->sy)) return;
    const std::size_t cells = ix->nx * ix->ny;
    ix->start.assign(cells + 1, 0);
    auto each_cell = [&](const Rect& b, auto&& f) {
        const std::size_t x0 = ix->cx(b.x_min), x1 = ix->cx(b.x_max), y0 = ix->cy(b.y_min), y1 = ix->cy(b.y_max);
        for (std::size_t y = y0; y <= y1; ++y)
            for (std::size_t x = x0; x <= x1; ++x) f(y * ix->nx + x);
    };
    for (const auto& e : ix->edges) each_cell(e.box, [&](std::size_t c) { ++ix->start[c + 1]; });
    for (std::size_t c = 0; c < cells; ++c) ix->start[c + 1] += ix->start[c];
    ix->cell_edges.resize(ix->start[cells]);
    std::vector<std::uint32_t> fill(ix->start.begin(), ix->start.end() - 1);
    for (std::uint32_t k = 0; k < ix->edges.size(); ++k)
        each_cell(ix->edges[k].box, [&](std::size_t c) { ix->cell_edges[fill[c]++] = k; });
    ix->mark.assign(ix->edges.size(), 0);
    index_ = std::move(ix);
}

void compute_kept_t_ranges(Point2 p1, Point2 p2, const IndexedRegions& regions, bool keep_inside,
                           std::vector<TRange>& out, std::vector<double>& cuts) {
    const IndexedRegions::Index* ix = regions.index_.get();
    if (!ix || !std::isfinite(p1.x) || !std::isfinite(p1.y) || !std::isfinite(p2.x) || !std::isfinite(p2.y)) {
        compute_kept_t_ranges(p1, p2, regions.plain_, keep_inside, out, cuts);
        return;
    }
    out.clear();
    const Rect seg{std::min(p1.x, p2.x), std::min(p1.y, p2.y), std::max(p1.x, p2.x), std::max(p1.y, p2.y)};
    // The margin of may_cross for this segment against any box of the region set: at least as wide as
    // the one the plain scan grants each polygon, so every edge that scan could cross is read.
    const double m = k_margin_ratio * (std::max(box_scale(seg), ix->region_scale) + 1.0);
    cuts.clear();
    cuts.push_back(0.0);
    cuts.push_back(1.0);
    const Rect q{seg.x_min - m, seg.y_min - m, seg.x_max + m, seg.y_max + m};
    if (!(q.x_min > ix->area.x_max || ix->area.x_min > q.x_max || q.y_min > ix->area.y_max || ix->area.y_min > q.y_max)) {
        if (++ix->stamp == 0) {
            std::fill(ix->mark.begin(), ix->mark.end(), 0);
            ix->stamp = 1;
        }
        const std::size_t x0 = ix->cx(q.x_min), x1 = ix->cx(q.x_max), y0 = ix->cy(q.y_min), y1 = ix->cy(q.y_max);
        for (std::size_t y = y0; y <= y1; ++y)
            for (std::size_t x = x0; x <= x1; ++x) {
                const std::size_t c = y * ix->nx + x;
                for (std::uint32_t i = ix->start[c]; i < ix->start[c + 1]; ++i) {
                    const std::uint32_t k = ix->cell_edges[i];
                    if (ix->mark[k] == ix->stamp) continue;
                    ix->mark[k] = ix->stamp;
                    const auto& e = ix->edges[k];
                    if (q.x_min > e.box.x_max || e.box.x_min > q.x_max || q.y_min > e.box.y_max || e.box.y_min > q.y_max)
                        continue;
                    shape::line::append_line_segment_edge_crossing(p1, p2, e.a, e.b, cuts);
                }
            }
    }
    std::sort(cuts.begin(), cuts.end());
    const auto polys = regions.plain_.polygons();
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        const double a = cuts[k], b = cuts[k + 1];
        if (std::abs(a - b) < k_same_cut) continue;
        const Point2 mid = at(p1, p2, (a + b) * 0.5);
        bool inside = false;
        for (std::size_t i = 0; i < polys.size() && !inside; ++i)
            inside = polys[i].size() >= 3 && ix->rings[i].contains(mid);
        if (inside == keep_inside) out.push_back({a, b});
    }
}

Regions::Regions(std::span<const Polygon> polygons) : polygons_(polygons), bounds_(poly::compute_polygon_bounds(polygons)) {}

void compute_kept_t_ranges(Point2 p1, Point2 p2, const Regions& regions, bool keep_inside, std::vector<TRange>& out,
                           std::vector<double>& cuts) {
    out.clear();
    const auto polys = regions.polygons();
    if (polys.empty()) return;
    const Rect seg{std::min(p1.x, p2.x), std::min(p1.y, p2.y), std::max(p1.x, p2.x), std::max(p1.y, p2.y)};
    cuts.clear();
    cuts.push_back(0.0);
    cuts.push_back(1.0);
    for (std::size_t i = 0; i < polys.size(); ++i)
        if (may_cross(seg, regions.bounds()[i])) shape::line::append_line_segment_ring_crossings(p1, p2, polys[i], cuts);
    std::sort(cuts.begin(), cuts.end());
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        const double a = cuts[k], b = cuts[k + 1];
        if (std::abs(a - b) < k_same_cut) continue;
        const double m = (a + b) * 0.5;
        if (inside_any(regions, at(p1, p2, m)) == keep_inside) out.push_back({a, b});
    }
}

std::vector<TRange> compute_kept_t_ranges(Point2 p1, Point2 p2, std::span<const Polygon> polygons, bool keep_inside) {
    std::vector<TRange> out;
    if (polygons.empty()) return out;
    std::vector<double> cuts;
    compute_kept_t_ranges(p1, p2, Regions(polygons), keep_inside, out, cuts);
    return out;
}

std::vector<std::pair<Point2, Point2>> clip_line_segment_with_polygons_2d(Point2 p1, Point2 p2,
                                                                          std::span<const Polygon> polygons) {
    return pieces(p1, p2, polygons, true);
}
std::vector<std::pair<Point2, Point2>> subtract_polygons_from_line_segment_2d(Point2 p1, Point2 p2,
                                                                              std::span<const Polygon> polygons) {
    return pieces(p1, p2, polygons, false);
}
std::vector<std::pair<Point3, Point3>> clip_line_segment_with_polygons(Point3 p1, Point3 p2,
                                                                       std::span<const Polygon> polygons) {
    return pieces(p1, p2, polygons, true);
}
std::vector<std::pair<Point3, Point3>> subtract_polygons_from_line_segment(Point3 p1, Point3 p2,
                                                                           std::span<const Polygon> polygons) {
    return pieces(p1, p2, polygons, false);
}

void clip_line_segment_with_polygons_2d_into(Point2 p1, Point2 p2, const Regions& regions, bool keep_inside,
                                             std::vector<std::pair<Point2, Point2>>& out,
                                             std::vector<TRange>& ranges, std::vector<double>& cuts) {
    out.clear();
    compute_kept_t_ranges(p1, p2, regions, keep_inside, ranges, cuts);
    for (const TRange& r : ranges) out.push_back({at(p1, p2, r.t_start), at(p1, p2, r.t_end)});
}

std::optional<std::pair<Point2, Point2>> clip_line_segment_with_rect_2d(Point2 p1, Point2 p2, const Rect& rect) {
    const double dx = p2.x - p1.x, dy = p2.y - p1.y;
    Point2 a = p1, b = p2;
    int ca = region_code(a.x, a.y, rect), cb = region_code(b.x, b.y, rect);
    // Each end is moved at most twice in exact arithmetic; the bound only stops rounding from cycling.
    for (int step = 0; (ca | cb) != 0; ++step) {
        if ((ca & cb) != 0 || step == 16) return std::nullopt;
        const bool first = ca != 0;
        Point2& p = first ? a : b;
        const int code = first ? ca : cb;
        // The moved point itself is the point of the line the new coordinate is computed from.
        const double x0 = p.x, y0 = p.y;
        if (code & 8) p = {dy != 0.0 ? x0 + (rect.y_max - y0) * dx / dy : x0, rect.y_max};
        else if (code & 4) p = {dy != 0.0 ? x0 + (rect.y_min - y0) * dx / dy : x0, rect.y_min};
        else if (code & 2) p = {rect.x_max, dx != 0.0 ? y0 + (rect.x_max - x0) * dy / dx : y0};
        else p = {rect.x_min, dx != 0.0 ? y0 + (rect.x_min - x0) * dy / dx : y0};
        (first ? ca : cb) = region_code(p.x, p.y, rect);
    }
    return std::pair{a, b};
}

std::optional<std::pair<Point3, Point3>> clip_line_segment_with_rect(Point3 p1, Point3 p2, const Rect& rect) {
    const auto piece = clip_line_segment_with_rect_2d(p1.xy(), p2.xy(), rect);
    if (!piece) return std::nullopt;
    const double dx = p2.x - p1.x, dy = p2.y - p1.y;
    const double len_sq = dx * dx + dy * dy;
    // A plunge (no XY extent) inside the rectangle is the segment itself, both heights kept.
    if (len_sq < k_underflow_tolerance) return std::pair{p1, p2};
    auto height = [&](Point2 q) { return p1.z + (p2.z - p1.z) * (((q.x - p1.x) * dx + (q.y - p1.y) * dy) / len_sq); };
    return std::pair{Point3{piece->first.x, piece->first.y, height(piece->first)},
                     Point3{piece->second.x, piece->second.y, height(piece->second)}};
}

std::vector<std::pair<std::int64_t, std::int64_t>> to_clipper(std::span<const Point2> polygon) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    out.reserve(polygon.size());
    for (const Point2& p : polygon)
        out.push_back({saturating_cast<std::int64_t>(p.x * poly::GeoScale), saturating_cast<std::int64_t>(p.y * poly::GeoScale)});
    return out;
}

std::vector<Point2> from_clipper(std::span<const std::pair<std::int64_t, std::int64_t>> polygon) {
    std::vector<Point2> out;
    out.reserve(polygon.size());
    for (const auto& [x, y] : polygon) out.push_back({static_cast<double>(x) / poly::GeoScale, static_cast<double>(y) / poly::GeoScale});
    return out;
}

}  // namespace kelvane::geo::algo::clipping
