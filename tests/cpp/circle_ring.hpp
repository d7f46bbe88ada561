#pragma once
// A regular n-gon of radius r round c, counter-clockwise unless asked otherwise, starting on the +x axis.
#include <cmath>
#include <numbers>

#include "geo/types.hpp"

namespace kelvane::test {

inline geo::Polygon circle(geo::Point2 c, double r, int n, bool ccw = true) {
    geo::Polygon out;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * i / n;
        out.push_back({c.x + r * std::cos(a), c.y + (ccw ? 1 : -1) * r * std::sin(a)});
    }
    return out;
}

}  // namespace kelvane::test
