/*
 * Traces tool-centre points through a slot by intersecting a 24-vertex disk with the slot's inset
 * and moving to the centroid of the largest overlap. find_slot_path first takes an axis and a
 * sense of travel from the slot's box and first entry edge, then seeds a point near that end of
 * the inset. From there each step probes ahead, turns to SideProbes when the forward probes miss
 * or hardly move, and blends the new heading with the old. The set of visited cells lasts for the
 * whole walk and ends it when a step lands where the path has already been.
 */
#include "ops/feature/slot_path.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <set>
#include <utility>

#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "lib/numeric.hpp"

namespace kelvane::ops::feature {
namespace {

namespace poly = geo::shape::polygon;
using geo::PolygonGroup;
using geo::Rect;

constexpr std::size_t k_probe_vertices = 24;
constexpr std::size_t k_max_steps = 512;
constexpr double k_min_piece_area = 1e-12;

double dist(Point2 a, Point2 b) { return std::hypot(b.x - a.x, b.y - a.y); }

// The probe disk: get_circle_polygon's 24-gon, its unit vertices taken from a table computed with the
// same angles, so that every probe gets the same points without 24 sine-cosine pairs.
Polygon probe_disk(Point2 centre, double radius) {
    // Built on the first call, under the language's thread-safe static initialisation; later calls
    // only scale and shift it.
    static const std::array<Point2, k_probe_vertices> unit = [] {
        std::array<Point2, k_probe_vertices> u;
        for (std::size_t i = 0; i < k_probe_vertices; ++i) {
            const double a = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(k_probe_vertices);
            u[i] = {std::cos(a), std::sin(a)};
        }
        return u;
    }();
    Polygon out(k_probe_vertices);
    for (std::size_t i = 0; i < k_probe_vertices; ++i)
        out[i] = {centre.x + radius * unit[i].x, centre.y + radius * unit[i].y};
    return out;
}

// The probe at p + k step n for the side offsets, left (k > 0) then right, each computed once per step.
class SideProbes {
public:
    // The order is also a priority: the fallback in find_slot_path takes the first offset that
    // hits, so a left hit beats a right one whatever their distances.
    static constexpr std::array<double, 8> k_offsets{0.5, 1.0, 2.0, 3.0, -0.5, -1.0, -2.0, -3.0};

    SideProbes(std::span<const Polygon> region, Point2 p, Point2 normal, double step, double radius)
        : region_(region), p_(p), normal_(normal), step_(step), radius_(radius) {}
    // The reference points into this object and lasts as long as it does. A miss is remembered
    // through done_ as well, since an empty found_ alone could not tell "missed" from "not yet
    // probed".
    const std::optional<Point2>& at(std::size_t i) {
        if (!done_[i]) {
            found_[i] = probe_disk_centroid(region_, p_ + normal_ * (k_offsets[i] * step_), radius_);
            done_[i] = true;
        }
        return found_[i];
    }

private:
    std::span<const Polygon> region_;
    Point2 p_, normal_;
    double step_, radius_;
    std::array<std::optional<Point2>, 8> found_{};
    std::array<bool, 8> done_{};
};

}  // namespace

std::optional<Point2> probe_disk_centroid(std::span<const Polygon> region, Point2 centre, double radius) {
    const Polygon disk = probe_disk(centre, radius);
    const PolygonGroup pieces = poly::get_polygons_group_intersection(std::span(&disk, 1), region);
    if (pieces.empty()) return std::nullopt;
    const Polygon* best = nullptr;
    double best_area = 0.0;
    for (const Polygon& piece : pieces) {
        const double a = poly::get_polygon_area(piece);
        // Testing for a null best first lets a piece of area 0 be held until the minimum-area
        // check below turns it down.
        if (!best || a >= best_area) {
            best = &piece;
            best_area = a;
        }
    }
    if (!(best_area >= k_min_piece_area)) return std::nullopt;
    return poly::get_polygon_centroid(*best);
}

std::optional<std::vector<Point2>> find_slot_path(std::span<const Point2> slot_polygon,
                                                  std::span<const std::size_t> entry_edges, Point2 entry_point,
                                                  double tool_radius) {
    const std::size_t n = slot_polygon.size();
    // Only the first entry edge is used, so only its index is checked.
    if (entry_edges.empty() || n < 3 || entry_edges.front() >= n) return std::nullopt;
    const double r = tool_radius;
    const PolygonGroup region = poly::offset_polygon(slot_polygon, -r, poly::JoinStyle::Miter);
    if (region.empty()) return std::nullopt;

    const Polygon slot(slot_polygon.begin(), slot_polygon.end());
    const Rect s = poly::get_polygon_group_bounds(std::span(&slot, 1));
    const Rect inner = poly::get_polygon_group_bounds(region);

    // Axis and side: along y for a slot taller than wide; towards the far side of the first entry edge.
    const bool along_y = s.x_max - s.x_min < s.y_max - s.y_min;
    auto axis = [&](Point2 p) { return along_y ? p.y : p.x; };
    auto cross = [&](Point2 p) { return along_y ? p.x : p.y; };
    auto point = [&](double a, double c) { return along_y ? Point2{c, a} : Point2{a, c}; };
    const std::size_t e = entry_edges.front();
    const Point2 m = (slot_polygon[e] + slot_polygon[(e + 1) % n]) * 0.5;
    const double centre = along_y ? (s.y_min + s.y_max) / 2.0 : (s.x_min + s.x_max) / 2.0;
    double coord = axis(m);
    // An edge midway along the axis gives no side, so the entry point decides; if that is central
    // too, the walk runs towards decreasing coordinates.
    if (std::abs(coord - centre) <= 1e-12) coord = axis(entry_point);
    // For a slot over x 0 to 100 and y 0 to 10, entered by the edge at x = 0 with r = 3, coord 0
    // is below centre 50, so sign is 1, start is 3 and end is 97.
    const double sign = coord < centre ? 1.0 : -1.0;
    const double inner_lo = along_y ? inner.y_min : inner.x_min;
    const double inner_hi = along_y ? inner.y_max : inner.x_max;
    const double start = sign > 0 ? inner_lo : inner_hi;
    const double end = sign > 0 ? inner_hi : inner_lo;
    const double inner_cross = along_y ? (inner.x_min + inner.x_max) / 2.0 : (inner.y_min + inner.y_max) / 2.0;

    std::optional<Point2> first;
    // The entry edge's own cross position is tried first; the middle of the inset's box helps when
    // that line misses the region. With start 3 and r = 3 the probes sit at 3.3, 3.9, 4.5 and 6
    // along the axis.
    for (const double c : {cross(m), inner_cross}) {
        for (const double k : {0.1, 0.3, 0.5, 1.0}) {
            first = probe_disk_centroid(region, point(start + k * r * sign, c), r);
            if (first) break;
        }
        if (first) break;
    }
    if (!first) return std::nullopt;

    const double step = 0.4 * r;
    const double cell = 0.25 * step;
    auto cell_of = [&](Point2 p) {
        return std::pair{saturating_round<std::int64_t>(p.x / cell), saturating_round<std::int64_t>(p.y / cell)};
    };
    std::set<std::pair<std::int64_t, std::int64_t>> visited{cell_of(*first)};
    std::vector<Point2> path{*first};
    Point2 d = point(sign, 0.0);

    for (std::size_t iteration = 0; iteration < k_max_steps; ++iteration) {
        const Point2 p = path.back();
        // The normal is d turned a quarter counter-clockwise, so positive offsets lie to the left
        // of travel. The probes are rebuilt each step because both p and d change.
        SideProbes sides(region, p, Point2{-d.y, d.x}, step, r);
        std::optional<Point2> q;
        // The longest reach is preferred. The point taken is the overlap's centroid, not the
        // disk's centre, so the real move can differ from k * step.
        for (const double k : {1.0, 0.5, 0.25}) {
            q = probe_disk_centroid(region, p + d * (k * step), r);
            if (q) break;
        }
        // The !q in the condition skips the side probes whenever a forward one has hit.
        for (std::size_t i = 0; !q && i < SideProbes::k_offsets.size(); ++i) q = sides.at(i);
        if (!q) break;

        // Stuck: the farthest side probe strictly beyond the found point takes its place.
        if (dist(*q, p) < 0.15 * step) {
            // With r = 3 the step is 1.2, so a move under 0.18 brings the walk here.
            std::optional<Point2> farthest;
            double far = dist(*q, p);
            for (std::size_t i = 0; i < SideProbes::k_offsets.size(); ++i)
                if (const auto& c = sides.at(i); c && dist(*c, p) > far) {
                    farthest = c;
                    far = dist(*c, p);
                }
            if (!farthest) break;
            q = farthest;
        }
        const double moved = dist(*q, p);
        // Must come before the division by moved on the next line.
        if (moved < 1e-12) break;
        const Point2 u = (*q - p) * (1.0 / moved);
        // The blend smooths turns: heading (1, 0) with a move along (0, 1) gives (0.4, 0.6),
        // normalised to about (0.55, 0.83).
        const Point2 next = u * 0.6 + d * 0.4;
        // The current point's cell is in the set too, so a move that stays within it also ends the
        // walk. The check precedes push_back, which keeps the repeated point out of the path.
        if (!visited.insert(cell_of(*q)).second) break;
        path.push_back(*q);
        // Tested after push_back, so the point that reaches the far end is kept.
        if (sign > 0 ? axis(*q) >= end : axis(*q) <= end) break;
        const double next_len = std::hypot(next.x, next.y);
        d = next_len > 1e-12 ? next * (1.0 / next_len) : u;
    }
    if (path.size() < 2) return std::nullopt;
    return path;
}

}  // namespace kelvane::ops::feature
