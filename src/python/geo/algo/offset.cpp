// kelvane.geo.algo.offset
#include "geo/algo/offset.hpp"

#include "python/bind/bind.hpp"
#include "python/geo/geometry.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace offset_core = ::kelvane::geo::algo::offset;
using bind::PyPoint2D;  // a point: any 2- or 3-sequence (z dropped)
using offset_core::JoinStyle;
// Point lists of (x, y) tuples and lists of them; the solid path takes any 2- or 3-item point.
using Points = bind::Seq<PyPoint2D>;
using PointLists = bind::Seq<Points>;

// The Geometry is copied out of its shared handle, so the core works on a value of its own and the
// caller's object keeps its outline. The Python order is step, max_passes, min_area, while the
// core wants max_passes before step. With step 3, a 20 by 20 square gives insets with sides 14, 8
// and 2.
bind::Out concentric_offsets(const bind::Call& a) {
    const ::kelvane::geo::Geometry g = *a.get<bind::Shared<::kelvane::geo::Geometry>>(0);
    const double step = a.get<double>(1);
    const std::size_t max_passes = a.get<std::size_t>(2, 10);
    const double min_area = a.get<double>(3, 1.0);
    std::vector<::kelvane::geo::Geometry> passes = offset_core::concentric_offsets(g, max_passes, step, min_area);
    std::vector<bind::Ref> out;
    out.reserve(passes.size());
    // Each pass is moved into its own Python object, so the passes vector holds only moved-from
    // geometries after this loop.
    for (auto& p : passes) out.push_back(wrap_geometry(std::move(p)));
    return out;
}

// The three required arguments are read together and the optional join style at position 3 on its
// own, because it needs a fallback. The sign of the offset applies to the material: with mitred
// corners, growing a 20 by 20 outline with a 10 by 10 hole by 1 gives a 22 by 22 outline and an 8
// by 8 hole.
bind::Out offset_contour_group(const bind::Call& a) {
    const auto [solid, holes, offset] = a.get_all<bind::Seq<bind::PyPoint2D>, PointLists, double>();
    return offset_core::offset_contour_group(solid, holes, a.get<JoinStyle>(3, JoinStyle::Miter), offset);
}

// Python passes the radius before the obstacles and the core takes it last. A 100 by 100 boundary
// with radius 3 and no obstacles leaves a 94 by 94 region, so the area is 8836.
bind::Out compute_inset_region(const bind::Call& a) {
    const auto [boundary, radius, obstacles] = a.get_all<Points, double, PointLists>();
    return offset_core::compute_inset_region(boundary, obstacles, radius);
}

}  // namespace

void fill_offset(bind::Module& m) {
    // The defaults 10 and 1.0 stand both in this text and in the wrapper's get calls, so a change
    // has to be made in both places.
    m.def<concentric_offsets>("concentric_offsets(geom, step, max_passes=10, min_area=1.0)\n--\n\n"
        "Successive insets of a geometry's outline, step apart, outermost first, until max_passes or an area below min_area.\n\n"
        ":param geom: The Geometry (copied).\n"
        ":param step: Distance between insets in mm.\n"
        ":param max_passes: Largest number of insets.\n"
        ":param min_area: Smallest area in mm² an inset must keep.\n"
        ":returns: A list of new Geometry objects.");
    // Bound without a wrapper, since the arguments match the core's order and none has a default.
    m.def<bind::pure<offset_core::find_deepest_cores, PointLists, double>>(
        "find_deepest_cores(regions, step_over)\n--\n\n"
        "The point deepest inside a region set, found by insetting step_over at a time.\n\n"
        ":param regions: List of region polygons.\n"
        ":param step_over: Inset step in mm.\n"
        ":returns: A list of zero or one ``(x, y)`` tuples.");
    m.def<offset_contour_group>("offset_contour_group(solid_path, hole_paths, offset, join_style=...)\n--\n\n"
        "Offset an outline with its holes as one region (positive grows).\n\n"
        ":param solid_path: The outer outline as points.\n"
        ":param hole_paths: The hole polygons.\n"
        ":param offset: Offset distance in mm.\n"
        ":param join_style: A JoinStyle member (MITER by default).\n"
        ":returns: A list of polygons.");
    m.def<compute_inset_region>("compute_inset_region(boundary, radius, obstacles)\n--\n\n"
        "The region a tool centre may reach: the boundary shrunk by the radius, minus the obstacles grown by it.\n\n"
        ":param boundary: Boundary polygon as ``(x, y)`` points in mm.\n"
        ":param radius: Tool radius in mm.\n"
        ":param obstacles: List of obstacle polygons.\n"
        ":returns: ``(polygons, area)`` with the area in mm².");
}

}  // namespace kelvane::python::geo::algo
