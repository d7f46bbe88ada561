#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "image/scan.hpp"
#include "ops/container/ops.hpp"

using namespace kelvane::ops;
using kelvane::image::scan::ScanMode;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Grid {
    double px, py, ox, oy, interval, angle;
};

class DegenerateGrid : public ::testing::TestWithParam<Grid> {};

// Native callers get an empty sequence, never an unbounded line range.
TEST_P(DegenerateGrid, GivesEmptyOps) {
    const std::vector<std::uint8_t> mask(4 * 4, 1);
    const Grid g = GetParam();
    for (ScanMode mode : {ScanMode::Segmented, ScanMode::FullSweep}) {
        EXPECT_EQ(Ops::from_mask_scan(mask, 4, 4, mode, {g.px, g.py}, g.ox, g.oy, g.interval, 1.0, g.angle, 0.0).size(), 0u);
        EXPECT_EQ(Ops::from_mask_lines(mask, 4, 4, mode, {g.px, g.py}, g.ox, g.oy, g.interval, 0.0, g.angle).size(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Raster, DegenerateGrid,
                         ::testing::Values(Grid{10, 10, 0, 0, 0, 0}, Grid{10, 10, 0, 0, -0.1, 0},
                                           Grid{10, 10, 0, 0, kNan, 0}, Grid{0, 10, 0, 0, 0.1, 0},
                                           Grid{10, kInf, 0, 0, 0.1, 0}, Grid{10, 10, kNan, 0, 0.1, 0},
                                           Grid{10, 10, 0, kInf, 0.1, 0}, Grid{10, 10, 0, 0, 0.1, kNan}));

TEST(Raster, ShortMaskGivesEmptyOps) {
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
    EXPECT_EQ(count(white, 3), 0u);
    EXPECT_EQ(count(gray, 4), 2u);  // ceil(127 / 255 × 4) = 2
}

}  // namespace
