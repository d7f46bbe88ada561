/*
 * Builds float maps of fluence per pixel, either from polygon outlines or from the texture an Ops
 * renders, and stores them compressed. Both builders use one scale for both axes, lowered where
 * needed to hold each side near 4096 pixels, take their values from pixel_fluence, and return
 * nothing when no pixel gets a positive value. The outline builder stamps squares along each edge,
 * while the scanline builder reverses the texture's rows and looks each byte up in a table.
 * to_raster_effect then repackages a finished map.
 */
#include "ops/material/burn.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "geo/shape/polygon/bounds.hpp"

namespace kelvane::ops::material {
namespace {

// For double, min() is the smallest positive normal value, not the most negative one. As a divisor
// in place of a zero extent it makes the quotient infinite, so fmin ignores that side's cap.
constexpr double k_min_positive = std::numeric_limits<double>::min();
constexpr double k_max_side_px = 4096.0;

std::size_t saturate_size(double v) {
    if (!(v > 0)) return 0;
    // The bound is 2^64. Casting a double outside the target's range is undefined, so large values
    // must be caught before the cast, and the negated test above catches NaN.
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(v);
}

// floor(v) clamped to the signed 32-bit range, NaN giving 0.
std::int64_t floor_i32(double v) {
    // clamp would pass NaN through to the integer cast, which is undefined for it.
    if (v != v) return 0;
    return static_cast<std::int64_t>(std::clamp(std::floor(v), -2147483648.0, 2147483647.0));
}

}  // namespace

float pixel_fluence(const BurnParams& params, double f) {
    // A zero here makes both builders return nothing, since neither counts a zero pixel as
    // written.
    if (!params.configured()) return 0.0f;
    const double sx = params.spot_size_mm.x, sy = params.spot_size_mm.y;
    // At f = 0.5, 10 W, 100 mm/s and a 0.1 by 0.1 mm spot, the energy is 0.5 * 10 * 0.001 = 0.005
    // J over 0.0001 cm², giving 50 J/cm². An f above 1 counts as 1, and so does NaN, because fmin
    // returns its other argument.
    return static_cast<float>(std::fmin(1.0, f) * params.max_power_watts * (sy / params.scan_speed_mm_per_s) /
                              (sx * sy / 100.0));
}

RasterEffect to_raster_effect(FluenceMap map) {
    return RasterEffect{std::move(map.fluence), map.origin_mm, map.px_per_mm, std::nullopt, map.size_px};
}

std::optional<FluenceMap> outline_fluence_map(std::span<const geo::Polygon> polygons, const std::vector<bool>& closed,
                                              std::int32_t radius_px, const BurnParams& params, double px_per_mm,
                                              double power) {
    if (polygons.empty() || power <= 0) return std::nullopt;
    const geo::Rect b = geo::shape::polygon::get_polygon_group_bounds(polygons);
    const geo::Point2 lo{b.x_min, b.y_min};
    // fmax turns a negative or NaN extent into 0.
    const double ex = std::fmax(b.x_max - b.x_min, 0.0), ey = std::fmax(b.y_max - b.y_min, 0.0);
    // An outline of 1024 by 512 mm asked for at 10 px/mm has caps of 4 and 8, so p is 4 and the
    // map is 4096 by 2048.
    const double p = std::fmin(std::fmin(std::fmax(px_per_mm, k_min_positive), k_max_side_px / std::fmax(ex, k_min_positive)),
                               k_max_side_px / std::fmax(ey, k_min_positive));
    // At least one pixel a side, so a perfectly straight horizontal or vertical line still has a
    // map to land on.
    const std::size_t width = std::max<std::size_t>(saturate_size(std::ceil(ex * p)), 1);
    const std::size_t height = std::max<std::size_t>(saturate_size(std::ceil(ey * p)), 1);
    const float v = pixel_fluence(params, power);
    std::vector<float> map(width * height, 0.0f);
    bool written = false;
    const std::int64_t r = radius_px, w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);

    // The stamp is clipped to the map first: a huge radius costs no more than the map itself.
    auto stamp = [&](std::int64_t cx, std::int64_t cy) {
        // The stamp is a square of 2r + 1 pixels a side, 3 by 3 for r = 1. Centres and radius come
        // from 32-bit ranges, so the sums below cannot overflow 64 bits.
        if (r < 0) return;
        const std::int64_t y0 = std::max<std::int64_t>(cy - r, 0), y1 = std::min<std::int64_t>(cy + r, h - 1);
        const std::int64_t x0 = std::max<std::int64_t>(cx - r, 0), x1 = std::min<std::int64_t>(cx + r, w - 1);
        for (std::int64_t y = y0; y <= y1; ++y) {
            float* row = map.data() + y * w;
            for (std::int64_t x = x0; x <= x1; ++x)
                if (v > row[x]) {
                    // Overlapping stamps keep the larger value instead of adding up, so crossings
                    // and dense samples do not raise the fluence.
                    row[x] = v;
                    written = true;
                }
        }
    };
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        const geo::Polygon& poly = polygons[i];
        if (poly.empty()) continue;
        // A polygon without a flag counts as closed.
        const bool joins = i >= closed.size() || closed[i];
        // An open polygon of one point has no edges, and a closed one has a single edge of zero
        // length, skipped below; neither marks a pixel.
        const std::size_t edges = joins ? poly.size() : poly.size() - 1;
        for (std::size_t e = 0; e < edges; ++e) {
            const geo::Point2 a = (poly[e] - lo) * p, bpt = (poly[(e + 1) % poly.size()] - lo) * p;
            const geo::Point2 d = bpt - a;
            const double len = std::sqrt(d.x * d.x + d.y * d.y);
            if (len < 1e-9) continue;
            // Samples lie at most half a pixel apart, so the line has no gaps: a length of 3.2
            // gives n = 7 and a spacing of about 0.46. Both ends are stamped, as s runs up to n.
            const std::size_t n = std::max<std::size_t>(saturate_size(std::ceil(2.0 * len)), 1);
            const double nd = static_cast<double>(n);
            for (std::size_t s = 0; s <= n; ++s) {
                const double t = static_cast<double>(s) / nd;
                stamp(floor_i32(a.x + d.x * t), floor_i32(a.y + d.y * t));
            }
        }
    }
    if (!written) return std::nullopt;
    // The array's shape is rows first, {height, width}, whereas size_px below is {width, height}.
    auto fluence = CompressedArray::from_bytes(std::as_bytes(std::span<const float>(map)), {height, width},
                                               Dtype::Float32);
    if (!fluence) throw std::bad_alloc();
    return FluenceMap{std::move(*fluence), lo, {p, p}, {width, height}};
}

std::optional<FluenceMap> scanline_fluence_map(const Ops& ops, const BurnParams& params, geo::Point2 size_mm,
                                               geo::Point2 pixels_per_mm) {
    // Written as negated comparisons so that a NaN size is refused too.
    if (!(size_mm.x > 0) || !(size_mm.y > 0)) return std::nullopt;
    const double requested = std::fmin(pixels_per_mm.x, pixels_per_mm.y);  // fmin skips a NaN
    // A request that is zero, negative or NaN on both axes falls to the tiny floor and yields a 1
    // by 1 map.
    const double p = std::fmin(std::fmin(std::fmax(requested, k_min_positive), k_max_side_px / size_mm.x),
                               k_max_side_px / size_mm.y);
    auto side = [](double v) -> std::uint32_t {
        if (!(v > 0)) return 1;
        return std::max<std::uint32_t>(static_cast<std::uint32_t>(std::fmin(v, 4294967295.0)), 1);
    };
    const std::uint32_t width = side(std::ceil(size_mm.x * p)), height = side(std::ceil(size_mm.y * p));
    // Both sides are at most 4096 here, so they fit the texture's signed sizes.
    auto texture = ops.to_texture(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 0, {p, p},
                                  {0.0, 0.0});
    if (!texture || texture->empty()) return std::nullopt;
    if (texture->size() != std::size_t{width} * height) return std::nullopt;  // not a texture of this size
    std::vector<std::uint8_t>& bytes = *texture;
    if (bytes.size() % width == 0) {
        const std::size_t rows = bytes.size() / width;
        // Stopping at half the rows swaps each pair once: of 5 rows, 0 and 4 then 1 and 3 change
        // places, and row 2 stays.
        for (std::size_t i = 0; i < rows / 2; ++i)
            std::swap_ranges(bytes.begin() + static_cast<std::ptrdiff_t>(i * width),
                             bytes.begin() + static_cast<std::ptrdiff_t>((i + 1) * width),
                             bytes.begin() + static_cast<std::ptrdiff_t>((rows - 1 - i) * width));
    }
    // F is linear in the byte only up to the cap, so the 256 values are tabulated once.
    float table[256];
    // Set outright, so an unmarked pixel is exactly 0 whatever the parameters.
    table[0] = 0.0f;
    for (int b = 1; b < 256; ++b) table[b] = pixel_fluence(params, static_cast<double>(b) / 255.0);
    std::vector<float> map(bytes.size());
    bool any = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        map[i] = table[bytes[i]];
        // The smallest positive float, about 1.4e-45, is above this bound, so any positive value
        // counts, while zero, negative values and NaN do not.
        any = any || static_cast<double>(map[i]) > 7.006492321624085e-46;
    }
    if (!any) return std::nullopt;
    auto fluence = CompressedArray::from_bytes(std::as_bytes(std::span<const float>(map)), {height, width},
                                               Dtype::Float32);
    if (!fluence) throw std::bad_alloc();
    return FluenceMap{std::move(*fluence), {0.0, 0.0}, {p, p}, {width, height}};
}

std::optional<FluenceMap> outline_fluence_map(std::span<const geo::Polygon> polygons, std::int32_t radius_px,
                                              const BurnParams& params, double px_per_mm, double power) {
    // The empty flag list makes the main overload treat each polygon as closed.
    return outline_fluence_map(polygons, {}, radius_px, params, px_per_mm, power);
}

}  // namespace kelvane::ops::material
