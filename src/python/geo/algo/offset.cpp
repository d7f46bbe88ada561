// kelvane.geo.algo.offset
#include "geo/algo/offset.hpp"

#include "python/bind/bind.hpp"
#include "python/fill.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace core = ::kelvane::geo::algo::offset;
using bind::Pair;
using core::JoinStyle;
// Point lists of (x, y) tuples and lists of them; the solid path takes any 2- or 3-item point.
using Points = bind::Seq<Pair>;
using PointLists = bind::Seq<Points>;

bind::Out find_deepest_cores(const bind::Call& a) {
    const auto [regions, step_over] = a.get_all<PointLists, double>();
    return core::find_deepest_cores(regions, step_over);
}

bind::Out offset_contour_group(const bind::Call& a) {
    const auto [solid, holes, offset] = a.get_all<bind::Seq<bind::PyPoint2D>, PointLists, double>();
    return core::offset_contour_group(solid, holes, a.get<JoinStyle>(3, JoinStyle::Miter), offset);
}

bind::Out compute_inset_region(const bind::Call& a) {
    const auto [boundary, radius, obstacles] = a.get_all<Points, double, PointLists>();
    return core::compute_inset_region(boundary, obstacles, radius);
}

}  // namespace

void fill_offset(bind::Module& m) {
    m.def<find_deepest_cores>("find_deepest_cores(regions, step_over)\n--\n\n");
    m.def<offset_contour_group>("offset_contour_group(solid_path, hole_paths, offset, join_style=...)\n--\n\n");
    m.def<compute_inset_region>("compute_inset_region(boundary, radius, obstacles)\n--\n\n");
}

}  // namespace kelvane::python::geo::algo
