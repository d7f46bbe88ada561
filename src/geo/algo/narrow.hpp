#pragma once
// Narrow passages of a pocket: where two walls come closer than a width, each boundary edge pairs
// with its nearest facing edge, pairs cluster along the boundary, and each cluster becomes the union of
// the quadrilaterals its pairs span, clipped to the pocket.
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "geo/types.hpp"
#include "lib/error.hpp"

namespace kelvane::geo::algo::narrow {

// Passage polygons in group order, then in the union's order.  Errors are message texts, fewer than 3
// outer points first, then a width that is not positive (NaN included); out of memory (a pocket far too
// large for its sampling) throws OutOfMemory, a std::bad_alloc with a message.
Result<std::vector<Polygon>> find_narrow_passages(std::span<const Point2> polygon,
                                                  std::span<const Polygon> holes, double max_width);

// The boundary samples find_narrow_passages takes for these rings and width (saturated): the measure of
// its work, which follows the outline's length, not its point count.  0 for a width that is not positive.
std::size_t narrow_passage_samples(std::span<const Point2> polygon, std::span<const Polygon> holes, double max_width);

// Disjoint sets by path halving, no ranks: union(a, b) makes the root of b the parent of the root of a,
// which decides the roots and so the order of the groups.
class UnionFind {
public:
    explicit UnionFind(std::size_t n);
    std::size_t find(std::size_t x);
    void unite(std::size_t a, std::size_t b);

private:
    std::vector<std::size_t> parent_;
};

}  // namespace kelvane::geo::algo::narrow
