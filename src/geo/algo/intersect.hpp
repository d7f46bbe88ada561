#pragma once
// Yes-or-no crossing tests on command lists (curves through their chords at 0.1 mm) and the nearest hit of
// a ray with a polygon or a segment.  Only x and y take part; nothing here fails.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "geo/command.hpp"

namespace kelvane::geo::algo::intersect {

// The chords of one drawing command, with the command's index and the XY box of the chord ends.
struct RowSegments {
    std::vector<Segment3> segments;
    std::size_t row = 0;
    Point2 min;
    Point2 max;
};

// One row per command that yields a chord (moves and chordless commands give none); the first command
// starts at the origin, every other at the end of the command before it.
std::vector<RowSegments> precompute_cmd_segments(std::span<const Command> commands);

// Whether a chord of `a` meets a chord of `b`.  Only chords whose boxes meet are tested (long rows pair their
// chords through trees of chord boxes, so two arcs of a million chords each cost about their chord
// counts); parallel and collinear chord pairs never count.  With
// `same_path` the lists are one path tested against itself: each pair of distinct commands once, the joint
// of consecutive commands ignored, and touches at chord ends counted only with `fail_on_t_junction`.
bool data_intersect(std::span<const Command> a, std::span<const Command> b, bool same_path,
                    bool fail_on_t_junction);

// Each subpath (from a move to the next) against itself; the whole list when it holds no move.  Subpaths
// are never tested against each other, and commands before the first move are not tested.
bool check_self_intersection_from_array(std::span<const Command> commands, bool fail_on_t_junction);

// The hit nearest to the origin (beyond it) over every edge, the closing edge included; none when nothing is
// hit or the polygon is empty.  The direction need not be a unit vector.
std::optional<Point2> get_ray_polygon_intersection(std::span<const Point2> polygon, Point2 origin,
                                                   Point2 direction);
// The hit of the ray with the segment a-b, its ends included; none behind or at the origin, or parallel.
std::optional<Point2> get_ray_line_intersection(Point2 origin, Point2 direction, Point2 a, Point2 b);

}  // namespace kelvane::geo::algo::intersect
