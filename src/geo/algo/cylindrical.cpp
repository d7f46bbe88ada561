/*
 * Bends flat segments around a cylinder in two passes over the same list. The first turns each
 * segment's angular span into a piece count and stores running totals, which size the output once.
 * The second reads each count back as the difference of two neighbouring totals and writes that
 * many joined pieces, repeating the segment's colours on each. The size checks run before any
 * vertex is written.
 */
#include "geo/algo/cylindrical.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "lib/memory.hpp"
#include "lib/numeric.hpp"

namespace kelvane::geo::algo::cylindrical {
namespace {

constexpr double k_deg_to_rad = 0.017453292519943295;
constexpr double k_max_sag_mm = 0.05;
// Used for radii of 0.05 or less: at 0.05 the sag formula already allows half a turn per piece,
// and under 0.025 its acos argument falls below -1.
constexpr double k_small_radius_step = 0.2617993877991494;  // 15 degrees

std::optional<std::vector<float>> copy_colors(std::optional<std::span<const float>> colors) {
    if (!colors) return std::nullopt;
    return std::vector<float>(colors->begin(), colors->end());
}

}  // namespace

void deinterleave_pairs(std::span<const float> verts, DeinterleavedPairs& d) {
    const std::size_t n = verts.size() / 6;
    for (auto* v : {&d.x0, &d.y0, &d.z0, &d.x1, &d.y1, &d.z1}) v->resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const float* s = verts.data() + 6 * k;
        d.x0[k] = s[0], d.y0[k] = s[1], d.z0[k] = s[2];
        d.x1[k] = s[3], d.y1[k] = s[4], d.z1[k] = s[5];
    }
}

CylinderWrap transform_to_cylinder(std::span<const float> verts, std::optional<std::span<const float>> colors,
                                   bool degrees_input, double diameter, double radial_offset) {
    CylinderWrap out;
    // Written as !(diameter > 0) so that a NaN diameter also takes this path, which hands the
    // vertices back unwrapped.
    if (verts.empty() || !(diameter > 0)) {
        out.vertices.assign(verts.begin(), verts.end());
        out.colors = copy_colors(colors);
        out.cum_subs = {0};
        return out;
    }
    const std::size_t segments = verts.size() / 6;
    if (colors && colors->size() / 8 < segments)
        throw ColorsTooShort("colors must hold 8 floats (two RGBA vertices) per segment");
    if (segments == 0) {
        if (colors) out.colors.emplace();
        out.cum_subs = {0};
        return out;
    }

    const double r = diameter / 2;
    const double turn_units = degrees_input ? 360.0 : std::numbers::pi * diameter;
    auto angle = [&](double y) {
        return degrees_input ? y * k_deg_to_rad : y / (std::numbers::pi * diameter) * 360.0 * k_deg_to_rad;
    };
    // A chord across angle a sags r * (1 - cos(a / 2)), solved here for a. With diameter 20, r is
    // 10 and the step is about 0.2 rad, so a quarter turn (1.571 rad) needs 7.85, rounded up to 8
    // pieces.
    const double max_step = r > k_max_sag_mm ? 2 * std::acos(1 - k_max_sag_mm / r) : k_small_radius_step;

    out.cum_subs.resize(segments + 1);
    out.cum_subs[0] = 0;
    std::int64_t total = 0;
    for (std::size_t k = 0; k < segments; ++k) {
        const double y0 = verts[6 * k + 1], y1 = verts[6 * k + 4];
        const double span = std::fabs(angle(y1) - angle(y0));
        const auto g = std::max<std::int32_t>(1, saturating_cast<std::int32_t>(std::ceil(span / max_step)));
        total += g;
        // Tested after each addition, so the 64-bit sum cannot overflow and each stored total fits
        // 32 bits.
        if (total > std::numeric_limits<std::int32_t>::max())
            throw TooManyPieces("the wrapped segments need more than 2147483647 pieces");
        out.cum_subs[k + 1] = static_cast<std::int32_t>(total);
    }
    const auto pieces = static_cast<std::size_t>(total);
    if (!can_afford(pieces * (colors ? 14 : 6) * sizeof(float))) throw std::bad_alloc();
    out.vertices.resize(pieces * 6);
    if (colors) out.colors.emplace().resize(pieces * 8);

    float* v = out.vertices.data();
    float* col = colors ? out.colors->data() : nullptr;
    // Deinterleaved a block at a time, so that the working copy stays small and in cache.
    constexpr std::size_t block = 4096;
    DeinterleavedPairs d;
    for (std::size_t first = 0; first < segments; first += block) {
        const std::size_t count = std::min(block, segments - first);
        deinterleave_pairs(verts.subspan(6 * first, 6 * count), d);
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t k = first + j;
            const double y0 = d.y0[j];
            double dy = d.y1[j] - y0;
            const double dtheta = angle(d.y1[j]) - angle(y0);
            // A segment covering a full turn or more loses one turn, so 0 to 370 degrees is drawn
            // as 0 to 10; the piece count still comes from the full 370.
            if (dtheta >= 2 * std::numbers::pi) dy -= turn_units;
            else if (dtheta <= -2 * std::numbers::pi) dy += turn_units;
            const double x0 = d.x0[j], dx = d.x1[j] - x0;
            const double z0 = d.z0[j], dz = d.z1[j] - z0;
            const std::int32_t g = out.cum_subs[k + 1] - out.cum_subs[k];
            // Piece i runs from t = i / g to (i + 1) / g: each vertex is computed once and written to both
            // pieces that share it.
            auto vertex = [&](std::int32_t i, float* at) {
                const double t = static_cast<double>(i) / g;
                const double theta = angle(y0 + dy * t);
                // z is a height over the surface, so it adds to the radius; angle 0 lies on +Z and
                // a quarter turn on +Y.
                const double radius = z0 + dz * t + r + radial_offset;
                at[0] = static_cast<float>(x0 + dx * t);
                at[1] = static_cast<float>(radius * std::sin(theta));
                at[2] = static_cast<float>(radius * std::cos(theta));
            };
            vertex(0, v);
            for (std::int32_t i = 1; i <= g; ++i) {
                vertex(i, v + 3);
                // The last piece has no successor; copying there would write past the buffer on
                // the final segment.
                if (i < g) std::copy_n(v + 3, 3, v + 6);
                v += 6;
            }
            if (col) {
                const float* c = colors->data() + 8 * k;
                for (std::int32_t i = 0; i < g; ++i, col += 8) std::copy_n(c, 8, col);
            }
        }
    }
    return out;
}

}  // namespace kelvane::geo::algo::cylindrical
