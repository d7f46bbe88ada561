// kelvane.geo.shape.polygon3d
#include "geo/shape/polygon3d/polygon3d.hpp"
#include "geo/shape/polygon3d/polyline3d.hpp"
#include "geo/shape/polygon3d/walk.hpp"

#include "python/bind/bind.hpp"
#include "python/bind/point3_list.hpp"
#include "python/geo/records.hpp"

namespace kelvane::python::geo::shape {
namespace {

namespace core = ::kelvane::geo::shape::polygon3d;
// Lenient point lists name the argument in their TypeErrors; the strict polygon readers do not.
using Points = bind::Point3List;
using Strict = bind::Unnamed<bind::StrictPolygon3>;
using StrictList = bind::Unnamed<bind::StrictPolygons3>;
using bind::PyPoint3D;

bind::Out walked(std::expected<::kelvane::geo::Point3, core::WalkError>&& r) {
    if (!r) bind::raise(PyExc_ValueError, core::message(r.error()));
    return *r;
}

bind::Out deduplicate_polyline_3d(const bind::Call& a) { return core::deduplicate_polyline_3d(a.get<Points>(0)); }

bind::Out fillet_polyline_3d(const bind::Call& a) {
    auto polyline = a.get<Points>(0);
    const double radius = a.get<double>(1);
    polyline.settle();
    return core::fillet_polyline_3d(polyline, radius);
}

bind::Out get_polygons_closest_point_3d(const bind::Call& a) {
    const auto [x, y, z] = std::tuple{a.get<double>(1), a.get<double>(2), a.get<double>(3)};
    return core::get_polygons_closest_point_3d(a.get<StrictList>(0), {x, y, z});
}

bind::Out get_polygons_union_3d(const bind::Call& a) { return core::get_polygons_union_3d(a.get<StrictList>(0)); }

bind::Out walk_along_polygon_3d(const bind::Call& a) {
    auto [polygon, start, forward, distance] = a.get_all<Points, PyPoint3D, bool, double>();
    polygon.settle();
    return walked(core::walk_along_polygon_3d(polygon, start, forward, distance));
}

bind::Out walk_along_polyline_3d(const bind::Call& a) {
    auto [polyline, start, forward, distance] = a.get_all<Points, PyPoint3D, bool, double>();
    polyline.settle();
    return walked(core::walk_along_polyline_3d(polyline, start, forward, distance));
}

bind::Out get_polygons_intersection_3d(const bind::Call& a) {
    const auto [subject, clip] = a.get_all<Strict, Strict>();
    return core::get_polygons_intersection_3d(subject, clip);
}

bind::Out get_polygons_difference_3d(const bind::Call& a) {
    const auto [subject, clip] = a.get_all<Strict, Strict>();
    return core::get_polygons_difference_3d(subject, clip);
}

bind::Out get_polygons_group_intersection_3d(const bind::Call& a) {
    const auto [subject, clip] = a.get_all<StrictList, StrictList>();
    return core::get_polygons_group_intersection_3d(subject, clip);
}

bind::Out get_polygons_group_difference_3d(const bind::Call& a) {
    const auto [subject, clip] = a.get_all<StrictList, StrictList>();
    return core::get_polygons_group_difference_3d(subject, clip);
}

bind::Out offset_polygon_3d(const bind::Call& a) {
    const double offset = a.get<double>(1);
    return core::offset_polygon_3d(a.get<Strict>(0), offset);
}

bind::Out offset_polyline_3d(const bind::Call& a) {
    auto polyline = a.get<Points>(0);
    const double distance = a.get<double>(1);
    const bool closed = a.get<bool>(2, false);
    polyline.settle();
    return core::offset_polyline_3d(polyline, distance, closed);
}

bind::Out get_polygon_perimeter_3d(const bind::Call& a) { return core::get_polygon_perimeter_3d(a.get<Points>(0)); }
bind::Out get_polygon_area_3d(const bind::Call& a) { return core::get_polygon_area_3d(a.get<Points>(0)); }
bind::Out get_polygon_signed_area_3d(const bind::Call& a) {
    return core::get_polygon_signed_area_3d(a.get<Points>(0));
}
bind::Out get_polygon_bounds_3d(const bind::Call& a) { return core::get_polygon_bounds_3d(a.get<Points>(0)); }
bind::Out get_polygon_group_bounds_3d(const bind::Call& a) {
    return core::get_polygon_group_bounds_3d(a.get<StrictList>(0));
}
bind::Out get_polygon_centroid_3d(const bind::Call& a) { return core::get_polygon_centroid_3d(a.get<Points>(0)); }
bind::Out get_polygon_edges_3d(const bind::Call& a) { return core::get_polygon_edges_3d(a.get<Points>(0)); }
bind::Out get_polygon_convex_hull_3d(const bind::Call& a) {
    return core::get_polygon_convex_hull_3d(a.get<Points>(0));
}
bind::Out get_polyline_end_tangent_3d(const bind::Call& a) {
    return core::get_polyline_end_tangent_3d(a.get<Points>(0));
}

bind::Out translate_polygon_3d(const bind::Call& a) {
    auto [polygon, dx, dy] = a.get_all<Points, double, double>();
    const double dz = a.get<double>(3, 0.0);
    polygon.settle();
    return core::translate_polygon_3d(polygon, dx, dy, dz);
}

bind::Out translate_polygons_3d(const bind::Call& a) {
    const double dx = a.get<double>(1), dy = a.get<double>(2), dz = a.get<double>(3, 0.0);
    return core::translate_polygons_3d(a.get<StrictList>(0), dx, dy, dz);
}

bind::Out scale_polygon_3d(const bind::Call& a) {
    auto [polygon, scale] = a.get_all<Points, double>();
    const double sy = a.get_optional<double>(2).value_or(scale);
    const double sz = a.get_optional<double>(3).value_or(scale);
    polygon.settle();
    return core::scale_polygon_3d(polygon, scale, sy, sz);
}

bind::Out flip_polygon_3d(const bind::Call& a) {
    auto polygon = a.get<Points>(0);
    const bool h = a.get<bool>(1, false), v = a.get<bool>(2, false), z = a.get<bool>(3, false);
    return core::flip_polygon_3d(polygon, h, v, z);  // flags run no Python code
}

bind::Out flip_polygons_3d(const bind::Call& a) {
    const bool h = a.get<bool>(1, false), v = a.get<bool>(2, false), z = a.get<bool>(3, false);
    return core::flip_polygons_3d(a.get<StrictList>(0), h, v, z);
}

bind::Out rotate_polygon_3d(const bind::Call& a) {
    auto polygon = a.get<Points>(0);
    const double angle = a.get<double>(1);
    polygon.settle();
    return core::rotate_polygon_3d(polygon, angle);
}

bind::Out rotate_polygons_3d(const bind::Call& a) {
    const double angle = a.get<double>(1);
    return core::rotate_polygons_3d(a.get<StrictList>(0), angle);
}

bind::Out resample_polyline_3d(const bind::Call& a) {
    auto [points, max_segment_length, is_closed] = a.get_all<Points, double, bool>();
    points.settle();
    if (!(max_segment_length > 0.0)) bind::raise(PyExc_ValueError, "max_segment_length must be positive");
    std::vector<::kelvane::geo::Point3> out;
    core::resample_polyline_3d(points, is_closed, out, max_segment_length);
    return bind::to_py(out);
}

}  // namespace

void fill_polygon3d(bind::Module& m) {
    m.def<deduplicate_polyline_3d>("deduplicate_polyline_3d(polyline)\n--\n\n");
    m.def<fillet_polyline_3d>("fillet_polyline_3d(polyline, radius)\n--\n\n");
    m.def<get_polygons_closest_point_3d>("get_polygons_closest_point_3d(polygons, x, y, z)\n--\n\n");
    m.def<get_polygons_union_3d>("get_polygons_union_3d(polygons)\n--\n\n");
    m.def<walk_along_polygon_3d>("walk_along_polygon_3d(polygon, start, forward, distance)\n--\n\n");
    m.def<walk_along_polyline_3d>("walk_along_polyline_3d(polyline, start, forward, distance)\n--\n\n");
    m.def<get_polygons_intersection_3d>("get_polygons_intersection_3d(poly1, poly2)\n--\n\n");
    m.def<get_polygons_difference_3d>("get_polygons_difference_3d(poly1, poly2)\n--\n\n");
    m.def<get_polygons_group_intersection_3d>("get_polygons_group_intersection_3d(subject, clip)\n--\n\n");
    m.def<get_polygons_group_difference_3d>("get_polygons_group_difference_3d(subject, clip)\n--\n\n");
    m.def<offset_polygon_3d>("offset_polygon_3d(polygon, offset)\n--\n\n");
    m.def<offset_polyline_3d>("offset_polyline_3d(polyline, distance, closed=False)\n--\n\n");
    m.def<get_polygon_perimeter_3d>("get_polygon_perimeter_3d(polygon)\n--\n\n");
    m.def<get_polygon_area_3d>("get_polygon_area_3d(polygon)\n--\n\n");
    m.def<get_polygon_signed_area_3d>("get_polygon_signed_area_3d(polygon)\n--\n\n");
    m.def<get_polygon_bounds_3d>("get_polygon_bounds_3d(polygon)\n--\n\n");
    m.def<get_polygon_group_bounds_3d>("get_polygon_group_bounds_3d(polygons)\n--\n\n");
    m.def<get_polygon_centroid_3d>("get_polygon_centroid_3d(polygon)\n--\n\n");
    m.def<get_polygon_edges_3d>("get_polygon_edges_3d(polygon)\n--\n\n");
    m.def<get_polygon_convex_hull_3d>("get_polygon_convex_hull_3d(polygon)\n--\n\n");
    m.def<get_polyline_end_tangent_3d>("get_polyline_end_tangent_3d(polyline)\n--\n\n");
    m.def<translate_polygon_3d>("translate_polygon_3d(polygon, dx, dy, dz=0.0)\n--\n\n");
    m.def<translate_polygons_3d>("translate_polygons_3d(polygons, dx, dy, dz=0.0)\n--\n\n");
    m.def<scale_polygon_3d>("scale_polygon_3d(polygon, scale, scale_y=None, scale_z=None)\n--\n\n");
    m.def<flip_polygon_3d>("flip_polygon_3d(polygon, flip_h=False, flip_v=False, flip_z=False)\n--\n\n");
    m.def<flip_polygons_3d>("flip_polygons_3d(polygons, flip_h=False, flip_v=False, flip_z=False)\n--\n\n");
    m.def<rotate_polygon_3d>("rotate_polygon_3d(polygon, angle)\n--\n\n");
    m.def<rotate_polygons_3d>("rotate_polygons_3d(polygons, angle)\n--\n\n");
    m.def<resample_polyline_3d>("resample_polyline_3d(points, max_segment_length, is_closed)\n--\n\n");
}

}  // namespace kelvane::python::geo::shape
