#pragma once
// The engine's one π (and 2π), as doubles.
#include <numbers>

namespace kelvane {

inline constexpr double k_pi = std::numbers::pi;
inline constexpr double k_two_pi = 2.0 * std::numbers::pi;

}  // namespace kelvane
