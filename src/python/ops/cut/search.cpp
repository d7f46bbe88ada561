// kelvane.ops.cut.search: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/ops/cut/register.hpp"

namespace kelvane::python::ops::cut {

void register_search(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.cut.search", nullptr);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops::cut
