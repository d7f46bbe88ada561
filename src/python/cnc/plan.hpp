#pragma once
// kelvane.cnc.plan's classes as the planner bindings hand them out.
#include <vector>

#include "cnc/plan/plan.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::cnc::plan {

// A list of new PlanStep objects, in order, each owning its step.
bind::Ref new_step_list(std::vector<::kelvane::cnc::plan::PlanStep> steps);

}  // namespace kelvane::python::cnc::plan
