#pragma once
// A list of point tuples filled one point at a time, for results converted as they are computed.
#include <array>
#include <bit>
#include <cstdint>

#include "python/bind/convert.hpp"

namespace kelvane::python::bind {

// A list of exactly `size` tuples of N floats, one add() per point in order.  A coordinate equal in every
// bit to the same coordinate of the point before shares its float object (floats are immutable), so flat
// or axis-aligned paths allocate less.  A tuple of floats cannot be part of a cycle, so each leaves the
// collector's lists at once, and the collector is paused while a long list is built: no Python code may
// run between construction and take().
template <std::size_t N>
class PointTupleList {
public:
    explicit PointTupleList(std::size_t size)
        : list_(own(PyList_New(static_cast<Py_ssize_t>(size)))), size_(size), pause_(size >= 4096) {}

    void add(const std::array<double, N>& v) {
        if (filled_ == size_) raise(PyExc_SystemError, "point list filled past its size");
        Ref t = own(PyTuple_New(N));
        for (std::size_t c = 0; c < N; ++c) {
            const auto bits = std::bit_cast<std::uint64_t>(v[c]);
            PyObject* f;
            if (filled_ > 0 && bits == previous_bits_[c]) {
                f = Py_NewRef(previous_[c]);
            } else {
                f = own(PyFloat_FromDouble(v[c])).release();
                previous_bits_[c] = bits;
            }
            previous_[c] = f;
            PyTuple_SET_ITEM(t.get(), static_cast<Py_ssize_t>(c), f);
        }
        PyObject_GC_UnTrack(t.get());
        PyList_SET_ITEM(list_.get(), static_cast<Py_ssize_t>(filled_++), t.release());
    }
    void add(const ::kelvane::geo::Point2& p)
        requires(N == 2)
    {
        add(std::array<double, 2>{p.x, p.y});
    }
    void add(const ::kelvane::geo::Point3& p)
        requires(N == 3)
    {
        add(std::array<double, 3>{p.x, p.y, p.z});
    }

    // The list; SystemError when fewer than `size` points were added.
    Ref take() {
        if (filled_ != size_) raise(PyExc_SystemError, "point list left short of its size");
        return std::move(list_);
    }

private:
    Ref list_;
    std::size_t size_;
    std::size_t filled_ = 0;
    CollectorPause pause_;
    std::array<PyObject*, N> previous_{};  // borrowed from the tuple before
    std::array<std::uint64_t, N> previous_bits_{};
};

}  // namespace kelvane::python::bind
