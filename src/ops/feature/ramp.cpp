#include "ops/feature/ramp.hpp"

#include <atomic>
#include <cmath>
#include <numbers>
#include <vector>

#include "geo/algo/clipping.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/grid.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polygon/prepared_ring.hpp"
#include "geo/shape/polygon/star.hpp"
#include "lib/numeric.hpp"

namespace kelvane::ops::feature {
namespace {

namespace poly = geo::shape::polygon;
namespace clip = geo::algo::clipping;
using geo::PolygonGroup;

constexpr std::size_t k_max_sample_lines = 32;

// NonZero membership of a piece's midpoint in a region with hole rings: the sum of the orientation signs
// of the rings that hold it, counter-clockwise rings counting their boundary, clockwise ones not, is not
// 0.  A point on a hole ring's edge is therefore outside, one on an outer ring's edge inside.  A region
// whose rings all run one way (an inset of a clockwise boundary, before any island is subtracted) has no
// holes: every ring is kept whole, as the clipping service reads it.
class NonZeroRegion {
public:
    explicit NonZeroRegion(std::span<const Polygon> rings) {
        rings_.reserve(rings.size());
        bool ccw = false, cw = false;
        for (const Polygon& r : rings) {
            if (r.size() < 3) continue;
            const int sign = poly::signed_area(r) > 0.0 ? 1 : -1;
            (sign > 0 ? ccw : cw) = true;
            rings_.push_back({poly::PreparedRing(r), r, sign});
        }
        has_holes_ = ccw && cw;
    }
    bool has_holes() const { return has_holes_; }
    bool contains(Point2 p) const {
        int winding = 0;
        for (const Ring& r : rings_) {
            if (!r.prepared.in_box(p)) continue;
            if (r.sign > 0) {
                if (r.prepared.contains(p)) ++winding;
            } else if (poly::locate_point_in_polygon(r.ring, p.x, p.y) == poly::PointLocation::Inside) {
                --winding;
            }
        }
        return winding != 0;
    }

private:
    struct Ring {
        poly::PreparedRing prepared;
        std::span<const Point2> ring;
        int sign;
    };
    std::vector<Ring> rings_;
    bool has_holes_ = false;
};

double length(const std::pair<Point2, Point2>& s) { return std::hypot(s.second.x - s.first.x, s.second.y - s.first.y); }

bool boxes_meet(const Rect& a, const Rect& b) {
    return a.x_min <= b.x_max && b.x_min <= a.x_max && a.y_min <= b.y_max && b.y_min <= a.y_max;
}

// The tool-centre region: the boundary shrunk by r, minus each island grown by r in turn.  A grown island
// whose box misses the shrunk boundary's box takes nothing away (every later region lies in that box
// too): its difference, which would give the region back as it is, is not run.
PolygonGroup carrier_region(std::span<const Point2> boundary, std::span<const Polygon> islands, double r) {
    PolygonGroup region = poly::offset_polygon(boundary, -r, poly::JoinStyle::Miter);
    if (region.empty()) return region;
    const Rect reach = poly::get_polygon_group_bounds(region);
    for (const Polygon& island : islands) {
        if (region.empty()) break;
        const PolygonGroup grown = poly::offset_polygon(island, r, poly::JoinStyle::Miter);
        if (!grown.empty() && boxes_meet(reach, poly::get_polygon_group_bounds(grown)))
            region = poly::get_polygons_group_difference(region, grown);
    }
    return region;
}

std::atomic<std::size_t> g_carriers_ruled_out{0};

double min_carrier_length(double tool_radius, double max_ramp_angle_deg) {
    const double run = tool_radius / std::tan(max_ramp_angle_deg * std::numbers::pi / 180.0);
    return std::isnan(run) ? tool_radius : std::max(tool_radius, run);
}

// Whether the boundary's box leaves no room for a carrier: every point of a simple ring's inset by r (a
// mitred inset lies within the round one) is at least r from the ring, so within its box shrunk by r on
// every side, give or take the grid's rounding, and every piece the sweeps keep lies in the inset's box.
// When the shrunk box is shorter than `min_length` both ways, no piece is long enough.  A ring that
// crosses or overlaps itself may keep points near its inner edges and proves nothing; a star-shaped ring
// (a convex one among them) is simple.
bool no_room_for_a_carrier(std::span<const Point2> boundary, double r, double min_length) {
    // Ten grid units: the rounding of the ring's points and of the inset's crossings.
    constexpr double k_slack = 10.0 / poly::GeoScale;
    constexpr double k_limit = 0x1p52 / poly::GeoScale;  // well within the engine's range
    if (!(r > 0) || boundary.size() < 3) return false;
    for (const Point2& p : boundary)
        if (!(std::fabs(p.x) < k_limit && std::fabs(p.y) < k_limit)) return false;
    const Rect box = poly::get_polygon_bounds(boundary);
    const double extent = std::fmax(std::fmax(std::fabs(box.x_min), std::fabs(box.x_max)),
                                    std::fmax(std::fabs(box.y_min), std::fabs(box.y_max)));
    const double slack = k_slack + 1e-12 * extent;
    const auto short_way = [&](double lo, double hi) { return hi - lo - 2.0 * r + slack < min_length; };
    if (!(short_way(box.x_min, box.x_max) && short_way(box.y_min, box.y_max))) return false;
    return poly::star_orientation(poly::polygon_to_path(boundary)) != 0;
}

}  // namespace

std::optional<std::pair<Point2, Point2>> sweep_axis(const Rect& bounds, SweepDirection direction,
                                                    std::span<const Polygon> region, double min_length,
                                                    double tool_radius) {
    const bool horizontal = direction == SweepDirection::Horizontal;
    const double lo = horizontal ? bounds.y_min : bounds.x_min;
    const double hi = horizontal ? bounds.y_max : bounds.x_max;
    const double span = hi - lo;
    const std::size_t n = bounded_count(span / (2.0 * tool_radius), 1, k_max_sample_lines);

    const clip::IndexedRegions indexed(region);
    const NonZeroRegion nonzero(region);
    std::vector<clip::TRange> ranges;
    std::vector<double> cuts;
    std::optional<std::pair<Point2, Point2>> best;
    double best_length = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = lo + (static_cast<double>(i) + 0.5) * span / static_cast<double>(n);
        const Point2 p0 = horizontal ? Point2{bounds.x_min, v} : Point2{v, bounds.y_min};
        const Point2 p1 = horizontal ? Point2{bounds.x_max, v} : Point2{v, bounds.y_max};
        clip::compute_kept_t_ranges(p0, p1, indexed, true, ranges, cuts);
        for (const clip::TRange& t : ranges) {
            const std::pair<Point2, Point2> piece{p0 + (p1 - p0) * t.t_start, p0 + (p1 - p0) * t.t_end};
            const double len = length(piece);
            if (!(len >= min_length) || (best && !(len > best_length))) continue;
            if (nonzero.has_holes()) {
                const double tm = (t.t_start + t.t_end) / 2.0;
                if (!nonzero.contains(p0 + (p1 - p0) * tm)) continue;
            }
            best = piece;
            best_length = len;
        }
    }
    return best;
}

std::optional<std::pair<Point2, Point2>> detail::find_ramp_carrier_in_full(std::span<const Point2> boundary,
                                                                           std::span<const Polygon> islands,
                                                                           double tool_radius,
                                                                           double max_ramp_angle_deg) {
    if (!std::isfinite(tool_radius)) return std::nullopt;
    const PolygonGroup region = carrier_region(boundary, islands, tool_radius);
    if (region.empty()) return std::nullopt;

    const double min_length = min_carrier_length(tool_radius, max_ramp_angle_deg);
    const Rect box = poly::get_polygon_group_bounds(region);
    const auto h = sweep_axis(box, SweepDirection::Horizontal, region, min_length, tool_radius);
    const auto v = sweep_axis(box, SweepDirection::Vertical, region, min_length, tool_radius);

    const double width = box.x_max - box.x_min, height = box.y_max - box.y_min;
    std::optional<std::pair<Point2, Point2>> chosen;
    if (h && v) {
        const double lh = length(*h), lv = length(*v);
        chosen = lh > lv ? h : (lh == lv ? (height >= width ? h : v) : v);
    } else {
        chosen = h ? h : v;
    }
    if (!chosen) return std::nullopt;
    auto [a, b] = *chosen;
    const bool swap = height < width ? b.y < a.y : b.x < a.x;
    if (swap) std::swap(a, b);
    return std::pair{a, b};
}

std::optional<std::pair<Point2, Point2>> find_ramp_carrier(std::span<const Point2> boundary,
                                                           std::span<const Polygon> islands, double tool_radius,
                                                           double max_ramp_angle_deg) {
    if (!std::isfinite(tool_radius)) return std::nullopt;
    // The islands only take from the region: a boundary with no room for a carrier keeps none.
    if (no_room_for_a_carrier(boundary, tool_radius, min_carrier_length(tool_radius, max_ramp_angle_deg))) {
        g_carriers_ruled_out.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    return detail::find_ramp_carrier_in_full(boundary, islands, tool_radius, max_ramp_angle_deg);
}

std::size_t detail::carriers_ruled_out() { return g_carriers_ruled_out.load(std::memory_order_relaxed); }

}  // namespace kelvane::ops::feature
