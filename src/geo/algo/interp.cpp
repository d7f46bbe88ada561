/*
 * Copies byte ranges given as fractions of a buffer, and blends three corner values across a 2D
 * triangle using weights that are solved raw and clamped only for the blend.
 */
#include "geo/algo/interp.hpp"

#include <algorithm>
#include <cmath>

#include "lib/numeric.hpp"

namespace kelvane::geo::algo::interp {

std::optional<std::vector<std::uint8_t>> slice_scanline_data(std::span<const std::uint8_t> data, double t_start,
                                                             double t_end) {
    const double n = static_cast<double>(data.size());
    // With 10 bytes, 0.25 and 0.58 give indices 2 and 5, so bytes 2 to 4 are copied; equal indices
    // give an empty vector, not nullopt.
    const auto start = saturating_cast<std::size_t>(t_start * n);
    const auto end = saturating_cast<std::size_t>(t_end * n);
    if (start > end || end > data.size()) return std::nullopt;
    return std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(start),
                                     data.begin() + static_cast<std::ptrdiff_t>(end));
}

std::array<double, 3> get_barycentric_weights(Point2 p, Point2 va, Point2 vb, Point2 vc) {
    const double e1x = vb.x - va.x, e1y = vb.y - va.y, e2x = vc.x - va.x, e2y = vc.y - va.y;
    const double d11 = e1x * e1x + e1y * e1y, d12 = e1x * e2x + e1y * e2y, d22 = e2x * e2x + e2y * e2y;
    // Equals the squared cross product of the edges, so it shrinks with the fourth power of the
    // triangle's size.
    const double denom = d11 * d22 - d12 * d12;
    if (std::fabs(denom) < k_product_tolerance) return {0, 0, 0};
    const double qx = p.x - va.x, qy = p.y - va.y;
    const double dq1 = qx * e1x + qy * e1y, dq2 = qx * e2x + qy * e2y;
    // Cramer's rule for p - va = s * e1 + t * e2.
    const double s = (d22 * dq1 - d12 * dq2) / denom;
    const double t = (d11 * dq2 - d12 * dq1) / denom;
    return {1 - s - t, s, t};
}

double barycentric_interpolate(Point2 p, Point2 va, Point2 vb, Point2 vc, double ua, double ub, double uc) {
    auto [r, s, t] = get_barycentric_weights(p, va, vb, vc);
    // Weight sums below this give no weighting (a degenerate triangle): the plain mean, or a floored divisor.
    constexpr double k_min_weight_sum = 1e-24;
    // Must precede clamping: raw weights sum to about 1 unless all are zero.
    if (std::fabs(r + s + t) < k_min_weight_sum) return (ua + ub + uc) / 3;
    r = std::clamp(r, 0.0, 1.0);
    s = std::clamp(s, 0.0, 1.0);
    t = std::clamp(t, 0.0, 1.0);
    // Clamping (-0.5, 1, 0.5) leaves a sum of 1.5, hence the division.
    return (ua * r + ub * s + uc * t) / std::max(r + s + t, k_min_weight_sum);
}

}  // namespace kelvane::geo::algo::interp
