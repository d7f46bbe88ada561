#pragma once
// Wide regions of a pocket: what is left once the narrow passages are cut out, each with the centre and
// radius of its largest inscribed circle, where an entry move can start.
#include <span>
#include <vector>

#include "geo/types.hpp"
#include "ops/feature/narrow.hpp"

namespace kelvane::ops::feature {

using geo::Point2;
using geo::Polygon;

struct Region {
    Polygon polygon;   // the outer ring, counter-clockwise, without its holes
    double area = 0;   // |area| of the outer ring alone
    Point2 entry_pt;   // the pole of the region with its holes, or the ring's centroid without a pole
    double r_max = 0;  // distance from entry_pt to the nearest ring; 0 for the centroid
    bool operator==(const Region&) const = default;
};

// The wide regions of the pocket whose inscribed circle holds the tool, largest area first (a stable
// sort).  Each passage the analysis finds is grown by 0.1 and cut out with the islands.  Empty when the
// analysis fails or when the tool radius or the tolerance is not a finite number.
std::vector<Region> find_regions(std::span<const Point2> boundary, std::span<const Polygon> islands,
                                 double tool_radius, double tolerance);

// The regions of find_regions with the pocket analysis they were cut from (its options: the tool radius,
// the tolerance and no minimum slot width), so that a caller needing both analyses the pocket once.
// `passages` is empty when the analysis failed or was not run.
struct PocketFeatures {
    std::vector<Region> regions;
    std::vector<NarrowRegion> passages;
};
PocketFeatures find_regions_and_passages(std::span<const Point2> boundary, std::span<const Polygon> islands,
                                         double tool_radius, double tolerance);

}  // namespace kelvane::ops::feature
