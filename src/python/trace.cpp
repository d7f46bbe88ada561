// kelvane.trace
#include "python/bind/bind.hpp"
#include "python/trace/records.hpp"

namespace kelvane::python {

// Fills the trace module by running its four registration steps in the module's member order.
void fill_trace(bind::Module& m) {
    trace::add_move_kind(m);
    trace::add_trace_file(m);
    trace::add_record_classes(m);
    trace::add_route_detail_name(m);
}

}  // namespace kelvane::python
