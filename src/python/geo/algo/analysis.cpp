// kelvane.geo.algo.analysis
#include "geo/algo/analysis.hpp"

#include <optional>
#include <string>
#include <vector>

#include "python/bind/bind.hpp"
#include "python/bind/record.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace analysis_core = ::kelvane::geo::algo::analysis;
using ::kelvane::geo::Geometry;

// The parameters of the analysis functions; each takes its own rows.
struct AnalysisCall {
    // Filled only through k_points_fields; calls that take a geometry leave it empty.
    std::vector<::kelvane::geo::Point2> points;
    // Optional because the record is built before its arguments are read. The functions below
    // dereference it without a test, relying on read_geometry having filled it.
    std::optional<bind::Shared<Geometry>> geometry;
    std::size_t start = 0;
};

// Builds the handle in place inside the optional and finds the argument by the row's name, not by
// a position, so the row can move in the table. The row's converter type is void because this
// function does the reading.
void read_geometry(const bind::Call& a, AnalysisCall& c, const bind::Row<AnalysisCall>& row) {
    c.geometry.emplace(a.get<bind::Shared<Geometry>>(row.name));
}

// The tables serve twice: read_record uses them to read a call and Door uses them to write the
// docstring, so a change to a row changes both.
constexpr bind::Row<AnalysisCall> k_points_fields[] = {
    bind::arg_row<bind::Seq<bind::PyPoint2D>, &AnalysisCall::points>("points", nullptr, "Points as ``(x, y)`` tuples."),
};
// Row 0 alone: get_area.
constexpr bind::Row<AnalysisCall> k_subpath_fields[] = {
    bind::arg_row<void, &AnalysisCall::geometry>("geometry", nullptr, "A Geometry.").read_by(read_geometry),
    bind::arg_row<std::size_t, &AnalysisCall::start>("start_cmd_index", nullptr,
                                                     "Index of the subpath's first command (its move)."),
};

// The geometry (borrowed for the call) and the subpath's start.
AnalysisCall subpath(const bind::Call& a) { return bind::read_record(a, k_subpath_fields); }

// The record is a temporary, but it lives until the whole return expression is done, so its points
// stay valid while the core function reads them.
bind::Out remove_duplicates(const bind::Call& a) {
    return analysis_core::remove_duplicates(bind::read_record(a, k_points_fields).points);
}

bind::Out get_subpath_vertices(const bind::Call& a) {
    // Kept in a local so that the geometry handle lasts through the call below, which reads the
    // command list in place. There the star opens the optional and the arrow goes through the
    // handle.
    const AnalysisCall c = subpath(a);
    return analysis_core::get_subpath_vertices_from_array((*c.geometry)->commands, c.start);
}

bind::Out get_subpath_area(const bind::Call& a) {
    const AnalysisCall c = subpath(a);
    return analysis_core::get_subpath_area_from_array((*c.geometry)->commands, c.start);
}

// No local is needed here: the temporary record, and the handle in it, lasts until the full
// expression ends.
bind::Out get_area(const bind::Call& a) { return analysis_core::get_area_from_array((*subpath(a).geometry)->commands); }

bind::Out get_path_winding_order(const bind::Call& a) {
    const AnalysisCall c = subpath(a);
    return analysis_core::get_path_winding_order((*c.geometry)->commands, c.start);
}

}  // namespace

void fill_analysis(bind::Module& m) {
    // The name in the template argument is the C++ function and the string is the Python name;
    // nothing ties the two together, so rename both.
    m.def<remove_duplicates>(bind::Door("remove_duplicates")
                                 .fields(k_points_fields)
                                 .summary("Drop repeated points, keeping the first of each.")
                                 .closing(":returns: A list of ``(x, y)`` tuples.")
                                 .text());
    m.def<get_subpath_vertices>(bind::Door("get_subpath_vertices")
                                    .fields(k_subpath_fields)
                                    .summary("Vertices of the subpath that starts at a command (curves flattened).")
                                    .closing(":returns: A list of ``(x, y)`` tuples.")
                                    .text());
    m.def<get_subpath_area>(
        bind::Door("get_subpath_area")
            .fields(k_subpath_fields)
            .summary("Signed area of the subpath that starts at a command, positive counter-clockwise.")
            .closing(":returns: The area in mm².")
            .text());
    // The 0, 1 limits the documented parameters to the first row, geometry, leaving
    // start_cmd_index out of this signature.
    m.def<get_area>(bind::Door("get_area")
                        .fields(k_subpath_fields, 0, 1)
                        .summary("Total enclosed area of a geometry's closed subpaths.")
                        .closing(":returns: The area in mm².")
                        .text());
    m.def<get_path_winding_order>(bind::Door("get_path_winding_order")
                                      .fields(k_subpath_fields)
                                      .summary("Winding order of the subpath that starts at a command.")
                                      .closing(":returns: ``\"ccw\"``, ``\"cw\"`` or ``\"unknown\"``.")
                                      .text());
}

}  // namespace kelvane::python::geo::algo
