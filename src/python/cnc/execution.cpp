// kelvane.cnc.execution
#include "python/bind/bind.hpp"
#include "python/cnc/register.hpp"
#include "python/cnc/execution/register.hpp"

namespace kelvane::python::cnc {

// Both registrars fill the module before it is attached to the parent, and enter comes last.
void register_execution(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.cnc.execution", "CNC execution orchestration.");
    execution::register_intent(m);
    execution::register_specs(m);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::cnc
