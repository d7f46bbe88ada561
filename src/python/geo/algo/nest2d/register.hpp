#pragma once
// Registrations of the submodules of kelvane.geo.algo.nest2d: each creates its module, attaches it to the parent
// and enters it in sys.modules.
#include "python/bind/module.hpp"

namespace kelvane::python::geo::algo::nest2d {

void register_nfp(bind::Module& parent);
void register_ifp(bind::Module& parent);
void register_placement(bind::Module& parent);
void register_gravity(bind::Module& parent);
void register_genetic(bind::Module& parent);
void register_collision(bind::Module& parent);

}  // namespace kelvane::python::geo::algo::nest2d
