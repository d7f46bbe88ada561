/*
 * Lays numbered parallel scan lines over a raster image, walks them into pixels and turns the
 * image bytes under them into power values. scan_line_frames places the lines in millimetres, and
 * generate_scan_lines passes their pixel ends to line_pixels, which clips before it walks. The
 * resulting pixel lists index row-major buffers without row padding, whose sizes are checked
 * first. The power bytes, in pixel order, are what the trimming, downsampling and segment
 * functions work on. Three vectorised byte searches carry the mask bounding box and the run
 * searches. No function keeps state between calls, so results depend on the arguments alone.
 */
#include "image/scan.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <string>

#include "lib/numeric.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::image::scan {

using geo::Point2;
using geo::Point3;

namespace {

// Millimetres. Below this length a line has no usable direction, and dividing by the length would
// blow up rounding noise, so callers fall back to the start point or to a fixed direction.
constexpr double k_degenerate_length = 1e-9;

// NaN fails v > 0, so this one test turns away NaN along with zero, negative and infinite values.
bool positive_finite(double v) { return v > 0 && std::isfinite(v); }

// The index of the first non-zero byte of p[0, n), n when there is none.
std::size_t first_nonzero(const std::uint8_t* p, std::size_t n) {
    // The search narrows in stages: blocks of 64 bytes, then 16, then single bytes. The first loop
    // merely detects that a block holds something and leaves i at its start, and the next loop
    // finds the position.
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 64 <= n; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48));
        const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) != 0xFFFF) break;
    }
    for (; i + 16 <= n; i += 16) {
        const int zeros = _mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), zero));
        // The mask has a 1 per zero byte, so its inverse marks the non-zero ones and the lowest
        // set bit is the first. With bytes 3 and 9 non-zero, zeros is 0xFDF7, the inverse 0x0208,
        // and the result i + 3.
        if (zeros != 0xFFFF) return i + static_cast<std::size_t>(__builtin_ctz(~zeros & 0xFFFF));
    }
#endif
    while (i < n && p[i] == 0) ++i;
    return i;
}

// The index of the first zero byte of p[0, n), n when there is none.
std::size_t first_zero(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const int zeros = _mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), zero));
        // Here the mask already marks the bytes sought, so it is scanned without inverting.
        if (zeros != 0) return i + static_cast<std::size_t>(__builtin_ctz(zeros));
    }
#endif
    while (i < n && p[i] != 0) ++i;
    return i;
}

// The index of the last non-zero byte of p[0, n), n when there is none.
std::size_t last_nonzero(const std::uint8_t* p, std::size_t n) {
    // i is the exclusive end of the part not yet searched and moves down. Blocks are therefore
    // aligned to the end of the range, and the short remainder read byte by byte lies at the
    // front.
    std::size_t i = n;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i >= 64; i -= 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 64));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 48));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 16));
        const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) != 0xFFFF) break;
    }
    for (; i >= 16; i -= 16) {
        const int zeros = _mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 16)), zero));
        // The mask with 0xFFFF is essential: inverting also sets bits 16 to 31, and the
        // highest-bit scan would find those. For 0x0208, 31 − 22 leading zeros gives byte 9, so
        // with i = 48 the result is 48 − 16 + 9 = 41.
        if (zeros != 0xFFFF) return i - 16 + static_cast<std::size_t>(31 - __builtin_clz(~zeros & 0xFFFF));
    }
#endif
    while (i > 0 && p[i - 1] == 0) --i;
    // i is 0 when all bytes were zero, where i − 1 would wrap. Returning n keeps "none" distinct
    // from index 0.
    return i == 0 ? n : i - 1;
}

// rows × cols, or nullopt when the product does not fit (no buffer can hold it then).
std::optional<std::size_t> pixel_count(std::size_t rows, std::size_t cols) { return checked_mul(rows, cols); }

// A buffer longer than rows × cols passes and its surplus is not read. A product that overflows
// fails like a short buffer, so after success row · cols + col cannot wrap for a pixel inside the
// image.
Status check_buffer(const char* what, std::size_t size, std::size_t rows, std::size_t cols) {
    const auto need = pixel_count(rows, cols);
    if (need && size >= *need) return {};
    return fail(KelvaneError::image_error(std::string(what) + " holds " + std::to_string(size) +
                                          " bytes, fewer than rows × cols = " + std::to_string(rows) + " × " +
                                          std::to_string(cols)));
}

bool inside(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
    return x >= 0 && x < width && y >= 0 && y < height;
}

// Pixels of the line from `from` to `to` inclusive along one axis, the other coordinate fixed.
void fill_axis(std::vector<Pixel>& out, std::int64_t from, std::int64_t to, std::int64_t fixed, bool along_x) {
    // Needs from ≤ to, which both callers establish by clipping. Clipping also keeps `to` at most
    // size − 1, so the increment after the last pixel still fits in 32 bits.
    out.resize(static_cast<std::size_t>(to - from + 1));
    const auto f = static_cast<std::int32_t>(fixed);
    auto v = static_cast<std::int32_t>(from);
    for (Pixel& p : out) p = along_x ? Pixel{v++, f} : Pixel{f, v++};
}

// The steps t (0 … limit) at which start + sign·t lies in [0, size).
std::pair<std::int64_t, std::int64_t> steps_inside(std::int64_t start, std::int64_t sign, std::int64_t size,
                                                   std::int64_t limit) {
    // Solves 0 ≤ start + sign·t ≤ size − 1 for t and intersects it with 0 … limit. With start =
    // −3, sign = 1, size = 10 and limit = 20 the steps are 3 … 12. No visible step shows as first
    // > last, which callers must test.
    std::int64_t lo = 0, hi = limit;
    if (sign > 0) {
        lo = std::max(lo, -start);
        hi = std::min(hi, size - 1 - start);
    } else {
        lo = std::max(lo, start - (size - 1));
        hi = std::min(hi, start);
    }
    return {lo, hi};
}

}  // namespace

// ---- ScanLine --------------------------------------------------------------------------------

double ScanLine::length_mm() const {
    const Point2 v = end_mm - start_mm;
    return std::sqrt(v.x * v.x + v.y * v.y);
}

// The result has unit length even for a degenerate line, which is given the +x direction.
Point2 ScanLine::direction() const {
    const double len = length_mm();
    if (len < k_degenerate_length) return {1.0, 0.0};
    const Point2 v = end_mm - start_mm;
    return {v.x / len, v.y / len};
}

// Projects the pixel's centre onto the line, measuring t from the midpoint. For a line (0, 0) to
// (10, 0) at 10 pixels per mm, pixel (20, 3) has its centre at (2.05, 0.35), t is −2.95 and the
// result (2.05, 0). t is not clamped, so a pixel beyond an end maps to a point beyond it.
Point2 ScanLine::pixel_to_mm(std::int32_t px, std::int32_t py, Point2 pixels_per_mm) const {
    const double len = length_mm();
    if (len < k_degenerate_length) return start_mm;
    const Point2 u = direction();
    const Point2 m{(start_mm.x + end_mm.x) / 2, (start_mm.y + end_mm.y) / 2};
    const Point2 c{(px + 0.5) / pixels_per_mm.x, (py + 0.5) / pixels_per_mm.y};
    const double t = (c.x - m.x) * u.x + (c.y - m.y) * u.y;
    return {m.x + t * u.x, m.y + t * u.y};
}

// ---- Pixel walk ------------------------------------------------------------------------------

// The walk visits one pixel per step of its major axis (the longer of dx, dy; x on a tie): after t steps
// the major coordinate has moved t and the minor one m(t) = #{j ≥ 0 : (2j + 1)·A < 2t·B} times, A and B
// the major and minor extents.  That closed form gives the first and last visible step and the error term
// there, so the walk starts inside the image and visits only visible pixels.  Products reach 2^65: they
// are formed in 128 bits.
std::optional<RowRun> line_row_run(std::int32_t width, std::int32_t height, double x0, double y0, double x1,
                                   double y1) {
    // Rounds the ends exactly as line_pixels does, so both agree on which lines are horizontal and
    // which pixels they cover. Ends at y = 4.6 and 5.4 both round to row 5 and count as
    // horizontal. nullopt means the line is not horizontal; a horizontal line that misses the
    // image returns a run whose x bounds are left at their defaults.
    const std::int64_t X0 = saturating_round<std::int32_t>(x0), Y0 = saturating_round<std::int32_t>(y0);
    const std::int64_t X1 = saturating_round<std::int32_t>(x1), Y1 = saturating_round<std::int32_t>(y1);
    if (Y0 != Y1) return std::nullopt;
    RowRun run;
    run.y = static_cast<std::int32_t>(Y0);
    if (Y0 < 0 || Y0 >= height) return run;
    const std::int64_t lo = std::max<std::int64_t>(std::min(X0, X1), 0);
    const std::int64_t hi = std::min<std::int64_t>(std::max(X0, X1), std::int64_t{width} - 1);
    if (lo <= hi) {
        run.x_lo = static_cast<std::int32_t>(lo);
        run.x_hi = static_cast<std::int32_t>(hi);
    }
    return run;
}

// Returns the visible pixels of the line between the rounded ends, both included. Slanted lines
// are listed from the first end to the second. Horizontal and vertical ones are listed by
// ascending coordinate, whichever end comes first.
std::vector<Pixel> line_pixels(std::int32_t width, std::int32_t height, double x0, double y0, double x1,
                               double y1) {
    // Held in 64 bits although the values fit in 32: the difference of two saturated ends can
    // reach 2³² − 1.
    const std::int64_t X0 = saturating_round<std::int32_t>(x0), Y0 = saturating_round<std::int32_t>(y0);
    const std::int64_t X1 = saturating_round<std::int32_t>(x1), Y1 = saturating_round<std::int32_t>(y1);
    const std::int64_t W = width, H = height;
    const std::int64_t dx = X1 > X0 ? X1 - X0 : X0 - X1;
    const std::int64_t dy = Y1 > Y0 ? Y1 - Y0 : Y0 - Y1;
    std::vector<Pixel> out;
    // Three special cases come first: a single pixel, a row and a column. They are quicker than
    // the walk, and they also guarantee that both extents are at least 1 below, where the closed
    // forms divide by A and B.
    if (dx == 0 && dy == 0) {
        if (inside(X0, Y0, W, H)) out.push_back({static_cast<std::int32_t>(X0), static_cast<std::int32_t>(Y0)});
        return out;
    }
    // A width of 0 or less needs no extra test here: hi is then negative while lo is at least 0,
    // so nothing is filled.
    if (dy == 0) {
        if (Y0 < 0 || Y0 >= H) return out;
        const std::int64_t lo = std::max<std::int64_t>(std::min(X0, X1), 0);
        const std::int64_t hi = std::min<std::int64_t>(std::max(X0, X1), W - 1);
        if (lo <= hi) fill_axis(out, lo, hi, Y0, true);
        return out;
    }
    if (dx == 0) {
        if (X0 < 0 || X0 >= W) return out;
        const std::int64_t lo = std::max<std::int64_t>(std::min(Y0, Y1), 0);
        const std::int64_t hi = std::min<std::int64_t>(std::max(Y0, Y1), H - 1);
        if (lo <= hi) fill_axis(out, lo, hi, X0, false);
        return out;
    }
    if (W <= 0 || H <= 0) return out;

    // From here the code speaks of major and minor axes instead of x and y, so one set of formulas
    // serves all eight octants. A ≥ B ≥ 1 holds.
    const std::int64_t sx = X1 > X0 ? 1 : -1, sy = Y1 > Y0 ? 1 : -1;
    const bool x_major = dx >= dy;
    const std::int64_t A = x_major ? dx : dy, B = x_major ? dy : dx;
    const std::int64_t major0 = x_major ? X0 : Y0, minor0 = x_major ? Y0 : X0;
    const std::int64_t major_sign = x_major ? sx : sy, minor_sign = x_major ? sy : sx;
    const std::int64_t major_size = x_major ? W : H, minor_size = x_major ? H : W;
    using Wide = __int128;
    // m(t), and the first step at which m reaches k.
    auto minor_steps = [&](std::int64_t t) -> std::int64_t {
        // This is (2t·B − A) / 2A rounded up. For A = 5 and B = 2, steps t = 0 … 5 give 0, 0, 1,
        // 1, 2, 2.
        const Wide n = Wide(2) * t * B - A;
        return n <= 0 ? 0 : static_cast<std::int64_t>((n + 2 * Wide(A) - 1) / (2 * Wide(A)));
    };
    // The inverse of minor_steps: the smallest t with (2k − 1)·A < 2t·B. The inequality is strict,
    // hence the + 1 even when the division is exact. For A = 5 and B = 2, k = 1 gives 5 / 4 + 1 =
    // 2 and k = 2 gives 15 / 4 + 1 = 4.
    auto first_step = [&](std::int64_t k) -> std::int64_t {
        if (k <= 0) return 0;
        return static_cast<std::int64_t>((Wide(2 * k - 1) * A) / (2 * Wide(B)) + 1);
    };

    // The first range counts major steps and the second minor steps, so they cannot be intersected
    // until the minor one is converted to major steps.
    auto [t_lo, t_hi] = steps_inside(major0, major_sign, major_size, A);
    const auto [m_lo, m_hi] = steps_inside(minor0, minor_sign, minor_size, B);
    if (t_lo > t_hi || m_lo > m_hi) return out;
    // The minor coordinate is visible from the step where it first reaches m_lo up to the step
    // before it reaches m_hi + 1. From (0, −1) to (5, 1) in a 10 × 10 image, m runs from 1 to 2,
    // so t runs from 2 to 5 and the pixels are (2, 0), (3, 0), (4, 1), (5, 1).
    t_lo = std::max(t_lo, first_step(m_lo));
    t_hi = std::min(t_hi, first_step(m_hi + 1) - 1);
    if (t_lo > t_hi) return out;

    const std::int64_t m = minor_steps(t_lo);
    const std::int64_t x_steps = x_major ? t_lo : m, y_steps = x_major ? m : t_lo;
    std::int64_t x = X0 + sx * x_steps, y = Y0 + sy * y_steps;
    // The error term an unclipped walk would hold after these steps, so clipping does not change
    // which pixels are chosen. The large products nearly cancel: the result stays below 1.5·A in
    // magnitude and fits in 64 bits. The example above starts with 5 − 2 − 2·2 + 1·5 = 4.
    std::int64_t err = static_cast<std::int64_t>(Wide(dx) - dy - Wide(x_steps) * dy + Wide(y_steps) * dx);
    const auto count = static_cast<std::size_t>(t_hi - t_lo + 1);
    out.resize(count);
    Pixel* p = out.data();
    for (std::size_t i = 0; i < count; ++i) {
        p[i] = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
        // Both tests must use the error from before either update. The major coordinate moves on
        // each pass and the minor one only when its test holds, so there is one pixel per step.
        const std::int64_t e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 < dx) {
            err += dx;
            y += sy;
        }
    }
    return out;
}

// ---- Scan-line generation --------------------------------------------------------------------

std::vector<LineFrame> scan_line_frames(BoundingBox bbox, ImageSize image_size, Point2 pixels_per_mm,
                                        double line_interval_mm, double direction_degrees, double offset_x_mm,
                                        double offset_y_mm, std::optional<Point2> global_center_mm) {
    // Line k is the set of points whose projection on the normal n, offsets included, equals k ·
    // interval. Numbers are thus tied to the coordinate origin and not to the box, so different
    // boxes with the same interval, direction and offset share one grid of lines.
    const double px = pixels_per_mm.x, py = pixels_per_mm.y, interval = line_interval_mm;
    // A negative interval inverts the number range: no line.
    if (!positive_finite(interval) || !positive_finite(px) || !positive_finite(py)) return {};
    if (image_size.width <= 0 || image_size.height <= 0) return {};

    // d runs along the lines and n is d turned by 90°. At 0° the lines run along x and their
    // numbers grow with y.
    const double theta = direction_degrees * std::numbers::pi / 180.0;
    const Point2 n{std::cos(theta + std::numbers::pi / 2), std::sin(theta + std::numbers::pi / 2)};
    const Point2 d{std::cos(theta), std::sin(theta)};
    // Integer sums in 64 bits: the extremes of 32-bit bounds would overflow.
    const Point2 c{static_cast<double>(std::int64_t{bbox.x_min} + bbox.x_max + 1) / (2 * px) + offset_x_mm,
                   static_cast<double>(std::int64_t{bbox.y_min} + bbox.y_max + 1) / (2 * py) + offset_y_mm};
    // The bounds are inclusive, hence the + 1. With x_min = 0, x_max = 99 and 10 pixels per mm,
    // the width is 10 mm and the centre lies at 5 mm before the offset.
    const double w = static_cast<double>(std::int64_t{bbox.x_max} - bbox.x_min + 1) / px;
    const double h = static_cast<double>(std::int64_t{bbox.y_max} - bbox.y_min + 1) / py;
    // Half the box's diagonal. A circle of this radius about the centre encloses the box, so the
    // same reach works for any direction, both across the lines (which numbers) and along them
    // (how long).
    const double r = 0.5 * std::sqrt(h * h + w * w);
    const double cn = c.x * n.x + c.y * n.y;
    // Keeps the multiples of the interval within r of the centre's projection. With cn = 5, r =
    // 2.5 and an interval of 1, the numbers are 3 … 7.
    const double lo = std::ceil((cn - r) / interval), hi = std::floor((cn + r) / interval);
    // A non-finite direction or offset ends up as NaN here and gives no lines, instead of being
    // cast to an integer.
    if (std::isnan(lo) || std::isnan(hi)) return {};
    std::int64_t k0 = saturating_cast<std::int64_t>(lo), k1 = saturating_cast<std::int64_t>(hi);
    if (k0 > k1) return {};

    // Lines that cannot reach a pixel of the image are skipped without a walk: the band of numbers whose
    // lines meet the image area widened by two pixels.  A walked pixel lies within 1.3 pixels of its line
    // (half a pixel from the walk between the rounded ends, which lie within 0.71 of the true ones).
    {
        // The offsets are added because line numbers are defined in offset coordinates, while the
        // image area starts at 0.
        const double xs[2] = {-2.0 / px + offset_x_mm, (image_size.width + 2.0) / px + offset_x_mm};
        const double ys[2] = {-2.0 / py + offset_y_mm, (image_size.height + 2.0) / py + offset_y_mm};
        double pmin = std::numeric_limits<double>::infinity(), pmax = -pmin, scale = 0;
        for (double x : xs)
            for (double y : ys) {
                const double p = x * n.x + y * n.y;
                pmin = std::min(pmin, p);
                pmax = std::max(pmax, p);
                scale = std::max({scale, std::abs(x), std::abs(y)});
            }
        // Allows for rounding in the projections, in proportion to the size of the values
        // involved, and the band then gains one more number on each side. Erring wide is harmless
        // in generate_scan_lines, which drops frames without pixels; a band too narrow would lose
        // visible lines.
        const double slack = 1e-9 * (scale + std::abs(cn) + r);
        const double band_lo = std::floor((pmin - slack) / interval) - 1, band_hi = std::ceil((pmax + slack) / interval) + 1;
        // When the band cannot be computed, the range from the box stands unchanged.
        if (!std::isnan(band_lo) && !std::isnan(band_hi)) {
            k0 = std::max(k0, saturating_cast<std::int64_t>(band_lo));
            k1 = std::min(k1, saturating_cast<std::int64_t>(band_hi));
        }
        if (k0 > k1) return {};
    }

    std::vector<LineFrame> lines;
    // Subtracted as unsigned because k1 − k0 can exceed the signed range when both were saturated.
    // span is one less than the number of lines, so the >= test also keeps span + 1 within
    // max_size, and an impossible count fails before any allocation.
    const auto span = static_cast<std::uint64_t>(k1) - static_cast<std::uint64_t>(k0);
    if (span >= lines.max_size()) throw std::bad_alloc();
    lines.reserve(static_cast<std::size_t>(span) + 1);

    // The centre slides the segments along their direction and leaves the numbering alone: each
    // segment's midpoint is the foot of the perpendicular from the centre to that line. A given
    // centre is in the same offset coordinates as c.
    const Point2 center = global_center_mm.value_or(c);
    const double q = center.x * n.x + center.y * n.y;
    // The exit test follows the push because k <= k1 as a loop condition would overflow when k1 is
    // the largest 64-bit value.
    for (std::int64_t k = k0;; ++k) {
        const double t = static_cast<double>(k) * interval - q;
        // The offset, added for the numbering, is taken off again here, so the frame's ends are in
        // the image's own millimetres and scale directly to pixels.
        const Point2 mid{center.x + t * n.x - offset_x_mm, center.y + t * n.y - offset_y_mm};
        const Point2 start{mid.x - r * d.x, mid.y - r * d.y};
        const Point2 end{mid.x + r * d.x, mid.y + r * d.y};
        lines.push_back(LineFrame{k, start, end, start.x * px, start.y * py, end.x * px, end.y * py});
        if (k == k1) break;
    }
    return lines;
}

// Lines that touch no pixel are left out, but the others keep their numbers, so indices ascend and
// may have gaps. Code that needs a line's place in the grid must use its index, not its position
// in the vector.
std::vector<ScanLine> generate_scan_lines(BoundingBox bbox, ImageSize image_size, Point2 pixels_per_mm,
                                          double line_interval_mm, double direction_degrees, double offset_x_mm,
                                          double offset_y_mm, std::optional<Point2> global_center_mm) {
    const std::vector<LineFrame> frames = scan_line_frames(bbox, image_size, pixels_per_mm, line_interval_mm,
                                                           direction_degrees, offset_x_mm, offset_y_mm,
                                                           global_center_mm);
    std::vector<ScanLine> lines;
    lines.reserve(frames.size());
    for (const LineFrame& f : frames) {
        std::vector<Pixel> pixels = line_pixels(image_size.width, image_size.height, f.x0, f.y0, f.x1, f.y1);
        if (!pixels.empty()) lines.push_back(ScanLine{std::move(pixels), f.index, f.start_mm, f.end_mm, line_interval_mm});
    }
    // The reservation assumed every frame would survive. When fewer than half did, the spare
    // memory is handed back.
    if (lines.size() < lines.capacity() / 2) lines.shrink_to_fit();
    return lines;
}

// ---- Power values ----------------------------------------------------------------------------

Result<std::vector<std::uint8_t>> sample_mask_along_line(std::span<const std::uint8_t> mask, std::size_t rows,
                                                         std::size_t cols, const ScanLine& line) {
    if (auto ok = check_buffer("mask", mask.size(), rows, cols); !ok) return fail(ok.error());
    // Starts as zeros, one entry per pixel of the line. Pixels outside the mask are skipped and so
    // read as 0, and the output stays aligned with line.pixels.
    std::vector<std::uint8_t> out(line.pixels.size());
    for (std::size_t i = 0; i < line.pixels.size(); ++i) {
        const Pixel p = line.pixels[i];
        if (p.x >= 0 && p.y >= 0 && static_cast<std::size_t>(p.x) < cols && static_cast<std::size_t>(p.y) < rows)
            out[i] = mask[static_cast<std::size_t>(p.y) * cols + static_cast<std::size_t>(p.x)];
    }
    return out;
}

// Darker pixels get more power: gray 0 maps to max_power and gray 255 to min_power, both scaled by
// step_power. Pixels that are fully transparent or outside the image get 0 whatever min_power is.
// The output has one byte per entry of `pixels`, in the same order.
Result<std::vector<std::uint8_t>> compute_power_values(std::span<const std::uint8_t> gray,
                                                       std::span<const std::uint8_t> alpha, std::size_t rows,
                                                       std::size_t cols, double min_power, double max_power,
                                                       double step_power, std::span<const Pixel> pixels,
                                                       std::size_t num_power_levels) {
    if (auto ok = check_buffer("gray", gray.size(), rows, cols); !ok) return fail(ok.error());
    if (auto ok = check_buffer("alpha", alpha.size(), rows, cols); !ok) return fail(ok.error());
    // The power of each of the 256 gray levels, quantised: one lookup per pixel.
    std::array<std::uint8_t, 256> power{};
    // The number of steps between levels, one less than the number of levels. Counts of 0, 1 and 2
    // all give one step, which leaves the two values 0 and 255 and avoids a division by zero.
    const double levels = num_power_levels >= 3 ? static_cast<double>(num_power_levels - 1) : 1.0;
    for (int g = 0; g < 256; ++g) {
        // With min 0, max 1 and step 0.5, gray 51 gives (1 − 0.2) · 0.5 · 255 = 102.
        const double v = std::round(((1.0 - g / 255.0) * (max_power - min_power) + min_power) * step_power * 255.0);
        std::uint8_t b = saturating_cast<std::uint8_t>(v);
        // Snaps to the nearest level and scales back to 0 … 255. With 6 levels there are 5 steps,
        // so 100 becomes round(1.96) = 2 and then 2 · 255 / 5 = 102. Low powers can snap to 0.
        // From 256 levels on, a byte already holds each level.
        if (num_power_levels < 256) {
            const double level = std::round(b * levels / 255.0);
            b = saturating_round<std::uint8_t>(level * 255.0 / levels);
        }
        power[static_cast<std::size_t>(g)] = b;
    }
    std::vector<std::uint8_t> out(pixels.size());
    std::uint8_t* o = out.data();
    const std::size_t n = pixels.size();
    auto offset = [&](Pixel p) -> std::optional<std::size_t> {
        if (p.x < 0 || p.y < 0 || static_cast<std::size_t>(p.x) >= cols || static_cast<std::size_t>(p.y) >= rows)
            return std::nullopt;
        return static_cast<std::size_t>(p.y) * cols + static_cast<std::size_t>(p.x);
    };
    // A slanted line reaches a new row at nearly every pixel, so each load misses the nearest caches: the
    // loads are started a few pixels ahead, and their latencies overlap.
    constexpr std::size_t k_ahead = 16;
    for (std::size_t i = 0; i < n; ++i) {
        if (i + k_ahead < n) {
            if (const auto ahead = offset(pixels[i + k_ahead])) {
                __builtin_prefetch(gray.data() + *ahead);
                __builtin_prefetch(alpha.data() + *ahead);
            }
        }
        if (const auto at = offset(pixels[i])) {
            // Without a branch on alpha: transparent pixels are scattered at random.
            const auto keep = static_cast<std::uint8_t>(-static_cast<int>(alpha[*at] != 0));
            // keep is 0xFF for any non-zero alpha and 0 otherwise, so partial transparency does
            // not scale the power. Pixels outside the image never get here and keep the 0 that
            // `out` was created with.
            o[i] = power[gray[*at]] & keep;
        }
    }
    return out;
}

// Shortens each run of non-zero power by `trim` pixels at both ends, in place. The scan has
// already passed the run's end when it is trimmed, so what remains is not taken for a new run and
// trimmed again.
void apply_dot_width_trim(std::span<std::uint8_t> power, std::size_t trim) {
    if (trim == 0) return;
    const std::size_t n = power.size();
    std::size_t i = 0;
    while (i < n) {
        if (power[i] == 0) {
            ++i;
            continue;
        }
        const std::size_t s = i;
        while (i < n && power[i] != 0) ++i;
        const std::size_t len = i - s;
        std::uint8_t* run = power.data() + s;
        // Tests len > 2 · trim without a product that could overflow. With trim = 2, a run of 5
        // keeps its middle pixel, while a run of 4 is cleared whole.
        if (len > trim && len - trim > trim) {
            std::memset(run, 0, trim);
            std::memset(run + len - trim, 0, trim);
        } else {
            std::memset(run, 0, len);
        }
    }
}

// Returns power samples with their positions spread evenly from start to end. Except for the empty
// and single-sample cases, the first sample sits at the start and the last at the end, with the
// first and last source powers.
DownsampledPower downsample_power_values(std::span<const std::uint8_t> power, Point2 start_mm, Point2 end_mm,
                                         double sample_interval_mm) {
    DownsampledPower out;
    const std::size_t n = power.size();
    if (n == 0) return out;
    const Point2 d = end_mm - start_mm;
    const double length = std::sqrt(d.x * d.x + d.y * d.y);
    if (n == 1 || length < k_degenerate_length) {
        out.power = {power[0]};
        out.x_mm = {start_mm.x};
        out.y_mm = {start_mm.y};
        return out;
    }
    const std::size_t last = n - 1;
    // Each position is computed from its index, not by repeated addition, so errors do not build
    // up along the line. i = 0 gives the start and i = divisor the end.
    auto place = [&](std::size_t count, std::size_t divisor) {
        out.x_mm.resize(count);
        out.y_mm.resize(count);
        const auto m = static_cast<double>(divisor);
        for (std::size_t i = 0; i < count; ++i) {
            out.x_mm[i] = start_mm.x + static_cast<double>(i) * d.x / m;
            out.y_mm[i] = start_mm.y + static_cast<double>(i) * d.y / m;
        }
    };
    // length / last is the source pitch. With 101 samples over 10 mm it is 0.1 mm, so intervals up
    // to 0.15 mm return the source unchanged. Zero and negative intervals also end here, so the
    // division below has a positive divisor.
    if (sample_interval_mm <= 1.5 * length / static_cast<double>(last)) {
        out.power.assign(power.begin(), power.end());
        place(n, last);
        return out;
    }
    // Coarser than one and a half source pitches: fewer samples than the source has.
    std::size_t c = saturating_cast<std::size_t>(std::ceil(length / sample_interval_mm));
    // Two samples are the least that keep both ends, and m is then at least 1 for the divisions
    // that follow.
    if (c < 3) c = 2;
    const std::size_t m = c - 1;
    out.power.resize(c);
    for (std::size_t i = 0; i < c; ++i) {
        // Takes the source sample at or before the new position, without blending. With 101
        // samples over 10 mm and an interval of 1 mm, c is 10 and m is 9, so i = 1 reads sample
        // trunc(100 / 9) = 11. The later min guards the index against rounding.
        const auto at = saturating_cast<std::size_t>(
            std::trunc(static_cast<double>(i) / static_cast<double>(m) * static_cast<double>(last)));
        out.power[i] = power[std::min(last, at)];
    }
    place(c, m);
    return out;
}

// ---- Preview spans ---------------------------------------------------------------------------

std::vector<float> extract_zero_power_segments(Point3 start, Point3 end, std::span<const std::uint8_t> power) {
    std::vector<float> out;
    const std::size_t n = power.size();
    if (n == 0) return out;
    // Pixel i covers the stretch i/n to (i + 1)/n of the line, so n pixels fill it without gaps.
    // For power {0, 0, 5, 0} the result is two segments, 0 to 0.5 and 0.75 to 1, at six floats
    // each.
    const double step = 1.0 / static_cast<double>(n);
    const Point3 d = end - start;
    auto at = [&](std::size_t i) {
        const double t = static_cast<double>(i) * step;
        return Point3{start.x + d.x * t, start.y + d.y * t, start.z + d.z * t};
    };
    auto push = [&](const Point3& p) {
        out.push_back(static_cast<float>(p.x));
        out.push_back(static_cast<float>(p.y));
        out.push_back(static_cast<float>(p.z));
    };
    std::size_t i = 0;
    while (i < n) {
        if (power[i] != 0) {
            ++i;
            continue;
        }
        const std::size_t a = i;
        while (i < n && power[i] == 0) ++i;
        push(at(a));
        // A run that reaches the last pixel ends on `end` itself, free of the rounding in at(n).
        push(i == n ? end : at(i));
    }
    return out;
}

// Appends to `positions` and `attributes` without clearing them, so several lines can share the
// buffers, and returns the number of vertices added. Each stretch of equal non-zero power adds two
// vertices, with three position and four attribute floats per vertex. Power {0, 51, 51, 255, 0}
// gives 1/5 to 3/5 at level 0.2 and 3/5 to 4/5 at level 1, so the result is 4.
std::size_t extract_overlay_segments(Point3 start, Point3 end, std::span<const std::uint8_t> power,
                                     std::int32_t layer, std::vector<float>& positions,
                                     std::vector<float>& attributes) {
    const std::size_t n = power.size();
    if (n == 0) return 0;
    const auto count = static_cast<double>(n);
    const Point3 step{(end.x - start.x) / count, (end.y - start.y) / count, (end.z - start.z) / count};
    auto at = [&](std::size_t i) {
        const auto t = static_cast<double>(i);
        return Point3{start.x + t * step.x, start.y + t * step.y, start.z + t * step.z};
    };
    const auto layer_f = static_cast<float>(layer);
    std::size_t vertices = 0;
    Point3 open;
    float level = 0;
    // Emits the stretch from `open` to the given point at the current level, so it must run before
    // either of them is changed.
    auto close = [&](const Point3& to) {
        for (const Point3& p : {open, to}) {
            positions.insert(positions.end(), {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
            attributes.insert(attributes.end(), {level, layer_f, 0.0f, 1.0f});
        }
        vertices += 2;
    };
    bool previous = false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = power[i];
        if (b != 0) {
            const float l = static_cast<float>(b) / 255.0f;
            if (!previous) {
                open = at(i);
                level = l;
            } else if (l != level) {
                // One point both ends the old stretch and starts the new one, so neighbouring
                // stretches meet exactly. Comparing floats for equality is sound here because
                // equal bytes always give equal quotients.
                const Point3 p = at(i);
                close(p);
                open = p;
                level = l;
            }
        } else if (previous) {
            close(at(i));
        }
        previous = b != 0;
    }
    // A stretch still open after the last pixel has not met the change that would close it.
    if (previous) close(end);
    return vertices;
}

// ---- Horizontal scanning ---------------------------------------------------------------------

std::optional<ScanPositions> generate_horizontal_scan_positions(std::int32_t y_min_px, std::int32_t y_max_px,
                                                                std::int32_t height_px, Point2 pixels_per_mm,
                                                                double line_interval_mm, double offset_y_mm) {
    // Positions are the multiples of the interval, counted with the offset, that fall in the pixel
    // rows y_min_px … y_max_px. With rows 3 … 9, 10 pixels per mm, an interval of 0.25 and no
    // offset, k0 is ceil(1.2) = 2 and the positions are 0.5 and 0.75 mm; the end at 1.0 is
    // excluded.
    ScanPositions out;
    const double py = pixels_per_mm.y, interval = line_interval_mm;
    if (!positive_finite(interval) || !(py > 0)) return out;
    const auto k0 = saturating_cast<std::int64_t>(std::ceil((y_min_px / py + offset_y_mm) / interval));
    double p = static_cast<double>(k0) * interval - offset_y_mm;
    const double e = static_cast<double>(std::int64_t{y_max_px} + 1) / py;
    // Written as a negation so that NaN also gives an empty result.
    if (!(p < e)) return out;
    // The count is known before the loop: a range too long to hold fails here, not after filling memory.
    const double estimate = (e - p) / interval;
    if (!(estimate < static_cast<double>(out.mm.max_size() / 2))) throw std::bad_alloc();
    // The two extra places cover the fraction cut off by the cast and one more position that
    // rounding in the repeated addition may let in.
    out.mm.reserve(saturating_cast<std::size_t>(estimate) + 2);
    while (p < e) {
        out.mm.push_back(p);
        const double next = p + interval;
        // Positions that stop advancing (an interval below the float spacing there) never reach the end.
        if (!(next > p)) throw std::bad_alloc();
        p = next;
    }
    // Tested after the positions exist, so an empty range returns an empty result even without
    // rows. It must come before the clamp, whose upper bound would otherwise lie below its lower
    // one.
    if (height_px <= 0) return std::nullopt;
    const double last_row = static_cast<double>(height_px - 1);
    out.px.resize(out.mm.size());
    for (std::size_t i = 0; i < out.mm.size(); ++i) out.px[i] = std::clamp(out.mm[i] * py, 0.0, last_row);
    return out;
}

// Reads image rows at fractional heights by linear blending and returns y_coords.size() rows of
// `width` doubles. No coordinates or a zero width give an empty result before the height is looked
// at, so an image without rows is an error only when something would be read from it.
Result<std::vector<double>> resample_rows(std::span<const std::uint8_t> image, std::size_t height,
                                          std::size_t width, std::span<const double> y_coords) {
    if (auto ok = check_buffer("image", image.size(), height, width); !ok) return fail(ok.error());
    std::vector<double> out;
    if (y_coords.empty() || width == 0) return out;
    if (height == 0) return fail(KelvaneError::image_error("cannot resample rows of an image without rows"));
    const auto total = checked_mul(y_coords.size(), width);
    if (!total) throw std::bad_alloc();
    out.resize(*total);
    const std::size_t last = height - 1;
    double* o = out.data();
    for (const double y : y_coords) {
        // For y = 2.25 the rows are 2 and 3 with weights 0.75 and 0.25. A whole y uses the same
        // row twice. Past the last row both indices are clamped to it, and since the weights add
        // up to 1 the result is that row again.
        const std::size_t y0 = std::min(saturating_cast<std::size_t>(std::floor(y)), last);
        const std::size_t y1 = std::min(saturating_cast<std::size_t>(std::ceil(y)), last);
        const double f = y - static_cast<double>(y0);
        const double g = 1 - f;
        const std::uint8_t* a = image.data() + y0 * width;
        const std::uint8_t* b = image.data() + y1 * width;
        for (std::size_t x = 0; x < width; ++x) o[x] = a[x] * g + b[x] * f;
        o += width;
    }
    return out;
}

// The bounds are inclusive and listed rows first, then columns. A mask without rows, columns or
// set pixels succeeds with an empty optional; a failure means that the buffer is too short.
Result<std::optional<BoundingBox>> find_mask_bounding_box(std::span<const std::uint8_t> mask, std::size_t rows,
                                                          std::size_t cols) {
    if (auto ok = check_buffer("mask", mask.size(), rows, cols); !ok) return fail(ok.error());
    if (rows == 0 || cols == 0) return std::optional<BoundingBox>{};
    // Bounds beyond 32 bits are held at the largest value instead of wrapping to negative ones.
    auto narrow = [](std::size_t v) {
        return static_cast<std::int32_t>(std::min<std::size_t>(v, std::numeric_limits<std::int32_t>::max()));
    };
    // The first and last rows with a set pixel, then per row between them only the stretches outside the
    // columns found so far: a box of set pixels is read once, the rest once.
    const std::uint8_t* data = mask.data();
    auto row_at = [&](std::size_t i) { return data + i * cols; };
    std::size_t row_min = 0;
    std::size_t col_min = cols;
    while (row_min < rows && (col_min = first_nonzero(row_at(row_min), cols)) == cols) ++row_min;
    const bool any = row_min < rows;
    std::size_t row_max = rows - 1, col_max = 0;
    if (any) {
        // The upward search needs no lower bound: row row_min is known to hold a set pixel and
        // stops it at the latest.
        std::size_t last = cols;
        while ((last = last_nonzero(row_at(row_max), cols)) == cols) --row_max;
        col_max = last;
        col_min = std::min(col_min, first_nonzero(row_at(row_max), cols));
        const std::size_t first_last = last_nonzero(row_at(row_min), cols);
        col_max = std::max(col_max, first_last);
        // The columns only widen from here. Searching just the part left of col_min and the part
        // right of col_max is enough, because set pixels between them cannot change the box.
        for (std::size_t i = row_min + 1; i < row_max; ++i) {
            const std::uint8_t* row = row_at(i);
            if (col_min > 0) {
                const std::size_t f = first_nonzero(row, col_min);
                if (f < col_min) col_min = f;
            }
            if (col_max + 1 < cols) {
                // The tail is searched from its own start, so the hit is shifted back. With 10
                // columns and col_max = 5, the tail is columns 6 … 9 and a last hit at 2 moves
                // col_max to 8.
                const std::size_t tail = cols - col_max - 1;
                const std::size_t l = last_nonzero(row + col_max + 1, tail);
                if (l < tail) col_max = col_max + 1 + l;
            }
        }
    }
    if (!any) return std::optional<BoundingBox>{};
    return std::optional<BoundingBox>(BoundingBox{narrow(row_min), narrow(row_max), narrow(col_min), narrow(col_max)});
}

// Returns the runs of non-zero bytes as half-open pairs, start included and end excluded.
std::vector<std::pair<std::size_t, std::size_t>> find_segments(std::span<const std::uint8_t> values) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    find_segments(values, out);
    return out;
}

// Replaces the content of `out` but keeps its capacity, so a caller working through many rows can
// reuse one vector.
void find_segments(std::span<const std::uint8_t> values, std::vector<std::pair<std::size_t, std::size_t>>& out) {
    out.clear();
    const std::uint8_t* v = values.data();
    const std::size_t n = values.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    // One pass over blocks of 64 bytes: the bits where a byte's zeroness differs from the byte before
    // are the run starts and ends, taken in order by bit scans instead of a byte search per run.
    const __m128i zero = _mm_setzero_si128();
    auto zero_bits = [&](const std::uint8_t* p) {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero))));
    };
    std::uint64_t inside = 0;  // 1 while a run is open at the end of the block before
    std::size_t start = 0;
    for (; i + 64 <= n; i += 64) {
        __builtin_prefetch(v + i + 512);  // a few blocks ahead: the edge loop's mispredictions stall the loads
        const std::uint64_t set = ~(zero_bits(v + i) | zero_bits(v + i + 16) << 16 | zero_bits(v + i + 32) << 32 |
                                    zero_bits(v + i + 48) << 48);
        // Shifting by one and feeding in `inside` lines each byte up with its predecessor, also
        // across blocks. With bytes 2 … 4 set, 0b011100 ^ 0b111000 = 0b100100, so bit 2 opens a
        // run and bit 5 closes it as (2, 5). `edges` is computed once, before the toggles below
        // change `inside`.
        for (std::uint64_t edges = set ^ (set << 1 | inside); edges != 0; edges &= edges - 1) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctzll(edges));
            if (inside) out.emplace_back(start, at);
            else start = at;
            inside ^= 1;
        }
    }
    // A run that is open after the last full block ends in the remaining bytes or at n. It has to
    // be closed here because the loop below would report its remainder as a new run.
    if (inside) {
        i += first_zero(v + i, n - i);
        out.emplace_back(start, i);
    }
#endif
    // Handles the bytes after the last full block, or the whole input where SSE2 is not available.
    while (i < n) {
        i += first_nonzero(v + i, n - i);
        if (i == n) break;
        const std::size_t s = i;
        i += first_zero(v + i, n - i);
        out.emplace_back(s, i);
    }
}

// Zero bytes between the first and last non-zero ones belong to the extent: {0, 3, 0, 7, 0} gives
// (1, 4), where find_segments would give two runs.
std::optional<std::pair<std::size_t, std::size_t>> find_content_extent(std::span<const std::uint8_t> values) {
    const std::size_t n = values.size();
    const std::size_t first = first_nonzero(values.data(), n);
    if (first == n) return std::nullopt;
    return std::pair{first, last_nonzero(values.data(), n) + 1};
}

}  // namespace kelvane::image::scan
