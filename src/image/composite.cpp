/*
 * Draws a list of scaled images onto one pixel buffer, back to front. All buffer sizes are checked
 * before the first pixel is written, so a failure leaves the target unchanged. Each view's
 * rectangle is then clipped to the target, its source columns are looked up once and reused for
 * every row, and the pixels are blended in place, so a later view blends with what earlier ones
 * left.
 */
#include "image/composite.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kelvane::image::composite {
namespace {

// A bound to a signed 64-bit integer with saturation (NaN gives 0), then raised to 0 and capped at `cap`.
std::int64_t bound(double v, std::int64_t cap) {
    std::int64_t i = 0;
    if (v != v)
        i = 0;
    else if (v >= 9223372036854775808.0)
        i = std::numeric_limits<std::int64_t>::max();
    else if (v < -9223372036854775808.0)
        i = std::numeric_limits<std::int64_t>::min();
    else
        i = static_cast<std::int64_t>(v);
    // Clamping comes after the conversion because casting a double outside the 64-bit range is
    // undefined.
    return std::clamp<std::int64_t>(i, 0, cap);
}

// The source index nearest to target pixel t: round((t − origin + 0.5) ÷ scale − 0.5), halves away from
// zero, clamped to 0..size − 1 (NaN gives 0).
std::uint32_t source_index(std::int64_t t, double origin, double scale, std::uint32_t size) {
    const double r = std::round((static_cast<double>(t) - origin + 0.5) / scale - 0.5);
    // Written as a negation so that NaN takes this branch too.
    if (!(r > 0)) return 0;
    const double last = static_cast<double>(size - 1);
    return r < last ? static_cast<std::uint32_t>(r) : size - 1;
}

inline std::uint8_t over(std::uint8_t t, std::uint32_t keep, std::uint8_t s) {
    // Adding 127 rounds the quotient to nearest: t = 200, keep = 127, s = 100 gives 25527 / 255 =
    // 100, plus 100 = 200.
    const std::uint32_t v = (t * keep + 127) / 255 + s;
    return static_cast<std::uint8_t>(v < 255 ? v : 255);
}

}  // namespace

Status composite_views_into(std::span<std::uint8_t> target, std::uint32_t width, std::uint32_t height,
                            std::span<const ViewParams> views) {
    // Dividing the size instead of multiplying the dimensions cannot overflow.
    if (target.size() / 4 / std::max<std::uint32_t>(width, 1) < height)
        return fail(KelvaneError::image_error("target buffer is smaller than its size"));
    // Refusing empty views also keeps `size - 1` in source_index from wrapping.
    for (const ViewParams& v : views)
        if (v.width == 0 || v.height == 0 || v.pixels.size() / 4 / v.width < v.height)
            return fail(KelvaneError::image_error("view buffer is smaller than its size"));
    std::vector<std::uint32_t> columns;  // source column of each target column of the view, reused
    columns.reserve(width);
    for (const ViewParams& v : views) {
        // Floor and ceil take in partly covered edge pixels. With dst_x = -2.5, width 4 and scale
        // 2, columns 0 to 5 are drawn; column 5 computes 3.5, rounds to 4 and is clamped to source
        // column 3.
        const std::int64_t x0 = bound(std::floor(v.dst_x), width);
        const std::int64_t x1 = bound(std::ceil(v.width * v.scale_x + v.dst_x), width);
        const std::int64_t y0 = bound(std::floor(v.dst_y), height);
        const std::int64_t y1 = bound(std::ceil(v.height * v.scale_y + v.dst_y), height);
        if (x0 >= x1 || y0 >= y1) continue;
        columns.resize(static_cast<std::size_t>(x1 - x0));
        for (std::int64_t tx = x0; tx < x1; ++tx)
            columns[static_cast<std::size_t>(tx - x0)] = source_index(tx, v.dst_x, v.scale_x, v.width);
        for (std::int64_t ty = y0; ty < y1; ++ty) {
            const std::uint32_t sy = source_index(ty, v.dst_y, v.scale_y, v.height);
            const std::uint8_t* src = v.pixels.data() + std::size_t{4} * sy * v.width;
            std::uint8_t* t = target.data() + 4 * (static_cast<std::size_t>(ty) * width + static_cast<std::size_t>(x0));
            for (std::size_t i = 0; i < columns.size(); ++i, t += 4) {
                const std::uint8_t* s = src + std::size_t{4} * columns[i];
                const std::uint32_t a = s[3];
                if (a == 0) continue;
                // Same result as the blend, since keep would be 0 and 127 / 255 truncates to 0.
                if (a == 255) {
                    std::memcpy(t, s, 4);
                    continue;
                }
                const std::uint32_t keep = 255 - a;
                t[0] = over(t[0], keep, s[0]);
                t[1] = over(t[1], keep, s[1]);
                t[2] = over(t[2], keep, s[2]);
                t[3] = over(t[3], keep, s[3]);
            }
        }
    }
    return {};
}

}  // namespace kelvane::image::composite
