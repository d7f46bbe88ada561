// kelvane.ops.state: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/ops/register.hpp"

namespace kelvane::python::ops {

void register_state(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.state", "Machine state tracking for CNC milling.\n"
    "\n"
    "Tracks the current or intended machine state at any point in a command\n"
    "sequence, including power level (0.0–1.0), coolant mode, air assist,\n"
    "head coolant, feed rate and rapid rate, active head UID, pulse\n"
    "frequency, and pulse width. State objects are used by Ops to associate\n"
    "machine parameters with moving commands and to detect rapid (non-power)\n"
    "state changes.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops
