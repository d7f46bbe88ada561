#pragma once
// Small helpers around 3D segments and triangles: scan-line power slices and barycentric reads.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::algo::interp {

// The bytes [trunc(t_start n), trunc(t_end n)) of the n power bytes of a scan line (indices saturated
// at 0 and the largest index).  None when start > end or end > n: the caller orders the pair.
std::optional<std::vector<std::uint8_t>> slice_scanline_data(std::span<const std::uint8_t> data, double t_start,
                                                             double t_end);

// Raw barycentric weights (of va, vb, vc) of p; all zero for a degenerate triangle.
std::array<double, 3> get_barycentric_weights(Point2 p, Point2 va, Point2 vb, Point2 vc);

// The field at p as the clamped-weight mean of the corner values: never beyond their range; the plain
// mean for a degenerate triangle.
double barycentric_interpolate(Point2 p, Point2 va, Point2 vb, Point2 vc, double ua, double ub, double uc);

}  // namespace kelvane::geo::algo::interp
