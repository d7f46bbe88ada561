/*
 * Maps mode values to string literals, so the returned views never dangle.
 */
#include "ops/state.hpp"

namespace kelvane::ops {

std::string_view name(PowerMode m) { return m == PowerMode::CONSTANT ? "CONSTANT" : "DYNAMIC"; }

std::string_view name(CoolantMode m) {
    switch (m) {
        case CoolantMode::OFF: return "OFF";
        case CoolantMode::FLOOD: return "FLOOD";
        case CoolantMode::MIST: return "MIST";
    }
    // A value outside the enumerators, say 3, gives an empty view.
    return {};
}

// Any value but ON, even 2, reads OFF.
std::string_view name(AirAssistMode m) { return m == AirAssistMode::ON ? "ON" : "OFF"; }

std::string_view name(HeadCoolantMode m) { return m == HeadCoolantMode::ON ? "ON" : "OFF"; }

}  // namespace kelvane::ops
