// kelvane.svg.metadata: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/svg/register.hpp"

namespace kelvane::python::svg {

void register_metadata(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.svg.metadata", "SVG metadata extraction.\n"
    "\n"
    "Extracts width, height, units and viewBox values from the root\n"
    "<svg> element of an SVG document.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::svg
