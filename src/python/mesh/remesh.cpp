// kelvane.mesh.remesh: one pass of mesh refinement.
#include "mesh/remesh.hpp"

#include "python/bind/bind.hpp"
#include "python/mesh/args.hpp"

namespace kelvane::python::mesh {
namespace {

using ::kelvane::mesh::TriangleMesh;

bind::Out remesh(const bind::Call& a) {
    const auto mesh = a.get<bind::Shared<TriangleMesh>>(0);
    const auto outer = a.get<RingArg>(1);
    const double max_edge_len = a.get<double>(2, 1.0);
    return bind::wrap<TriangleMesh>(bind::unwrap(::kelvane::mesh::remesh(*mesh, outer, max_edge_len)));
}

}  // namespace

void fill_remesh(bind::Module& m) { m.def<remesh>("remesh(mesh, outer, max_edge_len=1.0)\n--\n\n"); }

}  // namespace kelvane::python::mesh
