// The native scan-line operations: power bytes, dot-width trim, mask sampling and overlay segments (which
// Python cannot reach), buffer checks, and the walk and line speed-ups against plain reference versions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "image/scan.hpp"
#include "lib/numeric.hpp"

namespace test_image_scan {

namespace scan = kelvane::image::scan;
using scan::Pixel;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The walk as written: every step from the start, pixels outside skipped.
std::vector<Pixel> reference_walk(std::int32_t width, std::int32_t height, double x0, double y0, double x1,
                                  double y1) {
    using kelvane::saturating_round;
    // Ends are rounded and held to the 32-bit range but stored in 64 bits, because two saturated
    // ends can differ by 2^32 − 1.
    std::int64_t x = saturating_round<std::int32_t>(x0), y = saturating_round<std::int32_t>(y0);
    const std::int64_t ex = saturating_round<std::int32_t>(x1), ey = saturating_round<std::int32_t>(y1);
    const std::int64_t dx = std::abs(ex - x), dy = std::abs(ey - y);
    std::vector<Pixel> out;
    // Captures by reference, so each call tests the current x and y as the walk moves them.
    auto inside = [&] { return x >= 0 && x < width && y >= 0 && y < height; };
    if (dx == 0 && dy == 0) {
        if (inside()) out.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
        return out;
    }
    // Level and upright walks list pixels from the lower to the higher coordinate even when the
    // ends come reversed, while slanted walks run from start to end. The comparisons are
    // order-sensitive, so this difference matters.
    if (dy == 0 || dx == 0) {  // ascending order
        const bool h = dy == 0;
        std::int64_t lo = h ? std::min(x, ex) : std::min(y, ey), hi = h ? std::max(x, ex) : std::max(y, ey);
        for (std::int64_t v = lo; v <= hi; ++v) {
            const std::int64_t px = h ? v : x, py = h ? y : v;
            if (px >= 0 && px < width && py >= 0 && py < height)
                out.push_back({static_cast<std::int32_t>(px), static_cast<std::int32_t>(py)});
        }
        return out;
    }
    const std::int64_t sx = ex > x ? 1 : -1, sy = ey > y ? 1 : -1;
    // Bresenham's error term. From (0, 0) to (3, 1), dx = 3, dy = 1 and err starts at 2; the walk
    // gives (0, 0), (1, 0), (2, 1), (3, 1).
    std::int64_t err = dx - dy;
    for (;;) {
        if (inside()) out.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
        // Tested after the push, so the end pixel is included.
        if (x == ex && y == ey) break;
        // Taken once before either update, so both tests below see the same error and one step can
        // move diagonally.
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

// Scan lines as written: every number of the range walked in full.
std::vector<scan::ScanLine> reference_lines(scan::BoundingBox b, scan::ImageSize size, double px, double py,
                                            double interval, double degrees, double ox, double oy,
                                            std::optional<kelvane::geo::Point2> center) {
    const double theta = degrees * std::numbers::pi / 180;
    // Unit normal of the scan lines; lines are spaced along it and run along (dx, dy). At 0
    // degrees the lines are horizontal and the normal points along y.
    const double nx = std::cos(theta + std::numbers::pi / 2), ny = std::sin(theta + std::numbers::pi / 2);
    const double dx = std::cos(theta), dy = std::sin(theta);
    // Box limits are inclusive pixel indices, hence the + 1: columns 0 to 9 at density 1 have
    // centre 5 and width 10. Dividing by the density turns pixels into mm, and the offset moves
    // the box within the scan frame.
    const double cx = (b.x_min + b.x_max + 1) / (2 * px) + ox, cy = (b.y_min + b.y_max + 1) / (2 * py) + oy;
    const double w = (b.x_max - b.x_min + 1) / px, h = (b.y_max - b.y_min + 1) / py;
    // Half the box diagonal, so a line of length 2r centred on the box spans it at any angle.
    const double r = 0.5 * std::sqrt(h * h + w * w);
    const double cn = cx * nx + cy * ny;
    // Line k lies at k · interval along the normal, counted from the origin and not from the box,
    // so its number does not depend on where the box starts. With cn = 10, r = 4 and interval 3, k
    // runs from ceil(2) = 2 to floor(4.67) = 4.
    const auto k0 = static_cast<std::int64_t>(std::ceil((cn - r) / interval));
    const auto k1 = static_cast<std::int64_t>(std::floor((cn + r) / interval));
    const kelvane::geo::Point2 c = center.value_or(kelvane::geo::Point2{cx, cy});
    const double q = c.x * nx + c.y * ny;
    std::vector<scan::ScanLine> out;
    for (std::int64_t k = k0; k <= k1; ++k) {
        // Signed distance from c to line k along the normal. Since c already sits at q, the point
        // c + t · n lands at k · interval whichever center is given; another center only slides
        // the segment along its line. The offset is then taken off again to return to image
        // coordinates.
        const double t = k * interval - q;
        const double mx = c.x + t * nx - ox, my = c.y + t * ny - oy;
        const kelvane::geo::Point2 s{mx - r * dx, my - r * dy}, e{mx + r * dx, my + r * dy};
        auto pixels = reference_walk(size.width, size.height, s.x * px, s.y * py, e.x * px, e.y * py);
        // Lines that miss the image are dropped but k still counts them, so the kept indices can
        // have gaps.
        if (!pixels.empty()) out.push_back({std::move(pixels), k, s, e, interval});
    }
    return out;
}

// Both ends are included; from > to gives an empty row.
std::vector<Pixel> row_of(std::int32_t y, std::int32_t from, std::int32_t to) {
    std::vector<Pixel> out;
    for (std::int32_t x = from; x <= to; ++x) out.push_back({x, y});
    return out;
}

}  // namespace

TEST(ScanPower, ComputePowerValuesTable) {
    // Expected bytes follow round(((1 − gray/255) · (max − min) + min) · step · 255), held to
    // 0..255: gray 0 with 0.2, 0.8 and 0.5 gives 0.8 · 0.5 · 255 = 102. Alpha 0 gives 0, while
    // alpha 1 does not dim the result. Four levels snap 127 to 85, fewer than three leave only 0
    // and 255, and 1000 levels change nothing.
    struct Case {
        std::uint8_t gray, alpha;
        double min, max, step;
        std::size_t levels;
        std::uint8_t expected;
    } cases[] = {
        {0, 255, 0, 1, 1, 256, 255},   {255, 255, 0, 1, 1, 256, 0},     {128, 255, 0, 1, 1, 256, 127},
        {128, 255, 0, 1, 1, 2, 0},     {127, 255, 0, 1, 1, 2, 255},     {128, 255, 0, 1, 1, 4, 85},
        {0, 0, 0, 1, 1, 256, 0},       {77, 0, 0, 1, 1, 256, 0},        {0, 255, 0.2, 0.8, 0.5, 256, 102},
        {0, 255, 0, 1, 2, 256, 255},   {0, 255, 0.9, 0.1, 1, 256, 25},  {255, 255, 0.9, 0.1, 1, 256, 230},
        {128, 1, 0, 1, 1, 1, 0},       {127, 1, 0, 1, 1, 0, 255},       {0, 255, 0, 1, -1, 256, 0},
        {0, 255, std::nan(""), 1, 1, 256, 0}, {200, 255, 0, 1, 1, 1000, 55},
    };
    for (const Case& c : cases) {
        const Bytes gray{c.gray}, alpha{c.alpha};
        const Pixel pixel{0, 0};
        auto r = scan::compute_power_values(gray, alpha, 1, 1, c.min, c.max, c.step, {&pixel, 1}, c.levels);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, Bytes{c.expected}) << int(c.gray) << " " << c.min << " " << c.max << " " << c.step << " "
                                         << c.levels;
    }
}

TEST(ScanPower, PixelsOutsideTheImageGiveZeroInOrder) {
    // 2 rows × 3 columns: rows are y, columns x (gray[y·cols + x]).
    const Bytes gray{0, 51, 102, 153, 204, 255}, alpha(6, 255);
    // {3, 0} lies past the last column, yet its flat index 3 is inside the buffer and holds 153,
    // which would give 102. The expected 0 shows that x and y are checked separately, not just the
    // index.
    const std::vector<Pixel> pixels{{2, 1}, {-1, 0}, {0, 1}, {3, 0}, {0, 2}, {2, 0}, {1, 0}};
    auto r = scan::compute_power_values(gray, alpha, 2, 3, 0, 1, 1, pixels, 256);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (Bytes{0, 0, 102, 0, 0, 153, 204}));
}

TEST(ScanPower, TheTableMatchesTheFormulaForEveryGray) {
    // The per-gray lookup is exact: the formula evaluated per pixel gives the same bytes.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> power(-0.5, 1.5);
    for (int trial = 0; trial < 200; ++trial) {
        // hi may be below lo and step may be negative, so reversed ranges and results clamped at
        // either end are covered.
        const double lo = power(rng), hi = power(rng), step = power(rng) * 2;
        // Seventh trials use 256 levels, which skips quantisation; the others use 0 to 11,
        // including the counts 0, 1 and 2 that fall back to a single step.
        const std::size_t levels = trial % 7 == 0 ? 256 : static_cast<std::size_t>(trial % 12);
        Bytes gray(256), alpha(256, 9);
        std::vector<Pixel> pixels;
        for (int g = 0; g < 256; ++g) {
            // Column g of the one-row image holds gray g, so the result's index is also the gray
            // value.
            gray[static_cast<std::size_t>(g)] = static_cast<std::uint8_t>(g);
            pixels.push_back({g, 0});
        }
        auto r = scan::compute_power_values(gray, alpha, 1, 256, lo, hi, step, pixels, levels);
        ASSERT_TRUE(r.has_value());
        for (int g = 0; g < 256; ++g) {
            const double v = std::round(((1 - g / 255.0) * (hi - lo) + lo) * step * 255);
            double b = std::clamp(v, 0.0, 255.0);
            if (levels < 256) {
                // With 5 levels l is 4, and byte 100 becomes round(1.57) = 2, then round(127.5) =
                // 128. Below three levels l is 1, leaving black and full power.
                const double l = levels >= 3 ? double(levels - 1) : 1.0;
                b = std::clamp(std::round(std::round(b * l / 255) * 255 / l), 0.0, 255.0);
            }
            ASSERT_EQ((*r)[static_cast<std::size_t>(g)], static_cast<std::uint8_t>(b)) << g << " " << levels;
        }
    }
}

TEST(ScanPower, DotWidthTrimTable) {
    struct Case {
        Bytes in;
        std::size_t trim;
        Bytes out;
    } cases[] = {
        {{0, 9, 9, 9, 9, 9, 0, 9, 9, 9, 9, 0}, 2, {0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{1, 2, 3, 4, 5, 6, 7}, 1, {0, 2, 3, 4, 5, 6, 0}},       // values differ inside a run
        {{1, 2, 3, 4, 5, 6, 7}, 0, {1, 2, 3, 4, 5, 6, 7}},       // no trim
        {{5, 5, 0, 5, 5, 5}, 1, {0, 0, 0, 0, 5, 0}},             // a run of exactly 2·trim vanishes
        {{5, 5, 5}, std::numeric_limits<std::size_t>::max(), {0, 0, 0}},
        {{}, 3, {}},
    };
    for (Case& c : cases) {
        // The trim works in place and takes bytes off both ends of each nonzero run. In the first
        // row the run at 1 to 5 keeps only index 3, and the run of four at 7 to 10 disappears. The
        // largest size_t as trim must clear the run even though twice that value does not fit.
        scan::apply_dot_width_trim(c.in, c.trim);
        EXPECT_EQ(c.in, c.out) << c.trim;
    }
}

TEST(ScanPower, MaskSamplesAlongTheLineWithZeroOutside) {
    const Bytes mask{1, 2, 3, 4, 5, 6};  // 2 rows × 3 columns
    // {2, 1} reads mask[1 · 3 + 2] = 6. {3, 1} and {1, −1} are outside and still give a 0 each, so
    // the result keeps one byte per line pixel.
    scan::ScanLine line{{{0, 0}, {2, 1}, {3, 1}, {1, -1}, {1, 1}}, 0, {}, {}, 1.0};
    auto r = scan::sample_mask_along_line(mask, 2, 3, line);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (Bytes{1, 6, 0, 0, 5}));
}

TEST(ScanPower, ShortBuffersAreRefusedNotRead) {
    const Bytes five(5, 1), six(6, 1);
    // The last pixel of the 2 × 3 image, index 5, which is the first byte the five-byte buffers
    // lack.
    const Pixel far{2, 1};
    scan::ScanLine line{{far}, 0, {}, {}, 1.0};
    const auto mask = scan::sample_mask_along_line(five, 2, 3, line);
    ASSERT_FALSE(mask.has_value());
    EXPECT_EQ(mask.error().message(), "image error: mask holds 5 bytes, fewer than rows × cols = 2 × 3");
    EXPECT_FALSE(scan::compute_power_values(five, six, 2, 3, 0, 1, 1, {&far, 1}, 256).has_value());
    EXPECT_FALSE(scan::compute_power_values(six, five, 2, 3, 0, 1, 1, {&far, 1}, 256).has_value());
    // The same call with both buffers full succeeds, so the two refusals above come from the short
    // gray and the short alpha.
    EXPECT_TRUE(scan::compute_power_values(six, six, 2, 3, 0, 1, 1, {&far, 1}, 256).has_value());
    // rows × cols that overflows cannot be held by any buffer.
    const auto huge = std::numeric_limits<std::size_t>::max();
    EXPECT_FALSE(scan::sample_mask_along_line(six, huge, 2, line).has_value());
    const double y = 1.0;
    EXPECT_FALSE(scan::resample_rows(five, 2, 3, {&y, 1}).has_value());
    EXPECT_FALSE(scan::find_mask_bounding_box(five, 2, 3).has_value());
    // No rows to resample while rows are requested; none requested gives none.
    EXPECT_FALSE(scan::resample_rows({}, 0, 3, {&y, 1}).has_value());
    EXPECT_TRUE(scan::resample_rows({}, 0, 3, {}).value().empty());
}

TEST(ScanPreview, OverlaySegmentsTable) {
    std::vector<float> positions{7.0f}, attributes;  // appended to, not replaced
    const Bytes power{0, 10, 10, 20};
    // Four bytes over x = 0 to 4 cover one unit each: the zero is skipped, the two 10s join into 1
    // to 3, and 20 covers 3 to 4. Two segments make four points; the count leaves out the 7
    // already in the list.
    EXPECT_EQ(scan::extract_overlay_segments({0, 0, 0}, {4, 0, 0}, power, 3, positions, attributes), 4u);
    EXPECT_EQ(positions, (std::vector<float>{7, 1, 0, 0, 3, 0, 0, 3, 0, 0, 4, 0, 0}));
    // Divided in float so that the exact comparison below holds.
    const float a = 10.0f / 255.0f, b = 20.0f / 255.0f;
    EXPECT_EQ(attributes, (std::vector<float>{a, 3, 0, 1, a, 3, 0, 1, b, 3, 0, 1, b, 3, 0, 1}));

    struct Case {
        Bytes power;
        std::vector<float> positions;
    } cases[] = {
        {{}, {}},
        {{0, 0, 0, 0}, {}},
        {{5, 5, 5, 5}, {0, 0, 1, 4, 0, 1}},                              // one run, however long, closes at end
        {{5, 0, 0, 6}, {0, 0, 1, 1, 0, 1, 3, 0, 1, 4, 0, 1}},            // closed where the zero starts
        {{5, 6, 0, 0}, {0, 0, 1, 1, 0, 1, 1, 0, 1, 2, 0, 1}},            // adjacent levels share a point
    };
    for (const Case& c : cases) {
        std::vector<float> pos, attr;
        const std::size_t n = scan::extract_overlay_segments({0, 0, 1}, {4, 0, 1}, c.power, -2, pos, attr);
        EXPECT_EQ(pos, c.positions);
        // Three floats per point in positions and four in attributes, so the two lists must grow
        // together.
        EXPECT_EQ(n, pos.size() / 3);
        EXPECT_EQ(attr.size(), n * 4);
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(attr[i * 4 + 1], -2.0f);
    }
}

TEST(ScanPreview, ZeroPowerSpansEndExactlyAtTheEnd) {
    // Each of the five bytes covers 2 units of the length 10, so the zeros span 0 to 4 and 8 to
    // 10.
    const Bytes power{0, 0, 5, 5, 0};
    EXPECT_EQ(scan::extract_zero_power_segments({0, 0, 0}, {10, 0, 0}, power),
              (std::vector<float>{0, 0, 0, 4, 0, 0, 8, 0, 0, 10, 0, 0}));
    // A span that reaches the last byte ends at the end point itself.
    const Bytes third{7, 0, 0};
    const auto spans = scan::extract_zero_power_segments({0, 0, 0}, {0.3, 0.7, 0.1}, third);
    ASSERT_EQ(spans.size(), 6u);
    EXPECT_EQ(spans[3], 0.3f);
    EXPECT_EQ(spans[4], 0.7f);
    EXPECT_EQ(spans[5], 0.1f);
}

TEST(ScanWalk, ClippedWalkEqualsTheFullWalk) {
    std::mt19937 rng(11);
    // Wider than the largest image, 23 × 17, so segments start, end or pass outside as well as
    // inside.
    std::uniform_real_distribution<double> coord(-60.0, 80.0);
    for (int trial = 0; trial < 20000; ++trial) {
        // 23 and 17 share no factor, so the trials go through every pairing of width and height,
        // down to 1 × 1.
        const std::int32_t w = 1 + trial % 23, h = 1 + trial % 17;
        const double x0 = coord(rng), y0 = coord(rng), x1 = coord(rng), y1 = coord(rng);
        ASSERT_EQ(scan::line_pixels(w, h, x0, y0, x1, y1), reference_walk(w, h, x0, y0, x1, y1))
            << w << "x" << h << " (" << x0 << ", " << y0 << ") -> (" << x1 << ", " << y1 << ")";
    }
}

TEST(ScanWalk, FarEndsAndSaturatedEndsWalkOnlyTheVisiblePart) {
    // Ends millions of pixels away: the same pixels as the full walk, which is still affordable here.
    const double far = 3e6;
    for (auto [x0, y0, x1, y1] : {std::array{-far, -far * 0.3, far, far * 0.41}, std::array{far, 7.2, -far, 2.4},
                                  std::array{3.0, -far, 5.0, far}, std::array{-far, -far, far, far}}) {
        EXPECT_EQ(scan::line_pixels(40, 30, x0, y0, x1, y1), reference_walk(40, 30, x0, y0, x1, y1));
    }
    // Saturated 32-bit ends: differences of 2^32 − 1 overflow 32-bit arithmetic.
    std::vector<Pixel> diagonal;
    // Both ends saturate to the same value on each axis, so the walk moves diagonally and meets
    // the image at (i, i).
    for (std::int32_t i = 0; i < 5; ++i) diagonal.push_back({i, i});
    EXPECT_EQ(scan::line_pixels(5, 5, -1e10, -1e10, 1e10, 1e10), diagonal);
    // A slanted walk keeps its direction, so the reversed line lists the same pixels backwards.
    EXPECT_EQ(scan::line_pixels(5, 5, 1e10, 1e10, -1e10, -1e10),
              (std::vector<Pixel>{{4, 4}, {3, 3}, {2, 2}, {1, 1}, {0, 0}}));
    EXPECT_EQ(scan::line_pixels(4, 3, -1e300, 2, 1e300, 2), row_of(2, 0, 3));
    EXPECT_EQ(scan::line_pixels(4, 3, std::nan(""), 1.0, 2.0, 1.0), row_of(1, 0, 2));  // NaN rounds to 0
    EXPECT_TRUE(scan::line_pixels(0, 3, 0, 0, 5, 2).empty());
    EXPECT_TRUE(scan::line_pixels(-4, -3, 0, 0, 5, 2).empty());
}

TEST(ScanLines, SpeedUpsKeepEveryLineOfTheFullRange) {
    // Skipping lines that cannot reach the image and clipping the walks leaves the same lines.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> angle(-400.0, 400.0), offset(-30.0, 30.0), density(0.3, 3.0);
    std::uniform_int_distribution<int> box(-5, 40);
    for (int trial = 0; trial < 600; ++trial) {
        scan::BoundingBox b{box(rng), box(rng), box(rng), box(rng)};
        // The four draws are independent; swapping restores the min ≤ max order of the box.
        if (b.y_min > b.y_max) std::swap(b.y_min, b.y_max);
        if (b.x_min > b.x_max) std::swap(b.x_min, b.x_max);
        const scan::ImageSize size{1 + trial % 37, 1 + trial % 29};
        const double px = density(rng), py = density(rng);
        // Spacing is 0.03 to 1.3 pixels along the denser axis, so neighbouring lines often cover
        // the same pixels and must still all be returned.
        const double interval = std::array{0.03, 0.11, 0.37, 1.3}[trial % 4] / std::max(px, py);
        // Every fifth trial uses an exact multiple of 90 degrees, where cos or sin may leave a
        // tiny remainder instead of 0.
        const double deg = trial % 5 == 0 ? 90.0 * (trial % 4) : angle(rng);
        const double ox = trial % 3 == 0 ? 0.0 : offset(rng), oy = trial % 3 == 0 ? 0.0 : offset(rng);
        std::optional<kelvane::geo::Point2> center;
        if (trial % 4 == 1) center = kelvane::geo::Point2{offset(rng), offset(rng)};
        const auto got = scan::generate_scan_lines(b, size, {px, py}, interval, deg, ox, oy, center);
        const auto want = reference_lines(b, size, px, py, interval, deg, ox, oy, center);
        ASSERT_EQ(got.size(), want.size()) << trial;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // The index is compared as well as the pixels, since closely spaced lines can have
            // equal pixels under different numbers.
            ASSERT_EQ(got[i].index, want[i].index) << trial;
            ASSERT_EQ(got[i].pixels, want[i].pixels) << trial;
            ASSERT_EQ(got[i].start_mm, want[i].start_mm) << trial;
            ASSERT_EQ(got[i].end_mm, want[i].end_mm) << trial;
        }
    }
}

TEST(ScanLines, RefusedInputGivesNoLinesAndHugeRangesFailBeforeTheLoop) {
    const scan::BoundingBox b{0, 9, 0, 19};
    const scan::ImageSize size{20, 10};
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    for (double interval : {0.0, -1.0, nan, inf, -inf})
        EXPECT_TRUE(scan::generate_scan_lines(b, size, {1, 1}, interval, 0, 0, 0, {}).empty()) << interval;
    for (double density : {0.0, -1.0, nan, inf})
        EXPECT_TRUE(scan::generate_scan_lines(b, size, {1, density}, 1, 0, 0, 0, {}).empty()) << density;
    EXPECT_TRUE(scan::generate_scan_lines(b, size, {1, 1}, 1, nan, 0, 0, {}).empty());
    // The box diagonal divided by 1e-300 asks for more than 10^301 lines, far beyond a 64-bit
    // count, so the call has to throw before it starts looping.
    EXPECT_THROW(scan::generate_scan_lines(b, size, {1, 1}, 1e-300, 0, 0, 0, {}), std::bad_alloc);
}

TEST(ScanHorizontal, PositionsAndTheirRefusals) {
    auto r = scan::generate_horizontal_scan_positions(0, 9, 10, {1, 1}, 2.0, 0.5);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->mm, (std::vector<double>{1.5, 3.5, 5.5, 7.5, 9.5}));
    // The last pixel position is held at 9.0 while its mm value stays 9.5, so px is not always mm
    // times the density.
    EXPECT_EQ(r->px, (std::vector<double>{1.5, 3.5, 5.5, 7.5, 9.0}));
    for (double interval : {0.0, -2.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_TRUE(scan::generate_horizontal_scan_positions(0, 9, 10, {1, 1}, interval, 0)->mm.empty());
    EXPECT_TRUE(scan::generate_horizontal_scan_positions(0, 9, 10, {1, 0}, 1, 0)->mm.empty());
    EXPECT_FALSE(scan::generate_horizontal_scan_positions(0, 9, 0, {1, 1}, 2.0, 0.5).has_value());
    // Zero as the third argument is an error above, but here the range yields no position and the
    // result is an empty success.
    EXPECT_TRUE(scan::generate_horizontal_scan_positions(9, 0, 0, {1, 1}, 20.0, 0.5)->mm.empty());
    EXPECT_THROW(scan::generate_horizontal_scan_positions(0, 9, 10, {1, 1}, 1e-300, 0), std::bad_alloc);
    // 2e16 mm from the origin floats are 4 apart: a 1.9 mm step no longer advances the position.
    EXPECT_THROW(scan::generate_horizontal_scan_positions(2'000'000'000, 2'000'000'000, 10, {1, 1e-7}, 1.9, 0),
                 std::bad_alloc);
}

namespace {

// Runs found byte by byte.
std::vector<std::pair<std::size_t, std::size_t>> reference_segments(const Bytes& v) {
    // Half-open pairs: {0, 5, 6, 0, 7} gives (1, 3) and (4, 5). A run that reaches the last byte
    // ends at v.size().
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t i = 0; i < v.size();) {
        if (v[i] == 0) {
            ++i;
            continue;
        }
        const std::size_t s = i;
        while (i < v.size() && v[i] != 0) ++i;
        out.emplace_back(s, i);
    }
    return out;
}

}  // namespace

// Runs that open or close on every side of the 16- and 64-byte blocks, span blocks, fill a block, or run
// into the tail; into a reused list holding older runs.
TEST(ScanRuns, BlockedSearchMatchesByteSearch) {
    std::mt19937 rng(99);
    // Starts with stale pairs and is passed to every case, so a search that appended instead of
    // replacing would show.
    std::vector<std::pair<std::size_t, std::size_t>> reused{{7, 9}, {1, 2}};
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 127u, 128u, 129u, 200u, 517u}) {
        // 255 has its top bit set, so a signed byte comparison that looked for values above 0
        // would miss it.
        std::vector<Bytes> cases{Bytes(n, 0), Bytes(n, 255)};
        for (std::size_t edge : {0u, 1u, 15u, 16u, 62u, 63u, 64u, 65u, 127u, 128u}) {
            if (edge >= n) continue;
            // A lone nonzero byte, a run split by one zero, and a run from the edge to the end of
            // the buffer.
            Bytes one(n, 0), hole(n, 9), from(n, 0);
            one[edge] = 1;
            hole[edge] = 0;
            std::fill(from.begin() + static_cast<std::ptrdiff_t>(edge), from.end(), 3);
            cases.insert(cases.end(), {one, hole, from});
        }
        for (int k = 0; k < 20; ++k) {
            Bytes v(n);
            const unsigned mean = 1 + static_cast<unsigned>(k) * 7;  // run and gap lengths around `mean`
            std::uint8_t b = rng() & 1 ? 0 : 128;
            for (std::size_t i = 0; i < n;) {
                // Lengths run from 1 to 2 · mean; with mean between 1 and 134, the longest runs
                // cover several 64-byte blocks.
                const std::size_t len = 1 + rng() % (2 * mean);
                // The second condition cuts the last run at n.
                for (std::size_t j = 0; j < len && i < n; ++j) v[i++] = b;
                // Zero and nonzero stretches alternate, so neighbouring runs cannot merge.
                b = b ? 0 : static_cast<std::uint8_t>(1 + rng() % 255);
            }
            cases.push_back(v);
        }
        for (const Bytes& v : cases) {
            const auto want = reference_segments(v);
            EXPECT_EQ(scan::find_segments(v), want) << n;
            // The overload that fills the caller's list must agree with the one returning a new
            // list.
            scan::find_segments(v, reused);
            EXPECT_EQ(reused, want) << n;
        }
    }
}

}  // namespace test_image_scan
