#include "image/dither.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "image/srgb.hpp"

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
    const std::size_t stride = width + 2 * pad;
    constexpr std::size_t k_max = std::numeric_limits<std::size_t>::max() / sizeof(float);
    if (width > k_max - 2 * pad || height > k_max - extra || stride > k_max / (height + extra))
        throw std::bad_alloc();
    std::vector<float> grid(stride * (height + extra), 0.0f);
    const auto& lut = srgb::SRGB_TO_LINEAR();
    for (std::size_t y = 0; y < height; ++y) {
        float* row = grid.data() + y * stride + pad;
        const std::uint8_t* g = gray.data() + y * width;
        for (std::size_t x = 0; x < width; ++x) row[x] = lut[g[x]];
    }
    std::vector<float> buffer(width + 2), error(width);
    std::vector<std::uint8_t> bits(width);
    for (std::size_t y = 0; y < height; ++y) {
        const bool reversed = serpentine && (y % 2 == 1);
        float* row = grid.data() + y * stride + pad;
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
            float* target = grid.data() + (y + l.dy) * stride + pad + offset;
            for (std::size_t x = 0; x < width; ++x) target[x] += error[x] * l.fraction;
        }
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
    // One float image; each row's pixels are decided with the running value of the next pixel held in a
    // register (the same sums in the same order as updating the image cell), and written out at once.
    std::unique_ptr<float[]> image(new float[n]);
    const auto& lut = srgb::SRGB_TO_LINEAR();
    const std::size_t filled = std::min(gray.size(), n);
    for (std::size_t i = 0; i < filled; ++i) image[i] = lut[gray[i]];
    std::fill(image.get() + filled, image.get() + n, 0.0f);
    const std::uint8_t dark_bit = invert ? 0 : 1, light_bit = invert ? 1 : 0;
    for (std::size_t y = 0; y < height; ++y) {
        const float* row = image.get() + y * width;
        float* next = image.get() + (y + 1) * width;
        std::uint8_t* o = out.data() + y * width;
        float v = row[0];
        if (y + 1 < height) {
            // The three cells of the next row that pixel x feeds stay in registers too; each receives its
            // sums in scan order (from x + 1's left neighbour, from above, from the right) before it is
            // stored.
            float left = 0.0f, below = next[0], right = 0.0f;
            for (std::size_t x = 0; x < width; ++x) {
                const bool dark = v < 0.5f;
                o[x] = dark ? dark_bit : light_bit;
                const float e = dark ? v : v - 1.0f;
                const bool ahead = x + 1 < width;
                if (ahead) v = row[x + 1] + e * 7.0f * 0.0625f;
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
                if (x + 1 < width) v = row[x + 1] + e * 7.0f * 0.0625f;
            }
        }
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
    for (std::size_t y = 0; y < height; ++y) {
        const float* mrow = matrix.data() + ((y / cell_size) % n) * n;
        const std::uint8_t* g = gray.data() + y * width;
        std::uint8_t* o = out.data() + y * width;
        for (std::size_t x = 0; x < width; ++x) {
            const float t = mrow[(x / cell_size) % n] * scale;
            const bool dark = static_cast<float>(g[x]) <= t;
            o[x] = (dark != invert) ? 1 : 0;
        }
    }
    return {};
}

namespace {
constexpr double k_two_pi = 6.283185307179586;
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

// Where the spot values of each 1/2¹⁶ step of 0..1 start in SPOT_CDF: the count of entries strictly below
// s lies between the starts of s's step and the next one, so the search covers at most a few hundred entries, not 65,536.
// s × 2¹⁶ is exact, so the step of s is exact too.
constexpr std::size_t k_spot_steps = 65536;
using SpotIndex = std::vector<std::uint32_t>;

const SpotIndex& spot_index() {
    static const SpotIndex index = [] {
        const std::vector<double>& cdf = SPOT_CDF();
        SpotIndex starts(k_spot_steps + 2);
        for (std::size_t b = 0; b <= k_spot_steps + 1; ++b)
            starts[b] = static_cast<std::uint32_t>(
                std::lower_bound(cdf.begin(), cdf.end(), static_cast<double>(b) / k_spot_steps) - cdf.begin());
        return starts;
    }();
    return index;
}

// The number of SPOT_CDF entries strictly below s.
std::size_t spot_rank(const std::vector<double>& cdf, const SpotIndex& index, double s) {
    if (!(s >= 0.0 && s <= 1.0)) return static_cast<std::size_t>(std::lower_bound(cdf.begin(), cdf.end(), s) - cdf.begin());
    const auto b = static_cast<std::size_t>(s * static_cast<double>(k_spot_steps));
    const double* first = std::lower_bound(cdf.data() + index[b], cdf.data() + index[b + 1], s);
    return static_cast<std::size_t>(first - cdf.data());
}

}  // namespace

Status apply_halftone_dither(std::span<const std::uint8_t> gray, std::size_t width, std::size_t height, bool invert,
                             std::span<std::uint8_t> out, double cell_size_mm, double angle_degrees,
                             double pixels_per_mm_x, double pixels_per_mm_y) {
    auto count = checked_count(width, height, gray.size(), out.size(), "gray or out buffer smaller than the image");
    if (!count) return std::unexpected(count.error());
    double c = cell_size_mm;
    if (!(c > 0)) c = 1.0 / std::max(pixels_per_mm_x, pixels_per_mm_y);
    const double theta = angle_degrees * 0.017453292519943295;
    const double s = std::sin(theta), co = std::cos(theta);
    if (width == 0 || height == 0) return {};
    const std::vector<double>& cdf = SPOT_CDF();
    const SpotIndex& index = spot_index();
    const double cc = co / c, sc = s / c;
    for (std::size_t y = 0; y < height; ++y) {
        const double Y = (static_cast<double>(y) + 0.5) / pixels_per_mm_y;
        const std::uint8_t* g = gray.data() + y * width;
        std::uint8_t* o = out.data() + y * width;
        for (std::size_t x = 0; x < width; ++x) {
            const double X = (static_cast<double>(x) + 0.5) / pixels_per_mm_x;
            const double u = X * cc + Y * sc;
            const double v = Y * cc - X * sc;
            const double spot = (std::cos(k_two_pi * u) + std::cos(k_two_pi * v)) * 0.25 + 0.5;
            const auto rank = static_cast<double>(spot_rank(cdf, index, spot));
            const double t = (rank + 0.5) / 65536.0;
            const bool dark = t > static_cast<double>(g[x]) / 255.0;
            o[x] = (dark != invert) ? 1 : 0;
        }
    }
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
