// kelvane.mesh.build: the mesh builders.
#include "mesh/build.hpp"

#include "mesh/prism.hpp"
#include "python/bind/bind.hpp"
#include "python/mesh/args.hpp"

namespace kelvane::python::mesh {
namespace {

bind::Out triangle_mesh(Result<::kelvane::mesh::TriangleMesh> made) {
    return bind::wrap<::kelvane::mesh::TriangleMesh>(bind::unwrap(std::move(made)));
}

bind::Out build_triangle_mesh(const bind::Call& a) {
    const auto outer = a.get<RingArg>(0);
    const auto holes = a.get<RingsArg>(1, std::vector<::kelvane::geo::Polygon>{});
    const double tool_radius = a.get<double>(2, 0.0);
    const double min_angle = a.get<double>(3, 20.0);
    return triangle_mesh(::kelvane::mesh::build_triangle_mesh(outer, holes, tool_radius, min_angle));
}

bind::Out build_uniform_mesh(const bind::Call& a) {
    const auto outer = a.get<RingArg>(0);
    const auto holes = a.get<RingsArg>(1, std::vector<::kelvane::geo::Polygon>{});
    const double tool_radius = a.get<double>(2, 0.0);
    const double target_edge_len = a.get<double>(3, 1.0);
    const double min_angle = ::kelvane::mesh::uniform_min_angle(outer, target_edge_len);
    return triangle_mesh(::kelvane::mesh::build_triangle_mesh(outer, holes, tool_radius, min_angle));
}

bind::Out build_prism_mesh(const bind::Call& a) {
    const auto outer = a.get<RingArg>(0);
    const auto holes = a.get<RingsArg>(1, std::vector<::kelvane::geo::Polygon>{});
    const double thickness = a.get<double>(2, 18.0);
    const double uv_scale = a.get<double>(3, 300.0);
    const double z_top = a.get<double>(4, 0.0);
    return bind::wrap<::kelvane::mesh::PrismMesh>(
        bind::unwrap(::kelvane::mesh::build_prism_mesh(outer, holes, thickness, uv_scale, z_top)));
}

}  // namespace

void fill_build(bind::Module& m) {
    m.def<build_triangle_mesh>("build_triangle_mesh(outer, holes=..., tool_radius=0.0, min_angle=20.0)\n--\n\n"
        "Triangulate a pocket for the spiral field: the outer ring moved inward by tool_radius, the rings as constraint edges of a constrained Delaunay triangulation with Steiner points on a grid.\n\n"
        ":param outer: Outer ring as ``(x, y)`` points in mm.\n"
        ":param holes: Hole rings; ``...`` (the default) means none.\n"
        ":param tool_radius: Distance in mm the outer ring moves inward (negative: outward).\n"
        ":param min_angle: Grid-density control: sets the Steiner grid spacing (no angle criterion is applied).\n"
        ":returns: A TriangleMesh (ValueError for rings of fewer than 3 points or a radius that leaves no area).");
    m.def<build_uniform_mesh>("build_uniform_mesh(outer, holes=..., tool_radius=0.0, target_edge_len=1.0)\n--\n\n"
        "Triangulate a pocket as build_triangle_mesh does, with the grid density chosen for a target edge length.\n\n"
        ":param outer: Outer ring as ``(x, y)`` points in mm.\n"
        ":param holes: Hole rings; ``...`` (the default) means none.\n"
        ":param tool_radius: Distance in mm the outer ring moves inward (negative: outward).\n"
        ":param target_edge_len: Wanted edge length in mm.\n"
        ":returns: A TriangleMesh.");
    m.def<build_prism_mesh>("build_prism_mesh(outer, holes=..., thickness=18.0, uv_scale=300.0, z_top=0.0)\n--\n\n"
        "Build the display mesh of a flat sheet of stock: the region between an outer ring and its holes, extruded downward from z_top over a thickness (caps by ear clipping, one quad per ring edge).\n\n"
        ":param outer: Outer ring as ``(x, y)`` points in mm.\n"
        ":param holes: Hole rings; ``...`` (the default) means none.\n"
        ":param thickness: Extrusion depth in mm, downward from z_top.\n"
        ":param uv_scale: Millimetres per unit of texture coordinate.\n"
        ":param z_top: Height of the top face in mm.\n"
        ":returns: A PrismMesh.");
}

}  // namespace kelvane::python::mesh
