#pragma once
// The fresh area a round tool cuts in one step from centre c1 to centre c2: disk(c2) - disk(c1) -
// fragments, intersected with the valid area, and its part on the left of the step.  Exact up to
// rounding: the region is integrated in vertical slabs, trapezoids under polygon edges and the exact areas
// under the arcs, with no polygonised circle and no polygon boolean.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::ops::part {

struct CutArea {
    double total = 0;  // mm^2
    double left = 0;   // the part where (c2 - c1) x (p - c1) > 0
    bool operator==(const CutArea&) const = default;
};

// One polygon edge of the sweep, in the step frame.
struct SweepEdge {
    geo::Point2 start, end;
    double x_min = 0, x_max = 0;
    std::uint32_t polygon = 0;  // index in the sweep's polygon list
    std::uint32_t edge = 0;     // j: vertex j to vertex j + 1 (wrapping)
    double dy = 0;              // end.y - start.y
    double slope = 0;           // dy / (end.x - start.x)
    std::uint32_t order = 0;    // position in build order, which keeps the sort by x_min stable
};

// The buffers of one call, kept between calls so that the sweep allocates nothing once they have grown.
// Hold one per thread; a workspace is never used by two calls at once.  Its contents are internal.
class SweepWorkspace {
public:
    struct Ring {
        std::uint32_t begin = 0, end = 0;  // range in `points`
        geo::Rect box;
        bool hole = false;       // signed area below 0 (fragments only)
        bool encloses = false;   // contains the whole disk(c2) (fragments only)
    };
    struct Crossing {
        double y = 0;
        std::uint32_t curve = 0;  // polygon index, P for disk(c2), P + 1 for disk(c1)
        std::uint32_t key = 0;    // edge record index, or edge count + 0/1 (disk(c2) upper/lower), + 2/3 (disk(c1))
    };
    // A run of edges below the fresh region, of which only the parity of crossings counts: it flips its
    // ring's flag on the half-open x-range between its ends.
    struct CountEdge {
        double x = 0;  // where the flip starts or stops
        std::uint32_t polygon = 0;
    };
    struct Curve {
        std::int8_t winding_step = 0, count_step = 0, sign = 1;  // for a crossing that enters the curve
    };

    // False (the default): edges that cannot bound the fresh region leave the sweep, those below it
    // counted by parity only, and slabs split where two edges cross.  True: every edge and vertex of
    // every kept ring takes part, slabs are never split, every ring is rotated before its box is tested,
    // and every ring goes through the full enclosure test (the plain form, which the tests compare with).
    bool all_events = false;

    // Kept rings rotated into the step frame, back to back up to the last ring's end (what lies beyond is
    // left from earlier calls).
    std::vector<geo::Point2> points;
    std::vector<Ring> rings;          // fragments first, then valid polygons
    std::vector<double> xs;
    std::vector<SweepEdge> edges, sorted_edges;
    struct EdgeKey {
        double x = 0;  // the edge's x_min
        std::uint32_t index = 0;
    };
    std::vector<EdgeKey> edge_keys;
    std::vector<CountEdge> count_starts, count_stops;
    std::vector<std::uint8_t> roles;  // per edge of the ring being built (internal codes)
    std::vector<std::uint32_t> active, spanning;
    std::vector<Crossing> crossings;
    std::vector<Curve> curves;
    std::vector<std::uint8_t> slab_outside;  // per curve: the outside flag at the bottom of the slab
    std::vector<std::uint8_t> slab_flags;  // the same with the crossings below the crescent applied
    std::vector<std::uint8_t> outside;
    // Per event x-value: how often the arc primitive of disk(c2), then of disk(c1), enters the total, then the
    // left part.
    std::vector<std::int32_t> arc_counts;

    // Drops what the buffers hold beyond `max_items` elements, keeping a bounded footprint.
    void trim(std::size_t max_items);
};

// The fresh area of the step c1 -> c2 for a disk of the radius.  `fragments` hold cleared material
// (clockwise rings are holes in it); an empty `valid_area` means no restriction.  Rings below 3 points
// or with a non-finite coordinate take no part.  (0, 0) for a step shorter than 1e-9, a radius that is
// not positive, a non-finite centre or radius, a disk enclosed by cleared material, or a non-empty
// valid area of which no ring comes near the disk.  Pure; safe on many threads at once (this form
// keeps one workspace per thread).
CutArea cut_area(std::span<const geo::Polygon> fragments, std::span<const geo::Polygon> valid_area, geo::Point2 c1,
                 geo::Point2 c2, double radius);
// The same with a workspace the caller holds.
CutArea cut_area(std::span<const geo::Polygon> fragments, std::span<const geo::Polygon> valid_area, geo::Point2 c1,
                 geo::Point2 c2, double radius, SweepWorkspace& workspace);

// Fragments cut to a box, for the many cut areas of steps near one place: for a step whose disk lies well
// inside the box (`crop_keeps_cut_area`), `cut_area` over them gives the same result as over the whole list,
// with only the vertices near the disk left to rotate and classify.  Each ring keeps its even-odd region
// inside the box and every edge that crosses into it, unchanged (see crop_fragments), and the hole flag of
// the whole ring; a ring entirely outside is left out.
struct CroppedFragments {
    // Each ring: the input's own where the crop leaves it as it is (the input must outlive this), else one
    // of `owned`.
    std::vector<std::span<const geo::Point2>> rings;
    // Per ring: +1 (outer) or -1 (hole), the whole ring's in every rotation; 0: read from the ring itself.
    std::vector<std::int8_t> orientations;
    // Per ring: its box (not read for a ring with a non-finite coordinate or below 3 points, which takes no part).
    std::vector<geo::Rect> boxes;
    std::vector<geo::Polygon> owned;

    CroppedFragments() = default;
    CroppedFragments(CroppedFragments&&) = default;
    CroppedFragments& operator=(CroppedFragments&&) = default;
    CroppedFragments(const CroppedFragments&) = delete;  // `rings` refers into `owned`
    CroppedFragments& operator=(const CroppedFragments&) = delete;
};
// A ring whose hole flag could turn in some rotation (a signed area within rounding of 0), with a
// non-finite coordinate or below 3 points is kept whole.
CroppedFragments crop_fragments(std::span<const geo::Polygon> fragments, const geo::Rect& box);
// A ring read in place.
using RingView = std::span<const geo::Point2>;
// The same over rings read in place (which must outlive the result).
CroppedFragments crop_fragments_in_place(std::span<const RingView> fragments, const geo::Rect& box);
// What the crops of one list of rings read from each large ring (its box, orientation and the boxes of runs
// of its vertices), found once for the many crops of that list at different places.
struct CropIndex {
    struct Entry;
    std::vector<std::unique_ptr<const Entry>> entries;  // per ring; null for a ring below k_indexed_ring_points

    CropIndex();
    CropIndex(CropIndex&&) noexcept;
    CropIndex& operator=(CropIndex&&) noexcept;
    ~CropIndex();
};
// Rings of at least this many points are indexed.
inline constexpr std::size_t k_indexed_ring_points = 128;
CropIndex index_for_crops(std::span<const RingView> fragments);
// crop_fragments_in_place with the index of the same rings: the same result, with the passes over each large
// ring's vertices far from the box replaced by passes over its blocks.
CroppedFragments crop_fragments_in_place(std::span<const RingView> fragments, const CropIndex& index, const geo::Rect& box);
// The cut area over cropped fragments and no valid area (one workspace per thread).
CutArea cut_area(const CroppedFragments& fragments, geo::Point2 c1, geo::Point2 c2, double radius);
// The cut area over rings read in place and no valid area (one workspace per thread).  `boxes`: empty, or
// per ring its bounds (read only for a ring with finite coordinates), which spare a pass over each ring far
// from the disk.
CutArea cut_area_in_place(std::span<const RingView> fragments, std::span<const geo::Rect> boxes, geo::Point2 c1,
                 geo::Point2 c2, double radius);
// Whether disk(c2) lies inside the box by a quarter of its radius, which keeps every cut edge clear of it.
bool crop_keeps_cut_area(const geo::Rect& box, geo::Point2 c2, double radius);

}  // namespace kelvane::ops::part
