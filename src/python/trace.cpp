// kelvane.trace: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/register.hpp"

namespace kelvane::python {

void register_trace(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.trace", "Binary trace-file reader and shared move-type classification.\n"
    "\n"
    "MoveKind — standard move-type classification shared by all operations.\n"
    "TraceFile — read a .bin trace file with span/event access.\n"
    "Span — one span record from a trace file.\n"
    "Event — one event record from a trace file.\n"
    "ToolSnapshot — tool position and heading snapshot.\n"
    "ProgressSnapshot — step progress snapshot.\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python
