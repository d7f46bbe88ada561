#include "image/dither.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/row_bands.hpp"
#include "image/srgb.hpp"
#include "lib/numbers.hpp"

namespace kelvane::image::dither {

const DiffusionKernel FLOYD_STEINBERG{{{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}, 16.0f};
const DiffusionKernel JARVIS_JUDICE_NINKE{{{1, 0, 7}, {2, 0, 5}, {-2, 1, 3}, {-1, 1, 5}, {0, 1, 7}, {1, 1, 5},
                                           {2, 1, 3}, {-2, 2, 1}, {-1, 2, 3}, {0, 2, 5}, {1, 2, 3}, {2, 2, 1}},
                                          48.0f};
const DiffusionKernel STUCKI{{{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2},
                              {-2, 2, 1}, {-1, 2, 2}, {0, 2, 4}, {1, 2, 2}, {2, 2, 1}},
                             42.0f};
const DiffusionKernel BURKES{{{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}}, 32.0f};
const DiffusionKernel SIERRA{{{1, 0, 5}, {2, 0, 3}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 5}, {1, 1, 4}, {2, 1, 2},
                              {-1, 2, 2}, {0, 2, 3}, {1, 2, 2}},
                             32.0f};
const DiffusionKernel SIERRA_2ROW{{{1, 0, 4}, {2, 0, 3}, {-2, 1, 1}, {-1, 1, 2}, {0, 1, 3}, {1, 1, 2}, {2, 1, 1}},
                                  16.0f};
const DiffusionKernel SIERRA_LITE{{{1, 0, 2}, {-1, 1, 1}, {0, 1, 1}}, 4.0f};
const DiffusionKernel ATKINSON{{{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}}, 8.0f};

const DiffusionKernel* diffusion_kernel_by_name(std::string_view name) {
    struct Named {
        std::string_view name;
        const DiffusionKernel* kernel;
    };
    static const Named table[] = {
        {"floyd_steinberg", &FLOYD_STEINBERG}, {"atkinson", &ATKINSON},
        {"stucki", &STUCKI},                   {"jarvis_judice_ninke", &JARVIS_JUDICE_NINKE},
        {"sierra", &SIERRA},                   {"sierra_2row", &SIERRA_2ROW},
        {"sierra_lite", &SIERRA_LITE},         {"burkes", &BURKES},
    };
    for (const Named& n : table)
        if (n.name == name) return n.kernel;
    return nullptr;
}

namespace {

// width × height, or a failure when it overflows or a buffer is shorter.
std::expected<std::size_t, KelvaneError> checked_count(std::size_t width, std::size_t height, std::size_t in,
                                                       std::size_t out, const char* what) {
    if (height != 0 && width > std::numeric_limits<std::size_t>::max() / height)
        return fail(KelvaneError::image_error("image size overflows"));
    const std::size_t n = width * height;
    if (in < n || out < n) return fail(KelvaneError::image_error(what));
    return n;
}

// o[x] = 1 where g[x] ≤ cut[x] (0 where `invert`), else the other bit.
void ordered_row(const std::uint8_t* g, const std::int16_t* cut, std::size_t width, bool invert, std::uint8_t* o) {
    std::size_t x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i bit = _mm_set1_epi8(1), flip = _mm_set1_epi8(invert ? 0 : 1);
    for (; x + 16 <= width; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
        const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
        const __m128i light_lo = _mm_cmpgt_epi16(lo, _mm_loadu_si128(reinterpret_cast<const __m128i*>(cut + x)));
        const __m128i light_hi = _mm_cmpgt_epi16(hi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(cut + x + 8)));
        const __m128i light = _mm_and_si128(_mm_packs_epi16(light_lo, light_hi), bit);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), _mm_xor_si128(light, flip));
    }
#endif
    for (; x < width; ++x) o[x] = ((g[x] <= cut[x]) != invert) ? 1 : 0;
}

// e × 7 × 0.0625 in floats, rounded after each product.  Scaling by 0.0625 is exact unless the result
// is subnormal, and e × 7 overflows only for |e| above 2¹²⁴, so inside those bounds one product by 0.4375
// gives the same float with one rounding less on the pixel loop's chain of dependent operations.
inline float seven_sixteenths(float e) {
    const float m = std::fabs(e);
    if ((m >= 0x1p-100f && m <= 0x1p100f) || e == 0.0f) [[likely]]
        return e * 0.4375f;
    return e * 7.0f * 0.0625f;
}

}  // namespace

Status apply_error_diffusion_dither(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                                    const DiffusionKernel& kernel, bool invert, bool serpentine,
                                    std::span<std::uint8_t> out) {
    auto count = checked_count(width, height, gray.size(), out.size(), "gray or out buffer smaller than the image");
    if (!count) return std::unexpected(count.error());
    if (width == 0 || height == 0) return {};
    struct Lower {
        std::ptrdiff_t dx;
        std::size_t dy;
        float fraction;
    };
    float f1 = 0.0f, f2 = 0.0f;
    std::vector<Lower> lower;
    std::size_t pad = 0, extra = 0;
    for (const DiffusionEntry& e : kernel.entries) {
        const float fraction = static_cast<float>(e.weight) / kernel.divisor;
        if (e.dy == 0) {
            if (e.dx == 1) f1 = fraction;
            else if (e.dx == 2) f2 = fraction;
            continue;
        }
        lower.push_back({e.dx, static_cast<std::size_t>(e.dy), fraction});
        pad = std::max<std::size_t>(pad, static_cast<std::size_t>(std::abs(e.dx)));
        extra = std::max<std::size_t>(extra, static_cast<std::size_t>(e.dy));
    }
    // Rows y .. y + extra are the live window, in a ring of extra + 1 rows with `pad` columns either side.
    // Each row starts as the linear values of its bytes and takes its errors in scan order, as a whole
    // image of floats would, with memory for the window only.
    const std::size_t stride = width + 2 * pad;
    constexpr std::size_t k_max = std::numeric_limits<std::size_t>::max() / sizeof(float);
    if (width > k_max - 2 * pad || stride > k_max / (extra + 1)) throw std::bad_alloc();
    const std::size_t ring = extra + 1;
    std::vector<float> grid(stride * ring, 0.0f);
    const auto& lut = srgb::SRGB_TO_LINEAR();
    auto window_row = [&](std::size_t y) { return grid.data() + (y % ring) * stride + pad; };
    auto load = [&](std::size_t y) {
        float* row = window_row(y);
        std::fill(row - pad, row + width + pad, 0.0f);
        if (y >= height) return;
        const std::uint8_t* g = gray.data() + y * width;
        for (std::size_t x = 0; x < width; ++x) row[x] = lut[g[x]];
    };
    for (std::size_t y = 0; y < ring; ++y) load(y);
    std::vector<float> buffer(width + 2), error(width);
    std::vector<std::uint8_t> bits(width);
    for (std::size_t y = 0; y < height; ++y) {
        const bool reversed = serpentine && (y % 2 == 1);
        float* row = window_row(y);
        if (reversed) std::reverse_copy(row, row + width, buffer.begin());
        else std::copy(row, row + width, buffer.begin());
        buffer[width] = 0.0f;
        buffer[width + 1] = 0.0f;
        for (std::size_t j = 0; j < width; ++j) {
            const float v = buffer[j];
            const bool dark = v < 0.5f;
            const float e = dark ? v : v - 1.0f;
            bits[j] = dark ? 1 : 0;
            error[j] = e;
            buffer[j + 1] += e * f1;
            buffer[j + 2] += e * f2;
        }
        if (reversed) {
            std::reverse(bits.begin(), bits.end());
            std::reverse(error.begin(), error.end());
        }
        std::uint8_t* o = out.data() + y * width;
        for (std::size_t x = 0; x < width; ++x) o[x] = invert ? static_cast<std::uint8_t>(1 - bits[x]) : bits[x];
        for (const Lower& l : lower) {
            const std::ptrdiff_t offset = reversed ? -l.dx : l.dx;
            float* target = window_row(y + l.dy) + offset;
            for (std::size_t x = 0; x < width; ++x) target[x] += error[x] * l.fraction;
        }
        load(y + ring);
    }
    return {};
}

Status apply_floyd_steinberg_dither(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                                    bool invert, std::span<std::uint8_t> out) {
    // A short gray is allowed here: the missing pixels stay black.
    auto count = checked_count(width, height, std::numeric_limits<std::size_t>::max(), out.size(),
                               "out buffer smaller than the image");
    if (!count) return std::unexpected(count.error());
    const std::size_t n = *count;
    if (n == 0) return {};
    // Two rows of floats: the row being decided, and the next one, which starts as the linear values of
    // its bytes and takes its errors in scan order.  Each row's pixels are decided with the running value
    // of the next pixel held in a register (the same sums in the same order as updating the row cell).
    std::vector<float> rows(2 * width);
    float* current = rows.data();
    float* following = rows.data() + width;
    const auto& lut = srgb::SRGB_TO_LINEAR();
    const std::size_t filled = std::min(gray.size(), n);
    auto load = [&](float* row, std::size_t y) {
        const std::size_t first = y * width;
        const std::size_t end = std::min(filled, first + width);
        std::size_t x = 0;
        for (; first + x < end; ++x) row[x] = lut[gray[first + x]];
        std::fill(row + x, row + width, 0.0f);
    };
    load(current, 0);
    const std::uint8_t dark_bit = invert ? 0 : 1, light_bit = invert ? 1 : 0;
    for (std::size_t y = 0; y < height; ++y) {
        const float* row = current;
        float* next = following;
        std::uint8_t* o = out.data() + y * width;
        float v = row[0];
        if (y + 1 < height) {
            load(next, y + 1);
            // The three cells of the next row that pixel x feeds stay in registers too; each receives its
            // sums in scan order (from x + 1's left neighbour, from above, from the right) before it is
            // stored.
            float left = 0.0f, below = next[0], right = 0.0f;
            for (std::size_t x = 0; x < width; ++x) {
                const bool dark = v < 0.5f;
                o[x] = dark ? dark_bit : light_bit;
                const float e = dark ? v : v - 1.0f;
                const bool ahead = x + 1 < width;
                if (ahead) v = row[x + 1] + seven_sixteenths(e);
                if (x >= 1) {
                    left += e * 3.0f * 0.0625f;
                    next[x - 1] = left;
                }
                below += e * 5.0f * 0.0625f;
                if (ahead) right = next[x + 1] + e * 1.0f * 0.0625f;
                left = below;
                below = right;
            }
            next[width - 1] = left;
        } else {
            for (std::size_t x = 0; x < width; ++x) {
                const bool dark = v < 0.5f;
                o[x] = dark ? dark_bit : light_bit;
                const float e = dark ? v : v - 1.0f;
                if (x + 1 < width) v = row[x + 1] + seven_sixteenths(e);
            }
        }
        std::swap(current, following);
    }
    return {};
}

Status apply_bayer_dither(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                          std::span<const float> matrix, std::size_t n, bool invert, std::size_t cell_size,
                          std::span<std::uint8_t> out) {
    auto count = checked_count(width, height, gray.size(), out.size(), "gray or out buffer smaller than the image");
    if (!count) return std::unexpected(count.error());
    if (n == 0 || cell_size == 0) return fail(KelvaneError::image_error("bayer matrix and cell size must be non-empty"));
    if (n > std::numeric_limits<std::size_t>::max() / n || matrix.size() < n * n)
        return fail(KelvaneError::image_error("bayer matrix holds fewer than n x n values"));
    if (width == 0 || height == 0) return {};
    const float scale = 255.0f / static_cast<float>(n * n);
    // g ≤ t for a byte g is g ≤ cut(t): the largest byte not above t, or -1 when no byte is (t negative or
    // NaN).  Each pattern row holds the cut of every column, the row repeating with period n × cell_size,
    // so the pixel loop is one comparison with no division.
    std::vector<std::int16_t> cuts(n * n);
    for (std::size_t i = 0; i < n * n; ++i) {
        const float t = matrix[i] * scale;
        cuts[i] = !(t >= 0.0f) ? std::int16_t{-1} : t >= 255.0f ? std::int16_t{255} : static_cast<std::int16_t>(t);
    }
    // Pattern rows: the cut of every column, one period built column by column, then copied.
    const std::size_t period = n <= std::numeric_limits<std::size_t>::max() / cell_size ? n * cell_size : width;
    auto build = [&](std::size_t my, std::int16_t* pattern) {
        const std::int16_t* crow = cuts.data() + my * n;
        const std::size_t first = std::min(period, width);
        std::size_t mx = 0, run = 0;
        for (std::size_t x = 0; x < first; ++x) {
            pattern[x] = crow[mx];
            if (++run == cell_size) {
                run = 0;
                ++mx;
            }
        }
        for (std::size_t done = first; done < width;) {
            const std::size_t k = std::min(done, width - done);
            std::copy(pattern, pattern + k, pattern + done);
            done += k;
        }
    };
    // Every pattern row in use built up front when they fit in a few megabytes; otherwise each band
    // rebuilds its current one.
    const std::size_t rows_used = std::min(n, height / cell_size + (height % cell_size != 0));
    const bool keep_all = rows_used <= (std::size_t{1} << 22) / width;
    std::vector<std::int16_t> patterns(keep_all ? rows_used * width : 0);
    if (keep_all)
        for (std::size_t my = 0; my < rows_used; ++my) build(my, patterns.data() + my * width);
    for_row_bands(width, height, [&](std::size_t y0, std::size_t y1) {
        std::vector<std::int16_t> own(keep_all ? 0 : width);
        std::size_t own_row = n;  // none yet
        std::size_t my = (y0 / cell_size) % n, in_cell = y0 % cell_size;
        for (std::size_t y = y0; y < y1; ++y) {
            const std::int16_t* pattern = patterns.data() + my * width;
            if (!keep_all) {
                if (own_row != my) build(my, own.data());
                own_row = my;
                pattern = own.data();
            }
            ordered_row(gray.data() + y * width, pattern, width, invert, out.data() + y * width);
            if (++in_cell == cell_size) {
                in_cell = 0;
                if (++my == n) my = 0;
            }
        }
    });
    return {};
}

namespace {
}

const std::vector<double>& SPOT_CDF() {
    static const std::vector<double> cdf = [] {
        std::vector<double> v;
        v.reserve(65536);
        for (int j = 0; j < 256; ++j)
            for (int k = 0; k < 256; ++k)
                v.push_back((std::cos(k_two_pi * ((k + 0.5) * 0.00390625)) +
                             std::cos(k_two_pi * ((j + 0.5) * 0.00390625))) *
                                0.25 +
                            0.5);
        std::sort(v.begin(), v.end());
        return v;
    }();
    return cdf;
}

// Ranks of the 45°-turned round-dot spot over an 8 × 8 tile, largest spot value first; ties are decided
// by the last bits of the cosines, so the table is stored rather than recomputed.
const std::array<std::uint8_t, 64> NEWSPRINT_MATRIX = {
    1,  8,  46, 58, 62, 54, 20, 2,  9,  26, 34, 47, 52, 35, 29, 14, 48, 36, 30, 15, 16, 27,
    32, 49, 59, 50, 17, 3,  4,  10, 42, 56, 63, 53, 18, 5,  0,  11, 40, 60, 55, 37, 28, 12,
    13, 24, 38, 43, 21, 31, 33, 44, 41, 39, 25, 22, 6,  19, 51, 57, 61, 45, 23, 7,
};

namespace {

// cos(a) for |a| < k_near_cos_range within 3e-8 of the exact value: the argument reduced by multiples
// of π/2 (π/2 as a 33-bit head, whose product by the multiple is exact, and its tail), then Taylor
// polynomials on [−π/4, π/4] whose first omitted terms stay below 2.5e-8; the quadrant picks and signs
// the polynomial without a branch.  A spot from two of them is within 1.3e-8 of std::cos's.
constexpr double k_near_cos_range = 1e6;
constexpr double k_spot_slack = 1e-7;

inline double near_cos(double a) {
    constexpr double two_over_pi = 2 / k_pi;
    constexpr double p1 = 1.5707963267341256, p2 = 6.077100506506192e-11;
    const double t = a * two_over_pi;
    const auto q = static_cast<std::int64_t>(t + (t >= 0.0 ? 0.5 : -0.5));
    const double k = static_cast<double>(q);
    const double r = (a - k * p1) - k * p2;
    const double r2 = r * r;
    const double cos_r = 1.0 + r2 * (-0.5 + r2 * (1.0 / 24 + r2 * (-1.0 / 720 + r2 * (1.0 / 40320))));
    const double sin_r = r * (1.0 + r2 * (-1.0 / 6 + r2 * (1.0 / 120 + r2 * (-1.0 / 5040 + r2 * (1.0 / 362880)))));
    // Quadrants 0..3 give cos r, −sin r, −cos r, sin r.
    const std::uint64_t odd = std::uint64_t{0} - static_cast<std::uint64_t>(q & 1);
    const std::uint64_t sign = static_cast<std::uint64_t>((q + 1) & 2) << 62;
    const std::uint64_t bits = ((std::bit_cast<std::uint64_t>(sin_r) & odd) |
                                (std::bit_cast<std::uint64_t>(cos_r) & ~odd)) ^ sign;
    return std::bit_cast<double>(bits);
}

}  // namespace

Status apply_halftone_dither(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height, bool invert,
                             std::span<std::uint8_t> out, double cell_size_mm, double angle_degrees,
                             double pixels_per_mm_x, double pixels_per_mm_y) {
    auto count = checked_count(width, height, gray.size(), out.size(), "gray or out buffer smaller than the image");
    if (!count) return std::unexpected(count.error());
    double c = cell_size_mm;
    if (!(c > 0)) c = 1.0 / std::max(pixels_per_mm_x, pixels_per_mm_y);
    const double theta = angle_degrees * (k_pi / 180);
    const double s = std::sin(theta), co = std::cos(theta);
    if (width == 0 || height == 0) return {};
    const std::vector<double>& cdf = SPOT_CDF();
    const double cc = co / c, sc = s / c;
    // A pixel is dark when (rank + 0.5) / 65536 > g / 255, rank being the count of cdf entries below its
    // spot value; the left side grows with rank, so the pixel is dark exactly when rank ≥ need[g], that is
    // when spot > bound[g] = cdf[need[g] − 1] (−∞ when need[g] is 0).  The spot is first taken from near_cos, within k_spot_slack of the
    // exact one; only a spot that close to its bound is computed with std::cos.
    std::array<double, 256> bound;
    std::array<bool, 256> always;
    std::size_t need = 0;  // grows with g
    for (std::size_t g = 0; g < 256; ++g) {
        const double level = static_cast<double>(g) / 255.0;
        while (need < cdf.size() && !((static_cast<double>(need) + 0.5) / 65536.0 > level)) ++need;
        always[g] = need == 0;
        bound[g] = need == 0 ? -std::numeric_limits<double>::infinity() : cdf[need - 1];
    }
    auto exact_spot = [&](double u, double v) {
        return (std::cos(k_two_pi * u) + std::cos(k_two_pi * v)) * 0.25 + 0.5;
    };
    // X·cc and X·sc of each column, the same products the pixel formula takes.
    std::vector<double> xc(width), xs(width);
    for (std::size_t x = 0; x < width; ++x) {
        const double X = (static_cast<double>(x) + 0.5) / pixels_per_mm_x;
        xc[x] = X * cc;
        xs[x] = X * sc;
    }
    for_row_bands(width, height, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            const double Y = (static_cast<double>(y) + 0.5) / pixels_per_mm_y;
            const double yc = Y * cc, ys = Y * sc;
            const std::uint8_t* g = gray.data() + y * width;
            std::uint8_t* o = out.data() + y * width;
            for (std::size_t x = 0; x < width; ++x) {
                const double u = xc[x] + ys;
                const double v = yc - xs[x];
                const double a = k_two_pi * u, b = k_two_pi * v;
                const double lim = bound[g[x]];
                bool dark;
                if (std::fabs(a) < k_near_cos_range && std::fabs(b) < k_near_cos_range) [[likely]] {
                    // No branch on the outcome, which follows the image: only on the rare close call.
                    const double near = (near_cos(a) + near_cos(b)) * 0.25 + 0.5;
                    dark = near > lim;
                    if (std::fabs(near - lim) <= k_spot_slack) [[unlikely]]
                        dark = exact_spot(u, v) > lim;
                } else {
                    dark = always[g[x]] || exact_spot(u, v) > lim;  // a NaN spot has rank 0
                }
                o[x] = (dark != invert) ? 1 : 0;
            }
        }
    });
    return {};
}

Status apply_newsprint_dither(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height,
                              std::size_t cell_size, bool invert, double pixels_per_mm_x, double pixels_per_mm_y,
                              std::span<std::uint8_t> out) {
    auto count = checked_count(width, height, gray.size(), out.size(), "gray or out buffer smaller than the image");
    if (!count) return std::unexpected(count.error());
    const std::size_t cx = cell_size == 0 ? 1 : cell_size;
    const double r = std::round(pixels_per_mm_y * static_cast<double>(cx) / pixels_per_mm_x);
    std::size_t cy = 0;
    if (r > 0) cy = r >= 18446744073709551616.0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(r);
    if (cy == 0) cy = 1;
    if (width == 0 || height == 0) return {};
    double thresholds[64];
    for (int i = 0; i < 64; ++i) thresholds[i] = ((NEWSPRINT_MATRIX[i] + 0.5) * (-0.015625) + 1) * 255;
    for (std::size_t y = 0; y < height; ++y) {
        const double* trow = thresholds + ((y / cy) % 8) * 8;
        const std::uint8_t* g = gray.data() + y * width;
        std::uint8_t* o = out.data() + y * width;
        for (std::size_t x = 0; x < width; ++x) {
            const bool dark = trow[(x / cx) % 8] > static_cast<double>(g[x]);
            o[x] = (dark != invert) ? 1 : 0;
        }
    }
    return {};
}

Status apply_minimum_run_length(std::span<std::uint8_t> image, std::size_t width, std::size_t height,
                                std::size_t min_run_length) {
    auto count = checked_count(width, height, image.size(), image.size(), "image buffer smaller than the image");
    if (!count) return std::unexpected(count.error());
    if (width == 0 || min_run_length <= 1) return {};
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* row = image.data() + y * width;
        std::size_t x = 0;
        while (x < width) {
            if (row[x] != 1) {
                ++x;
                continue;
            }
            std::size_t end = x;
            while (end < width && row[end] == 1) ++end;
            if (end - x < min_run_length) std::fill(row + x, row + end, std::uint8_t{0});
            x = end;
        }
    }
    return {};
}

}  // namespace kelvane::image::dither
