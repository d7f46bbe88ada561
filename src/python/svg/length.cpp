// kelvane.svg.length: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/svg/register.hpp"

namespace kelvane::python::svg {

void register_length(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.svg.length", "SVG length parsing and unit conversion.\n"
    "\n"
    "Parses SVG length strings such as '10mm' or '2.5in' and converts\n"
    "between millimetres, pixels and other CSS units.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::svg
