// Ops::to_texture: the power texture of an Ops' scan lines.
#include "ops/convert/texture.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace kelvane::ops::convert {
namespace {

// Saturating double → int32; a NaN gives 0.
std::int32_t sat32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// Below this, the products of the walk's closed forms fit 64 bits.
constexpr std::int64_t k_small = std::int64_t{1} << 30;

// Bresenham's walk from (x0, y0) to (x1, y1) (err = dx + dy, dy = −|Δy|, x stepped when 2·err ≥ dy,
// y when 2·err ≤ dx) moves along its major axis (x when dx ≥ |Δy|) on every step: after t of its M
// steps it has moved floor((2·m·t + M) / (2·M)) times along the minor axis, m the minor extent.
std::int64_t walk_minor(std::int64_t m, std::int64_t big_m, std::int64_t t) {
    if (big_m == 0) return 0;
    if (big_m < k_small && t < k_small) return (2 * m * t + big_m) / (2 * big_m);  // all below 2^62
    const __int128 num = static_cast<__int128>(2) * m * t + big_m;
    return static_cast<std::int64_t>(num / (static_cast<__int128>(2) * big_m));
}

// The steps t0 … t1 of the walk that land in a width × height image; t0 > t1 when none does.  The
// major coordinate moves by one per step and the minor one monotonically, so those steps form one
// interval.
std::pair<std::int64_t, std::int64_t> clip_walk(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                                                std::int64_t width, std::int64_t height) {
    const std::int64_t dx = std::abs(x1 - x0), ady = std::abs(y1 - y0);
    const bool x_major = dx >= ady;
    const std::int64_t big_m = x_major ? dx : ady, m = x_major ? ady : dx;
    // The common case: both ends inside, so every step counts.
    if (std::min(x0, x1) >= 0 && std::max(x0, x1) < width && std::min(y0, y1) >= 0 && std::max(y0, y1) < height)
        return {0, big_m};
    const std::int64_t a0 = x_major ? x0 : y0, a1 = x_major ? x1 : y1;
    const std::int64_t b0 = x_major ? y0 : x0, b1 = x_major ? y1 : x1;
    const std::int64_t a_hi = (x_major ? width : height) - 1, b_hi = (x_major ? height : width) - 1;
    // Steps (in walk direction) that keep a coordinate moving from c0 towards c1 within [0, hi].
    const auto steps_within = [](std::int64_t c0, std::int64_t c1, std::int64_t hi) {
        return c0 <= c1 ? std::pair{-c0, hi - c0} : std::pair{c0 - hi, c0};
    };
    auto [t0, t1] = steps_within(a0, a1, a_hi);
    t0 = std::max<std::int64_t>(t0, 0);
    t1 = std::min(t1, big_m);
    if (t0 > t1) return {1, 0};
    // The minor coordinate has moved q(t) = walk_minor(t) times; it must stay within [q_lo, q_hi].
    const auto [q_lo, q_hi] = steps_within(b0, b1, b_hi);
    const auto q = [&](std::int64_t t) { return walk_minor(m, big_m, t); };
    if (q(t1) < q_lo || q(t0) > q_hi) return {1, 0};
    if (q(t0) < q_lo) {  // the first step with q ≥ q_lo
        std::int64_t a = t0, b = t1;  // q(a) < q_lo ≤ q(b)
        while (b - a > 1) {
            const std::int64_t mid = a + (b - a) / 2;
            (q(mid) < q_lo ? a : b) = mid;
        }
        t0 = b;
    }
    if (q(t1) > q_hi) {  // the last step with q ≤ q_hi
        std::int64_t a = t0, b = t1;  // q(a) ≤ q_hi < q(b)
        while (b - a > 1) {
            const std::int64_t mid = a + (b - a) / 2;
            (q(mid) > q_hi ? b : a) = mid;
        }
        t1 = a;
    }
    return {t0, t1};
}

// The one-pixel walk from (x0, y0) to (x1, y1), entered at its first step inside the image with the
// state the whole walk has there and left after its last.  Returns the number of pixels painted.
std::uint64_t walk_line(TextureView tex, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                        std::uint8_t value) {
    const auto [t0, t1] = clip_walk(x0, y0, x1, y1, tex.width, tex.height);
    if (t0 > t1) return 0;
    const std::int64_t dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const std::int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    const bool x_major = dx >= -dy;
    const std::int64_t q0 = walk_minor(x_major ? -dy : dx, x_major ? dx : -dy, t0);
    const std::int64_t ax = x_major ? t0 : q0, ay = x_major ? q0 : t0;  // steps taken in x and y
    std::int64_t x = x0 + sx * ax, y = y0 + sy * ay;
    // err = dx·(ay + 1) + dy·(ax + 1); the products can pass 2^63 while their sum stays small.
    std::int64_t err = static_cast<std::int64_t>(static_cast<__int128>(dx) * (ay + 1) +
                                                 static_cast<__int128>(dy) * (ax + 1));
    // Every step moves along the major axis once, so t1 − t0 steps reach the last point.
    for (std::int64_t t = t0;; ++t) {
        std::uint8_t& p = tex.data[y * static_cast<std::int64_t>(tex.width) + x];
        p = std::max(p, value);
        if (t == t1) break;
        const std::int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
    return static_cast<std::uint64_t>(t1 - t0) + 1;
}

// The first step t of the walk (0 … M) whose minor progress q(t) = walk_minor(m, M, t) reaches k, M + 1
// when none does: q(t) ≥ k ⟺ 2·m·t ≥ M·(2k − 1).
std::int64_t first_minor_at_least(std::int64_t m, std::int64_t big_m, std::int64_t k) {
    if (k <= 0) return 0;
    if (m == 0) return big_m + 1;
    if (big_m < k_small && k < k_small) return std::min((big_m * (2 * k - 1) + 2 * m - 1) / (2 * m), big_m + 1);
    const __int128 num = static_cast<__int128>(big_m) * (2 * k - 1), den = static_cast<__int128>(2) * m;
    const __int128 t = (num + den - 1) / den;
    return t > big_m ? big_m + 1 : static_cast<std::int64_t>(t);
}

// The stamps of a walk with radius r > 0, painted row by row.  The points whose stamps cover row Y are
// the steps whose y lies within r of Y: one interval of steps, along which x moves by at most one per
// step, so their stamps cover one run of columns, from the smallest x − r to the largest x + r.  Each
// pixel is painted once per byte, and no more rows are visited than the image and the band share.
// Returns the number of rows painted.
std::uint64_t paint_band(TextureView tex, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                         std::int64_t r, std::uint8_t value) {
    const std::int64_t dx = std::abs(x1 - x0), ady = std::abs(y1 - y0);
    const std::int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    const bool x_major = dx >= ady;
    const std::int64_t big_m = x_major ? dx : ady, m = x_major ? ady : dx;
    // Progress along x and y after t steps, and the steps whose y progress lies in [k_lo, k_hi].
    const auto x_steps = [&](std::int64_t t) { return x_major ? t : walk_minor(m, big_m, t); };
    const auto steps_with_y = [&](std::int64_t k_lo, std::int64_t k_hi) {
        if (!x_major) return std::pair{std::max<std::int64_t>(k_lo, 0), std::min(k_hi, big_m)};
        return std::pair{first_minor_at_least(m, big_m, k_lo), first_minor_at_least(m, big_m, k_hi + 1) - 1};
    };
    const std::int64_t row_lo = std::max<std::int64_t>(0, std::min(y0, y1) - r);
    const std::int64_t row_hi = std::min<std::int64_t>(tex.height - 1, std::max(y0, y1) + r);
    std::uint64_t rows = 0;
    for (std::int64_t row = row_lo; row <= row_hi; ++row) {
        const std::int64_t k_lo = sy > 0 ? row - r - y0 : y0 - row - r;
        const auto [ta, tb] = steps_with_y(k_lo, k_lo + 2 * r);
        if (ta > tb) continue;
        const std::int64_t xa = x0 + sx * x_steps(ta), xb = x0 + sx * x_steps(tb);
        const std::int64_t c0 = std::max<std::int64_t>(0, std::min(xa, xb) - r);
        const std::int64_t c1 = std::min<std::int64_t>(tex.width - 1, std::max(xa, xb) + r);
        if (c0 > c1) continue;
        max_fill(tex.data + row * static_cast<std::int64_t>(tex.width) + c0, static_cast<std::size_t>(c1 - c0 + 1), value);
        ++rows;
    }
    return rows;
}

}  // namespace

void max_fill(std::uint8_t* dst, std::size_t n, std::uint8_t value) {
    std::size_t i = 0;
#if defined(__SSE2__)
    if (n >= 16) {
        const __m128i v = _mm_set1_epi8(static_cast<char>(value));
        for (; i + 16 <= n; i += 16) {
            auto* p = reinterpret_cast<__m128i*>(dst + i);
            _mm_storeu_si128(p, _mm_max_epu8(_mm_loadu_si128(p), v));
        }
    }
#endif
    for (; i < n; ++i) dst[i] = std::max(dst[i], value);
}

namespace {

// sat32(std::ceil(v)) and sat32(std::floor(v)) without a library call (the baseline instruction set has
// no rounding instruction): inside the int32 range truncation and one comparison give the same integer.
std::int32_t ceil_sat32(double v) {
    if (!(v > -2147483648.0)) return std::isnan(v) ? 0 : std::numeric_limits<std::int32_t>::min();
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    const auto t = static_cast<std::int64_t>(v);
    return static_cast<std::int32_t>(t + (static_cast<double>(t) < v));
}
std::int32_t floor_sat32(double v) {
    if (!(v < 2147483647.0)) return std::isnan(v) ? 0 : std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    const auto t = static_cast<std::int64_t>(v);
    return static_cast<std::int32_t>(t - (static_cast<double>(t) > v));
}

// dst[i] = max(dst[i], src[i]) over n bytes.
void max_merge(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        auto* p = reinterpret_cast<__m128i*>(dst + i);
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(p, _mm_max_epu8(_mm_loadu_si128(p), q));
    }
#endif
    for (; i < n; ++i) dst[i] = std::max(dst[i], src[i]);
}

// dst[i] = src[n − 1 − i] over n bytes.
void reverse_bytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 16 - i));
        v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
    }
#endif
    for (; i < n; ++i) dst[i] = src[n - 1 - i];
}

// dst[i] = max(a[i], b[i]) over n bytes.
void max_of(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_max_epu8(x, y));
    }
#endif
    for (; i < n; ++i) dst[i] = std::max(a[i], b[i]);
}

// One brush row of a horizontal scan whose steps are exactly ±1 px and whose positions, u0 ± k, and
// every u0 ± k ± r ± 1.5 the spans are computed from, are exact doubles (multiples of the finest binary
// place q of u0 and of 0.5, below 2^52·q).  Then byte k's span is its thin span (one column, or two when
// its ends lie on pixel centres) widened by r each side, and the row is the thin row, laid as shifted
// copies of the bytes, under a (2r + 1)-wide max filter.  Sets `line` to columns lo … lo + size − 1 of
// the row (clipped to the texture); false, with nothing done, when the case does not apply.
bool unit_step_row(std::span<const std::uint8_t> bytes, double u0, double du, std::int64_t r, std::int64_t width,
                   std::vector<std::uint8_t>& line, std::int64_t& lo) {
    constexpr std::int64_t k_max_radius = 64;  // keeps the thin row's padding (2r bytes) small; wider brushes paint byte by byte
    if ((du != 1.0 && du != -1.0) || r > k_max_radius || !std::isfinite(u0)) return false;
    const auto n = static_cast<std::int64_t>(bytes.size());
    double q = 0.5;
    if (u0 != 0.0) {
        int e = 0;
        const double m = std::frexp(std::abs(u0), &e);  // |u0| = m·2^e, m in [0.5, 1): 53 bits
        const auto bits = static_cast<std::uint64_t>(std::ldexp(m, 53));
        q = std::min(q, std::ldexp(1.0, e - 53 + __builtin_ctzll(bits)));
    }
    if (std::abs(u0) + static_cast<double>(n + r) + 2.0 > std::ldexp(q, 52)) return false;
    // Byte k covers thin columns c0 + k … c1 + k (du = 1) or c0 − k … c1 − k (du = −1).
    const bool forward = du > 0;
    const auto c0 = static_cast<std::int64_t>(std::ceil(forward ? u0 - 0.5 : u0 - 1.5));
    const auto c1 = static_cast<std::int64_t>(std::floor(forward ? u0 + 0.5 : u0 - 0.5));
    lo = std::max<std::int64_t>(0, (forward ? c0 : c0 - (n - 1)) - r);
    const std::int64_t hi = std::min<std::int64_t>(width - 1, (forward ? c1 + (n - 1) : c1) + r);
    line.clear();
    if (lo > hi) return true;
    const std::int64_t len = hi - lo + 1, base = lo - r;  // the thin row holds columns base … hi + r
    std::vector<std::uint8_t> thin(static_cast<std::size_t>(len + 2 * r), 0);
    // Backwards, byte n − 1 − j lies on column o − (n − 1) + j: lay the bytes reversed.
    std::vector<std::uint8_t> reversed;
    if (!forward) {
        reversed.resize(bytes.size());
        reverse_bytes(reversed.data(), bytes.data(), bytes.size());
    }
    const std::uint8_t* src = forward ? bytes.data() : reversed.data();
    const auto size = static_cast<std::int64_t>(thin.size());
    for (std::int64_t o = c0; o <= c1; ++o) {
        const std::int64_t col = forward ? o : o - (n - 1);  // the column of src[0]
        const std::int64_t j0 = std::max<std::int64_t>(0, base - col), j1 = std::min(n, base + size - col);
        if (j0 < j1) max_merge(thin.data() + (col + j0 - base), src + j0, static_cast<std::size_t>(j1 - j0));
    }
    // The max over 2r + 1 columns from maxima over runs of doubling length: w columns from two runs of
    // ceil(w / 2) overlapping (the run buffer shrinks by the step each time).
    const auto width_of = [&](std::int64_t w) { return static_cast<std::size_t>(len + 2 * r + 1 - w); };
    std::int64_t run = 1;
    while (2 * run <= 2 * r + 1) {
        max_of(thin.data(), thin.data(), thin.data() + run, width_of(2 * run));
        run *= 2;
    }
    line.resize(static_cast<std::size_t>(len));
    max_of(line.data(), thin.data(), thin.data() + (2 * r + 1 - run), static_cast<std::size_t>(len));
    return true;
}

}  // namespace

void rasterize_horizontal(TextureView tex, std::int32_t row, std::span<const std::uint8_t> bytes, double u0,
                          double du, std::int32_t radius) {
    if (row < 0 || row >= tex.height || bytes.empty()) return;
    const std::int64_t r = std::max(radius, 0);
    const std::int64_t row0 = std::max<std::int64_t>(0, row - r);
    const std::int64_t row1 = std::min<std::int64_t>(tex.height - 1, row + r);
    const double rd = static_cast<double>(r);
    // Paints the spans of all bytes into `dst`, which holds columns lo … of one row.
    const auto paint = [&](std::uint8_t* dst, std::int64_t lo, std::int64_t hi) {
        double u = u0;
        for (const std::uint8_t b : bytes) {
            const double next = u + du;
            if (b != 0) {
                const double a = std::min(u, next), e = std::max(u, next);
                const std::int64_t c0 = std::max<std::int64_t>(lo, ceil_sat32(a - rd - 0.5));
                const std::int64_t c1 = std::min<std::int64_t>(hi, floor_sat32(e + rd - 0.5));
                if (c0 <= c1) max_fill(dst + (c0 - lo), static_cast<std::size_t>(c1 - c0 + 1), b);
            }
            u = next;
        }
    };
    std::uint8_t* const top = tex.data + row0 * static_cast<std::int64_t>(tex.width);
    // Every brush row receives the same spans: paint them once, then max-merge them into each row.
    std::vector<std::uint8_t> line;
    std::int64_t lo = 0;
    if (!unit_step_row(bytes, u0, du, r, tex.width, line, lo)) {
        // The positions move one way, so the first and the last bound every byte's span.  u0 + n·du is
        // within `slack` of the last position summed step by step; positions not finite have no bound.
        const double n = static_cast<double>(bytes.size());
        const double end = u0 + n * du;
        const double slack = 1.0 + 4.0 * n * (std::abs(u0) + std::abs(end)) * std::numeric_limits<double>::epsilon();
        const double first = std::min(u0, end) - slack, last = std::max(u0, end) + slack;
        const bool bounded = std::isfinite(u0) && std::isfinite(end) && std::isfinite(first) && std::isfinite(last);
        if (row0 == row1 || !bounded) {
            for (std::int64_t y = row0; y <= row1; ++y) paint(top + (y - row0) * static_cast<std::int64_t>(tex.width), 0, tex.width - 1);
            return;
        }
        lo = std::max<std::int64_t>(0, ceil_sat32(first - rd - 0.5));
        const std::int64_t hi = std::min<std::int64_t>(tex.width - 1, floor_sat32(last + rd - 0.5));
        if (lo > hi) return;
        line.assign(static_cast<std::size_t>(hi - lo + 1), 0);
        paint(line.data(), lo, hi);
    }
    for (std::int64_t y = row0; y <= row1; ++y) {
        max_merge(top + (y - row0) * static_cast<std::int64_t>(tex.width) + lo, line.data(), line.size());
    }
}

std::uint64_t rasterize_diagonal(TextureView tex, double u0, double w0, double du, double dw,
                                 std::span<const std::uint8_t> bytes, std::int32_t radius) {
    const std::int64_t r = std::max(radius, 0);
    std::uint64_t spans = 0;
    double u = u0, w = w0;
    for (const std::uint8_t b : bytes) {
        const double nu = u + du, nw = w + dw;
        if (b != 0) {
            const std::int64_t x0 = sat32(std::round(u)), y0 = sat32(std::round(w));
            const std::int64_t x1 = sat32(std::round(nu)), y1 = sat32(std::round(nw));
            if (r > 0) spans += paint_band(tex, x0, y0, x1, y1, r, b);
            else spans += walk_line(tex, x0, y0, x1, y1, b);
        }
        u = nu;
        w = nw;
    }
    return spans;
}

Result<Texture> TextureSpec::encode(const Ops& ops, const callbacks::Callbacks& callbacks) const {
    if (callbacks.is_cancelled()) return fail(KelvaneError::runtime_error("cancelled"));
    const std::uint64_t count = static_cast<std::uint64_t>(width_px) * height_px;
    if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return fail(KelvaneError::runtime_error("texture too large: " + std::to_string(width_px) + "x" +
                                                std::to_string(height_px)));
    callbacks.report_progress(0.0, "texture: encode");
    Texture out{width_px, height_px, {}};
    if (count != 0) {
        // Both sides fit 31 bits here: a non-zero product below 2^31 has no factor above it.
        auto bytes = ops.to_texture(static_cast<std::int32_t>(width_px), static_cast<std::int32_t>(height_px), 0,
                                    px_per_mm, origin_mm);
        if (!bytes) return fail(std::move(bytes.error()));
        out.power_texture = std::move(*bytes);
    }
    callbacks.report_progress(1.0, "texture: done");
    return out;
}

}  // namespace kelvane::ops::convert

namespace kelvane::ops::container {

Result<std::vector<std::uint8_t>> Ops::to_texture(std::int32_t width_px, std::int32_t height_px,
                                                  std::int32_t radius_px, geo::Point2 px_per_mm,
                                                  geo::Point2 origin_mm) const {
    if (width_px < 0 || height_px < 0)
        return fail(KelvaneError::memory_error("texture size must not be negative: " + std::to_string(width_px) + "x" +
                                               std::to_string(height_px)));
    const std::int64_t count = static_cast<std::int64_t>(width_px) * height_px;
    if (count > std::numeric_limits<std::int32_t>::max())
        return fail(KelvaneError::memory_error("texture too large: " + std::to_string(width_px) + "x" +
                                               std::to_string(height_px)));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count), 0);
    if (count == 0) return out;
    const convert::TextureView tex{out.data(), width_px, height_px};
    const double h = static_cast<double>(height_px);
    const auto map_u = [&](double x) { return (x - origin_mm.x) * px_per_mm.x; };
    const auto map_w = [&](double y) { return h - (y - origin_mm.y) * px_per_mm.y; };
    double px = 0.0, py = 0.0;
    for (const OpNode& n : commands()) {
        if (!n.is_moving()) continue;
        if (const auto* scan = std::get_if<ScanTo>(&n.category)) {
            const std::span<const std::uint8_t> bytes(scan->power_values.data(), scan->power_values.size());
            if (!bytes.empty()) {
                const double u0 = map_u(px), w0 = map_w(py);
                const double nb = static_cast<double>(bytes.size());
                const double du = (map_u(n.end.x) - u0) / nb, dw = (map_w(n.end.y) - w0) / nb;
                if (dw == 0.0 && du != 0.0)
                    convert::rasterize_horizontal(tex, convert::sat32(std::round(w0)), bytes, u0, du, radius_px);
                else if (!(du == 0.0 && dw == 0.0))
                    convert::rasterize_diagonal(tex, u0, w0, du, dw, bytes, radius_px);
            }
        }
        px = n.end.x;
        py = n.end.y;
    }
    return out;
}

}  // namespace kelvane::ops::container
