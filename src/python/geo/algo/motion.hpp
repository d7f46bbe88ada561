#pragma once
// The motion generators' point lists at the Python boundary.
#include "geo/algo/motion.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo {

// The points as a list of (x, y, z) tuples; a count that cannot be held raises MemoryError.
inline bind::Out motion_points(const ::kelvane::geo::algo::MotionPoints& r) {
    if (!r) {
        if (r.error().points == UINT64_MAX) bind::raise(PyExc_MemoryError, "too many points to allocate");
        bind::raise_format(PyExc_MemoryError, "cannot allocate %llu points",
                           static_cast<unsigned long long>(r.error().points));
    }
    return *r;
}

}  // namespace kelvane::python::geo::algo
