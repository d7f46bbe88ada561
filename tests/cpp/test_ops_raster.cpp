/*
 * Tests the conversion of masks and gray images into cutting commands over a grid of scan lines.
 * One part feeds in grids and steps that cannot be scanned and expects an empty result, next to
 * usable input that does cut. Another counts the passes that multi-pass engraving makes from the
 * darkness of an image. The last part runs the same mask through two ways of reading pixels,
 * straight from a row and by the general walk, and demands identical commands from both.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "image/scan.hpp"
#include "ops/container/ops.hpp"
#include "ops/convert/image.hpp"

using namespace kelvane::ops;
using kelvane::image::scan::ScanMode;
using kelvane::ops::container::mask_lines;
using kelvane::ops::container::mask_scan;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The values that vary between the degenerate cases. The cases are brace lists filled by position,
// so a change in the order of the fields changes their meaning without a compile error.
struct Grid {
    double px, py, ox, oy, interval, angle;
};

class DegenerateGrid : public ::testing::TestWithParam<Grid> {};

// Native callers get an empty sequence, never an unbounded line range.
TEST_P(DegenerateGrid, GivesEmptyOps) {
    // Every pixel is set, so an empty result can only come from the grid and not from a mask with
    // nothing to cut.
    const std::vector<std::uint8_t> mask(4 * 4, 1);
    const Grid g = GetParam();
    for (ScanMode mode : {ScanMode::Segmented, ScanMode::FullSweep}) {
        EXPECT_EQ(Ops::from_mask_scan(mask, 4, 4, mode, {g.px, g.py}, g.ox, g.oy, g.interval, 1.0, g.angle, 0.0).size(), 0u);
        EXPECT_EQ(Ops::from_mask_lines(mask, 4, 4, mode, {g.px, g.py}, g.ox, g.oy, g.interval, 0.0, g.angle).size(), 0u);
        // Black with full alpha, for the same reason: the image itself does ask for power.
        const std::vector<std::uint8_t> gray(4 * 4, 0), alpha(4 * 4, 255);
        EXPECT_EQ(Ops::from_power_modulated_image(gray, alpha, 4, 4, {g.px, g.py}, g.ox, g.oy, g.interval, 0.1, 0.0,
                                                  1.0, 1.0, 256, g.angle, mode, 0.0)
                      .size(),
                  0u);
        // Both forms of nothing are accepted here: no passes at all, or passes that each hold no
        // commands.
        EXPECT_TRUE(Ops::multi_pass_ops(gray, 4, 4, 3, {g.px, g.py}, g.ox, g.oy, g.interval, 0.5, g.angle, 0.0, mode)
                        .empty() ||
                    std::ranges::all_of(Ops::multi_pass_ops(gray, 4, 4, 3, {g.px, g.py}, g.ox, g.oy, g.interval, 0.5,
                                                            g.angle, 0.0, mode),
                                        [](const Ops& pass) { return pass.size() == 0; }));
    }
}

// A non-finite depth step or angle increment gives no pass: the first would lie at NaN depth.
TEST(Raster, NonFiniteMultiPassStepsGiveNoPass) {
    const std::vector<std::uint8_t> black(4 * 4, 0);
    for (double bad : {kInf, -kInf, kNan}) {
        EXPECT_TRUE(Ops::multi_pass_ops(black, 4, 4, 3, {10, 10}, 0, 0, 0.1, bad, 0, 0, ScanMode::Segmented).empty());
        EXPECT_TRUE(Ops::multi_pass_ops(black, 4, 4, 3, {10, 10}, 0, 0, 0.1, 0.5, 0, bad, ScanMode::Segmented).empty());
        EXPECT_EQ(Ops::from_multi_pass_image(black, 4, 4, 3, {10, 10}, 0, 0, 0.1, bad, 0, 0, ScanMode::Segmented).size(),
                  0u);
    }
    // The same image with finite steps gives all three passes, so the empty results above are due
    // to the bad value alone.
    EXPECT_EQ(Ops::multi_pass_ops(black, 4, 4, 3, {10, 10}, 0, 0, 0.1, 0.5, 0, 0, ScanMode::Segmented).size(), 3u);
}

// Each case spoils one value of the usable grid 10, 10, 0, 0, 0.1, 0: the interval is zero,
// negative or NaN, a size is zero or infinite, an offset is NaN or infinite, or the angle is NaN.
INSTANTIATE_TEST_SUITE_P(Raster, DegenerateGrid,
                         ::testing::Values(Grid{10, 10, 0, 0, 0, 0}, Grid{10, 10, 0, 0, -0.1, 0},
                                           Grid{10, 10, 0, 0, kNan, 0}, Grid{0, 10, 0, 0, 0.1, 0},
                                           Grid{10, kInf, 0, 0, 0.1, 0}, Grid{10, 10, kNan, 0, 0.1, 0},
                                           Grid{10, 10, 0, kInf, 0.1, 0}, Grid{10, 10, 0, 0, 0.1, kNan}));

TEST(Raster, ShortMaskGivesEmptyOps) {
    // A 2 × 2 mask needs four bytes and this one has three.
    const std::vector<std::uint8_t> mask(3, 1);
    EXPECT_EQ(Ops::from_mask_scan(mask, 2, 2, ScanMode::Segmented, {10, 10}, 0, 0, 0.1, 1.0, 0, 0).size(), 0u);
}

TEST(Raster, ValidGridCuts) {
    const std::vector<std::uint8_t> mask(4 * 4, 1);
    EXPECT_GT(Ops::from_mask_scan(mask, 4, 4, ScanMode::Segmented, {10, 10}, 0, 0, 0.1, 1.0, 0, 0).size(), 0u);
}

// Black reaches every level; the empty levels of a mid-gray image give no pass.
TEST(Raster, MultiPassLevels) {
    const std::vector<std::uint8_t> black(2 * 2, 0), gray(2 * 2, 128), white(2 * 2, 255);
    auto count = [](const std::vector<std::uint8_t>& g, std::size_t n) {
        return Ops::multi_pass_ops(g, 2, 2, n, {10, 10}, 0, 0, 0.1, 0.5, 0, 0, ScanMode::Segmented).size();
    };
    EXPECT_EQ(count(black, 3), 3u);
    EXPECT_EQ(count(black, 0), 0u);
    // White has darkness 0, so it reaches ceil(0 / 255 × 3) = 0 levels, where black reaches
    // ceil(255 / 255 × 3) = 3.
    EXPECT_EQ(count(white, 3), 0u);
    EXPECT_EQ(count(gray, 4), 2u);  // ceil(127 / 255 × 4) = 2
}

// Same commands, ends bit for bit, same power bytes.
void expect_same(const Ops& fast, const Ops& general) {
    const auto a = fast.commands(), b = general.commands();
    // The loop indexes both sequences by k, so the sizes must agree first. A failed ASSERT leaves
    // only this helper, and the calling test goes on.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
        ASSERT_EQ(a[k].command_type(), b[k].command_type()) << k;
        // Ends are compared without a tolerance: the two ways of reading must arrive at equal
        // coordinates, not just close ones.
        ASSERT_EQ(a[k].end.x, b[k].end.x) << k;
        ASSERT_EQ(a[k].end.y, b[k].end.y) << k;
        ASSERT_EQ(a[k].end.z, b[k].end.z) << k;
        ASSERT_TRUE(a[k].category == b[k].category) << k;
    }
}

// Filled by position like Grid. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct RowCase {
    const char* name;
    std::size_t rows, cols;
    double angle, interval, px, py, ox, oy, dot_width;
};

// A mask with runs on the row ends, single pixels, an all-set row, an empty row and odd widths.
std::vector<std::uint8_t> tricky_mask(std::size_t rows, std::size_t cols) {
    std::vector<std::uint8_t> m(rows * cols, 0);
    // A fixed seed gives the same mask on every run. It carries on from row to row, so the random
    // rows differ from one another, and its unsigned arithmetic wraps without undefined behaviour.
    std::uint32_t seed = 12345;
    for (std::size_t y = 0; y < rows; ++y) {
        std::uint8_t* r = m.data() + y * cols;
        switch (y % 5) {
            case 0: std::fill(r, r + cols, 1); break;              // all set
            case 1: break;                                          // empty
            // With a single column both writes hit the same pixel and 7 stays. This needs at least
            // one column.
            case 2: r[0] = 1; r[cols - 1] = 7; break;               // single pixels at both ends
            case 3:
                for (std::size_t x = 0; x < cols; x += 2) r[x] = 1;  // alternating pixels
                break;
            default:
                for (std::size_t x = 0; x < cols; ++x) {
                    seed = seed * 1103515245u + 12345u;
                    // About a third of the pixels stay empty. The rest get 1 + (0 to 249), so a
                    // set pixel is never 0 and the value fits a byte.
                    r[x] = (seed >> 16) % 3 == 0 ? 0 : static_cast<std::uint8_t>(1 + (seed >> 20) % 250);
                }
        }
    }
    return m;
}

class RowReading : public ::testing::TestWithParam<RowCase> {};

// Reading a row-bound line straight from its row gives what the pixel-by-pixel walk gives.
TEST_P(RowReading, MatchesGeneralWalk) {
    const RowCase c = GetParam();
    const auto mask = tricky_mask(c.rows, c.cols);
    for (ScanMode mode : {ScanMode::Segmented, ScanMode::FullSweep}) {
        // The flag picks the way of reading: true takes row-bound lines straight from their row,
        // false walks pixel by pixel.
        const auto scan = [&](bool rows) {
            return mask_scan(mask, c.rows, c.cols, mode, {c.px, c.py}, c.ox, c.oy, c.interval, 0.7, c.angle,
                             c.dot_width, rows);
        };
        const auto lines = [&](bool rows) {
            return mask_lines(mask, c.rows, c.cols, mode, {c.px, c.py}, c.ox, c.oy, c.interval, -0.5, c.angle, rows);
        };
        const Ops fast = scan(true);
        // Two empty sequences would match trivially, so the scan must hold commands before the
        // comparison means anything.
        ASSERT_GT(fast.size(), 0u);
        expect_same(fast, scan(false));
        expect_same(lines(true), lines(false));
    }
}

// Angles of 0, 180 and ±1e-12 keep a line in its row, while 30° and 90° cross rows. At 0.3° a line
// drifts by 301 × tan 0.3°, about 1.6 rows, over the full width.
INSTANTIATE_TEST_SUITE_P(
    Raster, RowReading,
    ::testing::Values(RowCase{"zero", 25, 17, 0.0, 0.1, 10, 10, 0, 0, 0},
                      RowCase{"tiny_angle", 25, 17, 1e-12, 0.1, 10, 10, 0, 0, 0},
                      RowCase{"negative_tiny_angle", 25, 17, -1e-12, 0.1, 10, 10, 0, 0, 0},
                      RowCase{"reversed_180", 25, 17, 180.0, 0.1, 10, 10, 0, 0, 0},
                      RowCase{"coarse_interval_offsets", 31, 9, 0.0, 0.37, 10, 7, 0.013, -0.05, 0},
                      RowCase{"dot_width", 25, 33, 0.0, 0.1, 10, 10, 0, 0, 0.25},
                      RowCase{"single_column", 12, 1, 0.0, 0.1, 10, 10, 0, 0, 0},
                      RowCase{"shallow_angle_mixes", 20, 301, 0.3, 0.1, 10, 10, 0, 0, 0.1},
                      RowCase{"steep_angle", 20, 21, 30.0, 0.1, 10, 10, 0, 0, 0},
                      RowCase{"vertical", 20, 21, 90.0, 0.1, 10, 10, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
