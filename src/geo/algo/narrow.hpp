#pragma once
// Narrow passages of a pocket: where two walls come closer than a width, each boundary edge pairs
// with its nearest facing edge, pairs cluster along the boundary, and each cluster becomes the union of
// the quadrilaterals its pairs span, clipped to the pocket.
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "geo/types.hpp"
#include "lib/disjoint_sets.hpp"
#include "lib/error.hpp"

namespace kelvane::geo::algo {
class SegmentIndex;
}

namespace kelvane::geo::algo::narrow {

// How each passage is clipped to the pocket: on the passage and the pocket edges near it, or against the
// whole pocket (the plain path, kept as the local clip's reference).
enum class PassageClip { Local, WholePocket };

// Passage polygons in group order, then in the order of union_of_hulls.  Errors are message texts, fewer than 3
// outer points first, then a width that is not positive (NaN included); out of memory (a pocket far too
// large for its sampling) throws OutOfMemory, a std::bad_alloc with a message.
Result<std::vector<Polygon>> find_narrow_passages(std::span<const Point2> polygon,
                                                  std::span<const Polygon> holes, double max_width,
                                                  PassageClip clip = PassageClip::Local);

// The union of one cluster's hulls (convex rings), part by part: hulls that share more than one point on
// the grid (their boxes overlap or share more than a corner, and so do the convex hulls of their grid
// points) fall in one part, transitively, and each part is united on its own, the parts in the order of
// their first hulls.  Rings of different parts meet at most at a point: these are the rings of the union
// of all the hulls without a merge over all of them, but for where each starts, for the vertices on a
// line between their neighbours that either way may keep, for two rings meeting at a point where the
// whole union may give one ring through it twice, and within the grid's rounding where that union met a
// part's hulls in different merges of its tree.
std::vector<Polygon> union_of_hulls(std::vector<Polygon> hulls);

// How clip_passage clipped a passage.
enum class ClipWay { Untouched, Local, WholePocket };

// One raw passage clipped to the pocket `domain` (rings under NonZero, as a boolean result gives them:
// outer rings counter-clockwise, holes clockwise), each piece of more than 2 points cleaned at 0.01 mm
// and canonical: it starts at its least vertex (x, then y), keeps the orientation the clip gave it, and
// the pieces come in the order of their first vertices.  With `index` (of the domain's edges): a convex
// passage on the grid whose interior no domain edge enters is its own clip, or has none, by the side
// of the pocket it lies on (no boolean); else the clip runs on the passage and the domain edges within
// 1e-4 mm of it (the passage alone when there are none); without, or where the window about the passage
// is not one ring, against the whole domain.  `way` (when given) receives which of these ran.
std::vector<Polygon> clip_passage(const Polygon& passage, std::span<const Polygon> domain,
                                  const SegmentIndex* index, ClipWay* way = nullptr);

// The boundary samples find_narrow_passages takes for these rings and width (saturated): the measure of
// its work, which follows the outline's length, not its point count.  0 for a width that is not positive.
std::size_t narrow_passage_samples(std::span<const Point2> polygon, std::span<const Polygon> holes, double max_width);

// Disjoint sets by path halving (see DisjointSets).
using UnionFind = DisjointSets;

}  // namespace kelvane::geo::algo::narrow
