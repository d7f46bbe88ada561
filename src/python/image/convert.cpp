// kelvane.image.convert: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/image/register.hpp"

namespace kelvane::python::image {

void register_convert(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.image.convert", nullptr);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::image
