#pragma once
// A strict pair: a tuple (or tuple subclass) of exactly two numbers.  Every refusal is a TypeError, so
// the argument parser names the argument.
#include "python/bind/convert.hpp"

namespace kelvane::python::bind {

struct StrictPair {};
template <>
struct Converter<StrictPair> {
    using value_type = geo::Point2;
    static geo::Point2 convert(PyObject* o) {
        if (!PyTuple_Check(o)) raise_not_instance(o, "tuple");
        if (PyTuple_GET_SIZE(o) != 2)
            raise_format(PyExc_TypeError, "expected tuple of length 2, but got tuple of length %zd",
                         PyTuple_GET_SIZE(o));
        return {to_double(PyTuple_GET_ITEM(o, 0)), to_double(PyTuple_GET_ITEM(o, 1))};
    }
};

// A strict quad: a tuple (or tuple subclass) of exactly four numbers, every refusal a TypeError.
struct StrictQuad {};
template <>
struct Converter<StrictQuad> {
    using value_type = std::array<double, 4>;
    static value_type convert(PyObject* o) {
        if (!PyTuple_Check(o)) raise_not_instance(o, "tuple");
        if (PyTuple_GET_SIZE(o) != 4)
            raise_format(PyExc_TypeError, "expected tuple of length 4, but got tuple of length %zd",
                         PyTuple_GET_SIZE(o));
        value_type out;
        for (Py_ssize_t i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = to_double(PyTuple_GET_ITEM(o, i));
        return out;
    }
};

}  // namespace kelvane::python::bind
