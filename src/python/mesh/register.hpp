#pragma once
// Registrations of the submodules of kelvane.mesh: each creates its module, attaches it to the parent
// and enters it in sys.modules.
#include "python/bind/module.hpp"

namespace kelvane::python::mesh {

void register_build(bind::Module& parent);
void register_gradient(bind::Module& parent);
void register_laplace(bind::Module& parent);
void register_pde(bind::Module& parent);
void register_remesh(bind::Module& parent);
void register_solid(bind::Module& parent);
void register_types(bind::Module& parent);

}  // namespace kelvane::python::mesh
