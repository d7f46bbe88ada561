#pragma once
// What the entry and passage generator bindings (ramp, spiral, slot, toroid) share.
#include <string>

#include "geo/algo/helix.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/assembly/assembly.hpp"

namespace kelvane::python::ops::assembly {

// The docstring of a turning sense kept as the text it was given.
inline constexpr const char* k_direction_doc =
    "Turning sense as given: \"CCW\" (exactly) is counter-clockwise, any other\n"
    "text (\"CW\") clockwise.";

// "CCW", exactly, is counter-clockwise; any other text clockwise.
inline ::kelvane::geo::algo::helix::HelixDirection direction_of(const std::string& text) {
    return text == "CCW" ? ::kelvane::geo::algo::helix::HelixDirection::CCW
                         : ::kelvane::geo::algo::helix::HelixDirection::CW;
}

}  // namespace kelvane::python::ops::assembly
