#pragma once
// Gaussian smoothing of point chains and obstacle-aware link paths.
//
// The smoothing passes move X and Y only (each output point keeps the z of the input point at its
// index); corner angles are measured in XY, resampling in 3D.  A closed polyline repeats its first
// point as its last.  The link-path operations work on 2D points and test every move they make
// against obstacle polygons (counter-clockwise outer boundaries, clockwise holes) with one bounding
// box per polygon: a path is blocked when the disk of radius `clearance` swept along it touches them.
// Nothing here fails but for memory: a kernel or resampled chain that cannot be held throws
// std::bad_alloc.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon {
class SweepObstacles;
}

namespace kelvane::geo::algo::smooth {

// Normalised weights of odd length 2h + 1 and the standard deviation in samples.
struct GaussianKernel {
    std::vector<double> weights;
    double sigma = 0.0;
    bool operator==(const GaussianKernel&) const = default;
};

// sigma = amount / 100 * 5 + 0.1, h = ceil(3 sigma).  An amount <= 0 means no smoothing: the one-tap
// kernel ([1.0], 0.0).
GaussianKernel compute_gaussian_kernel(std::int32_t amount);

// Whether the smoothing passes may use the processor's wide registers (AVX2) where it has them (the
// default), or only the baseline ones; the bits are the same.  For tests of both.
void allow_wide_kernels(bool allow);

// Interior point i becomes sum_k weights[k] * p[clamp(i - h + k, 0, n - 1)] (h = (len - 1) / 2 rounded
// down), ends unchanged; a copy for 2 points or fewer.  The weights are not renormalised.
Polygon3 smooth_sub_segment(std::span<const Point3> points, std::span<const double> weights);

// Every point k of a loop (no closing repeat) becomes sum_l weights[l] * p[(k - h + l) mod n]; the first
// output point is repeated at the end.  A copy (no repeat added) for 2 points or fewer.
Polygon3 smooth_circularly(std::span<const Point3> points, std::span<const double> weights);

// Resamples the chain at max(sigma / 4, 0.1) mm and smooths it between corners (vertices whose XY angle
// is below the threshold in degrees, by more than 1e-12 rad, and the ends of an open chain), which stay
// in place.  `is_closed` absent detects a closed chain by a first-to-last distance below 1e-6; a closed
// chain drops its last point, comes back starting at its lowest-index corner (or smoothed circularly
// when it has none) and repeats its first point.  A copy for 2 points or fewer, amount <= 0, or a
// resampled chain of 2 points or fewer.
Polygon3 smooth_polyline_3d(std::span<const Point3> points, std::int32_t amount, std::optional<bool> is_closed,
                            double corner_angle_threshold);

// Removes every point that a clear straight segment between its neighbours can skip, in passes until
// one removes nothing; a subsequence with the same ends.  A copy for 2 points or fewer.
std::vector<Point2> shortcut_path(std::span<const Point2> points, std::span<const Polygon> obstacles,
                                  std::span<const Rect> bounds, double clearance);

// Shortcuts the path, then relaxes it towards its Gaussian-smoothed shape (at most 10 passes), keeping
// every point whose move would be blocked.  The shortcut path when the amount is <= 0 or when the
// resampled chain has 2 points or fewer.
std::vector<Point2> smooth_path(std::span<const Point2> points, std::span<const Polygon> obstacles,
                                double clearance, std::int32_t amount);

// A link from `last` through the waypoints to `first`: [last, first] below 2 waypoints; the raw path
// when no waypoint can be skipped; otherwise the shortcut path resampled at max(clearance, 0.5) / 2 and
// relaxed (at most 30 passes) with the amount raised to at least 120.  Starts at last, ends at first.
std::vector<Point2> build_smoothed_path(std::span<const Point2> waypoints, std::span<const Polygon> obstacles,
                                        std::span<const Rect> bounds, Point2 last, Point2 first, double clearance,
                                        std::int32_t amount);
// The same against obstacles the caller prepared once for many links.
std::vector<Point2> build_smoothed_path(std::span<const Point2> waypoints,
                                        const shape::polygon::SweepObstacles& obstacles, Point2 last, Point2 first,
                                        double clearance, std::int32_t amount);

// `iterations` passes (fewer when a pass changes nothing) that replace every turn sharper than about 45
// degrees at c (neighbours p, n) by 0.25 p + 0.75 c and 0.25 n + 0.75 c when the path p, A, B, n is
// clear.  A copy for 2 points or fewer or 0 iterations.
std::vector<Point2> chaikin_corner_cut(std::span<const Point2> points, std::span<const Polygon> obstacles,
                                       std::span<const Rect> bounds, double clearance, std::uint64_t iterations);

// Inserts a point after link[0] that continues prev_tail's direction, and one before the link's last
// point that arrives along next_head's direction, each where the turn has a cosine below 0.9, at most
// max(margin, 2) (and 0.4 of the link's end segment) away.  No obstacle is tested.
void blend_tangent(std::vector<Point2>& link, std::span<const Point2> prev_tail, std::span<const Point2> next_head,
                   double margin);

}  // namespace kelvane::geo::algo::smooth
