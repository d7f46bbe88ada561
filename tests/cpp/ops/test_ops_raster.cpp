/*
 * Checks the generators that turn masks and gray images into cutting commands, first on input that
 * must give nothing and then against slower ways to compute the same commands. The input tests
 * pair bad grids, steps and short masks with good calls that must cut. The comparisons build
 * awkward masks, run each scan mode and pass both results to one strict comparison. One set
 * switches the row shortcut of mask_scan and mask_lines on and off; the other rebuilds each run
 * from scratch in the `plain` namespace.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "image/scan.hpp"
#include "ops/container/ops.hpp"
#include "ops/convert/image.hpp"

namespace test_ops_raster {

using namespace kelvane::ops;
using kelvane::image::scan::ScanMode;
using kelvane::ops::container::mask_lines;
using kelvane::ops::container::mask_scan;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// px and py are pixels per millimetre. Each instance below spoils a single field of an otherwise
// usable grid, so a failure points at that field.
struct Grid {
    double px, py, ox, oy, interval, angle;
};

class DegenerateGrid : public ::testing::TestWithParam<Grid> {};

// Native callers get an empty sequence, never an unbounded line range.
TEST_P(DegenerateGrid, GivesEmptyOps) {
    // The mask is fully set, and the gray image below is fully black and opaque, so an empty
    // result can only come from the grid.
    const std::vector<std::uint8_t> mask(4 * 4, 1);
    const Grid g = GetParam();
    for (ScanMode mode : {ScanMode::Segmented, ScanMode::FullSweep}) {
        EXPECT_EQ(Ops::from_mask_scan(mask, 4, 4, mode, {g.px, g.py}, g.ox, g.oy, g.interval, 1.0, g.angle, 0.0).size(), 0u);
        EXPECT_EQ(Ops::from_mask_lines(mask, 4, 4, mode, {g.px, g.py}, g.ox, g.oy, g.interval, 0.0, g.angle).size(), 0u);
        const std::vector<std::uint8_t> gray(4 * 4, 0), alpha(4 * 4, 255);
        EXPECT_EQ(Ops::from_power_modulated_image(gray, alpha, 4, 4, {g.px, g.py}, g.ox, g.oy, g.interval, 0.1, 0.0,
                                                  1.0, 1.0, 256, g.angle, mode, 0.0)
                      .size(),
                  0u);
        // Two shapes are accepted: no passes at all, or passes that hold no commands.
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
        // The bad value stands first in the place of the depth step, then in that of the angle
        // increment, with the other one kept finite.
        EXPECT_TRUE(Ops::multi_pass_ops(black, 4, 4, 3, {10, 10}, 0, 0, 0.1, bad, 0, 0, ScanMode::Segmented).empty());
        EXPECT_TRUE(Ops::multi_pass_ops(black, 4, 4, 3, {10, 10}, 0, 0, 0.1, 0.5, 0, bad, ScanMode::Segmented).empty());
        EXPECT_EQ(Ops::from_multi_pass_image(black, 4, 4, 3, {10, 10}, 0, 0, 0.1, bad, 0, 0, ScanMode::Segmented).size(),
                  0u);
    }
    // The same call with finite steps gives all three passes, which shows that the empty results
    // above come from the bad value.
    EXPECT_EQ(Ops::multi_pass_ops(black, 4, 4, 3, {10, 10}, 0, 0, 0.1, 0.5, 0, 0, ScanMode::Segmented).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Raster, DegenerateGrid,
                         ::testing::Values(Grid{10, 10, 0, 0, 0, 0}, Grid{10, 10, 0, 0, -0.1, 0},
                                           Grid{10, 10, 0, 0, kNan, 0}, Grid{0, 10, 0, 0, 0.1, 0},
                                           Grid{10, kInf, 0, 0, 0.1, 0}, Grid{10, 10, kNan, 0, 0.1, 0},
                                           Grid{10, 10, 0, kInf, 0.1, 0}, Grid{10, 10, 0, 0, 0.1, kNan}));

TEST(Raster, ShortMaskGivesEmptyOps) {
    // A 2 × 2 grid needs 4 bytes and the mask has 3, so the generator has to give up before it
    // reads past the end.
    const std::vector<std::uint8_t> mask(3, 1);
    EXPECT_EQ(Ops::from_mask_scan(mask, 2, 2, ScanMode::Segmented, {10, 10}, 0, 0, 0.1, 1.0, 0, 0).size(), 0u);
}

// Uses the grid that the degenerate cases are spoiled from, with interval 0.1 and angle 0. Without
// this check they would also pass if the generator never cut anything.
TEST(Raster, ValidGridCuts) {
    const std::vector<std::uint8_t> mask(4 * 4, 1);
    EXPECT_GT(Ops::from_mask_scan(mask, 4, 4, ScanMode::Segmented, {10, 10}, 0, 0, 0.1, 1.0, 0, 0).size(), 0u);
}

// Black reaches every level; the empty levels of a mid-gray image give no pass.
TEST(Raster, MultiPassLevels) {
    const std::vector<std::uint8_t> black(2 * 2, 0), gray(2 * 2, 128), white(2 * 2, 255);
    // The number of passes follows the darkest level present: black gives 255 / 255 × 3 = 3 and
    // white gives 0. Asking for 0 levels gives no pass even for black.
    auto count = [](const std::vector<std::uint8_t>& g, std::size_t n) {
        return Ops::multi_pass_ops(g, 2, 2, n, {10, 10}, 0, 0, 0.1, 0.5, 0, 0, ScanMode::Segmented).size();
    };
    EXPECT_EQ(count(black, 3), 3u);
    EXPECT_EQ(count(black, 0), 0u);
    EXPECT_EQ(count(white, 3), 0u);
    EXPECT_EQ(count(gray, 4), 2u);  // ceil(127 / 255 × 4) = 2
}

// Same commands, ends bit for bit, same power bytes, no snapshot, same last_move_to.
void expect_same(const Ops& fast, const Ops& general) {
    // A failed ASSERT leaves only this helper, so the calling test goes on to its next comparison.
    const auto a = fast.commands(), b = general.commands();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
        ASSERT_EQ(a[k].command_type(), b[k].command_type()) << k;
        // Comparing the bits tells -0.0 from 0.0, which == would let through, and allows no
        // rounding difference between the two computations.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(a[k].end.x), std::bit_cast<std::uint64_t>(b[k].end.x)) << k;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(a[k].end.y), std::bit_cast<std::uint64_t>(b[k].end.y)) << k;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(a[k].end.z), std::bit_cast<std::uint64_t>(b[k].end.z)) << k;
        ASSERT_TRUE(a[k].category == b[k].category) << k;
        ASSERT_FALSE(a[k].state) << k;
        ASSERT_FALSE(a[k].extra_axes) << k;
    }
    EXPECT_EQ(fast.last_move_to(), general.last_move_to());
}

// The name becomes the suffix of the test's name, so it must be unique within its suite and hold
// only letters, digits and underscores.
struct RowCase {
    const char* name;
    std::size_t rows, cols;
    double angle, interval, px, py, ox, oy, dot_width;
};

// A mask with runs on the row ends, single pixels, an all-set row, an empty row and odd widths.
std::vector<std::uint8_t> tricky_mask(std::size_t rows, std::size_t cols) {
    std::vector<std::uint8_t> m(rows * cols, 0);
    // The fixed seed and wrapping unsigned arithmetic give the same mask on each call. The seed
    // runs on from row to row, so the mixed rows differ from each other.
    std::uint32_t seed = 12345;
    for (std::size_t y = 0; y < rows; ++y) {
        std::uint8_t* r = m.data() + y * cols;
        switch (y % 5) {
            case 0: std::fill(r, r + cols, 1); break;              // all set
            case 1: break;                                          // empty
            // With a single column both writes hit the same byte and the row is one pixel of value
            // 7.
            case 2: r[0] = 1; r[cols - 1] = 7; break;               // single pixels at both ends
            case 3:
                for (std::size_t x = 0; x < cols; x += 2) r[x] = 1;  // alternating pixels
                break;
            default:
                for (std::size_t x = 0; x < cols; ++x) {
                    seed = seed * 1103515245u + 12345u;
                    // About a third of the pixels are clear. The others get 1 to 250, never 0, so
                    // a set pixel can't turn into a gap by chance.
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
        // `rows` chooses the path: true allows the direct read of a line that stays in one row,
        // false forces the walk over its pixels. All other arguments are equal.
        const auto scan = [&](bool rows) {
            return mask_scan(mask, c.rows, c.cols, mode, {c.px, c.py}, c.ox, c.oy, c.interval, 0.7, c.angle,
                             c.dot_width, rows);
        };
        const auto lines = [&](bool rows) {
            return mask_lines(mask, c.rows, c.cols, mode, {c.px, c.py}, c.ox, c.oy, c.interval, -0.5, c.angle, rows);
        };
        const Ops fast = scan(true);
        // Two empty sequences would compare as equal, so the fast one must hold commands first.
        ASSERT_GT(fast.size(), 0u);
        expect_same(fast, scan(false));
        expect_same(lines(true), lines(false));
    }
}

// The angles lie on both sides of what a direct row read can handle. At 1e-12° a line drifts far
// less than a pixel over 17 columns. At 0.3° it climbs 301 × tan 0.3° ≈ 1.6 rows, so it can't stay
// in one row. 30° and 90° cross many rows.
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

// ---- the plain mask emitters, for comparison -----------------------------------------------------

namespace plain {

using kelvane::geo::Point2;
namespace scan = kelvane::image::scan;

// One line's run ends, computed from the line and the run alone: direction, midpoint and half-pixel
// extension again for every run.
struct Ends {
    // Start and end of the cut in travel order, in millimetres, with y still counted from the top
    // row of the mask.
    Point2 a, b;
};
// The half moves from the pixel's corner to its middle: at 10 pixels per mm, column 3 has its
// centre at 0.35 mm.
Point2 centre(scan::Pixel p, Point2 d) { return {(p.x + 0.5) / d.x, (p.y + 0.5) / d.y}; }
// Drops the centres of the two end pixels onto the line and gives the half-pixel extension `h`
// that points from `first` to `last`. The caller must pass the pixels in travel order, since the
// signs of `h` come from that order.
void project(const scan::ScanLine& line, scan::Pixel first_px, scan::Pixel last_px, Point2 d, Point2& first,
             Point2& last, Point2& h) {
    const Point2 s = line.start_mm, e = line.end_mm;
    const double dx = e.x - s.x, dy = e.y - s.y;
    const double len = std::hypot(dx, dy);
    // A line shorter than 1e-9 mm has no usable direction. Both ends then fall on its start and
    // the extension is taken along x, which avoids a division by almost zero.
    double a = 1, b = 0;
    if (len >= 1e-9) {
        const double ux = dx / len, uy = dy / len;
        const Point2 m{(s.x + e.x) / 2, (s.y + e.y) / 2};
        // `t` is the signed distance from the line's midpoint along its unit direction, so a pixel
        // centre beside the line lands on its nearest point of the line.
        auto onto = [&](Point2 c) {
            const double t = (c.x - m.x) * ux + (c.y - m.y) * uy;
            return Point2{m.x + ux * t, m.y + uy * t};
        };
        first = onto(centre(first_px, d));
        last = onto(centre(last_px, d));
        // The magnitudes are taken here and the signs are set below from the run. For a one-pixel
        // run `first` equals `last`, so no sign flips and it's cut toward larger x and y even on a
        // reversed line.
        a = std::abs(ux);
        b = std::abs(uy);
    } else {
        first = last = s;
    }
    h = {0.5 / d.x * a, 0.5 / d.y * b};
    if (last.x < first.x) h.x = -h.x;
    if (last.y < first.y) h.y = -h.y;
}
// `e` is exclusive and must be greater than `s`. Take pixels 2 to 4 of a level row at 10 per mm:
// the centres 0.25 and 0.45 widen by 0.05 to a cut from 0.20 to 0.50. Reversed, the swap before
// `project` turns `h` around as well and the cut runs from 0.50 to 0.20.
Ends ends(const scan::ScanLine& line, std::size_t s, std::size_t e, bool reverse, Point2 d) {
    scan::Pixel first_px = line.pixels[s], last_px = line.pixels[e - 1];
    if (reverse) std::swap(first_px, last_px);
    Point2 f, l, h;
    project(line, first_px, last_px, d, f, l, h);
    return {{f.x - h.x, f.y - h.y}, {l.x + h.x, l.y + h.y}};
}
// Turns a correction in millimetres into a number of samples through the line's own density. A
// level line of 41 pixels at 10 per mm spans 4.1 mm, so the rate is 40 / 4.1 ≈ 9.76: a correction
// of 0.15 rounds to 1 sample and 1.0 to 10. A line with one pixel keeps rate 0 and is never
// trimmed.
std::size_t trim_px(const scan::ScanLine& line, Point2 d, double correction) {
    if (!(correction > 0)) return 0;
    const std::size_t n = line.pixels.size();
    double rate = 0;
    if (n >= 2) {
        Point2 f, l, h;
        project(line, line.pixels.front(), line.pixels.back(), d, f, l, h);
        const double span = std::hypot((l.x + h.x) - (f.x - h.x), (l.y + h.y) - (f.y - h.y));
        if (span >= 1e-9) rate = static_cast<double>(n - 1) / span;
    }
    const double t = std::round(correction * rate);
    // The negated test also catches NaN, as from an infinite correction times a rate of 0. The
    // limit to `n` comes before the cast because converting a double too large for size_t is
    // undefined.
    if (!(t > 0)) return 0;
    return t >= static_cast<double>(n) ? n : static_cast<std::size_t>(t);
}

// Every line walked pixel by pixel, every run's bytes built, trimmed, reversed and copied on its own.
// `lines` true gives the commands of from_mask_lines at `z`, else those of from_mask_scan.
Ops emit(const std::vector<std::uint8_t>& mask, std::size_t rows, std::size_t cols, ScanMode mode, Point2 d,
         double interval, double angle, double step_power, double correction, bool lines, double z) {
    Ops out;
    auto box = scan::find_mask_bounding_box(mask, rows, cols);
    // The result has two layers, and `**box` below may be read only once both hold a value.
    if (!box || !*box) return out;
    // Mask rows count downward while the commands' y grows upward, so each y is subtracted from
    // the full height. With 24 rows at 10 per mm, 0.05 mm below the top becomes y 2.35.
    const double height = static_cast<double>(rows) / d.y;
    // Rounds halves away from zero and clamps before the cast: 0.5 gives 127.5 and so 128. Zero,
    // negative and NaN powers all become 0.
    const double v = std::round(step_power * 255.0);
    const std::uint8_t power = !(v > 0) ? 0 : v >= 255 ? 255 : static_cast<std::uint8_t>(v);
    const std::uint8_t on = lines ? 255 : power;
    for (const scan::ScanLine& line :
         scan::generate_scan_lines(**box, {static_cast<std::int32_t>(cols), static_cast<std::int32_t>(rows)}, d,
                                   interval, angle, 0, 0, std::nullopt)) {
        const std::vector<std::uint8_t> bytes = *scan::sample_mask_along_line(mask, rows, cols, line);
        const auto extent = scan::find_content_extent(bytes);
        if (!extent) continue;
        // Odd lines are cut backward, which takes three matching steps: the order of the runs, the
        // ends of each run and the bytes within it.
        const bool reverse = (line.index & 1) != 0;
        // Computed once from the whole line, so long and short runs on it get the same trim.
        const std::size_t trim = lines ? 0 : trim_px(line, d, correction);
        // `values` arrives by value, so trimming and reversing work on this run's own copy. Only
        // segmented line output passes false for `scan_move`.
        auto cut = [&](std::size_t s, std::size_t e, std::vector<std::uint8_t> values, bool scan_move) {
            scan::apply_dot_width_trim(values, trim);
            if (reverse) std::reverse(values.begin(), values.end());
            const Ends ab = ends(line, s, e, reverse, d);
            out.move_to(ab.a.x, height - ab.a.y, z);
            if (scan_move) out.scan_to(ab.b.x, height - ab.b.y, z, PowerValues::copy_of(values));
            else out.line_to(ab.b.x, height - ab.b.y, z);
        };
        // The whole stretch between the first and last set pixel is one scan, with gaps as zero
        // bytes: mask bytes 0 1 0 1 0 give on, 0, on. This holds for `lines` too, since a plain
        // line can't switch off inside a gap.
        if (mode == ScanMode::FullSweep) {
            std::vector<std::uint8_t> values;
            for (std::size_t i = extent->first; i < extent->second; ++i) values.push_back(bytes[i] ? on : 0);
            cut(extent->first, extent->second, values, true);
            continue;
        }
        auto runs = scan::find_segments(bytes);
        if (reverse) std::reverse(runs.begin(), runs.end());
        // Each run gets a constant fill, whatever non-zero values its mask bytes have. With a step
        // power of 0 the runs are still emitted, as scans of zero bytes.
        for (const auto& [s, e] : runs) cut(s, e, std::vector<std::uint8_t>(e - s, on), !lines);
    }
    return out;
}

}  // namespace plain

// Masks that break run finding and run sharing: full rows, empty rows, one-pixel runs on the edges,
// runs of every length from 1 up (so many lengths share buffers), and the mixed rows of tricky_mask.
std::vector<std::uint8_t> edge_mask(std::size_t rows, std::size_t cols) {
    std::vector<std::uint8_t> m(rows * cols, 0);
    for (std::size_t y = 0; y < rows; ++y) {
        std::uint8_t* r = m.data() + y * cols;
        switch (y % 4) {
            case 0: std::fill(r, r + cols, 3); break;
            case 1: break;
            case 2: r[0] = r[cols - 1] = 1; break;
            default:
                // The step uses the old `len` before it grows, so each gap is one pixel longer
                // than the run before it. In row 3 of a 41-pixel mask, runs of 1, 2, 3, 4, 5 and 6
                // pixels start at 0, 3, 8, 15, 24 and 35. Rows 7 and 11 begin with lengths 2 and
                // 3, and a run that reaches the row end is clipped.
                for (std::size_t x = 0, len = 1 + y % 3; x < cols; x += 2 * len + 1, ++len)
                    std::fill(r + x, r + std::min(cols, x + len), 200);
        }
    }
    return m;
}

struct PlainCase {
    const char* name;
    std::size_t rows, cols;
    bool tricky;
    double angle, interval, step_power, dot_width;
};

class PlainEmitter : public ::testing::TestWithParam<PlainCase> {};
using kelvane::geo::Point2;

// The generators match the plain per-run computation command for command, in both scan modes.
TEST_P(PlainEmitter, MatchesPerRunComputation) {
    const PlainCase c = GetParam();
    const auto mask = c.tricky ? tricky_mask(c.rows, c.cols) : edge_mask(c.rows, c.cols);
    // Density and zero offsets are fixed here because `plain::emit` generates its lines without
    // offsets; other offsets passed to the generators would no longer match.
    const Point2 d{10, 10};
    for (ScanMode mode : {ScanMode::Segmented, ScanMode::FullSweep}) {
        SCOPED_TRACE(mode == ScanMode::Segmented ? "segmented" : "full sweep");
        const Ops fast = Ops::from_mask_scan(mask, c.rows, c.cols, mode, d, 0, 0, c.interval, c.step_power, c.angle,
                                             c.dot_width);
        ASSERT_GT(fast.size(), 0u);
        expect_same(fast, plain::emit(mask, c.rows, c.cols, mode, d, c.interval, c.angle, c.step_power, c.dot_width,
                                      false, 0.0));
        // Line output has no power or trim setting, so the step power of 1.0 given to the plain
        // emitter has no effect. The depth of -0.25 checks that z reaches both ends of each cut.
        expect_same(Ops::from_mask_lines(mask, c.rows, c.cols, mode, d, 0, 0, c.interval, -0.25, c.angle),
                    plain::emit(mask, c.rows, c.cols, mode, d, c.interval, c.angle, 1.0, 0.0, true, -0.25));
    }
}

// The wide trim removes about 10 pixels, more than the stepped runs of edge_mask hold (at most 6),
// so it tests trims longer than the run. The case without power checks that zero-power runs aren't
// dropped, and the single row and column test the smallest shapes.
INSTANTIATE_TEST_SUITE_P(
    Raster, PlainEmitter,
    ::testing::Values(PlainCase{"edges_0", 24, 41, false, 0.0, 0.1, 1.0, 0.0},
                      PlainCase{"edges_30", 24, 41, false, 30.0, 0.1, 1.0, 0.0},
                      PlainCase{"edges_180", 24, 41, false, 180.0, 0.1, 1.0, 0.0},
                      PlainCase{"edges_90", 24, 41, false, 90.0, 0.1, 0.5, 0.0},
                      PlainCase{"edges_0_trim", 24, 41, false, 0.0, 0.1, 0.7, 0.15},
                      PlainCase{"edges_30_trim", 24, 41, false, 30.0, 0.1, 0.7, 0.15},
                      PlainCase{"edges_0_wide_trim", 24, 41, false, 0.0, 0.1, 1.0, 1.0},
                      PlainCase{"edges_0_no_power", 24, 41, false, 0.0, 0.1, 0.0, 0.0},
                      PlainCase{"tricky_0", 25, 64, true, 0.0, 0.1, 1.0, 0.0},
                      PlainCase{"tricky_30_trim", 25, 64, true, 30.0, 0.1, 0.4, 0.25},
                      PlainCase{"tricky_180_coarse", 25, 64, true, 180.0, 0.23, 1.0, 0.0},
                      PlainCase{"single_column", 9, 1, false, 0.0, 0.1, 1.0, 0.0},
                      PlainCase{"single_row", 1, 50, false, 0.0, 0.1, 1.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace test_ops_raster
