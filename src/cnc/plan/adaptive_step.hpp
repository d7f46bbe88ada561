#pragma once
// The assembler a clearing step carries: an adaptive-clearing spec under the name "adaptive_clearing",
// seen through `as_any` as the AdaptiveClearingSpec it holds.
#include "cnc/plan/plan.hpp"
#include "ops/assembly/adaptive/spec.hpp"

namespace kelvane::cnc::plan {

SpecPtr make_adaptive_clearing_spec(ops::assembly::adaptive::AdaptiveClearingSpec spec);

}  // namespace kelvane::cnc::plan
