// kelvane.image.pbr: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/image/register.hpp"

namespace kelvane::python::image {

void register_pbr(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.image.pbr", "PBR BRDF integration for IBL.");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::image
