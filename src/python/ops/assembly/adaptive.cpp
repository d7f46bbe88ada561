// kelvane.ops.assembly.adaptive: the adaptive clearing exceptions; the clearing itself comes with its subsystem.
#include "python/bind/bind.hpp"
#include "python/fill.hpp"

namespace kelvane::python::ops::assembly {

void fill_adaptive(bind::Module& m) {
    m.add("RoutingError", bind::Ref::borrow(bind::check(bind::routing_error_type())));
    m.add("ResumePointNotFoundError", bind::Ref::borrow(bind::check(bind::resume_point_not_found_error_type())));
}

}  // namespace kelvane::python::ops::assembly
