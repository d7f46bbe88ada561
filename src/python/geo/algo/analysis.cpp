// kelvane.geo.algo.analysis
#include "geo/algo/analysis.hpp"

#include <string>

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace core = ::kelvane::geo::algo::analysis;
using ::kelvane::geo::Geometry;

bind::Out remove_duplicates(const bind::Call& a) {
    return core::remove_duplicates(a.get<bind::Seq<bind::PyPoint2D>>(0));
}

bind::Out get_subpath_vertices(const bind::Call& a) {
    const auto [g, start] = a.get_all<bind::Shared<Geometry>, std::size_t>();
    return core::get_subpath_vertices_from_array(g->commands, start);
}

bind::Out get_subpath_area(const bind::Call& a) {
    const auto [g, start] = a.get_all<bind::Shared<Geometry>, std::size_t>();
    return core::get_subpath_area_from_array(g->commands, start);
}

bind::Out get_area(const bind::Call& a) { return core::get_area_from_array(a.get<bind::Shared<Geometry>>(0)->commands); }

bind::Out get_path_winding_order(const bind::Call& a) {
    const auto [g, start] = a.get_all<bind::Shared<Geometry>, std::size_t>();
    return core::get_path_winding_order(g->commands, start);
}

}  // namespace

void fill_analysis(bind::Module& m) {
    m.def<remove_duplicates>("remove_duplicates(points)\n--\n\n");
    m.def<get_subpath_vertices>("get_subpath_vertices(geometry, start_cmd_index)\n--\n\n");
    m.def<get_subpath_area>("get_subpath_area(geometry, start_cmd_index)\n--\n\n");
    m.def<get_area>("get_area(geometry)\n--\n\n");
    m.def<get_path_winding_order>("get_path_winding_order(geometry, start_cmd_index)\n--\n\n");
}

}  // namespace kelvane::python::geo::algo
