// kelvane.cnc.tool: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/cnc/register.hpp"

namespace kelvane::python::cnc {

void register_tool(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.cnc.tool", "CNC tool model.");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::cnc
