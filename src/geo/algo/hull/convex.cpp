/*
 * Builds convex hulls from the external contours of an image, either one around the points of all
 * contours pooled together or one for each contour. Hulls of two points or fewer enclose no area
 * and are dropped, so a returned polygon has at least 3 vertices.
 */
#include "geo/algo/hull/hull.hpp"
#include "geo/algo/border.hpp"
#include "geo/shape/polygon/measures.hpp"

namespace kelvane::geo::algo::hull {

std::optional<Polygon> get_enclosing_hull(std::span<const std::uint8_t> image, std::size_t width,
                                          std::size_t height) {
    const std::vector<border::Contour> contours = border::find_external_contours(image, width, height);
    if (contours.empty()) return std::nullopt;
    std::size_t total = 0;
    for (const auto& c : contours) total += c.size();
    if (total <= 2) return std::nullopt;
    std::vector<Point2> points;
    points.reserve(total);
    for (const auto& c : contours) points.insert(points.end(), c.begin(), c.end());
    Polygon h = shape::polygon::get_polygon_convex_hull(points);
    // Three or more points can still lie on one line, so the hull is measured as well as the
    // input.
    if (h.size() <= 2) return std::nullopt;
    return h;
}

std::vector<Polygon> get_hulls_from_image(std::span<const std::uint8_t> image, std::size_t width,
                                          std::size_t height) {
    std::vector<Polygon> out;
    for (const auto& c : border::find_external_contours(image, width, height)) {
        if (c.size() <= 2) continue;
        Polygon h = shape::polygon::get_polygon_convex_hull(c);
        if (h.size() > 2) out.push_back(std::move(h));
    }
    return out;
}

}  // namespace kelvane::geo::algo::hull
