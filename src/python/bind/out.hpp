#pragma once
// The return value of a binding body: anything `to_py` converts.  Included last by bind.hpp so that
// every to_py overload of the toolkit is visible.
#include "python/bind/convert.hpp"
#include "python/bind/enumeration.hpp"

namespace kelvane::python::bind {

struct Out {
    Ref ref;
    Out(Ref r) : ref(std::move(r)) {}
    template <class T>
        requires(!std::is_same_v<std::decay_t<T>, Ref>)
    Out(T&& v) : ref(to_py(std::forward<T>(v))) {}
};

}  // namespace kelvane::python::bind

// Defines a fastcall + keywords builtin whose body returns anything `to_py` takes (or a bind::Ref).
// Inside the body: `self`, `args`, `nargs`, `kwnames`.
#define KV_FASTCALL(fn)                                                                                      \
    static ::kelvane::python::bind::Out fn##_body(PyObject* self, PyObject* const* args, Py_ssize_t nargs,   \
                                                  PyObject* kwnames);                                        \
    [[maybe_unused]] static PyObject* fn(PyObject* self, PyObject* const* args, Py_ssize_t nargs,            \
                                         PyObject* kwnames) {                                                \
        return ::kelvane::python::bind::guard(                                                               \
            [&]() -> PyObject* { return fn##_body(self, args, nargs, kwnames).ref.release(); },              \
            static_cast<PyObject*>(nullptr));                                                                \
    }                                                                                                        \
    static ::kelvane::python::bind::Out fn##_body([[maybe_unused]] PyObject* self,                           \
                                                  [[maybe_unused]] PyObject* const* args,                    \
                                                  [[maybe_unused]] Py_ssize_t nargs,                         \
                                                  [[maybe_unused]] PyObject* kwnames)
