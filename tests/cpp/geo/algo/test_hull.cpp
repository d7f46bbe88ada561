// The steps of the image hulls that Python does not reach one by one: the crossing detectors and their
// hash table, one shrink pass, the finishing steps, and the buffer checks of the natives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "geo/algo/hull/band.hpp"
#include "geo/algo/hull/hull.hpp"
#include "geo/algo/border.hpp"
#include "geo/shape/polygon/transform.hpp"

namespace kelvane::geo {
inline void PrintTo(const Point2& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
}  // namespace kelvane::geo

namespace test_hull {

using kelvane::geo::Point2;
namespace hull = kelvane::geo::algo::hull;
namespace border = kelvane::geo::algo::border;
using hull::Band;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

struct Image {
    std::int64_t width, height;
    std::vector<std::uint8_t> bytes;
    Image(std::int64_t w, std::int64_t h) : width(w), height(h), bytes(static_cast<std::size_t>(w * h), 0) {}
    void set(std::int64_t x, std::int64_t y) { bytes[static_cast<std::size_t>(y * width + x)] = 1; }
    void fill(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
        for (std::int64_t y = y0; y < y1; ++y)
            for (std::int64_t x = x0; x < x1; ++x) set(x, y);
    }
    hull::Mask mask() const { return {bytes, width, height}; }
};

Band circle(double cx, double cy, double r) {
    Band b;
    const int n = static_cast<int>(std::ceil(2 * std::numbers::pi * r));
    for (int k = 0; k < n; ++k) {
        const double t = 2 * std::numbers::pi * k / n;
        b.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
    }
    return b;
}

// A figure eight through (cx, cy) whose two lobes cross between samples (odd sample count).
Band figure_eight(double cx, double cy, double r, int n) {
    Band b;
    for (int k = 0; k < n; ++k) {
        const double t = 2 * std::numbers::pi * (k + 0.5) / n;
        b.push_back({cx + r * std::sin(2 * t), cy + r * std::sin(t)});
    }
    return b;
}

// Two stretches meet at the vertex (0, 0) (indices 0 and 6) with interleaving directions; no two
// segments cross elsewhere.
Band touching_vertex(double shift = 0.0) {
    return {{0, 0},      {0, 3},  {0, 10},           {10, 10},          {10, -10},        {shift - 3, -3},
            {shift, 0},  {shift - 3, 3}, {-10, 10}, {-10, 0}, {-10, -5}, {-3, 0}};
}

Band resampled(std::vector<Point2> polygon) { return kelvane::geo::shape::polygon::resample_polygon(polygon, 1.0); }

}  // namespace

// ---- crossing detectors ------------------------------------------------------------------------------

TEST(HullCrossings, ResampledCircleHasNone) {
    const Band b = circle(50, 50, 20);
    EXPECT_FALSE(hull::first_band_crossing(b));
    EXPECT_TRUE(hull::find_window_crossings(b, hull::Window{}).empty());
}

TEST(HullCrossings, FigureEightHasOneCrossingReportedPerSharedCell) {
    const Band b = figure_eight(48, 48, 20, 150);
    const auto first = hull::first_band_crossing(b);
    ASSERT_TRUE(first);
    EXPECT_NEAR(first->point.x, 48, 1e-9);
    EXPECT_NEAR(first->point.y, 48, 1e-9);
    const auto all = hull::find_window_crossings(b, {40, 40, 60, 60});
    ASSERT_FALSE(all.empty());
    for (const auto& c : all) {
        EXPECT_EQ(c.first, all[0].first);
        EXPECT_EQ(c.second, all[0].second);
        EXPECT_NEAR(c.point.x, 48, 1e-9);
    }
    // (48, 48) is a cell corner: the crossing pair shares the four cells around it.
    EXPECT_EQ(all.size(), 4u);
    // A window away from the crossing holds none.
    EXPECT_TRUE(hull::find_window_crossings(b, {0, 0, 20, 20}).empty());
}

TEST(HullCrossings, FoldBackAlongALineIsParallel) {
    EXPECT_FALSE(hull::first_band_crossing(Band{{0, 0}, {10, 0}, {5, 0}}));
    EXPECT_FALSE(hull::first_band_crossing(Band{{1, 1}}));
    EXPECT_TRUE(hull::find_point_crossings(Band{{0, 0}, {5, 0}, {0, 5}}, 10).empty());
}

TEST(HullCrossings, VertexCrossingFoundOnlyByTheVertexSearch) {
    const Band b = touching_vertex();
    EXPECT_TRUE(hull::find_window_crossings(b, hull::Window{}, 0).empty());
    const auto v = hull::find_point_crossings(b, 0);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], (hull::Crossing{6, 0, {0, 0}}));
    const auto first = hull::first_band_crossing(b);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, v[0]);
    // A window that leaves out vertex 6 skips it.
    EXPECT_TRUE(hull::find_point_crossings(b, 5, {0.5, -20, 20, 20}).empty());
}

TEST(HullCrossings, DistantVerticesDoNotAliasOnWideImages) {
    // 65536 pixels apart: the two visits share no pixel key.
    EXPECT_TRUE(hull::find_point_crossings(touching_vertex(65536), 5).empty());
    EXPECT_TRUE(hull::find_point_crossings(touching_vertex(-65536), 5).empty());
}

TEST(HullCrossings, CellTableKeepsTheFirstValueOfEachFullKey) {
    hull::CellTable t(3);
    EXPECT_EQ(t.slot_count(), 16u);
    t.insert(5, 1);
    t.insert(5, 2);
    t.insert(5 + (std::uint64_t{1} << 32), 3);
    EXPECT_EQ(t.find(5), 1u);
    EXPECT_EQ(t.find(5 + (std::uint64_t{1} << 32)), 3u);
    EXPECT_EQ(t.find(6), hull::CellTable::k_empty);
    EXPECT_EQ(hull::CellTable(100).slot_count(), 256u);
    EXPECT_NE(hull::packed_pixel_key(0, 0), hull::packed_pixel_key(65536, 0));
    EXPECT_NE(hull::packed_pixel_key(0, 0), hull::packed_pixel_key(0, -65536));
}

// ---- one shrink pass ---------------------------------------------------------------------------------

TEST(HullShrink, ClearanceGridIsTheChamferDistance) {
    Image img(20, 12);
    img.set(9, 5);  // cell (2, 1)
    const auto g = hull::build_clearance_grid(img.mask());
    ASSERT_EQ(g.width, 5);
    ASSERT_EQ(g.height, 3);
    // The content cell is (9 / 4, 5 / 4) = (2, 1): 3 per straight and 4 per diagonal cell step.
    std::vector<std::uint16_t> want(15);
    for (int cy = 0; cy < 3; ++cy)
        for (int cx = 0; cx < 5; ++cx) {
            const int dx = std::abs(cx - 2), dy = std::abs(cy - 1);
            want[static_cast<std::size_t>(cy * 5 + cx)] =
                static_cast<std::uint16_t>(4 * std::min(dx, dy) + 3 * (std::max(dx, dy) - std::min(dx, dy)));
        }
    EXPECT_EQ(g.cells, want);
    Image empty(9, 9);
    for (auto v : hull::build_clearance_grid(empty.mask()).cells) EXPECT_EQ(v, 30000);
}

// The grid as defined: cells of content set to 0 pixel by pixel, then the two chamfer passes visiting
// each cell's neighbours in turn.
std::vector<std::uint16_t> plain_clearance_grid(const Image& img) {
    const std::int64_t gw = (img.width + 3) / 4, gh = (img.height + 3) / 4;
    std::vector<std::uint16_t> c(static_cast<std::size_t>(gw * gh), 30000);
    for (std::int64_t y = 0; y < img.height; ++y)
        for (std::int64_t x = 0; x < img.width; ++x)
            if (img.bytes[static_cast<std::size_t>(y * img.width + x)])
                c[static_cast<std::size_t>((y / 4) * gw + x / 4)] = 0;
    auto at = [&](std::int64_t x, std::int64_t y) -> std::uint16_t& { return c[static_cast<std::size_t>(y * gw + x)]; };
    auto relax = [](std::uint16_t& v, std::uint16_t o, int cost) {
        if (o + cost < v) v = static_cast<std::uint16_t>(o + cost);
    };
    for (std::int64_t y = 0; y < gh; ++y)
        for (std::int64_t x = 0; x < gw; ++x) {
            if (x > 0) relax(at(x, y), at(x - 1, y), 3);
            if (y > 0 && x > 0) relax(at(x, y), at(x - 1, y - 1), 4);
            if (y > 0) relax(at(x, y), at(x, y - 1), 3);
            if (y > 0 && x + 1 < gw) relax(at(x, y), at(x + 1, y - 1), 4);
        }
    for (std::int64_t y = gh - 1; y >= 0; --y)
        for (std::int64_t x = gw - 1; x >= 0; --x) {
            if (x + 1 < gw) relax(at(x, y), at(x + 1, y), 3);
            if (y + 1 < gh && x + 1 < gw) relax(at(x, y), at(x + 1, y + 1), 4);
            if (y + 1 < gh) relax(at(x, y), at(x, y + 1), 3);
            if (y + 1 < gh && x > 0) relax(at(x, y), at(x - 1, y + 1), 4);
        }
    return c;
}

TEST(HullShrink, ClearanceGridEqualsThePlainDefinition) {
    // Sides around multiples of 4 (partial cells at the right and bottom), grey levels that only one bit
    // of a word carries, content in the last pixel row or column only, and rows so wide that every cell
    // row is its own band on the pool.
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    struct Case {
        std::int64_t w, h;
        int density;  // one pixel in `density` is content; 0 for none
    };
    std::vector<Case> cases;
    for (std::int64_t w : {1, 2, 3, 4, 5, 7, 8, 9, 13, 33})
        for (std::int64_t h : {1, 3, 4, 6, 9}) cases.push_back({w, h, 7});
    cases.push_back({70001, 13, 9000});
    cases.push_back({257, 263, 3000});
    cases.push_back({100, 100, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        Image img(c.w, c.h);
        if (c.density)
            for (auto& b : img.bytes)
                if (next() % static_cast<std::uint32_t>(c.density) == 0)
                    b = static_cast<std::uint8_t>(1u << (next() % 8));
        EXPECT_EQ(hull::build_clearance_grid(img.mask()).cells, plain_clearance_grid(img));
        Image edge(c.w, c.h);
        edge.set(c.w - 1, c.h - 1);
        EXPECT_EQ(hull::build_clearance_grid(edge.mask()).cells, plain_clearance_grid(edge));
    }
}

TEST(HullShrink, ReachMarchesToContent) {
    Image img(40, 20);
    img.fill(30, 0, 31, 20);  // a wall at x = 30
    const auto g = hull::build_clearance_grid(img.mask());
    EXPECT_EQ(hull::band_reach({29, 5}, {1, 0}, img.mask(), g), 0.0);   // one pixel in front
    EXPECT_EQ(hull::band_reach({30, 5}, {1, 0}, img.mask(), g), 0.0);   // on content
    EXPECT_EQ(hull::band_reach({25, 5}, {1, 0}, img.mask(), g), 4.0);
    EXPECT_EQ(hull::band_reach({25, 5}, {-1, 0}, img.mask(), g), inf);  // leaves the image
    // Far from content the grid skips ahead; the reach still ends just before the wall.
    Image wide(400, 20);
    wide.fill(390, 0, 391, 20);
    const auto wg = hull::build_clearance_grid(wide.mask());
    const double r = hull::band_reach({10, 5}, {1, 0}, wide.mask(), wg);
    EXPECT_GE(r, 370.0);
    EXPECT_LE(r, 379.0);
    EXPECT_EQ(hull::band_reach({std::nan(""), 5}, {1, 0}, wide.mask(), wg), inf);
}

TEST(HullShrink, SagIsAHalfSineBetweenAnchors) {
    for (std::size_t L : {6u, 7u, 12u}) {
        std::vector<std::uint8_t> anchors(2 * L, 0);
        anchors[0] = anchors[L] = 1;
        std::vector<double> reach(2 * L, inf), d, b, c;
        EXPECT_EQ(hull::band_displacement(anchors, reach, 0.05, d, b, c), 0u);
        for (std::size_t i = 0; i < 2 * L; ++i) {
            const std::size_t k = std::min(i % L, L - i % L);
            EXPECT_EQ(d[i], 0.05 * static_cast<double>(L) * std::sin(std::numbers::pi * static_cast<double>(k) /
                                                                        static_cast<double>(L)))
                << "L " << L << " i " << i;
        }
        if (L % 2 == 0) EXPECT_EQ(d[L / 2], 0.05 * static_cast<double>(L));
        // The reach cuts the sag and counts as clamped.
        reach.assign(2 * L, 0.1);
        EXPECT_EQ(hull::band_displacement(anchors, reach, 0.05, d, b, c), 2 * L - 2);
        EXPECT_EQ(d[1], 0.1);
        EXPECT_EQ(d[0], 0.0);
    }
}

TEST(HullShrink, EveryPointAnchoredMovesNothing) {
    Image img(40, 30);
    img.fill(8, 5, 30, 25);
    const Band band = resampled({{8, 5}, {29, 5}, {29, 24}, {8, 24}});
    const auto g = hull::build_clearance_grid(img.mask());
    for (bool allow : {true, false}) {
        const auto [out, stats] = hull::shrink_band(band, img.mask(), g, 0.05, allow);
        EXPECT_EQ(stats.progress, 0.0);
        EXPECT_EQ(stats.free, 0u);
        EXPECT_EQ(stats.touches, band.size());
        if (allow) EXPECT_EQ(out, band);
    }
}

TEST(HullShrink, WithSelfIntersectionsTheBandIsPulledPlainly) {
    Image img(60, 60);
    img.fill(5, 5, 8, 8);
    img.fill(50, 50, 53, 53);
    img.fill(5, 50, 8, 53);
    const Band band = resampled({{5, 5}, {7, 5}, {52, 50}, {52, 52}, {50, 52}, {5, 52}});
    const auto g = hull::build_clearance_grid(img.mask());
    const auto [out, stats] = hull::shrink_band(band, img.mask(), g, 0.05, true);
    std::vector<Point2> normals, scratch;
    hull::band_normals(band, normals, scratch);
    std::vector<std::uint8_t> anchors(band.size());
    std::vector<double> reach(band.size()), d, b, c;
    for (std::size_t i = 0; i < band.size(); ++i) {
        const auto x = hull::round_coordinate(band[i].x), y = hull::round_coordinate(band[i].y);
        for (auto yy = y - 1; yy <= y + 1; ++yy)
            for (auto xx = x - 1; xx <= x + 1; ++xx)
                if (img.mask().inside(xx, yy) && img.mask().content(xx, yy)) anchors[i] = 1;
        reach[i] = hull::band_reach(band[i], normals[i], img.mask(), g);
    }
    hull::band_displacement(anchors, reach, 0.05, d, b, c);
    ASSERT_EQ(out.size(), band.size());
    for (std::size_t i = 0; i < band.size(); ++i) EXPECT_EQ(out[i], band[i] + normals[i] * d[i]) << i;
    EXPECT_GT(stats.progress, 0.5);
    EXPECT_EQ(stats.anchored, 0u);
    EXPECT_FALSE(stats.si_limited);
}

TEST(HullShrink, NormalsAreTheSameWhereverTheBandStarts) {
    // The smoothing window wraps around the ends of the band: every rotation of a band gives the
    // rotated normals, bit for bit (short bands wrap more than once).
    for (int n : {1, 2, 3, 4, 5, 6, 8, 9, 10, 13, 1000}) {
        Band b;
        for (int k = 0; k < n; ++k) {
            const double t = 2 * std::numbers::pi * k / n;
            b.push_back({50 + 20 * std::cos(t) + (k % 3), 40 + 10 * std::sin(t)});
        }
        std::vector<Point2> base, scratch;
        hull::band_normals(b, base, scratch);
        for (int shift : {1, 3, 4, 5, n - 1}) {
            if (shift <= 0 || shift >= n) continue;
            SCOPED_TRACE(testing::Message() << n << " points, start " << shift);
            Band rotated(b.begin() + shift, b.end());
            rotated.insert(rotated.end(), b.begin(), b.begin() + shift);
            std::vector<Point2> normals;
            hull::band_normals(rotated, normals, scratch);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(normals[static_cast<std::size_t>(i)], base[static_cast<std::size_t>((i + shift) % n)]) << i;
        }
    }
}

TEST(HullShrink, NormalsPointInwardInBothOrientations) {
    Band ccw = circle(50, 50, 10);
    Band cw(ccw.rbegin(), ccw.rend());
    for (const Band& b : {ccw, cw}) {
        std::vector<Point2> n, s;
        hull::band_normals(b, n, s);
        for (std::size_t i = 0; i < b.size(); ++i) {
            const Point2 to_centre{50 - b[i].x, 50 - b[i].y};
            EXPECT_GT(n[i].x * to_centre.x + n[i].y * to_centre.y, 9.0);
            EXPECT_NEAR(std::hypot(n[i].x, n[i].y), 1.0, 1e-12);
        }
    }
}

TEST(HullShrink, UnrepairableFoldEndsInTheBisection) {
    // A bow tie of 12-pixel segments crosses itself at the start of the pass: anchoring the crossing
    // segments cannot undo that, so the bisection keeps lo at 0 and reports the limit.
    const Band band = kelvane::geo::shape::polygon::resample_polygon(
        std::vector<Point2>{{20, 20}, {140, 140}, {140, 20}, {20, 140}}, 12.0);
    Image img(160, 160);
    img.set(140, 20);
    const auto g = hull::build_clearance_grid(img.mask());
    ASSERT_TRUE(hull::first_band_crossing(band));
    const auto [out, stats] = hull::shrink_band(band, img.mask(), g, 0.05, false);
    EXPECT_TRUE(stats.si_limited);
    EXPECT_GE(stats.anchored, 4u);
    EXPECT_GT(stats.progress, 0.5);
    EXPECT_EQ(out, band);  // lo stayed 0
    const auto [plain, plain_stats] = hull::shrink_band(band, img.mask(), g, 0.05, true);
    EXPECT_FALSE(plain_stats.si_limited);
    EXPECT_EQ(plain_stats.anchored, 0u);
    EXPECT_NE(plain, band);
}

TEST(HullShrink, RepairedFoldStaysFreeOfCrossings) {
    // Two blobs pulled hard toward each other: without self-intersections no pass leaves a crossing.
    Image img(120, 60);
    img.fill(5, 5, 25, 55);
    img.fill(95, 5, 115, 55);
    Band band = resampled({{5, 5}, {114, 5}, {114, 54}, {5, 54}});
    const auto g = hull::build_clearance_grid(img.mask());
    auto ws = hull::make_shrink_workspace();
    for (int pass = 0; pass < 40; ++pass) {
        auto [out, stats] = hull::shrink_band(band, img.mask(), g, 0.05, false, *ws);
        ASSERT_EQ(out.size(), band.size());
        // Pinched stretches may share a vertex; no two segments cross.
        for (const auto& c : hull::find_window_crossings(out, hull::Window{})) EXPECT_EQ(c.point, out[c.first]) << pass;
        band = std::move(out);
    }
}

TEST(HullShrink, PinchedPointsSnapOntoTheEarlierOne) {
    Image img(40, 40);
    Band band = resampled({{5, 5}, {30, 5}, {30, 20}, {5, 20}});
    // Point 40 lies within 0.05 of point 10: it snaps onto it; the snap is too small to smooth.
    const Point2 p10 = band[10];
    band[40] = {p10.x + 0.03, p10.y + 0.04};
    hull::align_pinched_pairs(band, img.mask());
    EXPECT_EQ(band[40], p10);
}

// ---- finishing ---------------------------------------------------------------------------------------

namespace {

// A dumbbell: two squares joined by a corridor whose walls are y = 29 and y = 31.
Band dumbbell() {
    return resampled({{30, 29}, {60, 29}, {60, 20}, {80, 20}, {80, 40}, {60, 40}, {60, 31}, {30, 31}, {30, 40},
                      {10, 40}, {10, 20}, {30, 20}});
}

}  // namespace

TEST(HullFinish, RunDistanceIsTheSymmetricMeanNearestDistance) {
    const Band b = {{0, 0}, {1, 0}, {2, 0}, {0, 2}, {1, 2}, {2, 2}, {9, 9}};
    EXPECT_EQ(hull::run_distance(b, {0, 2}, {3, 5}), 2.0);
    EXPECT_DOUBLE_EQ(hull::run_distance(b, {0, 0}, {3, 4}), (2.0 + 2.0 + std::sqrt(5.0)) / 3.0);
    const Band nan_band = {{0, 0}, {std::nan(""), 0}, {0, 3}};
    EXPECT_EQ(hull::run_distance(nan_band, {0, 0}, {1, 2}), (3.0 + inf + 3.0) / 3.0);
}

TEST(HullFinish, AlignedRuns) {
    // No stretch within two pixels of another: no run, the band comes back unchanged.
    const Band c = circle(50, 50, 20);
    std::size_t aligned = 1;
    EXPECT_TRUE(hull::aligned_runs(c, 100, 100, &aligned).empty());
    EXPECT_EQ(aligned, 0u);
    EXPECT_EQ(hull::smooth_aligned_sections(c, 100, 100), c);

    // A 3-point aligned stretch forms no run: with points 2 pixels apart, a point pulled to 2 pixels
    // below the top edge sees three of its points (and they see it).
    Band b = kelvane::geo::shape::polygon::resample_polygon(std::vector<Point2>{{10, 10}, {40, 10}, {40, 30}, {10, 30}},
                                                            2.0);
    const auto at = static_cast<std::size_t>(std::find(b.begin(), b.end(), Point2{20, 30}) - b.begin());
    ASSERT_LT(at, b.size());
    b[at] = {20, 12};
    EXPECT_TRUE(hull::aligned_runs(b, 100, 100, &aligned).empty());
    EXPECT_EQ(aligned, 4u);

    // A run across index 0 is split into one at the start and one at the end.
    const Band d = dumbbell();
    std::size_t shift = 0;
    while (!(d[shift].x == 45 && d[shift].y == 29)) ++shift;  // the middle of the upper wall
    Band rotated(d.begin() + static_cast<std::ptrdiff_t>(shift), d.end());
    rotated.insert(rotated.end(), d.begin(), d.begin() + static_cast<std::ptrdiff_t>(shift));
    const auto split = hull::aligned_runs(rotated, 100, 100);
    ASSERT_EQ(split.size(), 3u);
    EXPECT_EQ(split.front().first, 0u);
    EXPECT_EQ(split.back().second, rotated.size() - 1);
}

TEST(HullFinish, CorridorCollapsesOntoItsCentreLine) {
    const Band b = dumbbell();
    const auto runs = hull::aligned_runs(b, 100, 100);
    ASSERT_EQ(runs.size(), 2u);
    const auto pairs = hull::pair_runs(b, runs);
    ASSERT_EQ(pairs.size(), 1u);
    const auto out = hull::smooth_aligned_sections(b, 100, 100);
    ASSERT_EQ(out.size(), b.size());
    const hull::Run a = runs[pairs[0].first], r = runs[pairs[0].second];
    // Both walls lie on y = 30 away from the mouths.
    for (const hull::Run& run : {a, r})
        for (std::size_t i = run.first + 6; i + 6 <= run.second; ++i) EXPECT_NEAR(out[i].y, 30.0, 1e-12) << i;
    // Each mouth is a single junction point.
    EXPECT_EQ(out[a.first], out[r.second]);
    EXPECT_EQ(out[a.second], out[r.first]);
    EXPECT_FALSE(hull::first_band_crossing(out));
}

TEST(HullFinish, RespaceArmWalksTheOldPath) {
    Band copy;
    for (int k = 0; k < 20; ++k) copy.push_back({static_cast<double>(k), 0});
    hull::respace_arm(copy, {1, 1}, {0, 0}, 0.5);
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(copy[static_cast<std::size_t>(i)], (Point2{0.5 * i, 0})) << i;
    EXPECT_EQ(copy[9], (Point2{9, 0}));
    // Steps beyond the arm's length leave the remaining points.
    Band short_arm = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}};
    hull::respace_arm(short_arm, {1, 1}, {0, 0}, 3.0);
    EXPECT_EQ(short_arm[1], (Point2{3, 0}));
    EXPECT_EQ(short_arm[2], (Point2{6, 0}));
    EXPECT_EQ(short_arm[3], (Point2{3, 0}));
}

TEST(HullFinish, SpikeRemoval) {
    const Band spike = {{0, 0}, {0.5, 2}, {1, 0}, {2, 0}, {3, 0}, {3, -1}, {3, -2}, {2, -2}, {1, -2}, {0, -2},
                        {0, -1}};
    Band without = spike;
    without.erase(without.begin() + 1);
    EXPECT_EQ(hull::remove_spikes(spike), without);
    const Band wide = {{0, 0}, {1, -2}, {2, 0}, {2, 1}, {1, 1}, {0, 1}};
    EXPECT_EQ(hull::remove_spikes(wide), wide);
    const Band doubled = {{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}};
    EXPECT_EQ(hull::remove_spikes(doubled), (Band{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
    // A 1-pixel band turning back by more than about 151 degrees loses the turning point.
    const Band turn = {{0, 0}, {1, 0}, {2, 0}, {1.1, 0.5}, {0, 1}, {-1, 1}, {-1, 0}};
    EXPECT_EQ(hull::remove_spikes(turn).size(), turn.size() - 1);
    EXPECT_EQ(hull::remove_spikes(Band{{0, 0}, {0, 0}}), (Band{{0, 0}, {0, 0}}));
}

// ---- buffer checks -----------------------------------------------------------------------------------

TEST(HullNatives, ShortOrOverflowingBuffersGiveNothing) {
    std::vector<std::uint8_t> bytes(15, 1);
    EXPECT_EQ(border::find_external_contours(bytes, 4, 4).size(), 0u);
    EXPECT_EQ(border::find_external_contours(bytes, 5, 3).size(), 1u);
    const std::size_t huge = std::size_t{1} << 33;
    EXPECT_TRUE(border::find_external_contours(bytes, huge, huge).empty());
    EXPECT_FALSE(hull::get_enclosing_hull(bytes, 4, 4));
    EXPECT_TRUE(hull::get_hulls_from_image(bytes, 4, 4).empty());
    EXPECT_FALSE(hull::get_concave_hull(bytes, 4, 4, false, 0.5));
    EXPECT_FALSE(hull::get_concave_hull(bytes, huge, huge, false, 0.5));
    EXPECT_TRUE(hull::get_concave_hull(bytes, 5, 3, false, 0.5));
}

TEST(HullNatives, ConcaveHullOfTheShrinkwrapMask) {
    // A 0/1 mask of two blobs: a point list is returned, on or outside every content pixel's centre.
    Image img(100, 60);
    img.fill(5, 10, 25, 30);
    img.fill(70, 20, 95, 50);
    const auto h = hull::get_concave_hull(img.bytes, 100, 60, false, 0.5);
    ASSERT_TRUE(h);
    EXPECT_GT(h->size(), 50u);
    EXPECT_FALSE(hull::first_band_crossing(*h));
    const auto convex = hull::get_enclosing_hull(img.bytes, 100, 60);
    ASSERT_TRUE(convex);
    EXPECT_EQ(*hull::get_concave_hull(img.bytes, 100, 60, false, std::nan("")), *convex);
}

TEST(HullNatives, NonFiniteAndHugeCoordinatesStayInRange) {
    // Saturated pixel coordinates keep their neighbourhoods inside the 64-bit range (checked by the
    // sanitizer build); nothing is found near them.
    const Band b = {{inf, inf}, {-inf, 1}, {1e300, -1e300}, {std::nan(""), 0}, {0, 0}, {5, 5}, {9, 0}, {4, -3}};
    EXPECT_TRUE(hull::find_point_crossings(b, 5).empty());
    EXPECT_TRUE(hull::aligned_runs(b, 10, 10).empty());
    Band q = b;
    Image img(10, 10);
    hull::align_pinched_pairs(q, img.mask());
    EXPECT_EQ(q.size(), b.size());
    const auto g = hull::build_clearance_grid(img.mask());
    const auto [out, stats] = hull::shrink_band(b, img.mask(), g, 0.05, false);
    EXPECT_EQ(out.size(), b.size());
}

}  // namespace test_hull
