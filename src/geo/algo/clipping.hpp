#pragma once
// Cutting one straight segment into the pieces inside (clip) or outside (subtract) a set of polygon
// regions, or into its piece inside an axis-aligned rectangle; and conversion between millimetres and
// the integer coordinates used with the clipping library.  A point belongs to the region set when it
// lies in (or on) at least one polygon; orientation plays no part.  Nothing here fails.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::algo::clipping {

// Parameters t_start < t_end of a kept piece of the segment p1 + t (p2 - p1).
struct TRange {
    double t_start = 0, t_end = 0;
    bool operator==(const TRange&) const = default;
};

// The polygons of a region set with their bounding boxes, built once for many segments.
class Regions {
public:
    explicit Regions(std::span<const Polygon> polygons);
    std::span<const Polygon> polygons() const { return polygons_; }
    std::span<const Rect> bounds() const { return bounds_; }

private:
    std::span<const Polygon> polygons_;
    std::vector<Rect> bounds_;
};

// Writes into `out` (cleared first) the ranges between consecutive cut parameters (0, 1 and every
// crossing of a polygon edge, as get_line_segment_polygon_intersections_into finds them) that are at
// least 1e-9 long and whose midpoint lies inside the region set (keep_inside) or outside it.  Adjacent
// ranges are not merged.  Nothing for an empty polygon list.  `cuts` is scratch space.  Polygons whose
// bounding box the segment cannot reach are not scanned.
void compute_kept_t_ranges(Point2 p1, Point2 p2, const Regions& regions, bool keep_inside,
                           std::vector<TRange>& out, std::vector<double>& cuts);
std::vector<TRange> compute_kept_t_ranges(Point2 p1, Point2 p2, std::span<const Polygon> polygons, bool keep_inside);

// The same region set indexed for many segments: the polygon edges in a uniform grid (a segment reads
// only the edges whose box comes within the crossing test's rounding margin of its own) and each ring
// prepared for containment.  compute_kept_t_ranges over it finds exactly the cuts and inside answers of
// the plain scan.  A region set with a non-finite coordinate keeps the plain scan.  The query keeps
// per-edge marks: one value serves one thread at a time.
class IndexedRegions {
public:
    explicit IndexedRegions(std::span<const Polygon> polygons);
    ~IndexedRegions();
    IndexedRegions(const IndexedRegions&) = delete;
    IndexedRegions& operator=(const IndexedRegions&) = delete;
    const Regions& plain() const { return plain_; }

    struct Index;

private:
    friend void compute_kept_t_ranges(Point2, Point2, const IndexedRegions&, bool, std::vector<TRange>&,
                                      std::vector<double>&);
    Regions plain_;
    std::unique_ptr<Index> index_;  // null: the plain scan
};
void compute_kept_t_ranges(Point2 p1, Point2 p2, const IndexedRegions& regions, bool keep_inside,
                           std::vector<TRange>& out, std::vector<double>& cuts);

// The kept ranges as point pairs, in the direction p1 -> p2; in 3D, z varies linearly along the segment
// while containment is decided in XY.
std::vector<std::pair<Point2, Point2>> clip_line_segment_with_polygons_2d(Point2 p1, Point2 p2,
                                                                          std::span<const Polygon> polygons);
std::vector<std::pair<Point2, Point2>> subtract_polygons_from_line_segment_2d(Point2 p1, Point2 p2,
                                                                              std::span<const Polygon> polygons);
std::vector<std::pair<Point3, Point3>> clip_line_segment_with_polygons(Point3 p1, Point3 p2,
                                                                       std::span<const Polygon> polygons);
std::vector<std::pair<Point3, Point3>> subtract_polygons_from_line_segment(Point3 p1, Point3 p2,
                                                                           std::span<const Polygon> polygons);
// The same writing into a caller's buffer (cleared first), for many segments against one region set.
void clip_line_segment_with_polygons_2d_into(Point2 p1, Point2 p2, const Regions& regions, bool keep_inside,
                                             std::vector<std::pair<Point2, Point2>>& out,
                                             std::vector<TRange>& ranges, std::vector<double>& cuts);

// Cohen-Sutherland: the piece of the segment inside the rectangle (boundary included), in the segment's
// direction; none when nothing is inside.  A rectangle with min above max holds no point.
std::optional<std::pair<Point2, Point2>> clip_line_segment_with_rect_2d(Point2 p1, Point2 p2, const Rect& rect);
// The XY projection clipped as above, each end at the height of its projection parameter.  A segment
// without XY extent (|p2 - p1|^2 < 1e-30 in XY) inside the rectangle comes back unchanged.
std::optional<std::pair<Point3, Point3>> clip_line_segment_with_rect(Point3 p1, Point3 p2, const Rect& rect);

// Millimetres times 10,000,000 truncated toward zero, saturated to 64 bits, NaN giving 0.
std::vector<std::pair<std::int64_t, std::int64_t>> to_clipper(std::span<const Point2> polygon);
std::vector<Point2> from_clipper(std::span<const std::pair<std::int64_t, std::int64_t>> polygon);

}  // namespace kelvane::geo::algo::clipping
