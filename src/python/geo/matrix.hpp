#pragma once
// kelvane.geo.Matrix: the Python class over geo::Matrix, and the argument converter other bindings use
// to accept a Matrix.
#include "geo/matrix.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::geo {

// Creates the class and adds it to kelvane.geo.
void register_matrix_class(bind::Module& geo);

// A new kelvane.geo.Matrix holding `m`.
bind::Ref wrap_matrix(const ::kelvane::geo::Matrix& m);

// An instance of kelvane.geo.Matrix, read by value (instances are immutable).
struct MatrixArg {};

}  // namespace kelvane::python::geo

namespace kelvane::python::bind {

template <>
struct Converter<::kelvane::python::geo::MatrixArg> {
    using value_type = ::kelvane::geo::Matrix;
    static ::kelvane::geo::Matrix convert(PyObject* o) {
        if (!is_instance<::kelvane::geo::Matrix>(o)) raise_not_instance(o, "Matrix");
        return value_of<::kelvane::geo::Matrix>(o);
    }
};

}  // namespace kelvane::python::bind
