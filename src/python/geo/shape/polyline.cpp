// kelvane.geo.shape.polyline: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/geo/shape/register.hpp"

namespace kelvane::python::geo::shape {

void register_polyline(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.shape.polyline", nullptr);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::shape
