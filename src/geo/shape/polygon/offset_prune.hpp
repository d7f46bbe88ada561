#pragma once
// Pruning of a raw offset outline before its clean-up union.
//
// A point closer than |delta| - eps to an input edge is strictly inside an outward offset and strictly
// outside an inward one (eps covers the chords of round joins and the grid rounding), provided the input
// winds 0 or 1 around every point in the offset's frame.  A run of consecutive outline points inside one
// edge's band of that width (a capsule, convex) cannot carry the result's boundary, so it is replaced by
// its chord.  Replacing a run by its chord changes the outline's winding numbers only inside the run's
// closed loop, which lies in the run's convex hull and so in a rectangle inside the capsule; adding those
// rectangles to the union (outward) or removing them from the region (inward) gives back the region of
// the full outline exactly.
#include <cstddef>
#include <memory>
#include <vector>

#include "geo/shape/polygon/grid.hpp"

namespace kelvane::geo::shape::polygon::prune {

// The input edges of an offset, indexed for nearest-edge queries, with the band radius in grid units.
class EdgeBand {
public:
    // Closed paths give every edge including the closing one; open paths their consecutive edges, and
    // with butt ends the band leaves out the half disk behind each end line.  Paths hold no repeated
    // consecutive points.
    EdgeBand(const GridPaths& paths, bool closed, bool butt_ends, double radius);
    ~EdgeBand();
    EdgeBand(const EdgeBand&) = delete;
    EdgeBand& operator=(const EdgeBand&) = delete;

    bool empty() const;
    double radius() const { return radius_; }

    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
    double radius_;
};

// The band's tables in order, as numbers: the edge count, then per edge its frame (start, unit direction,
// length), its segment and its index, then the butt end count and per end its point and direction.  Two
// bands built from the same paths give the same table bit for bit.
std::vector<double> edge_table(const EdgeBand& band);

struct PrunedOutline {
    GridPaths outline;  // each ring with its interior runs replaced by chords
    GridPaths cover;    // rectangles, each inside one band, holding the loops of the removed runs
    // The covers of ring r are cover[first_cover[r] .. first_cover[r + 1]).
    std::vector<std::size_t> first_cover;
};

// Rings of fewer than a few points and rings shorter than the work are passed through unchanged, and so
// is the whole outline when a fixed sample of its chunks shows that the chords and covers would not make
// it much smaller.  Runs are searched in fixed chunks of each ring on the TBB pool; the result does not
// depend on the number of threads.
// The band's tree over all its edges is built on the first call that gets past the sample; calls may
// run at the same time.
// A small outline that no band reaches (clear_of_every_band) passes at once, as the search would pass it.
PrunedOutline prune_outline(const GridPaths& outline, const EdgeBand& band);
// prune_outline without that check: the search over every chunk.
PrunedOutline search_outline(const GridPaths& outline, const EdgeBand& band);
// Whether the outline is small (a few tens of thousands of point-edge pairs) and every point of its
// prunable rings lies farther than the band radius plus one unit from every edge.
bool clear_of_every_band(const GridPaths& outline, const EdgeBand& band);

// Whether prune_outline would change the outline: the same fixed sample of chunks shows that it pays.
bool pays(const GridPaths& outline, const EdgeBand& band);

// The band radius for an offset by |delta| grid units: |delta| less the chord tolerance of round joins
// (with room to spare) and a few grid units for the rounding of outline and cover points.
double band_radius(double delta);

}  // namespace kelvane::geo::shape::polygon::prune
