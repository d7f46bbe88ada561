/*
 * Scans rings point by point and turns the first NaN or infinite coordinate into a ValueError that
 * says where it is. Both public checks share one search, whose answer equals the ring's size when
 * all points are finite, and one raising helper that does not return.
 */
#include "python/ops/finite_rings.hpp"

#include <cmath>
#include <string>

#include "lib/float_format.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::ops {
namespace {

using ::kelvane::geo::Point2;

// The index of the first point with a coordinate that is not finite, or the ring's size.
std::size_t first_not_finite(std::span<const Point2> ring) {
    for (std::size_t i = 0; i < ring.size(); ++i)
        if (!std::isfinite(ring[i].x) || !std::isfinite(ring[i].y)) return i;
    // An empty ring gives 0, equal to its size, and so passes.
    return ring.size();
}

[[noreturn]] void refuse(const char* argument, const std::string& where, Point2 p) {
    bind::raise(PyExc_ValueError, std::string("argument '") + argument + "': " + where + " is not finite: (" +
                                      format_float_repr(p.x) + ", " + format_float_repr(p.y) + ")");
}

}  // namespace

void require_finite_ring(std::span<const Point2> ring, const char* argument) {
    if (const std::size_t i = first_not_finite(ring); i < ring.size()) refuse(argument, "point " + std::to_string(i), ring[i]);
}

void require_finite_rings(std::span<const ::kelvane::geo::Polygon> rings, const char* argument) {
    // Rings and points count from 0: a bad third point in the second ring is reported as "ring 1,
    // point 2".
    for (std::size_t k = 0; k < rings.size(); ++k)
        if (const std::size_t i = first_not_finite(rings[k]); i < rings[k].size())
            refuse(argument, "ring " + std::to_string(k) + ", point " + std::to_string(i), rings[k][i]);
}

}  // namespace kelvane::python::ops
