#pragma once
// Convex and concave (shrink-wrap) outlines of the content of a boolean image, in pixel coordinates
// (x the column, y the row, downward).  The image is row-major bytes, non-zero = content; a buffer
// shorter than width x height gives no outline.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::algo::hull {

inline constexpr int MAX_SHRINK_ITERATIONS = 1500;

// The convex hull of all traced contour points; none when it has fewer than 3 vertices.
std::optional<Polygon> get_enclosing_hull(std::span<const std::uint8_t> image, std::size_t width,
                                          std::size_t height);
// One convex hull per traced contour (holes included), those of 2 vertices or fewer dropped.
std::vector<Polygon> get_hulls_from_image(std::span<const std::uint8_t> image, std::size_t width,
                                          std::size_t height);
// The band shrunk from the enclosing hull toward the content with the total pull 6 g^2 (g clamped to
// [0, 1]; a NaN g acts as 0); the enclosing hull itself below a pull of 1e-6.  None without content or
// when the hull is degenerate.  Writes the KELVANE_HULL_TRACE lines and KELVANE_HULL_DUMP files.
std::optional<std::vector<Point2>> get_concave_hull(std::span<const std::uint8_t> image, std::size_t width,
                                                    std::size_t height, bool allow_self_intersections,
                                                    double gravity);

}  // namespace kelvane::geo::algo::hull
