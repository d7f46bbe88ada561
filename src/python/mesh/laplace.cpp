// kelvane.mesh.laplace: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/mesh/register.hpp"

namespace kelvane::python::mesh {

void register_laplace(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.mesh.laplace", "FEM Laplace equation solver on triangle meshes.");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::mesh
