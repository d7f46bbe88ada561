/*
 * Compares a remembered state with a target field by field, appends a command for a difference and
 * then records the value, so repeating a target does not repeat its commands, NaN pulse widths
 * aside. Two helpers differ in how they treat an absent target.
 */
#include "ops/transform/sync.hpp"

#include <cmath>
#include <limits>

namespace kelvane::ops::transform {
namespace {

// A rate-like field: emitted when the target has a value the record lacks.
template <class T, class Emit>
void sync_value(std::optional<T>& emitted, const std::optional<T>& target, Emit emit) {
    // The record survives a gap: targets 1000, absent, 1000 emit once.
    if (!target) return;
    if (emitted && !(*emitted != *target)) return;
    emit(*target);
    // Recorded after the emit, so if that throws, the record still holds the old value.
    emitted = target;
}

// A mode: an absent target forgets the emitted value, so the next present one is emitted again.
template <class Mode, class Emit>
void sync_mode(std::optional<Mode>& emitted, const std::optional<Mode>& target, Emit emit) {
    if (!target) {
        // Unlike sync_value, a mode given as M, absent, M is emitted twice.
        emitted.reset();
        return;
    }
    if (emitted == target) return;
    emit(*target);
    emitted = target;
}

}  // namespace

void StateSync::sync(Ops& ops, const State& target, bool skip_power) {
    // A skipped power is not recorded either, so a later call without skip_power still sees the
    // difference and emits it. A NaN on either side makes the comparison false and emits nothing.
    if (!skip_power && std::fabs(target.power - emitted.power) > std::numeric_limits<double>::epsilon()) {
        ops.set_power(target.power);
        emitted.power = target.power;
    }
    sync_value(emitted.feed_rate, target.feed_rate, [&](std::int32_t v) { ops.set_feed_rate(v); });
    sync_value(emitted.rapid_rate, target.rapid_rate, [&](std::int32_t v) { ops.set_rapid_rate(v); });
    sync_value(emitted.frequency, target.frequency, [&](std::int32_t v) { ops.set_frequency(v); });
    sync_value(emitted.pulse_width, target.pulse_width, [&](double v) { ops.set_pulse_width(v); });
    sync_mode(emitted.coolant, target.coolant, [&](CoolantMode m) { ops.set_coolant(m); });
    sync_mode(emitted.air_assist, target.air_assist, [&](AirAssistMode m) { ops.set_air_assist(m); });
    sync_mode(emitted.head_coolant, target.head_coolant, [&](HeadCoolantMode m) { ops.set_head_coolant(m); });
    sync_mode(emitted.power_mode, target.power_mode, [&](PowerMode m) { ops.set_power_mode(m); });
    sync_value(emitted.active_head_uid, target.active_head_uid, [&](const std::string& uid) { ops.set_head(uid); });
}

}  // namespace kelvane::ops::transform
