#pragma once
// Strict tuples: a tuple (or tuple subclass) of exactly N numbers.  Every refusal is a TypeError, so the
// argument parser names the argument.
#include "python/bind/convert.hpp"

namespace kelvane::python::bind {

template <std::size_t N>
struct StrictTuple {};
template <std::size_t N>
struct Converter<StrictTuple<N>> {
    using value_type = std::array<double, N>;
    static value_type convert(PyObject* o) {
        if (!PyTuple_Check(o)) raise_not_instance(o, "tuple");
        if (PyTuple_GET_SIZE(o) != static_cast<Py_ssize_t>(N))
            raise_format(PyExc_TypeError, "expected tuple of length %zd, but got tuple of length %zd",
                         static_cast<Py_ssize_t>(N), PyTuple_GET_SIZE(o));
        value_type out;
        for (std::size_t i = 0; i < N; ++i) out[i] = to_double(PyTuple_GET_ITEM(o, static_cast<Py_ssize_t>(i)));
        return out;
    }
};

// A strict pair as a point.
struct StrictPair {};
template <>
struct Converter<StrictPair> : ConvertedAs<::kelvane::geo::Point2, StrictTuple<2>> {};

// A strict quad: four numbers.
using StrictQuad = StrictTuple<4>;

}  // namespace kelvane::python::bind
