// kelvane.svg.transform: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/svg/register.hpp"

namespace kelvane::python::svg {

void register_transform(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.svg.transform", "SVG transform attribute parsing.\n"
    "\n"
    "Parses a transform attribute value (translate, scale, rotate, skewX,\n"
    "skewY, matrix, or a space-separated combination) into a 3x3 matrix.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::svg
