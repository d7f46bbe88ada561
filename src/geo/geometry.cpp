/*
 * Builds, edits, measures and maps a path held as a flat list of commands. A command stores no
 * start, so the walks that need one carry the previous command's end along, beginning at the
 * origin. The builders append and return the geometry for chaining; those that store a true arc
 * also clear uniform_scalable, which the Bézier conversions set again. Curve mathematics is left
 * to Command and the algo and shape modules, while transform decides which arcs survive a matrix
 * and map_geometry_to_frame builds a matrix for it.
 */
#include "geo/geometry.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "geo/algo/curves/linearize.hpp"
#include "geo/shape/polygon/clean.hpp"
#include "geo/query.hpp"
#include "geo/shape/arc.hpp"
#include "lib/siphash.hpp"

namespace kelvane::geo {
namespace {

bool same(Point3 a, Point3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

bool Geometry::operator==(const Geometry& o) const {
    // The sizes are compared first because std::equal is given no end for the second range and
    // would read past a shorter list.
    return commands.size() == o.commands.size() && std::equal(commands.begin(), commands.end(), o.commands.begin()) &&
           same(last_move_to, o.last_move_to) && uniform_scalable == o.uniform_scalable;
}

Geometry& Geometry::move_to(double x, double y, double z) {
    // The other chained builders leave last_move_to alone, so close_path returns to the latest
    // Move however many lines and curves follow it.
    last_move_to = {x, y, z};
    commands.push_back(Command::move(last_move_to));
    return *this;
}

Geometry& Geometry::line_to(double x, double y, double z) {
    commands.push_back(Command::line({x, y, z}));
    return *this;
}

Geometry& Geometry::arc_to(double x, double y, double i, double j, bool clockwise, double z) {
    uniform_scalable = false;
    // The direction survives only as the sign of the normal's z, which Command::clockwise reads.
    commands.push_back(Command::arc({x, y, z}, {i, j, 0}, {0, 0, clockwise ? -1.0 : 1.0}));
    return *this;
}

Geometry& Geometry::arc_to_3d(Point3 end, Point3 center_offset, Point3 normal) {
    uniform_scalable = false;
    commands.push_back(Command::arc(end, center_offset, normal));
    return *this;
}

Geometry& Geometry::bezier_to(Point3 control1, Point3 control2, Point3 end) {
    commands.push_back(Command::bezier(end, control1, control2));
    return *this;
}

Geometry& Geometry::close_path() {
    commands.push_back(Command::line(last_move_to));
    return *this;
}

Geometry& Geometry::arc_to_as_bezier(double x, double y, double i, double j, bool clockwise, double z) {
    // Held by value, since the call appends to commands and a reference to the last element would
    // dangle once the vector grows.
    const Point3 start = commands.empty() ? last_move_to : commands.back().end;
    algo::curves::append_arc_as_beziers(start, {x, y, z}, clockwise, i, j, commands);
    return *this;
}

Geometry& Geometry::extend(const Geometry& other) {
    // By position after reserving: `other` may be this geometry, whose vector the insertion would move.
    const std::size_t n = other.commands.size();
    // Grown geometrically: an exact reserve would copy the whole list again on every append.
    const std::size_t need = commands.size() + n;
    // With 100 commands in a capacity of 100, adding one gives need = 101 and reserves max(101,
    // 200) = 200. No push_back below then reallocates, and n, fixed beforehand, ends the loop even
    // when `other` is this geometry.
    if (need > commands.capacity()) commands.reserve(std::max(need, 2 * commands.capacity()));
    for (std::size_t k = 0; k < n; ++k) commands.push_back(other.commands[k]);
    uniform_scalable = uniform_scalable && other.uniform_scalable;
    return *this;
}

Geometry& Geometry::clear() {
    commands.clear();
    uniform_scalable = true;
    return *this;
}

Geometry& Geometry::upgrade_to_scalable() {
    if (commands.empty()) return *this;
    commands = algo::curves::convert_arcs_to_beziers(commands);
    uniform_scalable = true;
    return *this;
}

Geometry& Geometry::linearize(double tolerance) {
    if (!commands.empty()) commands = algo::curves::linearize_data(commands, tolerance);
    return *this;
}

const Command* Geometry::command_at(std::int64_t index) const {
    // The sign is tested before the cast, which would turn -1 into a huge unsigned value. The
    // returned pointer refers into commands and is lost when the vector reallocates.
    if (index < 0 || static_cast<std::uint64_t>(index) >= commands.size()) return nullptr;
    return &commands[static_cast<std::size_t>(index)];
}

std::optional<Rect> Geometry::segment_bounds(std::size_t index) const {
    if (index >= commands.size()) return std::nullopt;
    return commands[index].bounding_box(start_of(index).xy());
}

std::optional<Point3> Geometry::point_at(std::size_t index, double t) const {
    if (index >= commands.size()) return std::nullopt;
    return commands[index].point_at(start_of(index), t);
}

std::optional<Point2> Geometry::tangent_at(std::size_t index, double t) const {
    if (index >= commands.size()) return std::nullopt;
    return commands[index].tangent_at(start_of(index), t);
}

Geometry Geometry::from_points(std::span<const Point3> points, bool close) {
    Geometry g;
    if (points.empty()) return g;
    g.commands.reserve(points.size() + 1);
    g.last_move_to = points[0];
    g.commands.push_back(Command::move(points[0]));
    for (std::size_t i = 1; i < points.size(); ++i) g.commands.push_back(Command::line(points[i]));
    if (close && points.size() >= 2) g.commands.push_back(Command::line(points[0]));
    return g;
}

// Line (1, 0), Move (5, 5), Line (6, 5) gives {(0, 0), (1, 0)} and {(5, 5), (6, 5)}: a path
// without an opening Move starts at the origin. Curves add only their end point, so to_polygons
// flattens them first. A Move with nothing after it still yields a run of one point.
std::vector<std::vector<Point3>> Geometry::segments() const {
    std::vector<std::vector<Point3>> out;
    std::vector<Point3> run;
    Point3 cur{};
    for (const Command& c : commands) {
        if (c.is_move()) {
            if (!run.empty()) out.push_back(std::move(run));
            run = {c.end};
        } else {
            if (run.empty()) run.push_back(cur);
            run.push_back(c.end);
        }
        cur = c.end;
    }
    if (!run.empty()) out.push_back(std::move(run));
    return out;
}

std::vector<Polygon> Geometry::to_polygons(double tolerance) const {
    Geometry flat;
    flat.commands = algo::curves::linearize_data(commands, tolerance);
    std::vector<Polygon> out;
    Polygon xy;
    for (const auto& run : flat.segments()) {
        xy.clear();
        for (const Point3& p : run) xy.push_back(p.xy());
        // A run that yields no polygon is dropped, so positions in the result need not match those
        // of the runs.
        if (auto poly = shape::polygon::get_polygon_from_points(xy, tolerance * 0.01)) out.push_back(std::move(*poly));
    }
    return out;
}

std::vector<std::size_t> Geometry::segments_in_frame(double x1, double y1, double x2, double y2) const {
    const double fx0 = std::min(x1, x2), fx1 = std::max(x1, x2);
    const double fy0 = std::min(y1, y2), fy1 = std::max(y1, y2);
    std::vector<std::size_t> out;
    Point2 start{0, 0};
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (auto b = commands[i].bounding_box(start)) {
            if (b->x_min <= fx1 && fx0 <= b->x_max && b->y_min <= fy1 && fy0 <= b->y_max) out.push_back(i);
        }
        // Advanced for a Move too, though it has no box, because the next command starts where it
        // ends.
        start = commands[i].end.xy();
    }
    return out;
}

void Geometry::convert_arcs_to_beziers() {
    // One forward pass from the origin, like every other walk over the commands.
    if (std::any_of(commands.begin(), commands.end(), [](const Command& c) { return c.is_arc(); }))
        commands = algo::curves::convert_arcs_to_beziers(commands);
    uniform_scalable = true;
}

// Compares squared column lengths. A quarter turn with scale 2 has columns (0, 2) and (-2, 0), so
// lx = ly = 4 and dot = 0, and it passes. Mirrors pass as well, since the determinant's sign plays
// no part; transform handles them separately.
bool is_uniform_transform(const Matrix4& m) {
    const double lx = m.x[0] * m.x[0] + m.x[1] * m.x[1];
    const double ly = m.y[0] * m.y[0] + m.y[1] * m.y[1];
    const double dot = m.x[0] * m.y[0] + m.x[1] * m.y[1];
    // Relative to the scale, so that a large uniform scale is not taken for a stretch by rounding.
    const double tol = 1e-9 * std::max({1.0, lx, ly});
    return std::fabs(lx - ly) <= tol && std::fabs(dot) <= tol;
}

namespace {

// An arc keeps its form under a similarity only when it lies in an XY plane.
bool planar_xy(const Command& c) { return c.normal().x == 0 && c.normal().y == 0 && c.normal().z != 0; }

}  // namespace

// Without an arc to flatten, each command maps to exactly one command and is changed in place.
// Otherwise a new list is built, because one arc can become several lines.
void Geometry::transform(const Matrix4& m) {
    if (commands.empty()) return;
    const bool uniform = is_uniform_transform(m);
    const double a = m.x[0], b = m.x[1], c = m.y[0], d = m.y[1];
    // A negative determinant reverses orientation. Mirroring y has a = 1, d = -1 and b = c = 0, so
    // -1 < 0 holds, and a clockwise arc gets cw = (true != true), which is false.
    const bool mirrors = a * d < b * c;
    const bool any_linearised = std::any_of(commands.begin(), commands.end(), [&](const Command& cmd) {
        return cmd.is_arc() && (!uniform || !planar_xy(cmd));
    });
    if (!any_linearised) {
        for (Command& cmd : commands) {
            switch (cmd.kind) {
                case Command::Kind::Move:
                case Command::Kind::Line:
                    cmd.end = m.apply(cmd.end);
                    break;
                case Command::Kind::Arc: {
                    const double ox = cmd.p1.x, oy = cmd.p1.y;
                    const bool cw = cmd.clockwise() != mirrors;
                    cmd.end = m.apply(cmd.end);
                    // The offset is a vector from start to centre, so it takes the linear part
                    // alone; the mapped start already carries the translation.
                    cmd.p1 = {a * ox + c * oy, b * ox + d * oy, 0};
                    cmd.p2 = {0, 0, cw ? -1.0 : 1.0};
                    break;
                }
                case Command::Kind::Bezier:
                    cmd.end = m.apply(cmd.end);
                    cmd.p1 = m.apply(cmd.p1);
                    cmd.p2 = m.apply(cmd.p2);
                    break;
            }
        }
    } else {
        std::vector<Command> out;
        out.reserve(commands.size());
        std::vector<Segment3> segs;
        Point3 cur{};
        for (const Command& cmd : commands) {
            if (cmd.is_arc() && (!uniform || !planar_xy(cmd))) {
                Point3 s = cur;
                // Flattened in source coordinates and mapped afterwards, so a scale of 10 also
                // makes the chords ten times longer. The start goes in as a copy, leaving cur to
                // this loop.
                shape::arc::linearize_arc(cmd.end, cmd.center_offset(), cmd.normal(), s, segs, 0.1);
                for (const Segment3& sg : segs) out.push_back(Command::line(m.apply(sg.second)));
            } else {
                Command t = cmd;
                if (t.is_arc()) {
                    const double ox = t.p1.x, oy = t.p1.y;
                    const bool cw = t.clockwise() != mirrors;
                    t.p1 = {a * ox + c * oy, b * ox + d * oy, 0};
                    t.p2 = {0, 0, cw ? -1.0 : 1.0};
                } else if (t.is_bezier()) {
                    t.p1 = m.apply(t.p1);
                    t.p2 = m.apply(t.p2);
                }
                t.end = m.apply(t.end);
                out.push_back(t);
            }
            // The source end and not the mapped one, because the next arc is flattened before the
            // matrix is applied.
            cur = cmd.end;
        }
        commands = std::move(out);
    }
    last_move_to = m.apply(last_move_to);
}

Geometry Geometry::filter(std::span<const std::uint64_t> indices) const {
    // Marking positions removes duplicates and restores list order: {3, 1, 3} keeps commands 1 and
    // 3. Command 3 then starts at the end of command 1 instead of command 2.
    std::vector<bool> keep(commands.size(), false);
    for (std::uint64_t i : indices)
        if (i < commands.size()) keep[i] = true;
    Geometry out;
    for (std::size_t i = 0; i < commands.size(); ++i)
        if (keep[i]) out.commands.push_back(commands[i]);
    return out;
}

Geometry map_geometry_to_frame(const Geometry& g, Point2 origin, Point2 p_width, Point2 p_height,
                               std::optional<double> anchor_y, std::optional<double> stable_src_height,
                               std::optional<double> anchor_x, std::optional<double> stable_src_width) {
    if (g.commands.empty()) return {};
    const Rect bb = query::get_bounding_rect_from_array(g.commands);
    const double w = stable_src_width ? *stable_src_width : bb.x_max - bb.x_min;
    const double h = stable_src_height ? *stable_src_height : bb.y_max - bb.y_min;
    // Written as a negated >= so that a NaN extent is rejected too; w and h are divisors below.
    if (!(w >= k_length_tolerance) || !(h >= k_length_tolerance)) return {};
    const double ax = anchor_x ? *anchor_x : bb.x_min;
    const double ay = anchor_y ? *anchor_y : bb.y_min;
    // F·S·T: translate the anchor to the origin, scale the source extent to 1, span the frame.
    const Point2 ex = p_width - origin, ey = p_height - origin;
    Matrix4 m;
    m.x = {ex.x / w, ex.y / w, 0, 0};
    m.y = {ey.x / h, ey.y / h, 0, 0};
    m.z = {0, 0, 1, 0};
    // Puts the anchor on the origin of the frame. With a box from x = 10 to 30, origin (0, 0),
    // p_width (100, 0) and an upright p_height, the x scale is 100 / 20 = 5 and the shift -5 * 10
    // = -50, so 10 lands on 0 and 30 on 100.
    m.w = {origin.x - (ex.x / w) * ax - (ey.x / h) * ay, origin.y - (ex.y / w) * ax - (ey.y / h) * ay, 0, 1};
    Geometry out = g;
    out.transform(m);
    return out;
}

std::uint64_t hash_commands(std::span<const Command> commands) {
    SipHasher13 h(0, 0);
    // +0.0 for −0.0, so that values that compare equal hash equally.
    auto f = [&h](double v) { h.write_f64(v == 0.0 ? 0.0 : v); };
    auto p = [&f](const Point3& q) {
        f(q.x);
        f(q.y);
        f(q.z);
    };
    for (const Command& c : commands) {
        h.write_u64(static_cast<std::uint64_t>(c.kind));
        // Moves and Lines leave p1 and p2 out, as those points mean nothing there. The tag,
        // written first, fixes how many values follow: three for a Line, nine for an arc.
        if (c.is_arc() || c.is_bezier()) {
            p(c.p1);
            p(c.p2);
        }
        p(c.end);
    }
    return h.finish();
}

double path_distance(std::span<const Command> commands) {
    double total = 0;
    Point3 cur{};
    for (const Command& c : commands) {
        // Command::length would measure a Move's travel, so Moves are skipped here but still
        // advance cur.
        if (!c.is_move()) total += c.length(cur);
        cur = c.end;
    }
    return total;
}

bool is_closed(std::span<const Command> commands, double squared_bound) {
    if (commands.size() < 2 || !commands.front().is_move()) return false;
    const Point3 d = commands.back().end - commands.front().end;
    // To accept gaps under 0.1, pass 0.01. The comparison is strict, so a bound of 0 rejects even
    // an exact closure. Moves in between go unnoticed.
    return d.x * d.x + d.y * d.y + d.z * d.z < squared_bound;
}

void flip_x(std::span<Command> commands) {
    for (Command& c : commands) {
        c.end.x = -c.end.x;
        if (c.is_arc()) {
            c.p1.x = -c.p1.x;
            // Mirroring reverses the turn. A counter-clockwise arc with end (1, 1) and offset (1,
            // 0) becomes a clockwise one with end (-1, 1) and offset (-1, 0).
            c.p2.z = -c.p2.z;
        } else if (c.is_bezier()) {
            c.p1.x = -c.p1.x;
            c.p2.x = -c.p2.x;
        }
    }
}

void flip_y(std::span<Command> commands) {
    for (Command& c : commands) {
        c.end.y = -c.end.y;
        if (c.is_arc()) {
            c.p1.y = -c.p1.y;
            c.p2.z = -c.p2.z;
        } else if (c.is_bezier()) {
            // For a Bézier p2 is a control point and not a normal, so its y is negated and its z
            // kept.
            c.p1.y = -c.p1.y;
            c.p2.y = -c.p2.y;
        }
    }
}

}  // namespace kelvane::geo
