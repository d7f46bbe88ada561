#pragma once
// The polygon layer's one door to the clipping library, Clipper2: booleans and offsets of grid paths.
//
// Booleans are Clipper2's (its Clipper64 under the fill rule, its defaults).  An offset of a small
// outline is Clipper2's ClipperOffset itself.  A large one builds the same raw outline join by join
// (offset_outline.hpp, as ClipperOffset builds it: its arc precision, its squared reversals, its
// treatment of orientation) and cuts out the runs that cannot reach the result's boundary
// (offset_prune.hpp) before Clipper2's Positive (Negative) union, so the work follows the result rather
// than the raw outline; an inset also drops closed pieces of its outline that lie in removed area (the
// loops round needles narrower than twice the distance, and the miters between needles that reach far
// across the region), checked against the union of the rest; the union of a large outline runs in parts cut along clean lines
// (signed_union_in_parts).  An inset of closed paths never leaves their region: its sharp tips take
// concave joins instead of mitres reaching across the path, and its region is clipped to the input's.
//
// Running out of memory throws std::bad_alloc; an exception of the library becomes the layer's clipping
// error.  Otherwise nothing throws: a failed boolean and an out-of-range operation give an empty result.
#include <cstddef>

#include "geo/shape/polygon/grid.hpp"
#include "geo/shape/polygon/offset_kinds.hpp"
#include "geo/shape/polygon/styles.hpp"

namespace kelvane::geo::shape::polygon::clipper {

enum class ClipOp { Intersection, Union, Difference };

// Largest coordinate magnitude the clipping engine accepts (2^61 - 1 grid units, about 230,584 km).
inline constexpr std::int64_t k_max_coord = (std::int64_t{1} << 61) - 1;

// Round joins and ends: the chord tolerance is this fraction of the offset distance.
inline constexpr double k_arc_tolerance_ratio = 0.002;
// Largest raw offset outline (points before the clean-up union) an offset may build.
inline constexpr std::size_t k_max_offset_points = std::size_t{1} << 28;
// Memory the clean-up union takes per raw outline point (engine edge, output point and the copies).
inline constexpr std::size_t k_offset_bytes_per_point = 160;

// Closed-path boolean under the NonZero fill rule; only closed results.  Empty on failure.
GridPaths execute(ClipOp op, const GridPaths& subject, const GridPaths& clip);

// execute(Difference, subject, clip), point for point, without sweeping the clip's runs that keep clear
// of the subject when they make up much of it (a pocket's barriers reach far outside the pocket): each
// such run goes, its ends joined by a chord, when the loop they make meets neither the subject's edges nor
// its region, and the scanlines of its points that lie near a result point are kept.
GridPaths difference_pruned(const GridPaths& subject, const GridPaths& clip);
// Clip points from which difference_pruned seeks the runs (and a quarter as many subject points).
inline constexpr std::size_t k_difference_pruning_min_points = 2048;
namespace detail {
// Tests move the sizes from which the runs are sought (std::size_t(-1): never; set it back to
// k_difference_pruning_min_points after), and read how many differences have cut them since the process
// started, how many points their sweeps took in all, and how many found too little to cut and ran whole.
void set_difference_pruning_min_points(std::size_t points);
struct PruningCount {
    std::size_t differences = 0, swept_points = 0, refused = 0;
};
PruningCount difference_pruning_count();
}  // namespace detail

// The parts of closed paths inside the axis-aligned rectangle [lo, hi] (Clipper2's RectClip64), each
// path clipped on its own with its orientation kept: the input should be free of overlaps (a union's
// result), and the output then holds the same region within the rectangle.  Points on the rectangle's
// sides lie exactly on them.  Empty for an empty rectangle or out-of-range input.
GridPaths rect_clip(const GridPaths& paths, GridPoint lo, GridPoint hi);

// The region of the paths where the winding number is positive, or negative: a union under the fill rule
// Positive or Negative.  Empty when the engine reports failure; out of memory throws std::bad_alloc.
enum class SignedFill { Positive, Negative };
GridPaths signed_union(const GridPaths& paths, SignedFill fill);
// The same region, a large union cut along lines that keep clear of every path point into parts united
// on the TBB pool and glued back (what `offset` runs its clean-up union through).  `parts` receives the
// number of parts glued (1 when the union ran whole).  The result does not depend on the thread count.
// `min_points` (tests) is the size from which a union is cut; `unpaired` receives how many cuts were
// undone because the halves' stretches along the line did not pair up.
// Points from which `offset` cuts its clean-up union into parts.
inline constexpr std::size_t k_union_split_min_points = 8192;
// Raw outline points from which `offset` prunes its outline and splits its union (below, the engine's own
// offset runs).
inline constexpr std::size_t k_offset_prune_min_points = 8192;
namespace detail {
// Tests lower the size from which `offset` cuts its union (set it back to k_union_split_min_points after).
void set_offset_split_min_points(std::size_t points);
// Tests lower the size from which `offset` prunes (set it back to k_offset_prune_min_points after).
void set_offset_prune_min_points(std::size_t points);
// Tests turn off (and back on) the dropping of an inset's closed outline pieces that lie in removed
// area, and read how many offsets have dropped them since the process started, how many points those
// offsets' unions took in all, and how many offsets cut pieces that failed a check (and united the
// whole outline); of the far-reaching joins (teeth), how many went from the unions and how many a
// check sent back; and the height the unions' edges span in all (grid units: the sum over the sweeps'
// scanlines of the edges they cross, the work the sweeps do).
void set_offset_pieces(bool on);
struct PiecesCount {
    std::size_t offsets = 0, union_points = 0, refused = 0, teeth = 0, teeth_back = 0;
    double union_height = 0.0;
};
PiecesCount offset_pieces_count();
}  // namespace detail
GridPaths signed_union_in_parts(const GridPaths& paths, SignedFill fill, std::size_t* parts = nullptr,
                                std::size_t min_points = k_union_split_min_points, std::size_t* unpaired = nullptr);


// Points of the raw outline that `offset` builds before its clean-up union (the work it asks for).
std::size_t offset_outline_points(const GridPaths& paths, double delta, JoinStyle join, EndKind end);

// Offsets the paths by `delta` grid units (closed polygons for EndKind::Polygon, open paths otherwise)
// with the layer's scaled miter limit.  The result keeps the orientation of the input: outers
// clockwise when the lowest closed path is clockwise.  Empty for a non-finite delta and for coordinates
// whose offset could leave the engine's range.  std::bad_alloc when the raw outline would pass
// k_max_offset_points or the memory left to the process.
GridPaths offset(const GridPaths& paths, double delta, JoinStyle join, EndKind end);
// The same region through one union of the whole raw outline, nothing cut out first: the reference the
// pruned offset is checked against.
GridPaths offset_unpruned(const GridPaths& paths, double delta, JoinStyle join, EndKind end);
// Groups of paths that `offset` runs apart on the TBB pool (their offsets cannot meet), 1 when the input
// is one group or too small to split.
std::size_t offset_group_count(const GridPaths& paths, double delta, JoinStyle join, EndKind end);

}  // namespace kelvane::geo::shape::polygon::clipper
