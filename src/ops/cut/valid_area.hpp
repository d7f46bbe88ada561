#pragma once
// The region where the tool centre may stand: inside at least one counter-clockwise ring (a shell) and
// inside no other ring (zero or negative signed area: a hole), the boundary counting as inside.  Rings
// of fewer than 3 vertices are ignored, and no ring admits nothing.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geo/shape/polygon/prepared_ring.hpp"
#include "geo/types.hpp"

namespace kelvane::ops::cut {

using geo::Point2;
using geo::Polygon;

// The rings classified once; with `prepared` each ring is also indexed for many queries, a grid over the
// rings' boxes lists the rings a query must test, and a point deep inside a disk far from a ring's edges
// takes the ring's answer at the disk's centre (the answers are the same either way).  Borrows the
// rings: they must outlive this value.
class ValidArea {
public:
    explicit ValidArea(std::span<const Polygon> rings, bool prepared = false);
    bool contains(Point2 p) const;
    // Whether p lies in the area or within `d` of it: inside, or in a hole with an edge of that hole
    // within d, or outside every shell with an edge of one within d.  For rings that neither overlap nor
    // cross (as the clipping layer gives them) that is the distance to the area.
    bool within(Point2 p, double d) const;

    // A disk inside a hole, clear of its edges: contains() is false at every point strictly inside it.
    struct Disk {
        Point2 centre;
        double radius_sq = 0;
        bool holds(Point2 p) const {
            const double dx = p.x - centre.x, dy = p.y - centre.y;
            return dx * dx + dy * dy < radius_sq;
        }
    };
    // Such a disk holding p, when p lies in one (prepared areas only): later points in it need no test.
    std::optional<Disk> hole_disk_at(Point2 p) const;
    bool empty() const { return rings_.empty(); }

private:
    struct Ring {
        std::span<const Point2> points;
        geo::Rect box;
        bool shell = false;
        // A disk far from every edge of the ring (prepared rings only; radius_sq 0: none): every point in it
        // has the ring's answer at its centre.
        Point2 centre;
        double radius_sq = 0;
        bool centre_inside = false;
    };
    void find_disk(std::size_t i);
    bool ring_contains(std::size_t i, Point2 p) const;
    bool ring_has_edge_within(std::size_t i, Point2 p, double d) const;
    template <class Indices>
    bool answer(const Indices& candidates, Point2 p) const;
    template <class Indices>
    bool answer_within(const Indices& candidates, Point2 p, double d) const;
    void build_grid();
    // The cell column (row) of a coordinate: monotone, clamped to the grid.
    std::size_t column(double x) const;
    std::size_t row(double y) const;

    std::vector<Ring> rings_;
    std::vector<geo::shape::polygon::PreparedRing> prepared_;  // empty, or one per ring
    // The grid over the finite boxes: cell (i, j) lists the rings whose box meets it, holes first; rings with
    // a non-finite box are listed in every cell.  Empty: every query tests every ring.
    std::size_t columns_ = 0, rows_ = 0;
    geo::Rect extent_{};
    double column_scale_ = 0, row_scale_ = 0;
    std::vector<std::uint32_t> cell_start_;  // cell c lists cell_rings_[cell_start_[c] .. cell_start_[c + 1])
    std::vector<std::uint32_t> cell_rings_;
};

// One query without preparation.
bool point_in_valid_area(Point2 p, std::span<const Polygon> rings);

}  // namespace kelvane::ops::cut
