#pragma once
// Regions compared as point sets: the area of their symmetric difference (NonZero).
#include <cmath>

#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/types.hpp"

namespace kelvane::test {

inline double area_of(const geo::PolygonGroup& rings) {
    double s = 0;
    for (const geo::Polygon& r : rings) s += geo::shape::polygon::signed_area(r);
    return s;
}

inline double region_difference(const geo::PolygonGroup& a, const geo::PolygonGroup& b) {
    namespace poly = geo::shape::polygon;
    return std::fabs(area_of(poly::get_polygons_group_difference(a, b))) +
           std::fabs(area_of(poly::get_polygons_group_difference(b, a)));
}

}  // namespace kelvane::test
