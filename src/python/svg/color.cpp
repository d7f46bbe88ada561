// kelvane.svg.color: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/svg/register.hpp"

namespace kelvane::python::svg {

void register_color(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.svg.color", "SVG color attribute selection.\n"
    "\n"
    "Selects which color attribute (fill, stroke, fill-else-stroke, or any)\n"
    "determines the color bucket of a shape.\n");
    parent.add_module(m, /*list_in_all=*/false);
    m.enter();
}

}  // namespace kelvane::python::svg
