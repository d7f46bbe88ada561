#include "ops/assembly/carrier.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/sweep.hpp"
#include "ops/feature/near.hpp"
#include "lib/finite.hpp"

namespace kelvane::ops::assembly {

Status require_finite_carrier(std::span<const Point2> carrier) {
    for (const Point2& p : carrier)
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return fail(KelvaneError::internal_error(not_finite_text("carrier")));
    return {};
}

double carrier_length(std::span<const Point2> carrier) {
    double total = 0;
    for (std::size_t k = 0; k + 1 < carrier.size(); ++k) {
        const double dx = carrier[k + 1].x - carrier[k].x, dy = carrier[k + 1].y - carrier[k].y;
        total += std::sqrt(dx * dx + dy * dy);
    }
    return total;
}

std::optional<std::vector<Point2>> carrier_with_plunge_point(const FaceState& face, std::span<const Point2> carrier,
                                                             double tool_radius, double clearance) {
    if (carrier.empty()) return std::nullopt;
    const auto cleared = face.cleared.whole_rings();
    const std::optional<Point2> plunge =
        feature::find_plunge_point_in_sight(carrier.front(), *cleared, face.stock_region.boundary,
                                   face.stock_region.islands, tool_radius, 3 * tool_radius,
                                            clearance);
    if (!plunge) return std::nullopt;
    std::vector<Point2> out;
    out.reserve(carrier.size() + 1);
    out.push_back(*plunge);
    out.insert(out.end(), carrier.begin(), carrier.end());
    return out;
}

namespace {

namespace poly = geo::shape::polygon;

// The union of two pieces of the band.
PolygonGroup united(PolygonGroup a, PolygonGroup b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    a.insert(a.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
    return poly::get_polygons_union(a);
}

std::int64_t cell_of(double v, double h) {
    return static_cast<std::int64_t>(std::floor(std::clamp(v / h, -1e15, 1e15)));
}

}  // namespace

bool band_is_crowded(std::span<const Point2> points, double tool_radius) {
    if (points.size() < 2 || points.size() - 1 < k_band_piece_points) return false;
    const std::size_t segs = points.size() - 1;
    double length = 0;
    for (std::size_t i = 0; i < segs; ++i) length += std::hypot(points[i + 1].x - points[i].x, points[i + 1].y - points[i].y);
    // Cells wide enough that two segments whose outlines overlap pass through the same or neighbouring
    // cells, and never so small that the carrier passes through more than about 4 cells per segment.
    const double h = std::max({4 * std::fabs(tool_radius), length / (4.0 * static_cast<double>(segs)), 1e-9});
    std::vector<std::pair<std::uint64_t, std::uint32_t>> entries;  // (cell, segment)
    entries.reserve(6 * segs);
    for (std::size_t i = 0; i < segs; ++i) {
        const Point2 a = points[i], b = points[i + 1];
        const double d = std::hypot(b.x - a.x, b.y - a.y);
        const std::size_t samples = static_cast<std::size_t>(std::min(std::ceil(2 * d / h), 1e7)) + 1;
        std::uint64_t last = 0;
        for (std::size_t k = 0; k <= samples; ++k) {
            const double t = static_cast<double>(k) / static_cast<double>(samples);
            const std::uint64_t key = (static_cast<std::uint64_t>(cell_of(a.x + t * (b.x - a.x), h)) << 32) ^
                                      static_cast<std::uint32_t>(cell_of(a.y + t * (b.y - a.y), h));
            if (k == 0 || key != last) entries.emplace_back(key, static_cast<std::uint32_t>(i));
            last = key;
        }
    }
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    // Pairs of segments more than two apart along the carrier that share a cell, counted until they
    // pass a few per segment: the work stays within the entries and that limit.
    const std::size_t limit = 4 * segs;
    std::size_t pairs = 0;
    for (std::size_t g = 0; g < entries.size();) {
        std::size_t e = g;
        while (e < entries.size() && entries[e].first == entries[g].first) ++e;
        for (std::size_t i = g; i < e; ++i)
            for (std::size_t j = i + 1; j < e; ++j)
                if (entries[j].second - entries[i].second > 2 && ++pairs > limit) return true;
        g = e;
    }
    return false;
}

std::vector<Point2> band_points(std::span<const Point2> carrier) {
    std::vector<Point2> merged;
    merged.reserve(carrier.size());
    for (const Point2& p : carrier)
        if (merged.empty() || std::hypot(p.x - merged.back().x, p.y - merged.back().y) >= poly::k_sweep_min_step)
            merged.push_back(p);
    return merged;
}

std::vector<std::span<const Point2>> band_pieces(std::span<const Point2> points) {
    std::vector<std::span<const Point2>> pieces;
    if (points.size() < 2) return pieces;
    for (std::size_t i = 0; i + 1 < points.size(); i += k_band_piece_points - 1)
        pieces.push_back(points.subspan(i, std::min(k_band_piece_points, points.size() - i)));
    return pieces;
}

PolygonGroup carrier_band(std::span<const Point2> carrier, double tool_radius) {
    const std::vector<Point2> merged = band_points(carrier);
    if (merged.size() < 2) return {};
    if (!band_is_crowded(merged, tool_radius)) return poly::get_polyline_swept_polygon(merged, tool_radius);
    // Each piece's outline resolved on its own (a lone ring that crosses itself), then the pieces united
    // in pairs, neighbours first: every union sees the crossings of two resolved outlines rather than
    // all the crossings of one outline swept along the whole carrier.
    std::vector<PolygonGroup> level;
    for (const std::span<const Point2> piece : band_pieces(merged))
        level.push_back(poly::get_polygons_group_difference(poly::get_polyline_swept_polygon(piece, tool_radius), {}));
    while (level.size() > 1) {
        std::vector<PolygonGroup> next;
        next.reserve((level.size() + 1) / 2);
        for (std::size_t i = 0; i < level.size(); i += 2)
            next.push_back(i + 1 < level.size() ? united(std::move(level[i]), std::move(level[i + 1]))
                                                 : std::move(level[i]));
        level = std::move(next);
    }
    return std::move(level.front());
}

}  // namespace kelvane::ops::assembly
