// kelvane.trace
#include "python/bind/bind.hpp"
#include "python/register.hpp"
#include "python/trace/records.hpp"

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
    trace::add_move_kind(m);
    trace::add_trace_file(m);
    trace::add_record_classes(m);
    trace::add_route_detail_name(m);
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python
