// The seams of a tiled cleared set: the stitched union of tile pieces against Clipper2's union of the same
// pieces, and the boundary segments against the union's boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "geo/shape/polygon/clipper_adapter.hpp"
#include "ops/part/tile_seams.hpp"

namespace kelvane::geo::shape::polygon {
void PrintTo(const GridPoint& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
}  // namespace kelvane::geo::shape::polygon

namespace test_tile_seams {

using kelvane::ErrorKind;
using kelvane::ops::part::BoundarySegment;
using kelvane::ops::part::boundary_segments;
using kelvane::ops::part::stitch_pieces;
using kelvane::ops::part::TileGrid;
using kelvane::ops::part::TileIndex;
using kelvane::ops::part::tile_boundary_segments;
using kelvane::ops::part::tile_line_edges;
using kelvane::ops::part::TileLineEdge;
using kelvane::ops::part::TileRings;
using kelvane::ops::part::TileSquare;
namespace poly = kelvane::geo::shape::polygon;
namespace clip = kelvane::geo::shape::polygon::clipper;
using poly::GridPath;
using poly::GridPaths;
using poly::GridPoint;

namespace {

constexpr std::int64_t mm = 10'000'000;

GridPath rect(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}
GridPath reversed(GridPath p) {
    std::reverse(p.begin(), p.end());
    return p;
}
GridPath disk(double cx, double cy, double r, int n = 48) {
    GridPath d;
    for (int k = 0; k < n; ++k) {
        const double a = 2 * std::numbers::pi * k / n;
        d.push_back({std::llround((cx + r * std::cos(a)) * mm), std::llround((cy + r * std::sin(a)) * mm)});
    }
    return d;
}
GridPaths capsule(double ax, double ay, double bx, double by, double r) {
    const GridPath axis{{std::llround(ax * mm), std::llround(ay * mm)}, {std::llround(bx * mm), std::llround(by * mm)}};
    return clip::offset({axis}, r * mm, poly::JoinStyle::Round, clip::EndKind::Round);
}
GridPaths unite(const GridPaths& p) { return clip::execute(clip::ClipOp::Union, p, {}); }
GridPaths subtract(const GridPaths& a, const GridPaths& b) { return clip::execute(clip::ClipOp::Difference, a, b); }
double area(const GridPaths& p) {
    double s = 0;
    for (const auto& r : p) s += poly::grid_area(r);
    return s;
}

// A region cut into tile pieces by Clipper2's intersection with each tile square its box touches.
struct Tiled {
    std::vector<TileIndex> tiles;
    std::vector<GridPaths> rings;
    std::vector<TileRings> view() const {
        std::vector<TileRings> v;
        for (std::size_t k = 0; k < tiles.size(); ++k) v.push_back({tiles[k], rings[k]});
        return v;
    }
};
Tiled cut_into_tiles(const GridPaths& region, const TileGrid& grid) {
    GridPoint lo{INT64_MAX, INT64_MAX}, hi{INT64_MIN, INT64_MIN};
    for (const auto& r : region)
        for (auto p : r) lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)}, hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    Tiled t;
    if (region.empty()) return t;
    const TileIndex a = grid.tile_of(lo), b = grid.tile_of(hi);
    for (std::int64_t j = a.j; j <= b.j; ++j)
        for (std::int64_t i = a.i; i <= b.i; ++i) {
            const TileSquare s = grid.square({i, j});
            GridPaths piece = clip::execute(clip::ClipOp::Intersection, region, {rect(s.lo.x, s.lo.y, s.hi.x, s.hi.y)});
            if (piece.empty()) continue;
            t.tiles.push_back({i, j});
            t.rings.push_back(std::move(piece));
        }
    return t;
}

// Rings in the stitched form, built the plain way: every ring given a vertex where one of its vertices
// touches one of its edges, then split where it passes a point twice, points
// collinear with their neighbours removed, started at the lowest then leftmost point, sorted by start and
// first direction.
// (`touches` false skips the first step, quadratic in a ring's points, for rings known not to touch.)
GridPaths canonical(const GridPaths& rings, bool touches = true) {
    auto collinear = [](GridPoint o, GridPoint a, GridPoint b) {
        return (__int128)(a.x - o.x) * (b.y - o.y) == (__int128)(a.y - o.y) * (b.x - o.x);
    };
    std::vector<GridPath> todo, simple;
    for (const GridPath& r : rings) {
        if (!touches) {
            todo.push_back(r);
            continue;
        }
        GridPath with;
        for (std::size_t k = 0; k < r.size(); ++k) {
            const GridPoint a = r[k], b = r[(k + 1) % r.size()];
            with.push_back(a);
            std::vector<GridPoint> inner;
            for (GridPoint v : r) {
                const __int128 along = (__int128)(v.x - a.x) * (b.x - a.x) + (__int128)(v.y - a.y) * (b.y - a.y);
                const __int128 len2 = (__int128)(b.x - a.x) * (b.x - a.x) + (__int128)(b.y - a.y) * (b.y - a.y);
                if (v != a && v != b && collinear(a, b, v) && along > 0 && along < len2) inner.push_back(v);
            }
            std::sort(inner.begin(), inner.end(), [&](GridPoint u, GridPoint v) {
                return std::abs(u.x - a.x) + std::abs(u.y - a.y) < std::abs(v.x - a.x) + std::abs(v.y - a.y);
            });
            with.insert(with.end(), inner.begin(), inner.end());
        }
        todo.push_back(std::move(with));
    }
    while (!todo.empty()) {
        GridPath r = std::move(todo.back());
        todo.pop_back();
        std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> seen;
        bool split = false;
        for (std::size_t k = 0; k < r.size() && !split; ++k) {
            auto [it, fresh] = seen.try_emplace({r[k].x, r[k].y}, k);
            if (fresh) continue;
            const std::size_t i = it->second;
            todo.emplace_back(r.begin() + i, r.begin() + k);
            GridPath rest(r.begin() + k, r.end());
            rest.insert(rest.end(), r.begin(), r.begin() + i);
            todo.push_back(std::move(rest));
            split = true;
        }
        if (!split) simple.push_back(std::move(r));
    }
    GridPaths out;
    for (GridPath r : simple) {
        for (bool changed = true; changed && r.size() >= 3;) {
            changed = false;
            for (std::size_t k = 0; k < r.size() && r.size() >= 3; ++k) {
                const std::size_t n = r.size();
                if (r[k] == r[(k + 1) % n] || collinear(r[(k + n - 1) % n], r[k], r[(k + 1) % n])) {
                    r.erase(r.begin() + k);
                    changed = true;
                    break;
                }
            }
        }
        if (r.size() < 3) continue;
        std::rotate(r.begin(), std::min_element(r.begin(), r.end(), [](auto a, auto b) { return std::pair{a.y, a.x} < std::pair{b.y, b.x}; }), r.end());
        out.push_back(std::move(r));
    }
    auto dir = [](const GridPath& r) {
        const double a = std::atan2(double(r[1].y - r[0].y), double(r[1].x - r[0].x));
        return a < 0 ? a + 2 * std::numbers::pi : a;
    };
    std::sort(out.begin(), out.end(), [&](const GridPath& a, const GridPath& b) {
        if (a[0] != b[0]) return std::pair{a[0].y, a[0].x} < std::pair{b[0].y, b[0].x};
        return dir(a) < dir(b);
    });
    return out;
}

std::vector<GridPath> all_rings(const Tiled& t) {
    GridPaths all;
    for (const auto& r : t.rings) all.insert(all.end(), r.begin(), r.end());
    return all;
}

double segment_distance(double px, double py, GridPoint a, GridPoint b) {
    const double dx = double(b.x - a.x), dy = double(b.y - a.y);
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (a.x + t * dx), py - (a.y + t * dy));
}

// Checks the stitched rings against Clipper2's union of the same pieces, and the boundary segments
// (global and per tile) against the union's boundary.
void expect_seams_removed(const Tiled& t, const TileGrid& grid, std::uint32_t seed = 1) {
    const auto view = t.view();
    const GridPaths reference = unite(all_rings(t));
    const auto stitched = stitch_pieces(view, grid);
    ASSERT_TRUE(stitched) << stitched.error().message();
    // As regions: the same point set (no rounding: the union makes no new points) ...
    EXPECT_EQ(area(subtract(*stitched, reference)) + area(subtract(reference, *stitched)), 0.0);
    EXPECT_NEAR(area(*stitched), area(reference), 1e-12 * area(reference));
    // ... and ring for ring once Clipper2's rings are put in the stitched form.
    EXPECT_EQ(*stitched, canonical(reference));
    EXPECT_EQ(canonical(*stitched), *stitched);

    const auto segments = boundary_segments(view, grid);
    ASSERT_TRUE(segments) << segments.error().message();
    double length = 0, reference_length = 0;
    for (const BoundarySegment& s : *segments) {
        length += std::hypot(double(s.b.x - s.a.x), double(s.b.y - s.a.y));
        // Each segment lies on the edge it names and runs its way.
        const GridPath& ring = t.rings[s.entry][s.ring];
        const GridPoint ea = ring[s.edge], eb = ring[(s.edge + 1) % ring.size()];
        const __int128 ex = eb.x - ea.x, ey = eb.y - ea.y;
        for (GridPoint p : {s.a, s.b}) {
            EXPECT_EQ(ex * (p.y - ea.y), ey * (p.x - ea.x));
            const __int128 along = ex * (p.x - ea.x) + ey * (p.y - ea.y);
            EXPECT_GE(along, 0);
            EXPECT_LE(along, ex * ex + ey * ey);
        }
        EXPECT_GT(ex * (s.b.x - s.a.x) + ey * (s.b.y - s.a.y), 0);
    }
    for (const auto& r : reference)
        for (std::size_t k = 0; k < r.size(); ++k) {
            const GridPoint a = r[k], b = r[(k + 1) % r.size()];
            reference_length += std::hypot(double(b.x - a.x), double(b.y - a.y));
        }
    EXPECT_NEAR(length, reference_length, 1e-9 * reference_length);

    // The distance from a point to the nearest segment is its distance to the union's boundary: points
    // spread over the region's box, half of them on tile lines.
    GridPoint lo{INT64_MAX, INT64_MAX}, hi{INT64_MIN, INT64_MIN};
    for (const auto& r : reference)
        for (auto p : r) lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)}, hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(double(lo.x), double(hi.x)), uy(double(lo.y), double(hi.y));
    for (int q = 0; q < 200; ++q) {
        double px = ux(rng), py = uy(rng);
        if (q % 2) px = double(grid.edge) * std::round(px / double(grid.edge));
        double d = INFINITY, dref = INFINITY;
        for (const BoundarySegment& s : *segments) d = std::min(d, segment_distance(px, py, s.a, s.b));
        for (const auto& r : reference)
            for (std::size_t k = 0; k < r.size(); ++k) dref = std::min(dref, segment_distance(px, py, r[k], r[(k + 1) % r.size()]));
        EXPECT_NEAR(d, dref, 1e-6) << "query " << px << ", " << py;
    }

    // The local form for each tile is the global answer for that tile's pieces, reading 5 tiles only.
    for (const TileIndex& tile : t.tiles) {
        std::vector<TileRings> near;
        for (const TileRings& e : view)
            if (std::abs(e.tile.i - tile.i) + std::abs(e.tile.j - tile.j) <= 1) near.push_back(e);
        const auto local = boundary_segments(near, grid, tile);
        ASSERT_TRUE(local);
        std::vector<std::pair<GridPoint, GridPoint>> got, want;
        for (const auto& s : *local) got.push_back({s.a, s.b});
        for (const auto& s : *segments)
            if (t.tiles[s.entry] == tile) want.push_back({s.a, s.b});
        EXPECT_EQ(got, want) << "tile " << tile.i << ", " << tile.j;
        // Entries beyond the 4 side neighbours are not read: a broken diagonal neighbour changes nothing.
        std::vector<TileRings> with_far = view;
        const GridPaths broken{rect(-5 * mm, -5 * mm, 5 * mm, 5 * mm)};
        with_far.push_back({{tile.i + 1, tile.j + 1}, broken});
        const auto far = boundary_segments(with_far, grid, tile);
        ASSERT_TRUE(far);
        EXPECT_EQ(far->size(), local->size());
        // The same from the tile's own pieces and the neighbours' edges on the sides they share with it,
        // ring and edge numbers included.
        std::vector<TileRings> own;
        std::vector<TileLineEdge> across;
        for (const TileRings& e : view) {
            if (e.tile == tile) own.push_back(e);
            const std::int64_t di = e.tile.i - tile.i, dj = e.tile.j - tile.j;
            if (std::abs(di) + std::abs(dj) != 1) continue;
            const std::uint8_t axis = di != 0 ? 0 : 1;
            const std::int64_t line = di != 0 ? (tile.i + (di > 0 ? 1 : 0)) * grid.edge : (tile.j + (dj > 0 ? 1 : 0)) * grid.edge;
            for (const TileLineEdge& l : tile_line_edges(e.rings, grid))
                if (l.axis == axis && l.line == line) across.push_back(l);
        }
        const auto from_edges = tile_boundary_segments(own, across, grid);
        ASSERT_TRUE(from_edges);
        std::vector<std::tuple<GridPoint, GridPoint, std::uint32_t, std::uint32_t>> a, b;
        for (const auto& s : *local) a.emplace_back(s.a, s.b, s.ring, s.edge);
        for (const auto& s : *from_edges) b.emplace_back(s.a, s.b, s.ring, s.edge);
        EXPECT_EQ(a, b) << "tile " << tile.i << ", " << tile.j;
    }
}

const TileGrid tiles10 = *TileGrid::from_mm(10.0);

}  // namespace

TEST(TileGrid, EdgeIndicesAndSquares) {
    const TileGrid g = *TileGrid::from_mm(2.5);
    EXPECT_EQ(g.edge, 25'000'000);
    EXPECT_DOUBLE_EQ(g.edge_mm(), 2.5);
    EXPECT_EQ(TileGrid::from_mm(1e-7)->edge, 1);
    for (double bad : {0.0, -1.0, 4e-8, std::nan(""), HUGE_VAL, 2e5})
        EXPECT_FALSE(TileGrid::from_mm(bad)) << bad;
    // Floor division: a point on a tile line belongs to the tile above and right of it.
    EXPECT_EQ(g.tile_of({0, 0}), (TileIndex{0, 0}));
    EXPECT_EQ(g.tile_of({25'000'000, 24'999'999}), (TileIndex{1, 0}));
    EXPECT_EQ(g.tile_of({-1, -25'000'000}), (TileIndex{-1, -1}));
    EXPECT_EQ(g.tile_of({-25'000'001, 0}), (TileIndex{-2, 0}));
    EXPECT_EQ(g.square({-1, 2}), (TileSquare{{-25'000'000, 50'000'000}, {0, 75'000'000}}));
    EXPECT_TRUE(g.on_line(-50'000'000));
    EXPECT_FALSE(g.on_line(-50'000'001));
    EXPECT_TRUE(g.on_line(GridPoint{3, -25'000'000}));
    EXPECT_FALSE(g.on_line(GridPoint{3, -25'000'001}));
}

// Random unions of disks and capsules, some centred on tile lines and corners, some with holes bitten out
// of them across seams, cut into tiles of several sizes.
struct RandomCase {
    std::uint32_t seed;
    double tile_mm;
    bool holes;
};
class StitchRandom : public ::testing::TestWithParam<RandomCase> {};

TEST_P(StitchRandom, MatchesClipperUnion) {
    const RandomCase c = GetParam();
    const TileGrid grid = *TileGrid::from_mm(c.tile_mm);
    std::mt19937 rng(c.seed);
    std::uniform_real_distribution<double> at(0, 40), radius(0.8, 6);
    auto snapped = [&](double v) { return rng() % 3 == 0 ? c.tile_mm * std::round(v / c.tile_mm) : v; };
    GridPaths shapes;
    for (int k = 0; k < 14; ++k) {
        const double x = snapped(at(rng)), y = snapped(at(rng)), r = radius(rng);
        if (k % 2) {
            shapes.push_back(disk(x, y, r));
        } else {
            const GridPaths cap = capsule(x, y, snapped(at(rng)), snapped(at(rng)), r * 0.5);
            shapes.insert(shapes.end(), cap.begin(), cap.end());
        }
    }
    GridPaths region = unite(shapes);
    if (c.holes) {
        GridPaths bites;
        for (int k = 0; k < 10; ++k) bites.push_back(disk(snapped(at(rng)), snapped(at(rng)), radius(rng) * 0.4, 24));
        region = subtract(region, bites);
    }
    ASSERT_FALSE(region.empty());
    const Tiled t = cut_into_tiles(region, grid);
    ASSERT_GT(t.tiles.size(), 4u);
    expect_seams_removed(t, grid, c.seed);
}

INSTANTIATE_TEST_SUITE_P(Seeds, StitchRandom,
                         ::testing::Values(RandomCase{1, 10, false}, RandomCase{2, 10, true}, RandomCase{3, 5, false},
                                           RandomCase{4, 5, true}, RandomCase{5, 2.5, true}, RandomCase{6, 7.3, true},
                                           RandomCase{7, 1.25, true}, RandomCase{8, 10, true}),
                         [](const auto& info) { return "seed" + std::to_string(info.param.seed); });

// Hand-made regions for the cases that random ones meet only by chance.
struct ShapeCase {
    std::string name;
    GridPaths region;
    std::size_t rings;
};
class StitchShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(StitchShapes, MatchesClipperUnion) {
    const ShapeCase& c = GetParam();
    const Tiled t = cut_into_tiles(unite(c.region), tiles10);
    expect_seams_removed(t, tiles10);
    EXPECT_EQ(stitch_pieces(t.view(), tiles10)->size(), c.rings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StitchShapes,
    ::testing::Values(
        // A disk on a tile corner: four pieces meeting at the corner.
        ShapeCase{"disk_on_corner", {disk(10, 10, 4)}, 1},
        // A strip lying along a tile line, crossing it at every vertex of a zig-zag edge.
        ShapeCase{"along_line", {{{2 * mm, 9 * mm}, {5 * mm, 11 * mm}, {8 * mm, 9 * mm}, {11 * mm, 11 * mm}, {14 * mm, 9 * mm},
                                  {28 * mm, 9 * mm}, {28 * mm, 12 * mm}, {2 * mm, 12 * mm}}}, 1},
        // An annulus around a tile corner: the hole straddles both seams.
        ShapeCase{"hole_on_corner", {disk(10, 10, 7), reversed(disk(10, 10, 3))}, 2},
        // A hole whose edge runs along a tile line.
        ShapeCase{"hole_along_line", {rect(2 * mm, 2 * mm, 28 * mm, 18 * mm), reversed(rect(5 * mm, 10 * mm, 25 * mm, 14 * mm))}, 2},
        // Whole tiles in a checkerboard: squares touching at tile corners stay apart.
        ShapeCase{"checkerboard", {rect(0, 0, 10 * mm, 10 * mm), rect(10 * mm, 10 * mm, 20 * mm, 20 * mm), rect(0, 20 * mm, 10 * mm, 30 * mm),
                                   rect(20 * mm, 0, 30 * mm, 10 * mm), rect(20 * mm, 20 * mm, 30 * mm, 30 * mm)}, 5},
        // A block of whole tiles: one square.
        ShapeCase{"whole_tiles", {rect(0, 0, 30 * mm, 20 * mm)}, 1},
        // Two triangles touching at a vertex on a seam.
        ShapeCase{"touch_on_seam", {{{4 * mm, 2 * mm}, {10 * mm, 5 * mm}, {4 * mm, 8 * mm}}, {{16 * mm, 2 * mm}, {16 * mm, 8 * mm}, {10 * mm, 5 * mm}}}, 2},
        // A hole touching the outer boundary at a vertex on a seam (Clipper2 returns one ring touching itself).
        ShapeCase{"hole_touches_outer_on_seam", {{{5 * mm, 0}, {10 * mm, 0}, {8 * mm, 3 * mm}, {10 * mm, 6 * mm}, {12 * mm, 3 * mm},
                                                  {10 * mm, 0}, {15 * mm, 0}, {15 * mm, 10 * mm}, {5 * mm, 10 * mm}}}, 2},
        // A hole touching the outer boundary at two vertices on a seam: two regions touching at two points,
        // each its own ring (not an outer ring and a hole).
        ShapeCase{"halves_touch_twice_on_seam", {rect(5 * mm, 0, 15 * mm, 10 * mm), reversed({{10 * mm, 0}, {13 * mm, 5 * mm}, {10 * mm, 10 * mm}, {7 * mm, 5 * mm}})}, 2},
        // A hole closed by a tip that touches, on a seam, a boundary running along the line: the tip's
        // point is a vertex of both rings.
        ShapeCase{"tip_touches_line_boundary", {rect(10 * mm, 0, 15 * mm, 10 * mm), rect(4 * mm, 8 * mm, 10 * mm, 10 * mm),
                                                rect(4 * mm, 3 * mm, 5 * mm, 10 * mm), {{4 * mm, 3 * mm}, {10 * mm, 5 * mm}, {4 * mm, 7 * mm}}}, 2},
        // A cleared area ending exactly on a tile line (cleared on one side only), and an L whose inner
        // corner lies on the line: the line is seam along part of its length and boundary along the rest.
        ShapeCase{"boundary_on_line", {rect(3 * mm, 3 * mm, 10 * mm, 7 * mm)}, 1},
        ShapeCase{"seam_then_boundary", {rect(3 * mm, 3 * mm, 10 * mm, 17 * mm), rect(10 * mm, 3 * mm, 16 * mm, 9 * mm)}, 1}),
    [](const auto& info) { return info.param.name; });

TEST(StitchPieces, SameRingsWhateverTheInputOrder) {
    const Tiled t = cut_into_tiles(unite({disk(10, 10, 7), reversed(disk(11, 9, 3)), disk(24, 12, 5)}), tiles10);
    const auto want = stitch_pieces(t.view(), tiles10);
    ASSERT_TRUE(want);
    Tiled shuffled = t;
    std::reverse(shuffled.tiles.begin(), shuffled.tiles.end());
    std::reverse(shuffled.rings.begin(), shuffled.rings.end());
    for (auto& rings : shuffled.rings) {
        std::reverse(rings.begin(), rings.end());
        for (auto& r : rings) std::rotate(r.begin(), r.begin() + r.size() / 2, r.end());
    }
    EXPECT_EQ(stitch_pieces(shuffled.view(), tiles10), want);
}

TEST(StitchPieces, DegeneratePiecesAddNothing) {
    const GridPaths square{rect(0, 0, 10 * mm, 10 * mm)};
    const GridPaths junk{{{1, 1}, {1, 1}}, {{2 * mm, 2 * mm}, {3 * mm, 3 * mm}, {5 * mm, 5 * mm}}, {{0, 0}, {5 * mm, 0}}};
    const GridPaths padded{{{0, 10 * mm}, {0, 10 * mm}, {10 * mm, 10 * mm}, {10 * mm, 20 * mm}, {10 * mm, 20 * mm}, {0, 20 * mm}}};
    const std::vector<TileRings> pieces{{{0, 0}, square}, {{0, 0}, junk}, {{0, 1}, padded}};
    const auto got = stitch_pieces(pieces, tiles10);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (GridPaths{rect(0, 0, 10 * mm, 20 * mm)}));
    EXPECT_EQ(stitch_pieces({}, tiles10), GridPaths{});
}

// Inconsistent pieces are reported, never dropped.
TEST(StitchPieces, InconsistentPiecesAreErrors) {
    const GridPaths whole{rect(0, 0, 10 * mm, 10 * mm)};
    const GridPaths beyond{rect(0, 0, 10 * mm + 1, 10 * mm)};
    constexpr std::int64_t far = clip::k_max_coord + 1;
    const GridPaths huge{{{far, 0}, {far, 1}, {far - 1, 1}}};
    const GridPaths strip{rect(10 * mm, 2 * mm, 12 * mm, 4 * mm)};
    const GridPaths twice{rect(2 * mm, 2 * mm, 4 * mm, 4 * mm), rect(2 * mm, 2 * mm, 4 * mm, 4 * mm)};
    struct Case {
        std::vector<TileRings> pieces;
        ErrorKind kind;
        std::string text;
    };
    const std::vector<Case> cases{
        {{{{0, 0}, beyond}}, ErrorKind::ValueError, "tile piece leaves its tile"},
        {{{{1, 0}, whole}}, ErrorKind::ValueError, "tile piece leaves its tile"},
        {{{{far / tiles10.edge, 0}, huge}}, ErrorKind::ValueError, "tile piece beyond the grid's range"},
        {{{{0, 0}, whole}, {{0, 0}, whole}}, ErrorKind::InternalError, "tile pieces overlap along a tile line"},
        // One side twice against the other once: the count across the line alone would look like one side.
        {{{{0, 0}, whole}, {{1, 0}, strip}, {{1, 0}, strip}}, ErrorKind::InternalError, "tile pieces overlap along a tile line"},
        {{{{0, 0}, twice}}, ErrorKind::InternalError, "tile piece edges do not close into rings"},
    };
    for (const Case& c : cases) {
        const auto got = stitch_pieces(c.pieces, tiles10);
        ASSERT_FALSE(got) << c.text;
        EXPECT_EQ(got.error().kind(), c.kind);
        EXPECT_EQ(got.error().text(), c.text);
        if (c.text != "tile piece edges do not close into rings") {
            const auto seg = boundary_segments(c.pieces, tiles10);
            ASSERT_FALSE(seg);
            EXPECT_EQ(seg.error().text(), c.text);
        }
    }
}

TEST(BoundarySegments, SeamStretchesLeaveTheEdgeInOrder) {
    // Tile (0,0) whole; tile (1,0) holds two strips touching its left side, so the left tile's right edge
    // is seam twice and boundary three times, reported from its start to its end.
    const GridPaths left{rect(0, 0, 10 * mm, 10 * mm)};
    const GridPaths right{rect(10 * mm, 2 * mm, 12 * mm, 4 * mm), rect(10 * mm, 6 * mm, 12 * mm, 7 * mm)};
    const std::vector<TileRings> pieces{{{0, 0}, left}, {{1, 0}, right}};
    const auto got = boundary_segments(pieces, tiles10, TileIndex{0, 0});
    ASSERT_TRUE(got);
    const std::vector<BoundarySegment> want{
        {{0, 0}, {10 * mm, 0}, 0, 0, 0},
        {{10 * mm, 0}, {10 * mm, 2 * mm}, 0, 0, 1},
        {{10 * mm, 4 * mm}, {10 * mm, 6 * mm}, 0, 0, 1},
        {{10 * mm, 7 * mm}, {10 * mm, 10 * mm}, 0, 0, 1},
        {{10 * mm, 10 * mm}, {0, 10 * mm}, 0, 0, 2},
        {{0, 10 * mm}, {0, 0}, 0, 0, 3},
    };
    EXPECT_EQ(*got, want);
    // The strips' left edges run down and are seams from end to end.
    const auto right_only = boundary_segments(pieces, tiles10, TileIndex{1, 0});
    ASSERT_TRUE(right_only);
    EXPECT_EQ(right_only->size(), 6u);
    for (const auto& s : *right_only) EXPECT_FALSE(s.a.x == 10 * mm && s.b.x == 10 * mm);
}

// A tracker's fragment list (rings in mm, a tile each) gives what its pieces on the grid give.
TEST(TileSeams, FragmentListInMillimetres) {
    const Tiled t = cut_into_tiles(unite({disk(10, 10, 7), reversed(disk(11, 9, 3)), disk(24, 12, 5), disk(-3, 4, 4)}), tiles10);
    std::vector<kelvane::geo::Polygon> rings;
    std::vector<TileIndex> tiles;
    std::vector<std::pair<std::size_t, std::size_t>> origin;  // (entry, ring) of each fragment
    for (std::size_t e = 0; e < t.tiles.size(); ++e)
        for (std::size_t r = 0; r < t.rings[e].size(); ++r) {
            rings.push_back(poly::path_to_polygon(t.rings[e][r]));
            tiles.push_back(t.tiles[e]);
            origin.push_back({e, r});
        }
    EXPECT_EQ(stitch_pieces(rings, tiles, tiles10), stitch_pieces(t.view(), tiles10));
    for (const std::optional<TileIndex> only : {std::optional<TileIndex>{}, std::optional{TileIndex{0, 0}}, std::optional{TileIndex{-1, 0}}}) {
        const auto from_mm = boundary_segments(rings, tiles, tiles10, only);
        const auto from_grid = boundary_segments(t.view(), tiles10, only);
        ASSERT_TRUE(from_mm && from_grid);
        ASSERT_EQ(from_mm->size(), from_grid->size());
        for (std::size_t k = 0; k < from_mm->size(); ++k) {
            const BoundarySegment &a = (*from_mm)[k], &b = (*from_grid)[k];
            EXPECT_EQ(std::pair(a.a, a.b), std::pair(b.a, b.b));
            EXPECT_EQ(origin[a.entry], (std::pair<std::size_t, std::size_t>(b.entry, b.ring)));
            EXPECT_EQ(a.ring, 0u);
            EXPECT_EQ(a.edge, b.edge);
        }
    }
    tiles.pop_back();
    EXPECT_EQ(stitch_pieces(rings, tiles, tiles10).error().text(), "rings and tiles differ in length");
    EXPECT_EQ(boundary_segments(rings, tiles, tiles10).error().text(), "rings and tiles differ in length");
}

// At benchmark size: some 100,000 piece points of overlapping tool disks in 1,900 tiles (each tile's piece
// the disks reaching it clipped to its square).
TEST(TileSeams, SlowStitchAtBenchmarkSize) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> at(0, 420);
    std::map<TileIndex, GridPaths> near;
    for (int k = 0; k < 420 * 420 / 12; ++k) {
        const double x = at(rng), y = at(rng);
        const GridPath d = disk(x, y, 3);
        const TileIndex lo = tiles10.tile_of({std::llround((x - 3) * mm), std::llround((y - 3) * mm)});
        const TileIndex hi = tiles10.tile_of({std::llround((x + 3) * mm), std::llround((y + 3) * mm)});
        for (std::int64_t j = lo.j; j <= hi.j; ++j)
            for (std::int64_t i = lo.i; i <= hi.i; ++i) near[{i, j}].push_back(d);
    }
    Tiled t;
    std::size_t points = 0;
    for (const auto& [tile, disks] : near) {
        const TileSquare s = tiles10.square(tile);
        GridPaths piece = clip::execute(clip::ClipOp::Intersection, disks, {rect(s.lo.x, s.lo.y, s.hi.x, s.hi.y)});
        if (piece.empty()) continue;
        for (const auto& r : piece) points += r.size();
        t.tiles.push_back(tile);
        t.rings.push_back(std::move(piece));
    }
    ASSERT_GT(points, 90'000u);
    const auto stitched = stitch_pieces(t.view(), tiles10);
    ASSERT_TRUE(stitched);
    const GridPaths reference = unite(all_rings(t));
    EXPECT_EQ(*stitched, canonical(reference, false));
    EXPECT_EQ(area(subtract(*stitched, reference)) + area(subtract(reference, *stitched)), 0.0);
}

}  // namespace test_tile_seams
