// kelvane.geo.algo.nest2d.gravity
#include "geo/algo/nest2d/gravity.hpp"

#include "python/bind/bind.hpp"
#include "python/bind/strict_pair.hpp"

namespace kelvane::python::geo::algo::nest2d {
namespace {

namespace gravity_core = ::kelvane::geo::algo::nest2d::gravity;
using Points = bind::Seq<bind::PyPoint2D>;
using PolygonList = bind::Seq<Points>;
using Groups = bind::Seq<PolygonList>;

// Written by hand because the bounds arrive as a quad that must be reshaped for the core. The axis
// is passed on as text without being checked here.
bind::Out find_max_slide(const bind::Call& a) {
    const auto [polys, others, b, sheet, axis, spacing] =
        a.get_all<PolygonList, Groups, bind::StrictQuad, Points, std::string, double>();
    // The quad keeps the order (min_x, min_y, max_x, max_y), so a 100 by 50 mm sheet at the origin
    // is (0, 0, 100, 50).
    return gravity_core::find_max_slide(polys, others, {b[0], b[1], b[2], b[3]}, sheet, axis, spacing);
}

}  // namespace

void fill_gravity(bind::Module& m) {
    m.def<find_max_slide>("find_max_slide(polys, other_polys_list, sheet_bounds, sheet_poly, axis, spacing)\n--\n\n"
        "How far a group can slide along an axis towards the minimum before it meets another group or the sheet.\n\n"
        ":param polys: The moving group's polygons.\n"
        ":param other_polys_list: The other groups.\n"
        ":param sheet_bounds: ``(min_x, min_y, max_x, max_y)`` of the sheet.\n"
        ":param sheet_poly: The sheet outline as points.\n"
        ":param axis: ``\"x\"`` or ``\"y\"``.\n"
        ":param spacing: Gap in mm kept between groups.\n"
        ":returns: The distance in mm.");
    // Needs no wrapper function: the converted arguments go to the core unchanged, and the types
    // after the function name follow the Python parameter order. Changing the core signature means
    // changing this list and the docstring too.
    m.def<bind::pure<gravity_core::apply_gravity, Groups, Points, double>>("apply_gravity(placement_groups, sheet_poly, spacing)\n--\n\n"
        "Slide placed groups down and left on a sheet, as far as the others and the sheet allow.\n\n"
        ":param placement_groups: The placed groups, each a list of polygons.\n"
        ":param sheet_poly: The sheet outline as points.\n"
        ":param spacing: Gap in mm kept between groups.\n"
        ":returns: One ``(dx, dy)`` tuple per group, in input order.");
}

}  // namespace kelvane::python::geo::algo::nest2d
