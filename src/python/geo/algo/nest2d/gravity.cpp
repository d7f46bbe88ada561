// kelvane.geo.algo.nest2d.gravity
#include "geo/algo/nest2d/gravity.hpp"

#include "python/bind/bind.hpp"
#include "python/bind/strict_pair.hpp"

namespace kelvane::python::geo::algo::nest2d {
namespace {

namespace core = ::kelvane::geo::algo::nest2d::gravity;
using Points = bind::Seq<bind::PyPoint2D>;
using Polygons = bind::Seq<Points>;
using Groups = bind::Seq<Polygons>;

bind::Out find_max_slide(const bind::Call& a) {
    const auto [polys, others, b, sheet, axis, spacing] =
        a.get_all<Polygons, Groups, bind::StrictQuad, Points, std::string, double>();
    return core::find_max_slide(polys, others, {b[0], b[1], b[2], b[3]}, sheet, axis, spacing);
}

bind::Out apply_gravity(const bind::Call& a) {
    const auto [groups, sheet, spacing] = a.get_all<Groups, Points, double>();
    return core::apply_gravity(groups, sheet, spacing);
}

}  // namespace

void fill_gravity(bind::Module& m) {
    m.def<find_max_slide>("find_max_slide(polys, other_polys_list, sheet_bounds, sheet_poly, axis, spacing)\n--\n\n");
    m.def<apply_gravity>("apply_gravity(placement_groups, sheet_poly, spacing)\n--\n\n");
}

}  // namespace kelvane::python::geo::algo::nest2d
