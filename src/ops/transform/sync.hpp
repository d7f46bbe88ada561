#pragma once
// Re-emitting state while a rewrite rebuilds a sequence command by command: StateSync remembers the state
// it has emitted into the Ops being built and appends only the state commands that move it to a target.
#include "ops/container/ops.hpp"
#include "ops/state.hpp"

namespace kelvane::ops::transform {

struct StateSync {
    // What has been emitted so far; the owner seeds it and keeps the record across calls.
    State emitted;

    // Appends to `ops`, in this order, what moves `emitted` to `target`, recording each emitted value:
    //   power (unless skip_power), when it differs by more than the double epsilon;
    //   feed rate, rapid rate, frequency, pulse width: when the target has a value and the emitted one is
    //     absent or different (a NaN pulse width always differs); a target without one changes nothing;
    //   coolant, air assist, head coolant, power mode: when the target's differs from the emitted one; a
    //     target without one clears the emitted value without emitting, so the next value is emitted again;
    //   head: when the target has one and the emitted one is absent or another text.
    // Dwell and spindle speed are never emitted.
    void sync(Ops& ops, const State& target, bool skip_power);
};

}  // namespace kelvane::ops::transform
