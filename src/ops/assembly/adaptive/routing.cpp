#include "ops/assembly/adaptive/routing.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <tuple>

#include "geo/algo/smooth.hpp"
#include "geo/shape/line.hpp"
#include "lib/float_format.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polygon/sweep.hpp"
#include "geo/shape/polygon/transform.hpp"
#include "ops/assembly/tracelet.hpp"
#include "ops/part/walk_caches.hpp"
#include "prof/prof.hpp"
#include "trace/move_kind.hpp"

namespace kelvane::ops::assembly::adaptive {

namespace poly = geo::shape::polygon;
using geo::Point2;
using geo::Polygon;
using geo::PolygonGroup;
using geo::Rect;

namespace {

std::vector<Point2> planar(std::span<const Point3> path) {
    std::vector<Point2> out;
    out.reserve(path.size());
    for (const Point3& p : path) out.push_back({p.x, p.y});
    return out;
}

const part::ClearedArea& cleared_of(const RouteRequest& req) { return req.cleared ? *req.cleared : req.face.cleared; }

std::vector<Rect> bounds_of(std::span<const Polygon> polygons) {
    KELVANE_PROFILE("kelvane::geo::shape::polygon::compute_polygon_bounds");
    return poly::compute_polygon_bounds(polygons);
}

// The detail of a strategy whose route, as travelled, collides.
std::uint8_t collide_detail(RouteSource tag) {
    switch (tag) {
        case RouteSource::Direct: return route_detail::direct_collide;
        case RouteSource::Frontier: return route_detail::frontier_collide;
        case RouteSource::Mat: return route_detail::mat_collide;
        default: return 0;
    }
}

// max(from.z, to.z), from.z when to.z is not a number.
double travel_z(double from_z, double to_z) { return std::isnan(to_z) ? from_z : std::max(from_z, to_z); }

// The obstacles as one prepared set (`sweep`, built over them and their bounds, when the caller has it).
// The path keeps `clearance` from the obstacles and `boundary_clearance` inside the boundary.
std::vector<Point3> smooth_with_bounds(Point3 from, std::span<const Point3> raw, std::span<const Polygon> obstacles,
                                       std::span<const Rect> bounds, const poly::SweepObstacles* sweep,
                                       const Polygon* boundary, double clearance, double boundary_clearance) {
    KELVANE_PROFILE("kelvane::ops::assembly::adaptive::routing::smooth_route");
    const std::size_t n = raw.size();
    if (n == 0) return {from};
    if (n == 1) return {from, raw[0]};
    const Point3 last = raw[n - 1];
    const std::vector<Point2> interior = planar(raw.first(n - 1));
    std::optional<poly::SweepObstacles> own;
    if (!sweep && interior.size() >= 2) sweep = &own.emplace(obstacles, bounds);
    const std::vector<Point2> smoothed =
        sweep ? geo::algo::smooth::build_smoothed_path(interior, *sweep, {from.x, from.y}, {last.x, last.y}, clearance, 120)
              : geo::algo::smooth::build_smoothed_path(interior, obstacles, bounds, {from.x, from.y}, {last.x, last.y},
                                                       clearance, 120);
    const auto unchanged = [&] {
        std::vector<Point3> out{from};
        out.insert(out.end(), raw.begin(), raw.end());
        return out;
    };
    if (smoothed.empty()) return unchanged();
    if (boundary && !poly::is_path_confined_to_boundary(smoothed, *boundary, boundary_clearance)) return unchanged();
    const double z = travel_z(from.z, last.z);
    std::vector<Point3> out;
    out.reserve(smoothed.size());
    for (const Point2& p : smoothed) out.push_back({p.x, p.y, z});
    return out;
}

// Per ring edge k (ring[k] to ring[k + 1], cyclic), the sweep answers of the edge as a two-point path in
// each direction, once known, and its boundary answers (whether it stays confined to the boundary).
namespace edge_bit {
inline constexpr std::uint8_t forward_known = 1, forward_hit = 2, backward_known = 4, backward_hit = 8;
inline constexpr std::uint8_t forward_fenced = 16, forward_out = 32, backward_fenced = 64, backward_out = 128;
}

// The cleared frontier's inward offsets and, filled on first use, their rings resampled at 0.3 r (empty
// where the resampling refuses the ring), and the rings' edge answers against the travel set of serial
// `edges_serial` and the boundary `edges_boundary` (emptied for another set or boundary).
struct FrontierRings {
    std::optional<PolygonGroup> offsets;
    std::vector<std::optional<Polygon>> rings;
    std::vector<std::optional<RingVertexGrid>> grids;  // per kept ring
    std::vector<std::vector<std::uint8_t>> edges;
    std::uint64_t edges_serial = 0;
    std::optional<Polygon> edges_boundary;
};

// Whether two optional boundaries hold the same points, bit for bit.
bool same_boundary(const std::optional<Polygon>& kept, const Polygon* boundary) {
    if (!kept || !boundary) return !kept && !boundary;
    return kept->size() == boundary->size() &&
           std::equal(kept->begin(), kept->end(), boundary->begin(), [](Point2 a, Point2 b) {
               return std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x) &&
                      std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y);
           });
}

// The sweep and boundary tests of the frontier path (its points: `path`, ring vertices from ia stepping
// forward or back, with the first and last replaced): the same answer as sweep_clear(path, req), since
// both tests of a path are those of its segments taken one by one (the boundary test's points are the
// segments' ends, and an edge it passes over lies beyond the clearance whatever the path's extent).  The
// inner segments are ring edges, whose answers are kept in `edges` (in the direction walked: a reversed
// segment is tested on its own).
bool frontier_path_clear(std::span<const Point3> path, const Polygon& ring, std::size_t ia, bool forward,
                         std::vector<std::uint8_t>& edges, const RouteRequest& req) {
    const std::size_t count = path.size(), n = ring.size();
    if (count < 3 || req.obstacles.empty()) return sweep_clear(path, req);
    const double r = req.spec.tool_radius, clearance = travel_clearance(r);
    const auto segment_hits = [&](Point2 a, Point2 b) {
        const std::array<Point2, 2> seg{a, b};
        return req.sweep->hits(seg, clearance);
    };
    const auto segment_out = [&](Point2 a, Point2 b) {
        const std::array<Point2, 2> seg{a, b};
        return req.boundary && !poly::is_path_confined_to_boundary(seg, *req.boundary, r);
    };
    const Point2 p0{path[0].x, path[0].y}, p1{path[1].x, path[1].y};
    const Point2 q0{path[count - 2].x, path[count - 2].y}, q1{path[count - 1].x, path[count - 1].y};
    if (segment_hits(p0, p1) || segment_hits(q0, q1)) return false;
    if (edges.size() != n) edges.assign(n, 0);
    for (std::size_t s = 1; s + 2 < count; ++s) {
        const std::size_t i = forward ? (ia + s) % n : (ia + n - s) % n;
        const std::size_t e = forward ? i : (i + n - 1) % n;
        const std::uint8_t known = forward ? edge_bit::forward_known : edge_bit::backward_known;
        const std::uint8_t hit = forward ? edge_bit::forward_hit : edge_bit::backward_hit;
        std::uint8_t& flags = edges[e];
        if (!(flags & known)) {
            const std::size_t j = forward ? (i + 1) % n : e;
            flags |= known | (segment_hits(ring[i], ring[j]) ? hit : 0);
        }
        if (flags & hit) return false;
    }
    if (!req.boundary) return true;
    if (segment_out(p0, p1) || segment_out(q0, q1)) return false;
    for (std::size_t s = 1; s + 2 < count; ++s) {
        const std::size_t i = forward ? (ia + s) % n : (ia + n - s) % n;
        const std::size_t e = forward ? i : (i + n - 1) % n;
        const std::uint8_t known = forward ? edge_bit::forward_fenced : edge_bit::backward_fenced;
        const std::uint8_t out = forward ? edge_bit::forward_out : edge_bit::backward_out;
        std::uint8_t& flags = edges[e];
        if (!(flags & known)) {
            const std::size_t j = forward ? (i + 1) % n : e;
            flags |= known | (segment_out(ring[i], ring[j]) ? out : 0);
        }
        if (flags & out) return false;
    }
    return true;
}
FrontierRings& frontier_offsets(const part::ClearedArea& cleared, const part::FaceState& face, double r);

class Direct final : public RoutingStrategy {
public:
    std::string_view label() const override { return "direct"; }
    std::optional<std::vector<Point3>> find_route(const RouteRequest& req, Point3 from, Point3 to,
                                                  std::uint8_t& detail) const override {
        KELVANE_PROFILE("kelvane::ops::assembly::adaptive::routing_direct::find_route");
        if (req.obstacles.empty()) return std::vector<Point3>{to};
        const double c = req.spec.tolerance;
        const double dx = to.x - from.x, dy = to.y - from.y, dz = to.z - from.z;
        const double l = std::sqrt(dx * dx + dy * dy + dz * dz);
        Point3 a = from, b = to;
        if (l > 2 * c) {
            const double ux = dx / l, uy = dy / l, uz = dz / l;
            a = {from.x + c * ux, from.y + c * uy, from.z + c * uz};
            b = {to.x - c * ux, to.y - c * uy, to.z - c * uz};
        }
        const std::array<Point3, 2> path{a, b};
        if (sweep_clear(path, req)) return std::vector<Point3>{{to.x, to.y, std::max(from.z, to.z) + 0.1}};
        detail = route_detail::direct_collide;
        return std::nullopt;
    }
};

class Frontier final : public RoutingStrategy {
public:
    std::string_view label() const override { return "frontier"; }
    std::optional<std::vector<Point3>> find_route(const RouteRequest& req, Point3 from, Point3 to,
                                                  std::uint8_t& detail) const override {
        KELVANE_PROFILE("kelvane::ops::assembly::adaptive::routing_frontier::find_route");
        if (req.obstacles.empty()) {
            detail = route_detail::no_obstacles;
            return std::nullopt;
        }
        const double r = req.spec.tool_radius;
        FrontierRings& rings = frontier_offsets(cleared_of(req), req.face, r);
        const std::optional<PolygonGroup>& found = rings.offsets;
        if (!found) {
            detail = route_detail::no_frontier;
            return std::nullopt;
        }
        const PolygonGroup& offsets = *found;
        if (offsets.empty()) {
            detail = route_detail::offset_empty;
            return std::nullopt;
        }
        const auto ca = poly::get_polygons_closest_point(offsets, from.x, from.y);
        const auto cb = poly::get_polygons_closest_point(offsets, to.x, to.y);
        if (!ca || !cb) return std::nullopt;
        if (ca->index != cb->index) {
            detail = route_detail::diff_polygons;
            return std::nullopt;
        }
        // A ring the resampling refuses (a spacing that is not positive, or too many points) is no route.
        std::optional<Polygon>& kept = rings.rings[ca->index];
        if (!kept) {
            const Polygon& pg = offsets[ca->index];
            const double spacing = 0.3 * r;
            const bool refused = !(spacing > 0) || !std::isfinite(spacing) ||
                                 poly::resample_polygon_size(pg, spacing) > poly::k_max_resample_points;
            kept = refused ? Polygon{} : poly::resample_polygon(pg, spacing);
        }
        const Polygon& ring = *kept;
        const std::size_t n = ring.size();
        if (n < 4) {
            detail = route_detail::too_few_verts;
            return std::nullopt;
        }
        std::optional<RingVertexGrid>& grid = rings.grids[ca->index];
        if (!grid) grid.emplace(ring);
        const std::size_t ia = grid->nearest(ring, ca->point), ib = grid->nearest(ring, cb->point);
        if (ia == ib) {
            detail = route_detail::same_vertex;
            return std::nullopt;
        }
        const std::size_t fwd = (ib + n - ia) % n + 1, bwd = (ia + n - ib) % n + 1;
        const bool forward = fwd <= bwd;
        const std::size_t count = forward ? fwd : bwd;
        const double z = std::isnan(to.z) ? from.z + 0.1 : std::max(from.z, to.z) + 0.1;
        std::vector<Point3> path;
        path.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t i = forward ? (ia + k) % n : (ia + n - k) % n;
            path.push_back({ring[i].x, ring[i].y, z});
        }
        path.front() = {ca->point.x, ca->point.y, z};
        path.back() = {cb->point.x, cb->point.y, z};
        bool clear = false;
        if (req.sweep_serial != 0 && req.sweep) {
            if (rings.edges_serial != req.sweep_serial || rings.edges.size() != rings.rings.size() ||
                !same_boundary(rings.edges_boundary, req.boundary)) {
                rings.edges.assign(rings.rings.size(), {});
                rings.edges_serial = req.sweep_serial;
                rings.edges_boundary.reset();
                if (req.boundary) rings.edges_boundary = *req.boundary;
            }
            clear = frontier_path_clear(path, ring, ia, forward, rings.edges[ca->index], req);
        } else {
            clear = sweep_clear(path, req);
        }
        if (clear) return path;
        detail = route_detail::frontier_collide;
        return std::nullopt;
    }
};

class Mat final : public RoutingStrategy {
public:
    std::string_view label() const override { return "mat"; }
    std::optional<std::vector<Point3>> find_route(const RouteRequest& req, Point3 from, Point3 to,
                                                  std::uint8_t& detail) const override {
        KELVANE_PROFILE("kelvane::ops::assembly::adaptive::routing_mat::find_route");
        if (!req.axis) {
            detail = route_detail::no_axis;
            return std::nullopt;
        }
        const part::ClearedArea& cleared = cleared_of(req);
        if (cleared.is_empty()) {
            detail = route_detail::no_cleared;
            return std::nullopt;
        }
        // Whole rings: an axis node on a seam lies inside neither piece's ring.
        const auto whole = cleared.whole_rings();
        const auto way = req.axis->path_between_cleared(*whole, {from.x, from.y}, {to.x, to.y});
        if (!way) {
            detail = route_detail::no_path;
            return std::nullopt;
        }
        const double z = std::max(from.z, to.z) + 0.1;
        std::vector<Point3> lifted;
        lifted.reserve(way->size());
        for (const Point2& p : *way) lifted.push_back({p.x, p.y, z});
        if (lifted.empty()) return lifted;
        std::vector<Point3> full;
        full.reserve(lifted.size() + 2);
        full.push_back(from);
        full.insert(full.end(), lifted.begin(), lifted.end());
        full.push_back(to);
        if (sweep_clear(full, req)) return lifted;
        detail = route_detail::mat_collide;
        return std::nullopt;
    }
};

class ZHop final : public RoutingStrategy {
public:
    std::string_view label() const override { return "zhop"; }
    std::optional<std::vector<Point3>> find_route(const RouteRequest& req, Point3 from, Point3 to,
                                                  std::uint8_t&) const override {
        KELVANE_PROFILE("kelvane::ops::assembly::adaptive::routing_zhop::find_route");
        const double safe = req.spec.safe_z;
        return std::vector<Point3>{
            from, {from.x, from.y, safe}, {to.x, to.y, safe}, {to.x, to.y, req.spec.target_z + 0.5}};
    }
};

const Direct k_direct;
const Frontier k_frontier;
const Mat k_mat;
const ZHop k_zhop;

}  // namespace

std::size_t nearest_ring_vertex(std::span<const Point2> ring, Point2 q) {
    std::size_t best = 0;
    double bd = std::numeric_limits<double>::infinity();
    // A vertex whose squared distance exceeds the best one's by a relative 1e-12 is farther by far more
    // than the rounding of either distance, so its hypot is not computed.  The filter holds only while
    // the best squared distance lies far inside the normal range.
    double best_sq = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const double dx = ring[i].x - q.x, dy = ring[i].y - q.y;
        const double sq = dx * dx + dy * dy;
        if (sq > best_sq * (1 + 1e-12)) continue;
        const double d = std::hypot(dx, dy);
        if (d < bd) {
            bd = d, best = i;
            best_sq = sq >= 1e-280 && sq <= 1e280 ? sq : std::numeric_limits<double>::quiet_NaN();
        }
    }
    return best;
}

namespace {
// Coordinates at or beyond this are not gridded: their differences, squares and sums stay finite.
constexpr double k_ring_grid_limit = 1e150;
bool grid_coordinate(Point2 p) { return std::abs(p.x) < k_ring_grid_limit && std::abs(p.y) < k_ring_grid_limit; }
}  // namespace

RingVertexGrid::RingVertexGrid(std::span<const Point2> ring) {
    const std::size_t n = ring.size();
    if (n < 16 || n >= UINT32_MAX) return;  // a short ring is scanned
    double x1 = -std::numeric_limits<double>::infinity(), y1 = x1, scale = 0;
    x0_ = y0_ = std::numeric_limits<double>::infinity();
    for (const Point2& p : ring) {
        if (!grid_coordinate(p)) return;
        x0_ = std::min(x0_, p.x), y0_ = std::min(y0_, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        scale = std::max({scale, std::abs(p.x), std::abs(p.y)});
    }
    // Square cells, about one per vertex and at most 1024 along the longer side: O(n) cells.
    const double w = x1 - x0_, h = y1 - y0_, side = std::max(w, h);
    const double cell = std::max(std::sqrt(w * h / static_cast<double>(n)), side / std::min<double>(double(n), 1024.0));
    if (!(cell > 0) || !std::isfinite(cell)) return;
    cw_ = ch_ = cell;
    nx_ = std::min<std::size_t>(1024, static_cast<std::size_t>(w / cell) + 1);
    ny_ = std::min<std::size_t>(1024, static_cast<std::size_t>(h / cell) + 1);
    // Far above the rounding of a cell boundary or of a distance at this scale.
    slack_ = 1e-9 * (1 + scale);
    const auto cell_of = [&](Point2 p) {
        const auto axis = [](double v, double origin, double size, std::size_t count) {
            const double c = std::floor((v - origin) / size);
            return c <= 0 ? std::size_t{0} : c >= double(count - 1) ? count - 1 : static_cast<std::size_t>(c);
        };
        return axis(p.y, y0_, ch_, ny_) * nx_ + axis(p.x, x0_, cw_, nx_);
    };
    start_.assign(nx_ * ny_ + 1, 0);
    for (const Point2& p : ring) ++start_[cell_of(p) + 1];
    for (std::size_t c = 0; c < nx_ * ny_; ++c) start_[c + 1] += start_[c];
    items_.resize(n);
    std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < n; ++i) items_[fill[cell_of(ring[i])]++] = static_cast<std::uint32_t>(i);
    usable_ = true;
}

std::size_t RingVertexGrid::nearest(std::span<const Point2> ring, Point2 q) const {
    if (!usable_ || !grid_coordinate(q) || items_.size() != ring.size()) return nearest_ring_vertex(ring, q);
    const double slack = slack_ + 1e-9 * (std::abs(q.x) + std::abs(q.y));
    const auto axis = [](double v, double origin, double size, std::size_t count) {
        const double c = std::floor((v - origin) / size);
        return c <= 0 ? std::ptrdiff_t{0} : c >= double(count - 1) ? std::ptrdiff_t(count - 1) : static_cast<std::ptrdiff_t>(c);
    };
    const std::ptrdiff_t cx = axis(q.x, x0_, cw_, nx_), cy = axis(q.y, y0_, ch_, ny_);
    const std::ptrdiff_t nx = std::ptrdiff_t(nx_), ny = std::ptrdiff_t(ny_);
    std::size_t best = 0;
    double bd = std::numeric_limits<double>::infinity();
    const auto visit = [&](std::ptrdiff_t x, std::ptrdiff_t y) {
        const std::size_t c = static_cast<std::size_t>(y * nx + x);
        for (std::uint32_t k = start_[c]; k < start_[c + 1]; ++k) {
            const std::uint32_t i = items_[k];
            const double d = std::hypot(ring[i].x - q.x, ring[i].y - q.y);
            // The plain scan keeps the lowest index among the least distances.
            if (d < bd || (d == bd && i < best)) bd = d, best = i;
        }
    };
    // Square rings of cells around q's; the cells not yet visited lie beyond `bound` from q (less the
    // rounding of a cell boundary), so once the best distance is below that, no vertex of theirs ties it.
    for (std::ptrdiff_t k = 0;; ++k) {
        // The ring's rows and columns clipped to the grid: each cell once, none outside.
        const std::ptrdiff_t xa = std::max<std::ptrdiff_t>(cx - k, 0), xb = std::min(cx + k, nx - 1);
        const std::ptrdiff_t ya = std::max<std::ptrdiff_t>(cy - k + 1, 0), yb = std::min(cy + k - 1, ny - 1);
        if (cy - k >= 0)
            for (std::ptrdiff_t x = xa; x <= xb; ++x) visit(x, cy - k);
        if (k > 0 && cy + k < ny)
            for (std::ptrdiff_t x = xa; x <= xb; ++x) visit(x, cy + k);
        if (k > 0 && cx - k >= 0)
            for (std::ptrdiff_t y = ya; y <= yb; ++y) visit(cx - k, y);
        if (k > 0 && cx + k < nx)
            for (std::ptrdiff_t y = ya; y <= yb; ++y) visit(cx + k, y);
        double bound = std::numeric_limits<double>::infinity();
        if (cx - k > 0) bound = std::min(bound, q.x - (x0_ + double(cx - k) * cw_));
        if (cx + k + 1 < nx) bound = std::min(bound, x0_ + double(cx + k + 1) * cw_ - q.x);
        if (cy - k > 0) bound = std::min(bound, q.y - (y0_ + double(cy - k) * ch_));
        if (cy + k + 1 < ny) bound = std::min(bound, y0_ + double(cy + k + 1) * ch_ - q.y);
        if (bound == std::numeric_limits<double>::infinity() || bd < bound - slack) break;
    }
    return best;
}

const RoutingChain& routing_chain() {
    static const RoutingChain chain{{{{&k_direct, RouteSource::Direct},
                                      {&k_frontier, RouteSource::Frontier},
                                      {&k_mat, RouteSource::Mat},
                                      {&k_zhop, RouteSource::ZHop}}}};
    return chain;
}

double travel_clearance(double tool_radius) {
    const double sag = tool_radius * (1 - std::cos(std::numbers::pi / 64));
    return std::max(0.0, tool_radius - sag - std::min(1e-5, 1e-3 * tool_radius));
}

bool sweep_clear(std::span<const Point3> path, const RouteRequest& req) {
    const std::vector<Point2> p2 = planar(path);
    const double r = req.spec.tool_radius, clearance = travel_clearance(r);
    if (!req.obstacles.empty()) {
        const bool hit = req.sweep ? req.sweep->hits(p2, clearance)
                                   : poly::does_path_sweep_intersect_polygon(p2, req.obstacles, req.obstacle_bounds,
                                                                             clearance);
        if (hit) return false;
    }
    if (req.standing && req.standing->hits(p2, clearance)) return false;
    if (req.boundary && !poly::is_path_confined_to_boundary(p2, *req.boundary, r)) return false;
    return true;
}

std::vector<Point3> smooth_route(Point3 from, std::span<const Point3> raw, std::span<const Polygon> obstacles,
                                 const Polygon* boundary, double clearance) {
    if (raw.size() < 2) return smooth_with_bounds(from, raw, obstacles, {}, nullptr, boundary, clearance, clearance);
    const std::vector<Rect> bounds = bounds_of(obstacles);
    return smooth_with_bounds(from, raw, obstacles, bounds, nullptr, boundary, clearance, clearance);
}

std::optional<std::pair<RouteSource, std::vector<Point3>>> optimize_route(const RouteRequest& req, Point3 from,
                                                                          Point3 to, RouteDetails& details) {
    return optimize_route(routing_chain(), req, from, to, details);
}

std::optional<std::pair<RouteSource, std::vector<Point3>>> optimize_route(const RoutingChain& chain,
                                                                          const RouteRequest& req, Point3 from,
                                                                          Point3 to, RouteDetails& details) {
    KELVANE_PROFILE("kelvane::ops::assembly::adaptive::routing::optimize_route");
    for (std::size_t i = 0; i < chain.entries.size(); ++i) {
        const auto& e = chain.entries[i];
        details[i] = 0;
        auto raw = e.strategy->find_route(req, from, to, details[i]);
        if (!raw) continue;
        if (e.tag == RouteSource::ZHop) {
            details[i] = 0;
            return std::pair{e.tag, std::move(*raw)};
        }
        const double r = req.spec.tool_radius;
        auto route = smooth_with_bounds(from, *raw, req.obstacles, req.obstacle_bounds, req.sweep, req.boundary,
                                        travel_clearance(r), r);
        if (route.size() < 2) continue;
        // The route as travelled, from the tool's own position on: a strategy tests its raw path, which
        // need not begin at `from`, and the smoothing falls back to the raw points.
        if (!sweep_clear(route, req)) {
            details[i] = collide_detail(e.tag);
            continue;
        }
        details[i] = 0;
        return std::pair{e.tag, std::move(route)};
    }
    return std::nullopt;
}

PreparedObstacles prepare_travel_obstacles(const part::ClearedArea& cleared, const part::FaceState& face) {
    PolygonGroup islands;
    if (face.geometry) islands = part::FaceState::boundary_and_islands(*face.geometry).second;
    // The stock minus the union of the fragments (not the fragments as stored: fragments that only touch
    // would leave a wall of no width between their holes), slivers below 0.01 mm² dropped as remaining does.
    const auto fragments = cleared.fragments_union();
    PolygonGroup obstacles = poly::get_polygons_group_difference(cleared.stock(face.stock_region), *fragments);
    std::erase_if(obstacles, [](const Polygon& ring) { return ring.size() < 3 || std::fabs(poly::signed_area(ring)) < 0.01; });
    const std::size_t uncut = obstacles.size();
    for (auto& i : islands) obstacles.push_back(std::move(i));
    return {std::move(obstacles), uncut};
}

namespace {

// What a travel avoids, prepared once: the obstacles, their boxes and the sweep set over them.
struct TravelSet {
    PolygonGroup obstacles;
    std::size_t uncut = 0;  // the first `uncut` obstacles are uncut material, the others islands
    std::vector<Rect> bounds;
    std::optional<poly::SweepObstacles> sweep;
    std::uint64_t serial = 0;  // new for every set the thread builds, never 0
};

// The inputs of a travel set, compared by value (the uncut material is stock minus fragments, the islands
// come from the geometry).
struct TravelInputs {
    PolygonGroup fragments;
    part::StockRegion region;
    std::optional<geo::Geometry> geometry;
    std::uint64_t radius_bits = 0;
    std::uint64_t tile_bits = 0;
    bool same(const part::ClearedArea& cleared, const part::FaceState& face, double radius) const {
        return radius_bits == std::bit_cast<std::uint64_t>(radius) &&
               tile_bits == std::bit_cast<std::uint64_t>(cleared.tile_size()) && region == face.stock_region &&
               geometry == face.geometry && fragments == cleared.fragments();
    }
};

struct TravelSlot {
    bool valid = false;
    TravelInputs inputs;
    TravelSet set;
};

TravelSlot& travel_slot() {
    thread_local TravelSlot slot;
    return slot;
}

// The thread's kept ring preparations, or none with the walk's caches off: the obstacles left after a cut
// are mostly those before it.
poly::PreparedRingStore* kept_preparations() {
    return part::walk_caches_enabled() ? &poly::thread_prepared_rings() : nullptr;
}

// The slot's set made from the obstacles of the given inputs.
void fill_travel_slot(TravelSlot& slot, PreparedObstacles prepared, const part::ClearedArea& cleared,
                      const part::FaceState& face, double radius) {
    slot.valid = false;
    slot.set.sweep.reset();
    slot.set.obstacles = std::move(prepared.obstacles);
    slot.set.uncut = prepared.uncut;
    slot.set.bounds = bounds_of(slot.set.obstacles);
    slot.set.sweep.emplace(slot.set.obstacles, slot.set.bounds, true, kept_preparations());
    ++slot.set.serial;
    slot.inputs = TravelInputs{cleared.fragments(), face.stock_region, face.geometry, std::bit_cast<std::uint64_t>(radius),
                               std::bit_cast<std::uint64_t>(cleared.tile_size())};
    slot.valid = true;
}

// The calling thread's last travel set, rebuilt when its inputs change: the travels of one clearing loop
// between two cuts (and the retries of a failed route) share it.  Valid until the thread's next call.
const TravelSet& travel_set(const part::ClearedArea& cleared, const part::FaceState& face, double radius) {
    TravelSlot& slot = travel_slot();
    if (part::walk_caches_enabled() && slot.valid && slot.inputs.same(cleared, face, radius)) return slot.set;
    fill_travel_slot(slot, prepare_travel_obstacles(cleared, face), cleared, face, radius);
    return slot.set;
}

// Whether the tool disk at p keeps the travel clearance from every obstacle of the set.
bool disk_clear(const TravelSet& set, Point2 p, double radius) {
    const std::array<Point2, 2> at{p, p};  // a one-point path sweeps nothing
    return !set.sweep->hits(at, travel_clearance(radius));
}

// The set without the material inside the tool disk at `from`: the tool stands there, so that material is
// gone whatever the record says (its sweeps are recorded as polygons, and compacted within the walk's
// tolerance).  The calling thread's last answer is reused for the same set and point; valid until the
// thread's next call.  Its serial is 0: the frontier strategy keeps no answers across such sets.
const TravelSet& without_tool_disk(const TravelSet& base, Point2 from, double radius) {
    thread_local struct {
        std::uint64_t base_serial = 0, x = 0, y = 0, radius_bits = 0;
        TravelSet set;
    } slot;
    const std::uint64_t x = std::bit_cast<std::uint64_t>(from.x), y = std::bit_cast<std::uint64_t>(from.y);
    const std::uint64_t rb = std::bit_cast<std::uint64_t>(radius);
    if (part::walk_caches_enabled() && slot.set.sweep && slot.base_serial == base.serial && slot.x == x && slot.y == y && slot.radius_bits == rb)
        return slot.set;
    slot.base_serial = 0;
    slot.set.sweep.reset();
    const std::span<const Polygon> all = base.obstacles;
    const PolygonGroup disk = poly::get_segment_swept_polygon(from, from, radius);
    slot.set.obstacles = poly::get_polygons_group_difference(all.first(base.uncut), disk);
    slot.set.uncut = slot.set.obstacles.size();
    slot.set.obstacles.insert(slot.set.obstacles.end(), all.begin() + static_cast<std::ptrdiff_t>(base.uncut), all.end());
    slot.set.bounds = bounds_of(slot.set.obstacles);
    slot.set.sweep.emplace(slot.set.obstacles, slot.set.bounds, true, kept_preparations());
    slot.set.serial = 0;
    slot.base_serial = base.serial, slot.x = x, slot.y = y, slot.radius_bits = rb;
    return slot.set;
}

// The least distance from the segment a-b to the edges of the rings.
double rings_distance(std::span<const Polygon> rings, Point2 a, Point2 b) {
    double d = std::numeric_limits<double>::infinity();
    for (const Polygon& ring : rings)
        for (std::size_t k = 0; k < ring.size(); ++k)
            d = std::min(d, geo::shape::line::get_segment_segment_distance(a, b, ring[k], ring[(k + 1) % ring.size()]));
    return d;
}

// Rings of the search for a clear approach point: radii k r / 16 for k = 1 .. 32 (out to two tool radii),
// with points about r / 16 apart on each.
inline constexpr int k_approach_rings = 32;

// Where a travel to `to` ends: `to` itself when the tool disk there is clear; otherwise the first clear
// point on rings of growing radius around it, each walked from the direction of `from` alternately to
// either side, that lies inside the stock region no nearer to the part (walls and islands) than `to`, or
// than the tool radius, along the whole feed move back to `to`; failing those, `from` itself on the same
// terms when it lies within two tool radii.  Nothing when none is found.
std::optional<Point2> approach_point(const TravelSet& set, const part::StockRegion& region, Point2 from, Point2 to,
                                     double radius) {
    if (disk_clear(set, to, radius)) return to;
    if (!(radius > 0) || !std::isfinite(radius)) return std::nullopt;
    PolygonGroup part_rings;
    if (region.boundary.size() > 2) part_rings.push_back(region.boundary);
    for (const Polygon& island : region.islands)
        if (island.size() > 2) part_rings.push_back(island);
    const auto in_stock = [&](Point2 q) {
        if (region.boundary.size() > 2 && !poly::is_point_in_polygon(region.boundary, q.x, q.y)) return false;
        for (const Polygon& island : region.islands)
            if (island.size() > 2 && poly::is_point_in_polygon(island, q.x, q.y)) return false;
        return true;
    };
    const double need = std::min(radius, rings_distance(part_rings, to, to));
    const double dx = from.x - to.x, dy = from.y - to.y;
    const double a0 = (std::abs(dx) > 1e-12 || std::abs(dy) > 1e-12) ? std::atan2(dy, dx) : 0.0;
    constexpr double two_pi = 2.0 * std::numbers::pi;
    for (int k = 1; k <= k_approach_rings; ++k) {
        const double s = radius * k / 16.0;
        const int n = std::max(8, static_cast<int>(std::ceil(two_pi * k)));
        for (int j = 0; j < n; ++j) {
            // 0, +1, -1, +2, -2, ... steps of the ring from the direction of `from`.
            const int step = (j + 1) / 2 * (j % 2 ? 1 : -1);
            const double a = a0 + two_pi * step / n;
            const Point2 q{to.x + s * std::cos(a), to.y + s * std::sin(a)};
            if (!disk_clear(set, q, radius) || !in_stock(q)) continue;
            if (rings_distance(part_rings, q, to) < need) continue;
            return q;
        }
    }
    // The tool's own place: its disk is clear (the set leaves it out), so a short feed move from there
    // reaches `to` when no ring point is clear, as where the tool fills a band it cut exactly.
    const double ex = to.x - from.x, ey = to.y - from.y;
    if (std::hypot(ex, ey) <= 2 * radius && disk_clear(set, from, radius) && in_stock(from) &&
        rings_distance(part_rings, from, to) >= need)
        return from;
    return std::nullopt;
}

// The cleared frontier (tolerance 0.5), every polygon offset by -1.3 r with round joins; nothing when the
// frontier is empty.  The calling thread's last answer is reused for the same union of the fragments (by
// identity: the frontier is read from it), stock and radius; valid until the thread's next call.
FrontierRings& frontier_offsets(const part::ClearedArea& cleared, const part::FaceState& face, double r) {
    thread_local struct {
        std::shared_ptr<const PolygonGroup> fragments_union;  // held, so that its identity is not reused
        part::StockRegion region;
        std::uint64_t radius_bits = 0;
        FrontierRings value;
    } slot;
    auto u = cleared.fragments_union();
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(r);
    if (part::walk_caches_enabled() && slot.fragments_union && slot.fragments_union == u && slot.radius_bits == bits && slot.region == face.stock_region)
        return slot.value;
    slot.fragments_union.reset();
    slot.value = {};
    const PolygonGroup frontier = cleared.frontier(face.stock_region, 0.5);
    if (!frontier.empty()) {
        PolygonGroup offsets;
        for (const Polygon& p : frontier)
            for (auto& q : poly::offset_polygon(p, -1.3 * r, poly::JoinStyle::Round)) offsets.push_back(std::move(q));
        slot.value.rings.resize(offsets.size());
        slot.value.grids.resize(offsets.size());
        slot.value.offsets = std::move(offsets);
    }
    slot.region = face.stock_region;
    slot.radius_bits = bits;
    slot.fragments_union = std::move(u);
    return slot.value;
}

}  // namespace

PolygonGroup travel_obstacles(const part::ClearedArea& cleared, const part::FaceState& face, double tool_radius) {
    return travel_set(cleared, face, tool_radius).obstacles;
}

void adopt_travel_obstacles(PreparedObstacles prepared, const part::ClearedArea& cleared, const part::FaceState& face,
                            double tool_radius) {
    TravelSlot& slot = travel_slot();
    if (slot.valid && slot.inputs.same(cleared, face, tool_radius)) return;
    fill_travel_slot(slot, std::move(prepared), cleared, face, tool_radius);
}

std::string routing_failure_message(Point3 from, Point3 to, const RouteDetails& details) {
    std::string s = "cannot route from (";
    const auto pair = [&](Point3 p) {
        append_float_fixed(s, p.x, 3, 0);
        s += ',';
        append_float_fixed(s, p.y, 3, 0);
    };
    pair(from);
    s += ") to (";
    pair(to);
    s += ")  (";
    const RoutingChain& chain = routing_chain();
    for (std::size_t i = 0; i < chain.entries.size(); ++i) {
        if (i) s += ' ';
        s += chain.entries[i].strategy->label();
        s += '(';
        s += trace::route_detail_name(details[i]);
        s += ')';
    }
    s += ')';
    return s;
}

Result<RouteSource> emit_resume_travel(Tracelet& tracelet, const part::ClearedArea& cleared, const MedialAxis* axis,
                                       Point3 from, Point3 to, const part::FaceState& face,
                                       const AdaptiveClearingSpec& spec, RouteDetails* details_out,
                                       std::span<const Polygon> standing) {
    KELVANE_PROFILE("kelvane::ops::assembly::adaptive::resume::emit_resume_travel");
    const double r = spec.tool_radius;
    const TravelSet& base = travel_set(cleared, face, r);
    const TravelSet& set = disk_clear(base, {from.x, from.y}, r) ? base : without_tool_disk(base, {from.x, from.y}, r);
    const Polygon& boundary = face.stock_region.boundary;
    RouteRequest req{spec, set.obstacles, set.bounds, face, axis, &boundary, &*set.sweep, &cleared, set.serial};
    // The standing material less the tool disk at `from`, where the tool stands.
    std::optional<poly::SweepObstacles> standing_set;
    PolygonGroup standing_rings;
    std::vector<Rect> standing_bounds;
    if (!standing.empty()) {
        standing_rings = poly::get_polygons_group_difference(standing, poly::get_segment_swept_polygon({from.x, from.y}, {from.x, from.y}, r));
        std::erase_if(standing_rings, [](const Polygon& ring) { return ring.size() < 3 || std::fabs(poly::signed_area(ring)) < 0.01; });
        if (!standing_rings.empty()) {
            standing_bounds = bounds_of(standing_rings);
            req.standing = &standing_set.emplace(standing_rings, standing_bounds);
        }
    }
    RouteDetails details{};
    const auto end = approach_point(set, face.stock_region, {from.x, from.y}, {to.x, to.y}, r);
    if (!end) {
        if (details_out) *details_out = details;
        std::string text = routing_failure_message(from, to, details);
        text.erase(text.find("  ("));
        text += "  (no point clear of uncut material within two tool radii)";
        return fail(KelvaneError::routing_error(std::move(text)));
    }
    auto route = optimize_route(req, from, {end->x, end->y, to.z}, details);
    if (details_out) *details_out = details;
    if (!route) {
        return fail(KelvaneError::routing_error(routing_failure_message(from, to, details)));
    }
    const std::vector<Point3>& pts = route->second;
    Point3 prev = from;
    for (std::size_t k = 1; k < pts.size(); ++k) {
        const Point3 p = pts[k];
        tracelet.push_raw(OpNode::move_to(p));
        const double dx = p.x - prev.x, dy = p.y - prev.y;
        const double heading = (std::abs(dx) > 1e-12 || std::abs(dy) > 1e-12) ? std::atan2(dy, dx) : 0.0;
        TraceEventData e;
        e.kind = trace::k_event_move;
        e.move_kind = static_cast<std::uint8_t>(trace::MoveKind::Travel);
        e.tool = trace::ToolSnapshot{p.x, p.y, p.z, heading, prev.x, prev.y, prev.z};
        e.progress = trace::ProgressSnapshot{tracelet.step_counter, static_cast<std::uint32_t>(tracelet.ops().size()), 0};
        tracelet.events.push_back(std::move(e));
        ++tracelet.step_counter;
        prev = p;
    }
    return route->first;
}

}  // namespace kelvane::ops::assembly::adaptive
