// kelvane.geo.algo.fillet
#include "geo/algo/fillet.hpp"

#include <numbers>

#include "geo/shape/arc.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace fillet_core = ::kelvane::geo::algo::fillet;
using ::kelvane::geo::Polygon;
using Points = bind::Seq<bind::PyPoint2D>;
using Polygons = bind::Seq<Points>;

// The arguments shared by the searching functions: (arc, boundary, obstacles=None, radius, margin),
// with the obstacle boxes computed once and the arc's turn sign as the side of both ends.
struct Search {
    std::vector<::kelvane::geo::Point2> arc, boundary;
    // Empty when the argument is omitted or None, so the functions below need no separate case for
    // a missing obstacle list.
    std::vector<Polygon> obstacles;
    // Derived from obstacles, so it must be recomputed if they change; left empty when the
    // constructor is told to skip it.
    std::vector<::kelvane::geo::Rect> bounds;
    // side follows the convention of the docstrings: +1 is left and -1 right.
    double radius = 3.0, margin = 0.0, side = 1.0;

    // Members are initialised in the order they are declared, which here is also the argument
    // order, so the first bad argument is the one reported. The defaults handed to a.get for
    // radius and margin are the effective ones and have to agree with the 3.0 and 0.0 in the
    // docstring signatures.
    explicit Search(const bind::Call& a, bool with_bounds = true)
        : arc(a.get<Points>(0)),
          boundary(a.get<Points>(1)),
          obstacles(a.get_optional<Polygons>(2).value_or(std::vector<Polygon>{})),
          radius(a.get<double>(3, 3.0)),
          margin(a.get<double>(4, 0.0)) {
        if (with_bounds) bounds = ::kelvane::geo::shape::polygon::compute_polygon_bounds(obstacles);
        // Needs the converted arc, so it runs in the body. Callers pass the one value for both the
        // start and the end side.
        side = ::kelvane::geo::shape::arc::get_polyline_turn_sign(arc);
    }
};

// Python takes reverse last, the core takes it first. The other arguments are converted into
// locals beforehand, which leaves reverse as the last conversion and keeps errors in argument
// order.
bind::Out create_fillet_polyline(const bind::Call& a) {
    const auto p = a.get<bind::PyPoint2D>(0);
    const auto dir = a.get<bind::PyPoint2D>(1);
    const double radius = a.get<double>(2);
    const double sweep = a.get<double>(3);
    const double side = a.get<double>(4);
    fillet_core::Fillet f = fillet_core::create_fillet_polyline(a.get<bool>(5), p, dir, radius, sweep, side);
    // The centre is copied and the vertices are moved, since f is not used again; the pair becomes
    // the (centre, vertices) result.
    return std::pair{f.center, std::move(f.vertices)};
}

// Unlike the Search functions, the two sides come from the caller and may differ. C++ leaves the
// evaluation order of call arguments open, so no more than one conversion, here end_side, is
// written inside the call itself.
bind::Out append_end_fillets(const bind::Call& a) {
    const auto polyline = a.get<Points>(0);
    const double radius = a.get<double>(1);
    const double sweep = a.get<double>(2);
    const double start_side = a.get<double>(3);
    return fillet_core::append_end_fillets(polyline, radius, sweep, start_side, a.get<double>(4));
}

// Gives the span, not a filleted curve; fillet_arc_ends is the function that trims and adds the
// fillets. Registered twice below, under two names.
bind::Out trim_to_safe_fillet_span(const bind::Call& a) {
    const Search s(a);
    return fillet_core::trim_to_safe_fillet_span(s.arc, s.boundary, s.obstacles, s.bounds, s.radius, s.margin, s.side,
                                          s.side);
}

// Passes no side, unlike the other three searches: this core function takes just the arc, the
// boundaries, the boxes and the two distances.
bind::Out fillet_arc_ends(const bind::Call& a) {
    const Search s(a);
    return fillet_core::fillet_arc_ends(s.arc, s.boundary, s.obstacles, s.bounds, s.radius, s.margin);
}

// Meant for an arc where fillets at both ends do not fit. It hands over the same values as
// trim_to_safe_fillet_span, with both sides still given because either end may be the one that is
// filleted.
bind::Out try_fillet_one_end(const bind::Call& a) {
    const Search s(a);
    return fillet_core::try_fillet_one_end(s.arc, s.boundary, s.obstacles, s.bounds, s.radius, s.margin, s.side, s.side);
}

// The radius argument is the upper limit of the search, not the radius of the result. Failure
// shows as an empty polyline, where trim_to_safe_fillet_span gives None and fillet_arc_ends the
// unchanged arc, so callers have to test for it differently.
bind::Out get_descending_radius_fillet(const bind::Call& a) {
    const Search s(a, false);  // the native search computes its own boxes
    return fillet_core::get_descending_radius_fillet(s.arc, s.boundary, s.obstacles, s.radius, s.margin, s.side, s.side);
}

}  // namespace

// The five functions built on Search share its positions: curve, boundary, obstacles, radius,
// margin. Their parameter names differ from one docstring to the next, but the order and the
// defaults may not, since Search reads by index.
void fill_fillet(bind::Module& m) {
    m.def<create_fillet_polyline>(
        "create_fillet_polyline(p, dir, radius, sweep_angle, side, reverse)\n--\n\n"
        "Circular arc of `radius` tangent to `dir` at `p`.\n\n"
        ":param side: +1 left, -1 right.\n"
        ":param reverse: leave p against dir instead of along it.\n"
        ":param p: Tangent point ``(x, y)``.\n"
        ":param dir: Unit direction ``(dx, dy)`` at p.\n"
        ":param radius: Fillet radius in mm.\n"
        ":param sweep_angle: Sweep of the arc in radians.\n"
        ":return: (centre, vertices), the vertices starting at p.");
    m.def<append_end_fillets>(
        "append_end_fillets(polyline, radius, sweep_angle, start_side, end_side)\n--\n\n"
        "Fillet both ends of an open polyline.\n\n"
        ":param start_side: +1 left, -1 right.\n:param end_side: +1 left, -1 right."
        "\n\n:param polyline: Open polyline as ``(x, y)`` points in mm.\n"
        ":param radius: Fillet radius in mm.\n"
        ":param sweep_angle: Sweep of each fillet arc in radians.");
    m.def<trim_to_safe_fillet_span>(
        "trim_to_safe_fillet_span(polyline, outer_boundary, inner_obstacles=None, radius=3.0, margin=0.0)\n--\n\n"
        "Longest sub-span whose quarter-turn end fillets avoid the boundary and the obstacles.\n\n"
        ":param margin: Extra clearance past tangency.\n"
        ":param polyline: The polyline as ``(x, y)`` points in mm.\n"
        ":param outer_boundary: Boundary polygon the fillets stay inside.\n"
        ":param inner_obstacles: Optional obstacle polygons the fillets keep out of.\n"
        ":param radius: Fillet radius in mm.\n"
        ":return: (enter, exit), or None.");
    m.def<fillet_arc_ends>(
        "fillet_arc_ends(arc, pocket_boundary, islands=None, tool_radius=3.0, wall_margin=0.0)\n--\n\n"
        "Trim the arc to its safe span and fillet both ends; the arc unchanged when none fits.\n\n"
        ":param wall_margin: Extra clearance past tangency."
        "\n\n:param arc: The arc as ``(x, y)`` points in mm.\n"
        ":param pocket_boundary: Boundary polygon the fillets stay inside.\n"
        ":param islands: Optional island polygons the fillets keep out of.\n"
        ":param tool_radius: Fillet radius in mm.");
    // The same wrapper under a second name and with other parameter names. The extra 1 sets this
    // instantiation apart from the one registered above, so each can carry its own name and
    // docstring.
    m.def<trim_to_safe_fillet_span, 1>(
        "find_safe_sweep_end(arc, pocket_boundary, islands=None, tool_radius=3.0, wall_margin=0.0)\n--\n\n"
        "The safe span of the arc, as trim_to_safe_fillet_span.\n\n"
        ":param wall_margin: Extra clearance past tangency.\n"
        ":param arc: The arc as ``(x, y)`` points in mm.\n"
        ":param pocket_boundary: Boundary polygon the fillets stay inside.\n"
        ":param islands: Optional island polygons the fillets keep out of.\n"
        ":param tool_radius: Fillet radius in mm.\n"
        ":return: (enter, exit), or None.");
    m.def<try_fillet_one_end>(
        "try_fillet_one_end(arc, outer_boundary, inner_obstacles=None, radius=3.0, margin=0.0)\n--\n\n"
        "Try a fillet at just one end of an arc when both ends don't fit.\n\n"
        ":param margin: Extra clearance past tangency."
        "\n\n:param arc: The arc as ``(x, y)`` points in mm.\n"
        ":param outer_boundary: Boundary polygon the fillet stays inside.\n"
        ":param inner_obstacles: Optional obstacle polygons the fillet keeps out of.\n"
        ":param radius: Fillet radius in mm.");
    m.def<get_descending_radius_fillet>(
        "get_descending_radius_fillet(arc, outer_boundary, inner_obstacles=None, radius=3.0, margin=0.0)\n--\n\n"
        "Try fillets at descending radii until one fits.\n\n"
        ":param margin: Extra clearance past tangency.\n"
        ":param arc: The arc as ``(x, y)`` points in mm.\n"
        ":param outer_boundary: Boundary polygon the fillets stay inside.\n"
        ":param inner_obstacles: Optional obstacle polygons the fillets keep out of.\n"
        ":param radius: Largest fillet radius tried, in mm.\n"
        ":return: the filleted arc; empty when nothing fits.");
}

}  // namespace kelvane::python::geo::algo
