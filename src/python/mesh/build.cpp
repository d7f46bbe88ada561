// kelvane.mesh.build: the mesh builders.
#include "mesh/build.hpp"

#include <vector>

#include "mesh/prism.hpp"
#include "python/bind/bind.hpp"
#include "python/bind/record.hpp"
#include "python/mesh/args.hpp"

namespace kelvane::python::mesh {
namespace {

// Binds the three mesh builders to Python. Each one reads its arguments into a BuildCall through
// the shared row table k_fields, calls the core builder, and passes the Result through
// bind::unwrap so that a failure becomes a Python exception rather than a mesh. The finished mesh
// is then wrapped as a Python object. fill_build chooses by index which rows of the table make up
// each function's signature, so the fields a builder uses and its row ranges must agree.
bind::Out triangle_mesh(Result<::kelvane::mesh::TriangleMesh> made) {
    return bind::wrap<::kelvane::mesh::TriangleMesh>(bind::unwrap(std::move(made)));
}

// The parameters of the three builders, each door taking its own rows: the rings (rows 0-1), then the
// triangulations' (2-4: build_triangle_mesh 2-3, build_uniform_mesh 2 and 4) or the prism's (5-7).
struct BuildCall {
    ::kelvane::geo::Polygon outer;
    std::vector<::kelvane::geo::Polygon> holes;  // `...`: none
    // These zeros are not the defaults a caller sees: those are the texts in k_fields, such as
    // 20.0 for min_angle and 18.0 for thickness.
    double tool_radius = 0, min_angle = 0, target_edge_len = 0;
    double thickness = 0, uv_scale = 0, z_top = 0;
};

using bind::arg_row;

// fill_build addresses these rows by position, from outer at 0 to z_top at 7. Inserting or moving
// a row shifts the ranges used there, so change both together.
constexpr bind::Row<BuildCall> k_fields[] = {
    arg_row<RingArg, &BuildCall::outer>("outer", nullptr, "Outer ring as ``(x, y)`` points in mm."),
    arg_row<RingsArg, &BuildCall::holes>("holes", "...", "Hole rings; ``...`` (the default) means none."),
    arg_row<double, &BuildCall::tool_radius>("tool_radius", "0.0",
                                             "Distance in mm the outer ring moves inward (negative: outward)."),
    arg_row<double, &BuildCall::min_angle>(
        "min_angle", "20.0", "Grid-density control: sets the Steiner grid spacing (no angle criterion is applied)."),
    arg_row<double, &BuildCall::target_edge_len>("target_edge_len", "1.0", "Wanted edge length in mm."),
    arg_row<double, &BuildCall::thickness>("thickness", "18.0", "Extrusion depth in mm, downward from z_top."),
    arg_row<double, &BuildCall::uv_scale>("uv_scale", "300.0", "Millimetres per unit of texture coordinate."),
    arg_row<double, &BuildCall::z_top>("z_top", "0.0", "Height of the top face in mm."),
};

bind::Out build_triangle_mesh(const bind::Call& a) {
    const BuildCall c = bind::read_record(a, k_fields);
    return triangle_mesh(::kelvane::mesh::build_triangle_mesh(c.outer, c.holes, c.tool_radius, c.min_angle));
}

bind::Out build_uniform_mesh(const bind::Call& a) {
    const BuildCall c = bind::read_record(a, k_fields);
    // The caller gives no min_angle here: it is derived from the edge length and the outer ring as
    // passed in, before tool_radius moves that ring.
    const double min_angle = ::kelvane::mesh::uniform_min_angle(c.outer, c.target_edge_len);
    return triangle_mesh(::kelvane::mesh::build_triangle_mesh(c.outer, c.holes, c.tool_radius, min_angle));
}

bind::Out build_prism_mesh(const bind::Call& a) {
    const BuildCall c = bind::read_record(a, k_fields);
    return bind::wrap<::kelvane::mesh::PrismMesh>(
        bind::unwrap(::kelvane::mesh::build_prism_mesh(c.outer, c.holes, c.thickness, c.uv_scale, c.z_top)));
}

}  // namespace

void fill_build(bind::Module& m) {
    // The end index is exclusive: 0 to 4 takes outer, holes, tool_radius and min_angle.
    m.def<build_triangle_mesh>(
        bind::Door("build_triangle_mesh")
            .fields(k_fields, 0, 4)
            .summary("Triangulate a pocket for the spiral field: the outer ring moved inward by tool_radius, the rings as constraint edges of a constrained Delaunay triangulation with Steiner points on a grid.")
            .closing(":returns: A TriangleMesh (ValueError for rings of fewer than 3 points or a radius that leaves no area).")
            .text());
    // Two ranges leave out row 3: rows 0 to 2, then row 4 alone, so target_edge_len takes the
    // place of min_angle.
    m.def<build_uniform_mesh>(
        bind::Door("build_uniform_mesh")
            .fields(k_fields, 0, 3)
            .fields(k_fields, 4, 5)
            .summary("Triangulate a pocket as build_triangle_mesh does, with the grid density chosen for a target edge length.")
            .closing(":returns: A TriangleMesh.")
            .text());
    // Rows 0 and 1, then everything from row 5 on: thickness, uv_scale and z_top. A row appended
    // to the table would join this signature too.
    m.def<build_prism_mesh>(
        bind::Door("build_prism_mesh")
            .fields(k_fields, 0, 2)
            .fields(k_fields, 5)
            .summary("Build the display mesh of a flat sheet of stock: the region between an outer ring and its holes, extruded downward from z_top over a thickness (caps by ear clipping, one quad per ring edge).")
            .closing(":returns: A PrismMesh.")
            .text());
}

}  // namespace kelvane::python::mesh
