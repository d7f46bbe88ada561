// Raw offset outlines and their pruning, bit for bit: digests of the outlines, the counts and the pruned
// outlines with their covers, recorded from the plain one-piece computation, on long paths (worked in
// units on the pool) and awkward ones; each is also computed with one thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "geo/shape/polygon/grid.hpp"
#include "geo/shape/polygon/offset_outline.hpp"
#include "geo/shape/polygon/offset_prune.hpp"

#include <tbb/global_control.h>

#include "wavy_outline.hpp"

using namespace kelvane::geo::shape::polygon;
using clipper::EndKind;
using clipper::outline::OffsetBuilder;
using kelvane::geo::Polygon;


namespace {

constexpr double k_pi = std::numbers::pi;

struct Digest {
    std::uint64_t h = 1469598103934665603ull;
    void add(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    void add(const GridPaths& paths) {
        add(paths.size());
        for (const GridPath& p : paths) {
            add(p.size());
            for (const GridPoint& q : p) {
                add(static_cast<std::uint64_t>(q.x));
                add(static_cast<std::uint64_t>(q.y));
            }
        }
    }
};

Polygon wavy(std::size_t n, double radius, double amplitude, double waves) {
    return kelvane::test::wavy_outline(n, radius, amplitude, waves);
}

GridPath path(const Polygon& p) { return polygon_to_path(p); }

struct Case {
    std::string name;
    GridPaths paths;
    EndKind end;
};

// Long paths (of n points, n = 20000) cross the unit boundaries at every kind of corner; the star has
// sharp spikes both ways, the doubled points give zero-length edges, the mixed input has every small kind
// of path.  The same kinds at n = 2000 cross them for units lowered to match (`pool_min` the size
// worked in units), without the bench outline.
std::vector<Case> cases(int n = 20000, int pool_min = static_cast<int>(clipper::outline::k_pool_min_corners)) {
    std::vector<Case> c;
    const GridPath waves = path(wavy(n, 20, 0.5, 80));
    c.push_back({"waves", {waves}, EndKind::Polygon});
    c.push_back({"clockwise waves", {GridPath(waves.rbegin(), waves.rend())}, EndKind::Polygon});
    if (n >= 20000) c.push_back({"bench outline", {path(wavy(100000, 100, 2, 200))}, EndKind::Polygon});
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(5, 10);
    Polygon star;
    for (int i = 0; i < n; ++i) {
        const double t = 2 * k_pi * i / n, r = u(rng);
        star.push_back({r * std::cos(t), r * std::sin(t)});
    }
    c.push_back({"random star", {path(star)}, EndKind::Polygon});
    GridPath doubled;
    for (const GridPoint& q : path(wavy(n / 10 * 6, 20, 0.5, 80))) doubled.insert(doubled.end(), {q, q});
    c.push_back({"doubled points", {doubled}, EndKind::Polygon});
    // Exactly one unit past the size worked on the pool, and one short of it.
    c.push_back({"at the pool's edge", {path(wavy(pool_min, 20, 0.5, 80)), path(wavy(pool_min - 1, 30, 0.5, 80))}, EndKind::Polygon});
    c.push_back({"mixed", {waves, {}, {{0, 0}}, {{0, 0}, {30000000, 0}}, path({{40, 0}, {41, 0}, {41, 1}, {40, 1}})}, EndKind::Polygon});
    GridPath open = path(wavy(n, 20, 0.5, 80));
    open.resize(n / 20 * 17);
    c.push_back({"open round", {open}, EndKind::Round});
    c.push_back({"open butt", {open}, EndKind::Butt});
    return c;
}

// The digest of everything the outline builder and the pruning give for the case at the distance.
std::uint64_t outline_digest(const Case& c, double delta, JoinStyle join) {
    Digest d;
    OffsetBuilder b(c.paths, delta * GeoScale, join, c.end);
    d.add(b.count());
    d.add(b.regular());
    const GridPaths plain = b.build(false);
    d.add(plain);
    const GridPaths trimmed = b.build(true);
    d.add(trimmed);
    const double radius = prune::band_radius(b.delta());
    if (radius > 0.0) {
        const prune::EdgeBand band(b.paths(), c.end == EndKind::Polygon, c.end == EndKind::Butt, radius);
        d.add(prune::pays(trimmed, band));
        const prune::PrunedOutline p = prune::search_outline(trimmed, band);
        d.add(p.outline);
        d.add(p.cover);
        for (std::size_t f : p.first_cover) d.add(f);
    }
    return d.h;
}

struct Row {
    const char* name;
    double delta;
    JoinStyle join;
    std::uint64_t digest;
};

// Recorded from the one-piece computation.
const Row k_rows[] = {
    {"waves", 0.5, JoinStyle::Round, 0xbc41fa65c0ab80f5ull},
    {"waves", 0.5, JoinStyle::Miter, 0xec38addaa689fb9full},
    {"waves", 0.5, JoinStyle::Square, 0x1d98d3021902a69eull},
    {"waves", -0.5, JoinStyle::Round, 0x7ca908692c353b3full},
    {"waves", -0.5, JoinStyle::Miter, 0x07a651828ffb07e7ull},
    {"waves", -0.5, JoinStyle::Square, 0xa95bb91c9500065eull},
    {"waves", 1.5, JoinStyle::Round, 0x1425216824d502f6ull},
    {"waves", 1.5, JoinStyle::Miter, 0x346e91a423019423ull},
    {"waves", 1.5, JoinStyle::Square, 0x8674b263cb0a1fbfull},
    {"waves", -1.5, JoinStyle::Round, 0x17d711913eba6dd1ull},
    {"waves", -1.5, JoinStyle::Miter, 0x3368bf0e18a3beefull},
    {"waves", -1.5, JoinStyle::Square, 0x5f2c4c4f07453a29ull},
    {"clockwise waves", 0.5, JoinStyle::Round, 0x328a5637b8c97d0aull},
    {"clockwise waves", 0.5, JoinStyle::Miter, 0x94024e2decf5b511ull},
    {"clockwise waves", 0.5, JoinStyle::Square, 0xd3b5d49d00c6f7d8ull},
    {"clockwise waves", -0.5, JoinStyle::Round, 0x6832873a96bd38edull},
    {"clockwise waves", -0.5, JoinStyle::Miter, 0xb69dbac5c8e63899ull},
    {"clockwise waves", -0.5, JoinStyle::Square, 0x90d8e7c4ec307354ull},
    {"clockwise waves", 1.5, JoinStyle::Round, 0xc677c19f8e76b2e6ull},
    {"clockwise waves", 1.5, JoinStyle::Miter, 0xaccff1e8c5cfed17ull},
    {"clockwise waves", 1.5, JoinStyle::Square, 0xc562970f31c0c886ull},
    {"clockwise waves", -1.5, JoinStyle::Round, 0x8994ff74691754b4ull},
    {"clockwise waves", -1.5, JoinStyle::Miter, 0xd39507ca5a0b6b48ull},
    {"clockwise waves", -1.5, JoinStyle::Square, 0xb59a83fa9cfdcdd9ull},
    {"bench outline", 0.5, JoinStyle::Round, 0x65b16ea4ef20d4efull},
    {"bench outline", -0.5, JoinStyle::Round, 0x175544809f54240bull},
    {"bench outline", 3.0, JoinStyle::Round, 0xf3ca391a70ac7a36ull},
    {"random star", 0.5, JoinStyle::Round, 0xa9463cb5009bf485ull},
    {"random star", 0.5, JoinStyle::Miter, 0xe00e8b6b504c8b7aull},
    {"random star", 0.5, JoinStyle::Square, 0x9b409e6fc27173a5ull},
    {"random star", -0.5, JoinStyle::Round, 0x8eb0165940c43e5full},
    {"random star", -0.5, JoinStyle::Miter, 0x44039f620baa7f07ull},
    {"random star", -0.5, JoinStyle::Square, 0xba928728a545f22cull},
    {"random star", 1.5, JoinStyle::Round, 0xa7b03eed2b72a2b4ull},
    {"random star", 1.5, JoinStyle::Miter, 0x79cf656d6cc2d423ull},
    {"random star", 1.5, JoinStyle::Square, 0x661da5c41000ce35ull},
    {"random star", -1.5, JoinStyle::Round, 0xb0debd59f10f366full},
    {"random star", -1.5, JoinStyle::Miter, 0x326ec74fb37a854full},
    {"random star", -1.5, JoinStyle::Square, 0x239d0fba56158f65ull},
    {"doubled points", 0.5, JoinStyle::Round, 0xda90764efd9112afull},
    {"doubled points", 0.5, JoinStyle::Miter, 0x1eff1d2b1f99c884ull},
    {"doubled points", 0.5, JoinStyle::Square, 0xdf6b81a00b06c933ull},
    {"doubled points", -0.5, JoinStyle::Round, 0xdfe0038d7184e6e2ull},
    {"doubled points", -0.5, JoinStyle::Miter, 0x5463d7fc24cd0080ull},
    {"doubled points", -0.5, JoinStyle::Square, 0x909028b49cca0950ull},
    {"doubled points", 1.5, JoinStyle::Round, 0x246d047ed9b142baull},
    {"doubled points", 1.5, JoinStyle::Miter, 0xb57f347a9ff0c02bull},
    {"doubled points", 1.5, JoinStyle::Square, 0xcd8adc6dc3ee7c49ull},
    {"doubled points", -1.5, JoinStyle::Round, 0x6340c9d492ec44fdull},
    {"doubled points", -1.5, JoinStyle::Miter, 0xf275a7004d0438c7ull},
    {"doubled points", -1.5, JoinStyle::Square, 0x9612baa9ac27cd20ull},
    {"at the pool's edge", 0.5, JoinStyle::Round, 0x298ba945df1054b3ull},
    {"at the pool's edge", 0.5, JoinStyle::Miter, 0x44ee8c752e2d8192ull},
    {"at the pool's edge", 0.5, JoinStyle::Square, 0x5ee97848584fb83aull},
    {"at the pool's edge", -0.5, JoinStyle::Round, 0x48d91662685c8f44ull},
    {"at the pool's edge", -0.5, JoinStyle::Miter, 0x7d9e83bc1e1d71a9ull},
    {"at the pool's edge", -0.5, JoinStyle::Square, 0x227b291055b272adull},
    {"at the pool's edge", 1.5, JoinStyle::Round, 0xfdcdb0260a7b38aaull},
    {"at the pool's edge", 1.5, JoinStyle::Miter, 0xb7d5066a912e7128ull},
    {"at the pool's edge", 1.5, JoinStyle::Square, 0x6619dab6ebbab97full},
    {"at the pool's edge", -1.5, JoinStyle::Round, 0x95e99e8b9f850d6aull},
    {"at the pool's edge", -1.5, JoinStyle::Miter, 0x6bc9e0a0ce21bb06ull},
    {"at the pool's edge", -1.5, JoinStyle::Square, 0xdaa5ad6aa70e8162ull},
    {"mixed", 0.5, JoinStyle::Round, 0xc23f2ffa252ed0a3ull},
    {"mixed", 0.5, JoinStyle::Miter, 0x5972d06a887dfd1eull},
    {"mixed", 0.5, JoinStyle::Square, 0x23e19b952f01d421ull},
    {"mixed", -0.5, JoinStyle::Round, 0xd428848abe2cfcc1ull},
    {"mixed", -0.5, JoinStyle::Miter, 0xbe423c733b465c78ull},
    {"mixed", -0.5, JoinStyle::Square, 0xb6aade2aa0a993b9ull},
    {"mixed", 1.5, JoinStyle::Round, 0x5499b4ee2959a8a3ull},
    {"mixed", 1.5, JoinStyle::Miter, 0xb80653af4a61da9bull},
    {"mixed", 1.5, JoinStyle::Square, 0xed9e426853e2e049ull},
    {"mixed", -1.5, JoinStyle::Round, 0xa03739ed78a47b26ull},
    {"mixed", -1.5, JoinStyle::Miter, 0xa8a8178fadd34946ull},
    {"mixed", -1.5, JoinStyle::Square, 0x7ee4f2fb351c1444ull},
    {"open round", 0.5, JoinStyle::Round, 0xcff4094f794f9d97ull},
    {"open round", 0.5, JoinStyle::Miter, 0x170faa776361cc66ull},
    {"open round", 0.5, JoinStyle::Square, 0xdfdc5f1d4e3d3acdull},
    {"open round", -0.5, JoinStyle::Round, 0xcff4094f794f9d97ull},
    {"open round", -0.5, JoinStyle::Miter, 0x170faa776361cc66ull},
    {"open round", -0.5, JoinStyle::Square, 0xdfdc5f1d4e3d3acdull},
    {"open round", 1.5, JoinStyle::Round, 0xe97bc03ea46f860dull},
    {"open round", 1.5, JoinStyle::Miter, 0xb6b0a18667a65686ull},
    {"open round", 1.5, JoinStyle::Square, 0x31b2421af2990477ull},
    {"open round", -1.5, JoinStyle::Round, 0xe97bc03ea46f860dull},
    {"open round", -1.5, JoinStyle::Miter, 0xb6b0a18667a65686ull},
    {"open round", -1.5, JoinStyle::Square, 0x31b2421af2990477ull},
    {"open butt", 0.5, JoinStyle::Round, 0xfd43d46c626a07a5ull},
    {"open butt", 0.5, JoinStyle::Miter, 0x0272e7781d4c08b5ull},
    {"open butt", 0.5, JoinStyle::Square, 0x49804e867dab9e8bull},
    {"open butt", -0.5, JoinStyle::Round, 0xfd43d46c626a07a5ull},
    {"open butt", -0.5, JoinStyle::Miter, 0x0272e7781d4c08b5ull},
    {"open butt", -0.5, JoinStyle::Square, 0x49804e867dab9e8bull},
    {"open butt", 1.5, JoinStyle::Round, 0x40b2fe9268973f3full},
    {"open butt", 1.5, JoinStyle::Miter, 0xe3f16b7f3b32dbb4ull},
    {"open butt", 1.5, JoinStyle::Square, 0x4cc3ad5f07c2d651ull},
    {"open butt", -1.5, JoinStyle::Round, 0x40b2fe9268973f3full},
    {"open butt", -1.5, JoinStyle::Miter, 0xe3f16b7f3b32dbb4ull},
    {"open butt", -1.5, JoinStyle::Square, 0x4cc3ad5f07c2d651ull},
};

}  // namespace

TEST(PolygonOffsetDigests, SlowOutlinesAndPrunesMatchTheRecordedComputation) {
    std::size_t checked = 0;
    for (const Case& c : cases())
        for (const Row& row : k_rows) {
            if (c.name != row.name) continue;
            const std::string what = c.name + " " + std::to_string(row.delta) + " join " + std::to_string(static_cast<int>(row.join));
            EXPECT_EQ(outline_digest(c, row.delta, row.join), row.digest) << what;
            {
                tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
                EXPECT_EQ(outline_digest(c, row.delta, row.join), row.digest) << what << " on one thread";
            }
            ++checked;
        }
    EXPECT_EQ(checked, std::size(k_rows));
}

// Short paths worked in units of 256 corners from 1024 on (as long ones are from 16384 on) give the
// one-piece computation's outlines and prunes.
TEST(PolygonOffsetDigests, OutlinesAndPrunesInUnitsMatchTheOnePieceComputation) {
    std::size_t pooled = 0;
    for (const Case& c : cases(2000, 1024))
        for (const double delta : {0.5, -0.5, 1.5, -1.5})
            for (const JoinStyle join : {JoinStyle::Round, JoinStyle::Miter, JoinStyle::Square}) {
                const std::string what = c.name + " " + std::to_string(delta) + " join " + std::to_string(static_cast<int>(join));
                clipper::outline::detail::set_corner_units(clipper::outline::k_corner_chunk, SIZE_MAX);
                const std::uint64_t whole = outline_digest(c, delta, join);
                clipper::outline::detail::set_corner_units(256, 1024);
                pooled += clipper::outline::corner_chunks(0, c.paths[0].size()) > 1;
                EXPECT_EQ(outline_digest(c, delta, join), whole) << what;
                {
                    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
                    EXPECT_EQ(outline_digest(c, delta, join), whole) << what << " on one thread";
                }
                clipper::outline::detail::set_corner_units(clipper::outline::k_corner_chunk, clipper::outline::k_pool_min_corners);
            }
    EXPECT_GT(pooled, 0u) << "no path is worked in units";
}

TEST(PolygonOffsetDigests, CountIsTheSizeOfThePlainOutline) {
    for (const Case& c : cases())
        for (const double delta : {0.5, -0.5, 1.5})
            for (const JoinStyle join : {JoinStyle::Round, JoinStyle::Miter, JoinStyle::Square}) {
                OffsetBuilder b(c.paths, delta * GeoScale, join, c.end);
                std::size_t points = 0;
                for (const GridPath& p : b.build(false)) points += p.size();
                EXPECT_EQ(b.count(), points) << c.name << " " << delta;
            }
}
