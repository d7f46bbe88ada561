// The surface map against a direct per-pixel evaluation of its definition (on placements chosen to
// break the per-row column ranges), one thread against the pool, the views that are dropped, the size
// limit, and the outline burn map's band.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <tbb/global_control.h>

#include "geo/matrix.hpp"
#include "ops/material/burn.hpp"
#include "ops/material/fold.hpp"

namespace test_material_fold {

using namespace kelvane::ops::material;
using kelvane::CompressedArray;
using kelvane::Dtype;
using kelvane::geo::Matrix;
using kelvane::geo::Point2;
using kelvane::geo::Polygon;

namespace {

std::vector<float> values_of(const CompressedArray& a) { return a.decompress_to_vec_f32().value(); }

// The shape is rows first while size_px is width first, so a raster two wide and one high is built
// with (1, 2) here and carries {2, 1} as its size.
CompressedArray f32_array(const std::vector<float>& v, std::size_t rows, std::size_t cols) {
    return CompressedArray::from_bytes(std::as_bytes(std::span<const float>(v)), {rows, cols}, Dtype::Float32).value();
}

// Every pixel centre mapped through every inverse placement and sampled, exactly as defined.
std::vector<float> reference_map(double p, const std::vector<RasterView>& views, const std::vector<Matrix>& placements,
                                 Point2 lo, std::size_t width, std::size_t height) {
    std::vector<float> out(width * height, 0.0f);
    for (std::size_t r = 0; r < height; ++r)
        for (std::size_t c = 0; c < width; ++c) {
            // Sampling is at pixel centres, hence the half: at 7.3 px/mm from lo.x = -5, column 0
            // lies at -5 + 0.5 / 7.3 = -4.93.
            const Point2 world{lo.x + (static_cast<double>(c) + 0.5) / p, lo.y + (static_cast<double>(r) + 0.5) / p};
            float v = 0.0f;
            for (std::size_t k = 0; k < views.size(); ++k) {
                const Point2 l = kelvane::geo::transform_point(kelvane::geo::invert(placements[k]), world);
                // Floor comes before the cast because truncation would pull -0.3 up to 0 and
                // sample column 0 for a point left of the raster. The two limits lie just inside
                // ±2^63, since casting a double outside the int64 range is undefined. NaN becomes
                // index 0.
                auto index = [](double u) -> std::int64_t {
                    const double f = std::floor(u);
                    if (f != f) return 0;
                    if (f >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
                    if (f <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
                    return static_cast<std::int64_t>(f);
                };
                const std::int64_t ci = index((l.x - views[k].origin_mm.x) * views[k].px_per_mm.x);
                const std::int64_t ri = index((l.y - views[k].origin_mm.y) * views[k].px_per_mm.y);
                const auto w = static_cast<std::int64_t>(views[k].size_px.width);
                const auto h = static_cast<std::int64_t>(views[k].size_px.height);
                // A point outside the raster counts as 0, the same as an unburned pixel. The
                // bounds are tested before the row-major index is formed, so a saturated index
                // never enters ri * w.
                const float s = (ci >= 0 && ci < w && ri >= 0 && ri < h)
                                    ? views[k].values[static_cast<std::size_t>(ri * w + ci)]
                                    : 0.0f;
                // The views combine by maximum, so their order does not matter. A NaN sample
                // compares false and leaves v as it was, and a negative one cannot get below the
                // initial 0.
                if (s > v) v = s;
            }
            out[r * width + c] = v;
        }
    return out;
}

// Needs w and h of at least 2, because the NaN goes to row 1, column 1. The vertical density is
// 1.3 times the horizontal one, so mixing up the axes changes the result.
RasterView random_view(std::mt19937& rng, std::size_t w, std::size_t h, double density) {
    std::uniform_real_distribution<float> value(0.0f, 100.0f);
    RasterView v{std::vector<float>(w * h), {0, 0}, {density, density * 1.3}, {w, h}};
    for (float& x : v.values) x = value(rng);
    v.values[w + 1] = std::numeric_limits<float>::quiet_NaN();
    return v;
}

// A negative sx mirrors the view. Both scale factors must be non-zero, as reference_map inverts
// the placement without checking it.
Matrix placed(double angle_deg, double sx, double sy, double tx, double ty) {
    using namespace kelvane::geo;
    return mul(translation(tx, ty), mul(rotation(angle_deg), scaling(sx, sy)));
}

}  // namespace

TEST(MaterialSurfaceMap, EqualsTheDirectEvaluationOnOneThreadAndOnThePool) {
    // The fixed seed gives the same rasters on each run, so a mismatch can be reproduced.
    std::mt19937 rng(7);
    std::vector<RasterView> views;
    std::vector<Matrix> placements;
    // Rotated, reflected, sheared by scale, half outside, a sliver along an edge, a near-axis angle; the
    // last two views finer than the grid.
    const double angles[] = {0.0, 30.0, 90.0, 179.9, -45.0, 1e-7, 270.0};
    for (int k = 0; k < 7; ++k) {
        // Sizes grow from 13×11 to 43×29. Densities run from 0.6 to 1.4 px/mm for the first five
        // views, then jump to 45 and 54 against a grid of 7.3, so both enlarging and skipping
        // source pixels are covered.
        views.push_back(random_view(rng, 13 + 5 * static_cast<std::size_t>(k), 11 + 3 * static_cast<std::size_t>(k), k < 5 ? 0.6 + 0.2 * k : 9.0 * k));
        placements.push_back(placed(angles[k], k % 2 ? -1.0 : 1.0, 1.0 + 0.25 * k, -3.0 + 9.0 * k, 2.0 * k - 4.0));
    }
    const Point2 lo{-5.0, -7.5}, hi{60.0, 30.0};
    kelvane::Result<SurfaceMap> pooled = build_surface_map(7.3, views, placements, lo, hi, 8192);
    // The thread limit lasts as long as the global_control object, so the lambda confines it to
    // this one build.
    kelvane::Result<SurfaceMap> single = [&] {
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        return build_surface_map(7.3, views, placements, lo, hi, 8192);
    }();
    ASSERT_TRUE(pooled && single);
    const GridSpec grid = *pooled->grid;
    // The extent is 65 × 37.5 mm; times 7.3 that is 474.5 × 273.75, and both sides round up.
    EXPECT_EQ(grid.size_px, (PixelSize{475, 274}));
    // The density is read back from the grid, so the reference samples at the one the map was
    // really built with.
    const auto expected = reference_map(grid.px_per_mm.x, views, placements, lo, grid.size_px.width, grid.size_px.height);
    const auto got = values_of(*pooled->surface);
    ASSERT_EQ(got.size(), expected.size());
    std::size_t differ = 0, burned = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Comparing bytes is stricter than ==: it also tells -0 from 0.
        differ += std::memcmp(&got[i], &expected[i], sizeof(float)) != 0;
        burned += got[i] > 0;
    }
    EXPECT_EQ(differ, 0u);
    // Guards against two empty maps agreeing: over 13015 of the 130150 pixels must be burned.
    EXPECT_GT(burned, got.size() / 10);
    EXPECT_EQ(values_of(*single->surface), got);
}

TEST(MaterialSurfaceMap, RefusesMoreThanTwoToTheThirtyPixelsBeforeAllocating) {
    std::vector<RasterView> views{RasterView{{1.0f}, {0, 0}, {1, 1}, {1, 1}}};
    std::vector<Matrix> placements{Matrix{}};
    // Each side is 1e5 × 1e6 = 1e11 pixels. Their product, 1e22, is already past 64 bits, so the
    // check cannot rest on a plain integer multiplication.
    auto r = build_surface_map(1e6, views, placements, {0, 0}, {1e5, 1e5}, std::numeric_limits<std::size_t>::max());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "surface map of 100000000000×100000000000 pixels exceeds the limit of 1073741824");
    // The product itself overflows: still the message, never a wrapped size.
    r = build_surface_map(1e300, views, placements, {0, 0}, {1e10, 1e10}, std::numeric_limits<std::size_t>::max());
    ASSERT_FALSE(r);
    // 1e10 × 1e300 is infinite as a double, and the message shows each side held at the largest
    // 64-bit value.
    EXPECT_EQ(r.error().message(), "surface map of 18446744073709551615×18446744073709551615 pixels exceeds the limit of 1073741824");
    // Exactly 2^30 is allowed by the check (32768 × 32768); one row more is not.
    r = build_surface_map(1.0, views, placements, {0, 0}, {32768, 32769}, 1 << 20);
    ASSERT_FALSE(r);
    // 32768 × 32769 is 1073774592, which is 32768 pixels over the limit.
    EXPECT_EQ(r.error().message(), "surface map of 32768×32769 pixels exceeds the limit of 1073741824");
}

TEST(MaterialSurfaceMap, DropsViewsThatCannotBeSampled) {
    const RasterEffect good{f32_array({5.0f, 6.0f}, 1, 2), {0, 0}, {1, 1}, std::nullopt, {2, 1}};
    EXPECT_TRUE(make_raster_view(good, Matrix{}));
    // Fewer values than width × height: never read past the data.
    RasterEffect short_data = good;
    // This size asks for four values where the array holds two.
    short_data.size_px = {2, 2};
    EXPECT_FALSE(make_raster_view(short_data, Matrix{}));
    // A singular or NaN placement would send every pixel to the view's pixel (0, 0).
    EXPECT_FALSE(make_raster_view(good, kelvane::geo::scaling(0.0, 1.0)));
    Matrix nan{};
    // One NaN entry is enough to refuse the whole matrix.
    nan.m[6] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(make_raster_view(good, nan));
    RasterEffect lost = good;
    lost.origin_mm = {std::numeric_limits<double>::quiet_NaN(), 0};
    EXPECT_FALSE(make_raster_view(lost, Matrix{}));
    // Zero, negative, infinite and NaN densities each appear on one axis beside a valid 1 on the
    // other, so a check of x alone or y alone would let some through.
    for (Point2 density : {Point2{0, 1}, Point2{1, -1}, Point2{std::numeric_limits<double>::infinity(), 1},
                           Point2{1, std::numeric_limits<double>::quiet_NaN()}}) {
        RasterEffect bad = good;
        bad.px_per_mm = density;
        EXPECT_FALSE(make_raster_view(bad, Matrix{}));
    }
}

TEST(MaterialFold, SingularPlacementCountsInProvenanceButBurnsNothing) {
    MaterialFoldSpec spec{PrismaticStock{{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}, 1.0}, {}, GridBudget{1.0, 64}};
    const RasterEffect burn{f32_array({9.0f}, 1, 1), {0, 0}, {1, 1}, std::nullopt, {1, 1}};
    spec.entries.push_back(FoldEntry{"singular", {burn}, kelvane::geo::scaling(0.0, 0.0)});
    auto state = fold_effects(spec);
    // An entry that cannot be sampled is no error: the fold succeeds and keeps its name, but with
    // no usable view there is neither a map nor a grid.
    ASSERT_TRUE(state);
    EXPECT_EQ(state->provenance, std::vector<std::string>{"singular"});
    EXPECT_FALSE(state->surface_map);
    EXPECT_FALSE(state->grid);
}

namespace {

// Chosen for a round result: at full power these give 10 × 0.001 / 0.0001 = 100.
const BurnParams k_ten_watts{{0.1, 0.1}, 0.0, 10.0, 100.0};
const std::vector<Polygon> k_square{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}};

std::vector<float> burned(const FluenceMap& m) { return values_of(m.fluence); }

}  // namespace

TEST(OutlineFluenceMap, BurnsExactlyTheBorderBandOfAClosedSquare) {
    const auto map = outline_fluence_map(k_square, 1, k_ten_watts, 20.0, 1.0);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->size_px, (PixelSize{200, 200}));
    EXPECT_EQ(map->origin_mm, (Point2{0, 0}));
    EXPECT_EQ(map->px_per_mm, (Point2{20, 20}));
    const auto v = burned(*map);
    const float f = 100.0f;
    EXPECT_EQ(static_cast<float>(1.0 * 10.0 * (0.1 / 100.0) / (0.1 * 0.1 / 100.0)), f);
    for (std::size_t y = 0; y < 200; ++y)
        for (std::size_t x = 0; x < 200; ++x) {
            // The band is lopsided because of where the edges land at 20 px/mm. The edge at 0
            // falls in index 0, and a radius of one pixel adds index 1. The edge at 10 mm falls on
            // index 200, one past the end, so the radius reaches just 199.
            const bool band = y <= 1 || y == 199 || x <= 1 || x == 199;
            ASSERT_EQ(v[y * 200 + x], band ? f : 0.0f) << x << "," << y;
        }
}

TEST(OutlineFluenceMap, AnOpenOutlineHasNoClosingEdge) {
    // The flag list holds one entry per polygon; false leaves out the edge from the last point
    // back to the first.
    const auto map = outline_fluence_map(k_square, {false}, 1, k_ten_watts, 20.0, 1.0);
    ASSERT_TRUE(map);
    const auto v = burned(*map);
    for (std::size_t y = 0; y < 200; ++y)
        for (std::size_t x = 0; x < 200; ++x) {
            // Edges (0,0)-(10,0), (10,0)-(10,10), (10,10)-(0,10); not (0,10)-(0,0).
            const bool band = y <= 1 || y == 199 || x == 199;
            ASSERT_EQ(v[y * 200 + x] > 0, band) << x << "," << y;
        }
    // With every flag set the map is the closed one.
    const auto closed = outline_fluence_map(k_square, {true}, 1, k_ten_watts, 20.0, 1.0);
    EXPECT_EQ(burned(*closed), burned(*outline_fluence_map(k_square, 1, k_ten_watts, 20.0, 1.0)));
}

TEST(OutlineFluenceMap, AHugeRadiusCostsNoMoreThanTheMap) {
    // Adding even 1 to this radius overflows 32 bits, so the band has to be clipped to the 200×200
    // map before it is walked. A radius this large covers all of it.
    const auto map = outline_fluence_map(k_square, std::numeric_limits<std::int32_t>::max(), k_ten_watts, 20.0, 1.0);
    ASSERT_TRUE(map);
    for (float x : burned(*map)) ASSERT_EQ(x, 100.0f);
    // A negative radius yields no map; it is not treated as zero.
    EXPECT_FALSE(outline_fluence_map(k_square, -1, k_ten_watts, 20.0, 1.0));
}

TEST(OutlineFluenceMap, GivesNothingWithoutABurn) {
    BurnParams unconfigured;  // the defaults: no power
    EXPECT_FALSE(outline_fluence_map(k_square, 1, unconfigured, 20.0, 1.0));
    // Each set spoils one field and keeps the others valid. The fluence must then be exactly 0,
    // not the infinity, NaN or negative number that dividing by such a field could give.
    for (BurnParams p : {BurnParams{{0.0, 0.1}, 0, 10, 100}, BurnParams{{0.1, -1}, 0, 10, 100},
                         BurnParams{{0.1, 0.1}, 0, 10, 0}}) {
        EXPECT_FALSE(p.configured());
        EXPECT_EQ(pixel_fluence(p, 1.0), 0.0f);
        EXPECT_FALSE(outline_fluence_map(k_square, 1, p, 20.0, 1.0));
    }
    // Zero relative power leaves nothing to burn, so the result is empty, not a map full of zeros.
    EXPECT_FALSE(outline_fluence_map(k_square, 1, k_ten_watts, 20.0, 0.0));
    EXPECT_FALSE(outline_fluence_map(std::vector<Polygon>{}, 1, k_ten_watts, 20.0, 1.0));
    // A single point has only a zero-length edge.
    EXPECT_FALSE(outline_fluence_map(std::vector<Polygon>{{{3, 4}}}, 1, k_ten_watts, 20.0, 1.0));
    EXPECT_FALSE(outline_fluence_map(std::vector<Polygon>{{{3, 4}}}, {false}, 1, k_ten_watts, 20.0, 1.0));
}

TEST(OutlineFluenceMap, PowerIsCappedAtOne) {
    EXPECT_EQ(pixel_fluence(k_ten_watts, 2.0), pixel_fluence(k_ten_watts, 1.0));
    EXPECT_EQ(pixel_fluence(k_ten_watts, 0.5), 50.0f);
    // The cap must hold in the map too, not just in pixel_fluence.
    EXPECT_EQ(burned(*outline_fluence_map(k_square, 1, k_ten_watts, 20.0, 2.0)),
              burned(*outline_fluence_map(k_square, 1, k_ten_watts, 20.0, 1.0)));
}

TEST(OutlineFluenceMap, SidesAreCappedAt4096Pixels) {
    const auto wide = outline_fluence_map(std::vector<Polygon>{{{0, 0}, {300, 0}, {300, 10}}}, 1, k_ten_watts, 20.0, 1.0);
    ASSERT_TRUE(wide);
    // At 20 px/mm the 300 mm side would need 6000 pixels, so the density drops to 4096 / 300,
    // about 13.65 px/mm.
    EXPECT_EQ(wide->px_per_mm.x, 4096.0 / 300.0);
    // Multiplying 300 by the reduced density can land a hair above 4096, and rounding up must not
    // turn that into 4097.
    EXPECT_EQ(wide->size_px.width, 4096u);
    // Outlines on one horizontal line: one pixel high, the band all of it.
    const auto flat = outline_fluence_map(std::vector<Polygon>{{{1, 5}, {6, 5}}, {{2, 5}, {4, 5}}}, 1, k_ten_watts,
                                          10.0, 1.0);
    ASSERT_TRUE(flat);
    // Both outlines together span x from 1 to 6, and 5 mm × 10 gives 50 columns. The height is
    // zero, yet one row is kept so the burn has somewhere to go.
    EXPECT_EQ(flat->size_px, (PixelSize{50, 1}));
    EXPECT_EQ(flat->origin_mm, (Point2{1, 5}));
    for (float x : burned(*flat)) EXPECT_EQ(x, 100.0f);
    const RasterEffect effect = to_raster_effect(*flat);
    EXPECT_EQ(effect.size_px, flat->size_px);
    // An outline burn carries no cut threshold once converted to a raster effect.
    EXPECT_FALSE(effect.cut_fluence_threshold);
}

}  // namespace test_material_fold
