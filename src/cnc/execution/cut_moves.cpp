/*
 * Tells how much of a tool's footprint is still uncut at a given depth. Reading turns newly
 * appended commands into straight segments, and a query subtracts the swept bands of those
 * segments from a slightly shrunken circle. A query knows only what has been read, so new commands
 * must be read first.
 */
#include "cnc/execution/cut_moves.hpp"

#include <algorithm>
#include <limits>

#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/circle_polygon.hpp"
#include "geo/shape/polygon/sweep.hpp"

namespace kelvane::cnc::execution {
namespace {

namespace poly = geo::shape::polygon;

// An empty group leaves the limits at inverted infinities, so near() is then false for finite
// moves. The box test may accept a move that misses the shape, which costs a sweep but does not
// change the area.
struct Bounds {
    double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
    double max_x = -min_x, max_y = -min_x;

    explicit Bounds(const geo::PolygonGroup& rings) {
        for (const geo::Polygon& ring : rings)
            for (const geo::Point2& q : ring) {
                min_x = std::min(min_x, q.x), max_x = std::max(max_x, q.x);
                min_y = std::min(min_y, q.y), max_y = std::max(max_y, q.y);
            }
    }

    // Whether the band of radius r around a-b may reach inside.
    bool near(geo::Point2 a, geo::Point2 b, double r) const {
        return std::min(a.x, b.x) - r <= max_x && std::max(a.x, b.x) + r >= min_x &&
               std::min(a.y, b.y) - r <= max_y && std::max(a.y, b.y) + r >= min_y;
    }
};

}  // namespace

// The read position and last point persist between calls, so the sequence may only grow. Other
// moves still update the point: line to B, arc to C, line to D records C-D, not B-D.
void CutMoves::read(const ops::Ops& out) {
    const auto commands = out.commands();
    for (; read_ < commands.size(); ++read_) {
        const ops::OpNode& c = commands[read_];
        if (!c.is_moving()) continue;
        if (at_ && c.tag() == ops::OpTag::LineTo) segments_.emplace_back(*at_, c.end);
        at_ = c.end;
    }
}

double CutMoves::uncut_footprint(geo::Point2 p, double z, double r) const {
    constexpr double k_touch = 0.005;  // mm: a footprint that grazes stock by less is clear
    constexpr std::size_t k_footprint_points = 256;
    constexpr std::size_t k_moves_per_cut = 32;
    geo::PolygonGroup left{poly::get_circle_polygon(p, r - k_touch, k_footprint_points)};
    Bounds bounds(left);
    std::vector<geo::Point2> path;
    last_swept_ = 0;
    // Takes the band of the path gathered so far off what is left; true once nothing is.
    const auto cut_path = [&] {
        if (path.size() >= 2) {
            last_swept_ += path.size() - 1;
            const geo::PolygonGroup band = poly::get_polyline_swept_polygon(path, r);
            left = poly::get_polygons_group_difference(left, band);
            bounds = Bounds(left);
        }
        path.clear();
        return left.empty();
    };
    for (const auto& [a, b] : segments_) {
        const geo::Point2 a2{a.x, a.y}, b2{b.x, b.y};
        // The higher end decides: at z = -2 a move from -2 up to -1 is left out. Skipping a move
        // also closes the path gathered so far.
        if (std::max(a.z, b.z) > z + 1e-9 || !bounds.near(a2, b2, r)) {
            if (cut_path()) return 0;
            continue;
        }
        // Exact comparison is enough, since consecutive segments copy the same stored point; a
        // difference means a jump, which must not be swept.
        if (path.empty() || path.back().x != a2.x || path.back().y != a2.y) {
            if (cut_path()) return 0;
            path.push_back(a2);
        }
        path.push_back(b2);
        // A continuous run of 70 nearby moves is taken off as bands of 32, 32 and 6.
        if (path.size() > k_moves_per_cut) {
            if (cut_path()) return 0;
            path.push_back(b2);  // the next band goes on from here: its end disc joins the two
        }
    }
    cut_path();
    double area = 0;
    // Signed areas let a ring of opposite direction, such as a hole, count against its outline.
    for (const geo::Polygon& ring : left) area += poly::signed_area(ring);
    return std::max(area, 0.0);
}

}  // namespace kelvane::cnc::execution
