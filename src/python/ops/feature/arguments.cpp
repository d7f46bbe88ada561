#include "python/ops/feature/arguments.hpp"

namespace kelvane::python::ops::feature {

void raise_named(const char* name) {
    if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_OverflowError))
        throw bind::Error{};
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    bind::Ref t = bind::Ref::steal(type), v = bind::Ref::steal(value), b = bind::Ref::steal(tb);
    bind::Ref text = bind::Ref::steal(v ? PyObject_Str(v.get()) : PyUnicode_FromString(""));
    if (!text) throw bind::Error{};
    PyErr_Format(t.get(), "argument '%s': %U", name, text.get());
    throw bind::Error{};
}

}  // namespace kelvane::python::ops::feature
