// kelvane.ops.axis: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/ops/register.hpp"

namespace kelvane::python::ops {

void register_axis(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.axis", "Axis bitflag for multi-axis machines.\n"
    "\n"
    "Represents a single axis or combination of axes (X, Y, Z, A, B, C, U).\n"
    "Axis values can be combined using bitwise operators (|, &, ^, ~) to\n"
    "represent multiple axes at once, useful when specifying which axes\n"
    "participate in a coordinated move or transformation.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops
