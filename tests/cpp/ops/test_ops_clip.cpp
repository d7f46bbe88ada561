/*
 * Checks how a tool path is cut by distance ranges and polygon regions, from the small helpers up
 * to the crop transform. The helper tests build a short Ops by hand, run one clipping step and
 * compare tags, points or distances with values worked out by hand. The CropSpec tests check the
 * cache key and then run a whole crop on a TransformContext. The IndexedRegions tests hold no
 * expected ranges: they run compute_kept_t_ranges on the same segments with the plain Regions and
 * with the index, and require equal results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "geo/algo/clipping.hpp"
#include "ops/callbacks.hpp"
#include "ops/transform/clip.hpp"
#include "ops/transform/specs.hpp"

namespace test_ops_clip {

using namespace kelvane::ops;
using namespace kelvane::ops::transform;
using kelvane::geo::Polygon;

namespace {

// Reduces a result to its sequence of tags, so a test can pin which commands come out and in what
// order without spelling out their payloads.
std::vector<OpTag> tags(const Ops& o) {
    std::vector<OpTag> t;
    for (const OpNode& n : o.commands()) t.push_back(n.tag());
    return t;
}

}  // namespace

TEST(ClipHelpers, BuildChainsJoinsTouchingPieces) {
    // A piece joins the chain before it when its start equals that chain's end. The first two meet
    // at x = 1 and give three points, the shared one kept once; the third starts at 3, not 2, so
    // it opens a new chain.
    const std::vector<KeptPiece> pieces{{{0, 0, 0}, {1, 0, 0}}, {{1, 0, 0}, {2, 0, 0}}, {{3, 0, 0}, {4, 0, 0}}};
    const auto chains = build_chains(pieces);
    ASSERT_EQ(chains.size(), 2u);
    EXPECT_EQ(chains[0], (Chain{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
    EXPECT_EQ(chains[1], (Chain{{3, 0, 0}, {4, 0, 0}}));
    EXPECT_TRUE(build_chains({}).empty());
}

TEST(ClipHelpers, AccumulateDistanceToHit) {
    Ops o;
    o.move_to(0, 0, 0);
    o.set_power(0.5);
    o.line_to(3, 4, 9);  // z does not count
    o.line_to(3, 10, 0);
    // The list names the commands with geometry and steps over the set_power at index 1. A hit
    // counts positions in this list: hit 1 at 0.5 is half of the 3-4-5 line, 2.5, and hit 2 at 1.0
    // is 5 + 6 = 11. No length comes before the opening move, so hit 0 gives 0 whatever its
    // fraction.
    const std::vector<std::size_t> idx{0, 2, 3};
    EXPECT_EQ(accumulate_distance_to_hit(o, idx, 0, 0.7), 0.0);
    EXPECT_DOUBLE_EQ(accumulate_distance_to_hit(o, idx, 1, 0.5), 2.5);
    EXPECT_DOUBLE_EQ(accumulate_distance_to_hit(o, idx, 2, 1.0), 11.0);
}

TEST(ClipHelpers, StateInsideAGapIsHeldUntilTheCutResumes) {
    // A state-block start exactly at the range's bound (distance 4) and a power change inside it.
    Ops o;
    o.move_to(0, 0, 0);
    o.line_to(4, 0, 0);
    o.state_block_start("b");
    o.line_to(5, 0, 0);
    o.set_power(0.2);
    o.line_to(10, 0, 0);
    o.state_block_end();
    // A range is a stretch of path distance to remove, so {4, 6} stops the cut at x = 4 and
    // resumes it at x = 6. The block start and the power change come out between the two cuts,
    // ahead of the second MoveTo, so the resumed line runs under the right state.
    const std::vector<DistanceRange> ranges{{4, 6}};
    const Ops out = build_clipped_subpath(o, ranges);
    EXPECT_EQ(tags(out), (std::vector<OpTag>{OpTag::MoveTo, OpTag::LineTo, OpTag::Marker, OpTag::State,
                                             OpTag::MoveTo, OpTag::LineTo, OpTag::Marker}));
    EXPECT_EQ(out[4].end, (Point3{6, 0, 0}));
}

TEST(ClipHelpers, HeldStateEndsTheResultWhenNothingFollows) {
    Ops o;
    o.move_to(0, 0, 0);
    o.line_to(10, 0, 0);
    o.set_power(0.2);
    // The gap runs past the end of the path at 10, so no cut resumes. The power change must still
    // come out, without a MoveTo after it.
    const std::vector<DistanceRange> ranges{{8, 12}};
    const Ops out = build_clipped_subpath(o, ranges);
    EXPECT_EQ(tags(out), (std::vector<OpTag>{OpTag::MoveTo, OpTag::LineTo, OpTag::State}));
}

TEST(ClipHelpers, ScanSliceDropsPieceWithinOneByte) {
    Ops out;
    // Four bytes over four units give one byte per unit. The piece from 0.1 to 0.2 lies inside the
    // first byte's span and yields no command, while 2 to 4 becomes a move and a scan. The
    // returned point is the end of that scan.
    const std::vector<std::uint8_t> bytes{1, 2, 3, 4};
    const std::vector<KeptPiece> pieces{{{0.1, 0, 0}, {0.2, 0, 0}}, {{2, 0, 0}, {4, 0, 0}}};
    const auto p = append_clipped_scanline(out, {0, 0, 0}, {4, 0, 0}, bytes, pieces, std::nullopt);
    EXPECT_EQ(tags(out), (std::vector<OpTag>{OpTag::MoveTo, OpTag::ScanTo}));
    EXPECT_EQ(out[0].end, (Point3{2, 0, 0}));
    EXPECT_EQ(p, (Point3{4, 0, 0}));
}

TEST(CropSpec, AvailableAndKeyedByOffsetAndPolygonOrder) {
    const Polygon a{{0, 0}, {1, 0}, {1, 1}}, b{{0, 0}, {2, 0}, {2, 2}};
    // A spec that differs only in its offset must not find another spec's cached result, while two
    // equal specs must arrive at the same key.
    EXPECT_NE((CropSpec{0.3, 0.0, {a}}.cache_key()), (CropSpec{0.3, 0.5, {a}}.cache_key()));
    EXPECT_NE((CropSpec{0.3, 0.0, {a, b}}.cache_key()), (CropSpec{0.3, 0.0, {b, a}}.cache_key()));
    EXPECT_EQ((CropSpec{0.3, 0.0, {a, b}}.cache_key()), (CropSpec{0.3, 0.0, {a, b}}.cache_key()));
}

TEST(CropSpec, ApplyCropsTheContextOps) {
    Ops o;
    o.move_to(-5, 5, 0);
    o.line_to(15, 5, 0);
    callbacks::NoCallbacks cb;
    TransformContext ctx{o, cb};
    // The transformer edits o through the context. The line from x = -5 to 15 shrinks to 0 to 10,
    // and last_move_to has to follow the new start instead of staying at -5.
    make_transformer(CropSpec{0.3, 0.0, {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}})->apply(ctx);
    ASSERT_EQ(o.size(), 2u);
    EXPECT_EQ(o[0].end, (Point3{0, 5, 0}));
    EXPECT_EQ(o[1].end, (Point3{10, 5, 0}));
    EXPECT_EQ(o.last_move_to(), (Point3{0, 5, 0}));
}

TEST(IndexedRegions, FindsExactlyWhatThePlainScanFinds) {
    namespace clipping = kelvane::geo::algo::clipping;
    using kelvane::geo::Point2;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-12.0, 12.0);
    for (int round = 0; round < 40; ++round) {
        // A star, a random polygon (often self-crossing) and a polygon sharing vertices with the star.
        std::vector<Polygon> regions(3);
        // The star grows from 5 to 44 spikes. Its radius alternates between 9 and 3, scaled by 1,
        // 1.05 or 1.1 depending on the round.
        const int spikes = 5 + round;
        for (int k = 0; k < 2 * spikes; ++k) {
            const double a = M_PI * k / spikes, r = (k % 2 ? 3.0 : 9.0) * (1.0 + 0.05 * (round % 3));
            regions[0].push_back({r * std::cos(a), r * std::sin(a)});
        }
        for (int k = 0; k < 4 + round % 9; ++k) regions[1].push_back({u(rng), u(rng)});
        regions[2] = {regions[0][0], regions[0][1], {0, 0}};
        if (round % 5 == 0) regions.push_back({{1, 1}, {2, 2}});  // too few points to bound an area
        const clipping::Regions plain(regions);
        const clipping::IndexedRegions indexed(regions);
        std::vector<clipping::TRange> a, b;
        std::vector<double> cuts;
        for (int s = 0; s < 400; ++s) {
            // The overrides below can meet on one segment, and the last one wins for q: at s = 143
            // both 11 and 13 divide s, so the segment goes far out instead of being very short.
            Point2 p{u(rng), u(rng)}, q{u(rng), u(rng)};
            if (s % 7 == 0) p = regions[0][s % regions[0].size()];        // through a vertex
            if (s % 11 == 0) q = {p.x + 1e-7, p.y};                        // very short
            if (s % 13 == 0) q = {u(rng) * 100, u(rng) * 100};             // far out
            for (bool keep : {true, false}) {
                clipping::compute_kept_t_ranges(p, q, plain, keep, a, cuts);
                clipping::compute_kept_t_ranges(p, q, indexed, keep, b, cuts);
                ASSERT_EQ(a, b) << "round " << round << " segment " << s;
            }
        }
    }
}

// The indexed containment reads only one side of each query point's row: segments whose pieces have
// their midpoints on edges (collinear with them), at vertex heights (rays through vertices), along
// horizontal edges and on rows of hundreds of edges, near the origin and far from it, must still be kept
// or dropped exactly as the plain scan keeps them.
TEST(IndexedRegions, ContainmentOnLongRowsMatchesThePlainScan) {
    namespace clipping = kelvane::geo::algo::clipping;
    using kelvane::geo::Point2;
    std::mt19937_64 rng(11);
    // A large offset coarsens the coordinates: near 3.7e9 neighbouring doubles are about 4.8e-7
    // apart, so points meant to lie on an edge may be rounded off it. Both scans must still decide
    // alike.
    for (const double offset : {0.0, 1e6, -3.7e9}) {
        std::vector<Polygon> regions(3);
        constexpr int spikes = 150;
        for (int k = 0; k < 2 * spikes; ++k) {
            const double a = M_PI * k / spikes, r = k % 2 ? 60.0 : 100.0;
            regions[0].push_back({offset + r * std::cos(a), offset + r * std::sin(a)});
        }
        // A comb of 60 teeth with horizontal tops and bottoms, and a rectangle overlapping both.
        regions[1].push_back({offset - 90, offset - 120});
        // A tooth rises at x, runs 1.5 along its top, drops, and runs 1.5 along the bottom to
        // where the next tooth starts. A row between the heights -110 and 40 therefore crosses 120
        // vertical edges of the comb.
        for (int t = 0; t < 60; ++t) {
            const double x = offset - 90 + 3.0 * t;
            regions[1].push_back({x, offset + 40});
            regions[1].push_back({x + 1.5, offset + 40});
            regions[1].push_back({x + 1.5, offset - 110});
            regions[1].push_back({x + 3.0, offset - 110});
        }
        regions[1].push_back({offset + 90, offset - 120});
        regions[2] = {{offset - 30, offset - 30}, {offset + 30, offset - 30}, {offset + 30, offset + 30},
                      {offset - 30, offset + 30}};
        const clipping::Regions plain(regions);
        const clipping::IndexedRegions indexed(regions);
        std::vector<clipping::TRange> a, b;
        std::vector<double> cuts;
        std::uniform_real_distribution<double> u(-130.0, 130.0);
        // ASSERT_EQ returns from this lambda only, so the segments after a mismatch are still
        // checked.
        auto check = [&](Point2 p, Point2 q, const char* what, std::size_t i) {
            for (bool keep : {true, false}) {
                clipping::compute_kept_t_ranges(p, q, plain, keep, a, cuts);
                clipping::compute_kept_t_ranges(p, q, indexed, keep, b, cuts);
                ASSERT_EQ(a, b) << what << " " << i << " at offset " << offset;
            }
        };
        for (const Polygon& ring : regions)
            for (std::size_t i = 0; i < ring.size(); ++i) {
                const Point2 v = ring[i], w = ring[(i + 1) % ring.size()];
                const Point2 d{w.x - v.x, w.y - v.y};
                // The segment overshoots the edge by half its length at both ends: an edge from 0
                // to 2 is tested from -1 to 3, so it has stretches on the edge and beyond it.
                check({v.x - 0.5 * d.x, v.y - 0.5 * d.y}, {w.x + 0.5 * d.x, w.y + 0.5 * d.y}, "along edge", i);
                // The regions reach at most 120 from the offset, so a segment from -140 to 140
                // starts and ends outside them.
                check({offset - 140, v.y}, {offset + 140, v.y}, "row through vertex", i);
                check({v.x, offset - 140}, {v.x, offset + 140}, "column through vertex", i);
                check({v.x, v.y}, {offset + u(rng), offset + u(rng)}, "from vertex", i);
            }
        for (std::size_t s = 0; s < 600; ++s)
            check({offset + u(rng), offset + u(rng)}, {offset + u(rng), offset + u(rng)}, "random", s);
    }
}

TEST(IndexedRegions, NonFiniteRegionsKeepThePlainScan) {
    namespace clipping = kelvane::geo::algo::clipping;
    // NaN compares false with every number, so the first polygon has no usable order by height.
    // The finite second polygon gives the segment at y = 1 something to cross.
    const std::vector<Polygon> regions{{{0, 0}, {10, 0}, {10, NAN}, {0, 10}}, {{0, 0}, {10, 0}, {10, 10}}};
    const clipping::IndexedRegions indexed(regions);
    std::vector<clipping::TRange> a, b;
    std::vector<double> cuts;
    clipping::compute_kept_t_ranges({-5, 1}, {15, 1}, clipping::Regions(regions), true, a, cuts);
    clipping::compute_kept_t_ranges({-5, 1}, {15, 1}, indexed, true, b, cuts);
    EXPECT_EQ(a, b);
}

}  // namespace test_ops_clip
