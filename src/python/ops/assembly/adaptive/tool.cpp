// kelvane.ops.assembly.adaptive.tool: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/ops/assembly/adaptive/register.hpp"

namespace kelvane::python::ops::assembly::adaptive {

void register_tool(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.assembly.adaptive.tool", nullptr);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops::assembly::adaptive
