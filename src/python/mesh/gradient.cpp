// kelvane.mesh.gradient: the per-triangle gradient of a per-vertex field.
#include "mesh/gradient.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::mesh {
namespace {

using ::kelvane::mesh::TriangleMesh;

// Binds the gradient computation to Python: the mesh is borrowed shared, the field is converted to
// doubles, and the core function's Result is unwrapped into the returned list or an exception.
bind::Out compute_gradient_field(const bind::Call& a) {
    const auto mesh = a.get<bind::Shared<TriangleMesh>>(0);
    // No length check happens here; comparing the field with the vertex count is left to the core
    // call.
    const auto u = a.get<bind::Seq<double>>(1);
    return bind::unwrap(::kelvane::mesh::gradient::compute_gradient_field(*mesh, u));
}

}  // namespace

void fill_gradient(bind::Module& m) {
    m.def<compute_gradient_field>("compute_gradient_field(mesh, u_field)\n--\n\n"
        "Per-triangle gradient of a scalar field given at the mesh vertices.\n\n"
        ":param mesh: A TriangleMesh.\n"
        ":param u_field: One value per vertex, in vertex order.\n"
        ":returns: A list of ``(gx, gy)`` tuples, one per triangle (ValueError when the field's length is not the vertex count).");
}

}  // namespace kelvane::python::mesh
