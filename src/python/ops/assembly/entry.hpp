#pragma once
// What the entry and passage generator bindings (ramp, spiral, slot, toroid) share.
#include <string>

#include "geo/algo/helix.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/assembly/assembly.hpp"

namespace kelvane::python::ops::assembly {

// "CCW", exactly, is counter-clockwise; any other text clockwise.
inline ::kelvane::geo::algo::helix::HelixDirection direction_of(const std::string& text) {
    return text == "CCW" ? ::kelvane::geo::algo::helix::HelixDirection::CCW
                         : ::kelvane::geo::algo::helix::HelixDirection::CW;
}

// run_generator with the core generator run without the interpreter lock: it touches no Python object,
// and the part stays borrowed for writing, so no other caller reaches its face meanwhile.
template <class Generate>
bind::Out run_generator_unlocked(const part::PartWrite& part, const ::kelvane::ops::State& state, Generate&& generate) {
    return run_generator(part, state,
                         [&](core::FaceState& face, core::Tracelet& tracelet, const ::kelvane::ops::State& s) {
                             return bind::without_gil([&] { return generate(face, tracelet, s); });
                         });
}

}  // namespace kelvane::python::ops::assembly
