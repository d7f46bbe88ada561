// The dither kernels against straightforward forms of the same arithmetic (a whole float image for error
// diffusion, a division per pixel for the ordered screen, std::cos and a search of the spot table per
// pixel for the halftone): every output byte must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "image/dither.hpp"
#include "image/srgb.hpp"

namespace test_image_dither_reference {

namespace kd = kelvane::image::dither;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps the whole image as one float grid in linear light. Each row is thresholded in a working
// copy, and its errors are added to the rows below once the row is finished. Float sums depend on
// their order, so reordering these additions could change output bytes.
Bytes reference_error_diffusion(const Bytes& gray, std::size_t width, std::size_t height,
                                const kd::DiffusionKernel& kernel, bool invert, bool serpentine) {
    struct Lower {
        std::ptrdiff_t dx;
        std::size_t dy;
        float fraction;
    };
    float f1 = 0.0f, f2 = 0.0f;
    std::vector<Lower> lower;
    std::size_t pad = 0, extra = 0;
    // Entries of the current row become f1 and f2, the shares for one and two pixels ahead; those
    // of later rows go to lower. Weights become fractions first, so each share is a single product
    // of error and fraction with its own rounding.
    for (const kd::DiffusionEntry& e : kernel.entries) {
        const float fraction = static_cast<float>(e.weight) / kernel.divisor;
        if (e.dy == 0) {
            if (e.dx == 1) f1 = fraction;
            else if (e.dx == 2) f2 = fraction;
            continue;
        }
        lower.push_back({e.dx, static_cast<std::size_t>(e.dy), fraction});
        // The margins catch error that falls outside the image, so the spreading loop needs no
        // bounds tests: a reach of 2 at width 9 gives a stride of 13, and the extra rows lie under
        // the last image row.
        pad = std::max<std::size_t>(pad, static_cast<std::size_t>(std::abs(e.dx)));
        extra = std::max<std::size_t>(extra, static_cast<std::size_t>(e.dy));
    }
    const std::size_t stride = width + 2 * pad;
    std::vector<float> grid(stride * (height + extra), 0.0f);
    const auto& lut = kelvane::image::srgb::SRGB_TO_LINEAR();
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) grid[y * stride + pad + x] = lut[gray[y * width + x]];
    Bytes out(width * height);
    // Two spare cells let the last pixels push error to j + 1 and j + 2 unchecked. They are
    // cleared for each row because they hold the spill of the row before.
    std::vector<float> buffer(width + 2), error(width);
    Bytes bits(width);
    for (std::size_t y = 0; y < height; ++y) {
        const bool reversed = serpentine && (y % 2 == 1);
        float* row = grid.data() + y * stride + pad;
        // A reversed row is mirrored into the buffer, so the loop below runs upwards in both
        // directions; bits and errors are mirrored back afterwards.
        if (reversed) std::reverse_copy(row, row + width, buffer.begin());
        else std::copy(row, row + width, buffer.begin());
        buffer[width] = buffer[width + 1] = 0.0f;
        for (std::size_t j = 0; j < width; ++j) {
            const float v = buffer[j];
            // Light of 0.25 is below half, so it prints dark and leaves an error of 0.25; 0.75
            // prints light and leaves -0.25. The shares are added at once because the next step
            // reads buffer[j + 1].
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
        for (std::size_t x = 0; x < width; ++x) out[y * width + x] = invert ? 1 - bits[x] : bits[x];
        for (const Lower& l : lower) {
            // On a reversed row the kernel is mirrored too, so an entry one pixel to the right
            // lands one to the left. The pad keeps the shifted pointer inside the grid.
            float* target = grid.data() + (y + l.dy) * stride + pad + (reversed ? -l.dx : l.dx);
            for (std::size_t x = 0; x < width; ++x) target[x] += error[x] * l.fraction;
        }
    }
    return out;
}

// Floyd–Steinberg updating the cells of one float image; bytes missing from a short gray are black.
Bytes reference_floyd_steinberg(const Bytes& gray, std::size_t width, std::size_t height, bool invert) {
    const std::size_t n = width * height;
    std::vector<float> image(n, 0.0f);
    const auto& lut = kelvane::image::srgb::SRGB_TO_LINEAR();
    for (std::size_t i = 0; i < std::min(gray.size(), n); ++i) image[i] = lut[gray[i]];
    Bytes out(n);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const float v = image[y * width + x];
            const bool dark = v < 0.5f;
            out[y * width + x] = dark != invert;
            const float e = dark ? v : v - 1.0f;
            // Shares that would leave the image are dropped. An error of 0.4 gives 0.175 ahead,
            // then 0.075, 0.125 and 0.025 below, together 0.4. The factor 0.0625 is 1/16, a power
            // of two, so for ordinary values only the product with the weight rounds.
            if (x + 1 < width) image[y * width + x + 1] += e * 7.0f * 0.0625f;
            if (y + 1 < height) {
                if (x >= 1) image[(y + 1) * width + x - 1] += e * 3.0f * 0.0625f;
                image[(y + 1) * width + x] += e * 5.0f * 0.0625f;
                if (x + 1 < width) image[(y + 1) * width + x + 1] += e * 1.0f * 0.0625f;
            }
        }
    return out;
}

Bytes reference_bayer(const Bytes& gray, std::size_t width, std::size_t height, const std::vector<float>& matrix,
                      std::size_t n, bool invert, std::size_t cell_size) {
    // Brings matrix entries to the scale of gray bytes: at order 2 the factor is 63.75, so entry 2
    // means 127.5, and gray 127 is dark while 128 is light. A NaN threshold fails the comparison
    // and leaves the pixel light before inversion.
    const float scale = 255.0f / static_cast<float>(n * n);
    Bytes out(width * height);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            // Each matrix entry covers a square of cell_size pixels: with cell size 2 and order 2,
            // column 5 lies in cell 2, which wraps to matrix column 0.
            const float t = matrix[((y / cell_size) % n) * n + (x / cell_size) % n] * scale;
            out[y * width + x] = (static_cast<float>(gray[y * width + x]) <= t) != invert;
        }
    return out;
}

Bytes reference_halftone(const Bytes& gray, std::size_t width, std::size_t height, bool invert, double cell,
                         double angle, double ppx, double ppy) {
    constexpr double two_pi = 6.283185307179586;
    // The negated test also replaces a NaN cell. Densities of 4 and 8 give a cell of 1/8, one
    // pixel of the denser axis.
    if (!(cell > 0)) cell = 1.0 / std::max(ppx, ppy);
    const double theta = angle * 0.017453292519943295;
    const double cc = std::cos(theta) / cell, sc = std::sin(theta) / cell;
    const std::vector<double>& cdf = kd::SPOT_CDF();
    Bytes out(width * height);
    for (std::size_t y = 0; y < height; ++y) {
        const double Y = (static_cast<double>(y) + 0.5) / ppy;
        for (std::size_t x = 0; x < width; ++x) {
            const double X = (static_cast<double>(x) + 0.5) / ppx;
            // Pixel centres are rotated by the screen angle and divided by the cell, so u and v
            // advance by 1 per cell.
            const double u = X * cc + Y * sc, v = Y * cc - X * sc;
            const double spot = (std::cos(two_pi * u) + std::cos(two_pi * v)) * 0.25 + 0.5;
            // The rank is the number of table entries below the spot, so equal entries don't
            // count. A NaN spot compares false with each entry and gets rank 0.
            const auto rank = static_cast<double>(std::lower_bound(cdf.begin(), cdf.end(), spot) - cdf.begin());
            // The half step makes gray 0 dark even at rank 0 and gray 255 light even at rank
            // 65535. For gray 128 the limit is 128 / 255 * 65536 = 32896.502, so rank 32896 is
            // light and 32897 is dark.
            const bool dark = (rank + 0.5) / 65536.0 > static_cast<double>(gray[y * width + x]) / 255.0;
            out[y * width + x] = dark != invert;
        }
    }
    return out;
}

// Noise over a smooth ramp, with runs of the extremes, so rows both saturate and carry large errors.
Bytes test_image(std::size_t width, std::size_t height, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes g(width * height);
    for (std::size_t i = 0; i < g.size(); ++i) {
        // The ramp climbs from 0 to 255 across a row; the lower bound of 1 keeps a one-pixel width
        // from dividing by zero.
        const int base = static_cast<int>(255 * (i % width) / std::max<std::size_t>(width - 1, 1));
        const int v = base + static_cast<int>(rng() % 61) - 30;
        g[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        if (rng() % 17 == 0) g[i] = rng() % 2 ? 255 : 0;
    }
    return g;
}

struct Size {
    std::size_t width, height;
};
// Widths around the 16-pixel vector step and single rows and columns.
const Size k_sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {15, 7}, {16, 4}, {17, 5}, {33, 31}, {250, 40}};

}  // namespace

TEST(ImageDitherReference, ErrorDiffusionMatchesWholeImageForm) {
    const kd::DiffusionKernel* kernels[] = {&kd::FLOYD_STEINBERG, &kd::JARVIS_JUDICE_NINKE, &kd::STUCKI,
                                            &kd::BURKES,          &kd::SIERRA,              &kd::SIERRA_2ROW,
                                            &kd::SIERRA_LITE,     &kd::ATKINSON};
    unsigned seed = 1;
    for (const Size& s : k_sizes)
        for (const kd::DiffusionKernel* k : kernels)
            for (bool serpentine : {false, true})
                for (bool invert : {false, true}) {
                    const Bytes gray = test_image(s.width, s.height, seed++);
                    // No kernel writes a 9, so a byte it skips fails the comparison.
                    Bytes out(gray.size(), 9);
                    ASSERT_TRUE(kd::apply_error_diffusion_dither(gray, s.width, s.height, *k, invert, serpentine, out));
                    ASSERT_EQ(out, reference_error_diffusion(gray, s.width, s.height, *k, invert, serpentine))
                        << s.width << "x" << s.height << " serpentine " << serpentine;
                }
}

TEST(ImageDitherReference, FloydSteinbergMatchesWholeImageForm) {
    unsigned seed = 100;
    for (const Size& s : k_sizes)
        for (bool invert : {false, true}) {
            Bytes gray = test_image(s.width, s.height, seed++);
            for (std::size_t keep : {gray.size(), gray.size() / 2, std::size_t{0}}) {  // short grays too
                const Bytes shortened(gray.begin(), gray.begin() + static_cast<std::ptrdiff_t>(keep));
                Bytes out(gray.size(), 9);
                ASSERT_TRUE(kd::apply_floyd_steinberg_dither(shortened, s.width, s.height, invert, out));
                ASSERT_EQ(out, reference_floyd_steinberg(shortened, s.width, s.height, invert))
                    << s.width << "x" << s.height << " keeping " << keep;
            }
        }
}

TEST(ImageDitherReference, BayerMatchesDividingForm) {
    // Matrices with thresholds below 0, above 255, NaN, exact bytes and fractions next to them.
    const std::vector<std::vector<float>> matrices = {
        {0, 2, 3, 1},
        {0, 48, 12, 60, 32, 16, 44, 28, 8, 56, 4, 52, 40, 24, 36, 20},
        {-1.0f, 1.0e9f, NAN, 255.0f / 16 * 3, std::nextafter(3.0f, 0.0f), 3.0f, std::nextafter(3.0f, 4.0f),
         -0.0f, 15.999f},
        {7.0f},
    };
    const std::size_t orders[] = {2, 4, 3, 1};
    unsigned seed = 200;
    for (std::size_t m = 0; m < matrices.size(); ++m)
        for (std::size_t cell : {1, 2, 3, 7})
            for (const Size& s : k_sizes)
                for (bool invert : {false, true}) {
                    Bytes gray = test_image(s.width, s.height, seed++);
                    // The step of 3 * 37 = 111 is odd, so in images of 768 pixels or more these
                    // pixels take on all 256 byte values, whatever the ramp gives.
                    for (std::size_t i = 0; i < gray.size(); i += 3) gray[i] = static_cast<std::uint8_t>(i * 37);
                    Bytes out(gray.size(), 9);
                    ASSERT_TRUE(kd::apply_bayer_dither(gray, s.width, s.height, matrices[m], orders[m], invert, cell, out));
                    ASSERT_EQ(out, reference_bayer(gray, s.width, s.height, matrices[m], orders[m], invert, cell))
                        << "matrix " << m << " cell " << cell << " " << s.width << "x" << s.height;
                }
    // Wide rows with many pattern rows (built one at a time), and a cell too large for its period.
    std::vector<float> big(64 * 64);
    // An odd factor permutes the low 12 bits, so the 4096 entries are the numbers 0 to 4095, each
    // once, in scattered order.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<float>((i * 2654435761u) % 4096);
    const Bytes wide = test_image(70000, 70, 400);
    Bytes out(wide.size());
    ASSERT_TRUE(kd::apply_bayer_dither(wide, 70000, 70, big, 64, false, 1, out));
    EXPECT_EQ(out, reference_bayer(wide, 70000, 70, big, 64, false, 1));
    const Bytes small = test_image(40, 6, 401);
    out.assign(small.size(), 9);
    // With this cell size all pixels fall in cell 0, whose threshold is 0; inverted, the output is
    // 1 wherever gray is above 0.
    ASSERT_TRUE(kd::apply_bayer_dither(small, 40, 6, matrices[0], 2, true, SIZE_MAX / 2, out));
    EXPECT_EQ(out, reference_bayer(small, 40, 6, matrices[0], 2, true, SIZE_MAX / 2));
}

TEST(ImageDitherReference, HalftoneMatchesCosineAndSearchForm) {
    struct Screen {
        double cell, angle, ppx, ppy;
    };
    // Cell times density is the screen period in pixels: 0.8 * 10 = 8 for the common screen, and
    // 256 for the first one, which the 257-pixel image width just exceeds.
    const Screen screens[] = {
        {256.0, 0.0, 1.0, 1.0},      // pixel centres on the table's own samples: spots equal table entries
        {128.0, 90.0, 1.0, 1.0},     // the same, turned a quarter
        {0.8, 45.0, 10.0, 10.0},     // the common screen
        {0.5, 15.0, 20.0, 7.5},      // unequal densities
        {0.0, 30.0, 4.0, 8.0},       // cell from the denser axis
        {1e-7, 10.0, 1.0, 1.0},      // arguments past the polynomial's range
        {3.0, -720.25, 0.3, 0.3},    // angle beyond a turn
        {2.0, 0.0, INFINITY, 1.0},   // non-finite coordinates
    };
    unsigned seed = 300;
    for (const Screen& sc : screens)
        for (const Size& s : {Size{257, 33}, Size{3, 300}})
            for (bool invert : {false, true}) {
                const Bytes gray = test_image(s.width, s.height, seed++);
                Bytes out(gray.size(), 9);
                ASSERT_TRUE(kd::apply_halftone_dither(gray, s.width, s.height, invert, out, sc.cell, sc.angle, sc.ppx,
                                                      sc.ppy));
                ASSERT_EQ(out, reference_halftone(gray, s.width, s.height, invert, sc.cell, sc.angle, sc.ppx, sc.ppy))
                    << "cell " << sc.cell << " angle " << sc.angle;
            }
}

}  // namespace test_image_dither_reference
