/*
 * Builds the adaptive-clearing assembler from a spec taken by value and wraps it as a plan step's
 * `SpecPtr`.
 */
#include "cnc/plan/adaptive_step.hpp"

#include <utility>

#include "ops/assembly/adaptive/assembler.hpp"

namespace kelvane::cnc::plan {

SpecPtr make_adaptive_clearing_spec(ops::assembly::adaptive::AdaptiveClearingSpec spec) {
    return SpecPtr(ops::assembly::adaptive::make_assembler(std::move(spec)));
}

}  // namespace kelvane::cnc::plan
