#pragma once
// The machine state a command sequence establishes at any point, and its four mode enumerations.
// The record only carries what callers pass in: nothing is clamped or checked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::ops {

// DYNAMIC: power follows head speed (M4); CONSTANT: fixed power (M3).
enum class PowerMode : std::uint8_t { DYNAMIC = 0, CONSTANT = 1 };
enum class CoolantMode : std::uint8_t { OFF = 0, FLOOD = 1, MIST = 2 };
enum class AirAssistMode : std::uint8_t { OFF = 0, ON = 1 };
enum class HeadCoolantMode : std::uint8_t { OFF = 0, ON = 1 };

// The upper-case member names: "DYNAMIC", "FLOOD", "ON", ...
std::string_view name(PowerMode m);
std::string_view name(CoolantMode m);
std::string_view name(AirAssistMode m);
std::string_view name(HeadCoolantMode m);

// Each optional field is absent until a state command sets it; an absent mode is none of the members.
struct State {
    double power = 0.0;                             // fraction, 0..1 in normal use
    std::optional<std::int32_t> feed_rate;          // mm/min
    std::optional<std::int32_t> rapid_rate;         // mm/min
    std::optional<std::string> active_head_uid;
    std::optional<std::int32_t> frequency;          // Hz
    std::optional<double> pulse_width;              // microseconds
    std::optional<double> dwell_ms;                 // milliseconds
    std::optional<std::uint32_t> spindle_rpm;
    std::optional<CoolantMode> coolant;
    std::optional<AirAssistMode> air_assist;
    std::optional<HeadCoolantMode> head_coolant;
    std::optional<PowerMode> power_mode;

    // Whether the machine can go from this state to `target` without a power change: the auxiliary
    // states (coolant, air assist, head coolant, each as an optional value) are equal.  Power, power
    // mode and the rest are not compared.
    bool allow_rapid_change(const State& target) const {
        return coolant == target.coolant && air_assist == target.air_assist && head_coolant == target.head_coolant;
    }

    bool operator==(const State&) const = default;
};

}  // namespace kelvane::ops
