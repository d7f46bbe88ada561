#pragma once
// The seams of a cleared set kept in square tiles of the fixed-point grid.
//
// A tiled set holds, per tile, the union of the set inside the tile's closed square (outer rings
// counter-clockwise, holes clockwise, as Clipper2's union returns them), so pieces of different tiles have
// disjoint interiors and meet only on tile lines, where their points have the line's exact grid
// coordinate.  A seam is a stretch of a tile line that pieces cover from both sides: it lies inside the
// set and is no boundary of it.  These functions remove the seams without a Clipper sweep:
// `stitch_pieces` gives the union of the pieces as rings, `boundary_segments` the piece edges that are
// boundary.  Both take O(n log n) in the pieces' points: the stretches of piece edges on each tile line
// are sorted along the line and cancelled where edges of opposite direction overlap (a region left of
// each edge, so the two sides of a seam run opposite ways).
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "geo/shape/polygon/grid.hpp"
#include "geo/types.hpp"
#include "lib/error.hpp"

namespace kelvane::ops::part {

using geo::shape::polygon::GridPath;
using geo::shape::polygon::GridPaths;
using geo::shape::polygon::GridPoint;

struct TileIndex {
    std::int64_t i = 0, j = 0;  // column (x) and row (y)
    bool operator==(const TileIndex&) const = default;
    auto operator<=>(const TileIndex&) const = default;
};

// A closed grid square [lo.x, hi.x] × [lo.y, hi.y].
struct TileSquare {
    GridPoint lo, hi;
    bool operator==(const TileSquare&) const = default;
};

// Square tiles of edge `edge` grid units with a corner at the grid origin: tile (i, j) is the closed square
// [i·edge, (i+1)·edge] × [j·edge, (j+1)·edge].
struct TileGrid {
    std::int64_t edge = 0;

    // The grid of tiles `edge_mm` millimetres wide, rounded to the grid; nullopt unless the rounded edge is
    // at least one grid unit and at most 2^40 units (about 110 km), so a tile corner never overflows.
    static std::optional<TileGrid> from_mm(double edge_mm);
    double edge_mm() const;
    // The tile whose half-open square [i·edge, (i+1)·edge) × [j·edge, (j+1)·edge) holds `p` (floor division:
    // a point on a tile line belongs to the tile above / right of it).
    TileIndex tile_of(GridPoint p) const;
    TileSquare square(TileIndex t) const;
    // Whether the coordinate lies on a tile line (a multiple of the edge).
    bool on_line(std::int64_t v) const { return v % edge == 0; }
    // Whether the point lies on a tile line: a point a simplification of a tile's rings keeps in place, so
    // the pieces of neighbouring tiles still meet.
    bool on_line(GridPoint p) const { return on_line(p.x) || on_line(p.y); }
    bool operator==(const TileGrid&) const = default;
};

// The pieces of one tile: rings read in place (outer counter-clockwise, holes clockwise, no overlaps), each
// within the tile's closed square.
struct TileRings {
    TileIndex tile;
    std::span<const GridPath> rings;
};

// The pieces' edges that are boundary of their union, a seam's stretches taken out.  `a → b` runs as the
// edge it came from (the set on its left) and lies within it; `edge` is the index in its ring of the
// edge's first point (the edge runs to the next point, the last one back to the first).
struct BoundarySegment {
    GridPoint a, b;
    std::uint32_t entry = 0;  // index of the TileRings in the span given
    std::uint32_t ring = 0;   // index of the ring in that entry
    std::uint32_t edge = 0;
    bool operator==(const BoundarySegment&) const = default;
};

// The union of all pieces as rings, built from their edges with the seams cancelled: outer rings
// counter-clockwise and holes clockwise, no ring passing a vertex twice.  Where the boundary passes a
// point more than once, an edge coming in leaves on the edge that bounds the same sector of the set
// (regions touching at a point stay apart), and a ring that still passes a point twice is split there (a
// hole touching its outer ring is a ring of its own, where Clipper2 sometimes returns one ring touching
// itself); a point of a tile line that a ring touches is a vertex of every ring passing it.  (A piece's
// ring whose vertex touches its own edge inside the tile, as Clipper2 may return one, keeps that touch.)
// Points
// collinear with their neighbours (where a seam was, where a boundary along a tile line passes a tile
// corner) are removed; each ring starts at its lowest, then leftmost point, and the rings come sorted by
// that start, then by the direction of their first edge.  The same rings whatever the order of entries,
// rings and starting points in the input.  Empty for no pieces; repeated points and rings with fewer than
// 3 points or all on one line add nothing.  The union of a subset of the tiles is the stitch of their
// entries alone (its seams with the tiles left out stay boundary).
//
// Errors (an inconsistent input is reported, never dropped, so stock is never hidden):
// ValueError "tile piece beyond the grid's range" for a coordinate beyond the clipping engine's ±(2^61 - 1);
// ValueError "tile piece leaves its tile" when a ring has a point outside its tile's closed square;
// InternalError "tile pieces overlap along a tile line" when edges of one direction overlap on a tile line
// (two pieces on one side);
// InternalError "tile piece edges do not close into rings" when the edges left do not pair up at a point.
std::expected<GridPaths, KelvaneError> stitch_pieces(std::span<const TileRings> pieces, const TileGrid& grid);

// Every piece edge minus its stretches on seams, in input order (entries, rings, edges; the stretches of one
// edge from its start to its end).  With `only_tile`, the edges of that tile's pieces alone, their seams
// found against the pieces of the 4 tiles sharing a side with it (no other entry is read): the local form
// for distance and closest-point queries near one tile.  Zero-length edges give nothing.
// Errors: those of stitch_pieces for the entries read, but for the edges not closing into rings (not
// followed here).
std::expected<std::vector<BoundarySegment>, KelvaneError> boundary_segments(
    std::span<const TileRings> pieces, const TileGrid& grid, std::optional<TileIndex> only_tile = std::nullopt);

// A piece edge on a tile line: axis 0 for a vertical line x = line (lo and hi are y), 1 for a horizontal
// line y = line (lo and hi are x); sign +1 when it runs towards larger positions.
struct TileLineEdge {
    std::uint8_t axis = 0;
    std::int64_t line = 0, lo = 0, hi = 0;
    int sign = 0;
    auto operator<=>(const TileLineEdge&) const = default;
    bool operator==(const TileLineEdge&) const = default;
};

// The edges of the rings on tile lines as boundary_segments reads them (rings all on one line and
// zero-length edges give none), sorted.  Of a tile's pieces, the edges on one side are all that the seams
// of the tile across that side read of them.
std::vector<TileLineEdge> tile_line_edges(std::span<const GridPath> rings, const TileGrid& grid);

// The local form of boundary_segments from what it reads: `pieces` all of one tile, their seams found
// against their own edges on tile lines and `across`, the tile_line_edges of the 4 side neighbours' pieces
// on the sides they share with the tile.  The same segments as boundary_segments(pieces and the
// neighbours' pieces, grid, the tile) gives, and its errors for the pieces given.
std::expected<std::vector<BoundarySegment>, KelvaneError> tile_boundary_segments(
    std::span<const TileRings> pieces, std::span<const TileLineEdge> across, const TileGrid& grid);

// The same two for a tracker's fragment list: rings in millimetres with one tile each (`tiles[k]` the tile
// of `rings[k]`), each put on the grid (to_grid, which gives a point on a tile line back its exact
// coordinate) and read as an entry of its own, so a segment's `entry` is its ring's index and `ring` is 0.
// The local form converts only the rings it reads.  ValueError "rings and tiles differ in length" when
// the spans do.
std::expected<GridPaths, KelvaneError> stitch_pieces(std::span<const geo::Polygon> rings,
                                                     std::span<const TileIndex> tiles, const TileGrid& grid);
std::expected<std::vector<BoundarySegment>, KelvaneError> boundary_segments(
    std::span<const geo::Polygon> rings, std::span<const TileIndex> tiles, const TileGrid& grid,
    std::optional<TileIndex> only_tile = std::nullopt);

}  // namespace kelvane::ops::part
