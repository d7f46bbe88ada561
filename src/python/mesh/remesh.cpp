// kelvane.mesh.remesh: one pass of mesh refinement.
#include "mesh/remesh.hpp"

#include "python/bind/bind.hpp"
#include "python/mesh/args.hpp"

namespace kelvane::python::mesh {
namespace {

using ::kelvane::mesh::TriangleMesh;

// Binds mesh refinement to Python. The source mesh is only borrowed shared; the refined mesh comes
// back from the core function as a separate value and is wrapped as a new object.
bind::Out remesh(const bind::Call& a) {
    const auto mesh = a.get<bind::Shared<TriangleMesh>>(0);
    // RingArg accepts only (x, y) tuples as points, so a list such as [1, 2] in the ring raises a
    // TypeError.
    const auto outer = a.get<RingArg>(1);
    const double max_edge_len = a.get<double>(2, 1.0);
    return bind::wrap<TriangleMesh>(bind::unwrap(::kelvane::mesh::remesh(*mesh, outer, max_edge_len)));
}

}  // namespace

void fill_remesh(bind::Module& m) { m.def<remesh>("remesh(mesh, outer, max_edge_len=1.0)\n--\n\n"
    "Refine a mesh uniformly until no edge is longer than max_edge_len.\n\n"
    ":param mesh: A TriangleMesh.\n"
    ":param outer: The outer ring the mesh covers, ``(x, y)`` points in mm.\n"
    ":param max_edge_len: Longest edge wanted in mm.\n"
    ":returns: A new TriangleMesh."); }

}  // namespace kelvane::python::mesh
