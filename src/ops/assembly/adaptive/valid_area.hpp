#pragma once
// The region where the tool centre may stand: inside at least one counter-clockwise ring (a shell) and
// inside no other ring (zero or negative signed area: a hole), the boundary counting as inside.  Rings
// of fewer than 3 vertices are ignored, and no ring admits nothing.
#include <span>
#include <vector>

#include "geo/shape/polygon/prepared_ring.hpp"
#include "geo/types.hpp"

namespace kelvane::ops::assembly::adaptive {

using geo::Point2;
using geo::Polygon;

// The rings classified once; with `prepared` each ring is also indexed for many queries (the answers are
// the same either way).  Borrows the rings: they must outlive this value.
class ValidArea {
public:
    explicit ValidArea(std::span<const Polygon> rings, bool prepared = false);
    bool contains(Point2 p) const;
    bool empty() const { return rings_.empty(); }

private:
    struct Ring {
        std::span<const Point2> points;
        geo::Rect box;
        bool shell = false;
    };
    bool ring_contains(std::size_t i, Point2 p) const;

    std::vector<Ring> rings_;
    std::vector<geo::shape::polygon::PreparedRing> prepared_;  // empty, or one per ring
};

// One query without preparation.
bool point_in_valid_area(Point2 p, std::span<const Polygon> rings);

}  // namespace kelvane::ops::assembly::adaptive
