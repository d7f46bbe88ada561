#pragma once
// Proof that a part has no room: every translation in a box makes the part overlap a placed part for
// certain, so a position search over that box finds nothing.  A raster over the sheet marks nodes deep
// inside placed parts, a raster over the part marks nodes deep inside the part, and a translation is
// covered when, rounded to the nearest sheet node, some deep part node lands on a deep placed one.
//
// Certain means what the overlap test of the searches reports: a point at least k_room_margin inside a
// placed ring and inside a moved part ring (each ring filled under NonZero, as the test clips them one
// against one), and, where the test filters by hulls, inside a hull ring of each as well.  The disc of
// that radius lies in both, far above any area allowance the test uses and any grid rounding.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::algo::nest2d::room {

inline constexpr double k_room_margin = 1e-4;
// Most nodes of a sheet raster (the step grows with the sheet).
inline constexpr std::int64_t k_max_sheet_nodes = std::int64_t{1} << 22;
// The proof is only attempted where every coordinate is at most this large, so that the rounding of
// coordinate sums stays far below the slack it keeps.
inline constexpr double k_room_range = 1e7;

// Column runs [first, last] of nodes, per lattice row.
using RowRuns = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The nodes (c, r) at (x0 + c * step, y0 + r * step) for rows r0 .. r0 + rows - 1 and columns c_lo .. c_hi
// that lie inside the ring (its own winding number not 0) and at least `depth` from each of its edges,
// merged into `out` (one RowRuns per row).  Nodes closer than that to an edge may be left out too.
void add_deep_runs(std::span<const Point2> ring, double x0, double y0, double step, std::int64_t r0,
                   std::int64_t c_lo, std::int64_t c_hi, double depth, std::vector<RowRuns>& out);

// The deep nodes of the placed parts on one sheet, fed in placement order.  `with_hulls`: a part that has
// hulls counts only where it is deep inside one of its polygons and one of its hulls (the overlap test
// then filters it by hulls first); without, only the polygons count.
class PlacedRaster {
public:
    // A lattice over the sheet's box whose step grows with the box.
    PlacedRaster(const Rect& sheet_box, bool with_hulls);
    // The lattice of the given step from the box's minimum corner over the box.
    PlacedRaster(const Rect& box, double step, bool with_hulls);
    bool usable() const { return nx_ > 0; }
    bool with_hulls() const { return with_hulls_; }
    std::size_t parts() const { return parts_; }
    double step() const { return step_; }
    void add(std::span<const Polygon> polys, std::span<const Polygon> hulls);
    // Node (c, r) sits at (x0() + c * step(), y0() + r * step()).
    double x0() const { return x0_; }
    double y0() const { return y0_; }
    // The last column of the run of marked nodes of row r that holds the first marked node in
    // [first, last], or -1 when there is none.
    std::int64_t reach(std::int64_t r, std::int64_t first, std::int64_t last) const;

private:
    double x0_ = 0.0, y0_ = 0.0, step_ = 0.0;
    std::int64_t nx_ = 0, ny_ = 0;
    std::vector<RowRuns> rows_;  // the marked nodes of each row, as sorted disjoint runs
    bool with_hulls_ = false;
    std::size_t parts_ = 0;
};

// True only when for every translation t in the closed box `moves` the part moved by t overlaps one of
// the placed parts for certain.  `placed` holds exactly the placed parts given (in order); translations
// the raster leaves open are tried again on finer lattices near them.  part_polys and part_hulls are the
// rings the overlap test moves (grown by the spacing it keeps); part_box is the box of the part as the
// search sees it and reach how far the test widens it (the spacing grown by, else 0).  part_hulls counts
// only when the raster is one with hulls.  False whenever the proof does not hold or is not attempted.
bool no_room(const PlacedRaster& placed, std::span<const PolygonGroup> placed_polys,
             std::span<const PolygonGroup> placed_hulls, std::span<const Polygon> part_polys,
             std::span<const Polygon> part_hulls, const Rect& part_box, double reach, const Rect& moves);

}  // namespace kelvane::geo::algo::nest2d::room
