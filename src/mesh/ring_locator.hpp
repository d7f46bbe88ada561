#pragma once
// Point containment in fixed rings, answered through horizontal bands of edges so that many queries
// against a large ring stay cheap.  Every answer equals locate_point_in_polygon's.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/types.hpp"

namespace kelvane::mesh {

// One ring.  A band holds every edge whose y range meets it, so the edges that can hold a query
// point or cross its +x ray are all in the point's band; the others cannot change the answer.  Of a
// band's edges, one lying clear to the left or right of the query (by a margin far above the rounding of
// the crossing's x) is settled without the division: it cannot hold the point, and its crossing is known
// to be left or right of it.
class RingLocator {
public:
    RingLocator() = default;
    // Keeps a view of the ring, which must outlive the locator.
    explicit RingLocator(std::span<const geo::Point2> ring);

    geo::shape::polygon::PointLocation locate(double x, double y) const;
    // Inside or on an edge.
    bool contains(double x, double y) const {
        return locate(x, y) != geo::shape::polygon::PointLocation::Outside;
    }
    const geo::Rect& bounds() const { return bounds_; }

private:
    // Edge k runs from p = ring[k - 1] (ring[m - 1] for k = 0) to r = ring[k].  Every rounded crossing x
    // of the +x ray with it lies within [lo, hi] (the edge's x range widened by a margin; -inf, +inf
    // where the coordinates leave the range the margin covers).
    struct Edge {
        geo::Point2 p, r;
        double lo, hi;
    };
    static Edge settled_edge(geo::Point2 p, geo::Point2 r);
    std::size_t band_of(double y) const;

    std::span<const geo::Point2> ring_;
    geo::Rect bounds_;
    double y0_ = 0, scale_ = 0;
    std::size_t bands_ = 0;
    std::vector<Edge> edge_;
    std::vector<std::uint32_t> start_;  // edges of band b: edges_[start_[b] .. start_[b + 1])
    std::vector<std::uint32_t> edges_;
};

// The rings of a pocket's holes: whether a point lies inside or on any of them.  Holes are found
// through a coarse grid of their bounding boxes.
class HoleLocator {
public:
    explicit HoleLocator(std::span<const geo::Polygon> holes);
    bool in_any(double x, double y) const;

private:
    std::vector<RingLocator> rings_;
    geo::Rect bounds_;
    std::size_t nx_ = 0, ny_ = 0;
    double sx_ = 0, sy_ = 0;
    std::vector<std::uint32_t> start_, cell_holes_;
};

}  // namespace kelvane::mesh
