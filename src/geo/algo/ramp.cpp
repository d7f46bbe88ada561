/*
 * Samples a descending path over a straight carrier as evenly spaced 3D points, optionally swaying
 * to either side. The carrier may first be stretched about its midpoint to respect the angle
 * limit; the step count, weave period and sideways direction then all follow from the stretched
 * line. The output gets its final size before filling, so workers write to separate slots without
 * locking.
 */
#include "geo/algo/ramp.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>

#include "lib/numeric.hpp"
#include "lib/numbers.hpp"

namespace kelvane::geo::algo::ramp {
namespace {

constexpr double k_deg_to_rad = k_pi / 180;
constexpr std::uint64_t k_max_segments = 1000000;

// sqrt(dx² + dy²), or hypot where the squares overflow (coordinates beyond about 1e154), so that a
// long carrier keeps a finite length and direction.
double vector_length(double dx, double dy) {
    const double l = std::sqrt(dx * dx + dy * dy);
    return std::isinf(l) ? std::hypot(dx, dy) : l;
}

}  // namespace

std::vector<Point3> generate_ramp_3d(const RampParams& p) {
    std::vector<Point3> out;
    const double drop = p.z_start - p.z_end;
    if (drop <= 0) return out;
    const double ex = p.end.x - p.start.x, ey = p.end.y - p.start.y;
    const double length = vector_length(ex, ey);
    if (length < k_parameter_tolerance) return out;
    // A zero, negative or NaN setting becomes k_angle_tolerance (1e-9 rad).
    const double angle = p.max_ramp_angle_deg * k_deg_to_rad;
    const double allowed = angle > k_angle_tolerance ? angle : k_angle_tolerance;

    double ramp_length = length;
    Point2 s = p.start, e = p.end;
    if (std::atan(drop / length) > allowed) {
        // With length 10, drop 10 and 30 degrees allowed, this needs 10 / tan(30°) = 17.32, so
        // each end moves out by 3.66. The cap bounds the result when the allowed angle is close to
        // zero.
        const double needed = drop / std::tan(allowed);
        const double cap = 100 * length;
        ramp_length = std::isnan(cap) ? needed : std::min(needed, cap);
        const double ext = (ramp_length - length) * 0.5;
        const Point2 u{ex / length, ey / length};
        s = {p.start.x - u.x * ext, p.start.y - u.y * ext};
        e = {p.end.x + u.x * ext, p.end.y + u.y * ext};
    }
    std::uint64_t n = saturating_cast<std::uint64_t>(std::ceil(ramp_length / 0.1));
    // At least one segment keeps the division by dn valid. A length of 17.32 gives 174 segments
    // and 175 points; beyond 100,000 the cap wins and the spacing exceeds 0.1.
    n = n == 0 ? 1 : std::min(n, k_max_segments);

    const bool zig_zag = p.style == RampStyle::ZIG_ZAG;
    const double amplitude = p.lateral_amplitude > 0 ? p.lateral_amplitude : 0.0;  // NaN gives 0
    // A quarter of the length per wave puts the first left peak at f = 1/16.
    const double period = std::max(0.25 * ramp_length, k_parameter_tolerance);
    const double vx = e.x - s.x, vy = e.y - s.y;
    const double vlen = vector_length(vx, vy);
    const Point2 normal{-vy / vlen, vx / vlen};

    // Each point depends on its index alone: long ramps are filled in chunks on the thread pool.
    out.resize(n + 1);
    const double dn = static_cast<double>(n);
    auto fill = [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t i = first; i < last; ++i) {
            const double f = static_cast<double>(i) / dn;
            // This weighted form gives exactly s at f = 0 and e at f = 1.
            const double bx = e.x * f + s.x * (1 - f), by = e.y * f + s.y * (1 - f);
            const double z = p.z_start - f * drop;
            if (zig_zag) {
                const double w = amplitude * std::sin(k_two_pi * (ramp_length * f) / period);
                out[i] = {bx + normal.x * w, by + normal.y * w, z};
            } else {
                out[i] = {bx, by, z};
            }
        }
    };
    constexpr std::uint64_t k_chunk = 1 << 15;
    const std::uint64_t count = n + 1, chunks = (count + k_chunk - 1) / k_chunk;
    // Up to 65,536 points are filled on the calling thread. Above that, isolate keeps a thread
    // waiting here from picking up unrelated outer tasks.
    if (chunks <= 2) fill(0, count);
    else
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(std::uint64_t{0}, chunks,
                              [&](std::uint64_t c) { fill(c * k_chunk, std::min((c + 1) * k_chunk, count)); });
        });
    return out;
}

}  // namespace kelvane::geo::algo::ramp
