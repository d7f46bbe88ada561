// kelvane.ops.assembly.adaptive: the adaptive clearing exceptions; the clearing itself comes with its subsystem.
#include "python/bind/bind.hpp"
#include "python/ops/assembly/adaptive/register.hpp"
#include "python/ops/assembly/register.hpp"

namespace kelvane::python::ops::assembly {

void register_adaptive(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.assembly.adaptive");
    m.add("RoutingError", bind::Ref::borrow(bind::check(bind::routing_error_type())));
    m.add("ResumePointNotFoundError", bind::Ref::borrow(bind::check(bind::resume_point_not_found_error_type())));
    adaptive::register_tool(m);
    adaptive::register_resume(m);
    adaptive::register_routing(m);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops::assembly
