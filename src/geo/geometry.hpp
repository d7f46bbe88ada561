#pragma once
// The path container: ordered commands, the point a close_path returns to, and whether the path can be
// scaled without turning its arcs into something else.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geo/command.hpp"
#include "geo/matrix.hpp"

namespace kelvane::geo {

struct Geometry {
    std::vector<Command> commands;
    Point3 last_move_to{};  // target of close_path
    bool uniform_scalable = true;  // cleared by the arc builders

    // Same commands (Command ==), equal last_move_to coordinates and equal flags.
    bool operator==(const Geometry& o) const;

    Geometry& move_to(double x, double y, double z);
    Geometry& line_to(double x, double y, double z);
    // Centre offset (i, j, 0); normal (0, 0, -1) when clockwise, else (0, 0, 1).
    Geometry& arc_to(double x, double y, double i, double j, bool clockwise, double z);
    Geometry& arc_to_3d(Point3 end, Point3 center_offset, Point3 normal);
    Geometry& bezier_to(Point3 control1, Point3 control2, Point3 end);
    // Always appends a Line to last_move_to.
    Geometry& close_path();
    // The XY arc from the current point (the last end, or last_move_to before any command) to (x, y, z)
    // about start + (i, j), as cubic Béziers; uniform_scalable and last_move_to are kept.
    Geometry& arc_to_as_bezier(double x, double y, double i, double j, bool clockwise, double z);
    // Appends copies of the commands of `other`, which may be this geometry (it then appears twice);
    // the result is uniformly scalable only when both were.  last_move_to is kept.
    Geometry& extend(const Geometry& other);
    // Drops every command and sets uniform_scalable; last_move_to is kept, so close_path still returns there.
    Geometry& clear();
    // Every arc becomes cubic Béziers and uniform_scalable is set; an empty geometry is left as it is.
    Geometry& upgrade_to_scalable();
    // Arcs and curves become lines at step `tolerance` (positive); uniform_scalable is kept.
    Geometry& linearize(double tolerance);

    // A Move to the first point and Lines to the rest; with `close` and two or more points a Line back.
    static Geometry from_points(std::span<const Point3> points, bool close);

    // Runs of connected end points; a Move starts a new run.
    std::vector<std::vector<Point3>> segments() const;
    // One polygon per run that yields one, after linearising curves at `tolerance`.
    std::vector<Polygon> to_polygons(double tolerance) const;
    // Ascending indices of the commands whose boxes meet the rectangle of the two corners.
    std::vector<std::size_t> segments_in_frame(double x1, double y1, double x2, double y2) const;
    // Every arc becomes cubic Béziers; sets uniform_scalable.
    void convert_arcs_to_beziers();
    // (outer polygons, island polygons).
    // In place; also maps last_move_to.  A similarity keeps planar arcs; anything else linearises them.
    void transform(const Matrix4& m);
    // The commands at the given positions (ascending, as a sorted list or any order; duplicates once),
    // in their order; positions beyond the end are ignored.  last_move_to (0, 0, 0), flag true.
    Geometry filter(std::span<const std::uint64_t> indices) const;

    // end of the last command, or (0, 0, 0).
    Point3 last_point() const { return commands.empty() ? Point3{} : commands.back().end; }
    bool empty() const { return commands.empty(); }

    // Command indexing: positions count from the start; a negative position or one at or past the end
    // names no command.
    // The command at `index`, or null.
    const Command* command_at(std::int64_t index) const;
    // Where command `index` starts: the origin for the first, else the end of the one before (index <= size).
    Point3 start_of(std::size_t index) const { return index == 0 ? Point3{} : commands[index - 1].end; }
    // The XY box of command `index` from its start; none past the end or for a move.
    std::optional<Rect> segment_bounds(std::size_t index) const;
    // The point of command `index` at parameter t; none past the end.
    std::optional<Point3> point_at(std::size_t index, double t) const;
    // The XY unit direction of command `index` at parameter t; none past the end or where it has none.
    std::optional<Point2> tangent_at(std::size_t index, double t) const;
};

// Whether the matrix's XY block is a similarity (equal column lengths and orthogonal columns).
bool is_uniform_transform(const Matrix4& m);

// Maps the geometry's bounding box (or the stable source size and anchors) onto the parallelogram
// origin, p_width, p_height.  An empty geometry or a source extent below 1e-9 gives an empty geometry.
Geometry map_geometry_to_frame(const Geometry& g, Point2 origin, Point2 p_width, Point2 p_height,
                               std::optional<double> anchor_y, std::optional<double> stable_src_height,
                               std::optional<double> anchor_x, std::optional<double> stable_src_width);

// The value hash of the commands: SipHash-1-3 (zero key) over, per command, the tag, the second and third
// points of arcs and Béziers, then the end, each little-endian; −0.0 is hashed as +0.0.
std::uint64_t hash_commands(std::span<const Command> commands);

// XY length of all commands but moves, walking from the origin.
double path_distance(std::span<const Command> commands);

// At least two commands, the first a Move, and the squared 3D distance of first and last end below bound.
bool is_closed(std::span<const Command> commands, double squared_bound);

// Mirror of the raw coordinates in x (or y): ends, arc offsets and Bézier controls; arcs' normal z flips.
void flip_x(std::span<Command> commands);
void flip_y(std::span<Command> commands);

}  // namespace kelvane::geo
