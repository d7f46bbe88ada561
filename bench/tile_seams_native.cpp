// Stitching tile pieces into their union against Clipper2's union of the same pieces.  The pieces are a
// cleared set of overlapping tool disks (48-gons, r = 3 mm) cut into 10 mm tiles, at about 1,000, 10,000
// and 100,000 piece points.  Prints per size the best of 5 runs of each, wall and process CPU time, and
// the ratio stitch / union (CPU).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <numbers>
#include <random>
#include <vector>

#include "geo/shape/polygon/clipper_adapter.hpp"
#include "ops/part/tile_seams.hpp"

namespace poly = kelvane::geo::shape::polygon;
namespace clip = kelvane::geo::shape::polygon::clipper;
using kelvane::ops::part::TileGrid;
using kelvane::ops::part::TileIndex;
using kelvane::ops::part::TileRings;
using poly::GridPath;
using poly::GridPaths;

namespace {

struct Times {
    double wall = 1e300, cpu = 1e300;
};

template <class F>
Times best_of(int runs, F&& f) {
    Times t;
    for (int run = 0; run < runs; ++run) {
        const auto w0 = std::chrono::steady_clock::now();
        const std::clock_t c0 = std::clock();
        f();
        const std::clock_t c1 = std::clock();
        const std::chrono::duration<double> dw = std::chrono::steady_clock::now() - w0;
        t.wall = std::min(t.wall, dw.count());
        t.cpu = std::min(t.cpu, double(c1 - c0) / CLOCKS_PER_SEC);
    }
    return t;
}

struct Tiled {
    std::vector<TileIndex> tiles;
    std::vector<GridPaths> rings;
    std::size_t points = 0;
};

// Disks at random spots of a side × side square, about one per 12 mm², so neighbours overlap; each tile's
// piece is the union of the disks reaching it, clipped to the tile's square.
Tiled cleared_set(double side, const TileGrid& grid, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> at(0, side);
    const std::int64_t n = std::int64_t(std::ceil(side / grid.edge_mm())) + 1;
    std::vector<GridPaths> near(std::size_t((n + 1) * (n + 1)));
    const int count = std::max(1, int(side * side / 12));
    for (int k = 0; k < count; ++k) {
        const double cx = at(rng), cy = at(rng);
        GridPath d;
        for (int m = 0; m < 48; ++m) {
            const double a = 2 * std::numbers::pi * m / 48;
            d.push_back({std::llround((cx + 3 * std::cos(a)) * 1e7), std::llround((cy + 3 * std::sin(a)) * 1e7)});
        }
        const auto lo = grid.tile_of({std::llround((cx - 3) * 1e7), std::llround((cy - 3) * 1e7)});
        const auto hi = grid.tile_of({std::llround((cx + 3) * 1e7), std::llround((cy + 3) * 1e7)});
        for (std::int64_t j = lo.j; j <= hi.j; ++j)
            for (std::int64_t i = lo.i; i <= hi.i; ++i) near[std::size_t((j + 1) * (n + 1) + i + 1)].push_back(d);
    }
    Tiled t;
    for (std::int64_t j = -1; j < n; ++j)
        for (std::int64_t i = -1; i < n; ++i) {
            const GridPaths& disks = near[std::size_t((j + 1) * (n + 1) + i + 1)];
            if (disks.empty()) continue;
            const auto s = grid.square({i, j});
            const GridPath box{{s.lo.x, s.lo.y}, {s.hi.x, s.lo.y}, {s.hi.x, s.hi.y}, {s.lo.x, s.hi.y}};
            GridPaths piece = clip::execute(clip::ClipOp::Intersection, disks, {box});
            if (piece.empty()) continue;
            for (const auto& r : piece) t.points += r.size();
            t.tiles.push_back({i, j});
            t.rings.push_back(std::move(piece));
        }
    return t;
}

}  // namespace

int main() {
    const TileGrid grid = *TileGrid::from_mm(10.0);
    volatile std::size_t sink = 0;
    for (const double side : {40.0, 130.0, 420.0}) {
        const Tiled t = cleared_set(side, grid, 7);
        std::vector<TileRings> view;
        GridPaths all;
        for (std::size_t k = 0; k < t.tiles.size(); ++k) {
            view.push_back({t.tiles[k], t.rings[k]});
            all.insert(all.end(), t.rings[k].begin(), t.rings[k].end());
        }
        const Times stitch = best_of(5, [&] { sink = sink + kelvane::ops::part::stitch_pieces(view, grid)->size(); });
        const Times unite = best_of(5, [&] { sink = sink + clip::execute(clip::ClipOp::Union, all, {}).size(); });
        const Times segments = best_of(5, [&] { sink = sink + kelvane::ops::part::boundary_segments(view, grid)->size(); });
        std::printf("%7zu piece points in %4zu tiles: stitch_pieces %8.3f ms (cpu %8.3f), Clipper2 union %8.3f ms "
                    "(cpu %8.3f), ratio %.2f; boundary_segments %8.3f ms (cpu %8.3f)\n",
                    t.points, t.tiles.size(), stitch.wall * 1e3, stitch.cpu * 1e3, unite.wall * 1e3, unite.cpu * 1e3,
                    stitch.cpu / unite.cpu, segments.wall * 1e3, segments.cpu * 1e3);
    }
    return 0;
}
