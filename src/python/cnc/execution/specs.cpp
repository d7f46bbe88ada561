// kelvane.cnc.execution.specs: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/cnc/execution/register.hpp"

namespace kelvane::python::cnc::execution {

void register_specs(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.cnc.execution.specs", "CNC execution spec types.");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::cnc::execution
