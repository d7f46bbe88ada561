// kelvane.ops.assembly.adaptive: the adaptive clearing exceptions, the clearing spec and the engagement target.
#include "ops/cut/stepper.hpp"
#include "python/bind/bind.hpp"
#include "python/fill.hpp"
#include "python/ops/assembly/adaptive/spec.hpp"

namespace kelvane::python::ops::assembly {

void fill_adaptive(bind::Module& m) {
    m.add("RoutingError", bind::Ref::borrow(bind::check(bind::routing_error_type())));
    m.add("ResumePointNotFoundError", bind::Ref::borrow(bind::check(bind::resume_point_not_found_error_type())));
    adaptive::add_adaptive_clearing_spec(m);
    m.def<bind::pure<::kelvane::ops::cut::target_area_per_distance, double, double, double>>(
        "target_area_per_distance(radius, advance, step_length)\n--\n\n"
        "Target cut area per unit distance (mm^2 per mm) for a tool of ``radius`` at step-over\n"
        "``advance`` stepping ``step_length``: the steady-state removal rate of the disk row,\n"
        "slightly below the step-over for the scallops left between steps.");
}

}  // namespace kelvane::python::ops::assembly
