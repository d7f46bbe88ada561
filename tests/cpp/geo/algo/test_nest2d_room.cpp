// The no-room proof of the sheet placement: where it holds, both position searches find nothing, and
// place_parts gives the same layouts, bit for bit, with and without it.  Likewise for the memory of the
// no-fit pieces of pairs built earlier in a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

#include "geo/algo/nest2d/gravity.hpp"
#include "geo/algo/nest2d/placement.hpp"
#include "geo/algo/nest2d/room.hpp"
#include "geo/algo/spatial_grid2d.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polygon/transform.hpp"

namespace test_nest2d_room {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;
using kelvane::geo::Rect;
namespace placement = kelvane::geo::algo::nest2d::placement;
namespace room = kelvane::geo::algo::nest2d::room;
namespace poly = kelvane::geo::shape::polygon;

namespace {

Polygon rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

Polygon l_shape(double w, double h) { return {{0, 0}, {w, 0}, {w, h / 3}, {w / 3, h / 3}, {w / 3, h}, {0, h}}; }

// A five-lobed blob with runs of collinear points on its flat bottom.
Polygon blob(double w, double h, int n = 48) {
    Polygon p;
    for (int k = 0; k < n; ++k) {
        const double t = 2 * std::numbers::pi * k / n;
        const double q = 1.0 - 0.12 * (1 + std::sin(5 * t)) / 2;
        p.push_back({w / 2 + w / 2 * q * std::cos(t), std::fmax(h / 2 + h / 2 * q * std::sin(t), h * 0.08)});
    }
    return p;
}

Polygon hull(const Polygon& p) { return poly::get_polygon_convex_hull(p); }

struct RunResult {
    std::vector<placement::NestResult> results;
    std::size_t proofs = 0;
};

RunResult run(std::span<const placement::PartDesc> parts, std::span<const placement::SheetDesc> sheets,
              std::span<const double> rotations, double spacing, bool proofs) {
    placement::detail::set_room_proofs(proofs);
    const std::size_t before = placement::detail::room_proofs_made();
    placement::PlacementSettings settings;
    settings.spacing = spacing;
    RunResult r{placement::place_parts(parts, sheets, rotations, settings, {}, {}), 0};
    r.proofs = placement::detail::room_proofs_made() - before;
    placement::detail::set_room_proofs(true);
    return r;
}

void expect_same(const std::vector<placement::NestResult>& a, const std::vector<placement::NestResult>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t s = 0; s < a.size(); ++s) {
        EXPECT_EQ(a[s].placements, b[s].placements) << "sheet " << s;
        EXPECT_EQ(a[s].unused_part_indices, b[s].unused_part_indices);
        EXPECT_EQ(std::memcmp(&a[s].fitness, &b[s].fitness, sizeof(double)), 0);
    }
}

struct Case {
    const char* name;
    double spacing;
    bool hulls;
    bool holes;
    bool turns;
    int sheets;
    int copies = 1;  // each shape this many times in a row
};

// Sizes of a run: the first `shapes` of the mixed shapes on sheets scaled by `sheet_scale`.
struct Crowd {
    int shapes;
    double sheet_scale;
};

// The smallest runs that still reach the path: the proof needs parts that no longer fit, the pair memory
// copies that meet their pairs again (runs without copies never meet a pair twice: the proof's size).
// The full crowd runs under the slow tests.
constexpr Crowd k_full{70, 1.0}, k_proof{16, 0.5}, k_pairs{30, 1.0};

// Many mixed parts on small sheets, so that most later parts no longer fit; some of them fit only into
// pockets a hair wider than they are.
std::vector<placement::PartDesc> crowd(const Case& c, int shapes, std::vector<double>& rotations) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> size(12.0, 70.0);
    std::vector<placement::PartDesc> parts;
    for (int k = 0; k < shapes; ++k) {
        const double w = size(rng), h = size(rng);
        Polygon p = k % 3 == 0 ? rect(0, 0, w, h) : k % 3 == 1 ? l_shape(w, h) : blob(w, h);
        placement::PartDesc d;
        d.polygons.push_back(p);
        if (c.holes && k % 7 == 0) {
            // A frame: the hole (clockwise) gives no room, the overlap test clipping ring by ring.
            d.polygons[0] = rect(0, 0, w + 20, h + 20);
            d.polygons.push_back({{10, 10}, {10, h + 10}, {w + 10, h + 10}, {w + 10, 10}});
        }
        if (c.hulls) d.hulls.push_back(hull(d.polygons[0]));
        // Copies after the first come in turned by a quarter where the case turns its parts: the same
        // outline at another angle.
        for (int copy = 0; copy < c.copies; ++copy) {
            parts.push_back(d);
            rotations.push_back(c.turns ? (k % 4) * 37.5 + (copy % 2) * 90.0 : 0.0);
        }
    }
    // Tiny parts and near-copies of the slots left between equal rectangles.
    for (int k = 0; k < 6; ++k) {
        placement::PartDesc d;
        d.polygons.push_back(rect(0, 0, 1.5 + k * 0.01, 2.0));
        if (c.hulls) d.hulls.push_back(d.polygons[0]);
        parts.push_back(std::move(d));
        rotations.push_back(0.0);
    }
    return parts;
}

std::vector<placement::SheetDesc> sheets_for(const Case& c, double scale) {
    std::vector<placement::SheetDesc> sheets;
    for (int s = 0; s < c.sheets; ++s)
        sheets.push_back({rect(0, 0, scale * (260 - 30 * s), scale * 170), {300.0 * s + 0.37, -11.25}});
    return sheets;
}

void expect_same_with_and_without_the_proof(const Case& c, const Crowd& size) {
    std::vector<double> rotations;
    const std::vector<placement::PartDesc> parts = crowd(c, size.shapes, rotations);
    const std::vector<placement::SheetDesc> sheets = sheets_for(c, size.sheet_scale);
    const RunResult plain = run(parts, sheets, rotations, c.spacing, false);
    const RunResult proved = run(parts, sheets, rotations, c.spacing, true);
    EXPECT_EQ(plain.proofs, 0u);
    EXPECT_GT(proved.proofs, 5u) << "the case does not reach the proof";
    expect_same(plain.results, proved.results);
}

// The pair memory on, off and held to a few entries (so that entries leave it while the run goes on).
void expect_same_with_and_without_the_pair_cache(const Case& c, const Crowd& size) {
    std::vector<double> rotations;
    const std::vector<placement::PartDesc> parts = crowd(c, size.shapes, rotations);
    const std::vector<placement::SheetDesc> sheets = sheets_for(c, size.sheet_scale);
    auto cached_run = [&](std::size_t bytes, std::size_t& hits) {
        placement::detail::set_pair_cache_bytes(bytes);
        const std::size_t before = placement::detail::pair_cache_hits();
        RunResult r = run(parts, sheets, rotations, c.spacing, true);
        hits = placement::detail::pair_cache_hits() - before;
        placement::detail::set_pair_cache_bytes(placement::detail::k_pair_cache_bytes);
        return r;
    };
    std::size_t none_hits = 0, full_hits = 0, tight_hits = 0;
    const RunResult plain = cached_run(0, none_hits);
    const RunResult cached = cached_run(placement::detail::k_pair_cache_bytes, full_hits);
    const RunResult tight = cached_run(std::size_t{8} << 10, tight_hits);
    EXPECT_EQ(none_hits, 0u);
    if (c.copies > 1) {
        EXPECT_GT(full_hits, 0u) << "the copies do not meet their pairs again";
        EXPECT_LT(tight_hits, full_hits) << "the tight memory keeps every pair";
    }
    expect_same(plain.results, cached.results);
    expect_same(plain.results, tight.results);
}

class RoomLayouts : public ::testing::TestWithParam<Case> {};

TEST_P(RoomLayouts, SameWithAndWithoutTheProof) { expect_same_with_and_without_the_proof(GetParam(), k_proof); }

TEST_P(RoomLayouts, SameWithAndWithoutThePairCache) {
    expect_same_with_and_without_the_pair_cache(GetParam(), GetParam().copies > 1 ? k_pairs : k_proof);
}

INSTANTIATE_TEST_SUITE_P(
    Nest2dRoom, RoomLayouts,
    ::testing::Values(Case{"spacing2_hulls", 2.0, true, false, false, 1}, Case{"spacing0_hulls", 0.0, true, false, false, 1},
                      Case{"spacing2_bare", 2.0, false, false, false, 1},
                      Case{"negative_spacing_holes_turns", -1.0, true, true, true, 1},
                      Case{"spacing2_holes_turns_two_sheets", 2.0, true, true, true, 2},
                      Case{"spacing2_turns_copies", 2.0, true, false, true, 1, 3},
                      Case{"spacing2_holes_turns_copies_two_sheets", 2.0, true, true, true, 2, 3}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The full crowd, copies turned on two sheets: both paths at the size they were built for.
constexpr Case k_large{"spacing2_holes_turns_copies_two_sheets", 2.0, true, true, true, 2, 3};

TEST(Nest2dRoom, SlowLargeRoomEqualsThePlainPath) { expect_same_with_and_without_the_proof(k_large, k_full); }

TEST(Nest2dRoom, SlowLargePairCacheEqualsThePlainPath) { expect_same_with_and_without_the_pair_cache(k_large, k_full); }

// A slot between two placed blocks into which a part fits with a clearance below the finest lattice step,
// at several offsets against the lattice: the proof must never claim what the searches disprove, and
// where the slot is closed it must hold.  The sheet is only a little higher than the part, so that the
// searches and the proof walk few rows.
TEST(Nest2dRoom, NoProofWhereASearchFindsAPosition) {
    const double s = 2.0, w = 50.0, h = 80.0, sw = 320.0, sh = 100.0;
    const Polygon sheet = rect(0, 0, sw, sh);
    const PolygonGroup part{rect(0, 0, w, h)};
    PolygonGroup grown, grown_hulls;
    kelvane::geo::algo::nest2d::gravity::add_grown(part[0], s, grown);
    kelvane::geo::algo::nest2d::gravity::add_grown(part[0], s, grown_hulls);
    const Rect pb = poly::get_polygon_group_bounds(part);
    int proved = 0, found = 0;
    for (int k = 0; k < 12; ++k) {
        const double left = 200.0 + k * 0.0173;
        for (const double clearance : {-0.5, 0.0004, 0.003, 0.2}) {
            const double right = left + s + w + s + clearance;
            const std::vector<PolygonGroup> placed{{rect(0, 0, left, sh)}, {rect(right, 0, sw, sh)}};
            const std::vector<PolygonGroup> hulls = placed;
            kelvane::geo::algo::spatial_grid2d::SpatialGrid grid(50.0);
            for (std::size_t i = 0; i < placed.size(); ++i) grid.insert(i, poly::get_polygon_group_bounds(placed[i]));
            const std::vector<Polygon> region{rect(0, 0, sw - w, sh - h)};
            placement::PlacementSettings settings;
            settings.spacing = s;
            std::optional<Point2> at = placement::find_valid_position_scored(region, part, part, placed, hulls, grid, {0, 0},
                                                                             s, settings);
            if (!at)
                at = placement::find_valid_position_nfp(region, part, part, placed, hulls, grid, {0, 0}, s, settings);
            room::PlacedRaster raster(poly::get_polygon_bounds(sheet), true);
            for (std::size_t i = 0; i < placed.size(); ++i) raster.add(placed[i], hulls[i]);
            const bool none = room::no_room(raster, placed, hulls, grown, grown_hulls, pb, s, {0, 0, sw - w, sh - h});
            SCOPED_TRACE(testing::Message() << "offset " << k << " clearance " << clearance);
            if (none) {
                EXPECT_FALSE(at.has_value()) << "proof claims no room where the search places at " << at->x;
            }
            proved += none;
            found += at.has_value();
            if (clearance < 0) {
                EXPECT_TRUE(none);
            }
        }
    }
    EXPECT_GT(found, 0);
    EXPECT_GE(proved, 12);
}

// A raster without the hull stage ignores hulls; with it, a placed part counts only inside its hull too:
// a hull that misses the part leaves the part's translations open.
TEST(Nest2dRoom, HullsThatMissThePartGiveNoProof) {
    const PolygonGroup part{rect(0, 0, 10, 10)};
    const std::vector<PolygonGroup> placed{{rect(0, 0, 100, 100)}};
    const std::vector<PolygonGroup> far_hulls{{rect(500, 500, 510, 510)}};
    const Rect moves{0, 0, 90, 90};
    room::PlacedRaster plain(Rect{0, 0, 100, 100}, false), filtered(Rect{0, 0, 100, 100}, true);
    plain.add(placed[0], far_hulls[0]);
    filtered.add(placed[0], far_hulls[0]);
    EXPECT_TRUE(room::no_room(plain, placed, far_hulls, part, part, Rect{0, 0, 10, 10}, 0.0, moves));
    EXPECT_FALSE(room::no_room(filtered, placed, far_hulls, part, part, Rect{0, 0, 10, 10}, 0.0, moves));
    // Without placed parts, or with a part of no ring, nothing is proved.
    room::PlacedRaster empty(Rect{0, 0, 100, 100}, false);
    EXPECT_FALSE(room::no_room(empty, {}, {}, part, part, Rect{0, 0, 10, 10}, 0.0, moves));
    EXPECT_FALSE(room::no_room(plain, placed, far_hulls, PolygonGroup{{{0, 0}, {1, 1}}}, {}, Rect{0, 0, 10, 10}, 0.0, moves));
}

// Deep nodes: inside the ring by the depth, the hole of a frame (its own ring) counted as filled.
TEST(Nest2dRoom, DeepRunsKeepTheDepthFromEveryEdge) {
    const Polygon ring = l_shape(30, 30);
    const double depth = 1.3;
    std::vector<room::RowRuns> rows(40);
    room::add_deep_runs(ring, -2.0, -2.0, 0.5, 0, 0, 80, depth, rows);
    std::size_t marked = 0;
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (const auto& [c0, c1] : rows[r])
            for (std::int64_t c = c0; c <= c1; ++c) {
                const Point2 q{-2.0 + c * 0.5, -2.0 + static_cast<double>(r) * 0.5};
                // Inside, and at least `depth` from each edge.
                ASSERT_TRUE(poly::is_point_in_polygon(ring, q.x, q.y)) << q.x << "," << q.y;
                for (std::size_t i = 0; i < ring.size(); ++i) {
                    const Point2 a = ring[i], b = ring[(i + 1) % ring.size()];
                    const double ex = b.x - a.x, ey = b.y - a.y;
                    const double t = std::clamp(((q.x - a.x) * ex + (q.y - a.y) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
                    ASSERT_GE(std::hypot(q.x - a.x - t * ex, q.y - a.y - t * ey), depth) << q.x << "," << q.y;
                }
                ++marked;
            }
    // The L's two arms, 10 wide, less 1.3 on each side: most of their area is marked.
    EXPECT_GT(marked, 500u);
}

}  // namespace

}  // namespace test_nest2d_room
