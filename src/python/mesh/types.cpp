// kelvane.mesh.types: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/mesh/register.hpp"

namespace kelvane::python::mesh {

void register_types(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.mesh.types", "Mesh data types (TriangleMesh, PrismMesh).");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::mesh
