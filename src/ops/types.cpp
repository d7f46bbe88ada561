/*
 * Builds command records and translates between their compact form and the public command codes
 * and machine state. The factories pair a variant payload with an end point and leave the state
 * snapshot empty, to be set later. A state command keeps its number in a union, so its kind
 * decides which member is read, both when it is applied to a State and when two are compared. The
 * code of a record comes from its variant tag, and for state and marker commands from the kind
 * inside.
 */
#include "ops/types.hpp"

namespace kelvane::ops {

// Fails the build when a payload grows inside the variant; larger ones belong behind a Box, as for
// arcs and cubic curves.
static_assert(sizeof(OpNode) == 72, "the command record stays small and of fixed size");

OpNode OpNode::move_to(Point3 end, ExtraAxes extra) { return {MoveTo{}, end, {}, std::move(extra)}; }
OpNode OpNode::line_to(Point3 end, ExtraAxes extra) { return {LineTo{}, end, {}, std::move(extra)}; }
OpNode OpNode::arc_to(Point3 end, double i, double j, bool clockwise, ExtraAxes extra) {
    return {ArcTo{Box<ArcData>(ArcData{i, j, clockwise})}, end, {}, std::move(extra)};
}
OpNode OpNode::bezier_to(Point3 control1, Point3 control2, Point3 end, ExtraAxes extra) {
    return {BezierTo{Box<BezierData>(BezierData{control1, control2})}, end, {}, std::move(extra)};
}
OpNode OpNode::quadratic_bezier_to(Point3 control, Point3 end, ExtraAxes extra) {
    return {QuadraticBezierTo{control}, end, {}, std::move(extra)};
}
OpNode OpNode::scan_to(Point3 end, PowerValues power_values, ExtraAxes extra) {
    return {ScanTo{std::move(power_values)}, end, {}, std::move(extra)};
}
OpNode OpNode::scan_to(Point3 end, std::span<const std::uint8_t> power_values, ExtraAxes extra) {
    // Copies the caller's bytes into a shared buffer, so the span need not outlive the call.
    return scan_to(end, PowerValues::copy_of(power_values), std::move(extra));
}
// State and marker commands do not move, so their end stays at the origin and they carry no extra
// axes.
OpNode OpNode::state_command(StateCommand c) { return {std::move(c), {}, {}, {}}; }
OpNode OpNode::marker(Marker m) { return {std::move(m), {}, {}, {}}; }

CommandType command_type(StateKind k) {
    // Indexed by the value of StateKind, so the order must follow the enum: SetHead is 4 and takes
    // the fifth entry. A missing entry would be filled with zero without a build error.
    static constexpr CommandType k_codes[k_state_kinds] = {
        CommandType::SET_POWER,       CommandType::SET_FEED_RATE,   CommandType::SET_RAPID_RATE,
        CommandType::DWELL,           CommandType::SET_HEAD,        CommandType::SET_FREQUENCY,
        CommandType::SET_PULSE_WIDTH, CommandType::SET_SPINDLE_RPM, CommandType::SET_COOLANT,
        CommandType::SET_AIR_ASSIST,  CommandType::SET_HEAD_COOLANT, CommandType::SET_POWER_MODE,
        CommandType::CUSTOM,
    };
    return k_codes[static_cast<std::uint8_t>(k)];
}

// Each case must read the union member that the factory for its kind wrote; a new kind needs
// matching cases here and in operator==.
void StateCommand::apply_to(State& s) const {
    switch (kind) {
        case StateKind::SetPower: s.power = value.f64; break;
        case StateKind::SetFeedRate: s.feed_rate = value.i32; break;
        case StateKind::SetRapidRate: s.rapid_rate = value.i32; break;
        case StateKind::Dwell: s.dwell_ms = value.f64; break;
        case StateKind::SetHead: s.active_head_uid = std::string(text.view()); break;
        case StateKind::SetFrequency: s.frequency = value.i32; break;
        case StateKind::SetPulseWidth: s.pulse_width = value.f64; break;
        case StateKind::SetSpindleRpm: s.spindle_rpm = value.u32; break;
        case StateKind::SetCoolant: s.coolant = static_cast<CoolantMode>(value.mode); break;
        case StateKind::SetAirAssist: s.air_assist = static_cast<AirAssistMode>(value.mode); break;
        case StateKind::SetHeadCoolant: s.head_coolant = static_cast<HeadCoolantMode>(value.mode); break;
        case StateKind::SetPowerMode: s.power_mode = static_cast<PowerMode>(value.mode); break;
        case StateKind::Custom: break;
    }
}

// Compares only the member in use, since the other union members hold no value of their own. Two
// NaN powers are unequal, as with plain doubles.
bool StateCommand::operator==(const StateCommand& o) const {
    if (kind != o.kind) return false;
    switch (kind) {
        case StateKind::SetPower:
        case StateKind::Dwell:
        case StateKind::SetPulseWidth: return value.f64 == o.value.f64;
        case StateKind::SetFeedRate:
        case StateKind::SetRapidRate:
        case StateKind::SetFrequency: return value.i32 == o.value.i32;
        case StateKind::SetSpindleRpm: return value.u32 == o.value.u32;
        case StateKind::SetCoolant:
        case StateKind::SetAirAssist:
        case StateKind::SetHeadCoolant:
        case StateKind::SetPowerMode: return value.mode == o.value.mode;
        case StateKind::SetHead:
        case StateKind::Custom: return text == o.text;
    }
    return false;
}

CommandType OpNode::command_type() const {
    switch (tag()) {
        case OpTag::MoveTo: return CommandType::MOVE_TO;
        case OpTag::LineTo: return CommandType::LINE_TO;
        case OpTag::ArcTo: return CommandType::ARC_TO;
        case OpTag::BezierTo: return CommandType::BEZIER_TO;
        case OpTag::QuadraticBezierTo: return CommandType::QUADRATIC_BEZIER_TO;
        case OpTag::ScanTo: return CommandType::SCAN_LINE;
        // The qualification is needed because the member function of the same name hides the free
        // overloads.
        case OpTag::State: return ops::command_type(std::get<StateCommand>(category).kind);
        case OpTag::Marker: return ops::command_type(std::get<Marker>(category).kind);
    }
    return CommandType::MOVE_TO;
}

}  // namespace kelvane::ops
