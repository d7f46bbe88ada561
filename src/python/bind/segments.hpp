#pragma once
// Segment lists (pairs of 3D points) as Python lists of ((x, y, z), (x, y, z)) tuples.
#include <span>
#include <utility>

#include "python/bind/convert.hpp"

namespace kelvane::python::bind {

// A chain of segments repeats every inner point as the end of one segment and the start of the next;
// where the two copies are equal the same (immutable) point tuple serves both, which halves the objects
// built for a linearised curve.
inline Ref segment_list(std::span<const std::pair<::kelvane::geo::Point3, ::kelvane::geo::Point3>> segments) {
    Ref list = own(PyList_New(static_cast<Py_ssize_t>(segments.size())));
    Ref prev_to;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& [from, to] = segments[i];
        Ref a = (prev_to && segments[i - 1].second == from) ? prev_to : to_py(from);
        Ref b = to_py(to);
        Ref pair = own(PyTuple_New(2));
        PyTuple_SET_ITEM(pair.get(), 0, a.release());
        PyTuple_SET_ITEM(pair.get(), 1, Ref(b).release());
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair.release());
        prev_to = std::move(b);
    }
    return list;
}

}  // namespace kelvane::python::bind
