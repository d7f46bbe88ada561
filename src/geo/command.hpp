#pragma once
// One path command: a rapid move, a line, a circular (possibly spiral or helical) arc or a cubic Bézier,
// each ending at a 3D point.  A command does not store its start: that is the end of the command before
// it, and every operation here takes it as an argument.  All variants have one fixed size, so a command
// list is a flat array.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo {

struct Command {
    // The stable tag of each variant.
    enum class Kind : std::uint64_t { Move = 0, Line = 1, Arc = 2, Bezier = 3 };

    Kind kind = Kind::Move;
    Point3 end;
    Point3 p1;  // Arc: center_offset (centre minus start); Bezier: control1
    Point3 p2;  // Arc: normal of the plane (negative z is clockwise in XY); Bezier: control2

    static Command move(Point3 end) { return {Kind::Move, end, {}, {}}; }
    static Command line(Point3 end) { return {Kind::Line, end, {}, {}}; }
    static Command arc(Point3 end, Point3 center_offset, Point3 normal) {
        return {Kind::Arc, end, center_offset, normal};
    }
    static Command bezier(Point3 end, Point3 control1, Point3 control2) {
        return {Kind::Bezier, end, control1, control2};
    }

    bool is_move() const { return kind == Kind::Move; }
    bool is_arc() const { return kind == Kind::Arc; }
    bool is_bezier() const { return kind == Kind::Bezier; }
    const Point3& center_offset() const { return p1; }
    const Point3& normal() const { return p2; }
    const Point3& control1() const { return p1; }
    const Point3& control2() const { return p2; }
    bool clockwise() const { return p2.z < 0; }

    // Tags equal and every coordinate of the variant's points equal (IEEE; NaN never equal).
    bool operator==(const Command& o) const;

    // XY length from `start`; a move measures its travel, a helix or spiral its start-radius circle arc.
    double length(Point3 start) const;
    // None for a move.
    std::optional<Point3> point_at(Point3 start, double t) const;
    // Unit XY direction of travel; none for a move; (1, 0) where the direction is undefined.
    std::optional<Point2> tangent_at(Point3 start, double t) const;
    // The part from the start to t; none for a move.
    std::optional<Command> split_at_t(Point3 start, double t) const;
    // XY box; none for a move.
    std::optional<Rect> bounding_box(Point2 start) const;
    // None for a move.
    std::optional<ClosestPoint> closest_point_to(Point3 start, Point2 q) const;
    // Clears `out` and fills it with segments; an arc leaves `start` at the last emitted point.
    void linearize(Point3& start, double tolerance, std::vector<Segment3>& out) const;
};

static_assert(sizeof(Command) == 80, "a command is a tag and three 3D points");

// Upper bounds on the pieces of one command, so that a zero, denormal or NaN tolerance, or a huge curve,
// cannot ask for unbounded work.  Both are the Bézier kernel's own: the step count chosen here is the count
// emitted, and a command measures a curve as the kernel's length does.
inline constexpr std::size_t k_max_linearize_steps = 1'000'000;
inline constexpr std::size_t k_max_length_chords = std::size_t{1} << 20;

}  // namespace kelvane::geo
