#include "image/wu_line.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "lib/numeric.hpp"

#include <atomic>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KELVANE_WU_AVX2 1
#endif

namespace kelvane::image::wu_line {
namespace {

// std::floor without the library call (the baseline x86-64 target has no rounding instruction).  Equal
// to it but for the sign of a zero result, which no coverage or pixel index below can tell apart.
inline double floor_of(double v) {
    if (!(std::abs(v) < 0x1p52)) return v;  // NaN, infinities and integral magnitudes
    const double t = static_cast<double>(static_cast<std::int64_t>(v));
    return t > v ? t - 1 : t;
}

// plot on a pixel index already floored and converted.
inline void blend(std::span<std::uint8_t> buffer, std::size_t width, std::size_t height, const Colour& colour,
                  std::int64_t px, std::int64_t py, double coverage) {
    if (!(coverage > 0)) return;
    if (px < 0 || py < 0) return;
    const auto ux = static_cast<std::uint64_t>(px), uy = static_cast<std::uint64_t>(py);
    if (ux >= width || uy >= height) return;
    // 4·(py·width + px) + 4 <= length, without overflow: the pixel index must be below length / 4.
    std::uint64_t index;
    if (__builtin_mul_overflow(uy, static_cast<std::uint64_t>(width), &index) ||
        __builtin_add_overflow(index, ux, &index) || index >= buffer.size() / 4)
        return;
    std::uint8_t* p = buffer.data() + index * 4;
    if (coverage >= 1) {
        std::memcpy(p, colour.data(), 4);
        return;
    }
    const double keep = 1 - coverage;
    for (std::size_t c = 0; c < 4; ++c) {
        const double v = static_cast<double>(colour[c]) * coverage + static_cast<double>(p[c]) * keep;
        p[c] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
}

inline std::int64_t index_of(double floored) { return saturating_cast<std::int64_t>(floored); }

// A line in (major, minor) coordinates, the major axis the one it spans further, a0 <= a1.
struct MajorAxis {
    bool steep;
    double a0, b0, a1, b1;
};
inline MajorAxis along_major(double x0, double y0, double x1, double y1) {
    const bool steep = std::abs(y1 - y0) > std::abs(x1 - x0);
    double a0 = x0, b0 = y0, a1 = x1, b1 = y1;
    if (steep) {
        std::swap(a0, b0);
        std::swap(a1, b1);
    }
    if (a0 > a1) {
        std::swap(a0, a1);
        std::swap(b0, b1);
    }
    return {steep, a0, b0, a1, b1};
}

// The two end pixel pairs of a line along its major axis (a0 <= a1), each weighted by its gap; returns
// the first end's major position and minor coordinate and the last end's major position.
struct Ends {
    double A1, yend1, A2;
};
template <class Put>
Ends draw_ends(double a0, double b0, double a1, double b1, double gradient, Put& put) {
    const double A1 = floor_of(a0 + 0.5);
    const double yend1 = b0 + gradient * (A1 - a0);
    const double gap1 = A1 - (a0 + 0.5) + 1;
    const double B1 = floor_of(yend1);
    const double f1 = yend1 - B1;
    put(index_of(A1), B1, (1 - f1) * gap1);
    put(index_of(A1), B1 + 1, f1 * gap1);

    const double A2 = floor_of(a1 + 0.5);
    const double yend2 = b1 + gradient * (A2 - a1);
    const double gap2 = (a1 + 0.5) - A2;
    const double B2 = floor_of(yend2);
    const double f2 = yend2 - B2;
    put(index_of(A2), B2, (1 - f2) * gap2);
    put(index_of(A2), B2 + 1, f2 * gap2);
    return {A1, yend1, A2};
}

}  // namespace

void plot(std::span<std::uint8_t> buffer, std::size_t width, std::size_t height, const Colour& colour, double x,
          double y, double coverage) {
    blend(buffer, width, height, colour, index_of(std::floor(x)), index_of(std::floor(y)), coverage);
}

void draw_line_aa(std::span<std::uint8_t> buffer, std::size_t width, std::size_t height, const Colour& colour,
                  double x0, double y0, double x1, double y1) {
    if (std::abs(x0 - x1) < 1e-9 && std::abs(y0 - y1) < 1e-9) {
        plot(buffer, width, height, colour, x0, y0, 1.0);
        return;
    }
    const auto [steep, a0, b0, a1, b1] = along_major(x0, y0, x1, y1);
    // Every position and minor coordinate handed on is already whole, so flooring it again is the identity:
    // the pixel index is its saturated conversion, as plot would take it.
    auto put = [&](std::int64_t major, double minor, double coverage) {
        const std::int64_t m = index_of(minor);
        if (steep)
            blend(buffer, width, height, colour, m, major, coverage);
        else
            blend(buffer, width, height, colour, major, m, coverage);
    };
    const double gradient = std::abs(a1 - a0) > 1e-9 ? (b1 - b0) / (a1 - a0) : 0.0;
    // A line of gradient 0 (horizontal or vertical) keeps one minor coordinate all along: the running sum
    // below and the one product per position of the row walk are the same number, so the row walk, which
    // blends lines inside the bitmap in batches, draws exactly these pixels.
    if (gradient == 0) return draw_line_aa_rows(buffer, width, height, 0, height, colour, x0, y0, x1, y1);

    const auto [A1, yend1, A2] = draw_ends(a0, b0, a1, b1, gradient, put);

    // Interior positions A1 + 1 … A2 − 1, cut to the major positions a pixel can have: below the bitmap's
    // extent on that axis and, as a pixel index grows with either coordinate, below length / 4.
    const std::size_t extent = std::min(steep ? height : width, buffer.size() / 4);
    if (extent == 0) return;
    const double first = std::max(A1 + 1, 0.0);
    const double last = std::min(A2 - 1, static_cast<double>(extent - 1));
    if (!(first <= last)) return;  // also NaN ends
    // A walk from the first end keeps the running sum position by position; one that starts later (its
    // first end lies before the bitmap) takes the sum of the skipped gradients in one product.
    double intery = first == A1 + 1 ? yend1 : yend1 + gradient * (first - 1 - A1);
    // A non-finite minor coordinate stays non-finite and gives no coverage anywhere on the walk.
    if (!std::isfinite(intery)) return;
    // first and last are whole numbers in [0, extent), so the count fits.
    const auto begin = static_cast<std::int64_t>(first), end = static_cast<std::int64_t>(last);
    for (std::int64_t k = begin;; ++k) {
        intery += gradient;
        const double b = floor_of(intery);
        const double f = intery - b;
        put(k, b, 1 - f);
        put(k, b + 1, f);
        if (k == end) break;
    }
}

}  // namespace kelvane::image::wu_line

namespace kelvane::image::wu_line {
namespace {

// plot's blend on a pixel known to lie in the buffer, all four bytes at once where SSE2 is there (the
// same double operations, in the same order, as the byte loop).
class Paint {
public:
    explicit Paint(const Colour& colour) : colour_(colour) {
#if defined(__SSE2__)
        lo_ = _mm_set_pd(colour[1], colour[0]);
        hi_ = _mm_set_pd(colour[3], colour[2]);
#endif
    }
    void mix(std::uint8_t* p, double coverage) const {
        if (!(coverage > 0)) return;
        if (coverage >= 1) {
            std::memcpy(p, colour_.data(), 4);
            return;
        }
        const double keep = 1 - coverage;
#if defined(__SSE2__)
        std::int32_t word;
        std::memcpy(&word, p, 4);
        const __m128i zero = _mm_setzero_si128();
        const __m128i old = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
        const __m128d c = _mm_set1_pd(coverage), k = _mm_set1_pd(keep);
        const __m128d top = _mm_set1_pd(255.0), bottom = _mm_setzero_pd();
        auto channels = [&](__m128d paint, __m128i bytes) {
            const __m128d v = _mm_add_pd(_mm_mul_pd(paint, c), _mm_mul_pd(_mm_cvtepi32_pd(bytes), k));
            return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(v, bottom), top));
        };
        const __m128i lo = channels(lo_, old);
        const __m128i hi = channels(hi_, _mm_shuffle_epi32(old, _MM_SHUFFLE(3, 2, 3, 2)));
        __m128i out = _mm_unpacklo_epi64(lo, hi);
        out = _mm_packus_epi16(_mm_packs_epi32(out, out), zero);
        word = _mm_cvtsi128_si32(out);
        std::memcpy(p, &word, 4);
#else
        for (std::size_t i = 0; i < 4; ++i) {
            const double v = static_cast<double>(colour_[i]) * coverage + static_cast<double>(p[i]) * keep;
            p[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
#endif
    }

    // mix on the pixel word `word` for a coverage in [0, 1], where mix's two tests change nothing:
    // coverage 0 gives old·1 = old, coverage 1 gives colour·1 + old·0 = colour.  Nor does the clamp: the
    // blend lies in [0, 256), where truncation alone gives the byte.
    std::uint32_t mixed_unit(std::uint32_t word, double coverage) const {
        const double keep = 1 - coverage;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i old =
            _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<std::int32_t>(word)), zero), zero);
        const __m128d c = _mm_set1_pd(coverage), k = _mm_set1_pd(keep);
        const __m128d lo = _mm_add_pd(_mm_mul_pd(lo_, c), _mm_mul_pd(_mm_cvtepi32_pd(old), k));
        const __m128d hi = _mm_add_pd(_mm_mul_pd(hi_, c),
                                      _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(old, _MM_SHUFFLE(3, 2, 3, 2))), k));
        __m128i out = _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
        out = _mm_packus_epi16(_mm_packs_epi32(out, out), zero);
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(out));
#else
        std::uint8_t p[4];
        std::memcpy(p, &word, 4);
        for (std::size_t i = 0; i < 4; ++i)
            p[i] = static_cast<std::uint8_t>(static_cast<double>(colour_[i]) * coverage + static_cast<double>(p[i]) * keep);
        std::memcpy(&word, p, 4);
        return word;
#endif
    }
    void mix_unit(std::uint8_t* p, double coverage) const {
        std::uint32_t word;
        std::memcpy(&word, p, 4);
        word = mixed_unit(word, coverage);
        std::memcpy(p, &word, 4);
    }
    const Colour& colour() const { return colour_; }

private:
    Colour colour_;
#if defined(__SSE2__)
    __m128d lo_, hi_;
#endif
};

// Blends `count` pixels, `step` bytes apart from `p` on, at one coverage in [0, 1], as mix_unit would
// pixel by pixel: the blend depends on the old word alone, so a run over a ground of one colour computes
// it once.  Coverage 0 changes nothing.
void blend_level_run(const Paint& paint, std::uint8_t* p, std::int64_t step, std::int64_t count, double coverage) {
    if (!(coverage > 0)) return;
    std::uint32_t seen = 0, made = paint.mixed_unit(0, coverage);
    for (std::int64_t i = 0; i < count; ++i, p += step) {
        std::uint32_t old;
        std::memcpy(&old, p, 4);
        if (old != seen) seen = old, made = paint.mixed_unit(old, coverage);
        std::memcpy(p, &made, 4);
    }
}

// A batch of distinct pixels: where each lies, its coverage in [0, 1] and its word before the blend.
struct Batch {
    static constexpr std::size_t k_size = 32;
    std::uint8_t* where[k_size];
    double cover[k_size];
    std::uint32_t old[k_size];
};

void blend_batch_plain(const Paint& paint, Batch& b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t v = paint.mixed_unit(b.old[i], b.cover[i]);
        std::memcpy(b.where[i], &v, 4);
    }
}

#if defined(KELVANE_WU_AVX2)
// Paint::mixed_unit with the four channels in one register of four doubles: on each channel the same
// operations in the same order (the target has no fused multiply-add, so none is formed).
__attribute__((target("avx2"))) void blend_batch_avx2(const Paint& paint, Batch& b, std::size_t n) {
    std::uint32_t colour;
    std::memcpy(&colour, paint.colour().data(), 4);
    const __m256d ink = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<std::int32_t>(colour))));
    for (std::size_t i = 0; i < n; ++i) {
        const __m256d c = _mm256_set1_pd(b.cover[i]), k = _mm256_set1_pd(1 - b.cover[i]);
        const __m256d old =
            _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<std::int32_t>(b.old[i]))));
        const __m128i v = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(ink, c), _mm256_mul_pd(old, k)));
        const auto word = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(v, v), v)));
        std::memcpy(b.where[i], &word, 4);
    }
}

bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

std::atomic<bool> g_wide_blend{true};

using BlendBatch = void (*)(const Paint&, Batch&, std::size_t);
BlendBatch batch_blender() {
#if defined(KELVANE_WU_AVX2)
    static const bool avx2 = cpu_has_avx2();
    if (avx2 && g_wide_blend.load(std::memory_order_relaxed)) return blend_batch_avx2;
#endif
    return blend_batch_plain;
}

// draw_line_aa_rows of a line whose every pixel pair lies in the bitmap, the bitmap in the buffer and the
// rows in the window: the same pixels and blends without a bounds test.  All positions and minor
// coordinates are positive (floor_of is truncation there) and every coverage lies in [0, 1].  Ends on
// different positions blend each pixel of the line once, so the blends may run in any order: in batches
// whose words are all read before any is written, as a read right after a write to a pixel rows away
// waits on it (their addresses agree in the low bits).  Ends on one position keep the plain order.
void draw_inside(std::uint8_t* pixels, std::size_t width, const Paint& paint, bool steep, double a0, double b0,
                 double a1, double b1) {
    const double gradient = std::abs(a1 - a0) > 1e-9 ? (b1 - b0) / (a1 - a0) : 0.0;
    const auto w = static_cast<std::int64_t>(width);
    const std::int64_t minor_step = steep ? 1 : w, major_step = steep ? w : 1;
    auto pixel = [&](double major, double minor) {
        return pixels + 4 * (static_cast<std::int64_t>(major) * major_step + static_cast<std::int64_t>(minor) * minor_step);
    };
    // draw_ends' arithmetic.
    const double A1 = floor_of(a0 + 0.5);
    const double yend1 = b0 + gradient * (A1 - a0);
    const double gap1 = A1 - (a0 + 0.5) + 1;
    const double B1 = floor_of(yend1);
    const double f1 = yend1 - B1;
    const double A2 = floor_of(a1 + 0.5);
    const double yend2 = b1 + gradient * (A2 - a1);
    const double gap2 = (a1 + 0.5) - A2;
    const double B2 = floor_of(yend2);
    const double f2 = yend2 - B2;
    std::uint8_t* const p1 = pixel(A1, B1);
    std::uint8_t* const p2 = pixel(A2, B2);
    if (A1 == A2) {  // no interior
        paint.mix_unit(p1, (1 - f1) * gap1);
        paint.mix_unit(p1 + 4 * minor_step, f1 * gap1);
        paint.mix_unit(p2, (1 - f2) * gap2);
        paint.mix_unit(p2 + 4 * minor_step, f2 * gap2);
        return;
    }
    if (gradient == 0) {
        // One minor coordinate and one coverage pair all along; each pixel is still blended once.
        paint.mix_unit(p1, (1 - f1) * gap1);
        paint.mix_unit(p1 + 4 * minor_step, f1 * gap1);
        paint.mix_unit(p2, (1 - f2) * gap2);
        paint.mix_unit(p2 + 4 * minor_step, f2 * gap2);
        const double b = floor_of(yend1);
        const double f = yend1 - b;
        const auto count = static_cast<std::int64_t>(A2 - A1) - 1;
        std::uint8_t* const p = pixel(A1 + 1, b);
        blend_level_run(paint, p, 4 * major_step, count, 1 - f);
        blend_level_run(paint, p + 4 * minor_step, 4 * major_step, count, f);
        return;
    }
    const BlendBatch blend = batch_blender();
    Batch batch;
    std::size_t n = 0;
    auto add = [&](std::uint8_t* p, double coverage) {
        batch.where[n] = p;
        batch.cover[n] = coverage;
        std::memcpy(&batch.old[n], p, 4);
        ++n;
    };
    add(p1, (1 - f1) * gap1);
    add(p1 + 4 * minor_step, f1 * gap1);
    add(p2, (1 - f2) * gap2);
    add(p2 + 4 * minor_step, f2 * gap2);
    // Interior positions A1 + 1 … A2 − 1: k − A1 is a whole number j, counted exactly.
    const double end = A2 - A1;
    for (double j = 1; j < end; ++j) {
        const double m = yend1 + gradient * j;
        const double b = floor_of(m);
        const double f = m - b;
        std::uint8_t* const p = pixel(A1 + j, b);
        add(p, 1 - f);
        add(p + 4 * minor_step, f);
        if (n == Batch::k_size) {
            blend(paint, batch, n);
            n = 0;
        }
    }
    blend(paint, batch, n);
}

// The pixels two inside the bitmap's columns and the window's rows: a line with both ends there has
// every pixel pair inside, as the minor coordinate of each position lies within half a pixel of the
// ends' range (the gradient is at most 1 in size) and the end positions within half a pixel of the ends.
bool inside(std::size_t width, std::size_t row_begin, std::size_t row_end, double x0, double y0, double x1,
            double y1) {
    const double x_hi = static_cast<double>(width) - 3, y_lo = static_cast<double>(row_begin) + 2,
                 y_hi = static_cast<double>(row_end) - 3;
    // Comparisons with NaN are false.
    return x0 >= 2 && x1 >= 2 && x0 <= x_hi && x1 <= x_hi && y0 >= y_lo && y1 >= y_lo && y0 <= y_hi && y1 <= y_hi;
}

void draw_rows_plain(std::span<std::uint8_t> buffer, std::size_t width, std::size_t height, std::size_t row_begin,
                     std::size_t row_end, const Colour& colour, double x0, double y0, double x1, double y1);

}  // namespace

void allow_wide_blend(bool allow) { g_wide_blend.store(allow, std::memory_order_relaxed); }

void draw_line_aa_bounded(std::span<std::uint8_t> buffer, std::size_t width, std::size_t height,
                          const Colour& colour, double x0, double y0, double x1, double y1) {
    draw_rows_plain(buffer, width, height, 0, height, colour, x0, y0, x1, y1);
}

void draw_line_aa_rows(std::span<std::uint8_t> buffer, std::size_t width, std::size_t height, std::size_t row_begin,
                       std::size_t row_end, const Colour& colour, double x0, double y0, double x1, double y1) {
    row_end = std::min(row_end, height);
    if (row_begin < row_end && inside(width, row_begin, row_end, x0, y0, x1, y1) &&
        !(std::abs(x0 - x1) < 1e-9 && std::abs(y0 - y1) < 1e-9) &&
        static_cast<unsigned __int128>(width) * height <= buffer.size() / 4) {
        const auto [steep, a0, b0, a1, b1] = along_major(x0, y0, x1, y1);
        return draw_inside(buffer.data(), width, Paint(colour), steep, a0, b0, a1, b1);
    }
    draw_rows_plain(buffer, width, height, row_begin, row_end, colour, x0, y0, x1, y1);
}

namespace {

// The walk as first written, every pixel tested.
void draw_rows_plain(std::span<std::uint8_t> buffer, std::size_t width, std::size_t height, std::size_t row_begin,
                     std::size_t row_end, const Colour& colour, double x0, double y0, double x1, double y1) {
    row_end = std::min(row_end, height);
    if (row_begin >= row_end) return;
    const auto row_lo = static_cast<std::int64_t>(row_begin), row_hi = static_cast<std::int64_t>(row_end);
    if (std::abs(x0 - x1) < 1e-9 && std::abs(y0 - y1) < 1e-9) {
        const std::int64_t py = index_of(std::floor(y0));
        if (py >= row_lo && py < row_hi) plot(buffer, width, height, colour, x0, y0, 1.0);
        return;
    }
    const auto [steep, a0, b0, a1, b1] = along_major(x0, y0, x1, y1);
    const std::size_t pixels = buffer.size() / 4;
    // Whether every pixel of the bitmap lies in the buffer: then a pixel needs only the bitmap's bounds.
    const bool fits = static_cast<unsigned __int128>(width) * height <= pixels;
    const Paint paint(colour);
    auto put = [&](std::int64_t major, double minor, double coverage) {
        const std::int64_t m = index_of(minor);
        const std::int64_t x = steep ? m : major, y = steep ? major : m;
        if (y < row_lo || y >= row_hi) return;
        if (!fits) return blend(buffer, width, height, colour, x, y, coverage);
        if (x < 0 || static_cast<std::uint64_t>(x) >= width) return;
        paint.mix(buffer.data() + 4 * (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)), coverage);
    };
    const double gradient = std::abs(a1 - a0) > 1e-9 ? (b1 - b0) / (a1 - a0) : 0.0;

    const auto [A1, yend1, A2] = draw_ends(a0, b0, a1, b1, gradient, put);

    // Interior: every pixel lies below the bitmap's extent on its axis and below length / 4, and its row
    // in the window.  [major_lo, major_hi) and [minor_lo, minor_hi) are the pixel ranges on the two axes.
    const auto columns = static_cast<std::int64_t>(std::min(width, pixels));
    const auto rows = std::min(row_hi, static_cast<std::int64_t>(std::min(height, pixels)));
    const std::int64_t major_lo = steep ? row_lo : 0, major_hi = steep ? rows : columns;
    const std::int64_t minor_lo = steep ? 0 : row_lo, minor_hi = steep ? columns : rows;
    if (major_lo >= major_hi || minor_lo >= minor_hi) return;
    if (!std::isfinite(A1) || !std::isfinite(yend1) || !std::isfinite(gradient)) return;  // no finite minor
    const double first = std::max(A1 + 1, static_cast<double>(major_lo));
    const double last = std::min(A2 - 1, static_cast<double>(major_hi - 1));
    if (!(first <= last)) return;
    const double below = static_cast<double>(minor_lo - 1), beyond = static_cast<double>(minor_hi);
    auto minor_at = [&](std::int64_t k) { return yend1 + gradient * (static_cast<double>(k) - A1); };
    // -1 below the pixels a pair (b, b + 1) can touch, 0 where it can touch one, +1 beyond.  Rounding is
    // monotone, so along the walk the side moves one way only (or stays): the visible positions are one
    // run, found exactly by bisection.
    const double sign = gradient < 0 ? -1.0 : 1.0;
    auto side = [&](std::int64_t k) {
        const double m = minor_at(k);
        return (m < below ? -1.0 : m >= beyond ? 1.0 : 0.0) * sign;
    };
    std::int64_t lo = static_cast<std::int64_t>(first), hi = static_cast<std::int64_t>(last);
    if (side(lo) < 0) {  // the first position with side >= 0
        std::int64_t a = lo, b = hi + 1;  // side(a) < 0, side(b) >= 0 (b past the end counts so)
        while (b - a > 1) {
            const std::int64_t mid = a + (b - a) / 2;
            (side(mid) < 0 ? a : b) = mid;
        }
        lo = b;
    }
    if (lo > hi) return;
    if (side(hi) > 0) {  // the last position with side <= 0
        std::int64_t a = lo - 1, b = hi;  // side(a) <= 0 (a before the start counts so), side(b) > 0
        while (b - a > 1) {
            const std::int64_t mid = a + (b - a) / 2;
            (side(mid) > 0 ? b : a) = mid;
        }
        hi = a;
    }
    if (lo > hi || side(lo) != 0) return;
    if (!fits) {  // a short buffer: every pixel checked
        for (std::int64_t k = lo; k <= hi; ++k) {
            const double m = minor_at(k);
            const double b = floor_of(m);
            const double f = m - b;
            put(k, b, 1 - f);
            put(k, b + 1, f);
        }
        return;
    }
    // Every position of the run lies in the major range and every minor coordinate in
    // [minor_lo − 1, minor_hi): only the minor side of each pixel needs a test.
    const auto w = static_cast<std::int64_t>(width);
    // Stepping one minor pixel: the next column of a steep line, the next row of a shallow one.
    const std::int64_t minor_step = steep ? 1 : w;
    if (gradient == 0) {  // one minor coordinate, so the same pixel pair tests and coverages all along
        const double m = minor_at(lo);
        const double b = floor_of(m);
        const double f = m - b;
        const auto bi = static_cast<std::int64_t>(b);
        const std::int64_t lower = steep ? lo * w + bi : bi * w + lo, step = 4 * (steep ? w : 1);
        if (bi >= minor_lo) blend_level_run(paint, buffer.data() + 4 * lower, step, hi - lo + 1, 1 - f);
        if (bi < minor_hi - 1) blend_level_run(paint, buffer.data() + 4 * (lower + minor_step), step, hi - lo + 1, f);
        return;
    }
    for (std::int64_t k = lo; k <= hi; ++k) {
        const double m = minor_at(k);
        const double b = floor_of(m);
        const double f = m - b;
        const auto bi = static_cast<std::int64_t>(b);  // in [minor_lo − 1, minor_hi)
        const std::int64_t lower = steep ? k * w + bi : bi * w + k;
        if (bi >= minor_lo) paint.mix(buffer.data() + 4 * lower, 1 - f);
        if (bi < minor_hi - 1) paint.mix(buffer.data() + 4 * (lower + minor_step), f);
    }
}

}  // namespace
}  // namespace kelvane::image::wu_line
