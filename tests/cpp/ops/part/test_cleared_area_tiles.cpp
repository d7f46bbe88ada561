// The tiled tracker against the flat one: after the same walks of sweeps (random, along tile lines,
// through tile corners) both hold the same region within grid rounding and answer every query alike,
// and the tiled tracker gives the same results on one thread and on the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>

#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/clipper_adapter.hpp"
#include "geo/shape/polygon/grid.hpp"
#include "geo/shape/polygon/sweep.hpp"
#include "ops/part/cleared_area.hpp"
#include "ops/part/walk_caches.hpp"

namespace test_cleared_area_tiles {

using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kelvane::geo::PolygonGroup;
using kelvane::ops::part::ClearedArea;
using kelvane::ops::part::StockRegion;
namespace poly = kelvane::geo::shape::polygon;

namespace {

constexpr double k_tile = 5.0;

Polygon square(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

Polygon disk(Point2 c, double r, int n = 48) {
    Polygon out;
    for (int k = 0; k < n; ++k) {
        const double a = 2 * std::numbers::pi * k / n;
        out.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    return out;
}

double area_of(const PolygonGroup& rings) {
    double s = 0;
    for (const Polygon& r : rings) s += poly::signed_area(r);
    return s;
}

double perimeter_of(const PolygonGroup& rings) {
    double s = 0;
    for (const Polygon& r : rings)
        for (std::size_t i = 0; i < r.size(); ++i) {
            const Point2 a = r[i], b = r[(i + 1) % r.size()];
            s += std::hypot(b.x - a.x, b.y - a.y);
        }
    return s;
}

double symmetric_difference(const PolygonGroup& a, const PolygonGroup& b) {
    return area_of(poly::get_polygons_group_difference(a, b)) + area_of(poly::get_polygons_group_difference(b, a));
}

// The rings with their cracks closed: a vertex where the ring turns back on itself (a slit of no width
// that a union may leave) is no boundary of the region.
PolygonGroup without_cracks(PolygonGroup rings) {
    for (Polygon& r : rings) {
        for (bool changed = true; changed && r.size() > 3;) {
            changed = false;
            for (std::size_t k = 0; k < r.size() && r.size() > 3; ++k) {
                const Point2 a = r[(k + r.size() - 1) % r.size()], v = r[k], b = r[(k + 1) % r.size()];
                const double ix = v.x - a.x, iy = v.y - a.y, ox = b.x - v.x, oy = b.y - v.y;
                const double cross = ix * oy - iy * ox, dot = ix * ox + iy * oy;
                if (dot < 0 && std::fabs(cross) <= 1e-3 * std::hypot(ix, iy) * std::hypot(ox, oy)) {
                    r.erase(r.begin() + static_cast<std::ptrdiff_t>(k));
                    changed = true;
                }
            }
        }
    }
    return rings;
}

const StockRegion& region() {
    static const StockRegion r{square(-1, -1, 21, 21), {square(12.5, 2.5, 14, 4)}};
    return r;
}

// One move of a walk, applied alike to both trackers.
struct Move {
    enum Kind { Batch, Step, Fast, Cut } kind;
    std::vector<Point2> path;
    double radius;
};

std::vector<Move> random_walk(unsigned seed, int moves) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(0, 20), rad(0.3, 2.5), step(-2, 2);
    std::vector<Move> out;
    for (int m = 0; m < moves; ++m) {
        const auto kind = static_cast<Move::Kind>(rng() % 4);
        Point2 p{pos(rng), pos(rng)};
        std::vector<Point2> path{p};
        const int n = kind == Move::Batch ? 2 + static_cast<int>(rng() % 8) : 1;
        for (int k = 0; k < n; ++k) {
            p = {std::clamp(p.x + step(rng), 0.0, 20.0), std::clamp(p.y + step(rng), 0.0, 20.0)};
            path.push_back(p);
        }
        out.push_back({kind, path, rad(rng)});
    }
    return out;
}

// Sweeps whose straight sides and centres run on tile lines, and disks centred on tile corners.
std::vector<Move> walk_on_lines() {
    std::vector<Move> out;
    out.push_back({Move::Batch, {{0, 5}, {7, 5}, {15, 5}, {15, 12}}, 1.0});
    out.push_back({Move::Step, {{10, 0}, {10, 20}}, 0.8});
    out.push_back({Move::Fast, {{5, 10}}, 5.0});               // a square 10 × 10 on the corner (5, 10): sides on lines
    out.push_back({Move::Cut, {{10, 15}}, 2.5});               // a disk whose centre is a tile corner
    out.push_back({Move::Batch, {{2, 2}, {18, 18}}, 0.7});     // the diagonal through every corner (5k, 5k)
    out.push_back({Move::Batch, {{18, 2}, {2, 18}}, 0.6});     // and the other one
    out.push_back({Move::Step, {{0, 15}, {20, 15}}, 1e-3});    // a sweep thinner than anything else along a line
    out.push_back({Move::Fast, {{15, 15}}, 0.5});
    return out;
}

void apply(ClearedArea& a, const Move& m) {
    switch (m.kind) {
        case Move::Batch:
            a.begin_batch();
            for (std::size_t k = 0; k + 1 < m.path.size(); ++k) ASSERT_TRUE(a.expand_batched(m.path[k], m.path[k + 1], m.radius));
            a.commit_batch_local();
            break;
        case Move::Step:
            a.expand_step(m.path[0], m.path.back(), m.radius);
            break;
        case Move::Fast: {
            const Point2 c = m.path[0];
            const double h = m.radius;
            const Polygon rings[1] = {m.path.size() == 1 && h == std::floor(h) ? square(c.x - h, c.y - h, c.x + h, c.y + h)
                                                                                 : disk(c, h)};
            a.cut_fast(rings);
            break;
        }
        case Move::Cut: {
            const Polygon rings[1] = {disk(m.path[0], m.radius)};
            a.cut(rings);
            break;
        }
    }
}

// Probe points: a lattice that includes every tile line and corner, and points off them.
std::vector<Point2> probes() {
    std::vector<Point2> out;
    for (double x = 0; x <= 20; x += 1.25)
        for (double y = 0; y <= 20; y += 1.25) out.push_back({x, y});
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> pos(-1, 21);
    for (int k = 0; k < 100; ++k) out.push_back({pos(rng), pos(rng)});
    return out;
}

// Every piece lies in its tile's closed square, and the pieces' areas add up to the area of their union.
void expect_pieces_in_their_tiles(const ClearedArea& tiled) {
    ASSERT_EQ(tiled.fragment_tiles().size(), tiled.len());
    for (std::size_t k = 0; k < tiled.len(); ++k) {
        const auto t = tiled.fragment_tiles()[k];
        for (const Point2& p : tiled.fragments()[k]) {
            const auto gx = poly::to_grid(p.x), gy = poly::to_grid(p.y), e = poly::to_grid(k_tile);
            ASSERT_GE(gx, t.i * e);
            ASSERT_LE(gx, (t.i + 1) * e);
            ASSERT_GE(gy, t.j * e);
            ASSERT_LE(gy, (t.j + 1) * e);
        }
    }
    EXPECT_NEAR(tiled.total_area(), area_of(tiled.region_fragments()), 1e-6);
}

void expect_agree(const ClearedArea& flat, const ClearedArea& tiled) {
    const PolygonGroup a = flat.copy_fragments(), b = tiled.region_fragments();
    const double grid_rounding = 1e-6 * (1 + perimeter_of(a));
    EXPECT_LE(symmetric_difference(a, b), grid_rounding);
    EXPECT_NEAR(flat.total_area(), tiled.total_area(), grid_rounding);
    EXPECT_NEAR(flat.remaining_area(region()), tiled.remaining_area(region()), grid_rounding);
    EXPECT_LE(symmetric_difference(flat.remaining(region()), tiled.remaining(region())), grid_rounding);
    EXPECT_NEAR(flat.actionable_remaining(region(), 0.5), tiled.actionable_remaining(region(), 0.5), grid_rounding);
    // The frontier as a region: each side simplified within its tolerance of the same set.
    constexpr double tol = 1e-4;
    EXPECT_LE(symmetric_difference(flat.frontier(region(), tol), tiled.frontier(region(), tol)),
              2 * tol * perimeter_of(a) + grid_rounding);
    // The boundary queries read the flat tracker's fragments as rings, overlaps and all: the flat answer of
    // the region is that of its union, cracks closed.
    const ClearedArea united = ClearedArea::with_fragments(without_cracks(*flat.fragments_union()));
    for (const Point2& p : probes()) {
        SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y));
        const double d = united.signed_boundary_distance(p);
        EXPECT_NEAR(d, tiled.signed_boundary_distance(p), 1e-6);
        const auto cf = united.closest_boundary_point(p), ct = tiled.closest_boundary_point(p);
        ASSERT_EQ(cf.has_value(), ct.has_value());
        if (cf) {
            EXPECT_NEAR(std::sqrt(cf->distance_sq), std::sqrt(ct->distance_sq), 1e-6);
            // The tiled answer lies on the flat set's boundary (ties may pick another point of it).
            EXPECT_NEAR(united.signed_boundary_distance(ct->point), 0.0, 1e-6);
        }
        for (const double r : {0.5, 2.0}) {
            EXPECT_NEAR(flat.get_angular_engagement(p, r), tiled.get_angular_engagement(p, r), 1e-6);
            const auto ef = united.get_point_engagement(p, r), et = tiled.get_point_engagement(p, r);
            EXPECT_NEAR(ef.angle_rad, et.angle_rad, 1e-5);
            EXPECT_NEAR(ef.area, et.area, 1e-5);
            const Point2 q{p.x + 0.7, p.y - 0.3};
            const auto af = flat.cut_area_split(p, q, r), at = tiled.cut_area_split(p, q, r);
            EXPECT_NEAR(af.total, at.total, 1e-6);
            EXPECT_NEAR(af.left, at.left, 1e-6);
        }
    }
}

struct Walk {
    std::string name;
    std::vector<Move> moves;
};

class TiledTracker : public ::testing::TestWithParam<Walk> {};

TEST_P(TiledTracker, AgreesWithTheFlatTrackerAfterEveryFewMoves) {
    ClearedArea flat;
    ClearedArea tiled = ClearedArea::tiled(k_tile);
    ASSERT_TRUE(tiled.is_tiled());
    const auto& moves = GetParam().moves;
    for (std::size_t m = 0; m < moves.size(); ++m) {
        apply(flat, moves[m]);
        apply(tiled, moves[m]);
        if (m % 8 == 7 || m + 1 == moves.size()) {
            SCOPED_TRACE("after move " + std::to_string(m));
            expect_pieces_in_their_tiles(tiled);
            expect_agree(flat, tiled);
        }
    }
    // The walk spread over several tiles: this checks tiling, not one tile.
    std::vector<ClearedArea::TileId> used = tiled.fragment_tiles();
    std::sort(used.begin(), used.end());
    EXPECT_GT(std::unique(used.begin(), used.end()) - used.begin(), 4);
}

INSTANTIATE_TEST_SUITE_P(Walks, TiledTracker,
                         ::testing::Values(Walk{"random1", random_walk(1, 40)}, Walk{"random2", random_walk(2, 40)},
                                           Walk{"random3", random_walk(3, 24)}, Walk{"lines", walk_on_lines()}),
                         [](const auto& info) { return info.param.name; });

// The uncut and actionable areas are kept per tile across mutations: after every move they equal what a
// tracker without caches computes, for two regions asked in turn (each evicting the other's table).
TEST(TiledTrackerAreas, TileSharesStayCurrentAcrossMoves) {
    const StockRegion other{square(3, 3, 17, 9), {}};
    ClearedArea tiled = ClearedArea::tiled(k_tile);
    ClearedArea flat;
    const std::vector<Move> moves = random_walk(5, 30);
    for (std::size_t m = 0; m < moves.size(); ++m) {
        SCOPED_TRACE("after move " + std::to_string(m));
        apply(tiled, moves[m]);
        apply(flat, moves[m]);
        for (const StockRegion* r : {&region(), &other}) {
            const double remaining = tiled.remaining_area(*r), actionable = tiled.actionable_remaining(*r, 0.5);
            double cold_remaining = 0, cold_actionable = 0;
            {
                const kelvane::ops::part::WalkCachesOff off;
                cold_remaining = tiled.remaining_area(*r);
                cold_actionable = tiled.actionable_remaining(*r, 0.5);
            }
            EXPECT_EQ(remaining, cold_remaining);
            EXPECT_EQ(actionable, cold_actionable);
            EXPECT_NEAR(remaining, flat.remaining_area(*r), 1e-5);
            // A sliver that a seam cuts off is kept (it may be part of a larger remainder): the tiled answer
            // never falls below the flat one and exceeds it by a few slivers at most.
            const double flat_actionable = flat.actionable_remaining(*r, 0.5);
            EXPECT_GE(actionable, flat_actionable - 1e-5);
            EXPECT_LE(actionable, flat_actionable + 0.05);
        }
    }
    // A copy and a move answer alike (their tables start empty).
    const ClearedArea copy = tiled.clone();
    EXPECT_EQ(copy.remaining_area(other), tiled.remaining_area(other));
    const double before = tiled.actionable_remaining(region(), 0.5);
    const ClearedArea moved = std::move(tiled);
    EXPECT_EQ(moved.actionable_remaining(region(), 0.5), before);
}

TEST(TiledTrackerSeams, ASeamInsideTheSetIsNoBoundary) {
    // Two tiles filled side by side: the line x = 5 between them is inside the set.
    ClearedArea tiled = ClearedArea::tiled(k_tile);
    const Polygon rings[1] = {square(1, 1, 9, 4)};
    tiled.cut(rings);
    ASSERT_EQ(tiled.len(), 2u);
    for (const Point2 p : {Point2{5, 2.5}, Point2{5, 1.5}, Point2{4.9, 2.5}}) {
        EXPECT_NEAR(tiled.signed_boundary_distance(p), -std::min(p.y - 1, 4 - p.y), 1e-9);
        EXPECT_NEAR(tiled.get_point_engagement(p, 0.25).area, 0.0, 1e-12);
    }
    // The ends of the seam, where it meets the set's sides, are boundary.
    EXPECT_NEAR(tiled.signed_boundary_distance({5, 1}), 0.0, 1e-9);
    EXPECT_NEAR(tiled.signed_boundary_distance({5, 0.5}), 0.5, 1e-9);
    // A side that lies on a tile line with nothing across it stays boundary.
    const Polygon on_line[1] = {square(10, 10, 14, 12)};
    tiled.cut(on_line);
    EXPECT_NEAR(tiled.signed_boundary_distance({10.25, 11}), -0.25, 1e-9);
    EXPECT_NEAR(tiled.signed_boundary_distance({9.75, 11}), 0.25, 1e-9);
    // A tile corner with cleared area all round is inside.
    const Polygon corner[1] = {square(13, 13, 17, 17)};
    tiled.cut(corner);
    EXPECT_NEAR(tiled.signed_boundary_distance({15, 15}), -2.0, 1e-9);
}

TEST(TiledTrackerSeams, WholeRingsAreTheRegionNotItsPieces) {
    ClearedArea flat, tiled = ClearedArea::tiled(k_tile);
    const Polygon rings[1] = {square(1, 1, 9, 4)};
    flat.cut(rings);
    tiled.cut(rings);
    // A flat tracker's rings are its fragments, read in place.
    EXPECT_EQ(flat.whole_rings().get(), &flat.fragments());
    const auto whole = tiled.whole_rings();
    EXPECT_EQ(*whole, tiled.region_fragments());
    // Two pieces, one ring; the union is kept, not made again for each reader.
    EXPECT_EQ(tiled.len(), 2u);
    ASSERT_EQ(whole->size(), 1u);
    EXPECT_EQ(tiled.whole_rings().get(), whole.get());
    EXPECT_NEAR(symmetric_difference(*whole, flat.fragments()), 0.0, 1e-9);
}

// Clipper2 truncates the points where it cuts an edge: this left side, cut at y = 80 and y = 100 by
// 20 mm tiles, comes out at 79.9999999 and 99.9999999, a unit below the tile of each piece.  The pieces
// must still lie in their tiles and meet on the seams, so that they stitch back into the one ring.
TEST(TiledTrackerSeams, PiecesCutWhereClipperTruncatesStayInTheirTiles) {
    constexpr double tile = 20.0;
    ClearedArea tiled = ClearedArea::tiled(tile);
    const Polygon strip[1] = {square(34.34762386111111, 5.8977775, 36.5, 144.1022225)};
    tiled.cut(strip);
    ASSERT_EQ(tiled.len(), 8u);
    for (std::size_t k = 0; k < tiled.len(); ++k) {
        const ClearedArea::TileId t = tiled.fragment_tiles()[k];
        for (const Point2 q : tiled.fragments()[k]) {
            const std::int64_t x = poly::to_grid(q.x), y = poly::to_grid(q.y), e = poly::to_grid(tile);
            EXPECT_TRUE(x >= t.i * e && x <= (t.i + 1) * e && y >= t.j * e && y <= (t.j + 1) * e)
                << k << ": " << q.x << " " << q.y;
        }
    }
    const PolygonGroup region = tiled.region_fragments();
    ASSERT_EQ(region.size(), 1u);
    EXPECT_EQ(region[0].size(), 4u);
    EXPECT_NEAR(symmetric_difference(region, PolygonGroup{strip[0]}), 0.0, 1e-9);
    // The seams at y = 80 and y = 100 are no walls.
    for (const double y : {80.0, 100.0}) EXPECT_NEAR(tiled.signed_boundary_distance({35.5, y}), -1.0, 1e-6);
}

TEST(TiledTrackerSeams, AFreshPartIsWhatNoTileHeldBefore) {
    ClearedArea flat, tiled = ClearedArea::tiled(k_tile);
    const Polygon first[1] = {square(2, 2, 8, 8)}, second[1] = {disk({8, 8}, 3)};
    flat.cut_fast(first);
    tiled.cut_fast(first);
    const PolygonGroup ff = flat.cut_fast(second), ft = tiled.cut_fast(second);
    EXPECT_LE(symmetric_difference(ff, ft), 1e-6);
    EXPECT_GT(area_of(ft), 10.0);
}

TEST(TiledTrackerCompaction, StaysWithinTheToleranceAndKeepsSeamsClosed) {
    ClearedArea flat, tiled = ClearedArea::tiled(k_tile);
    for (const Move& m : random_walk(11, 40)) {
        apply(flat, m);
        apply(tiled, m);
    }
    // The stock clip of the compaction, applied to the flat set, is the reference.
    const PolygonGroup reference = poly::get_polygons_group_intersection(flat.copy_fragments(), flat.stock(region()));
    const std::size_t before = tiled.point_count();
    constexpr double tol = 0.05;
    tiled.compact_if_needed_threshold(region(), 1, tol);
    EXPECT_LT(tiled.point_count(), before);
    expect_pieces_in_their_tiles(tiled);
    EXPECT_LE(symmetric_difference(reference, tiled.region_fragments()), 2 * tol * perimeter_of(reference));
    // Deep inside the set a seam still reads as inside, and as far from the boundary as before.
    const ClearedArea clipped = ClearedArea::with_fragments(reference);
    for (const Point2& p : probes()) {
        const double d = clipped.signed_boundary_distance(p);
        if (d < -0.2) {
            EXPECT_NEAR(tiled.signed_boundary_distance(p), d, 2 * tol) << p.x << ", " << p.y;
        }
    }
    // A second call waits for the tiles to grow.
    const std::size_t after = tiled.point_count();
    const std::uint64_t generation = tiled.generation();
    tiled.compact_if_needed_threshold(region(), 1, tol);
    EXPECT_EQ(tiled.point_count(), after);
    EXPECT_EQ(tiled.generation(), generation);
}

TEST(TiledTrackerCopies, ACopyAndAMoveKeepTheTiles) {
    ClearedArea tiled = ClearedArea::tiled(k_tile);
    for (const Move& m : walk_on_lines()) apply(tiled, m);
    ClearedArea copy = tiled.clone();
    EXPECT_EQ(copy.fragments(), tiled.fragments());
    EXPECT_EQ(copy.fragment_tiles(), tiled.fragment_tiles());
    // Mutations go on by tile in the copy too.
    const Polygon rings[1] = {disk({12, 12}, 4)};
    copy.cut(rings);
    expect_pieces_in_their_tiles(copy);
    ClearedArea moved = std::move(copy);
    EXPECT_TRUE(moved.is_tiled());
    expect_pieces_in_their_tiles(moved);
    // set_fragments cuts a flat list into tiles.
    ClearedArea reset = ClearedArea::tiled(k_tile);
    reset.set_fragments(tiled.region_fragments());
    expect_pieces_in_their_tiles(reset);
    EXPECT_LE(symmetric_difference(reset.region_fragments(), tiled.region_fragments()), 1e-6);
}

TEST(TiledTrackerThreads, ThePoolGivesTheSerialResults) {
    // Whole walks run at once on the pool, and queries of one tracker at once: bit for bit the serial ones.
    const std::vector<unsigned> seeds{21, 22, 23, 24};
    auto run = [](unsigned seed) {
        ClearedArea t = ClearedArea::tiled(k_tile);
        for (const Move& m : random_walk(seed, 30)) apply(t, m);
        return t;
    };
    std::vector<PolygonGroup> serial, pooled(seeds.size());
    for (const unsigned s : seeds) serial.push_back(run(s).copy_fragments());
    tbb::parallel_for(std::size_t{0}, seeds.size(), [&](std::size_t k) { pooled[k] = run(seeds[k]).copy_fragments(); });
    EXPECT_EQ(serial, pooled);

    const ClearedArea shared = run(seeds[0]);
    const std::vector<Point2> points = probes();
    auto ask = [&](const ClearedArea& a, std::size_t k) {
        const Point2 p = points[k];
        const auto c = a.closest_boundary_point(p);
        return std::vector<double>{a.signed_boundary_distance(p), c ? c->point.x : 0.0, c ? c->point.y : 0.0,
                                   a.get_point_engagement(p, 1.0).area, a.cut_area(p, {p.x + 0.5, p.y}, 1.0),
                                   a.remaining_area(region())};
    };
    std::vector<std::vector<double>> expected, got(points.size());
    {
        const ClearedArea fresh = shared.clone();
        for (std::size_t k = 0; k < points.size(); ++k) expected.push_back(ask(fresh, k));
    }
    tbb::parallel_for(std::size_t{0}, points.size(), [&](std::size_t k) { got[k] = ask(shared, k); });
    EXPECT_EQ(expected, got);
}

// A thread keeps several stitched windows: steps that come back to pieces read a few windows before (after
// others evicted some of them, and after a mutation made them stale) answer bit for bit as without caches.
TEST(TiledTrackerWindows, KeptWindowsAnswerAsFreshOnes) {
    ClearedArea kept = ClearedArea::tiled(k_tile);
    for (const Move& m : random_walk(5, 8)) apply(kept, m);
    ClearedArea plain = kept.clone();
    // Twelve starts in different tiles (more than the windows a thread keeps), visited in a random order,
    // each time a little moved and with another step, so that every visit reads its window afresh.
    std::vector<Point2> starts;
    for (int k = 0; k < 12; ++k) starts.push_back({2.5 + 5.0 * (k % 4), 2.5 + 5.0 * (k / 4) + 0.8 * (k % 3)});
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> jitter(-0.4, 0.4), angle(0, 2 * std::numbers::pi);
    // The mutation grows the last piece within its tile: its index stays, so only the window key tells the
    // kept windows of that tile stale.
    const Polygon& last = kept.fragments().back();
    const ClearedArea::TileId tile = kept.fragment_tiles().back();
    Point2 grown = last[0];
    for (const Point2& v : last)
        if (std::min({v.x - tile.i * k_tile, (tile.i + 1) * k_tile - v.x, v.y - tile.j * k_tile, (tile.j + 1) * k_tile - v.y}) >
            std::min({grown.x - tile.i * k_tile, (tile.i + 1) * k_tile - grown.x, grown.y - tile.j * k_tile,
                      (tile.j + 1) * k_tile - grown.y}))
            grown = v;
    const Move later{Move::Fast, {grown}, 0.45};
    for (const Point2 o : {Point2{1.2, 0}, Point2{-1.2, 0}, Point2{0, 1.2}, Point2{0, -1.2}})
        starts.push_back({grown.x + o.x, grown.y + o.y});
    const Polygon last_before = last;
    int partial = 0;
    for (int visit = 0; visit < 240; ++visit) {
        if (visit == 120) {
            const std::size_t n = kept.len();
            apply(kept, later);
            apply(plain, later);
            ASSERT_EQ(kept.len(), n);
            ASSERT_NE(kept.fragments().back(), last_before);
        }
        const Point2 s = starts[rng() % starts.size()];
        const Point2 c1{s.x + jitter(rng), s.y + jitter(rng)};
        const double a = angle(rng);
        const Point2 c2{c1.x + 0.6 * std::cos(a), c1.y + 0.6 * std::sin(a)};
        const bool trial = visit % 2 == 1;
        kelvane::ops::part::CutArea expected;
        {
            const kelvane::ops::part::WalkCachesOff off;
            expected = trial ? plain.cut_area_split_trial(c1, c2, 1.0) : plain.cut_area_split(c1, c2, 1.0);
        }
        const auto got = trial ? kept.cut_area_split_trial(c1, c2, 1.0) : kept.cut_area_split(c1, c2, 1.0);
        SCOPED_TRACE("visit " + std::to_string(visit));
        EXPECT_EQ(got.total, expected.total);
        EXPECT_EQ(got.left, expected.left);
        partial += expected.total > 0 && expected.total < 1.19;
    }
    // Most steps cut part of their disk's advance: they read the pieces near them.
    EXPECT_GT(partial, 120);
}

// The nearest boundary of a tiled tracker is kept per tile and rebuilt only where a step changed the
// pieces; without the caches it is built from every piece at once.  Both answer bit for bit alike, ties
// included (the least squared distance, then the piece first in the fragment list, the ones off the grid
// last).
void expect_boundary_as_rebuilt(const ClearedArea& a, const std::vector<Point2>& points) {
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    for (const Point2& p : points) {
        SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y));
        const auto got = a.closest_boundary_point(p);
        const double got_d = a.signed_boundary_distance(p);
        std::optional<kelvane::geo::GroupClosestPoint> want;
        double want_d = 0;
        {
            const kelvane::ops::part::WalkCachesOff off;
            want = a.closest_boundary_point(p);
            want_d = a.signed_boundary_distance(p);
        }
        ASSERT_EQ(got.has_value(), want.has_value());
        EXPECT_EQ(bits(got_d), bits(want_d));
        if (!got) continue;
        EXPECT_EQ(bits(got->point.x), bits(want->point.x));
        EXPECT_EQ(bits(got->point.y), bits(want->point.y));
        EXPECT_EQ(bits(got->t), bits(want->t));
        EXPECT_EQ(bits(got->distance_sq), bits(want->distance_sq));
        EXPECT_EQ(got->index, want->index);
    }
}

std::size_t tiles_in_use(const ClearedArea& a) {
    std::vector<ClearedArea::TileId> used = a.fragment_tiles();
    std::sort(used.begin(), used.end());
    return static_cast<std::size_t>(std::unique(used.begin(), used.end()) - used.begin());
}

TEST(TiledTrackerBoundary, EveryStateAnswersAsTheWholeRebuild) {
    std::vector<Point2> points = probes();
    // Far outside the pieces' tiles, and next to the ring off the grid added below.
    for (const Point2 p : {Point2{1e6, -3}, Point2{-40, 60}, Point2{1e12 + 1, 1e12 + 1}, Point2{1e12 - 3, 1e12 + 2}})
        points.push_back(p);
    ClearedArea tiled = ClearedArea::tiled(k_tile);
    std::size_t step = 0;
    const auto check = [&](const std::string& what) {
        SCOPED_TRACE(what + " " + std::to_string(step++));
        expect_boundary_as_rebuilt(tiled, points);
    };
    // Sweeps along tile lines and through tile corners, then random ones of every kind.
    for (const Move& m : walk_on_lines()) {
        apply(tiled, m);
        check("on lines");
    }
    for (const Move& m : random_walk(9, 12)) {
        apply(tiled, m);
        check("random");
    }
    // Compaction of every tile; then one whose stock leaves out the upper half, emptying those tiles.
    tiled.compact_if_needed_threshold(region(), 1, 0.05);
    check("compacted");
    const std::size_t before = tiles_in_use(tiled);
    tiled.rearm_compaction();
    tiled.compact_if_needed_threshold(StockRegion{square(-1, -1, 21, 9.5), {}}, 1, 0.05);
    ASSERT_LT(tiles_in_use(tiled), before);
    check("emptied");
    // A ring off the grid stays boundary all round beside the pieces, through further merges.
    PolygonGroup with_far = tiled.region_fragments();
    with_far.insert(with_far.begin(), square(1e12, 1e12, 1e12 + 5, 1e12 + 5));
    tiled.set_fragments(with_far);
    ASSERT_EQ(std::count(tiled.fragment_tiles().begin(), tiled.fragment_tiles().end(), ClearedArea::k_no_tile), 1);
    check("off the grid");
    for (const Move& m : random_walk(10, 6)) {
        apply(tiled, m);
        check("off the grid, random");
    }
    // A ring too far for its distances to compare: the whole set's list answers.
    with_far.push_back(square(1e150, 0, 2e150, 1e150));
    tiled.set_fragments(with_far);
    check("too far");
}

// Pieces of one tile tie at a point; a merge elsewhere moves the later piece before the earlier one in the
// fragment list without touching their tile, and the tie follows the new order.
TEST(TiledTrackerBoundary, ATieInOneTileFollowsTheFragmentOrder) {
    const Polygon x = square(11, 1, 13, 3), a = square(1, 1, 2, 2), b = square(2, 2, 3, 3);
    ClearedArea tiled = ClearedArea::from_pieces({{x, a, b}, {{2, 0}, {0, 0}, {0, 0}}, k_tile});
    const Point2 tie{2.5, 1.5};  // 0.5 from a's right side and from b's bottom
    const auto first = tiled.closest_boundary_point(tie);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->index, 1u);
    EXPECT_EQ(first->point, (Point2{2, 1.5}));
    const Polygon grow[1] = {square(12, 2, 14, 4)};
    tiled.cut(grow);
    ASSERT_EQ(tiled.fragments()[0], b);
    ASSERT_EQ(tiled.fragments()[1], a);
    const auto second = tiled.closest_boundary_point(tie);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->index, 0u);
    EXPECT_EQ(second->point, (Point2{2.5, 2}));
    expect_boundary_as_rebuilt(tiled, {tie, {2, 2}, {12, 2}, {15, 2.5}, {5, 2}});
}

// A strip over ten tiles: the first query builds every tile.  A step inside one tile that leaves the
// edges on its sides as they were rebuilds that tile alone; one that covers a tile's side from across it,
// or moves a tile's edges on a side it shares, rebuilds both tiles.  A state asked again, or asked without
// the caches, builds nothing more.
TEST(TiledTrackerBoundary, AStepRebuildsOnlyTheTilesItChanged) {
    ClearedArea tiled = ClearedArea::tiled(k_tile);
    const Polygon strip[1] = {square(0.5, 0.5, 49.5, 3)};
    tiled.cut(strip);
    ASSERT_EQ(tiles_in_use(tiled), 10u);
    const std::vector<Point2> points{{1, 1}, {27.5, 2}, {27.5, 4.9}, {25, 3.5}, {30.2, 3.5}, {48, 4}, {60, 1}};
    EXPECT_EQ(tiled.boundary_tile_work(), 0u);
    expect_boundary_as_rebuilt(tiled, points);
    EXPECT_EQ(tiled.boundary_tile_work(), 10u);
    const Polygon bump[1] = {square(26, 3, 29, 5)};  // up to the tile line y = 5, with nothing above it
    tiled.cut(bump);
    expect_boundary_as_rebuilt(tiled, points);
    EXPECT_EQ(tiled.boundary_tile_work(), 11u);
    EXPECT_NEAR(tiled.signed_boundary_distance({27.5, 4.9}), -0.1, 1e-12);
    const Polygon above[1] = {square(26, 5, 29, 7)};  // in the tile above only: y = 5 becomes a seam there
    tiled.cut(above);
    expect_boundary_as_rebuilt(tiled, points);
    EXPECT_EQ(tiled.boundary_tile_work(), 13u);
    EXPECT_NEAR(tiled.signed_boundary_distance({27.5, 4.9}), -1.5, 1e-12);
    const Polygon to_side[1] = {square(29, 3, 30, 4.5)};  // up to x = 30, in the left tile only
    tiled.cut(to_side);
    expect_boundary_as_rebuilt(tiled, points);
    EXPECT_EQ(tiled.boundary_tile_work(), 15u);
    EXPECT_NEAR(tiled.signed_boundary_distance({30.2, 3.5}), 0.2, 1e-12);
    expect_boundary_as_rebuilt(tiled, points);
    EXPECT_EQ(tiled.boundary_tile_work(), 15u);
    // A move hands the kept tiles over.
    const ClearedArea moved = std::move(tiled);
    expect_boundary_as_rebuilt(moved, points);
    EXPECT_EQ(moved.boundary_tile_work(), 15u);
}

TEST(RectClip, KeepsTheRegionInsideTheRectangleExactlyOnItsSides) {
    const Polygon rings[1] = {disk({5, 5}, 4, 64)};
    const poly::GridPaths paths = poly::polygons_to_paths(rings);
    const poly::GridPoint lo{poly::to_grid(5.0), poly::to_grid(0.0)}, hi{poly::to_grid(10.0), poly::to_grid(5.0)};
    const poly::GridPaths part = poly::clipper::rect_clip(paths, lo, hi);
    ASSERT_EQ(part.size(), 1u);
    EXPECT_GT(poly::grid_area(part[0]), 0.0);  // orientation kept
    for (const poly::GridPoint& p : part[0]) {
        EXPECT_TRUE(p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y);
    }
    EXPECT_NEAR(poly::grid_area(part[0]) * poly::k_grid_area_unit, area_of({rings[0]}) / 4, 1e-6);
    EXPECT_TRUE(poly::clipper::rect_clip(paths, hi, lo).empty());
}

}  // namespace

}  // namespace test_cleared_area_tiles
