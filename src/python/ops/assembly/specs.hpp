#pragma once
// What the assembler spec classes share: equality of the same class by value, no ordering, no hash.
#include <string>

#include "python/bind/bind.hpp"

namespace kelvane::python::ops::assembly {

template <class S>
PyObject* spec_richcompare(PyObject* a, PyObject* b, int op) {
    if ((op != Py_EQ && op != Py_NE) || !bind::is_instance<S>(a) || !bind::is_instance<S>(b)) Py_RETURN_NOTIMPLEMENTED;
    const bool same = bind::value_of<S>(a) == bind::value_of<S>(b);
    return PyBool_FromLong((op == Py_EQ) == same);
}

// Equality by value and no hash; the class may be subclassed (a subclass instance converts as its base).
template <class S>
void finish_spec(bind::Class<S>& c, bind::Module& m, const char* name) {
    c.slot(Py_tp_richcompare, reinterpret_cast<void*>(&spec_richcompare<S>)).unhashable();
    c.finish(m, name);
}

// A repr slot from a function of the value, read under a shared borrow.
template <class T, std::string (*Text)(const T&)>
PyObject* text_repr(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        bind::Shared<T> v(self);
        return bind::to_py(Text(*v)).release();
    }, static_cast<PyObject*>(nullptr));
}

inline constexpr bind::ClassOptions k_spec_options{.subclassable = true};

}  // namespace kelvane::python::ops::assembly
