#pragma once
// Kernels on open 2D polylines: segment i runs from point i to point i + 1.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::shape::polyline {

// Most points resample_polyline inserts into one polyline; segments met after the budget is used up are
// kept whole, so a degenerate max_len can never make the kernel loop or allocate without bound.
inline constexpr std::size_t k_max_resample_inserted = std::size_t{1} << 24;

// A position on a polyline: segment index and t in [0, 1] along it.
struct PolylinePosition {
    std::size_t segment = 0;
    double t = 0;
    bool operator==(const PolylinePosition&) const = default;
};

// A run of consecutive ring vertices.
struct Run {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    bool operator==(const Run&) const = default;
};

// The part of the polyline between the projections of a and b, in path order, from one projected point to
// the other; consecutive points closer than 1e-6 are merged.
std::vector<Point2> trim_polyline_at(std::span<const Point2> polyline, Point2 a, Point2 b);
// Every segment longer than max_len is split into ceil(length / max_len) equal parts; input points stay.
// Fewer than 2 points, or max_len <= 0 or NaN, give a copy.
std::vector<Point2> resample_polyline(std::span<const Point2> polyline, double max_len);
// The number of points resample_polyline would return were there no budget (saturating).
std::size_t resample_polyline_size(std::span<const Point2> polyline, double max_len);
// Trims sharp hooks off both ends of the run (indices modulo the ring size).  A run longer than the ring is
// returned unchanged apart from start modulo the ring size.
Run trim_polyline_angular_ends(std::span<const Point2> ring, Run run, double angle_threshold);
// Splits at sharp V vertices; each piece is trimmed with trim_polyline_angular_ends.
std::vector<std::vector<Point2>> split_polyline_at_v_junctions(std::span<const Point2> polyline,
                                                               double angle_threshold);
// (min x, min y, max x, max y); an empty polyline gives all zeros.
Rect get_polyline_bounds(std::span<const Point2> polyline);
// The segment and t nearest to the point (the earlier segment on ties); none for fewer than 2 points.
std::optional<PolylinePosition> get_polyline_closest_point(std::span<const Point2> polyline, Point2 point);

}  // namespace kelvane::geo::shape::polyline
