#pragma once
// kelvane.geo.Matrix: the Python class over geo::Matrix, and the argument converter other bindings use
// to accept a Matrix.
#include <variant>

#include "geo/matrix.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::geo {

// Creates the class and adds it to kelvane.geo.
void register_matrix_class(bind::Module& geo);

// A new kelvane.geo.Matrix holding `m`.
bind::Ref wrap_matrix(const ::kelvane::geo::Matrix& m);

// Row-major nested sequences of numbers: the row count, the lengths of the first four rows and their first
// four entries (every item is still checked to be a number).  Errors are the sequence converters'.
::kelvane::geo::RowData read_matrix_rows(PyObject* o);

// "A Matrix or nested lists", the one parser of that argument form: the Matrix, or the rows as above.  A
// failure to read the rows raises error_type(message) in place of the converter's error; interrupts and
// other errors that are not an Exception pass unchanged.
std::variant<::kelvane::geo::Matrix, ::kelvane::geo::RowData> read_matrix_or_rows(PyObject* o, PyObject* error_type,
                                                                                 const char* message);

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
