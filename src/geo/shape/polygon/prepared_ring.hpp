#pragma once
// One polygon prepared for many containment queries, answering exactly as is_point_in_polygon.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::shape::polygon {

// The ring's box first, then only the edges whose y-range holds the query's y (the on-edge test and the
// even-odd count of is_point_in_polygon see no other edge), found through y-buckets.  A ring with a
// non-finite coordinate keeps the plain scan.  Borrows the ring: it must outlive this value.
class PreparedRing {
public:
    // About `edges_per_bucket` edges to a y-bucket (at least one bucket): fewer buckets are quicker to
    // make and slower to query, with the same answers.
    explicit PreparedRing(std::span<const Point2> ring, std::size_t edges_per_bucket = 1);
    // is_point_in_polygon(ring, p.x, p.y): a point on the boundary is inside.
    bool contains(Point2 p) const;
    // Whether p lies inside the ring's box (false below 3 vertices): a cheap test before contains.
    bool in_box(Point2 p) const { return p.x >= box_.x_min && p.x <= box_.x_max && p.y >= box_.y_min && p.y <= box_.y_max; }
    // The ring's box (infinite for a non-finite coordinate; x_min > x_max below 3 vertices).
    const Rect& box() const { return box_; }

private:
    std::size_t bucket_of(double y) const;

    std::span<const Point2> ring_;
    bool indexed_ = false;
    Rect box_{1.0, 1.0, 0.0, 0.0};  // empty until the ring has 3 vertices
    std::size_t buckets_ = 1;
    double bucket_scale_ = 0.0;
    std::vector<std::uint32_t> start_;  // edges_[start_[b] .. start_[b + 1]) lie in bucket b
    std::vector<std::uint32_t> edges_;  // edge k runs from vertex k - 1 to vertex k
};

}  // namespace kelvane::geo::shape::polygon
