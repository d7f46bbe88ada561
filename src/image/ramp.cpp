/*
 * Each set pixel gets its distance to the closest background pixel in two stages. Two column scans
 * first fill nearest for the whole padded frame; then each row finds, per pixel, the column with
 * the closest candidate from the lower envelope of parabolas. That distance is cut back to the
 * border of the background pixel and scaled to 0..1. The frame puts background at both ends of
 * every column, on which both scans depend.
 */
#include "image/ramp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace kelvane::image::ramp {

Status edge_ramp(std::span<const std::uint8_t> binary, std::size_t width, std::size_t height, std::span<float> out,
                 double ramp_length_mm, geo::Point2 pixels_per_mm) {
    if (height != 0 && width > std::numeric_limits<std::size_t>::max() / height)
        return fail(KelvaneError::image_error("image size overflows"));
    const std::size_t n = width * height;
    if (binary.size() < n || out.size() < n)
        return fail(KelvaneError::image_error("binary or out buffer smaller than the image"));
    if (ramp_length_mm <= 0) {
        for (std::size_t i = 0; i < n; ++i) out[i] = binary[i] != 0 ? 1.0f : 0.0f;
        return {};
    }
    if (n == 0) return {};
    const double sx = 1.0 / pixels_per_mm.x, sy = 1.0 / pixels_per_mm.y;
    // Padded frame of background around the image; rows are numbered in 32 bits.
    const std::size_t pw = width + 2, ph = height + 2;
    if (ph > std::numeric_limits<std::uint32_t>::max() || pw > std::numeric_limits<std::size_t>::max() / ph)
        throw std::bad_alloc();
    auto foreground = [&](std::size_t c, std::size_t r) {
        return r != 0 && r != ph - 1 && c != 0 && c != pw - 1 && binary[(r - 1) * width + (c - 1)] != 0;
    };
    // nearest[r·pw + c]: the row of the nearest background pixel in column c (the upper one on a tie).
    // Both column scans run row by row over all columns at once.
    std::vector<std::uint32_t> nearest(pw * ph);
    std::vector<std::uint32_t> below(pw);
    for (std::size_t r = 0; r < ph; ++r) {
        std::uint32_t* row = nearest.data() + r * pw;
        const std::uint32_t* up = r == 0 ? nullptr : row - pw;
        // Row 0 is all frame, so the null up is never read.
        for (std::size_t c = 0; c < pw; ++c) row[c] = foreground(c, r) ? up[c] : static_cast<std::uint32_t>(r);
    }
    for (std::size_t r = ph; r-- > 0;) {
        std::uint32_t* row = nearest.data() + r * pw;
        for (std::size_t c = 0; c < pw; ++c) {
            if (!foreground(c, r)) {
                below[c] = static_cast<std::uint32_t>(r);
                continue;
            }
            const std::uint32_t above = row[c];
            // row[c] still holds the result of the scan from above. With background at rows 0 and
            // 5, row 3 changes from 0 to 5 because 2 < 3.
            if (below[c] - r < r - above) row[c] = below[c];
        }
    }
    std::vector<double> f(pw), z(pw + 1);
    std::vector<std::size_t> v(pw), site(pw);
    const double sx2 = sx * sx;
    const double inf = std::numeric_limits<double>::infinity();
    for (std::size_t y = 0; y < height; ++y) {
        const std::size_t r = y + 1;
        const std::uint32_t* row = nearest.data() + r * pw;
        for (std::size_t i = 0; i < pw; ++i) {
            const double dv = (static_cast<double>(r) - static_cast<double>(row[i])) * sy;
            // Dividing by sx² puts the value in squared column steps, so each parabola (q − c)² +
            // f[c] has the same shape and two of them cross just once.
            f[i] = (dv * dv) / sx2;
        }
        std::size_t k = 0;
        v[0] = 0;
        z[0] = -inf;
        z[1] = inf;
        for (std::size_t q = 1; q < pw; ++q) {
            const double dq = static_cast<double>(q);
            double s;
            for (;;) {
                const double dk = static_cast<double>(v[k]);
                s = ((f[q] + dq * dq) - (f[v[k]] + dk * dk)) / (2 * dq - 2 * dk);
                // The new parabola overtakes the last one before that one's stretch begins, so the
                // last is nowhere lowest and is dropped. A finite s cannot pass z[0] = −∞, which
                // keeps k from going below 0.
                if (s <= z[k]) {
                    --k;
                    continue;
                }
                break;
            }
            ++k;
            v[k] = q;
            z[k] = s;
            z[k + 1] = inf;
        }
        k = 0;
        // k only moves right as q grows, and the infinite last z ends the walk.
        for (std::size_t q = 0; q < pw; ++q) {
            while (z[k + 1] < static_cast<double>(q)) ++k;
            site[q] = v[k];
        }
        const std::uint8_t* in = binary.data() + y * width;
        float* o = out.data() + y * width;
        for (std::size_t x = 0; x < width; ++x) {
            if (in[x] == 0) {
                o[x] = 0.0f;
                continue;
            }
            const std::size_t cs = site[x + 1];
            const std::uint32_t rs = nearest[r * pw + cs];
            const double dx = (static_cast<double>(x + 1) - static_cast<double>(cs)) * sx;
            const double dy = (static_cast<double>(r) - static_cast<double>(rs)) * sy;
            const double d = std::hypot(dx, dy);
            double edge = 0.0;
            if (d != 0) {
                // The fraction of the line from the background centre that lies inside that pixel,
                // set by the side it leaves through first. With 1 mm pixels, dx = 3 and dy = 4
                // give d = 5, tx = 1/6, ty = 1/8 and edge = 5 · 7/8 = 4.375.
                const double tx = dx == 0 ? inf : (sx / 2) / std::abs(dx);
                const double ty = dy == 0 ? inf : (sy / 2) / std::abs(dy);
                edge = d * (1 - std::min({tx, ty, 1.0}));
            }
            o[x] = static_cast<float>(std::min(edge / ramp_length_mm, 1.0));
        }
    }
    return {};
}

}  // namespace kelvane::image::ramp
