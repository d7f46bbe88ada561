#include "python/ops/feature/arguments.hpp"

#include <algorithm>

#include "geo/algo/narrow.hpp"

namespace kelvane::python::ops::feature {

void raise_named(const char* name) {
    if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_OverflowError))
        throw bind::Error{};
    bind::reraise_named(name);
}

Pocket read_pocket(const bind::Call& a) {
    Pocket p;
    p.outline = arg<Points>(a, 0);
    p.islands = polygons_or_empty(a, 1);
    return p;
}

std::size_t pocket_analysis_work(std::span<const Point2> outline, std::span<const Polygon> islands, double tool_radius) {
    // The passages are those narrower than 1.5 tool diameters.
    const std::size_t samples = ::kelvane::geo::algo::narrow::narrow_passage_samples(outline, islands, 3.0 * tool_radius);
    return std::max(outline.size() + total_points(islands), samples);
}

}  // namespace kelvane::python::ops::feature
