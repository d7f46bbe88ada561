// kelvane.mesh.solid: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/mesh/register.hpp"

namespace kelvane::python::mesh {

void register_solid(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.mesh.solid", "Plain-data closed-manifold triangle meshes for solid interchange.");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::mesh
