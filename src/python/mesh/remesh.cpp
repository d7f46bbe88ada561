// kelvane.mesh.remesh: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/mesh/register.hpp"

namespace kelvane::python::mesh {

void register_remesh(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.mesh.remesh", "Uniform mesh refinement.");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::mesh
