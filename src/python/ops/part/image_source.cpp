// kelvane.ops.part.image_source: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/ops/part/register.hpp"

namespace kelvane::python::ops::part {

void register_image_source(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.part.image_source", "In-memory and lazy sources of pixel data for raster/shrinkwrap assemblers.");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops::part
