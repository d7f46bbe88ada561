#pragma once
// Converting one argument, with the argument's name in a converter's TypeError.
#include "python/bind/convert.hpp"

namespace kelvane::python::bind {

// Re-raises a converter's TypeError as "argument 'NAME': <message>"; other errors pass unchanged.
[[noreturn]] void reraise_for_argument(const char* name);
// Re-raises the pending exception as "argument 'NAME': <message>", of class `as` (null: its own class).
[[noreturn]] void reraise_named(const char* name, PyObject* as = nullptr);

// Converts one argument with the name prefix for TypeErrors (none for an Unnamed converter).
template <class T>
typename Converter<T>::value_type convert_arg(PyObject* o, const char* name) {
    if constexpr (requires { requires !Converter<T>::names_argument; }) return Converter<T>::convert(o);
    try {
        return Converter<T>::convert(o);
    } catch (const Error&) {
        reraise_for_argument(name);
    }
}

// The C signature of a fastcall + keywords function and method.
using FastFunction = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace kelvane::python::bind
