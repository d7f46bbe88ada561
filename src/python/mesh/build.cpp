// kelvane.mesh.build: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/mesh/register.hpp"

namespace kelvane::python::mesh {

void register_build(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.mesh.build", "Constrained Delaunay triangulation.");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::mesh
