// kelvane.cnc.execution.intent: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/cnc/execution/register.hpp"

namespace kelvane::python::cnc::execution {

void register_intent(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.cnc.execution.intent", nullptr);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::cnc::execution
