// kelvane.mesh
#include "python/bind/bind.hpp"
#include "python/register.hpp"
#include "python/mesh/register.hpp"

namespace kelvane::python {

// The contents are registered before the module is attached, so an exception in one of these steps
// leaves the parent without a half-filled kelvane.mesh.
void register_mesh(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.mesh", "Mesh construction, PDE solving, and spiral tracing.");
    mesh::register_build(m);
    mesh::register_gradient(m);
    mesh::register_laplace(m);
    mesh::register_pde(m);
    mesh::register_remesh(m);
    mesh::register_solid(m);
    mesh::register_types(m);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python
