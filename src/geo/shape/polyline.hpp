#pragma once
// Kernels on open 2D polylines: segment i runs from point i to point i + 1.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geo/types.hpp"
#include "geo/vec.hpp"
#include "lib/numeric.hpp"

namespace kelvane::geo::shape::polyline {

// Most points resample_polyline inserts into one polyline; segments met after the budget is used up are
// kept whole, so a degenerate max_len can never make the kernel loop or allocate without bound.
inline constexpr std::size_t k_max_resample_inserted = std::size_t{1} << 24;

namespace detail {
// Pieces of one segment of length len at max_len, at most cap: 1 when it is not split (NaN included).
inline std::size_t resample_pieces(double len, double max_len, std::size_t cap) {
    if (!(len > max_len)) return 1;
    return bounded_count(len / max_len, 1, cap);
}
}  // namespace detail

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
// Calls emit(point) on the points of resample_polyline(polyline, max_len) in order and returns their
// count: the one walk behind resample_polyline, for a caller that converts the points as they come rather
// than keep a copy of them.  The walk holds nothing of its own, so emit may throw.
template <class Emit>
std::size_t for_each_resampled_point(std::span<const Point2> polyline, double max_len, Emit&& emit) {
    if (polyline.size() < 2 || !(max_len > 0.0)) {
        for (const Point2& p : polyline) emit(p);
        return polyline.size();
    }
    std::size_t budget = k_max_resample_inserted;
    std::size_t count = 1;
    emit(polyline[0]);
    for (std::size_t i = 0; i + 1 < polyline.size(); ++i) {
        const Point2 a = polyline[i], d = polyline[i + 1] - a;
        const std::size_t n = detail::resample_pieces(std::sqrt(vec::length_sq(d)), max_len, budget + 1);
        const double nd = static_cast<double>(n);
        for (std::size_t k = 1; k < n; ++k) emit(a + d * (static_cast<double>(k) / nd));
        budget -= n - 1;
        count += n;
        emit(polyline[i + 1]);
    }
    return count;
}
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
