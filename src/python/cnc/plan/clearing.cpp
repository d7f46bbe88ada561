// kelvane.cnc.plan.clearing: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/cnc/plan/register.hpp"

namespace kelvane::python::cnc::plan {

void register_clearing(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.cnc.plan.clearing", nullptr);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::cnc::plan
