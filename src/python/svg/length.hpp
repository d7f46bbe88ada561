#pragma once
// kelvane.svg.length and the resolution check that every SVG function taking a dpi shares.
#include "python/bind/bind.hpp"

namespace kelvane::python::svg {

// ValueError "dpi must be a positive finite number" unless the dpi is positive and finite.
void require_dpi(double dpi);

}  // namespace kelvane::python::svg
