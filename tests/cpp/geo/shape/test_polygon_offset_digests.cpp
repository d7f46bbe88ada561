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

namespace test_polygon_offset_digests {

using namespace kelvane::geo::shape::polygon;
using clipper::EndKind;
using clipper::outline::OffsetBuilder;
using kelvane::geo::Polygon;


namespace {

constexpr double k_pi = std::numbers::pi;

// A running hash that xors in one byte and then multiplies, so the order of the values matters as
// well as the values. The start value, the multiplier and the byte order are all part of the
// recorded digests: changing one of them invalidates the whole table.
struct Digest {
    std::uint64_t h = 1469598103934665603ull;
    void add(std::uint64_t v) {
        // Takes the bytes lowest first by shifting, so the result does not depend on the machine's
        // byte order. For 0x0102 it folds in 0x02, then 0x01, then six zero bytes, which still
        // change the hash through the multiplication.
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    void add(const GridPaths& paths) {
        // Sizes go in ahead of the contents, so the same points divided differently among paths
        // give different input: {a, b} with {} feeds 2, 2, a, b, 0, while {a} with {b} feeds 2, 1,
        // a, 1, b.
        add(paths.size());
        for (const GridPath& p : paths) {
            add(p.size());
            for (const GridPoint& q : p) {
                // The cast wraps a negative coordinate modulo 2^64, which is well defined and
                // keeps distinct coordinates distinct.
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

// One input for the builder. The name is also the key that joins a case to its rows in k_rows, so
// renaming one means renaming the other, and `end` applies to all of the case's paths.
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
    // The same points in reverse order, so each left turn becomes a right turn and the corners
    // swap their convex and concave roles.
    c.push_back({"clockwise waves", {GridPath(waves.rbegin(), waves.rend())}, EndKind::Polygon});
    if (n >= 20000) c.push_back({"bench outline", {path(wavy(100000, 100, 2, 200))}, EndKind::Polygon});
    // The star's rows depend on this seed and on the order of the draws, so another draw from rng
    // before the loop would change them. The standard fixes the output of mt19937 but leaves the
    // mapping of uniform_real_distribution to the library, so those rows belong to the library
    // they were recorded with.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(5, 10);
    Polygon star;
    for (int i = 0; i < n; ++i) {
        // Neighbouring points are at most about 0.003 apart in direction at n = 20000 but up to 5
        // apart in radius, which is what makes the spikes.
        const double t = 2 * k_pi * i / n, r = u(rng);
        star.push_back({r * std::cos(t), r * std::sin(t)});
    }
    c.push_back({"random star", {path(star)}, EndKind::Polygon});
    GridPath doubled;
    // Takes 6/10 of n points and writes each twice: 12000 become 24000 at n = 20000, and 1200
    // become 2400 at n = 2000, both still long enough to be worked in units.
    for (const GridPoint& q : path(wavy(n / 10 * 6, 20, 0.5, 80))) doubled.insert(doubled.end(), {q, q});
    c.push_back({"doubled points", {doubled}, EndKind::Polygon});
    // Exactly one unit past the size worked on the pool, and one short of it.
    c.push_back({"at the pool's edge", {path(wavy(pool_min, 20, 0.5, 80)), path(wavy(pool_min - 1, 30, 0.5, 80))}, EndKind::Polygon});
    // A long path, an empty one, a single point, a single segment and a small square. The long one
    // stays first because the units test looks at paths[0] to see whether a case is divided.
    c.push_back({"mixed", {waves, {}, {{0, 0}}, {{0, 0}, {30000000, 0}}, path({{40, 0}, {41, 0}, {41, 1}, {40, 1}})}, EndKind::Polygon});
    GridPath open = path(wavy(n, 20, 0.5, 80));
    // Keeps 17/20 of the ring, which leaves a real gap between the ends: 17000 points of 20000, or
    // 1700 of 2000, still above the sizes worked in units, 16384 and 1024.
    open.resize(n / 20 * 17);
    c.push_back({"open round", {open}, EndKind::Round});
    c.push_back({"open butt", {open}, EndKind::Butt});
    return c;
}

// The digest of everything the outline builder and the pruning give for the case at the distance.
std::uint64_t outline_digest(const Case& c, double delta, JoinStyle join) {
    // The sequence of add calls below is part of the recorded values: adding, dropping or
    // reordering one changes the digests, even if the outlines stay the same.
    Digest d;
    // The distance is given in polygon units and scaled here to the integer grid that the paths
    // are already on.
    OffsetBuilder b(c.paths, delta * GeoScale, join, c.end);
    d.add(b.count());
    d.add(b.regular());
    // Both forms come from the same builder, so a build that left state behind for the next one
    // would show in the digest. The plain outline is just hashed, while the trimmed one also goes
    // on to the pruning.
    const GridPaths plain = b.build(false);
    d.add(plain);
    const GridPaths trimmed = b.build(true);
    d.add(trimmed);
    const double radius = prune::band_radius(b.delta());
    // Without a positive radius there is no band to search, and the digest then covers the counts
    // and the two outlines alone.
    if (radius > 0.0) {
        // The band is built from the builder's own paths and its own delta rather than from the
        // case's, so it matches the outline that is searched against it.
        const prune::EdgeBand band(b.paths(), c.end == EndKind::Polygon, c.end == EndKind::Butt, radius);
        // Whether pruning pays is recorded but does not decide anything here: the search runs
        // either way, so its result is covered for inputs where the answer is no.
        d.add(prune::pays(trimmed, band));
        const prune::PrunedOutline p = prune::search_outline(trimmed, band);
        d.add(p.outline);
        d.add(p.cover);
        for (std::size_t f : p.first_cover) d.add(f);
    }
    return d.h;
}

// One expected result, with delta in polygon units. For the two open cases the digests at delta
// and -delta are equal for each join, so the sign makes no difference to an open path, while the
// closed cases differ.
struct Row {
    const char* name;
    double delta;
    JoinStyle join;
    std::uint64_t digest;
};

// Recorded from the one-piece computation.
const Row k_rows[] = {
    {"waves", 0.5, JoinStyle::Round, 0xe7300884dbdfc0c1ull},
    {"waves", 0.5, JoinStyle::Miter, 0x0c7bcf783cd29bd7ull},
    {"waves", 0.5, JoinStyle::Square, 0xfadd3c25a1b3f5f6ull},
    {"waves", -0.5, JoinStyle::Round, 0x99a81176f6c338afull},
    {"waves", -0.5, JoinStyle::Miter, 0xb7e089fcf7ec0ffbull},
    {"waves", -0.5, JoinStyle::Square, 0x99d986921f58485full},
    {"waves", 1.5, JoinStyle::Round, 0xa9e33597e544571aull},
    {"waves", 1.5, JoinStyle::Miter, 0xf9ab479760714143ull},
    {"waves", 1.5, JoinStyle::Square, 0x68af5154fec98bc3ull},
    {"waves", -1.5, JoinStyle::Round, 0x674bf509ceaf9717ull},
    {"waves", -1.5, JoinStyle::Miter, 0xe2de084bda3e91aeull},
    {"waves", -1.5, JoinStyle::Square, 0x642395dbd0a9b79full},
    {"clockwise waves", 0.5, JoinStyle::Round, 0x969efb2797f08ff2ull},
    {"clockwise waves", 0.5, JoinStyle::Miter, 0x3be26aee28a9fd4dull},
    {"clockwise waves", 0.5, JoinStyle::Square, 0x157f2a0c5b64eb74ull},
    {"clockwise waves", -0.5, JoinStyle::Round, 0xd76c6f9dba2f2d9bull},
    {"clockwise waves", -0.5, JoinStyle::Miter, 0xbff4fc0a04e54bfbull},
    {"clockwise waves", -0.5, JoinStyle::Square, 0x7956e3585141bf57ull},
    {"clockwise waves", 1.5, JoinStyle::Round, 0xe62ae9165673103eull},
    {"clockwise waves", 1.5, JoinStyle::Miter, 0x4310aa67b2820b53ull},
    {"clockwise waves", 1.5, JoinStyle::Square, 0x1885b682e1f69996ull},
    {"clockwise waves", -1.5, JoinStyle::Round, 0xb9d41c4ce7965b82ull},
    {"clockwise waves", -1.5, JoinStyle::Miter, 0x79fab18ecdf5993eull},
    {"clockwise waves", -1.5, JoinStyle::Square, 0xd68f2e353bbc2512ull},
    {"bench outline", 0.5, JoinStyle::Round, 0x802371fffe9acabfull},
    {"bench outline", -0.5, JoinStyle::Round, 0x38798a304ee405c3ull},
    {"bench outline", 3.0, JoinStyle::Round, 0x4e3c38e01bc72316ull},
    {"random star", 0.5, JoinStyle::Round, 0xa23af3697145bf1cull},
    {"random star", 0.5, JoinStyle::Miter, 0x9cfdef43452bffaeull},
    {"random star", 0.5, JoinStyle::Square, 0xcf03335466a7e440ull},
    {"random star", -0.5, JoinStyle::Round, 0xb7c0cd41984e49a3ull},
    {"random star", -0.5, JoinStyle::Miter, 0x4b31a5ae16c87cb1ull},
    {"random star", -0.5, JoinStyle::Square, 0xb041db75f9d60b4full},
    {"random star", 1.5, JoinStyle::Round, 0x82b8f8a106b50f95ull},
    {"random star", 1.5, JoinStyle::Miter, 0xa85c6514e3097677ull},
    {"random star", 1.5, JoinStyle::Square, 0xf04a7dcdaeced24cull},
    {"random star", -1.5, JoinStyle::Round, 0x79b2f42a4f1e84a5ull},
    {"random star", -1.5, JoinStyle::Miter, 0x5af859d5db3b7786ull},
    {"random star", -1.5, JoinStyle::Square, 0x556b00de7de4f946ull},
    {"doubled points", 0.5, JoinStyle::Round, 0x4caf1b0d19014e6full},
    {"doubled points", 0.5, JoinStyle::Miter, 0xc4fc149890ef6ea4ull},
    {"doubled points", 0.5, JoinStyle::Square, 0x676fda18d56fd85full},
    {"doubled points", -0.5, JoinStyle::Round, 0x68009fdd35889da7ull},
    {"doubled points", -0.5, JoinStyle::Miter, 0x5991491abe1510c7ull},
    {"doubled points", -0.5, JoinStyle::Square, 0x07c0c15940ae2e5bull},
    {"doubled points", 1.5, JoinStyle::Round, 0xaa63569fa65ed3aaull},
    {"doubled points", 1.5, JoinStyle::Miter, 0xeef396e397f2db7full},
    {"doubled points", 1.5, JoinStyle::Square, 0xd3be97f2532a3a71ull},
    {"doubled points", -1.5, JoinStyle::Round, 0x7a4dbd86979d0dcaull},
    {"doubled points", -1.5, JoinStyle::Miter, 0xe818d576cbe3efb3ull},
    {"doubled points", -1.5, JoinStyle::Square, 0x15fa90b0711cf297ull},
    {"at the pool's edge", 0.5, JoinStyle::Round, 0x99b95a459bcb5cb5ull},
    {"at the pool's edge", 0.5, JoinStyle::Miter, 0x0a3485fe0b2bf151ull},
    {"at the pool's edge", 0.5, JoinStyle::Square, 0xb1c3d0ff5e56667cull},
    {"at the pool's edge", -0.5, JoinStyle::Round, 0x2e2d7bbad677c06bull},
    {"at the pool's edge", -0.5, JoinStyle::Miter, 0xb21761596debfd0dull},
    {"at the pool's edge", -0.5, JoinStyle::Square, 0xcb4c91d9b449a5e4ull},
    {"at the pool's edge", 1.5, JoinStyle::Round, 0x884e4d080237551cull},
    {"at the pool's edge", 1.5, JoinStyle::Miter, 0x41cfa70862e91ff7ull},
    {"at the pool's edge", 1.5, JoinStyle::Square, 0x885596c5affdb751ull},
    {"at the pool's edge", -1.5, JoinStyle::Round, 0x4c35ed9fc00a5af8ull},
    {"at the pool's edge", -1.5, JoinStyle::Miter, 0xaf1f16e0f9c3d9d9ull},
    {"at the pool's edge", -1.5, JoinStyle::Square, 0xd75d4dde8448ea11ull},
    {"mixed", 0.5, JoinStyle::Round, 0x859fa3a9d7386bbaull},
    {"mixed", 0.5, JoinStyle::Miter, 0x893076b5144525deull},
    {"mixed", 0.5, JoinStyle::Square, 0xda8ddcd24031cb11ull},
    {"mixed", -0.5, JoinStyle::Round, 0x4b0359d97011e49eull},
    {"mixed", -0.5, JoinStyle::Miter, 0xd2a2e066ae825908ull},
    {"mixed", -0.5, JoinStyle::Square, 0xe672f25d889ec570ull},
    {"mixed", 1.5, JoinStyle::Round, 0xd0207df8ab9a6a82ull},
    {"mixed", 1.5, JoinStyle::Miter, 0x76139c32f2cc9eb3ull},
    {"mixed", 1.5, JoinStyle::Square, 0x5991ee45e5e1f6adull},
    {"mixed", -1.5, JoinStyle::Round, 0x58b18cd515cd864full},
    {"mixed", -1.5, JoinStyle::Miter, 0x09139e04a5d62353ull},
    {"mixed", -1.5, JoinStyle::Square, 0x25497e4af6d52c03ull},
    {"open round", 0.5, JoinStyle::Round, 0x3894411ea6e0276dull},
    {"open round", 0.5, JoinStyle::Miter, 0xee673f63b161a10cull},
    {"open round", 0.5, JoinStyle::Square, 0xf93a08c73641b7e7ull},
    {"open round", -0.5, JoinStyle::Round, 0x3894411ea6e0276dull},
    {"open round", -0.5, JoinStyle::Miter, 0xee673f63b161a10cull},
    {"open round", -0.5, JoinStyle::Square, 0xf93a08c73641b7e7ull},
    {"open round", 1.5, JoinStyle::Round, 0xb6344ec36c22b7bcull},
    {"open round", 1.5, JoinStyle::Miter, 0x38b311c89cbaecd5ull},
    {"open round", 1.5, JoinStyle::Square, 0x55f577218fba7c0aull},
    {"open round", -1.5, JoinStyle::Round, 0xb6344ec36c22b7bcull},
    {"open round", -1.5, JoinStyle::Miter, 0x38b311c89cbaecd5ull},
    {"open round", -1.5, JoinStyle::Square, 0x55f577218fba7c0aull},
    {"open butt", 0.5, JoinStyle::Round, 0x9d4f77aa50063059ull},
    {"open butt", 0.5, JoinStyle::Miter, 0x2366ae3b8c493c74ull},
    {"open butt", 0.5, JoinStyle::Square, 0x3c2d04ddbbb3c2ffull},
    {"open butt", -0.5, JoinStyle::Round, 0x9d4f77aa50063059ull},
    {"open butt", -0.5, JoinStyle::Miter, 0x2366ae3b8c493c74ull},
    {"open butt", -0.5, JoinStyle::Square, 0x3c2d04ddbbb3c2ffull},
    {"open butt", 1.5, JoinStyle::Round, 0x96143293b0046c52ull},
    {"open butt", 1.5, JoinStyle::Miter, 0xd6ec9ed1cd38821eull},
    {"open butt", 1.5, JoinStyle::Square, 0x90944ee6f3b3a1b0ull},
    {"open butt", -1.5, JoinStyle::Round, 0x96143293b0046c52ull},
    {"open butt", -1.5, JoinStyle::Miter, 0xd6ec9ed1cd38821eull},
    {"open butt", -1.5, JoinStyle::Square, 0x90944ee6f3b3a1b0ull},
};

}  // namespace

// Computes each row twice, once with the pool as it is and once held to one thread, against the
// same recorded digest. A mismatch in just the first run points to the division of the work among
// threads, and one in both to the computation itself.
TEST(PolygonOffsetDigests, SlowOutlinesAndPrunesMatchTheRecordedComputation) {
    std::size_t checked = 0;
    for (const Case& c : cases())
        for (const Row& row : k_rows) {
            // Compares the text, since c.name is a std::string. Rows for other cases are passed
            // over silently, which is why the matches are counted.
            if (c.name != row.name) continue;
            const std::string what = c.name + " " + std::to_string(row.delta) + " join " + std::to_string(static_cast<int>(row.join));
            EXPECT_EQ(outline_digest(c, row.delta, row.join), row.digest) << what;
            {
                // The limit holds for as long as this object lives, so the braces end it before
                // the next row.
                tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
                EXPECT_EQ(outline_digest(c, row.delta, row.join), row.digest) << what << " on one thread";
            }
            ++checked;
        }
    // A row whose name matches no case would otherwise go untested without a sign. Each row
    // matches one case at most because the case names differ, so the counts must be equal.
    EXPECT_EQ(checked, std::size(k_rows));
}

// Short paths worked in units of 256 corners from 1024 on (as long ones are from 16384 on) give the
// one-piece computation's outlines and prunes.
TEST(PolygonOffsetDigests, OutlinesAndPrunesInUnitsMatchTheOnePieceComputation) {
    // Counts the combinations whose first path really is divided, so that the test cannot pass by
    // comparing the whole computation with itself.
    std::size_t pooled = 0;
    for (const Case& c : cases(2000, 1024))
        for (const double delta : {0.5, -0.5, 1.5, -1.5})
            for (const JoinStyle join : {JoinStyle::Round, JoinStyle::Miter, JoinStyle::Square}) {
                const std::string what = c.name + " " + std::to_string(delta) + " join " + std::to_string(static_cast<int>(join));
                // No path reaches a threshold of SIZE_MAX, so this digest comes from the undivided
                // computation and serves as the expected value for the two that follow. No
                // recorded table is needed at this size.
                clipper::outline::detail::set_corner_units(clipper::outline::k_corner_chunk, SIZE_MAX);
                const std::uint64_t whole = outline_digest(c, delta, join);
                clipper::outline::detail::set_corner_units(256, 1024);
                // Must come after the units are lowered, since it asks how the path is divided
                // under the current setting.
                pooled += clipper::outline::corner_chunks(0, c.paths[0].size()) > 1;
                EXPECT_EQ(outline_digest(c, delta, join), whole) << what;
                {
                    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
                    EXPECT_EQ(outline_digest(c, delta, join), whole) << what << " on one thread";
                }
                // The setting outlives this test, so the usual values are put back for whatever
                // runs next in the process. The checks above are EXPECT and not ASSERT for the
                // same purpose: an ASSERT would return from the test before reaching this line.
                clipper::outline::detail::set_corner_units(clipper::outline::k_corner_chunk, clipper::outline::k_pool_min_corners);
            }
    EXPECT_GT(pooled, 0u) << "no path is worked in units";
}

// Holds count() to the number of points that build(false) returns, summed over its paths. The
// trimmed outline is left out, as the count describes the plain one. The cases are the long ones,
// so the sum is also checked for paths worked in units.
TEST(PolygonOffsetDigests, CountIsTheSizeOfThePlainOutline) {
    for (const Case& c : cases())
        for (const double delta : {0.5, -0.5, 1.5})
            for (const JoinStyle join : {JoinStyle::Round, JoinStyle::Miter, JoinStyle::Square}) {
                // A new builder for each combination, on which count() is called after build();
                // outline_digest calls them the other way round, so both orders are used.
                OffsetBuilder b(c.paths, delta * GeoScale, join, c.end);
                std::size_t points = 0;
                for (const GridPath& p : b.build(false)) points += p.size();
                EXPECT_EQ(b.count(), points) << c.name << " " << delta;
            }
}

}  // namespace test_polygon_offset_digests
