#include "ops/assembly/carrier.hpp"

#include <cmath>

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
    const std::optional<Point2> plunge =
        feature::find_plunge_point_in_sight(carrier.front(), face.cleared.fragments(), face.stock_region.boundary,
                                   face.stock_region.islands, tool_radius, 3 * tool_radius,
                                            clearance);
    if (!plunge) return std::nullopt;
    std::vector<Point2> out;
    out.reserve(carrier.size() + 1);
    out.push_back(*plunge);
    out.insert(out.end(), carrier.begin(), carrier.end());
    return out;
}

PolygonGroup carrier_band(std::span<const Point2> carrier, double tool_radius) {
    std::vector<Point2> merged;
    merged.reserve(carrier.size());
    for (const Point2& p : carrier)
        if (merged.empty() || std::hypot(p.x - merged.back().x, p.y - merged.back().y) >= geo::shape::polygon::k_sweep_min_step)
            merged.push_back(p);
    if (merged.size() < 2) return {};
    return geo::shape::polygon::get_polyline_swept_polygon(merged, tool_radius);
}

}  // namespace kelvane::ops::assembly
