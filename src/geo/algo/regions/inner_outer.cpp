/*
 * Sorts contours into inner and outer by the parity of their nesting depth, which build_hierarchy
 * supplies, and turns them into polygons. The polygon split flattens its geometry, cuts it into
 * contours, classifies those by position and then takes one ring per position, dropping contours
 * that yield none. The two splits order their pairs differently: positions come inner first,
 * polygons outer first.
 */
#include "geo/algo/regions/inner_outer.hpp"

#include <optional>

#include "geo/algo/curves/linearize.hpp"
#include "geo/algo/regions/contours.hpp"
#include "geo/algo/regions/hierarchy.hpp"
#include "geo/shape/polygon/clean.hpp"

namespace kelvane::geo::algo::regions {

std::pair<std::vector<std::size_t>, std::vector<std::size_t>> split_inner_and_outer_contours(
    std::span<const Geometry> contours, double closure) {
    std::pair<std::vector<std::size_t>, std::vector<std::size_t>> out;
    std::vector<const Geometry*> refs;
    refs.reserve(contours.size());
    for (const Geometry& g : contours) refs.push_back(&g);
    const std::vector<std::int32_t> depth = build_hierarchy(refs, nullptr, nullptr, {}, closure).depths;
    for (std::size_t i = 0; i < depth.size(); ++i) {
        // Depth -1 marks a contour without info, which joins neither list. Three nested squares
        // have depths 0, 1 and 2: the outermost and innermost count as outer, the middle one as
        // inner.
        if (depth[i] < 0) continue;
        (depth[i] % 2 ? out.first : out.second).push_back(i);
    }
    return out;
}

std::optional<Polygon> first_clean_ring(const Geometry& contour) {
    Polygon xy;
    for (const auto& run : contour.segments()) {
        xy.clear();
        for (const Point3& p : run) xy.push_back(p.xy());
        if (auto poly = shape::polygon::get_polygon_from_points(xy, 1e-7)) return poly;
    }
    return std::nullopt;
}

std::pair<std::vector<Polygon>, std::vector<Polygon>> split_inner_and_outer_polygons(const Geometry& g) {
    Geometry flat;
    flat.commands = curves::linearize_data(g.commands, 0.1);
    const std::vector<Geometry> contours = split_into_contours(flat);
    std::pair<std::vector<Polygon>, std::vector<Polygon>> out;
    if (contours.empty()) return out;
    const auto [inner, outer] = split_inner_and_outer_contours(contours);
    for (std::size_t i : outer)
        if (auto p = first_clean_ring(contours[i])) out.first.push_back(std::move(*p));
    for (std::size_t i : inner)
        if (auto p = first_clean_ring(contours[i])) out.second.push_back(std::move(*p));
    return out;
}

}  // namespace kelvane::geo::algo::regions
