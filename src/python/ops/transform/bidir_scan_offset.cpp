// kelvane.ops.transform.bidir_scan_offset: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/ops/transform/register.hpp"

namespace kelvane::python::ops::transform {

void register_bidir_scan_offset(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.transform.bidir_scan_offset", nullptr);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops::transform
