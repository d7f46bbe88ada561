// kelvane.ops.cut
#include "python/bind/bind.hpp"
#include "python/ops/register.hpp"
#include "python/ops/cut/register.hpp"

namespace kelvane::python::ops {

// The three submodules are registered on the new module before it is attached to the parent and
// entered, so it already carries interp, search and stepper when m.enter() runs.
void register_cut(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.cut", "Adaptive stepping solver and resume-point search for material removal.\n"
    "\n"
    "Provides the forward-stepping engagement solver, angle interpolation,\n"
    "and frontier-walk search used by the adaptive clearing assembler.\n");
    cut::register_interp(m);
    cut::register_search(m);
    cut::register_stepper(m);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops
