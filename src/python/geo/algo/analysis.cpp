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
    m.def<remove_duplicates>("remove_duplicates(points)\n--\n\n"
        "Drop repeated points, keeping the first of each.\n\n"
        ":param points: Points as ``(x, y)`` tuples.\n"
        ":returns: A list of ``(x, y)`` tuples.");
    m.def<get_subpath_vertices>("get_subpath_vertices(geometry, start_cmd_index)\n--\n\n"
        "Vertices of the subpath that starts at a command (curves flattened).\n\n"
        ":param geometry: A Geometry.\n"
        ":param start_cmd_index: Index of the subpath's first command (its move).\n"
        ":returns: A list of ``(x, y)`` tuples.");
    m.def<get_subpath_area>("get_subpath_area(geometry, start_cmd_index)\n--\n\n"
        "Signed area of the subpath that starts at a command, positive counter-clockwise.\n\n"
        ":param geometry: A Geometry.\n"
        ":param start_cmd_index: Index of the subpath's first command (its move).\n"
        ":returns: The area in mm².");
    m.def<get_area>("get_area(geometry)\n--\n\n"
        "Total enclosed area of a geometry's closed subpaths.\n\n"
        ":param geometry: A Geometry.\n"
        ":returns: The area in mm².");
    m.def<get_path_winding_order>("get_path_winding_order(geometry, start_cmd_index)\n--\n\n"
        "Winding order of the subpath that starts at a command.\n\n"
        ":param geometry: A Geometry.\n"
        ":param start_cmd_index: Index of the subpath's first command (its move).\n"
        ":returns: ``\"ccw\"``, ``\"cw\"`` or ``\"unknown\"``.");
}

}  // namespace kelvane::python::geo::algo
