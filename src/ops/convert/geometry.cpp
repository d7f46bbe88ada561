// An Ops to and from the geometry layer's path model, and an Ops from a 3D polyline.
#include "ops/convert/geometry.hpp"

#include <variant>

#include "geo/geometry.hpp"
#include "ops/container/ops.hpp"

namespace kelvane::ops::container {

// Only `end` is read from the node itself; arcs and curves take their remaining shape from the
// payload their category points to, which must not be null because it is dereferenced unchecked.
void append_to_geometry(geo::Geometry& g, const OpNode& n) {
    const Point3 e = n.end;
    switch (n.tag()) {
        case OpTag::MoveTo:
            g.move_to(e.x, e.y, e.z);
            break;
        case OpTag::LineTo:
            g.line_to(e.x, e.y, e.z);
            break;
        case OpTag::ArcTo: {
            const ArcData& a = *std::get<ArcTo>(n.category).data;
            g.arc_to(e.x, e.y, a.i, a.j, a.clockwise, e.z);
            break;
        }
        case OpTag::BezierTo: {
            const BezierData& b = *std::get<BezierTo>(n.category).data;
            g.bezier_to(b.control1, b.control2, e);
            break;
        }
        // No geometry command for these: a quadratic curve is dropped, so the next command starts at the
        // point before it.
        case OpTag::QuadraticBezierTo:
        // A scan is dropped along with its power bytes, so a `move_to` followed by a `scan_to`
        // leaves only the move.
        case OpTag::ScanTo:
        case OpTag::State:
        case OpTag::Marker:
            break;
    }
}

geo::Geometry Ops::to_geometry() const {
    geo::Geometry g;
    const auto cmds = commands();
    g.commands.reserve(cmds.size());
    for (const OpNode& n : cmds) append_to_geometry(g, n);
    return g;
}

namespace {

// Appends to whatever `out` already holds, which lets `ops_from_contours` call it once per
// contour.
void append_commands(Ops& out, std::span<const geo::Command> commands) {
    for (const geo::Command& c : commands) {
        const Point3 e = c.end;
        switch (c.kind) {
            case geo::Command::Kind::Move:
                out.move_to(e.x, e.y, e.z);
                break;
            case geo::Command::Kind::Line:
                out.line_to(e.x, e.y, e.z);
                break;
            case geo::Command::Kind::Arc:
                // The turn comes from the sign of the normal's z: -1 gives clockwise, while 1 or 0
                // gives counter-clockwise. The x and y of the normal and any z of the centre
                // offset are not carried over.
                out.arc_to(e.x, e.y, c.center_offset().x, c.center_offset().y, c.normal().z < 0.0, e.z);
                break;
            case geo::Command::Kind::Bezier:
                out.bezier_to(c.control1(), c.control2(), e);
                break;
        }
    }
}

}  // namespace

Ops Ops::from_geometry(const geo::Geometry& geometry) {
    Ops out;
    out.reserve(geometry.commands.size());
    append_commands(out, geometry.commands);
    // Set after the commands, so the geometry's own value stands whatever the appended moves
    // recorded.
    out.set_last_move_to(geometry.last_move_to);
    return out;
}

// Three points give one move and two lines with `move_first`, or three lines without it. A null
// `state` is skipped, and an empty `points` adds no motion.
Ops Ops::from_polyline(std::span<const Point3> points, bool move_first, const State* state) {
    Ops out;
    if (state) out.apply_state(*state);
    for (std::size_t k = 0; k < points.size(); ++k) {
        const Point3 p = points[k];
        if (k == 0 && move_first)
            out.move_to(p.x, p.y, p.z);
        else
            out.line_to(p.x, p.y, p.z);
    }
    return out;
}

}  // namespace kelvane::ops::container

namespace kelvane::ops::convert {

Ops ops_from_contours(std::span<const geo::Geometry> contours) {
    Ops out;
    std::size_t total = 0;
    for (const geo::Geometry& c : contours) total += c.commands.size();
    out.reserve(total);
    for (const geo::Geometry& c : contours) container::append_commands(out, c.commands);
    // `back()` on an empty span is undefined, hence the test first.
    out.set_last_move_to(contours.empty() ? Point3{} : contours.back().last_move_to);
    return out;
}

}  // namespace kelvane::ops::convert
