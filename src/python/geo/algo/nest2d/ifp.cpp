// kelvane.geo.algo.nest2d.ifp
#include "geo/algo/nest2d/ifp.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo::nest2d {
namespace {

namespace core = ::kelvane::geo::algo::nest2d::ifp;
using Points = bind::Seq<bind::PyPoint2D>;

bind::Out inner_fit_polygon(const bind::Call& a) {
    const auto [bin, part] = a.get_all<Points, Points>();
    return core::inner_fit_polygon(bin, part);
}

bind::Out build_no_go_zones(const bind::Call& a) {
    const auto [bin, part_neg] = a.get_all<Points, Points>();
    return core::build_no_go_zones(bin, part_neg);
}

bind::Out sweep_hull_for_edge(const bind::Call& a) {
    const auto [p1, p2, part_neg] = a.get_all<bind::PyPoint2D, bind::PyPoint2D, Points>();
    return core::sweep_hull_for_edge(p1, p2, part_neg);
}

}  // namespace

void fill_ifp(bind::Module& m) {
    m.def<inner_fit_polygon>("inner_fit_polygon(bin, part)\n--\n\n");
    m.def<build_no_go_zones>("build_no_go_zones(bin, part_neg)\n--\n\n");
    m.def<sweep_hull_for_edge>("sweep_hull_for_edge(p1, p2, part_neg)\n--\n\n");
}

}  // namespace kelvane::python::geo::algo::nest2d
