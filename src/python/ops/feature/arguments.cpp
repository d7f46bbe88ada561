/*
 * Turns finder arguments into owned polygons with finite coordinates, gives converter errors the
 * name of the argument they belong to, and estimates the work of a pocket analysis so that callers
 * can decide whether to release the interpreter lock.
 */
#include "python/ops/feature/arguments.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "geo/algo/narrow.hpp"
#include "lib/float_format.hpp"
#include "python/ops/finite_rings.hpp"
#include "lib/finite.hpp"

namespace kelvane::python::ops::feature {

void raise_named(const char* name) {
    // The Python exception stays pending; this bare throw only unwinds the C++ frames.
    if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_OverflowError))
        throw bind::Error{};
    bind::reraise_named(name);
}

Polygon finite_polygon(const bind::Call& a, std::size_t i) {
    Polygon p = arg<Points>(a, i);
    require_finite_ring(p, a.signature().cnames[i]);
    return p;
}

std::vector<Polygon> finite_polygons_or_empty(const bind::Call& a, std::size_t i) {
    std::vector<Polygon> rings = polygons_or_empty(a, i);
    require_finite_rings(rings, a.signature().cnames[i]);
    return rings;
}

std::size_t pocket_analysis_work(std::span<const Point2> outline, std::span<const Polygon> islands, double tool_radius) {
    // The passages are those narrower than 1.5 tool diameters.
    const std::size_t samples = ::kelvane::geo::algo::narrow::narrow_passage_samples(outline, islands, 3.0 * tool_radius);
    // Example: a 4-point outline that yields 3000 samples counts as 3000 and passes the 2048
    // limit.
    return std::max(outline.size() + total_points(islands), samples);
}

}  // namespace kelvane::python::ops::feature
