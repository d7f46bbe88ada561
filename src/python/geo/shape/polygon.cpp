// kelvane.geo.shape.polygon
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/clean.hpp"
#include "geo/shape/polygon/containment.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polygon/styles.hpp"
#include "geo/shape/polygon/transform.hpp"

#include <cmath>

#include "python/bind/bind.hpp"
#include "python/bind/strict_pair.hpp"
#include "python/geo/shape/register.hpp"

namespace kelvane::python::geo::shape {
namespace {

namespace core = ::kelvane::geo::shape::polygon;
using bind::PointListView;
using bind::PolygonsArg;
using bind::StrictPair;
using core::CornerType;
using core::EndStyle;
using core::JoinStyle;
using Points = bind::Seq<bind::PyPoint2D>;

// (t, (x, y), squared distance)
bind::Ref closest_to_py(const std::optional<core::ClosestPoint>& c) {
    if (!c) return bind::none();
    return bind::tuple_of(c->t, c->point, c->distance_sq);
}

// A polygon, or None (the optional converter is declared before the vector one).
bind::Ref polygon_or_none(const std::optional<::kelvane::geo::Polygon>& p) {
    return p ? bind::to_py(*p) : bind::none();
}

KV_FASTCALL(apply_minimum_curvature) {
    static const bind::Sig<2> sig{"apply_minimum_curvature", {"polygon", "r_min"}};
    bind::Args a(sig, args, nargs, kwnames);
    auto polygon = a.get<PointListView>(0);
    return core::apply_minimum_curvature(polygon, a.get<double>(1));
}

KV_FASTCALL(clean_polygon) {
    static const bind::Sig<2> sig{"clean_polygon", {"polygon", "tolerance"}, 1};
    bind::Args a(sig, args, nargs, kwnames);
    auto polygon = a.get<PointListView>(0);
    return polygon_or_none(core::clean_polygon(polygon, a.get_optional<double>(1).value_or(1e-6)));
}

KV_FASTCALL(find_entry_edges) {
    static const bind::Sig<3> sig{"find_entry_edges", {"polygon", "boundaries", "dist_tol"}, 2};
    bind::Args a(sig, args, nargs, kwnames);
    auto polygon = a.get<PointListView>(0);
    auto boundaries = a.get<bind::Seq<Points>>(1);
    return core::find_entry_edges(polygon, boundaries, a.get<double>(2, 1.0));
}

KV_FASTCALL(find_polygon_corners) {
    static const bind::Sig<3> sig{"find_polygon_corners", {"polygon", "corner_type", "threshold_deg"}, 1};
    bind::Args a(sig, args, nargs, kwnames);
    auto polygon = a.get<PointListView>(0);
    auto corner_type = a.get<CornerType>(1, CornerType::Concave);
    return core::find_polygon_corners(polygon, corner_type, a.get<double>(2, 90.0));
}

KV_FASTCALL(flip_polygon) {
    static const bind::Sig<3> sig{"flip_polygon", {"polygon", "flip_h", "flip_v"}};
    bind::Args a(sig, args, nargs, kwnames);
    auto polygon = a.get<PointListView>(0);
    const bool h = a.get<bool>(1);
    return core::flip_polygon(polygon, h, a.get<bool>(2));
}

KV_FASTCALL(flip_polygons) {
    static const bind::Sig<3> sig{"flip_polygons", {"polygons", "flip_h", "flip_v"}};
    bind::Args a(sig, args, nargs, kwnames);
    const bool h = a.get<bool>(1);
    const bool v = a.get<bool>(2);
    return core::flip_polygons(a.get<PolygonsArg>(0), h, v);
}

KV_FASTCALL(get_polygon_area) {
    static const bind::Sig<1> sig{"get_polygon_area", {"polygon"}};
    bind::Args a(sig, args, nargs, kwnames);
    return core::signed_area(a.get<PointListView>(0));
}

KV_FASTCALL(get_polygon_bounds) {
    static const bind::Sig<1> sig{"get_polygon_bounds", {"polygon"}};
    bind::Args a(sig, args, nargs, kwnames);
    return core::get_polygon_bounds(a.get<PointListView>(0));
}

KV_FASTCALL(get_polygon_boundary_distance) {
    static const bind::Sig<2> sig{"get_polygon_boundary_distance", {"a", "b"}};
    bind::Args a(sig, args, nargs, kwnames);
    auto pa = a.get<PointListView>(0);
    auto pb = a.get<PointListView>(1);
    return core::get_polygon_boundary_distance(pa, pb);
}

KV_FASTCALL(get_polygon_centroid) {
    static const bind::Sig<1> sig{"get_polygon_centroid", {"polygon"}};
    bind::Args a(sig, args, nargs, kwnames);
    return core::get_polygon_centroid(a.get<PointListView>(0));
}

KV_FASTCALL(get_polygon_closest_point) {
    static const bind::Sig<3> sig{"get_polygon_closest_point", {"polygon", "x", "y"}};
    bind::Args a(sig, args, nargs, kwnames);
    auto polygon = a.get<PointListView>(0);
    const double x = a.get<double>(1);
    return closest_to_py(core::get_polygon_closest_point(polygon, x, a.get<double>(2)));
}

KV_FASTCALL(get_polygon_from_points) {
    static const bind::Sig<2> sig{"get_polygon_from_points", {"points", "tolerance"}, 1};
    bind::Args a(sig, args, nargs, kwnames);
    auto points = a.get<PointListView>(0);
    return polygon_or_none(core::get_polygon_from_points(points, a.get_optional<double>(1).value_or(1e-6)));
}

KV_FASTCALL(get_polygons_closest_point) {
    static const bind::Sig<3> sig{"get_polygons_closest_point", {"polygons", "x", "y"}};
    bind::Args a(sig, args, nargs, kwnames);
    const double x = a.get<double>(1);
    const double y = a.get<double>(2);
    const auto c = core::get_polygons_closest_point(a.get<PolygonsArg>(0), x, y);
    if (!c) return bind::none();
    return bind::tuple_of(c->index, c->t, c->point, c->distance_sq);
}

KV_FASTCALL(get_polygon_convex_hull) {
    static const bind::Sig<1> sig{"get_polygon_convex_hull", {"polygon"}};
    bind::Args a(sig, args, nargs, kwnames);
    return core::get_polygon_convex_hull(a.get<PointListView>(0));
}

KV_FASTCALL(get_polygon_edges) {
    static const bind::Sig<1> sig{"get_polygon_edges", {"polygon"}};
    bind::Args a(sig, args, nargs, kwnames);
    return core::get_polygon_edges(a.get<PointListView>(0));
}

KV_FASTCALL(get_polygon_signed_area) {
    static const bind::Sig<1> sig{"get_polygon_signed_area", {"polygon"}};
    bind::Args a(sig, args, nargs, kwnames);
    return core::signed_area(a.get<PointListView>(0));
}

KV_FASTCALL(get_polygons_difference) {
    static const bind::Sig<2> sig{"get_polygons_difference", {"poly1", "poly2"}};
    bind::Args a(sig, args, nargs, kwnames);
    auto p1 = a.get<PointListView>(0);
    auto p2 = a.get<PointListView>(1);
    return core::get_polygons_difference(p1, p2);
}

KV_FASTCALL(get_polygons_group_difference) {
    static const bind::Sig<2> sig{"get_polygons_group_difference", {"subject", "clip"}};
    bind::Args a(sig, args, nargs, kwnames);
    auto subject = a.get<PolygonsArg>(0);
    auto clip = a.get<PolygonsArg>(1);
    return core::get_polygons_group_difference(subject, clip);
}

KV_FASTCALL(get_polygons_group_intersection) {
    static const bind::Sig<2> sig{"get_polygons_group_intersection", {"subject", "clip"}};
    bind::Args a(sig, args, nargs, kwnames);
    auto subject = a.get<PolygonsArg>(0);
    auto clip = a.get<PolygonsArg>(1);
    return core::get_polygons_group_intersection(subject, clip);
}

KV_FASTCALL(get_polygons_intersection) {
    static const bind::Sig<2> sig{"get_polygons_intersection", {"poly1", "poly2"}};
    bind::Args a(sig, args, nargs, kwnames);
    auto p1 = a.get<PointListView>(0);
    auto p2 = a.get<PointListView>(1);
    return core::get_polygons_intersection(p1, p2);
}

KV_FASTCALL(get_polygons_union) {
    static const bind::Sig<1> sig{"get_polygons_union", {"polygons"}};
    bind::Args a(sig, args, nargs, kwnames);
    return core::get_polygons_union(a.get<PolygonsArg>(0));
}

KV_FASTCALL(get_signed_boundary_distance) {
    static const bind::Sig<2> sig{"get_signed_boundary_distance", {"point", "polygons"}};
    bind::Args a(sig, args, nargs, kwnames);
    const auto point = a.get<StrictPair>(0);
    return core::get_signed_boundary_distance(point, a.get<bind::Seq<bind::Seq<StrictPair>>>(1));
}

KV_FASTCALL(is_point_inside_polygon) {
    static const bind::Sig<2> sig{"is_point_inside_polygon", {"point", "polygon"}};
    bind::Args a(sig, args, nargs, kwnames);
    const auto point = a.get<StrictPair>(0);
    return core::is_point_in_polygon(a.get<PointListView>(1), point.x, point.y);
}

KV_FASTCALL(is_point_strictly_inside_polygon) {
    static const bind::Sig<2> sig{"is_point_strictly_inside_polygon", {"point", "polygon"}};
    bind::Args a(sig, args, nargs, kwnames);
    const auto point = a.get<StrictPair>(0);
    return core::is_point_strictly_inside_polygon(a.get<PointListView>(1), point.x, point.y);
}

KV_FASTCALL(normalize_polygons) {
    static const bind::Sig<1> sig{"normalize_polygons", {"polygons"}};
    bind::Args a(sig, args, nargs, kwnames);
    auto [shifted, min] = core::normalize_polygons(a.get<PolygonsArg>(0));
    return bind::tuple_of(bind::to_py(shifted), min.x, min.y);
}

KV_FASTCALL(offset_polygon) {
    static const bind::Sig<3> sig{"offset_polygon", {"polygon", "offset", "join_style"}, 2};
    bind::Args a(sig, args, nargs, kwnames);
    auto polygon = a.get<PointListView>(0);
    const double offset = a.get<double>(1);
    return core::offset_polygon(polygon, offset, a.get<JoinStyle>(2, JoinStyle::Miter));
}

KV_FASTCALL(offset_polyline) {
    static const bind::Sig<4> sig{"offset_polyline", {"polyline", "offset", "join_style", "end_style"}, 2};
    bind::Args a(sig, args, nargs, kwnames);
    auto polyline = a.get<PointListView>(0);
    const double offset = a.get<double>(1);
    const auto join = a.get<JoinStyle>(2, JoinStyle::Miter);
    return core::offset_polyline(polyline, offset, join, a.get<EndStyle>(3, EndStyle::Round));
}

KV_FASTCALL(do_polygons_intersect) {
    static const bind::Sig<3> sig{"do_polygons_intersect", {"p1", "p2", "min_area"}, 2};
    bind::Args a(sig, args, nargs, kwnames);
    auto p1 = a.get<PointListView>(0);
    auto p2 = a.get<PointListView>(1);
    return core::do_polygons_intersect(p1, p2, a.get<double>(2, 0.0));
}

KV_FASTCALL(resample_polygon) {
    static const bind::Sig<2> sig{"resample_polygon", {"polygon", "spacing"}};
    bind::Args a(sig, args, nargs, kwnames);
    auto polygon = a.get<PointListView>(0);
    const double spacing = a.get<double>(1);
    // Each edge asks for ceil(length / spacing) samples: only a positive finite spacing means that.
    if (!(spacing > 0.0) || !std::isfinite(spacing))
        bind::raise(PyExc_ValueError, "spacing must be a positive finite number");
    return core::resample_polygon(polygon, spacing);
}

KV_FASTCALL(get_polygon_heading_at) {
    static const bind::Sig<2> sig{"get_polygon_heading_at", {"polygon", "vertex"}};
    bind::Args a(sig, args, nargs, kwnames);
    auto polygon = a.get<PointListView>(0);
    return core::get_polygon_heading_at(polygon, a.get<StrictPair>(1));
}

KV_FASTCALL(rotate_polygon) {
    static const bind::Sig<2> sig{"rotate_polygon", {"polygon", "angle"}};
    bind::Args a(sig, args, nargs, kwnames);
    auto polygon = a.get<PointListView>(0);
    return core::rotate_polygon(polygon, a.get<double>(1));
}

KV_FASTCALL(rotate_polygons) {
    static const bind::Sig<2> sig{"rotate_polygons", {"polygons", "angle"}};
    bind::Args a(sig, args, nargs, kwnames);
    const double angle = a.get<double>(1);
    return core::rotate_polygons(a.get<PolygonsArg>(0), angle);
}

KV_FASTCALL(scale_polygon) {
    static const bind::Sig<3> sig{"scale_polygon", {"polygon", "scale", "scale_y"}, 2};
    bind::Args a(sig, args, nargs, kwnames);
    auto polygon = a.get<PointListView>(0);
    const double scale = a.get<double>(1);
    return core::scale_polygon(polygon, scale, a.get_optional<double>(2).value_or(scale));
}

KV_FASTCALL(translate_polygon) {
    static const bind::Sig<3> sig{"translate_polygon", {"polygon", "dx", "dy"}};
    bind::Args a(sig, args, nargs, kwnames);
    auto polygon = a.get<PointListView>(0);
    const double dx = a.get<double>(1);
    return core::translate_polygon(polygon, dx, a.get<double>(2));
}

KV_FASTCALL(translate_polygons) {
    static const bind::Sig<3> sig{"translate_polygons", {"polygons", "dx", "dy"}};
    bind::Args a(sig, args, nargs, kwnames);
    const double dx = a.get<double>(1);
    const double dy = a.get<double>(2);
    return core::translate_polygons(a.get<PolygonsArg>(0), dx, dy);
}

constexpr const char* k_find_entry_edges_doc =
    "find_entry_edges(polygon, boundaries, dist_tol=1.0)\n--\n\n"
    "Find edges of *polygon* that are not collinear with any edge of\nthe given *boundaries*.\n\n"
    "An edge is considered collinear when its midpoint lies within\n*dist_tol* of any boundary edge.  "
    "Returns the starting vertex indices\nof all non-collinear (entry) edges.\n\n"
    ":param polygon:   Input polygon as a list of ``(x, y)`` vertices.\n"
    ":param boundaries: List of boundary polygons (pocket + islands).\n"
    ":param dist_tol:   Distance tolerance in mm.\n"
    ":returns: List of vertex indices (0-based) of entry edges.";

constexpr const char* k_get_polygon_heading_at_doc =
    "get_polygon_heading_at(polygon, vertex)\n--\n\n"
    "Outward-facing heading angle (radians) at the vertex of a closed polygon.\n\n"
    "Finds the polygon edge closest to the vertex, then returns the angle\n"
    "of the outward-facing normal via ``atan2``.\n\n"
    "CCW winding \u2192 right normal (outward).\nCW winding  \u2192 left normal  (outward).\n\n"
    ":param polygon: Closed polygon as a list of ``(x, y)`` vertices.\n"
    ":param vertex:  Query vertex ``(x, y)``.\n"
    ":returns: Heading angle in radians in ``[-\u03c0, \u03c0]``.";

}  // namespace

void register_polygon(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.shape.polygon", nullptr);

    static bind::EnumType join_style(
        "kelvane.geo.shape.polygon.JoinStyle",
        "Corner join style for polygon offset operations.\n\n"
        "- ``JoinStyle.MITER``: Extends edges until they meet (default).\n"
        "- ``JoinStyle.ROUND``: Adds a circular arc at the corner.\n"
        "- ``JoinStyle.SQUARE``: Extends edges by the offset distance.",
        {{"MITER", 0}, {"ROUND", 1}, {"SQUARE", 2}});
    static bind::EnumType end_style(
        "kelvane.geo.shape.polygon.EndStyle",
        "End-cap style for open-path (polyline) offset operations.\n\n"
        "- ``EndStyle.BUTT``: Ends squared off without extension.\n"
        "- ``EndStyle.SQUARE``: Ends extended by the offset distance.\n"
        "- ``EndStyle.ROUND``: Ends capped with a semicircular arc (default).",
        {{"BUTT", 0}, {"SQUARE", 1}, {"ROUND", 2}});
    static bind::EnumType corner_type(
        "kelvane.geo.shape.polygon.CornerType",
        "Which corner type to find in ``find_polygon_corners``.\n\n"
        "- ``CornerType.CONVEX``: convex corners (interior angle < 180\u00b0).\n"
        "- ``CornerType.CONCAVE``: concave / reflex corners (default).",
        {{"CONVEX", 0}, {"CONCAVE", 1}});
    bind::EnumSlot<JoinStyle>::type = &join_style;
    bind::EnumSlot<EndStyle>::type = &end_style;
    bind::EnumSlot<CornerType>::type = &corner_type;
    join_style.add_to(m);
    end_style.add_to(m);
    corner_type.add_to(m);

    m.def("apply_minimum_curvature", apply_minimum_curvature, "apply_minimum_curvature(polygon, r_min)\n--\n\n");
    m.def("clean_polygon", clean_polygon, "clean_polygon(polygon, tolerance=None)\n--\n\n");
    m.def("find_entry_edges", find_entry_edges, k_find_entry_edges_doc);
    m.def("find_polygon_corners", find_polygon_corners,
          "find_polygon_corners(polygon, corner_type=..., threshold_deg=90.0)\n--\n\n");
    // Room for does_path_sweep_intersect_polygon, does_polygon_enclose_circle and flip_polygon_numpy.
    m.def("flip_polygon", flip_polygon, "flip_polygon(polygon, flip_h, flip_v)\n--\n\n");
    // Room for flip_polygons_numpy.
    m.def("flip_polygons", flip_polygons, "flip_polygons(polygons, flip_h, flip_v)\n--\n\n");
    m.def("get_polygon_area", get_polygon_area, "get_polygon_area(polygon)\n--\n\n");
    // Room for get_circle_polygon.
    m.def("get_polygon_bounds", get_polygon_bounds, "get_polygon_bounds(polygon)\n--\n\n");
    m.def("get_polygon_boundary_distance", get_polygon_boundary_distance,
          "get_polygon_boundary_distance(a, b)\n--\n\n");
    m.def("get_polygon_centroid", get_polygon_centroid, "get_polygon_centroid(polygon)\n--\n\n");
    m.def("get_polygon_closest_point", get_polygon_closest_point, "get_polygon_closest_point(polygon, x, y)\n--\n\n");
    m.def("get_polygon_from_points", get_polygon_from_points,
          "get_polygon_from_points(points, tolerance=None)\n--\n\n");
    // Room for get_polygon_vertex_centroid.
    m.def("get_polygons_closest_point", get_polygons_closest_point,
          "get_polygons_closest_point(polygons, x, y)\n--\n\n");
    // Room for get_polyline_swept_polygon and get_segment_swept_polygon.
    m.def("get_polygon_convex_hull", get_polygon_convex_hull, "get_polygon_convex_hull(polygon)\n--\n\n");
    m.def("get_polygon_edges", get_polygon_edges, "get_polygon_edges(polygon)\n--\n\n");
    // Room for get_polygon_group_bounds and get_polygon_perimeter.
    m.def("get_polygon_signed_area", get_polygon_signed_area, "get_polygon_signed_area(polygon)\n--\n\n");
    m.def("get_polygons_difference", get_polygons_difference, "get_polygons_difference(poly1, poly2)\n--\n\n");
    m.def("get_polygons_group_difference", get_polygons_group_difference,
          "get_polygons_group_difference(subject, clip)\n--\n\n");
    m.def("get_polygons_group_intersection", get_polygons_group_intersection,
          "get_polygons_group_intersection(subject, clip)\n--\n\n");
    m.def("get_polygons_intersection", get_polygons_intersection, "get_polygons_intersection(poly1, poly2)\n--\n\n");
    m.def("get_polygons_union", get_polygons_union, "get_polygons_union(polygons)\n--\n\n");
    m.def("get_signed_boundary_distance", get_signed_boundary_distance,
          "get_signed_boundary_distance(point, polygons)\n--\n\n");
    // Room for is_almost_equal and is_path_confined_to_boundary.
    m.def("is_point_inside_polygon", is_point_inside_polygon, "is_point_inside_polygon(point, polygon)\n--\n\n");
    m.def("is_point_strictly_inside_polygon", is_point_strictly_inside_polygon,
          "is_point_strictly_inside_polygon(point, polygon)\n--\n\n");
    // Room for is_polygon_clockwise, is_polygon_convex, get_miter_offset_intersection and
    // normalize_polygons_numpy.
    m.def("normalize_polygons", normalize_polygons, "normalize_polygons(polygons)\n--\n\n");
    m.def("offset_polygon", offset_polygon, "offset_polygon(polygon, offset, join_style=...)\n--\n\n");
    m.def("offset_polyline", offset_polyline,
          "offset_polyline(polyline, offset, join_style=..., end_style=...)\n--\n\n");
    // Room for point_in_polygon_numpy, get_point_line_distance and the measures of arrays up to
    // polygons_intersect_numpy.
    m.def("do_polygons_intersect", do_polygons_intersect, "do_polygons_intersect(p1, p2, min_area=0.0)\n--\n\n");
    m.def("resample_polygon", resample_polygon, "resample_polygon(polygon, spacing)\n--\n\n");
    m.def("get_polygon_heading_at", get_polygon_heading_at, k_get_polygon_heading_at_doc);
    // Room for walk_polygon_from_point, walk_polygon_vertices and rotate_polygon_numpy.
    m.def("rotate_polygon", rotate_polygon, "rotate_polygon(polygon, angle)\n--\n\n");
    // Room for rotate_polygons_numpy.
    m.def("rotate_polygons", rotate_polygons, "rotate_polygons(polygons, angle)\n--\n\n");
    m.def("scale_polygon", scale_polygon, "scale_polygon(polygon, scale, scale_y=None)\n--\n\n");
    // Room for to_clipper_numpy, translate_bounds and translate_polygon_numpy.
    m.def("translate_polygon", translate_polygon, "translate_polygon(polygon, dx, dy)\n--\n\n");
    // Room for translate_polygons_numpy.
    m.def("translate_polygons", translate_polygons, "translate_polygons(polygons, dx, dy)\n--\n\n");
    // Room for transform_polygons.

    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::shape
