#pragma once
// The wavy closed outline the offset tests and benches use: n points at radius + amplitude·sin(waves·t).
#include <cmath>
#include <cstddef>
#include <numbers>

#include "geo/types.hpp"

namespace kelvane::test {

inline geo::Polygon wavy_outline(std::size_t n, double radius, double amplitude, double waves) {
    geo::Polygon p;
    p.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        const double r = radius + amplitude * std::sin(waves * t);
        p.push_back({r * std::cos(t), r * std::sin(t)});
    }
    return p;
}

}  // namespace kelvane::test
